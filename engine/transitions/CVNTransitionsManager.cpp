/*
 * Keeps the sorted, shared registry of transitions: reads them from property lists or preferences,
 * adds and removes them with undo, and writes user transitions and hidden IDs back. Loads and
 * single additions turn dictionaries into objects, refuse taken IDs, then pass through
 * addTransitions to insertTransitions, which also starts observing each object. Observed changes
 * come back through observeValueForKeyPath, which gathers those of one undo group into one undo
 * action until a checkpoint ends the group. The registry and this group state sit behind one lock,
 * which these methods take again while already holding it. The custom folder must be set before
 * loadCustomTransitions can read anything.
 */
#include "engine/transitions/CVNTransitionsManager.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "engine/transitions/CVNLayerTransition.h"
#include "engine/transitions/CVNMovieTransition.h"
#include "engine/transitions/CVNShaderTransition.h"
#include "foundation/log/CVNLogController.h"
#include "platform/application/Bundle.h"
#include "platform/Diagnostics.h"
#include "platform/files/Files.h"
#include "platform/text/AsciiCase.h"
#include "platform/text/NumberFormatter.h"
#include "platform/plist/PropertyList.h"
#include "platform/application/UserDefaults.h"

namespace engine {

namespace {

constexpr const char* kMultiplePropertiesActionName = "Change Multiple Transition Properties";

// Undo registration off for a load, back on however it ends.
class UndoRegistrationPause {
 public:
  explicit UndoRegistrationPause(platform::UndoManager& undoManager) : undoManager_(undoManager) {
    undoManager_.disableUndoRegistration();
  }
  ~UndoRegistrationPause() { undoManager_.enableUndoRegistration(); }
  // A copy would run the destructor a second time and enable registration once more than it was
  // disabled.
  UndoRegistrationPause(const UndoRegistrationPause&) = delete;
  UndoRegistrationPause& operator=(const UndoRegistrationPause&) = delete;

 private:
  platform::UndoManager& undoManager_;
};

// A null `out` means the caller does not want the text, so the load methods can pass their
// optional error and warning pointers straight through.
void setText(std::string* out, std::string text) {
  if (out) *out = std::move(text);
}

bool isPropertyListFile(const std::filesystem::path& path) {
  return platform::asciiEqualsIgnoringCase(path.extension().string(), ".plist");
}

// Indexes must rise strictly and stay below `limit`. With limit 4, {1, 3} passes, while {3, 1},
// {2, 2} and {4} fail; an empty list passes. Insertion and removal both rely on this order to keep
// their positions right while the vector changes size.
bool validIndexes(const CVNTransitionsManager::Indexes& indexes, std::size_t limit) {
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (indexes[i] >= limit || (i > 0 && indexes[i] <= indexes[i - 1])) return false;
  }
  return true;
}

}  // namespace

CVNTransitionsManager::RegistryLock::RegistryLock(const CVNTransitionsManager& manager) : manager_(manager) {
  // The same thread takes this lock repeatedly, as when addTransitions calls insertTransitions, so
  // the mutex has to allow relocking by its owner. The depth is changed only while the mutex is
  // held and tells the outermost lock from the nested ones.
  manager_.mutex_.lock();
  ++manager_.lockDepth_;
}

CVNTransitionsManager::RegistryLock::~RegistryLock() {
  std::vector<platform::ObservationToken> retired;
  // Only the outermost release may take the tokens, since after a nested one the thread still owns
  // the mutex. In removeTransitionWithUniqueID the inner removal goes from depth 2 to 1 and leaves
  // them; the outer release goes from 1 to 0 and takes them.
  if (--manager_.lockDepth_ == 0) retired.swap(manager_.retired_);
  manager_.mutex_.unlock();
  // `retired` goes here, unlocked: removing an observer waits for its running
  // calls, which may be waiting for this lock.
}

