/*
 * Ties the units to one store and one serial queue, and relays between them and the group's
 * delegates. Commands go down, to the ingestion first and then to a snapshot of the units.
 * Callbacks come up: a unit has the group as its delegate, and the group repeats the call to its
 * own delegates with the unit still as the channel. Checks of stored logs are queued rather than
 * run on the caller's thread. The ingestion may be null; the methods that use it then skip it or
 * answer empty.
 */
#include "telemetry/core/Channel/DRTLChannelGroupDefault.h"

#include "telemetry/core/Storage/DRTLLogDBStorage.h"

namespace telemetry::core {

// No store is passed on, so the other create makes a new DRTLLogDBStorage.
std::shared_ptr<DRTLChannelGroupDefault> DRTLChannelGroupDefault::create(
    std::shared_ptr<DRTLHttpClientProtocol> httpClient, const std::string& installId, const std::string& logUrl) {
  return create(DRTLHttpIngestion::make<DRTLDirAradedIngestion>(std::move(httpClient), logUrl, installId));
}

std::shared_ptr<DRTLChannelGroupDefault> DRTLChannelGroupDefault::create(
    std::shared_ptr<DRTLDirAradedIngestion> ingestion, std::shared_ptr<DRTLStorage> storage) {
  if (!storage) storage = std::make_shared<DRTLLogDBStorage>();
  // Plain new, because the constructor is private and make_shared could not reach it. The
  // shared_ptr is needed later: addChannelUnitWithConfiguration calls shared_from_this.
  return std::shared_ptr<DRTLChannelGroupDefault>(new DRTLChannelGroupDefault(std::move(ingestion), std::move(storage)));
}

DRTLChannelGroupDefault::DRTLChannelGroupDefault(std::shared_ptr<DRTLDirAradedIngestion> ingestion,
                                                 std::shared_ptr<DRTLStorage> storage)
    : ingestion_(std::move(ingestion)),
      storage_(std::move(storage)),
      queue_(std::make_shared<platform::SerialQueue>(kDRTLChannelGroupQueueLabel)) {}

// The queue is serial, so the empty block runs after the work queued before it, and waiting for it
// drains the queue; the wait is given a limit of 10 seconds.
DRTLChannelGroupDefault::~DRTLChannelGroupDefault() {
  // The units' queued work ends before the store and the units go.
  queue_->sync([] {}, std::chrono::seconds(10));
}

// A copy taken under the lock. Callers loop over it unlocked, so a callback may add a unit without
// a deadlock or a broken iterator; a unit added meanwhile is missed by that loop.
std::vector<std::shared_ptr<DRTLChannelUnitDefault>> DRTLChannelGroupDefault::units() const {
  std::lock_guard lock(channelsMutex_);
  return channels_;
}

// Without a configuration nothing is created and the result is null. An ingestion given here
// serves the new unit in place of the group's; the store and the queue are shared either way.
std::shared_ptr<DRTLChannelUnitProtocol> DRTLChannelGroupDefault::addChannelUnitWithConfiguration(
    const std::optional<DRTLChannelUnitConfiguration>& configuration, std::shared_ptr<DRTLIngestionProtocol> ingestion) {
  if (!configuration) return nullptr;
  auto unit = std::make_shared<DRTLChannelUnitDefault>(ingestion ? std::move(ingestion) : ingestion_, storage_,
                                                       *configuration, queue_);
  // Comes before the check is queued, so callbacks raised by the check already find the group as
  // delegate.
  unit->addDelegate(shared_from_this());
  // The block holds the unit by shared_ptr, which keeps it alive until the check has run.
  queue_->async([unit] { unit->checkLogsLeftInStore(); });
  {
    std::lock_guard lock(channelsMutex_);
    channels_.push_back(unit);
  }
  // Called after the lock is released: a delegate may look the unit up by its group id at once,
  // which takes the same non-recursive mutex.
  delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelGroupDidAddChannelUnit(this, unit); });
  return unit;
}

std::shared_ptr<DRTLChannelUnitProtocol> DRTLChannelGroupDefault::channelUnitForGroupId(const std::string& groupId) const {
  // Group ids are not checked for duplicates when units are added; the unit added first wins.
  for (const auto& unit : units()) {
    if (unit->configuration().groupId == groupId) return unit;
  }
  return nullptr;
}

// The delegates hear of the change last, with the group as the channel, when the ingestion and the
// units have been told.
void DRTLChannelGroupDefault::setEnabled(bool enabled, bool deleteData) {
  if (ingestion_) ingestion_->setEnabled(enabled, deleteData);
  for (const auto& unit : units()) unit->setEnabled(enabled, deleteData);
  delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelDidSetEnabled(this, enabled, deleteData); });
}

void DRTLChannelGroupDefault::pauseWithIdentifyingObject(const std::shared_ptr<void>& object) {
  // deleteData is false, so a pause asks for nothing to be deleted.
  if (ingestion_) ingestion_->setEnabled(false, false);
  for (const auto& unit : units()) unit->pauseWithIdentifyingObject(object);
}

void DRTLChannelGroupDefault::resumeWithIdentifyingObject(const std::shared_ptr<void>& object) {
  // The ingestion is enabled before the units resume, so whatever they send at once finds it on.
  if (ingestion_) ingestion_->setEnabled(true, false);
  for (const auto& unit : units()) unit->resumeWithIdentifyingObject(object);
}

