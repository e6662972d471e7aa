/*
 * Implements a project item fed by a live input, found by display name in a registry of sources.
 * Registry and source notices hop to the main queue, where they attach or detach the source and
 * refresh frame rate, size, validity status and error reason, in that order. Validity, an attached
 * source and a clip device together gate the inherited queue player; without them, starting and
 * resuming do nothing. A start that comes before the device is remembered and carried out after
 * device setup. The stored name outlives the source, so an input that returns is picked up again.
 */
#include "graphics/items/media/CVNCGZiraItem.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>

#include "foundation/log/CVNLogController.h"
#include "graphics/items/base/ItemProject.h"
#include "platform/dispatch/DispatchQueue.h"

namespace graphics::items {

namespace {

// Null selects the shared controller. The pointer is not owned, so a controller set here must
// outlive its use by the items.
std::atomic<media::CVNZiraSourceController*> gController{nullptr};

constexpr std::int32_t kReasonNotAvailable = 12;
constexpr std::int32_t kReasonDisabled = 13;
constexpr std::int32_t kReasonNotStarted = 14;

// Runs `work` on the main queue while the item lives.
template <typename Work>
void onMainQueue(const std::weak_ptr<CVNCGItem>& weak, Work work) {
  platform::DispatchQueue::main().async([weak, work = std::move(work)] {
    // The item is locked only when the block runs, so one destroyed while the block waits is
    // skipped. The cast is unchecked: the weak pointer must come from a CVNCGZiraItem.
    if (const auto item = std::static_pointer_cast<CVNCGZiraItem>(weak.lock())) work(*item);
  });
}

}  // namespace

void CVNCGZiraItem::setZiraSourceController(media::CVNZiraSourceController* controller) { gController = controller; }

media::CVNZiraSourceController& CVNCGZiraItem::ziraSourceController() {
  media::CVNZiraSourceController* controller = gController;
  return controller ? *controller : media::CVNZiraSourceController::sharedZiraSourceController();
}

void CVNCGZiraItem::init() {
  CVNCGMovieItem::init();
  setStayForever(true);
  storeValidityStatus(3);
  setValidationErrorReason(kReasonNotAvailable);
  // Registry notices come from whichever thread changed it; the item acts on the main queue.
  std::weak_ptr<CVNCGItem> weak = weak_from_this();
  // The callback holds the item weakly, since the item owns the token and a strong capture could
  // keep both alive. The change is copied because the block may run after the notice has returned.
  registryObservation_ = ziraSourceController().observeZiraSources([weak](const media::ZiraSourcesChange& change) {
    onMainQueue(weak, [change](CVNCGZiraItem& item) { item.ziraSourcesChanged(change); });
  });
}

CVNCGZiraItem::~CVNCGZiraItem() {
  registryObservation_.reset();
  std::lock_guard guard(sourceMutex_);
  runningObservation_.reset();
  displayModeObservation_.reset();
}

std::string CVNCGZiraItem::ziraSourceName() const {
  std::lock_guard guard(sourceMutex_);
  return ziraSource_ ? ziraSource_->displayName() : ziraSourceName_;
}

void CVNCGZiraItem::setZiraSourceName(const std::string& name) {
  std::lock_guard guard(sourceMutex_);
  ziraSourceName_ = name;
}

std::shared_ptr<media::CVNZiraSource> CVNCGZiraItem::ziraSource() const {
  std::lock_guard guard(sourceMutex_);
  return ziraSource_;
}

void CVNCGZiraItem::setZiraSource(std::shared_ptr<media::CVNZiraSource> source) {
  setShouldReturnNextItem(true);
  {
    std::lock_guard guard(sourceMutex_);
    if (source == ziraSource_) return;
    runningObservation_.reset();
    displayModeObservation_.reset();
    ziraSource_ = source;
    if (source) ziraSourceName_ = source->displayName();
  }
  // The lock is released by now because both calls read the source through ziraSource(), which
  // takes the same non-recursive mutex. The rate comes first, as the validity check compares it
  // with the project's.
  updateFrameRateAndNaturalSizeBasedOnDisplayMode();
  updateValidityStatus();
  if (!source) return;
  std::weak_ptr<CVNCGItem> weak = weak_from_this();
  const auto changed = [weak] { onMainQueue(weak, [](CVNCGZiraItem& item) { item.inputChanged(); }); };
  auto running = source->observeInputIsRunning(changed);
  auto displayMode = source->observeInputDisplayMode(changed);
  std::lock_guard guard(sourceMutex_);
  // Subscribing ran without the lock, so another call may have attached a different source. The
  // new tokens are then dropped as locals instead of replacing that source's own.
  if (ziraSource_ != source) return;  // replaced meanwhile
  runningObservation_ = std::move(running);
  displayModeObservation_ = std::move(displayMode);
}

void CVNCGZiraItem::ziraSourcesChanged(const media::ZiraSourcesChange& change) {
  using Kind = media::ZiraSourcesChange::Kind;
  if (change.kind == Kind::Setting || change.kind == Kind::Insertion) {
    std::string name;
    {
      std::lock_guard guard(sourceMutex_);
      name = ziraSourceName_;
    }
    const auto found = std::find_if(change.newValues.begin(), change.newValues.end(),
                                    [&](const auto& source) { return source->displayName() == name; });
    if (found != change.newValues.end()) setZiraSource(*found);
  }
  if (change.kind == Kind::Removal) {
    const auto current = ziraSource();
    const auto& old = change.oldValues;
    // Matched by pointer, so removing another source of the same name changes nothing here.
    // Detaching leaves ziraSourceName_ alone, which lets a later insertion match it.
    if (current && std::find(old.begin(), old.end(), current) != old.end()) setZiraSource(nullptr);
  }
}

void CVNCGZiraItem::inputChanged() {
  updateFrameRateAndNaturalSizeBasedOnDisplayMode();
  updateValidityStatus();
}

void CVNCGZiraItem::updateFrameRateAndNaturalSizeBasedOnDisplayMode() {
  const auto source = ziraSource();
  const auto mode = source ? source->inputDisplayMode() : nullptr;
  // Without a mode, or with a zero duration that could not be divided by, the last rate and size
  // stay. A time scale of 30000 with a duration of 1001 gives about 29.97 frames per second.
  if (!mode || mode->frameDuration() == 0) return;
  setFramesPerSeconds(static_cast<double>(mode->timeScale()) / static_cast<double>(mode->frameDuration()));
  setNaturalSize({static_cast<double>(mode->width()), static_cast<double>(mode->height())});
}

std::optional<std::string> CVNCGZiraItem::errorDescription() const {
  return media::CVNZiraSource::stringFromValidationErrorReason(validationErrorReason());
}

// Status 1 means the rate matches the project's and 2 that it differs; both can play.
bool CVNCGZiraItem::isValid() const { return validityStatus() == 1 || validityStatus() == 2; }

bool CVNCGZiraItem::infoAvailable() const {
  const auto source = ziraSource();
  return source && source->inputDisplayMode() != nullptr;
}

bool CVNCGZiraItem::readyToUseQueuePlayer() const { return ziraSource() && isValid() && hasClipDevice(); }

// The first failing check names the reason: no input, then disabled, then not running. A failing
// input still ends up ready for playback, as in prepare(), while a good one is started or waits
// for the device.
void CVNCGZiraItem::updateValidityStatus() {
  const auto source = ziraSource();
  std::uint64_t status = 3;
  std::int32_t reason = kReasonNotAvailable;
  if (!source || !source->input()) {
    reason = kReasonNotAvailable;
  } else if (!source->isEnabled()) {
    reason = kReasonDisabled;
  } else if (!source->inputIsRunning()) {
    reason = kReasonNotStarted;
  } else {
    reason = 0;
    const auto mode = project() ? project()->displayMode() : nullptr;
    // A project at 29.97 and an input at 30000/1001 differ by about 0.00003, giving 1; an input at
    // 30 differs by 0.03, giving 2. With no project mode to compare, the status is 1.
    status = !mode || std::fabs(framesPerSeconds() - mode->frameRate()) < 0.01 ? 1 : 2;
  }
  if (status != validityStatus()) setValidityStatus(status);
  if (reason != validationErrorReason()) setValidationErrorReason(reason);
  if (reason != 0) {
    setIsReadyForPlayback(true);
  } else if (readyToUseQueuePlayer() && shouldAutoStartPlayback()) {
    startPlayback();
  } else if (source && isValid() && !hasClipDevice()) {
    startPlaybackWhenDeviceIsSet_ = true;
  }
}

void CVNCGZiraItem::setupForMetalDevice() {
  CVNCGMovieItem::setupForMetalDevice();
  // The exchange reads and clears the flag in one step, so one request gives one start.
  // startPlayback() checks readiness again on the main queue, as the input may have gone by then.
  if (!startPlaybackWhenDeviceIsSet_.exchange(false)) return;
  std::weak_ptr<CVNCGItem> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak] {
    if (const auto strong = std::static_pointer_cast<CVNCGZiraItem>(weak.lock())) strong->startPlayback();
  });
}

