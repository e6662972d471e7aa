/*
 * Runs the crash service of the process. Enabling it sets up the crash reporter and its exception
 * hooks, handles a report still pending from an earlier run and starts processing of the stored
 * ones; disabling it deletes the stored crash data and the histories that go with it. One shared
 * instance holds the state, created by the first static call that goes through sharedInstance. C++
 * exceptions, whether uncaught or caught by the application object, end up at the same
 * uncaught-exception handler with a name, a reason and a stack. applyEnabledState is where the
 * order of steps matters most.
 */
#include "telemetry/services/crashes/DRTLCrashes.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "platform/application/ApplicationActivity.h"
#include "platform/application/Bundle.h"
#include "platform/application/UncaughtException.h"
#include "telemetry/core/Context/DRTLDeviceTracker.h"
#include "telemetry/core/Utility/DRTLDirAradedUserDefaults.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Context/DRTLSessionContext.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/core/Services/DRTLDirAraded.h"
#include "telemetry/services/crashes/logs/DRTLCrashesArchiveClasses.h"
#include "telemetry/services/crashes/exceptions/DRTLCrashesCXXExceptionWrapperException.h"
#include "telemetry/services/crashes/DRTLCrashesLogBuffer.h"
#include "telemetry/services/crashes/DRTLCrashesSupport.h"
#include "telemetry/services/crashes/DRTLCrashesUtil.h"
#include "telemetry/services/crashes/DRTLWrapperCrashesHelper.h"
#include "telemetry/services/crashes/exceptions/DRTLApplicationForwarder.h"
#include "telemetry/services/crashes/exceptions/DRTLWrapperExceptionManager.h"

