// From the crash reporter's pending report to crash logs on the "Crashes"
// channel, and the sending results relayed to the host's delegate.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "platform/dispatch/RunLoop.h"
#include "telemetry/core/Utility/DRTLDirAradedUserDefaults.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Context/DRTLSessionContext.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/core/Services/DRTLDispatcherUtil.h"
#include "telemetry/services/crashes/DRTLCrashes.h"
#include "telemetry/services/crashes/DRTLCrashesSupport.h"
#include "telemetry/services/crashes/logs/DRTLErrorLogFormatter.h"
#include "telemetry/services/crashes/exceptions/DRTLWrapperExceptionManager.h"

namespace telemetry::crashes {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxStoreRetries = 3;  // for one crash log the store refused

// Seconds between 1970-01-01 and 2001-01-01.
constexpr double kReferenceDateOffset = 978307200.0;
constexpr auto kUnprocessedWaitLimit = std::chrono::seconds(10);

// A file that cannot be opened yields an empty vector, just as an empty file does;
// processCrashReports passes over both.
std::vector<std::uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// A short write goes on from where it stopped and an interrupted one is repeated. A write of zero
// bytes counts as failure, so the loop cannot spin without progress.
bool writeWhole(int fd, const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// File times come from the kernel's coarse clock, up to a tick (10 ms at
// most) behind the write; a launch after the crash comes far later than this.
constexpr std::chrono::milliseconds kFileTimeLag{50};

// When the crash was written, from its crash file's time.
std::optional<platform::Date> crashFileTime(const fs::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return std::nullopt;
  // The lag is added so that a crash right after a session began is not dated before that session:
  // a file stamped 12:00:00.000 is taken as 12:00:00.050.
  return platform::Date(std::chrono::duration_cast<platform::Date::duration>(
      std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec) +
      kFileTimeLag));
}

}  // namespace

// Copies the pending report into the crashes directory under a new name. True means that the bytes
// were synced and read back identical, which is what lets handleLatestCrashReport purge the
// pending report; after a failed write or comparison the new file is removed.
bool DRTLCrashes::writeCrashFile(const std::vector<std::uint8_t>& bytes) {
  const auto directory = core::DRTLUtility::fullURLForPathComponent(crashesPathComponent_);
  if (!directory) return false;
  std::error_code error;
  fs::create_directories(*directory, error);
  const double seconds =
      std::chrono::duration<double>(detail::wallDate().time_since_epoch()).count() - kReferenceDateOffset;
  char base[64];
  std::snprintf(base, sizeof base, "%.0f", seconds);
  // The name is the count of whole seconds since 2001: Unix time 1700000000 gives "721692800",
  // then "721692800-1" and so on up to "-999" while names are taken.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = attempt == 0 ? base : std::string(base) + "-" + std::to_string(attempt);
    const fs::path path = *directory / name;
    // O_EXCL makes the test for an existing file and the creation one step, so an earlier crash
    // file is not overwritten. Only EEXIST moves on to the next name; another error ends the
    // attempt.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return false;
    bool written = writeWhole(fd, bytes.data(), bytes.size());
    // The crash file keeps the pending report's time: when the crash was
    // written, to the nanosecond, where the report itself keeps whole seconds.
    struct stat pending {};
    if (written && ::stat(crashReporter_->pendingReportPath().c_str(), &pending) == 0) {
      const timespec times[2] = {pending.st_mtim, pending.st_mtim};
      ::futimens(fd, times);
    }
    // Synced after the times are set and before the caller purges the pending report, so that
    // losing power in between does not cost both copies.
    written = written && ::fsync(fd) == 0;
    ::close(fd);
    if (written && readBytes(path) == bytes) return true;
    fs::remove(path, error);
    return false;
  }
  return false;
}

