/*
 * Turns the switcher's XML dictionaries into an input list and its live state feed into program
 * and preview changes, telling the delegate when the clip player input goes on or off program.
 * Socket events reach the controller through a detachable forwarder on the connection queue, where
 * the messages of one read are parsed under the input list's lock. What they selected then crosses
 * to the main thread as one task, which moves the indexes and calls the delegate. The list is
 * shared between threads, so lookups from outside return copies, and teardown must detach the
 * forwarder before it closes the socket.
 */
#include "control/switchers/TriCasterController.h"

#include <array>
#include <charconv>
#include <string_view>

#include "control/sockets/CVNSocket.h"
#include "control/switchers/SwitcherConsole.h"
#include "platform/application/Bundle.h"
#include "platform/text/AsciiCase.h"

namespace control {

namespace {

// The "value" of each row state a message names exactly once; one pass over
// the message instead of a query per name (the feed can carry thousands).
struct RowStates {
  // The order must match kNames in the constructor, since a row's value is its index in all three
  // arrays; kRows is the array size.
  enum Row { kProgramRow, kProgramName, kPreviewRow, kPreviewName, kRows };
  std::array<int, kRows> count{};
  std::array<const char*, kRows> value{};

  // A message without these elements leaves every count at zero, because pugixml answers a missing
  // child with an empty node and the loop never runs.
  explicit RowStates(const pugi::xml_document& document) {
    static constexpr std::array<std::string_view, kRows> kNames = {
        "main_a_row", "main_a_row_named_input", "main_b_row", "main_b_row_named_input"};
    for (pugi::xml_node state = document.child("shortcut_states").child("shortcut_state"); state;
         state = state.next_sibling("shortcut_state")) {
      const std::string_view name = state.attribute("name").value();
      for (std::size_t row = 0; row < kRows; ++row) {
        if (name != kNames[row]) continue;
        ++count[row];
        // Points into the document's own memory, so the result is usable only until that document
        // is parsed into again or destroyed.
        value[row] = state.attribute("value").value();
        break;
      }
    }
  }
  // Null unless the row was named exactly once.
  const char* single(Row row) const { return count[row] == 1 ? value[row] : nullptr; }
};

}  // namespace

// Forwards the feed socket's events to the controller until it is detached.
class TriCasterController::Feed final : public CVNSocketDelegate {
 public:
  explicit Feed(TriCasterController* owner) : owner_(owner) {}
  // After this, events that look up the owner find null and do nothing.
  void detach() {
    std::lock_guard lock(lock_);
    owner_ = nullptr;
  }
  void socketDidConnectToHost(const std::shared_ptr<CVNSocket>&, const std::string&, std::uint16_t) override {
    if (auto* owner = current()) owner->feedDidOpen();
  }
  void socketDidReadData(const std::shared_ptr<CVNSocket>& socket, const CVNSocketData& data,
                         std::int64_t) override {
    auto* owner = current();
    if (!owner) return;
    owner->feedDidReceive(data.view());
    // Handling the data may have dropped or replaced the socket, as an oversized message does;
    // only the current one is asked for more. Without this call the feed would stop after one
    // read.
    if (owner->socket_ == socket) socket->readDataWithTimeout(-1, 0);
  }
  void socketDidDisconnect(const std::shared_ptr<CVNSocket>& socket, const std::optional<platform::Error>&) override {
    auto* owner = current();
    // A late event from a socket already let go must not tear down its successor.
    if (owner && owner->socket_ == socket) owner->switcherDidDisconnect();
  }

