/*
 * Takes logs from callers, stores them for one group and sends them in batches, with delegates
 * consulted or told along the way. enqueueItem prepares a log on the caller's thread and gathers
 * it into a group; the queued task filters and stores that group, and each stored log goes through
 * checkPendingLogs, which flushes at once or starts the timer. flushQueue loads batches and
 * sendLogContainer hands them to the ingestion, whose reply comes back through the queue to
 * handleResponse. Both ends meet in itemsCount_, pendingBatchIds_ and the two batch flags, which
 * are touched on the queue without a lock. The public operations therefore close the open group
 * and queue a Sync method or a small task.
 */
#include "telemetry/core/Channel/DRTLChannelUnitDefault.h"

#include <algorithm>
#include <sstream>

#include "foundation/digests/GenerateUniqueID.h"
#include "telemetry/core/Channel/DRTLLogContainer.h"
#include "telemetry/core/Context/DRTLDeviceTracker.h"
#include "telemetry/core/Utility/DRTLDirAradedUserDefaults.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Storage/DRTLStorage.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {
namespace {

// The object's type is erased, so its address is all that can be logged.
std::string describe(const std::shared_ptr<void>& object) {
  std::ostringstream text;
  text << object.get();
  return text.str();
}

// Compares ownership instead of locking the weak pointer, so it works for an expired entry too.
// Two pointers sharing one control block count as the same object, even if they point to different
// addresses.
bool sameObject(const std::weak_ptr<void>& held, const std::shared_ptr<void>& object) {
  return !held.owner_before(object) && !object.owner_before(held);
}

// The error delegates receive for logs dropped because the unit was disabled with deletion.
platform::Error pausedWithDeletionError() {
  return platform::Error(DRTLErrorDomain, DRTLConnectionPausedErrorCode, kDRTLConnectionPausedErrorDesc);
}

}  // namespace

// Leaves itemsCount_ at 0 and starts no timer: shared_from_this and weak_from_this don't work
// until a shared_ptr owns the unit. Logs already in the store are counted later, by
// checkLogsLeftInStore.
DRTLChannelUnitDefault::DRTLChannelUnitDefault(std::shared_ptr<DRTLIngestionProtocol> ingestion,
                                               std::shared_ptr<DRTLStorage> storage,
                                               DRTLChannelUnitConfiguration configuration,
                                               std::shared_ptr<platform::DispatchQueue> logsDispatchQueue)
    : ingestion_(std::move(ingestion)),
      storage_(std::move(storage)),
      configuration_(std::move(configuration)),
      queue_(std::move(logsDispatchQueue)) {}

// The timer holds the unit weakly, so the unit can die while a timer is still scheduled.
DRTLChannelUnitDefault::~DRTLChannelUnitDefault() {
  if (timer_) timer_->invalidate();
}

// The group id keeps units that share the settings store from overwriting each other's start time.
std::string DRTLChannelUnitDefault::oldestPendingLogTimestampKey() const {
  return std::string(kDRTLStartTimerPrefix) + ":" + configuration_.groupId;
}

bool DRTLChannelUnitDefault::hasRunningTimer() const { return timer_ && timer_->isValid(); }

// Runs on the caller's thread up to the hand-over to the queue. A null or invalid log is dropped
// with a warning before a delegate hears of it.
void DRTLChannelUnitDefault::enqueueItem(const std::shared_ptr<DRTLAbstractLog>& log, std::uint64_t flags) {
  if (!log) {
    DRTLLogWarning(std::string("Log is not valid."));
    return;
  }
  // Stamped here and not in the queued task, so the time is that of the call, however long the
  // queue is busy. Values already set are kept, and both are filled in before isValid judges the
  // log.
  if (!log->timestamp) log->timestamp = DRTLUtility::now();
  if (!log->device) log->device = DRTLDeviceTracker::sharedInstance()->device();
  if (!log->isValid()) {
    DRTLLogWarning(std::string("Log is not valid."));
    return;
  }
  const std::string internalId = foundation::GenerateUniqueID::generateUniqueID();
  // Two passes: each delegate has had its chance to change the log before the first one is told
  // that it is prepared.
  delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelPrepareLog(this, log); });
  delegates_.forEach(
      [&](DRTLChannelDelegate& delegate) { delegate.channelDidPrepareLog(this, log, internalId, flags); });
  std::shared_ptr<EnqueueGroup> group;
  {
    std::lock_guard lock(enqueueMutex_);
    // A batch size of 0 still gives groups of one log.
    const std::size_t limit = std::max<std::size_t>(1, configuration_.batchSizeLimit);
    // An open group already has its task queued, so adding to it is enough. With a limit of 50,
    // the first log queues a task, the next 49 may join it, and the 51st opens a new group with
    // its own task.
    if (openEnqueueGroup_ && openEnqueueGroup_->size() < limit) {
      openEnqueueGroup_->push_back({log, internalId, flags});
      return;
    }
    // Replacing a full open group loses nothing, as its queued task still holds it.
    group = openEnqueueGroup_ = std::make_shared<EnqueueGroup>();
    group->push_back({log, internalId, flags});
  }
  queue_->async([self = shared_from_this(), group] { self->enqueueGroupOnQueue(group); });
}