CVNTransitionsManager& CVNTransitionsManager::sharedTransitionsManager() {
  // Built once, on first use, with the bundled transitions loaded before any caller sees the
  // pointer. The object is never deleted, so it stays usable while other statics are destroyed at
  // exit. A failed bundled load is not reported, and the registry then starts empty.
  static CVNTransitionsManager* const kShared = [] {
    auto* manager = new CVNTransitionsManager(nullptr, platform::NotificationCenter::defaultCenter());
    if (auto path = platform::Bundle::main()->pathForResource(kDefaultTransitionsResource, "plist")) {
      manager->loadTransitionsFromPropertyListAtURL(*path, nullptr, nullptr);
    }
    return manager;
  }();
  return *kShared;
}

CVNTransitionsManager::CVNTransitionsManager(platform::UserDefaults* defaults, platform::NotificationCenter& center)
    : defaults_(defaults), undoManager_(center) {
  // Listens only to checkpoints sent by this object's own undo manager. The callback holds a bare
  // `this`, so the destructor has to drop the observer before anything else goes.
  checkpointObserver_ = center.addObserver(platform::kUndoManagerCheckpointNotification, &undoManager_,
                                           [this](const platform::Notification&) { observeUndoManagerCheckpoint(); });
}

CVNTransitionsManager::~CVNTransitionsManager() {
  checkpointObserver_.reset();
  // Both containers are declared outside the locked block so that the tokens die after the unlock;
  // a change callback still running may need the mutex before it can finish.
  std::map<const CVNTransition*, std::vector<platform::ObservationToken>> observations;
  std::vector<platform::ObservationToken> retired;
  {
    std::lock_guard lock(mutex_);
    observations.swap(observations_);
    retired.swap(retired_);
  }
}

platform::UserDefaults& CVNTransitionsManager::defaults() const {
  // A null pointer from the constructor selects the standard defaults, looked up at each call.
  return defaults_ ? *defaults_ : platform::UserDefaults::standard();
}

CVNTransitionsManager::Transitions CVNTransitionsManager::transitions() const {
  RegistryLock lock(*this);
  // Answers a copy of the list, so a caller can walk it while the registry changes. The
  // transitions themselves are shared with the registry, and setting a property on one is seen by
  // its observers.
  return transitions_;
}

bool CVNTransitionsManager::loadTransitionsFromUserDefaultsUsingKeyPath(std::string_view key, std::string* error,
                                                                       std::string* warnings) {
  auto array = defaults().arrayForKey(key);
  if (!array) {
    setText(error, "Failed to load transitions from preferences (invalid or missing value for key " +
                       std::string(key) + ")");
    return false;
  }
  return loadTransitionsFromArray(*array, error, warnings);
}

bool CVNTransitionsManager::loadTransitionsFromPropertyListAtURL(const std::filesystem::path& url, std::string* error,
                                                                std::string* warnings) {
  std::error_code statError;
  const auto status = std::filesystem::status(url, statError);
  if (statError || !std::filesystem::exists(status)) {
    setText(error, "The file \"" + url.filename().string() + "\" couldn't be opened because there is no such file.");
    return false;
  }
  // An existing file with another extension counts as success: nothing is loaded and no error is
  // set. The extension's case does not matter, so "A.PLIST" is read.
  if (!isPropertyListFile(url)) return true;

  auto bytes = platform::readFile(url, kMaxTransitionsFileBytes);
  if (!bytes) {
    setText(error, bytes.error().localizedDescription);
    return false;
  }
  auto root = platform::readPropertyList(*bytes);
  if (!root) {
    setText(error, root.error().localizedDescription);
    return false;
  }
  const platform::Array* array = root->array();
  if (!array) {
    setText(error, "Invalid transition propertyList, root must be NSArray");
    return false;
  }
  return loadTransitionsFromArray(*array, error, warnings);
}