// Moves the pending report into a crash file, guarded by a marker file that exists only while the
// report is handled. A marker found at the start means that an earlier run ended before it could
// delete it, probably by crashing on this very report; the report is then purged unread, so that
// it cannot bring down every launch.
void DRTLCrashes::handleLatestCrashReport() {
  bool mayPurge = true;
  if (core::DRTLUtility::fileExistsForPathComponent(analyzerFilePathComponent_)) {
    DRTLLogError("Error on loading the crash report, it will be purged.");
  } else {
    // The marker must exist before the report is loaded and parsed, as those are the steps it
    // guards. Failing to create it is logged and does not stop the work.
    if (!core::DRTLUtility::createFileAtPathComponent(analyzerFilePathComponent_, std::string(), false, true)) {
      DRTLLogError("Couldn't create crash analyzer file.");
    }
    auto data = crashReporter_->loadPendingCrashReportData();
    if (!data.ok()) {
      DRTLLogError("Couldn't load crash report: " + data.error().localizedDescription);
    } else {
      // Parsed before it is stored, so bytes that do not parse never become a crash file; they are
      // purged with the pending report.
      const std::vector<std::uint8_t> bytes = data.value();
      auto report = crashreporter::DCRCrashReport::initWithData(bytes);
      if (!report.ok()) {
        DRTLLogWarning("Couldn't parse crash report: " + report.error().localizedDescription);
      } else if (!writeCrashFile(bytes)) {
        // The pending report is the only copy: keep it for the next launch.
        DRTLLogError("Couldn't store the crash report; it stays pending for the next launch.");
        mayPurge = false;
      } else {
        lastSessionCrashReport_ = DRTLErrorLogFormatter::errorReportFromCrashReport(report.value().get());
        DRTLWrapperExceptionManager::correlateLastSavedWrapperExceptionToReport({lastSessionCrashReport_});
      }
    }
  }
  // Reached on each path, so a marker left by an earlier run goes too and the next launch handles
  // its report normally.
  core::DRTLUtility::deleteItemForPathComponent(analyzerFilePathComponent_);
  if (mayPurge) (void)crashReporter_->purgePendingCrashReport();
}

std::vector<fs::path> DRTLCrashes::persistedCrashReports() const {
  std::vector<fs::path> found;
  const auto entries = core::DRTLUtility::contentsOfDirectory(crashesPathComponent_);
  if (!entries) {
    DRTLLogError("No persisted crashes found.");
    return found;
  }
  for (const fs::path& entry : *entries) {
    std::error_code error;
    // Empty files are skipped. A size that cannot be read comes back with all bits set, turns into
    // -1 in the cast and is skipped as well.
    if (!fs::is_regular_file(entry, error) || static_cast<std::int32_t>(fs::file_size(entry, error)) <= 0 || error) {
      continue;
    }
    const std::string name = entry.filename().string();
    bool excluded = false;
    for (const char* suffix : {".DS_Store", ".analyzer", ".plist", ".data", ".meta", ".desc"}) {
      const std::string s(suffix);
      // Compares the end of the name, so both "a.plist" and a file named just ".plist" are left
      // out.
      excluded |= name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    }
    if (!excluded) found.push_back(entry);
  }
  return found;
}

// Schedules one processing run: a second's delay on the main queue, the state check there, then
// the work on a global queue. It may be called repeatedly, as delayedProcessingDone_ lets only the
// first run that gets past the state check proceed. The blocks hold weak pointers, so a waiting
// one does not keep the object alive.
void DRTLCrashes::startDelayedCrashProcessing() {
  std::weak_ptr<DRTLCrashes> weak = shared_from_this();
  // The state is read on the main queue: off the main thread it always reads
  // unknown, and the background check would never hold.
  platform::DispatchQueue::main().after(std::chrono::seconds(1), [weak] {
    auto self = weak.lock();
    if (!self) return;
    // Leaves without setting delayedProcessingDone_ or processed_, so
    // applicationWillEnterForeground can schedule the run again.
    if (self->automaticProcessingEnabled_ && core::DRTLUtility::applicationState() == 2) {
      DRTLLogWarning("Crashes will not be processed because the application is in the background.");
      return;
    }
    platform::DispatchQueue::global().async([weak] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->processedMutex_);
        // Tested and set under one lock, so two scheduled blocks cannot both start processing.
        if (self->delayedProcessingDone_) return;
        self->delayedProcessingDone_ = true;
      }
      self->startCrashProcessing();
      // Comes after the processing, so a caller released from unprocessedCrashReports finds the
      // lists already filled.
      self->markProcessingDone();
    });
  });
}