// Only ends the appending; the queued task keeps its own pointer to the group. For log A, a pause,
// then log B, this puts A's task before the pause and B's after it.
void DRTLChannelUnitDefault::closeEnqueueGroup() {
  std::lock_guard lock(enqueueMutex_);
  openEnqueueGroup_.reset();
}

void DRTLChannelUnitDefault::enqueueGroupOnQueue(const std::shared_ptr<EnqueueGroup>& group) {
  EnqueueGroup logs;
  {
    std::lock_guard lock(enqueueMutex_);
    // A newer group may be open by now, and that one must stay open. Closing and emptying happen
    // under one lock, so no log can be added to a group that has already been taken.
    if (openEnqueueGroup_ == group) openEnqueueGroup_.reset();
    logs = std::move(*group);
  }
  // Fates are settled for the whole group before the first save, then the logs are reported in
  // their original order. Filtering comes before the discard test, so a filtered log is not
  // reported as failed.
  enum class Fate { Filtered = 1, Discarded = 2, Stored = 3 };
  std::vector<Fate> fates;
  std::vector<DRTLLogToSave> toSave;
  for (const EnqueuedLog& entry : logs) {
    const auto& log = entry.log;
    if (delegates_.any([&](DRTLChannelDelegate& delegate) { return delegate.channelUnitShouldFilterLog(this, log); })) {
      fates.push_back(Fate::Filtered);
    } else if (discardLogs_) {
      fates.push_back(Fate::Discarded);
    } else {
      // Stored even while the ingestion is not ready (no secret yet): the log
      // waits for it instead of being lost.
      DRTLLogDebug("Saving log, type: " + log->type.value_or("") + ", flags: " + std::to_string(entry.flags) + ".");
      fates.push_back(Fate::Stored);
      toSave.push_back({log, entry.flags});
    }
  }
  std::vector<bool> saved;
  std::size_t savedIndex = 0;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    const std::shared_ptr<DRTLAbstractLog>& log = logs[i].log;
    const std::string& internalId = logs[i].internalId;
    // The saved results are used up, so the next chunk is due. toSave holds just the Stored logs,
    // which is why savedIndex runs separately from i.
    if (fates[i] == Fate::Stored && savedIndex == saved.size()) {
      // Saved up to the log that fills a batch, so a flush finds in the store
      // what it would find had each log been saved alone.
      const std::uint64_t limit = configuration_.batchSizeLimit;
      // With a limit of 50, 48 logs pending and 5 to save, the first chunk is 2. They bring the
      // count to 50, and if that flushes, the count returns to 0 and the other 3 are saved
      // together. When the count stays at or above the limit, as during a pause, logs are saved
      // one by one.
      const std::size_t room = itemsCount_ < limit ? limit - itemsCount_ : 1;
      const auto first = toSave.begin() + static_cast<std::ptrdiff_t>(saved.size());
      const auto last = first + static_cast<std::ptrdiff_t>(std::min<std::size_t>(room, toSave.end() - first));
      const std::vector<bool> chunk = storage_->saveLogs({first, last}, configuration_.groupId);
      saved.insert(saved.end(), chunk.begin(), chunk.end());
    }
    const bool stored = fates[i] == Fate::Stored && saved.at(savedIndex++);
    if (fates[i] == Fate::Filtered) {
      DRTLLogDebug("Log of type '" + log->type.value_or("") + "' was filtered out by delegate(s)");
    } else if (fates[i] == Fate::Discarded) {
      DRTLLogWarning("Channel " + configuration_.groupId + " disabled in log discarding mode, discard this log.");
      notifyFailureBeforeSendingForItem(log, pausedWithDeletionError());
    } else if (stored) {
      delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelDidStoreLog(this, log, internalId); });
    } else {
      DRTLLogError("The store refused a log of type '" + log->type.value_or("") + "' of channel " +
                   configuration_.groupId + "; it is not sent.");
      delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelDidFailToStoreLog(this, log, internalId); });
    }
    delegates_.forEach(
        [&](DRTLChannelDelegate& delegate) { delegate.channelDidCompleteEnqueueingLog(this, log, internalId); });
    // Counted after the delegates have heard of the log, since checkPendingLogs may send it
    // straight away. Refused logs don't count towards a batch.
    if (stored) {
      ++itemsCount_;
      checkPendingLogs();
    }
  }
}