 private:
  // The lock covers only reading the pointer, not the call that follows. The destructor's sync on
  // the connection queue comes behind a callback already running there.
  TriCasterController* current() {
    std::lock_guard lock(lock_);
    return owner_;
  }
  std::mutex lock_;
  TriCasterController* owner_;
};

// The socket gets only a weak pointer to the feed forwarder, so feed_ is what keeps it alive.
TriCasterController::TriCasterController(platform::Keychain* keychain)
    : keychain_(keychain ? keychain : &platform::Keychain::standard()),
      inputTypesToIgnore_(defaultInputsToIgnore()),
      feed_(std::make_shared<Feed>(this)),
      connectionQueue_(std::make_shared<platform::SerialQueue>(kConnectionQueueLabel)) {}

TriCasterController::~TriCasterController() {
  // A poll in progress finishes (its request ends at its short time-out).
  stopping_ = true;
  updateQueue_.reset();
  labelTimer_.reset();
  reconnect_.cancel();
  // Detached before the socket closes, so that the closing is not taken for a lost feed and
  // answered with a reconnect.
  feed_->detach();
  // socket_ belongs to the connection queue, so it is closed there, behind the tasks already
  // waiting.
  connectionQueue_->sync([this] {
    if (socket_) socket_->disconnect();
    socket_.reset();
  }, std::chrono::seconds(30));
  connectionQueue_.reset();
}

std::uint64_t TriCasterController::defaultInputsToIgnore() {
  const auto bundle = platform::Bundle::main();
  const std::string identifier = bundle ? bundle->bundleIdentifier() : std::string();
  // rfind from position 0 is a prefix test: an identifier that continues after the prefix matches
  // too.
  if (identifier.rfind("com.dirarovazovo.Quillmark", 0) == 0 ||
      identifier.rfind("com.dirarovazovo.VantelioVideo", 0) == 0) {
    return kTriCasterInputTypePreview | kTriCasterInputTypeMixEffectPreview | kTriCasterInputTypeMixEffectFollow |
           kTriCasterInputTypePreviz | kTriCasterInputTypeWebFollow;
  }
  // A mask of 0 matches no type, so every input is kept.
  return 0;
}

std::optional<std::filesystem::path> TriCasterController::switcherImage(std::shared_ptr<const platform::Bundle> bundle) {
  if (!bundle) bundle = platform::Bundle::main();
  return bundle ? bundle->pathForResource("NewTek", "ico") : std::nullopt;
}

std::vector<std::pair<std::string, std::string>> TriCasterController::dictionaryRepresentation() const {
  return {{"TriCasterIPAddress", switcherIPAddress_}, {"SwitcherManager", "TriCasterSwitcherManager"}};
}

// The path must bring its own leading slash. Port 80 is the HTTP default and is left out; with
// port 8080, "/v1/shortcut" follows "host:8080".
std::string TriCasterController::urlForPath(const std::string& path) const {
  std::string host = switcherIPAddress_;
  if (switcherHTTPPort_ != 80) host += ":" + std::to_string(switcherHTTPPort_);
  return "http://" + host + path;
}

// No keychain entry gives two empty strings; an entry lacking one field gives an empty string for
// that field only.
std::pair<std::string, std::string> TriCasterController::login() const {
  const auto info = CVNAuthenticatedURLSessionController::keychainLoginInfoForServer(*keychain_, switcherIPAddress_);
  if (!info) return {};
  const auto user = info->find("user");
  const auto password = info->find("password");
  return {user == info->end() ? "" : user->second, password == info->end() ? "" : password->second};
}

std::vector<TriCasterInput> TriCasterController::inputs() const {
  std::lock_guard lock(inputsLock_);
  return inputs_;
}

// The first match wins. The pointer goes into inputs_, so it must not be used once the lock is
// released or the list replaced.
const TriCasterInput* TriCasterController::lockedInputWithIdentifier(std::string_view name) const {
  for (const TriCasterInput& input : inputs_) {
    if (platform::asciiEqualsIgnoringCase(input.switcherInputName, name)) return &input;
  }
  return nullptr;
}

std::optional<TriCasterInput> TriCasterController::inputWithIdentifier(const std::string& name) const {
  std::lock_guard lock(inputsLock_);
  const TriCasterInput* input = lockedInputWithIdentifier(name);
  if (!input) return std::nullopt;
  return *input;
}

std::optional<TriCasterInput> TriCasterController::inputWithIndex(std::uint64_t index) const {
  std::lock_guard lock(inputsLock_);
  // Also turns away kNotFound, which is far beyond any list size.
  if (index >= inputs_.size()) return std::nullopt;
  return inputs_[index];
}

void TriCasterController::replaceInputs(std::vector<TriCasterInput> inputs) {
  // Each index must equal the input's position, because readStateMessage uses it to subscript
  // inputs_. Numbering is done on the private copy, before the lock is taken.
  for (std::size_t i = 0; i < inputs.size(); ++i) inputs[i].index = i;
  std::lock_guard lock(inputsLock_);
  inputs_ = std::move(inputs);
}

std::vector<TriCasterInput> TriCasterController::inputsFromDictionaries(const pugi::xml_document& switcher,
                                                                        const pugi::xml_document& tally,
                                                                        std::uint64_t inputTypesToIgnore) {
  const pugi::xpath_node_set physical = switcher.select_nodes("./switcher_update/inputs/physical_input");
  const pugi::xpath_node_set simulated = switcher.select_nodes("./switcher_update/inputs/simulated_input");
  // The input whose number attribute equals the tally name, ignoring case.
  auto match = [](const pugi::xpath_node_set& nodes, const char* numberAttribute, const std::string& name,
                  std::optional<std::string>& inputName, std::optional<std::string>& label) {
    for (const pugi::xpath_node& node : nodes) {
      const pugi::xml_attribute number = node.node().attribute(numberAttribute);
      if (!number || !platform::asciiEqualsIgnoringCase(number.value(), name)) continue;
      inputName = number.value();
      const pugi::xml_attribute iso = node.node().attribute("iso_label");
      // An input without an iso_label attribute is labelled with its number.
      label = iso ? iso.value() : number.value();
      return;
    }
  };
  std::vector<TriCasterInput> inputs;
  for (const pugi::xpath_node& column : tally.select_nodes("./tally/column")) {
    const std::string name = column.node().attribute("name").value();
    const std::int64_t switcherIndex = column.node().attribute("index").as_llong();
    const std::uint64_t type = typeOfInputWithTallyName(name);
    // Types are bit flags, so one mask can leave out several kinds.
    if (type & inputTypesToIgnore) continue;
    std::optional<std::string> inputName;
    std::optional<std::string> label;
    match(physical, "physical_input_number", name, inputName, label);
    // Runs second, so a simulated input overrides a physical one with the same name; with no match
    // in either, both values stay unset.
    match(simulated, "simulated_input_number", name, inputName, label);
    TriCasterInput input(type, name, inputName, label, switcherIndex);
    // Black goes to position 0 wherever its column stands, which is what the + 1 in
    // readStateMessage counts on.
    if (type == kTriCasterInputTypeBlack) {
      inputs.insert(inputs.begin(), std::move(input));
    } else {
      inputs.push_back(std::move(input));
    }
  }
  return inputs;
}

// Adds a DATA line even for a message that is not XML; such a message returns a change with both
// positions at kNotFound.
TriCasterController::StateChange TriCasterController::readStateMessage(std::string_view message,
                                                                   std::string& console) {
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), message.size());
  console.append("DATA: ").append(digits, written.ptr).push_back('\n');
  StateChange change;
  // Parsing in place overwrites the buffer and leaves the document pointing into it, so the text
  // is copied into a member that outlives this use of feedDocument_.
  feedText_.assign(message);
  // UTF-8 without detection: the zero-byte framing cannot carry UTF-16 or UTF-32.
  if (!feedDocument_.load_buffer_inplace(feedText_.data(), feedText_.size(), pugi::parse_default, pugi::encoding_utf8)) {
    return change;
  }
  const RowStates states(feedDocument_);
  auto find = [&](RowStates::Row row, RowStates::Row namedRow) -> TriCasterInput* {
    // A numeric row takes precedence: if its position is out of range the answer is null, and the
    // named row is not tried.
    if (const char* position = states.single(row)) {
      // Row positions start after black: value "0" gives index 1, "4" gives index 5. With 5 inputs
      // in the list, index 5 fails the bound check and selects nothing.
      const auto index = static_cast<std::uint64_t>(std::atoll(position) + 1);
      return index < inputs_.size() ? &inputs_[index] : nullptr;
    }
    if (const char* name = states.single(namedRow)) {
      const TriCasterInput* input = lockedInputWithIdentifier(name);
      // The lookup returns a const pointer; going back through the index gives the element that
      // may be changed.
      return input ? &inputs_[input->index] : nullptr;
    }
    return nullptr;
  };
  if (TriCasterInput* input = find(RowStates::kProgramRow, RowStates::kProgramName)) {
    input->isOnProgramTally = input->isSelectedInputOfProgram = true;
    change.program = input->index;
    // Compared here, not on the main thread, because the lock held now also guards
    // identifierOfClipPlayingInput_.
    change.programIsClipPlayer =
        platform::asciiEqualsIgnoringCase(input->switcherInputName, identifierOfClipPlayingInput_);
    console.append("Tricaster: Program: ").append(input->identifier()).push_back('\n');
  }
  if (TriCasterInput* input = find(RowStates::kPreviewRow, RowStates::kPreviewName)) {
    input->isOnPreviewTally = input->isSelectedInputOfPreview = true;
    change.preview = input->index;
    console.append("Tricaster: Preview: ").append(input->identifier()).push_back('\n');
  }
  return change;
}