// Gives processing another chance after it was put off in the background. With crash files still
// listed after a run, the new block ends at delayedProcessingDone_.
void DRTLCrashes::applicationWillEnterForeground() {
  bool waiting = false;
  {
    std::lock_guard lock(instanceLock());
    waiting = !crashFiles_.empty();
  }
  if (waiting) startDelayedCrashProcessing();
}

void DRTLCrashes::markProcessingDone() {
  std::lock_guard lock(processedMutex_);
  // Changed under the mutex, so a waiter between testing processed_ and going to sleep cannot miss
  // the wake-up.
  processed_ = true;
  processedCondition_.notify_all();
}

void DRTLCrashes::startCrashProcessing() {
  DRTLLogDebug("Start delayed CrashManager processing");
  processCrashReports();
}

// Rebuilds the three unprocessed lists from the crash files. The lists run in parallel: index i
// means the same crash in unprocessedLogs_, unprocessedReports_ and unprocessedFilePaths_, so
// whoever adds or removes an entry must do so in all three.
void DRTLCrashes::processCrashReports() {
  std::unique_lock lock(instanceLock());
  processingRan_ = true;
  if (!isEnabled()) {
    DRTLLogDebug("Crashes service is disabled; discard all crash reports");
    // deleteAllFromCrashesDirectory takes the instance lock itself, so it is released first.
    lock.unlock();
    deleteAllFromCrashesDirectory();
    return;
  }
  unprocessedLogs_.clear();
  unprocessedReports_.clear();
  unprocessedFilePaths_.clear();
  // A copy, because forgetCrashFile erases from crashFiles_ inside the loop and would invalidate
  // the iterators.
  const std::vector<fs::path> files = crashFiles_;
  for (const fs::path& file : files) {
    const std::vector<std::uint8_t> bytes = readBytes(file);
    if (bytes.empty()) continue;
    auto decoded = crashreporter::DCRCrashReport::initWithData(bytes);
    if (!decoded.ok()) {
      DRTLLogWarning("Crash report found but couldn't parse it, discard the crash report: " +
                     decoded.error().localizedDescription);
      continue;
    }
    DRTLLogVerbose("Crash reports found");
    const auto& report = *decoded.value();
    auto log = DRTLErrorLogFormatter::errorLogFromCrashReport(report);
    auto errorReport = DRTLErrorLogFormatter::errorReportFromCrashReport(&report);
    auto delegate = delegate_.lock();
    // Only a "no" from the delegate during automatic processing drops a crash here. Without a
    // delegate, without a report to show it, or with automatic processing off, the crash is kept.
    if (automaticProcessingEnabled_ && delegate && errorReport &&
        !delegate->crashesShouldProcessErrorReport(*this, *errorReport)) {
      DRTLLogDebug("shouldProcessErrorReport returned NO, discard the crash report: " + file.string());
      std::error_code error;
      fs::remove(file, error);
      forgetCrashFile(file);
      continue;
    }
    DRTLLogDebug(automaticProcessingEnabled_
                     ? "shouldProcessErrorReport is not implemented or returned YES, processing the crash report: " +
                           file.string()
                     : "Automatic crash processing is disabled, storing the crash report for later processing: " +
                           file.string());
    unprocessedLogs_.push_back(log);
    // errorReport may be null; it is stored anyway to keep the indices aligned, and users of the
    // list test for it.
    unprocessedReports_.push_back(errorReport);
    unprocessedFilePaths_.push_back(file);
  }
  DRTLWrapperExceptionManager::correlateLastSavedWrapperExceptionToReport(unprocessedReports_);
  // Released because the sending step below takes the lock again and may lead to host code.
  lock.unlock();
  if (automaticProcessingEnabled_) sendCrashReportsOrAwaitUserConfirmation();
}

