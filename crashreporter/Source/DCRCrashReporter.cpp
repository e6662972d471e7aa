/*
 * Writes a report when the process crashes, or on demand while it lives on. enableCrashReporter
 * prepares global state (path, writer, loaded images) and then installs signal handlers; on a
 * signal, signalCrashCallback writes the report from that state to a path where
 * loadPendingCrashReportData can find it in a later run. generateZiraReport also goes through
 * writeReport, but with a writer and a temporary file of its own. A crash may interrupt a thread
 * that holds a lock, so what the crash path needs is made ready beforehand.
 */
#include "crashreporter/Source/DCRCrashReporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "crashreporter/Source/async/AsyncFileOutput.h"
#include "crashreporter/Source/images/AsyncImageList.h"
#include "crashreporter/Source/async/AsyncMemory.h"
#include "crashreporter/Source/report/DCRCrashReportWriter.h"
#include "crashreporter/Source/DCRCrashReporterError.h"
#include "crashreporter/Source/capture/DCRCrashSignalHandler.h"
#include "crashreporter/Source/capture/ThreadCapture.h"
#include "platform/Diagnostics.h"
#include "platform/files/Files.h"
#include "platform/dispatch/ThreadHooks.h"
#include "platform/application/UncaughtException.h"

namespace crashreporter {
namespace {

constexpr int kMonitoredSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP};

// What crash-time code reads: prepared by enable, never freed.
std::mutex enableMutex;
bool processEnabled = false;                     // guarded by enableMutex
drcrash_log_writer crashWriter;                  // filled once by enable
char crashReportPath[4096];                      // NUL-terminated
// Atomic because the signal handler reads it without a lock, which it could not take.
std::atomic<DCRCrashReporterCallbacks*> crashCallbacks{nullptr};
std::atomic<pid_t> crashWritingThread{0};  // 0 until a crash is being written
std::atomic<bool> exceptionRecorded{false};

platform::Error posixError(const std::string& message, int code) {
  return crashReporterError(DCRCrashReporterErrorCode::OperatingSystem, message, MessageText::Localized,
                            {{"NSUnderlyingError", platform::Value("NSPOSIXErrorDomain " + std::to_string(code))}});
}

pid_t currentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Writes one report into `fd` with every thread of the process: `crashed` is
// marked crashed; `own` is the calling thread's state (null leaves the calling
// thread out). The other threads are stopped for the write. False when the
// report was cut, the file failed, or `crashed` is no thread of this process.
bool writeReport(drcrash_log_writer* writer, int fd, const drcrash_log_signal_info& signal, pid_t crashed,
                 const drcrash_async_thread_state* own, bool waitForCapture) {
  // From the capture to the resume nothing may allocate or take a lock: a stopped thread may hold
  // the heap's lock, and this thread would wait for it for ever.
  drcrash_thread_capture_options options;
  options.crashed = crashed;
  options.own = own;
  options.wait_for_lock = waitForCapture;
  const drcrash_log_thread* threads = nullptr;
  bool foundCrashed = false;
  std::size_t count = drcrash_thread_capture_suspend_all(options, &threads, &foundCrashed);
  drcrash_log_thread alone;  // the capture could not list the threads: the calling thread only
  if (count == 0 && own != nullptr) {
    alone.tid = currentThreadId();
    alone.crashed = alone.tid == crashed;
    alone.has_state = true;
    alone.state = *own;
    threads = &alone;
    count = 1;
    foundCrashed = alone.crashed;
  }
  drcrash_async_file file;
  drcrash_async_file_init(&file, fd, kDrcrashReportSizeLimit);
  // When the capture did not find the wanted thread, nothing is written, yet the file is still
  // closed and the threads are released.
  const drcrash_error_t written =
      foundCrashed ? drcrash_log_writer_write(writer, drcrash_async_shared_images(), &file, &signal, threads, count)
                   : DRCRASH_ENOTFOUND;
  // Closed before the others go on: a released thread may end the process at once.
  const bool closed = drcrash_async_file_close(&file);
  drcrash_thread_capture_resume_all();
  return written == DRCRASH_ESUCCESS && closed;
}

// The default action ends the process for each of these six signals, so a repeated fault does not
// enter the handler again.
void resetMonitoredSignals() {
  for (const int monitored : kMonitoredSignals) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(monitored, &fallback, nullptr);
  }
}