void TriCasterController::handleStateMessages(const std::vector<std::string_view>& messages) {
  if (messages.empty()) return;
  StateChanges read;
  read.changes.reserve(messages.size());
  read.console.reserve(messages.size() * 64);  // a DATA, a Program and a Preview line, mostly
  {
    std::lock_guard lock(inputsLock_);
    for (const std::string_view message : messages) read.changes.push_back(readStateMessage(message, read.console));
  }
  applyStateChanges(std::move(read));
}

void TriCasterController::applyStateChanges(StateChanges read) {
  // One main-thread task per read, in the order the messages came.
  const std::weak_ptr<bool> alive = alive_;
  // The weak pointer is captured beside the raw one because the task may run after the controller
  // is gone; nothing of this may be touched before the check.
  platform::DispatchQueue::main().async([this, alive, read = std::move(read)] {
    if (alive.expired()) return;
    for (const StateChange& change : read.changes) {
      // kNotFound means the message said nothing usable about that row, so the earlier index
      // stays.
      if (change.program != kNotFound) programDidChange(change);
      if (change.preview != kNotFound) previewInputIndex_ = change.preview;
    }
    console_.lines().append(read.console);
    console_.linesAdded();
  });
}

void TriCasterController::processReceivedData(const std::string& message) { handleStateMessages({message}); }