// Decides in a fixed order: a stored "always" sends at once, disabled automatic processing waits
// for the host, a confirmation handler is asked, and with none the logs go out. The result tells
// whether "always" was stored, not whether anything was sent: it is false even when the last step
// sends, and true with no reports when the flag is set.
bool DRTLCrashes::sendCrashReportsOrAwaitUserConfirmation() {
  const bool alwaysSend =
      core::DRTLDirAradedUserDefaults::shared()->objectForKey(kDRTLUserConfirmationKey).booleanOr(false);
  {
    std::lock_guard lock(instanceLock());
    if (unprocessedReports_.empty()) return alwaysSend;
  }
  if (alwaysSend) {
    DRTLLogDebug("The flag for user confirmation is set to DRTLUserConfirmationAlways, continue sending logs");
    handleUserConfirmation(DRTLUserConfirmationSend);
    return true;
  }
  if (!automaticProcessingEnabled_) {
    DRTLLogDebug("Automatic crash processing is disabled and \"AlwaysSend\" is false. Awaiting user confirmation.");
    return false;
  }
  if (userConfirmationHandler_) {
    // Asked on the main queue; a "no prompt" answer goes on from there.
    std::weak_ptr<DRTLCrashes> weak = shared_from_this();
    // When the handler answers true, nothing more happens here: the logs stay in the lists until
    // notifyWithUserConfirmation brings the user's choice.
    core::DRTLDispatcherUtil::performBlockOnMainThread([weak] {
      auto self = weak.lock();
      if (self && !self->userPromptedForConfirmation()) {
        DRTLLogDebug("The user confirmation handler is not implemented or returned NO, continue sending logs");
        self->handleUserConfirmation(DRTLUserConfirmationSend);
      }
    });
    return false;
  }
  DRTLLogDebug("The user confirmation handler is not implemented or returned NO, continue sending logs");
  handleUserConfirmation(DRTLUserConfirmationSend);
  return false;
}

bool DRTLCrashes::userPromptedForConfirmation() {
  std::vector<std::shared_ptr<DRTLErrorReport>> reports;
  {
    std::lock_guard lock(instanceLock());
    // Copied so that the handler runs without the instance lock; it may call
    // notifyWithUserConfirmation directly, which takes that lock.
    reports = unprocessedReports_;
  }
  return userConfirmationHandler_ && userConfirmationHandler_(reports);
}

// Accepted when a confirmation handler is set or processCrashReports has started at least once.
// The second case serves hosts that turned automatic processing off and ask the user in their own
// way.
void DRTLCrashes::notifyWithUserConfirmation(unsigned confirmation) {
  auto self = sharedInstance();
  bool ran = false;
  {
    std::lock_guard lock(self->instanceLock());
    ran = self->processingRan_;
  }
  if (!self->userConfirmationHandler_ && !ran) {
    DRTLLogError("Incorrect usage of notifyWithUserConfirmation: it should only be called from "
                 "userConfirmationHandler. For more information refer to the documentation.");
    return;
  }
  self->handleUserConfirmation(confirmation);
}

// "Don't send" deletes the crash files and empties the lists; "always" saves the choice and then
// sends; any other value sends this once.
void DRTLCrashes::handleUserConfirmation(unsigned confirmation) {
  std::unique_lock lock(instanceLock());
  if (confirmation == DRTLUserConfirmationDontSend) {
    for (const fs::path& file : unprocessedFilePaths_) {
      std::error_code error;
      fs::remove(file, error);
      forgetCrashFile(file);
    }
    unprocessedLogs_.clear();
    unprocessedReports_.clear();
    unprocessedFilePaths_.clear();
    lock.unlock();
    clearContextHistoryAndKeepCurrentSession();
    return;
  }
  if (confirmation == DRTLUserConfirmationAlways) {
    // Read back by sendCrashReportsOrAwaitUserConfirmation, which then sends later crashes without
    // asking.
    core::DRTLDirAradedUserDefaults::shared()->setObject(platform::Value(true), kDRTLUserConfirmationKey);
  }
  sendUnprocessed();
  lock.unlock();
  // The history is cleared only now, since sendUnprocessed looks up in it the session and user of
  // the crashed run.
  clearContextHistoryAndKeepCurrentSession();
}

