// The engine playback status, its names, the host's status calls and the
// output connection alert.

#include <array>

#include "engine/CVNDozirIvizurLib.h"
#include "foundation/alerts/CVNAlertUtilities.h"
#include "foundation/log/CVNLogController.h"

namespace engine {
namespace {

// The position in this table is the status number, and both conversions below depend on it: index
// 2 gives "Playing" and "Playing" gives 2. A new status must keep that order.
constexpr std::array<const char*, 8> kEngineStatusNames = {
    "Closed", "Stopped", "Playing", "Paused", "Hold Last Frame", "Hold First Frame", "External Input",
    "External Input Paused"};

// The caller's pointers are good only during its call, so a task that runs later needs its own
// copy. Null stays "no item".
std::optional<items::ItemDictionary> copyOf(const items::ItemDictionary* item) {
  return item ? std::optional<items::ItemDictionary>(*item) : std::nullopt;
}

}  // namespace

std::string CVNDozirIvizurLib::stringFromEnginePlaybackStatus(std::int32_t status) {
  // The unsigned cast lets one comparison catch both ends: -1 becomes 4294967295 and, like 8,
  // yields "Undefined".
  const auto index = static_cast<std::uint32_t>(status);
  return index < kEngineStatusNames.size() ? kEngineStatusNames[index] : "Undefined";
}

std::int32_t CVNDozirIvizurLib::enginePlaybackStatusFromString(const std::string& name) {
  for (std::size_t i = 0; i < kEngineStatusNames.size(); ++i)
    if (name == kEngineStatusNames[i]) return static_cast<std::int32_t>(i);
  // "Undefined" is not in the table, so that name also lands here and converts back correctly.
  return mixer::kEngineUndefined;
}

std::optional<platform::Error> CVNDozirIvizurLib::errorFromClass(const std::string& className,
                                                                 const std::string& description) {
  if (className.empty() || description.empty()) return std::nullopt;
  foundation::CVNLogController::sharedLogController()->logMessage(description, 0, true);
  platform::Dictionary userInfo;
  userInfo["Description"] = platform::Value(description);
  return platform::Error(className, 0, description, std::move(userInfo));
}

std::int32_t CVNDozirIvizurLib::enginePlaybackStatus() const {
  const std::lock_guard lock(enginePlaybackStatusLock_);
  return enginePlaybackStatus_;
}

// Every status change passes through here. An unchanged status returns early, with no log line and
// no notification.
void CVNDozirIvizurLib::setEnginePlaybackStatus(std::int32_t status) {
  std::string old;
  {
    const std::lock_guard lock(enginePlaybackStatusLock_);
    if (status == enginePlaybackStatus_) return;
    // The old name is taken under the same lock as the change, so two threads changing the status
    // each report the step they really made.
    old = stringFromEnginePlaybackStatus(enginePlaybackStatus_);
    enginePlaybackStatus_ = status;
  }
  const auto now = stringFromEnginePlaybackStatus(status);
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
      2, false, "DozirIvizur status changed from '%s' to '%s'", old.c_str(), now.c_str());
  // Observers run without the status lock, so they may read the status again.
  keyValueObservers_.didChangeValueForKey("enginePlaybackStatusString", platform::Value(old), platform::Value(now));
  // Such a delegate is told by itemsOrStatusChanged instead; going on would tell it twice.
  if (delegateVersion2_) return;
  // Taken on the changing thread, so the host gets the time of the change and not of its delivery.
  const auto timestamp = platform::Clock::current().wallNow();
  platform::DispatchQueue::main().async([weak = weak_from_this(), timestamp] {
    const auto self = weak.lock();
    auto* host = self ? self->delegate() : nullptr;
    if (!host) return;
    // The status is read at delivery. If it goes to Playing and then Paused before the main queue
    // runs, both calls say Paused, each with its own timestamp.
    host->playbackStatusDidChange(self->enginePlaybackStatus(),
                                  host->answersTimestamps() ? CVNEngineDelegate::Timestamp(timestamp) : std::nullopt);
  });
}

void CVNDozirIvizurLib::itemsOrStatusChanged(std::int32_t engineStatus, const items::ItemDictionary* fadeOutItem,
                                             const items::ItemDictionary* currentItem,
                                             const items::ItemDictionary* fadeInItem) {
  // The result is not checked against the old status: even when it stays the same, a delegate that
  // takes items is told below, since the items may have changed.
  setEnginePlaybackStatus(engineStatus);
  if (!delegateVersion2_) return;
  // On the main queue the caller's pointers are still good, so the host is called directly and has
  // been told when this returns.
  if (platform::DispatchQueue::main().isCurrent()) {
    if (auto* host = delegate()) host->itemsOrStatusChanged(enginePlaybackStatus(), fadeOutItem, currentItem, fadeInItem);
    return;
  }
  platform::DispatchQueue::main().async([weak = weak_from_this(), fadeOut = copyOf(fadeOutItem),
                                         current = copyOf(currentItem), fadeIn = copyOf(fadeInItem)] {
    const auto self = weak.lock();
    auto* host = self ? self->delegate() : nullptr;
    if (host)
      host->itemsOrStatusChanged(self->enginePlaybackStatus(), items::pointerTo(fadeOut), items::pointerTo(current),
                                 items::pointerTo(fadeIn));
  });
}

void CVNDozirIvizurLib::videoMixerStatusDidChange(std::uint64_t queuePlayerStatus) {
  // Waiting (1) and unknown statuses leave the engine status as it is.
  if (queuePlayerStatus == 1 || queuePlayerStatus > 5) return;
  // Reaches the observers and delegates that take playbackStatusDidChange. A delegate that takes
  // items hears nothing from this path.
  setEnginePlaybackStatus(mixer::engineStatusFromCVNPlaybackStatus(queuePlayerStatus));
}

// Runs on the main queue, posted by the observer in setSelectedOutput. The title names the output
// selected at that moment and is empty when there is none.
void CVNDozirIvizurLib::connectionDescriptionChanged(const std::string& old, const std::string& now) {
  if (old == now) return;
  const auto output = selectedOutput();
  foundation::CVNAlertUtilities::runCriticalAlertPanelWithTitle(output ? output->name() : std::string(),
                                                                "Ouput Connection changed from: " + old + " to " + now);
}

}  // namespace engine