// A repeated index is ignored, so a feed that reports the same program again does not start
// playback twice. With the clip player at 5, going 2, 5, 5, 3, 4 gives one start at the first 5
// and one stop at 3; the move to 4 calls nothing.
void TriCasterController::programDidChange(const StateChange& change) {
  if (change.program == programInputIndex_) return;
  programInputIndex_ = change.program;
  if (change.programIsClipPlayer) {
    // Set before the delegate is called, so a delegate that asks isPlayingAClip() gets the new
    // state.
    isPlayingAClip_ = true;
    if (delegate_) delegate_->triCasterTriggeredPlaybackStartForDevice(*this);
  } else if (isPlayingAClip_) {
    isPlayingAClip_ = false;
    if (delegate_) delegate_->triCasterTriggeredPlaybackStopForDevice(*this);
  }
}

void TriCasterController::startSwitcherMonitoring() {
  // Drops any partial message of an earlier connection, which would otherwise be joined to the
  // first bytes of this one.
  assembler_.reset();
  socket_ = CVNSocket::create(std::weak_ptr<CVNSocketDelegate>(feed_), connectionQueue_, nullptr);
  const platform::Status connecting =
      socket_->connectToHost(switcherIPAddress_, static_cast<std::uint16_t>(switcherPortNumber_), 10.0);
  // An attempt that fails at once takes the same path as a lost feed, so another try follows after
  // kReconnectDelay unless the operator has disconnected.
  if (!connecting.ok()) switcherDidDisconnect();
}

}  // namespace control