// Hands each unprocessed crash to the channel and empties the lists. The caller holds the instance
// lock. Crash files are not deleted here: until the channel reports a log as stored, its file is
// the copy that the next launch can start from.
void DRTLCrashes::sendUnprocessed() {
  auto delegate = delegate_.lock();
  for (std::size_t i = 0; i < unprocessedReports_.size(); ++i) {
    const auto& log = unprocessedLogs_[i];
    const auto& report = unprocessedReports_[i];
    std::vector<std::shared_ptr<DRTLErrorAttachmentLog>> attachments;
    // A missing delegate, a null report and a delegate that returns nothing all lead to an empty
    // attachment list.
    if (auto given = delegate && report ? delegate->attachmentsWithCrashes(*this, *report) : std::nullopt) {
      attachments = std::move(*given);
    } else {
      DRTLLogDebug("attachmentsWithCrashes is not implemented");
    }
    if (log->timestamp) {
      // The report keeps whole seconds, so the log's time may lie up to a
      // second after the crash: a launch within that second must not lend
      // the crash its own session and user. The crash file's time is the
      // crash's own; failing that, the crashed run ended before this one began.
      const platform::Date crashedRunEnd =
          std::min(*log->timestamp,
                   crashFileTime(unprocessedFilePaths_[i]).value_or(appStartTime_ - std::chrono::milliseconds(1)));
      // Example: a crash at 12:00:05.30 whose log says 12:00:06 and whose file gives 12:00:05.35
      // is looked up at 12:00:05.35. A new launch at 12:00:05.80 thus does not lend it its
      // session, as the log's own time would.
      log->sid = core::DRTLSessionContext::sharedInstance()->sessionIdAt(crashedRunEnd);
      log->userId = core::DRTLUserIdContext::sharedInstance()->userIdAt(crashedRunEnd);
    }
    // The file goes once the channel has stored the log (channelDidStoreLog).
    filesAwaitingStore_[log.get()] = unprocessedFilePaths_[i];
    // The map entry and the count are in place before enqueueItem: channelDidStoreLog returns
    // early while the count is zero, and needs the entry to find the file to delete.
    awaitingStoreCount_.store(filesAwaitingStore_.size(), std::memory_order_release);
    if (channelUnit()) channelUnit()->enqueueItem(log, 2);
    // Attachments refer to their crash by the incident identifier, so without one they are not
    // sent.
    if (report && report->incidentIdentifier()) sendErrorAttachments(attachments, *report->incidentIdentifier());
  }
  unprocessedLogs_.clear();
  unprocessedReports_.clear();
  unprocessedFilePaths_.clear();
}

// Deletes the crash file of a log that is now stored, and uses any successful store, whichever log
// it was for, as the sign to enqueue the refused crash logs again.
void DRTLCrashes::channelDidStoreLog(core::DRTLChannelProtocol*, const std::shared_ptr<core::DRTLAbstractLog>& log,
                                     const std::string&) {
  if (!isAwaitingStore()) return;  // as for every log but crash logs
  std::vector<std::shared_ptr<core::DRTLAbstractLog>> again;
  {
    std::lock_guard lock(instanceLock());
    // The store takes logs again (a damaged file was replaced): the crash
    // logs it refused go in now rather than at the next launch.
    again.swap(refusedByStore_);
    const auto awaiting = filesAwaitingStore_.find(log.get());
    if (awaiting != filesAwaitingStore_.end()) {
      std::error_code error;
      fs::remove(awaiting->second, error);
      // Must come before forgetAwaitingStore, which erases the entry that awaiting->second refers
      // to.
      forgetCrashFile(awaiting->second);
      forgetAwaitingStore(awaiting);
      storeRefusals_.erase(log.get());
    }
  }
  // Enqueued after the lock is released. Their entries are still in filesAwaitingStore_, so a
  // later success or refusal finds them again.
  for (const auto& refused : again) {
    if (channelUnit()) channelUnit()->enqueueItem(refused, 2);
  }
}

// Keeps a refused crash log for another attempt. Logs without an awaiting crash file are ignored,
// and one already in refusedByStore_ is neither added nor counted twice.
void DRTLCrashes::channelDidFailToStoreLog(core::DRTLChannelProtocol*, const std::shared_ptr<core::DRTLAbstractLog>& log,
                                           const std::string&) {
  if (!isAwaitingStore()) return;
  std::lock_guard lock(instanceLock());
  if (!filesAwaitingStore_.contains(log.get()) || std::ranges::find(refusedByStore_, log) != refusedByStore_.end()) {
    return;
  }
  // Refusals one to three put the log back in line; the fourth makes the count 4, above
  // kMaxStoreRetries, and ends the attempts for this run.
  if (++storeRefusals_[log.get()] > kMaxStoreRetries) {
    storeRefusals_.erase(log.get());
    return;  // its file stays for the next launch
  }
  DRTLLogWarning(std::string("The store refused the crash log; it is stored again once the store takes logs."));
  refusedByStore_.push_back(log);
}

