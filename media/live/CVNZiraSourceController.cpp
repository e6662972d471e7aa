/*
 * Keeps an ordered, lock-guarded list of live sources and ties it to stored preferences and to
 * device inputs. Construction subscribes to the input notifications, then loads the stored
 * entries; from then on inputs are attached to and detached from sources by display name. The
 * list-changing methods edit under the lock, then disable dropped sources and announce the change
 * after releasing it. They do not write the preferences: that takes a call to
 * saveZiraSourcesToPrefs, which a source also triggers when its connection description changes.
 */
#include "media/live/CVNZiraSourceController.h"

#include "platform/Diagnostics.h"
#include "pluginframework/CVNDeviceController.h"

namespace media {

CVNZiraSourceController::CVNZiraSourceController(Environment environment) : environment_(std::move(environment)) {
  if (!environment_.defaults) environment_.defaults = &platform::UserDefaults::standard();
  if (!environment_.notificationCenter) environment_.notificationCenter = &platform::NotificationCenter::defaultCenter();
  const void* sender = environment_.devices.get();
  appeared_ = environment_.notificationCenter->addObserver(
      pluginframework::kDeviceInputAppearedNotification, sender,
      [this](const platform::Notification& note) { deviceInputsChanged(note, true); });
  disappeared_ = environment_.notificationCenter->addObserver(
      pluginframework::kDeviceInputDisappearedNotification, sender,
      [this](const platform::Notification& note) { deviceInputsChanged(note, false); });
  loadZiraSourcesFromPrefs();
}

CVNZiraSourceController::~CVNZiraSourceController() {
  // Both observers capture this, so they go before the sources are touched. The sources are shared
  // and can outlive the registry, so their back pointer is cleared too.
  appeared_.reset();
  disappeared_.reset();
  std::lock_guard guard(mutex_);
  for (const auto& source : sources_) source->setDelegate(nullptr);
}

CVNZiraSourceController& CVNZiraSourceController::sharedZiraSourceController() {
  static CVNZiraSourceController shared(Environment{nullptr, nullptr, pluginframework::CVNDeviceController::sharedDeviceController()});
  return shared;
}

std::shared_ptr<CVNZiraSource> CVNZiraSourceController::sourceWithName(const std::string& name) const {
  std::lock_guard guard(mutex_);
  // Names are not forced to be unique; the first match in list order wins.
  for (const auto& source : sources_) {
    if (source->displayName() == name) return source;
  }
  return nullptr;
}

std::shared_ptr<CVNZiraSource> CVNZiraSourceController::firstEnabledSourceWithInputUniqueID(
    const std::string& uniqueID, const CVNZiraSource* ignoring) const {
  std::lock_guard guard(mutex_);
  for (const auto& source : sources_) {
    // Passing a source as ignoring asks whether another enabled source shares its input; null
    // excludes nothing.
    if (source.get() != ignoring && source->isEnabled() && source->inputUniqueID() == uniqueID) return source;
  }
  return nullptr;
}

std::vector<std::shared_ptr<CVNZiraSource>> CVNZiraSourceController::sourcesWithInputUniqueID(
    const std::string& uniqueID) const {
  std::lock_guard guard(mutex_);
  std::vector<std::shared_ptr<CVNZiraSource>> found;
  for (const auto& source : sources_) {
    if (source->inputUniqueID() == uniqueID) found.push_back(source);
  }
  return found;
}

std::vector<std::shared_ptr<CVNZiraSource>> CVNZiraSourceController::ziraSources() const {
  std::lock_guard guard(mutex_);
  // A copy, so callers can loop without the lock while the list changes; the sources in it are the
  // shared objects.
  return sources_;
}

void CVNZiraSourceController::insertZiraSources(const std::vector<std::shared_ptr<CVNZiraSource>>& sources,
                                                std::size_t at) {
  {
    std::lock_guard guard(mutex_);
    for (const auto& source : sources) source->setDelegate(this);
    // A position past the end appends: with 3 sources, at = 10 becomes 3.
    at = std::min(at, sources_.size());
    sources_.insert(sources_.begin() + static_cast<std::ptrdiff_t>(at), sources.begin(), sources.end());
  }
  if (!sources.empty()) announce({ZiraSourcesChange::Kind::Insertion, {}, sources});
}

void CVNZiraSourceController::removeZiraSources(std::size_t at, std::size_t count) {
  std::vector<std::shared_ptr<CVNZiraSource>> removed;
  {
    std::lock_guard guard(mutex_);
    if (at >= sources_.size()) return;
    const auto first = sources_.begin() + static_cast<std::ptrdiff_t>(at);
    // at is below the size here, so the subtraction cannot wrap. With 5 sources, at = 3 and count
    // = 10 remove min(10, 2) = 2.
    const auto last = first + static_cast<std::ptrdiff_t>(std::min(count, sources_.size() - at));
    removed.assign(first, last);
    sources_.erase(first, last);
  }
  for (const auto& source : removed) {
    // Cleared before disabling, so a source that reports while shutting down no longer reaches
    // this registry.
    source->setDelegate(nullptr);
    source->setIsEnabled(false);
  }
  if (!removed.empty()) announce({ZiraSourcesChange::Kind::Removal, removed, {}});
}

void CVNZiraSourceController::setZiraSources(std::vector<std::shared_ptr<CVNZiraSource>> sources) {
  std::vector<std::shared_ptr<CVNZiraSource>> old;
  {
    std::lock_guard guard(mutex_);
    for (const auto& source : sources) source->setDelegate(this);
    // Copied, not moved: the new list is still needed below to tell kept sources from dropped ones
    // and to fill the announcement.
    old = std::exchange(sources_, sources);
  }
  for (const auto& source : old) {
    // A source in both lists keeps its delegate and its enabled state; going from {A, B} to {B, C}
    // disables only A.
    if (std::find(sources.begin(), sources.end(), source) != sources.end()) continue;
    source->setDelegate(nullptr);
    source->setIsEnabled(false);
  }
  announce({ZiraSourcesChange::Kind::Setting, std::move(old), std::move(sources)});
}

void CVNZiraSourceController::announce(ZiraSourcesChange change) {
  changes_.set(std::make_shared<const ZiraSourcesChange>(std::move(change)));
}

platform::ObservationToken CVNZiraSourceController::observeZiraSources(
    std::function<void(const ZiraSourcesChange&)> callback) {
  return changes_.observe([callback = std::move(callback)](const auto&, const auto& now) {
    if (now) callback(*now);
  });
}

void CVNZiraSourceController::loadZiraSourcesFromPrefs() {
  const platform::Value stored = environment_.defaults->objectForKey(kZiraSourcesDefaultsKey);
  std::vector<std::shared_ptr<CVNZiraSource>> loaded;
  if (const auto* entries = stored.array()) {
    for (const auto& entry : *entries) {
      const auto* dictionary = entry.dictionary();
      if (!dictionary) continue;
      auto source = CVNZiraSource::createWithDictionary(*dictionary);
      // The input is attached before insertion sets the delegate, so nothing this causes is
      // reported here during the load.
      if (environment_.devices) source->setInput(environment_.devices->inputWithName(source->inputDisplayName()));
      loaded.push_back(std::move(source));
    }
  }
  // Appends to the current list, so a second load would add the stored sources again.
  insertZiraSources(loaded, ziraSources().size());
}

void CVNZiraSourceController::saveZiraSourcesToPrefs() {
  platform::Array entries;
  for (const auto& source : ziraSources()) entries.emplace_back(source->dictionaryRepresentation());
  environment_.defaults->setObject(platform::Value(std::move(entries)), kZiraSourcesDefaultsKey);
  // The sources stay in memory; a later save writes them again.
  if (const platform::Status saved = environment_.defaults->synchronize(); !saved.ok()) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Error,
                               "Could not save the Vovi sources: " + saved.error().describe());
  }
  environment_.notificationCenter->post(kZiraSourcesDidChangeNotification);
}