// Decides between flushing now, waiting on a timer and doing nothing. A full batch cuts the wait
// short only when the interval is the default; with other nonzero intervals the timer decides.
void DRTLChannelUnitDefault::checkPendingLogs() {
  if (!paused_ && configuration_.flushInterval == kDRTLFlushIntervalDefault &&
      itemsCount_ >= configuration_.batchSizeLimit) {
    flushQueue();
    return;
  }
  if (itemsCount_ == 0) return;
  // Resolved before the pause test, so an interval above the default gets its start time recorded
  // even while the unit is paused.
  const std::uint64_t seconds = resolveFlushInterval();
  if (paused_) return;
  if (seconds == 0) {
    flushQueue();
  } else if (!hasRunningTimer()) {
    startTimer(seconds);
  }
}

// Adds to the count, so logs enqueued before this check remain counted. Calling it again would
// count the same stored logs twice.
void DRTLChannelUnitDefault::checkLogsLeftInStore() {
  itemsCount_ += storage_->countLogsWithGroupId(configuration_.groupId);
  checkPendingLogs();
}

// Returns the seconds still to wait, with 0 meaning flush now. For an interval of 10 and a start
// 4.6 s ago, elapsed is cut to 4 and the result is 6; after 11 s the key is removed and the result
// is 0. A missing start, or one in the future because the clock was set back, is replaced by the
// current time.
std::uint64_t DRTLChannelUnitDefault::resolveFlushInterval() {
  const std::uint64_t interval = configuration_.flushInterval;
  if (interval <= kDRTLFlushIntervalDefault) return interval;
  auto defaults = DRTLDirAradedUserDefaults::shared();
  const std::string key = oldestPendingLogTimestampKey();
  const std::optional<platform::Date> start = defaults->objectForKey(key).date();
  const platform::Date current = DRTLUtility::now();
  if (start && current >= *start) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(current - *start).count();
    if (current > *start + std::chrono::seconds(interval)) {
      defaults->removeObjectForKey(key);
      return 0;
    }
    return interval - static_cast<std::uint64_t>(elapsed);
  }
  defaults->setObject(platform::Value(current), key);
  return interval;
}

// Replaces any earlier timer, so at most one is scheduled. A disabled unit gets none.
void DRTLChannelUnitDefault::startTimer(std::uint64_t seconds) {
  if (!enabled_) return;
  resetTimer();
  std::weak_ptr<DRTLChannelUnitDefault> weak = weak_from_this();
  timer_ = platform::Timer::scheduled(*queue_, std::chrono::seconds(seconds), platform::Timer::Mode::OneShot, [weak] {
    auto self = weak.lock();
    if (!self) return;
    if (self->itemsCount_ != 0) self->flushQueue();
    self->resetTimer();
    // Ends this waiting period, so the next pending log records a new start time.
    DRTLDirAradedUserDefaults::shared()->removeObjectForKey(self->oldestPendingLogTimestampKey());
  });
}

void DRTLChannelUnitDefault::resetTimer() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