// Runs on the faulting thread inside a signal handler, so only async-signal-safe calls such as
// open, nanosleep and sigaction belong here. The order is: claim the writing, write, reset the
// handlers, run the callback, then pass the signal to the earlier handler.
bool signalCrashCallback(int signo, siginfo_t* info, void* ucontext, void*, const DCRCrashSignalNext*) {
  // One report per process. The handlers stay in place while it is written:
  // the other threads run until the capture stops them, and one of them that
  // faults meanwhile must wait here, not end the process under the writer.
  pid_t writer = 0;
  // A failed exchange leaves the holder's id in writer, which tells a second fault of this thread
  // from a fault of another one.
  if (!crashWritingThread.compare_exchange_strong(writer, currentThreadId())) {
    if (writer == currentThreadId()) {
      // A fault inside the writer: the default action ends the process when the instruction runs again.
      resetMonitoredSignals();
      return true;
    }
    // This thread waits here for good; it ends with the process.
    for (;;) {
      const timespec pause{1, 0};
      nanosleep(&pause, nullptr);
    }
  }
  // A live report this thread was writing holds the read cache: its pages of
  // this thread's stack are out of date now.
  drcrash_async_read_cache_end();
  drcrash_async_thread_state state;
  if (ucontext != nullptr) drcrash_async_thread_state_ucontext_init(&state, ucontext);
  drcrash_log_signal_info signal;
  signal.signo = signo;
  signal.code = info != nullptr ? info->si_code : 0;
  signal.address = info != nullptr ? drcrash_log_signal_fault_address(signo, info) : 0;
  // O_TRUNC replaces an earlier report that was never purged. When the open fails, the callback
  // and the earlier handler still run.
  const int fd = open(crashReportPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) writeReport(&crashWriter, fd, signal, currentThreadId(), &state, true);
  // Comes before the callback: a fault inside it then ends the process instead of entering this
  // handler again.
  resetMonitoredSignals();
  if (const DCRCrashReporterCallbacks* callbacks = crashCallbacks.load(); callbacks != nullptr && callbacks->handleSignal) {
    callbacks->handleSignal(info, ucontext, callbacks->context);
  }
  // What was installed before gets the signal too; unhandled, it is re-raised with the default action.
  return DCRCrashSignalHandler::callPreviousAction(signo, info, ucontext);
}

// The exchange lets only the first exception through; crashWriter holds it until
// signalCrashCallback writes the report.
void recordUncaughtException(const char* name, const char* reason, const std::uint64_t* frames, std::size_t count) {
  if (exceptionRecorded.exchange(true)) return;
  drcrash_log_writer_set_exception(&crashWriter, name, reason, frames, count);
}

// After a stack overflow a handler can run only on another stack, and the alternate stack is set
// per thread, so each thread needs its own, installed and released by these hooks.
void installThreadStack() { DCRCrashSignalHandler::installAlternateStackOnCurrentThread(); }
void releaseThreadStack() { DCRCrashSignalHandler::releaseAlternateStackOnCurrentThread(); }

// Keeps the identifier one path component: "a/b" becomes "a_b" instead of a directory inside
// another.
std::string directoryName(std::string identifier) {
  for (char& c : identifier) {
    if (c == '/') c = '_';
  }
  return identifier;
}

}  // namespace

DCRCrashReporter::DCRCrashReporter(std::string applicationIdentifier, std::string appVersion,
                                   std::optional<std::string> appMarketingVersion, DCRCrashReporterConfig configuration)
    : config_(configuration), applicationIdentifier_(std::move(applicationIdentifier)),
      applicationVersion_(std::move(appVersion)), applicationMarketingVersion_(std::move(appMarketingVersion)) {
  // Only the path is formed here; enableCrashReporter makes the directories.
  crashReportDirectory_ = platform::userCachesFolder() / "CrashReporterData" / directoryName(applicationIdentifier_);
}

// The identifier names the report directory, so the process name stands in for an empty one. An
// empty version is only logged, and an empty marketing version becomes nullopt, which later
// reaches the writer as null.
DCRCrashReporter DCRCrashReporter::initWithBundle(const platform::Bundle& bundle, DCRCrashReporterConfig configuration) {
  std::string identifier = bundle.bundleIdentifier();
  if (identifier.empty()) {
    identifier = program_invocation_short_name;
    platform::reportDiagnostic(platform::DiagnosticLevel::Info,
                               "[DCRCrashReporter] Warning -- bundle identifier, using process name " + identifier);
  }
  std::string version = bundle.version();
  if (version.empty()) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Info, "[DCRCrashReporter] Warning -- bundle version unavailable");
  }
  std::optional<std::string> marketing;
  if (!bundle.shortVersionString().empty()) marketing = bundle.shortVersionString();
  return DCRCrashReporter(std::move(identifier), std::move(version), std::move(marketing), configuration);
}