bool CVNTransitionsManager::loadTransitionsFromArray(const platform::Array& array, std::string* error,
                                                     std::string* warnings) {
  // The lock spans the whole load, so no other thread can register an ID between the duplicate
  // check and the insertion. The pause is declared after it and therefore ends first, while the
  // registry is still held. With registration off, insertTransitions records no undo action and
  // does not write the custom file.
  RegistryLock lock(*this);
  UndoRegistrationPause pause(undoManager_);
  return loadTransitionsFromArrayLocked(array, error, warnings);
}

bool CVNTransitionsManager::loadTransitionsFromArrayLocked(const platform::Array& array, std::string* error,
                                                           std::string* warnings) {
  // The hidden IDs are read once for the whole array; entries that are not strings are skipped.
  std::set<std::string, std::less<>> hidden;
  if (auto list = defaults().arrayForKey(kHiddenTransitionsKey)) {
    for (const auto& entry : *list) {
      if (const std::string* uniqueID = entry.string()) hidden.insert(*uniqueID);
    }
  }

  // The outcomes differ by kind: a non-dictionary element gives only a warning, an unreadable
  // dictionary gives a warning and an error, a duplicate gives only an error. The last error wins,
  // and the good elements are added even when the answer is false.
  std::string lastError, warningLines;
  Transitions collected;
  for (std::size_t i = 0; i < array.size(); ++i) {
    const platform::Dictionary* dictionary = array[i].dictionary();
    if (!dictionary) {
      warningLines += "ignoring transition " + std::to_string(i) + " (must be NSDictionary)\n";
      continue;
    }
    std::string message;
    auto transition = transitionFromDictionary(*dictionary, &message);
    if (!transition) {
      warningLines += "ignoring transition " + std::to_string(i) + " (" + message + ")\n";
      lastError = std::move(message);
      continue;
    }
    const std::string uniqueID = transition->uniqueID().value_or("");
    // Refused against the registry and the elements before it, so one file
    // cannot register an ID twice either.
    const bool duplicate = transitionWithUniqueID(uniqueID) ||
                           std::any_of(collected.begin(), collected.end(),
                                       [&](const auto& other) { return other->uniqueID() == uniqueID; });
    if (duplicate) {
      lastError = "Transition with uniqueID " + uniqueID + " already exists";
      continue;
    }
    // Hidden before insertion, when the registry does not observe the object yet, so this does not
    // write the hidden list back. User transitions keep the state their own dictionary gave them.
    if (!transition->isUserTransition() && hidden.count(uniqueID)) transition->setShow(false);
    collected.push_back(std::move(transition));
  }
  addTransitions(std::move(collected));

  // The outputs are written only when there is something to say, so callers should pass in empty
  // strings, as loadCustomTransitions does.
  if (!warningLines.empty()) setText(warnings, warningLines);
  if (lastError.empty()) return true;
  setText(error, std::move(lastError));
  return false;
}

std::shared_ptr<CVNTransition> CVNTransitionsManager::transitionFromDictionary(const platform::Dictionary& dictionary,
                                                                               std::string* errorString) {
  // The type string picks the class that reads the rest: "shader" goes to CVNShaderTransition, for
  // example, while an unrecognised string is refused before any object is made. A non-string value
  // is reported as missing.
  auto it = dictionary.find("transitionType");
  const std::string* typeString = it == dictionary.end() ? nullptr : it->second.string();
  if (!typeString) {
    setText(errorString, "Missing value for TransitionType");
    return nullptr;
  }
  std::string message;
  std::shared_ptr<CVNTransition> transition;
  const TransitionType type = CVNTransition::transitionTypeFromString(*typeString);
  if (type == TransitionType::Layer) {
    transition = CVNLayerTransition::initWithDictionary(dictionary, &message);
  } else if (type == TransitionType::AlphaMovie || type == TransitionType::MaskingMovie) {
    // Masking movies load too: the queue player plays them, and a stored file
    // holding one must load whole.
    transition = CVNMovieTransition::initWithDictionary(dictionary, &message);
  } else if (type == TransitionType::Shader) {
    transition = CVNShaderTransition::initWithDictionary(dictionary, &message);
  } else {
    setText(errorString, "Invalid transition type");
    return nullptr;
  }
  if (!transition) setText(errorString, message.empty() ? "Transition creation failed" : message);
  return transition;
}