// Sends batch after batch until the store has no more or the slots are full. When the ingestion
// isn't ready or the unit is disabled, it returns with itemsCount_ untouched, so the logs still
// count as pending.
void DRTLChannelUnitDefault::flushQueue() {
  if (!ingestion_ || !enabled_ || !ingestion_->isReadyToSend()) return;
  resetTimer();
  if (paused_ || pendingBatchQueueFull_) {
    // A full batch that can't leave now is remembered in the flag, and the count starts again for
    // the next one. A smaller remainder stays counted, so handleResponse can give it a timer.
    if (itemsCount_ >= configuration_.batchSizeLimit) {
      availableBatchFromStorage_ = true;
      itemsCount_ = 0;
    }
    return;
  }
  itemsCount_ = 0;
  const std::vector<std::string> excluded(pausedTargetKeys_.begin(), pausedTargetKeys_.end());
  // Logs of paused target keys stay in the store. The callback captures a bare this and may fill
  // the last slot, so it has to run before the load returns: the test below relies on its effect.
  availableBatchFromStorage_ = storage_->loadLogsWithGroupId(
      configuration_.groupId, configuration_.batchSizeLimit, excluded,
      [this](const DRTLLogArray& logs, const std::optional<std::string>& batchId) {
        if (!logs.empty()) sendLogContainer(std::make_shared<DRTLLogContainer>(batchId, logs));
      });
  // With 200 logs waiting, batches of 50 and 3 slots, three calls send 150 logs; the last 50 go
  // when a successful reply frees a slot.
  if (availableBatchFromStorage_ && !pendingBatchQueueFull_) flushQueue();
}

// Takes a slot before sending, so a reply always finds its batch id in the list.
void DRTLChannelUnitDefault::sendLogContainer(const std::shared_ptr<DRTLLogContainer>& container) {
  const std::string batchId = container->batchId.value_or("");
  pendingBatchIds_.push_back(batchId);
  if (pendingBatchIds_.size() >= configuration_.pendingBatchesLimit) pendingBatchQueueFull_ = true;
  // Tested once up front because serializing each log is costly and wasted when debug output is
  // off.
  if (DRTLLogger::currentLogLevel() <= DRTLLogLevelDebug) {
    const std::size_t count = container->logs.size();
    for (std::size_t i = 0; i < count; ++i) {
      const auto& log = container->logs[i];
      DRTLLogDebug("Sending " + std::to_string(i + 1) + "/" + std::to_string(count) + " log, group Id: " +
                   configuration_.groupId + ", batch Id: " + batchId + ", session Id: " + log->sid.value_or("") +
                   ", payload:\n" + log->serializeLogWithPrettyPrinting(true).value_or(""));
    }
  }
  for (const auto& log : container->logs) {
    delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelWillSendLog(this, log); });
  }
  // A request in flight doesn't keep the unit alive. The queue is captured on its own, so the
  // reply can be moved onto it without touching the unit from the ingestion's thread.
  std::weak_ptr<DRTLChannelUnitDefault> weak = weak_from_this();
  ingestion_->sendAsync(container, [weak, container, queue = queue_](
                                       const std::optional<std::string>&, const std::shared_ptr<DRTLHttpResponse>& response,
                                       const std::optional<std::string>&, const std::optional<platform::Error>& error) {
    // Without a response the status is 0, and handleResponse classifies it like any other code.
    const std::int64_t status = response ? response->statusCode : 0;
    queue->async([weak, container, status, error] {
      if (auto self = weak.lock()) self->handleResponse(container, status, error);
    });
  });
}

