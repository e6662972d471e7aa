// Connecting, the state feed, label refresh, reconnecting and the shortcuts.
#include "control/sockets/CVNSocket.h"
#include "control/switchers/SwitcherConsole.h"
#include "control/switchers/TriCasterController.h"

#include <cstring>

namespace control {

namespace {
// Ends in a carriage return, unlike the zero-terminated messages that come back.
constexpr const char* kRegisterCommand = "<register name=\"NTK_states\" />\r";
}

// Reads the input list over HTTP first and opens the feed only if that worked, so state messages
// find inputs to select. isConnecting_ stays set until feedDidOpen, a disconnect, or a retry that
// is no longer wanted.
void TriCasterController::connect() {
  if (isConnected_.get()) disconnect();
  // Must follow the disconnect above, which clears this flag.
  shouldReconnect_ = true;
  reconnect_.cancel();
  isConnecting_.set(true);
  const std::weak_ptr<bool> alive = alive_;
  connectionQueue_->async([this, alive] {
    std::optional<std::string> failure = updateInputs();
    if (!failure) {
      updateInputNames();
      startSwitcherMonitoring();
      return;
    }
    platform::DispatchQueue::main().async([this, alive, failure = std::move(*failure)] {
      if (alive.expired()) return;
      // The operator may have disconnected while the request ran; the error text cleared then must
      // not come back.
      if (shouldReconnect_) connectionErrorString_.set(failure);
      retryConnectingToTheSwitcher();
    });
  });
}

// Blocks the main thread behind work already on the connection queue, such as an HTTP read in
// progress. The delegate is not called from here.
void TriCasterController::disconnect() {
  // Only the operator's disconnect ends reconnecting; a lost feed does not.
  shouldReconnect_ = false;
  reconnect_.cancel();
  connectionQueue_->sync([this] {
    if (socket_) socket_->disconnect();
    socket_.reset();
  }, std::chrono::seconds(30));
  labelTimer_.reset();
  isConnected_.set(false);
  isConnecting_.set(false);
  connectionErrorString_.set("");
}

// Main thread. The flag is tested again when the delay ends, since the operator may disconnect
// while it runs.
void TriCasterController::retryConnectingToTheSwitcher() {
  if (!shouldReconnect_) {
    isConnecting_.set(false);
    return;
  }
  const std::weak_ptr<bool> alive = alive_;
  reconnect_ = platform::DispatchQueue::main().after(kReconnectDelay, [this, alive] {
    if (!alive.expired() && shouldReconnect_) connect();
  });
}

// Blocks the connection queue for two requests. Both dictionaries are needed, so a failure of
// either leaves the present list untouched.
std::optional<std::string> TriCasterController::updateInputs() {
  const auto [user, password] = login();
  auto switcher = http_.XMLDocumentAtURL(urlForPath("/v1/dictionary?key=switcher"), user, password);
  if (!switcher.ok()) return switcher.error().localizedDescription;
  auto tally = http_.XMLDocumentAtURL(urlForPath("/v1/dictionary?key=tally"), user, password);
  if (!tally.ok()) return tally.error().localizedDescription;
  std::vector<TriCasterInput> inputs = inputsFromDictionaries(*switcher.value(), *tally.value(), inputTypesToIgnore_);
  // An empty answer keeps the list the switcher gave before.
  if (!inputs.empty()) replaceInputs(std::move(inputs));
  return std::nullopt;
}

// Runs once while connecting and then on every tick of the label timer. It refreshes labels in
// place, so the inputs' order and indexes do not change.
void TriCasterController::updateInputNames() {
  const auto [user, password] = login();
  auto switcher = http_.XMLDocumentAtURL(urlForPath("/v1/dictionary?key=switcher"), user, password);
  if (!switcher.ok()) {
    switcherConsoleLog("Failed to update selected input of preview and program (%s)",
                 switcher.error().localizedDescription.c_str());
    // A failed refresh counts as a lost connection: the feed is dropped and the reconnect path
    // taken.
    switcherDidDisconnect();
    return;
  }
  std::map<std::string, std::string> labels;
  for (const pugi::xpath_node& node : switcher.value()->select_nodes("./switcher_update/inputs/physical_input")) {
    const pugi::xml_attribute number = node.node().attribute("physical_input_number");
    const pugi::xml_attribute iso = node.node().attribute("iso_label");
    if (number && iso) labels[number.value()] = iso.value();
  }
  // Taken only after the request has finished, so readers of the list never wait for the network.
  std::lock_guard lock(inputsLock_);
  for (TriCasterInput& input : inputs_) {
    // The lookup is exact, with case. Inputs not found here, such as those whose number belongs to
    // no physical input, keep their label.
    const auto found = labels.find(input.switcherInputName);
    if (found == labels.end() || found->second == input.isoLabel) continue;
    switcherConsoleLog("updating input iso label from %s to %s", input.isoLabel.c_str(), found->second.c_str());
    input.isoLabel = found->second;
  }
}

void TriCasterController::feedDidOpen() {
  // strlen leaves out the string's terminating zero, so the command's last byte is the carriage
  // return.
  auto command = std::make_shared<const Bytes>(kRegisterCommand, kRegisterCommand + std::strlen(kRegisterCommand));
  socket_->writeData(command, -1, 0);
  // Asks for the first read; each later one is requested by the feed forwarder after it has
  // handled the data.
  socket_->readDataWithTimeout(-1, 0);
  const std::weak_ptr<bool> alive = alive_;
  platform::DispatchQueue::main().async([this, alive] {
    if (alive.expired()) return;
    isConnecting_.set(false);
    isConnected_.set(true);
    connectionErrorString_.set("");
    // Made and reset on the main thread, but it fires on the connection queue, where a blocking
    // request does not hold up the main thread.
    labelTimer_ = platform::Timer::scheduled(*connectionQueue_, kLabelRefreshInterval, platform::Timer::Mode::Repeating,
                                             [this] { updateInputNames(); });
    if (delegate_) delegate_->triCasterDidConnect(*this);
  });
}

void TriCasterController::feedDidReceive(std::string_view bytes) {
  const TriCasterFeedAssembler::Result& result = assembler_.append(bytes);
  // Complete messages are handled before the overflow is acted on, so selections that arrived in
  // the same read still count. This must also come before switcherDidDisconnect, which resets the
  // assembler.
  handleStateMessages(result.messages);
  if (result.overflowed) {
    switcherConsoleLog("TriCaster state message past %zu bytes dropped; reconnecting",
                 TriCasterFeedAssembler::kMaximumMessageSize);
    switcherDidDisconnect();
  }
}

// Connection queue.
void TriCasterController::switcherDidDisconnect() {
  if (socket_) socket_->disconnect();
  // With socket_ empty, a later event from the old socket no longer matches and is ignored.
  socket_.reset();
  assembler_.reset();
  const std::weak_ptr<bool> alive = alive_;
  platform::DispatchQueue::main().async([this, alive] {
    if (alive.expired()) return;
    labelTimer_.reset();
    const bool wasConnected = isConnected_.get();
    isConnected_.set(false);
    // Told only if the feed had opened, so failed attempts in a row do not each report a loss.
    if (wasConnected && delegate_) delegate_->triCasterDidDisconnect(*this);
    retryConnectingToTheSwitcher();
  });
}

// `succeeded` is written only for a synchronous request, and only status 200 counts as success;
// otherwise the reply is discarded and the caller's value stays.
void TriCasterController::postShortcut(const std::string& body, bool synchronously, bool* succeeded) {
  platform::URLRequest request;
  request.method = "POST";
  request.url = urlForPath("/v1/shortcut");
  request.headers.emplace_back("Content-Type", "text/xml");
  request.body = body;
  const auto [user, password] = login();
  if (!synchronously) {
    http_.requestData(std::move(request), user, password, [](platform::Result<platform::URLResponse>) {});
    return;
  }
  const auto reply = http_.synchronouslyRequestData(std::move(request), user, password);
  if (succeeded) *succeeded = reply.ok() && reply.value().statusCode == 200;
}

bool TriCasterController::selectInputAtIndex(std::uint64_t input, std::uint64_t output, bool synchronously) {
  const auto chosen = inputWithIndex(input);
  // Output 0 is program and 1 is preview.
  if (!chosen || output > 1) return false;
  // Output 1 gives "main_b_row_named_input", the same name under which the feed reports the
  // preview row.
  const std::string body = std::string("<shortcut name=\"main_") + (output == 0 ? 'a' : 'b') +
                           "_row_named_input\" value=\"" + chosen->switcherInputName + "\" />";
  // Stays true for an asynchronous request, so true then means only that the shortcut was handed
  // over.
  bool succeeded = true;
  postShortcut(body, synchronously, &succeeded);
  return succeeded;
}

void TriCasterController::programSet(std::uint64_t input) {
  if (input == programInputIndex_) return;
  selectInputAtIndex(input, 0, false);
  // Recorded without waiting for a reply, so a second call with the same input posts nothing.
  programInputIndex_ = input;
}

void TriCasterController::previewSet(std::uint64_t input) {
  if (input == previewInputIndex_) return;
  selectInputAtIndex(input, 1, false);
  previewInputIndex_ = input;
}

// Leaves both indexes alone; they move when the feed reports the new selections.
void TriCasterController::cut() { postShortcut("<shortcut name=\"main_take\"/>", false, nullptr); }

}  // namespace control