bool CVNTransitionsManager::addTransitionFromDictionary(const platform::Dictionary& dictionary,
                                                        std::string* errorString) {
  auto transition = transitionFromDictionary(dictionary, errorString);
  if (!transition) return false;
  // Reading the dictionary needs no lock; checking the ID and adding do, as one step, or two
  // threads could both find the same ID free. Unlike a load, this leaves undo registration as it
  // is, so the addition can normally be undone.
  RegistryLock lock(*this);
  const std::string uniqueID = transition->uniqueID().value_or("");
  if (transitionWithUniqueID(uniqueID)) {
    setText(errorString, "Transition with uniqueID " + uniqueID + " already exists");
    return false;
  }
  addTransitions({std::move(transition)});
  return true;
}

// User transitions come first, then names in localized order, so a user's "Zoom" precedes a
// built-in "Fade". A missing name sorts as empty text.
bool CVNTransitionsManager::transitionSortComparator(const CVNTransition& a, const CVNTransition& b) {
  const bool userA = a.isUserTransition(), userB = b.isUserTransition();
  if (userA != userB) return userA;
  return platform::localizedStandardCompare(a.name().value_or(""), b.name().value_or("")) < 0;
}

void CVNTransitionsManager::addTransitions(Transitions transitions) {
  if (transitions.empty()) return;
  auto before = [](const auto& a, const auto& b) { return transitionSortComparator(*a, *b); };
  RegistryLock lock(*this);
  std::stable_sort(transitions.begin(), transitions.end(), before);
  // Sorting a merged copy shows where each newcomer belongs. With A and D held and C and B added,
  // the copy reads A, B, C, D and the newcomers get indexes 1 and 2. Only these positions are
  // used: transitions already held keep their relative order, even if a rename has put them out of
  // place.
  Transitions merged = transitions_;
  merged.insert(merged.end(), transitions.begin(), transitions.end());
  std::stable_sort(merged.begin(), merged.end(), before);

  const std::set<const CVNTransition*> added = [&] {
    std::set<const CVNTransition*> set;
    for (const auto& transition : transitions) set.insert(transition.get());
    return set;
  }();
  Transitions inOrder;
  Indexes indexes;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (!added.count(merged[i].get())) continue;
    inOrder.push_back(merged[i]);
    indexes.push_back(i);
  }
  insertTransitions(inOrder, indexes);
}

void CVNTransitionsManager::insertTransitions(const Transitions& transitions, const Indexes& indexes) {
  RegistryLock lock(*this);
  // Indexes are positions in the finished list, hence the limit of old size plus additions.
  // Strictly rising values below it can never point past the end when their turn comes: with 3
  // held and {1, 4} inserted, the list has 4 elements when index 4 is used, which is an append.
  if (transitions.size() != indexes.size() || !validIndexes(indexes, transitions_.size() + indexes.size())) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Error,
                               "CVNTransitionsManager: insertion refused, indexes do not fit the registry");
    return;
  }
  const bool registering = undoManager_.isUndoRegistrationEnabled();
  if (registering) {
    // Noted before the undo action is registered, because registering outside a group is itself a
    // checkpoint and empties this set again. Within a group the entries stay, and
    // observeValueForKeyPath then ignores edits to these new transitions.
    for (const auto& transition : transitions) undoGroupInsertedTransitions_.insert(transition.get());
    undoManager_.registerUndo([this, indexes] { removeTransitionsAtIndexes(indexes); });
    undoManager_.setActionName("Add Transition");
  }
  for (std::size_t i = 0; i < transitions.size(); ++i) {
    transitions_.insert(transitions_.begin() + static_cast<std::ptrdiff_t>(indexes[i]), transitions[i]);
  }
  startObservingTransitions(transitions);
  // Saved once the list is complete. A checkpoint raised by the registration above has already
  // written the file, but without the new transitions.
  if (registering) saveCustomTransitions();
}