void DRTLChannelUnitDefault::handleResponse(const std::shared_ptr<DRTLLogContainer>& container,
                                            std::int64_t statusCode, const std::optional<platform::Error>& error) {
  const std::string batchId = container->batchId.value_or("");
  // An unknown id belongs to a batch dropped meanwhile by deleteAllLogsWithErrorSync; handling it
  // would report and count logs that are gone.
  const auto pending = std::find(pendingBatchIds_.begin(), pendingBatchIds_.end(), batchId);
  if (pending == pendingBatchIds_.end()) {
    DRTLLogWarning("Batch Id " + batchId + " not expected, ignore.");
    return;
  }
  pendingBatchIds_.erase(pending);
  const bool succeeded = DRTLHttpUtil::isSuccessStatusCode(statusCode);
  if (succeeded) {
    DRTLLogDebug("Log(s) sent with success, batch Id:" + batchId + ".");
    for (const auto& log : container->logs) {
      delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelDidSucceedSendingLog(this, log); });
    }
    storage_->deleteLogsWithBatchId(batchId, configuration_.groupId);
  } else {
    DRTLLogError("Log(s) sent with failure, batch Id:" + batchId + ", status code:" + std::to_string(statusCode));
    for (const auto& log : container->logs) {
      delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelDidFailSendingLog(this, log, error); });
    }
    if (!DRTLHttpUtil::isRecoverableError(statusCode)) {
      // Only the refused batch goes; the group's other logs stay for the next start.
      DRTLLogError("Fatal error encountered; shutting down channel unit with group ID " + configuration_.groupId);
      storage_->deleteLogsWithBatchId(batchId, configuration_.groupId);
      setEnabledSync(false, false);
      return;
    }
    // Released, so the next flush sends these logs again.
    storage_->releaseLogsWithBatchId(batchId, configuration_.groupId);
    // flushQueue had zeroed the count, so the released logs are added back; otherwise no timer
    // would be started for them.
    itemsCount_ += container->logs.size();
  }
  if (pendingBatchQueueFull_ && pendingBatchIds_.size() < configuration_.pendingBatchesLimit) {
    pendingBatchQueueFull_ = false;
    // Only a success goes straight on to the next batch. After a recoverable failure the logs wait
    // for the timer, which avoids resending at once to a server that has just failed.
    if (succeeded && availableBatchFromStorage_) {
      flushQueue();
      return;
    }
  }
  // Logs whose timer fired while every slot was taken, and a released batch,
  // wait for a timer; without one they would wait for the next log enqueued.
  if (itemsCount_ > 0 && !paused_ && !hasRunningTimer()) startTimer(resolveFlushInterval());
}

void DRTLChannelUnitDefault::setEnabled(bool enabled, bool deleteData) {
  closeEnqueueGroup();
  queue_->async([self = shared_from_this(), enabled, deleteData] { self->setEnabledSync(enabled, deleteData); });
}

// Disabling is a pause held by the unit itself, so enabling lifts that one pause and leaves those
// of other objects in place.
void DRTLChannelUnitDefault::setEnabledSync(bool enabled, bool deleteData) {
  if (enabled != enabled_) {
    // Set before resuming, because the resume may reach flushQueue and startTimer, and both refuse
    // to work while this is false.
    enabled_ = enabled;
    if (enabled) {
      resumeWithIdentifyingObjectSync(shared_from_this());
    } else {
      pauseWithIdentifyingObjectSync(shared_from_this());
    }
  }
  // Outside the change test on purpose: a unit already disabled can still be asked to delete its
  // data. Disabling without deletion keeps storing new logs for later, while disabling with it
  // makes enqueueGroupOnQueue discard them.
  if (enabled || !deleteData) {
    discardLogs_ = false;
  } else {
    DRTLLogDebug("Delete all logs for group Id " + configuration_.groupId);
    deleteAllLogsWithErrorSync(pausedWithDeletionError());
    itemsCount_ = 0;
    availableBatchFromStorage_ = false;
    pendingBatchQueueFull_ = false;
    DRTLDirAradedUserDefaults::shared()->removeObjectForKey(oldestPendingLogTimestampKey());
    discardLogs_ = true;
  }
  delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelDidSetEnabled(this, enabled, deleteData); });
}

void DRTLChannelUnitDefault::deleteAllLogsWithError(const platform::Error& error) {
  closeEnqueueGroup();
  queue_->async([self = shared_from_this(), error] { self->deleteAllLogsWithErrorSync(error); });
}

// Batches in flight go first and their ids are forgotten, so a late reply is ignored. The logs
// returned by the group deletion are then reported as failed.
void DRTLChannelUnitDefault::deleteAllLogsWithErrorSync(const platform::Error& error) {
  for (const std::string& batchId : pendingBatchIds_) storage_->deleteLogsWithBatchId(batchId, configuration_.groupId);
  pendingBatchIds_.clear();
  for (const auto& log : storage_->deleteLogsWithGroupId(configuration_.groupId)) {
    notifyFailureBeforeSendingForItem(log, error);
  }
}