bool DCRCrashReporter::hasPendingCrashReport() const {
  // With an error code exists does not throw; a failed check counts as no report.
  std::error_code error;
  return std::filesystem::exists(pendingReportPath(), error);
}

platform::Result<std::vector<std::uint8_t>> DCRCrashReporter::loadPendingCrashReportData() const {
  platform::Result<std::string> bytes = platform::readFile(pendingReportPath(), kDrcrashReportSizeLimit * 64);
  if (!bytes) return bytes.error();
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

platform::Status DCRCrashReporter::purgePendingCrashReport() const {
  std::error_code error;
  // remove returns false without an error when there is no file, so purging twice succeeds.
  if (!std::filesystem::remove(pendingReportPath(), error) && error) return posixError(error.message(), error.value());
  return platform::Status::success();
}

// Works once per process, whichever instance calls. The order matters: a signal can arrive as soon
// as the first handler is registered, so the path, the image list and the writer must be complete
// by then.
platform::Status DCRCrashReporter::enableCrashReporter() {
  {
    std::lock_guard guard(enableMutex);
    if (processEnabled) {
      return crashReporterError(DCRCrashReporterErrorCode::ResourceBusy,
                                "A DCRCrashReporter instance has already been enabled", MessageText::Localized);
    }
    processEnabled = true;  // stays set when a later step fails: no second try in this process
  }
  std::error_code error;
  std::filesystem::create_directories(crashReportDirectory_ / "queued_reports", error);
  if (error) return posixError(error.message(), error.value());
  std::filesystem::permissions(crashReportDirectory_, std::filesystem::perms(0755), error);
  const std::string path = pendingReportPath().string();
  // One byte goes to the NUL: 4095 characters fit, 4096 do not.
  if (path.size() >= sizeof crashReportPath) return posixError("Report path too long", ENAMETOOLONG);
  std::memcpy(crashReportPath, path.c_str(), path.size() + 1);

  drcrash_async_memory_init();
  drcrash_async_loaded_images_refresh(drcrash_async_shared_images());
  if (!drcrash_thread_capture_init()) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Info,
                               "[DCRCrashReporter] Other threads cannot be captured; reports hold the crashed thread only");
  }
  drcrash_log_writer_init(&crashWriter, applicationIdentifier_.c_str(), applicationVersion_.c_str(),
                          applicationMarketingVersion_ ? applicationMarketingVersion_->c_str() : nullptr,
                          static_cast<std::uint32_t>(config_.symbolicationStrategy()), false);
  // Data set before enabling waits in customData_ until here; setCustomData hands later data to
  // the writer itself.
  if (customData_) drcrash_log_writer_set_custom_data(&crashWriter, customData_->data(), customData_->size());

  if (config_.signalHandlerType() == 1) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Info,
                               "[DCRCrashReporter] Mach exception handling is not available; using signal handlers");
  }
  // Types 0 and 1 both install the signal handlers. A higher type skips them, but the thread hooks
  // below are still set.
  if (config_.signalHandlerType() <= 1) {
    for (const int signal : kMonitoredSignals) {
      platform::Status registered = DCRCrashSignalHandler::sharedHandler().registerHandlerForSignal(signal, signalCrashCallback, nullptr);
      if (!registered) return registered;
    }
  }
  platform::setThreadHooks({installThreadStack, releaseThreadStack});
  if (config_.shouldRegisterUncaughtExceptionHandler()) platform::setUncaughtExceptionHandler(recordUncaughtException);
  // Set only when the steps above worked, and for this instance alone, unlike processEnabled.
  enabled_ = true;
  return platform::Status::success();
}

// Must come before enableCrashReporter on the same instance; afterwards it aborts the process. The
// struct is copied, but its context pointer is used at crash time and must stay valid until then.
void DCRCrashReporter::setCrashCallbacks(const DCRCrashReporterCallbacks& callbacks) {
  if (enabled_) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Error, "[DCRCrashReporter] The crash reporter has alread been enabled");
    std::abort();
  }
  // Read at crash time; kept for the life of the process.
  delete crashCallbacks.exchange(new DCRCrashReporterCallbacks(callbacks));
}