namespace telemetry::crashes {
namespace {

// A function-local static is built on first use, so the lock is ready even for a call made during
// static initialisation.
std::mutex& singletonMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<DRTLCrashes>& singleton() {
  // Never destroyed: workers reach it during exit.
  static auto& instance = *new std::shared_ptr<DRTLCrashes>;
  return instance;
}

// Called from the constructor's initialiser list, so the settings are migrated before
// sharedInstance hands the object out.
void migrateSettings() {
  core::DRTLDirAradedUserDefaults::shared()->migrateKeys(
      {{"DRDirAradedCrashesIsEnabled", std::string("kDRCrashesIsEnabledKey")},
       {"DRDirAradedAppDidReceiveMemoryWarning", std::string("DRAppDidReceiveMemoryWarning")},
       {"DRDirAradedCrashesUserConfirmation", std::string("DRUserConfirmation")}},
      "Crashes");
}

// Also run while constructing, ahead of applyEnabledState reading the persisted reports: the class
// names have to be registered before an archive that uses them is decoded.
void registerLegacyClassNames() {
  registerCrashesArchiveClasses();
  core::DRTLUtility::addMigrationClasses({{"DRAppleErrorLog", "DRTLAppleErrorLog"},
                                          {"DRThread", "DRTLThread"},
                                          {"DRWrapperException", "DRTLWrapperException"},
                                          {"DRAbstractErrorLog", "DRTLAbstractErrorLog"},
                                          {"DRHandledErrorLog", "DRTLHandledErrorLog"},
                                          {"DRException", "DRTLException"},
                                          {"DRStackFrame", "DRTLStackFrame"},
                                          {"DRBinary", "DRTLBinary"},
                                          {"DRErrorAttachmentLog", "DRTLErrorAttachmentLog"},
                                          {"DRErrorReport", "DRTLErrorReport"}});
}

// An uncaught C++ exception goes to the crash reporter's uncaught-exception
// hook with the stack of its throw; the abort then writes the report.
void forwardCXXExceptionToCrashReporter(const DRTLCrashesCXXExceptionInfo* info) {
  const DRTLCrashesCXXExceptionWrapperException wrapper(info);
  if (const platform::UncaughtExceptionHandler handler = platform::uncaughtExceptionHandler()) {
    // `frames` has to outlive the handler call, which gets a bare pointer into it.
    const std::vector<std::uint64_t> frames = wrapper.callStackReturnAddresses();
    handler(wrapper.name().c_str(), wrapper.reason().c_str(), frames.data(), frames.size());
  }
  // Reached with or without a handler, so this function never returns.
  std::abort();
}

// An exception the application object caught: its type, its text and the
// stack of its throw when this thread's throw record holds one, else the
// stack now (without the first frame, the hook's or this function's own).
void forwardCaughtExceptionToCrashReporter(const std::exception_ptr& exception,
                                           platform::UncaughtExceptionHandler handler) {
  DRTLCrashesCXXExceptionInfo info;
  // Declared outside the try because `info` keeps a pointer to its text until the handler has run.
  std::string message;
  try {
    // An exception_ptr cannot be inspected directly; rethrowing it makes the exception current, so
    // that its type can be asked for in the catch block.
    std::rethrow_exception(exception);
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    info.typeName = type ? type->name() : nullptr;
    // The inner rethrow separates std::exception, which has a text, from other thrown types.
    // Throwing an int, for example, yields a type name but no message.
    try {
      throw;
    } catch (const std::exception& error) {
      message = error.what();
      info.exceptionMessage = message.c_str();
    } catch (...) {
    }
  }
  void* now[detail::kThrowRecordFrames];
  void* const* source = now;
  int count = 0;
  const auto* record = detail::throwCaptureOn()
                           ? static_cast<const detail::ThrowRecord*>(pthread_getspecific(detail::throwRecordKey()))
                           : nullptr;
  // The record is looked up only while throw capture is on, and an empty one counts as none. The
  // stack taken here instead shows where the exception was caught, not where it was thrown.
  if (record && record->frameCount > 0) {
    source = record->frames;
    count = record->frameCount;
  } else {
    count = backtrace(now, detail::kThrowRecordFrames);
  }
  std::vector<std::uint64_t> frames;
  // Starts at 1 to drop the first frame: a count of 5 gives 4 addresses, and a count of 0 or 1
  // gives an empty list.
  for (int i = 1; i < count; ++i) frames.push_back(reinterpret_cast<std::uint64_t>(source[i]));
  info.frameCount = static_cast<std::uint32_t>(frames.size());
  // Taken after the loop, since a later push_back could move the storage this points to.
  info.frameAddresses = frames.data();
  const DRTLCrashesCXXExceptionWrapperException wrapper(&info);
  handler(wrapper.name().c_str(), wrapper.reason().c_str(), frames.data(), frames.size());
}

}  // namespace

DRTLCrashes::DRTLCrashes()
    : appStartTime_((migrateSettings(), registerLegacyClassNames(), detail::wallDate())),
      crashesPathComponent_(DRTLCrashesUtil::crashesDir()),
      logBufferPathComponent_(DRTLCrashesUtil::logBufferDir()),
      analyzerFilePathComponent_(crashesPathComponent_ + "/" + kDRTLAnalyzerFileName) {
  setupLogBuffer();
}

DRTLCrashes::~DRTLCrashes() = default;

std::shared_ptr<DRTLCrashes> DRTLCrashes::sharedInstance() {
  // The constructor runs with this plain mutex held, so nothing it calls may come back to
  // sharedInstance: the thread would deadlock on itself.
  std::lock_guard lock(singletonMutex());
  // The reference counts apart from the object: the channels' threads change
  // them for every log, and they would share a cache line with its lock.
  if (!singleton()) singleton() = std::shared_ptr<DRTLCrashes>(new DRTLCrashes());
  return singleton();
}

void DRTLCrashes::applicationDidReportException(const std::exception_ptr& exception) {
  // With a debugger attached crashes are not captured, so a caught exception is not forwarded
  // either.
  if (!exception || core::DRTLDirAraded::isDebuggerAttached()) return;
  std::shared_ptr<DRTLCrashes> instance;
  {
    // Copies the pointer without creating an instance: reporting an exception must not start up
    // the crash service. The copy keeps the object alive while the lock is already released, so
    // the handler below runs without it.
    std::lock_guard lock(singletonMutex());
    instance = singleton();
  }
  // The flag is set in configureCrashReporter. It stays false when a wrapper layer keeps the
  // uncaught-exception handler for itself, and then nothing is forwarded.
  if (!instance || !instance->exceptionHandlerInstalled_) return;
  if (const platform::UncaughtExceptionHandler handler = platform::uncaughtExceptionHandler()) {
    forwardCaughtExceptionToCrashReporter(exception, handler);
  }
}

void DRTLCrashes::resetSharedInstance() {
  std::lock_guard lock(singletonMutex());
  // Drops this reference only; the object lives on while others hold it. If this was the last one,
  // the destructor runs under the lock and must not call sharedInstance.
  singleton().reset();
}

std::optional<core::DRTLChannelUnitConfiguration> DRTLCrashes::channelUnitConfiguration() const {
  return core::DRTLChannelUnitConfiguration(kDRTLCrashesGroupId, 2, 1, 1, 3);
}

void DRTLCrashes::startWithChannelGroup(std::shared_ptr<core::DRTLChannelGroupProtocol> channelGroup,
                                        std::optional<std::string> appSecret,
                                        std::optional<std::string> transmissionTargetToken, bool fromApplication) {
  DRTLServiceAbstract::startWithChannelGroup(channelGroup, std::move(appSecret), std::move(transmissionTargetToken),
                                             fromApplication);
  // shared_from_this needs the object to be owned by a shared_ptr already, so this cannot move
  // into the constructor.
  if (channelGroup) channelGroup->addDelegate(shared_from_this());
  processLogBufferAfterCrash();
  processMemoryWarningInLastSession();
  DRTLLogVerbose("Started crash service.");
}

void DRTLCrashes::updateConfiguration(std::optional<std::string> appSecret,
                                      std::optional<std::string> transmissionTargetToken) {
  // Here the log buffer is processed before the base takes the new configuration, the reverse of
  // startWithChannelGroup, where the base goes first.
  processLogBufferAfterCrash();
  DRTLServiceAbstract::updateConfiguration(std::move(appSecret), std::move(transmissionTargetToken));
}

void DRTLCrashes::applyEnabledState(bool enabled) {
  DRTLServiceAbstract::applyEnabledState(enabled);
  if (enabled) {
    // A wrapper layer may keep the uncaught-exception handler for its own runtime.
    const auto setupDelegate = DRTLWrapperCrashesHelper::crashHandlerSetupDelegate();
    // With no setup delegate, or one that gives no answer, the handler is enabled; only an
    // explicit false turns it off.
    const bool uncaughtHandler =
        setupDelegate ? setupDelegate->shouldEnableUncaughtExceptionHandler().value_or(true) : true;
    // The two notices bracket the set-up and are sent even when configureCrashReporter finds the
    // reporter already configured and returns early.
    if (setupDelegate) setupDelegate->willSetUpCrashHandlers();
    configureCrashReporter(uncaughtHandler);
    if (setupDelegate) setupDelegate->didSetUpCrashHandlers();
    watchMemoryPressure(true);
    observeForeground(true);
    // Must come before the pending check: a report purged here is neither counted as a crash of
    // the last session nor handled.
    if (!isEnabled() && crashReporter_) (void)crashReporter_->purgePendingCrashReport();
    if (crashReporter_ && crashReporter_->hasPendingCrashReport()) {
      didCrashInLastSession_ = true;
      DRTLLogDebug("The application crashed in the last session.");
      handleLatestCrashReport();
    }
    bool empty = false;
    {
      // The lock covers just the file list. The answer is copied to `empty`, so that the
      // processing below starts without the lock.
      std::lock_guard lock(instanceLock());
      crashFiles_ = persistedCrashReports();
      empty = crashFiles_.empty();
    }
    if (empty) {
      // A report still pending needs the session and user of its crash time at the next launch.
      // The history is settled before processing counts as done, so a host that waits for it
      // and then sets a user id keeps it.
      if (!crashReporter_ || !crashReporter_->hasPendingCrashReport()) clearContextHistoryAndKeepCurrentSession();
      markProcessingDone();
    } else {
      // The histories are left alone on this path and processing is not marked as done, because
      // stored reports are still waiting.
      startDelayedCrashProcessing();
    }
    DRTLLogInfo(core::DRTLDirAraded::isDebuggerAttached()
                    ? "Crashes service has been enabled but the service cannot detect crashes due to running the "
                      "application with a debugger attached."
                    : "Crashes service has been enabled.");
    return;
  }
  // Both watchers are stopped before the deletions that follow.
  watchMemoryPressure(false);
  observeForeground(false);
  DRTLLogDebug("Cleaning up all crash files.");
  DRTLWrapperExceptionManager::deleteAllWrapperExceptions();
  deleteAllFromCrashesDirectory();
  emptyLogBufferFiles();
  core::DRTLUtility::deleteItemForPathComponent(analyzerFilePathComponent_);
  // The reporter object itself is kept, so enabling the service again finds it and skips its
  // configuration.
  if (crashReporter_) (void)crashReporter_->purgePendingCrashReport();
  clearUnprocessedReports();
  clearContextHistoryAndKeepCurrentSession();
  core::DRTLDirAradedUserDefaults::shared()->removeObjectForKey(kDRTLAppDidReceiveMemoryWarningKey);
  DRTLLogInfo("Crashes service has been disabled.");
}

void DRTLCrashes::configureCrashReporter(bool uncaughtExceptionHandlerEnabled) {
  // Configuration happens once for each reporter object, so the mode chosen by the first call
  // holds; a later call with another value changes nothing.
  if (crashReporter_) {
    DRTLLogDebug("Already configured DCRCrashReporter.");
    return;
  }
  DRTLLogDebug(uncaughtExceptionHandlerEnabled
                   ? "EnableUncaughtExceptionHandler is set to YES"
                   : "EnableUncaughtExceptionHandler is set to NO, we're running in a managed wrapper runtime.");
  // No Mach exception server here: both modes are the signal handlers.
  if (enableMachExceptionHandler_) DRTLLogVerbose("Enabled signal handler.");
  const crashreporter::DCRCrashReporterConfig config(0, 0, uncaughtExceptionHandlerEnabled);
  crashReporter_ = std::make_unique<crashreporter::DCRCrashReporter>(
      crashreporter::DCRCrashReporter::initWithBundle(*platform::Bundle::main(), config));
  // The reporter already exists at this point, so pending reports can still be read, but no
  // callback or handler is installed. Detaching the debugger and enabling again does not change
  // that, because of the early return above.
  if (core::DRTLDirAraded::isDebuggerAttached()) {
    DRTLLogWarning("Detecting crashes is NOT enabled due to running the app with a debugger attached.");
    return;
  }
  crashreporter::DCRCrashReporterCallbacks callbacks;
  // Set before the reporter is enabled, so a crash right afterwards already finds it. It runs
  // while a signal is being handled, where only async-signal-safe work is allowed.
  callbacks.handleSignal = DRTLCrashesLogBuffer::writeAtCrashTime;
  crashReporter_->setCrashCallbacks(callbacks);
  const platform::Status enabled = crashReporter_->enableCrashReporter();
  // A failure is only logged; the remaining set-up goes on.
  if (!enabled.ok()) DRTLLogError("Could not enable crash reporter: " + enabled.error().localizedDescription);
  exceptionHandlerInstalled_ = uncaughtExceptionHandlerEnabled;
  if (exceptionHandlerInstalled_) {
    // Added only when the uncaught-exception handler is wanted, since this callback forwards to
    // that handler and then aborts the process.
    DRTLCrashesUncaughtCXXExceptionHandlerManager::addCXXExceptionHandler(forwardCXXExceptionToCrashReporter);
  }
  if (!uncaughtExceptionHandlerEnabled) {
    // The wrapper layer keeps its own handler: a choice, not a failure.
    DRTLLogDebug("Exception handler successfully initialized but it has not been registered due to the wrapper SDK.");
  } else if (enabled.ok()) {
    DRTLLogDebug("Exception handler successfully initialized.");
  } else {
    DRTLLogError("Exception handler could not be set. Make sure there is no other exception handler set up!");
  }
  DRTLApplicationForwarder::registerForwarding();
}

void DRTLCrashes::watchMemoryPressure(bool enabled) {
  if (!enabled) {
    memoryPressureSource_.reset();  // cancels
    return;
  }
  // Makes repeated enabling harmless: a second source would replace the first for no gain.
  if (memoryPressureSource_) return;
  memoryPressureSource_ = DRTLCrashesMemoryPressureSource::make();
  // The service owns the source and the source owns the callback, so a strong pointer here would
  // be a cycle that keeps both alive. Once the service is gone, the callback does nothing.
  std::weak_ptr<DRTLCrashes> weak = shared_from_this();
  memoryPressureSource_->resume([weak] {
    if (auto self = weak.lock()) self->didReceiveMemoryWarning();
  });
}

void DRTLCrashes::observeForeground(bool enabled) {
  if (!enabled) {
    foregroundObserver_.reset();
    return;
  }
  // An active observer is kept, so enabling twice does not register the callback twice. As with
  // memory pressure, it holds the service weakly.
  if (foregroundObserver_.isActive()) return;
  std::weak_ptr<DRTLCrashes> weak = shared_from_this();
  foregroundObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      platform::kApplicationWillBecomeActiveNotification, nullptr, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->applicationWillEnterForeground();
      });
}