// Delegates get the same pair of calls as for a log whose sending failed, so one that starts
// something in the first call can finish it in the second.
void DRTLChannelUnitDefault::notifyFailureBeforeSendingForItem(const std::shared_ptr<DRTLAbstractLog>& log,
                                                               const platform::Error& error) {
  delegates_.forEach([&](DRTLChannelDelegate& delegate) {
    delegate.channelWillSendLog(this, log);
    delegate.channelDidFailSendingLog(this, log, error);
  });
}

bool DRTLChannelUnitDefault::isPausedBy(const std::shared_ptr<void>& object) const {
  return std::any_of(pausedIdentifyingObjects_.begin(), pausedIdentifyingObjects_.end(),
                     [&](const auto& held) { return sameObject(held, object); });
}

void DRTLChannelUnitDefault::pauseWithIdentifyingObject(const std::shared_ptr<void>& object) {
  closeEnqueueGroup();
  queue_->async([self = shared_from_this(), object] { self->pauseWithIdentifyingObjectSync(object); });
}

void DRTLChannelUnitDefault::resumeWithIdentifyingObject(const std::shared_ptr<void>& object) {
  closeEnqueueGroup();
  queue_->async([self = shared_from_this(), object] { self->resumeWithIdentifyingObjectSync(object); });
}

// Objects are held weakly and once each, so a single resume undoes repeated pauses by the same
// object. An object that dies stops counting only at the next pause or resume, when expired
// entries are erased.
void DRTLChannelUnitDefault::pauseWithIdentifyingObjectSync(const std::shared_ptr<void>& object) {
  std::erase_if(pausedIdentifyingObjects_, [](const auto& held) { return held.expired(); });
  if (!isPausedBy(object)) pausedIdentifyingObjects_.push_back(object);
  DRTLLogVerbose("Identifying object " + describe(object) + " added to pause lane for channel " +
                 configuration_.groupId + ".");
  if (!paused_) {
    DRTLLogDebug("Pause channel " + configuration_.groupId + ".");
    paused_ = true;
    resetTimer();
  }
  delegates_.forEach(
      [&](DRTLChannelDelegate& delegate) { delegate.channelDidPauseWithIdentifyingObject(this, object); });
}

// Sending restarts when no holder is left: if A and B both paused the unit, resuming A alone
// changes nothing.
void DRTLChannelUnitDefault::resumeWithIdentifyingObjectSync(const std::shared_ptr<void>& object) {
  std::erase_if(pausedIdentifyingObjects_,
                [&](const auto& held) { return held.expired() || sameObject(held, object); });
  DRTLLogVerbose("Identifying object " + describe(object) + " removed from pause lane for channel " +
                 configuration_.groupId + ".");
  if (pausedIdentifyingObjects_.empty()) {
    DRTLLogDebug("Resume channel " + configuration_.groupId + ".");
    paused_ = false;
    // The pause cancelled the timer, so the logs stored meanwhile need a flush or a new timer now.
    checkPendingLogs();
  }
  delegates_.forEach(
      [&](DRTLChannelDelegate& delegate) { delegate.channelDidResumeWithIdentifyingObject(this, object); });
}

// Holds back one target's logs while the unit goes on storing them and sending the others;
// flushQueue passes the keys to the store as exclusions. A token that yields no key is ignored.
void DRTLChannelUnitDefault::pauseSendingLogsWithToken(const std::string& token) {
  const std::optional<std::string> key = DRTLUtility::targetKeyFromTargetToken(token);
  if (!key || key->empty()) return;
  closeEnqueueGroup();
  queue_->async([self = shared_from_this(), key = *key] {
    DRTLLogDebug("Pause channel for target key " + key + ".");
    self->pausedTargetKeys_.insert(key);
  });
}

// Takes effect from the next load; batches already in flight are not affected.
void DRTLChannelUnitDefault::resumeSendingLogsWithToken(const std::string& token) {
  const std::optional<std::string> key = DRTLUtility::targetKeyFromTargetToken(token);
  if (!key || key->empty()) return;
  closeEnqueueGroup();
  queue_->async([self = shared_from_this(), key = *key] {
    DRTLLogDebug("Resume channel for target key " + key + ".");
    self->pausedTargetKeys_.erase(key);
    self->itemsCount_ = self->storage_->countLogs();
    self->checkPendingLogs();
  });
}

}  // namespace telemetry::core