void CVNTransitionsManager::removeTransitionsAtIndexes(const Indexes& indexes) {
  RegistryLock lock(*this);
  if (!validIndexes(indexes, transitions_.size())) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Error,
                               "CVNTransitionsManager: removal refused, indexes outside the registry");
    return;
  }
  // The undo action keeps these shared pointers, so removed transitions stay alive and the same
  // objects return at the same indexes. The range check above ensures that both lists have equal
  // length.
  const Transitions removed = transitionsAtIndexes(indexes);
  const bool registering = undoManager_.isUndoRegistrationEnabled();
  if (registering) {
    undoManager_.registerUndo([this, removed, indexes] { insertTransitions(removed, indexes); });
    undoManager_.setActionName("Remove Transition");
  }
  stopObservingTransitions(removed);
  // Erased from the back so the smaller indexes stay valid: for {1, 3}, erasing 1 first would move
  // the element at 3 to 2.
  for (auto index = indexes.rbegin(); index != indexes.rend(); ++index) {
    transitions_.erase(transitions_.begin() + static_cast<std::ptrdiff_t>(*index));
  }
  if (registering) saveCustomTransitions();
}

void CVNTransitionsManager::removeTransitionWithUniqueID(std::string_view uniqueID) {
  RegistryLock lock(*this);
  for (std::size_t i = 0; i < transitions_.size(); ++i) {
    // Returns at once, because the removal has changed the vector this loop walks.
    if (transitions_[i]->uniqueID() == uniqueID) return removeTransitionsAtIndexes({i});
  }
}

std::shared_ptr<CVNTransition> CVNTransitionsManager::transitionWithUniqueID(std::string_view uniqueID) const {
  RegistryLock lock(*this);
  for (const auto& transition : transitions_) {
    // A transition without an ID matches no string, not even an empty one.
    if (transition->uniqueID() == uniqueID) return transition;
  }
  return nullptr;
}

std::shared_ptr<CVNTransition> CVNTransitionsManager::transitionWithName(const std::optional<std::string>& name) const {
  // Without this check a missing name would compare equal to the missing name of the first unnamed
  // transition.
  if (!name) return nullptr;
  RegistryLock lock(*this);
  for (const auto& transition : transitions_) {
    if (transition->name() == name) return transition;
  }
  return nullptr;
}

std::shared_ptr<CVNTransition> CVNTransitionsManager::transitionWithName(const std::optional<std::string>& name,
                                                                         double duration) const {
  auto transition = transitionWithName(name);
  // A transition with a fixed duration is answered as the registry's own shared object. An
  // editable one is copied first, so the registry keeps its duration; the offsets scale along, so
  // 1.0 s with A's end at 1.0 s, asked for 0.5 s, ends A at 0.5 s. None when the copy fails.
  if (!transition || !transition->isDurationEditable()) return transition;
  auto copy = transition->copy();
  if (copy) copy->setDuration(duration, true);
  return copy;
}

CVNTransitionsManager::Transitions CVNTransitionsManager::transitionsAtIndexes(const Indexes& indexes) const {
  RegistryLock lock(*this);
  Transitions found;
  for (std::size_t index : indexes) {
    // Indexes out of range are skipped, so the answer can be shorter than the request.
    if (index < transitions_.size()) found.push_back(transitions_[index]);
  }
  return found;
}

void CVNTransitionsManager::loadCustomTransitions() {
  const std::filesystem::path path = customTransitionsFilePath();
  std::error_code existsError;
  // With no folder set, the path would be a bare file name looked up in the working directory. A
  // file that does not exist yet is normal and is not logged.
  if (customTransitionsDirectoryPath().empty() || !std::filesystem::exists(path, existsError)) return;
  std::string error, warnings;
  {
    RegistryLock lock(*this);
    UndoRegistrationPause pause(undoManager_);
    loadTransitionsFromPropertyListAtURL(path, &error, &warnings);
  }
  const auto log = foundation::CVNLogController::sharedLogController();
  if (!error.empty()) log->logMessageWithLevel(0, true, error);
  if (!warnings.empty()) log->logMessageWithLevel(1, true, warnings);
}