// Reports are matched with the session and user of their crash time through these histories, so
// call this only when no report still needs them. The running session survives; entries before it
// do not.
void DRTLCrashes::clearContextHistoryAndKeepCurrentSession() {
  core::DRTLDeviceTracker::sharedInstance()->clearDevices();
  core::DRTLSessionContext::sharedInstance()->clearSessionHistoryAndKeepCurrentSession(true);
  core::DRTLUserIdContext::sharedInstance()->clearUserIdHistory();
}

void DRTLCrashes::generateTestCrash() {
  auto instance = sharedInstance();
  std::lock_guard lock(instance->instanceLock());
  // A service that cannot be used returns normally, so callers must not count on this ending the
  // process.
  if (!instance->canBeUsed()) return;
  if (core::DRTLDirAraded::isDebuggerAttached()) {
    DRTLLogWarning("The debugger is attached. The following crash cannot be detected by the SDK!");
  }
  // With a debugger attached the warning is logged and the trap is still taken.
  __builtin_trap();
}

// The answer is settled in applyEnabledState, so it means something only after the service has
// been enabled. Like the accessors and setters below, this creates the instance if there is none.
bool DRTLCrashes::hasCrashedInLastSession() { return sharedInstance()->didCrashInLastSession_; }
bool DRTLCrashes::hasReceivedMemoryWarningInLastSession() {
  return sharedInstance()->didReceiveMemoryWarningInLastSession_;
}
std::shared_ptr<DRTLErrorReport> DRTLCrashes::lastSessionCrashReport() {
  return sharedInstance()->lastSessionCrashReport_;
}
void DRTLCrashes::setDelegate(const std::shared_ptr<DRTLCrashesDelegate>& delegate) {
  sharedInstance()->delegate_ = delegate;
}
void DRTLCrashes::setUserConfirmationHandler(ConfirmationHandler handler) {
  sharedInstance()->userConfirmationHandler_ = std::move(handler);
}
// configureCrashReporter reads this flag when it first sets up the reporter, so a call after that
// comes too late to affect it.
void DRTLCrashes::disableMachExceptionHandler() { sharedInstance()->enableMachExceptionHandler_ = false; }

}  // namespace telemetry::crashes