// Lets the store callbacks return without the instance lock when no crash log is pending. The
// count mirrors the size of filesAwaitingStore_, so whatever changes the map must store the new
// size too.
bool DRTLCrashes::isAwaitingStore() const { return awaitingStoreCount_.load(std::memory_order_acquire) > 0; }

// The caller holds the instance lock; the iterator is invalid afterwards.
void DRTLCrashes::forgetAwaitingStore(std::map<const core::DRTLAbstractLog*, fs::path>::iterator awaiting) {
  filesAwaitingStore_.erase(awaiting);
  awaitingStoreCount_.store(filesAwaitingStore_.size(), std::memory_order_release);
}

// Drops the path from the list only; deleting the file is up to the caller, who holds the instance
// lock.
void DRTLCrashes::forgetCrashFile(const fs::path& file) { std::erase(crashFiles_, file); }

void DRTLCrashes::sendErrorAttachments(const std::vector<std::shared_ptr<DRTLErrorAttachmentLog>>& attachments,
                                       const std::string& incidentIdentifier) {
  for (const auto& attachment : attachments) {
    if (!attachment) continue;
    // Set before the check below, which rejects an attachment without an errorId.
    attachment->errorId = incidentIdentifier;
    if (!validatePropertiesForAttachment(*attachment)) {
      DRTLLogError("Not all required fields are present in DRTLErrorAttachmentLog.");
      continue;
    }
    // The check above has made sure that data is present. An attachment of exactly
    // kDRTLMaxAttachmentSize bytes still passes.
    if (attachment->data->size() > kDRTLMaxAttachmentSize) {
      DRTLLogError("Discarding attachment with size above " + std::to_string(kDRTLMaxAttachmentSize) +
                   " bytes: size=" + std::to_string(attachment->data->size()) +
                   ", fileName=" + attachment->filename.value_or("(null)") + ".");
      continue;
    }
    if (channelUnit()) channelUnit()->enqueueItem(attachment, 1);
  }
}

// Requires errorId, attachmentId, data and contentType to be present and not empty. The file name
// is optional.
bool DRTLCrashes::validatePropertiesForAttachment(const DRTLErrorAttachmentLog& attachment) {
  return attachment.errorId && !attachment.errorId->empty() && attachment.attachmentId &&
         !attachment.attachmentId->empty() && attachment.data && !attachment.data->empty() &&
         attachment.contentType && !attachment.contentType->empty();
}

// Waits up to kUnprocessedWaitLimit for processing to finish, then returns a copy of the list.
// After a timeout it returns what is there, which may be nothing. The main thread runs its loop
// instead of sleeping, because startDelayedCrashProcessing needs the main queue and would
// otherwise be held up by this very wait.
std::vector<std::shared_ptr<DRTLErrorReport>> DRTLCrashes::unprocessedCrashReports() {
  bool done = false;
  if (platform::isMainThread()) {
    // The state check before processing runs on the main queue: keep it running meanwhile.
    done = platform::RunLoop::main().runUntil(
        [this] {
          std::lock_guard lock(processedMutex_);
          return processed_;
        },
        kUnprocessedWaitLimit);
  } else {
    std::unique_lock lock(processedMutex_);
    done = platform::waitOnCurrentClock(lock, processedCondition_, kUnprocessedWaitLimit, [this] { return processed_; });
  }
  if (!done) DRTLLogWarning("Crash processing has not run within 10 seconds.");
  std::lock_guard lock(instanceLock());
  return unprocessedReports_;
}