void CVNTransitionsManager::saveCustomTransitions() {
  RegistryLock lock(*this);
  // Before the host sets the folder there is nowhere to save to.
  if (customTransitionsDirectoryPath_.empty()) return;
  // The file is rewritten whole with user transitions only, so a removed one disappears from it at
  // the next save.
  platform::Array userTransitions;
  for (const auto& transition : transitions_) {
    if (transition->isUserTransition()) userTransitions.emplace_back(transition->dictionaryRepresentation());
  }
  const platform::Status saved =
      platform::writePropertyListFile(customTransitionsFilePath(), platform::Value(std::move(userTransitions)));
  if (saved) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Info, "Custom transitions saved");
  } else {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(2, true,
                                                                             saved.error().localizedDescription);
  }
}

void CVNTransitionsManager::saveHiddenTransitions() {
  RegistryLock lock(*this);
  // Rebuilt from the current registry, so an ID that is no longer registered drops out of the
  // stored list.
  platform::Array hidden;
  for (const auto& transition : transitions_) {
    if (!transition->show()) hidden.emplace_back(transition->uniqueID().value_or(""));
  }
  defaults().setObject(platform::Value(std::move(hidden)), kHiddenTransitionsKey);
  (void)defaults().synchronize();
}

void CVNTransitionsManager::checkForMissingClips() {
  RegistryLock lock(*this);
  for (const auto& transition : transitions_) {
    if (auto movie = std::dynamic_pointer_cast<CVNMovieTransition>(transition)) movie->checkForMissingClip();
  }
}

std::filesystem::path CVNTransitionsManager::customTransitionsFilePath() const {
  return customTransitionsDirectoryPath() / "Transitions.plist";
}

std::filesystem::path CVNTransitionsManager::customTransitionsDirectoryPath() const {
  RegistryLock lock(*this);
  return customTransitionsDirectoryPath_;
}

void CVNTransitionsManager::setCustomTransitionsDirectoryPath(std::filesystem::path path) {
  // Only stores the folder; reading the file there takes a separate call to loadCustomTransitions.
  RegistryLock lock(*this);
  customTransitionsDirectoryPath_ = std::move(path);
}

std::string CVNTransitionsManager::undoGroupPresentablePropertyName() const {
  RegistryLock lock(*this);
  return undoGroupPresentablePropertyName_;
}

void CVNTransitionsManager::startObservingTransitions(const Transitions& transitions) {
  static const std::vector<std::string> kShowOnly{"show"};
  for (const auto& transition : transitions) {
    // User transitions are watched for every undoable key, the others only for "show". The choice
    // is made once, at insertion.
    const auto& keys =
        transition->isUserTransition() ? CVNTransition::keysForValuesToObserveForUndo() : kShowOnly;
    auto& tokens = observations_[transition.get()];
    // The callback holds a weak pointer, since a shared one would let the observation keep its own
    // transition alive.
    std::weak_ptr<CVNTransition> weak = transition;
    for (const auto& key : keys) {
      tokens.push_back(transition->observeKey(key, [this, weak, key](const platform::Value& old,
                                                                     const platform::Value& now) {
        if (auto observed = weak.lock()) observeValueForKeyPath(key, observed, old, now);
      }));
    }
  }
}

void CVNTransitionsManager::stopObservingTransitions(const Transitions& transitions) {
  for (const auto& transition : transitions) {
    auto it = observations_.find(transition.get());
    if (it == observations_.end()) continue;
    // The tokens are parked rather than destroyed because callers hold the registry lock here; the
    // outermost RegistryLock lets them go after unlocking.
    for (auto& token : it->second) retired_.push_back(std::move(token));
    observations_.erase(it);
  }
}