// Kept here for live reports and also given to crashWriter once the process is enabled; nullopt
// clears it there with a null pointer and length 0.
void DCRCrashReporter::setCustomData(std::optional<std::vector<std::uint8_t>> data) {
  customData_ = std::move(data);
  std::lock_guard guard(enableMutex);
  if (processEnabled) {
    drcrash_log_writer_set_custom_data(&crashWriter, customData_ ? customData_->data() : nullptr,
                                       customData_ ? customData_->size() : 0);
  }
}

platform::Result<std::vector<std::uint8_t>> DCRCrashReporter::generateZiraReport() {
  return generateZiraReportWithThread(currentThreadId());
}

// Goes through a temporary file because writeReport writes to a descriptor. The thread must belong
// to this process, else writeReport fails and the result is an error.
platform::Result<std::vector<std::uint8_t>> DCRCrashReporter::generateZiraReportWithThread(pid_t thread) {
  std::string scratch = (std::filesystem::temp_directory_path() / "zira_crash_report.XXXXXX").string();
  // mkstemp replaces the XXXXXX in scratch with the name it made, so scratch is the path read and
  // unlinked below.
  const int fd = mkstemp(scratch.data());
  if (fd < 0) return posixError("Failed to create temporary path", errno);
  // Repeated from enableCrashReporter because a live report can be asked for without it.
  drcrash_async_memory_init();
  drcrash_async_loaded_images_refresh(drcrash_async_shared_images());
  drcrash_thread_capture_init();
  // A writer of its own leaves crashWriter untouched for a crash that strikes meanwhile.
  drcrash_log_writer writer;
  drcrash_log_writer_init(&writer, applicationIdentifier_.c_str(), applicationVersion_.c_str(),
                          applicationMarketingVersion_ ? applicationMarketingVersion_->c_str() : nullptr,
                          static_cast<std::uint32_t>(config_.symbolicationStrategy()), true);
  if (customData_) drcrash_log_writer_set_custom_data(&writer, customData_->data(), customData_->size());

  // The callback below has no captures, so that it converts to a function pointer; its inputs and
  // its result travel through this struct.
  struct Live {
    drcrash_log_writer* writer;
    int fd;
    pid_t thread;
    bool ok;
  } live{&writer, fd, thread, false};
  drcrash_async_thread_state_current(
      [](drcrash_async_thread_state* state, void* context) {
        auto* l = static_cast<Live*>(context);
        drcrash_log_signal_info signal;
        // No signal was raised, so SIGTRAP is filled in. The address is the calling thread's
        // instruction pointer, even when another thread is reported.
        signal.signo = SIGTRAP;
        signal.code = TRAP_TRACE;
        signal.address = drcrash_async_thread_state_get_reg(state, DRCRASH_REG_IP);
        // Another thread is stopped and read like the rest; the calling thread is then left out.
        const bool self = l->thread == currentThreadId();
        l->ok = writeReport(l->writer, l->fd, signal, l->thread, self ? state : nullptr, true);
        // Says only that the callback ran; whether the report was written is in live.ok.
        return DRCRASH_ESUCCESS;
      },
      &live);
  drcrash_log_writer_free(&writer);
  // Starts as the failure, which stays unless the file was written and read back.
  platform::Result<std::vector<std::uint8_t>> result = crashReporterError(
      DCRCrashReporterErrorCode::Unknown, "Failed to write the crash report to disk", MessageText::Localized);
  if (live.ok) {
    platform::Result<std::string> bytes = platform::readFile(scratch);
    if (bytes) {
      result = std::vector<std::uint8_t>(bytes->begin(), bytes->end());
    } else {
      result = crashReporterError(DCRCrashReporterErrorCode::Unknown, "Unable to open live crash report for reading",
                                  MessageText::Localized);
    }
  } else {
    platform::reportDiagnostic(platform::DiagnosticLevel::Info, "[DCRCrashReporter] Write failed with error Output file can not be opened (or written to)");
  }
  // Runs after success and failure alike, so that the scratch file does not stay behind; a failed
  // unlink is only logged.
  if (unlink(scratch.c_str()) != 0) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Info,
                               std::string("[DCRCrashReporter] Failure occured deleting live crash report: ") + std::strerror(errno));
  }
  return result;
}

// Crash handling does not refresh the list itself, so call this after loading libraries that a
// report should know.
void DCRCrashReporter::refreshBinaryImages() { drcrash_async_loaded_images_refresh(drcrash_async_shared_images()); }

}  // namespace crashreporter