void CVNCGZiraItem::prepare() {
  if (!readyToUseQueuePlayer()) {
    setIsReadyForPlayback(true);
    return;
  }
  CVNCGMovieItem::prepare();
}

void CVNCGZiraItem::startPlayback() {
  if (!readyToUseQueuePlayer()) return;
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(2, false, "Starting Vovi Playback");
  CVNCGMovieItem::startPlayback();
}

void CVNCGZiraItem::resumePlayback() {
  if (!readyToUseQueuePlayer() || !isReadyForPlayback()) return;
  if (const auto player = queuePlayer()) player->play();
}

void CVNCGZiraItem::loadMediaInfoWithCompletionHandler(MediaInfoHandler completion) {
  if (completion) completion({});
}

bool CVNCGZiraItem::shouldRenderAtTime(double time) const {
  return alwaysActive() || CVNCGMovieItem::shouldRenderAtTime(time);
}

engine::items::ItemDictionary CVNCGZiraItem::nextItemDictionary(const std::optional<std::filesystem::path>& url) const {
  auto settings = CVNCGMovieItem::nextItemDictionary(url);
  settings.erase("itemURL");
  settings["itemIsZiraInput"] = platform::Value(true);
  settings["itemDuration"] = platform::Value(-1.0);
  // Both fields are read directly under one lock; calling ziraSourceName() here would lock the
  // mutex a second time.
  std::lock_guard guard(sourceMutex_);
  const std::string name = ziraSource_ ? ziraSource_->displayName() : ziraSourceName_;
  if (!name.empty()) settings["itemDisplayName"] = platform::Value(name);
  if (ziraSource_) settings["itemZiraSource"] = ziraSource_;
  return settings;
}