void CVNTransitionsManager::observeValueForKeyPath(const std::string& key,
                                                   const std::shared_ptr<CVNTransition>& transition,
                                                   const platform::Value& old, const platform::Value& now) {
  RegistryLock lock(*this);
  // A change that raced the transition's removal is not the registry's any more.
  if (!observations_.count(transition.get())) return;
  // Undoing the insertion removes a transition added in this group as a whole, so its property
  // changes need no undo record of their own.
  if (undoGroupInsertedTransitions_.count(transition.get()) || old == now) return;
  if (key == "show") saveHiddenTransitions();

  // The old value is recorded before the undo action is registered: a
  // registration outside a group is itself a checkpoint, which lets go of the table.
  const bool firstChangeOfGroup = !undoGroupOldPropertiesByTransition_;
  if (firstChangeOfGroup) undoGroupOldPropertiesByTransition_ = std::make_shared<OldProperties>();
  // The undo action shares this table, so later changes in the group join it without registering
  // again. Only the first old value per key is kept: a duration going 1.0, 0.8, 0.5 records 1.0,
  // and one undo returns there. The local pointer keeps the table alive if registering resets the
  // member.
  auto table = undoGroupOldPropertiesByTransition_;
  (*table)[transition].try_emplace(key, old);
  // Registering may run observeUndoManagerCheckpoint on this thread before it returns. The count
  // then goes from, say, 7 to 8, which shows that the group has already closed. Checkpoints from
  // other threads wait for the lock and cannot disturb the comparison.
  const std::uint64_t checkpointsBefore = checkpointCount_;
  if (firstChangeOfGroup) undoManager_.registerUndo([this, table] { setTransitionProperties(*table); });
  const bool groupEnded = checkpointCount_ != checkpointsBefore;

  // Old values are still recorded while undoing or redoing, so the step can be reversed, but the
  // action keeps its name.
  if (undoManager_.isUndoing() || undoManager_.isRedoing()) return;
  const std::string name = CVNTransition::presentablePropertyNameForKey(key).value_or(key);
  // A change made outside any group was its own group: named, nothing kept for the next.
  if (groupEnded) return undoManager_.setActionName(name);
  if (undoGroupHasChangesToMultipleProperties_) return;
  // An empty name means nothing has been named in this group yet. The first property names the
  // action, and a second, different one changes it to the general name.
  if (undoGroupPresentablePropertyName_.empty()) {
    undoManager_.setActionName(name);
    undoGroupPresentablePropertyName_ = name;
    return;
  }
  if (undoGroupPresentablePropertyName_ == name ||
      transition->isPresentablePropertyWithName(undoGroupPresentablePropertyName_, name)) {
    return;
  }
  undoManager_.setActionName(kMultiplePropertiesActionName);
  undoGroupHasChangesToMultipleProperties_ = true;
  // From here the flag alone marks the group, and undoGroupPresentablePropertyName answers empty
  // text.
  undoGroupPresentablePropertyName_.clear();
}

// Runs as the undo action. Each value set here returns through observeValueForKeyPath, which
// records the value it replaced and so builds the opposite action.
void CVNTransitionsManager::setTransitionProperties(const OldProperties& properties) {
  for (const auto& [transition, values] : properties) {
    for (const auto& [key, value] : values) transition->setValueForKey(key, value);
  }
}

void CVNTransitionsManager::observeUndoManagerCheckpoint() {
  RegistryLock lock(*this);
  // Counted so that observeValueForKeyPath can notice a checkpoint raised inside its own
  // registration. Resetting the table below only drops the manager's share; the undo action keeps
  // its own.
  ++checkpointCount_;
  undoGroupInsertedTransitions_.clear();
  undoGroupOldPropertiesByTransition_.reset();
  undoGroupPresentablePropertyName_.clear();
  undoGroupHasChangesToMultipleProperties_ = false;
  // Property edits to user transitions reach the file here, since observeValueForKeyPath itself
  // saves only the hidden list.
  saveCustomTransitions();
}

}  // namespace engine