// Keeps only the crashes whose incident identifier is listed and then sends or asks as usual. The
// rest lose their list entries and their files; a crash with no report or no identifier counts as
// not listed, and an empty set drops them all.
bool DRTLCrashes::sendCrashReportsOrAwaitUserConfirmationForFilteredIds(const std::set<std::string>& incidentIds) {
  {
    std::lock_guard lock(instanceLock());
    // Runs backwards so that erasing does not shift entries still to be visited: with A, B, C and
    // only B listed, C goes at 2, B stays at 1 and A goes at 0.
    for (std::size_t i = unprocessedReports_.size(); i-- > 0;) {
      const auto& id = unprocessedReports_[i] ? unprocessedReports_[i]->incidentIdentifier() : std::nullopt;
      if (id && incidentIds.count(*id)) continue;
      std::error_code error;
      fs::remove(unprocessedFilePaths_[i], error);
      forgetCrashFile(unprocessedFilePaths_[i]);
      unprocessedLogs_.erase(unprocessedLogs_.begin() + static_cast<std::ptrdiff_t>(i));
      unprocessedReports_.erase(unprocessedReports_.begin() + static_cast<std::ptrdiff_t>(i));
      unprocessedFilePaths_.erase(unprocessedFilePaths_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return sendCrashReportsOrAwaitUserConfirmation();
}

// With false, processCrashReports only fills the lists and asks no delegate; sending is left to a
// later call by the host.
void DRTLCrashes::setAutomaticProcessingEnabled(bool enabled) { automaticProcessingEnabled_ = enabled; }

void DRTLCrashes::deleteAllFromCrashesDirectory() {
  std::lock_guard lock(instanceLock());
  // Removes the directory itself; writeCrashFile creates it again when needed.
  core::DRTLUtility::deleteItemForPathComponent(crashesPathComponent_);
  crashFiles_.clear();
}

// Empties the lists in memory only: the files and crashFiles_ stay as they are.
void DRTLCrashes::clearUnprocessedReports() {
  std::lock_guard lock(instanceLock());
  unprocessedLogs_.clear();
  unprocessedReports_.clear();
  unprocessedFilePaths_.clear();
}

std::vector<fs::path> DRTLCrashes::crashFiles() const {
  // The cast is needed because instanceLock() cannot be called on a const object. The caller gets
  // a copy, which later changes do not touch.
  std::lock_guard lock(const_cast<DRTLCrashes*>(this)->instanceLock());
  return crashFiles_;
}

// Common path of the three sending callbacks: ignores logs that are not crash logs, rebuilds the
// report from the log and passes it to the delegate on the main thread.
void DRTLCrashes::notifyDelegate(const std::shared_ptr<core::DRTLAbstractLog>& log,
                                 std::function<void(DRTLCrashesDelegate&, DRTLCrashes&, const DRTLErrorReport&)> call) {
  auto crashLog = std::dynamic_pointer_cast<DRTLAppleErrorLog>(log);
  if (!crashLog || delegate_.expired()) return;
  auto report = DRTLErrorLogFormatter::errorReportFromLog(*crashLog);
  if (!report) return;
  std::weak_ptr<DRTLCrashes> weak = shared_from_this();
  core::DRTLDispatcherUtil::performBlockOnMainThread([weak, report, call = std::move(call)] {
    auto self = weak.lock();
    // Looked up again because the service or the delegate may have gone between the first check
    // and this block.
    auto delegate = self ? self->delegate_.lock() : nullptr;
    if (delegate) call(*delegate, *self, *report);
  });
}

void DRTLCrashes::channelWillSendLog(core::DRTLChannelProtocol*, const std::shared_ptr<core::DRTLAbstractLog>& log) {
  notifyDelegate(log, [](DRTLCrashesDelegate& d, DRTLCrashes& s, const DRTLErrorReport& r) {
    d.crashesWillSendErrorReport(s, r);
  });
}

void DRTLCrashes::channelDidSucceedSendingLog(core::DRTLChannelProtocol*,
                                              const std::shared_ptr<core::DRTLAbstractLog>& log) {
  notifyDelegate(log, [](DRTLCrashesDelegate& d, DRTLCrashes& s, const DRTLErrorReport& r) {
    d.crashesDidSucceedSendingErrorReport(s, r);
  });
}

void DRTLCrashes::channelDidFailSendingLog(core::DRTLChannelProtocol*,
                                           const std::shared_ptr<core::DRTLAbstractLog>& log,
                                           const std::optional<platform::Error>& error) {
  // The error is captured by value, as the block may run after the caller's reference has ended.
  notifyDelegate(log, [error](DRTLCrashesDelegate& d, DRTLCrashes& s, const DRTLErrorReport& r) {
    d.crashesDidFailSendingErrorReport(s, r, error);
  });
}

}  // namespace telemetry::crashes