std::string CVNCGZiraItem::contentDescription() const {
  const auto source = ziraSource();
  return source ? source->inputDescription() : std::string();
}

void CVNCGZiraItem::writeXMLChildren(pugi::xml_node element) const {
  CVNCGMovieItem::writeXMLChildren(element);
  const std::string name = ziraSourceName();
  if (!name.empty()) element.append_child("ziraSourceName").text() = name.c_str();
  element.append_child("alwaysActive").text() = alwaysActive() ? "true" : "false";
}

std::optional<platform::Error> CVNCGZiraItem::initWithXMLElement(const pugi::xml_node& element,
                                                                 ItemProject* project) {
  if (auto error = CVNCGMovieItem::initWithXMLElement(element, project)) return error;
  if (const pugi::xml_node name = element.child("ziraSourceName")) setZiraSourceName(name.text().get());
  // Only the exact text true switches it on; a missing element leaves the value as it was.
  if (const pugi::xml_node always = element.child("alwaysActive"))
    setAlwaysActive(std::string(always.text().get()) == "true");
  // If the registry lacks the name, the item stays without a source and the stored name waits for
  // an insertion.
  setZiraSource(ziraSourceController().sourceWithName(ziraSourceName()));
  return std::nullopt;
}

const std::vector<std::string>& CVNCGZiraItem::keysForValuesToObserveForUndo() const {
  static const std::vector<std::string> keys =
      undoKeysAdding(CVNCGMovieItem::keysForValuesToObserveForUndo(), {"ziraSource", "alwaysActive"});
  return keys;
}

const platform::KeyTable& CVNCGZiraItem::keyTable() const {
  // Made once, from the first item asked: the base tables are the same for all.
  static const platform::KeyTable table = [this] {
    platform::KeyTable keys(&CVNCGMovieItem::keyTable());
    keys.add(platform::property("alwaysActive", &CVNCGZiraItem::alwaysActive, &CVNCGZiraItem::setAlwaysActive));
    // The live source by its name in the registry; none detaches it.
    platform::KeyDescription source;
    source.name = "ziraSource";
    source.getter = [](const platform::ObservableObject& object) {
      // The key carries the display name, not the object, so a value restored by undo is looked up
      // in the registry afresh.
      const auto current = static_cast<const CVNCGZiraItem&>(object).ziraSource();
      return current ? platform::Value(current->displayName()) : platform::Value();
    };
    source.setter = [](platform::ObservableObject& object, const platform::Value& value) {
      auto& item = static_cast<CVNCGZiraItem&>(object);
      const std::string* name = value.string();
      // The empty value the getter gives for no source is not a string and so detaches.
      if (!name) {
        item.setZiraSource(nullptr);
        return;
      }
      // A source the registry does not hold yet attaches when it comes.
      item.setZiraSourceName(*name);
      item.setZiraSource(ziraSourceController().sourceWithName(*name));
    };
    keys.add(std::move(source));
    return keys;
  }();
  return table;
}

std::optional<std::string> CVNCGZiraItem::presentablePropertyNameForKey(std::string_view key) {
  if (key == "ziraSource") return "Selected Vovi Source";
  if (key == "alwaysActive") return "Vovi Item always active";
  return CVNCGMovieItem::presentablePropertyNameForKey(key);
}

}  // namespace graphics::items