// Returns before the store has been asked. The block holds the store itself, so it does not need
// the group to be alive.
void DRTLChannelGroupDefault::setMaxStorageSize(std::int64_t sizeInBytes, std::function<void(bool)> completionHandler) {
  queue_->async([storage = storage_, sizeInBytes, completionHandler = std::move(completionHandler)] {
    // Calling an empty std::function throws bad_function_call, hence the no-op in its place.
    storage->setMaxStorageSize(sizeInBytes, completionHandler ? completionHandler : [](bool) {});
  });
}

std::string DRTLChannelGroupDefault::logUrl() const { return ingestion_ ? ingestion_->baseURL() : std::string(); }

// Without an ingestion the new address is dropped, and logUrl stays empty.
void DRTLChannelGroupDefault::setLogUrl(const std::string& logUrl) {
  if (ingestion_) ingestion_->setBaseURL(logUrl);
}

std::optional<std::string> DRTLChannelGroupDefault::appSecret() const {
  return ingestion_ ? ingestion_->appSecret() : std::nullopt;
}

void DRTLChannelGroupDefault::setAppSecret(std::optional<std::string> appSecret) {
  if (!ingestion_) return;
  // Noted before the move, so the later test does not rest on a moved-from optional. An empty
  // string still counts as a secret; nullopt does not, and then no check is queued.
  const bool ready = appSecret.has_value();
  ingestion_->setAppSecret(std::move(appSecret));
  if (!ready) return;
  // Logs stored while there was no secret can leave now.
  for (const auto& unit : units()) {
    // Queued after the secret was set, so the check cannot run ahead of it.
    queue_->async([unit] { unit->checkPendingLogs(); });
  }
}

// Delegates get the shared log object itself, not a copy, so a change they make here is made to
// the caller's log.
void DRTLChannelGroupDefault::channelPrepareLog(DRTLChannelProtocol* channel, const std::shared_ptr<DRTLAbstractLog>& log) {
  delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelPrepareLog(channel, log); });
}

void DRTLChannelGroupDefault::channelDidPrepareLog(DRTLChannelProtocol* channel,
                                                   const std::shared_ptr<DRTLAbstractLog>& log,
                                                   const std::string& internalId, std::uint64_t flags) {
  delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelDidPrepareLog(channel, log, internalId, flags); });
}

void DRTLChannelGroupDefault::channelDidStoreLog(DRTLChannelProtocol* channel,
                                                 const std::shared_ptr<DRTLAbstractLog>& log,
                                                 const std::string& internalId) {
  delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelDidStoreLog(channel, log, internalId); });
}

void DRTLChannelGroupDefault::channelDidFailToStoreLog(DRTLChannelProtocol* channel,
                                                       const std::shared_ptr<DRTLAbstractLog>& log,
                                                       const std::string& internalId) {
  delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelDidFailToStoreLog(channel, log, internalId); });
}

void DRTLChannelGroupDefault::channelDidCompleteEnqueueingLog(DRTLChannelProtocol* channel,
                                                              const std::shared_ptr<DRTLAbstractLog>& log,
                                                              const std::string& internalId) {
  delegates_.forEach(
      [&](DRTLChannelDelegate& delegate) { delegate.channelDidCompleteEnqueueingLog(channel, log, internalId); });
}

void DRTLChannelGroupDefault::channelWillSendLog(DRTLChannelProtocol* channel, const std::shared_ptr<DRTLAbstractLog>& log) {
  delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelWillSendLog(channel, log); });
}

void DRTLChannelGroupDefault::channelDidSucceedSendingLog(DRTLChannelProtocol* channel,
                                                          const std::shared_ptr<DRTLAbstractLog>& log) {
  delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelDidSucceedSendingLog(channel, log); });
}

// The error is passed on as it came and may be nullopt, so a delegate has to test it before use.
void DRTLChannelGroupDefault::channelDidFailSendingLog(DRTLChannelProtocol* channel,
                                                       const std::shared_ptr<DRTLAbstractLog>& log,
                                                       const std::optional<platform::Error>& error) {
  delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelDidFailSendingLog(channel, log, error); });
}

// Relays a unit's change, while setEnabled reports the group's own; a delegate tells the two apart
// by the channel pointer.
void DRTLChannelGroupDefault::channelDidSetEnabled(DRTLChannelProtocol* channel, bool enabled, bool deleteData) {
  delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelDidSetEnabled(channel, enabled, deleteData); });
}

// The group's own pause and resume raise no callback, so delegates hear of them only through what
// the units report here and in the resume counterpart.
void DRTLChannelGroupDefault::channelDidPauseWithIdentifyingObject(DRTLChannelProtocol* channel,
                                                                   const std::shared_ptr<void>& object) {
  delegates_.forEach([&](DRTLChannelDelegate& delegate) { delegate.channelDidPauseWithIdentifyingObject(channel, object); });
}

void DRTLChannelGroupDefault::channelDidResumeWithIdentifyingObject(DRTLChannelProtocol* channel,
                                                                    const std::shared_ptr<void>& object) {
  delegates_.forEach(
      [&](DRTLChannelDelegate& delegate) { delegate.channelDidResumeWithIdentifyingObject(channel, object); });
}

// One delegate answering true is enough to have the log filtered.
bool DRTLChannelGroupDefault::channelUnitShouldFilterLog(DRTLChannelUnitProtocol* unit,
                                                         const std::shared_ptr<DRTLAbstractLog>& log) {
  return delegates_.any([&](DRTLChannelDelegate& delegate) { return delegate.channelUnitShouldFilterLog(unit, log); });
}

}  // namespace telemetry::core