void CVNZiraSourceController::applicationWillTerminate() {
  // The lock is held while sources stop. The mutex is recursive, so a source that calls back on
  // this thread, for example to save, can lock it again; such a callback must not change the list,
  // because the loop walks sources_ itself.
  std::lock_guard guard(mutex_);
  for (const auto& source : sources_) {
    if (auto input = source->input(); input && input->isRunning()) {
      source->stopCaptureWithReason("Application will terminate");
    }
  }
}

void CVNZiraSourceController::ziraSourceDidUpdateLastKnownConnectionDescriptionTo(CVNZiraSource& source,
                                                                                   const std::string& description) {
  platform::reportDiagnostic(platform::DiagnosticLevel::Info,
                             "Updating ZiraSources Preferences as Vovi Source Named: \"" + source.displayName() +
                                 "\" did change its last know connectionDescription to " + description);
  // The description is only logged here. The save writes what the sources return from
  // dictionaryRepresentation, so the caller must already hold the new value.
  saveZiraSourcesToPrefs();
}

void CVNZiraSourceController::deviceInputsChanged(const platform::Notification& notification, bool appeared) {
  const auto* inputs = std::any_cast<pluginframework::InputList>(&notification.object);
  if (!inputs) return;
  for (const auto& input : *inputs) {
    for (const auto& source : ziraSources()) {
      // Matching is by name, so several sources can be bound to one input, and its disappearance
      // clears them all. The loop runs over a snapshot, so setInput is called without the
      // registry's lock.
      if (source->inputDisplayName() == input->name()) source->setInput(appeared ? input : nullptr);
    }
  }
}

}  // namespace media
