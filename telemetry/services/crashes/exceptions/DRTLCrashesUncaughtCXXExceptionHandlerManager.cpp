/*
 * Runs registered handlers when an uncaught C++ exception ends the process. Adding the first
 * handler installs terminateHandler and switches on throw recording; termination then gathers
 * type, stack and text into one info struct, passes it to each handler in order of registration,
 * and goes on to the replaced terminate handler. One spin lock guards the list and the saved
 * previous handler. It stays held while handlers run, so a handler must not add, remove or count
 * handlers.
 */
#include "telemetry/services/crashes/exceptions/DRTLCrashesUncaughtCXXExceptionHandlerManager.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/dispatch/SpinLock.h"

namespace telemetry::crashes {
namespace {

// A spin lock: it is taken in the terminate handler, which must not allocate.
platform::SpinLock busy;
void lock() { busy.lock(); }
void unlock() { busy.unlock(); }

// Guarded by the spin lock.
std::vector<DRTLCrashesUncaughtCXXExceptionHandler>& handlers() {
  static auto* list = new std::vector<DRTLCrashesUncaughtCXXExceptionHandler>;
  return *list;
}
std::terminate_handler previousHandler = nullptr;
std::atomic<bool> installed{false};

void callHandlers(const DRTLCrashesCXXExceptionInfo& info) {
  for (const auto handler : handlers()) handler(&info);
}

void endWithPrevious() {
  // Copied under the lock, which is released before the call because the previous handler normally
  // never returns and would otherwise leave it held.
  const std::terminate_handler previous = previousHandler;
  unlock();
  if (previous) previous();
}

void terminateHandler() {
  std::exception_ptr current = std::current_exception();
  lock();
  // std::terminate can also run with no exception in flight; there is nothing to describe then, so
  // the registered handlers are skipped.
  if (!current) {
    endWithPrevious();
    std::abort();
  }
  DRTLCrashesCXXExceptionInfo info;
  info.exceptionPointer = &current;
  const std::type_info* type = abi::__cxa_current_exception_type();
  info.typeName = type ? type->name() : nullptr;

  // The stack of the throw when the hook recorded one, else the stack now;
  // either way without its first frame (the hook's or this handler's own).
  std::uint64_t frames[detail::kThrowRecordFrames];
  void* now[detail::kThrowRecordFrames];
  void* const* source = now;
  int count = 0;
  // The key already exists, because addCXXExceptionHandler makes it before installing this
  // handler.
  const auto* record = static_cast<const detail::ThrowRecord*>(pthread_getspecific(detail::throwRecordKey()));
  if (record && record->frameCount > 0) {
    source = record->frames;
    count = record->frameCount;
  } else {
    count = backtrace(now, detail::kThrowRecordFrames);
  }
  // Five captured frames give four addresses, source[1] to source[4] moved to frames[0] to
  // frames[3]; a single captured frame gives a count of 0.
  for (int i = 1; i < count; ++i) frames[i - 1] = reinterpret_cast<std::uint64_t>(source[i]);
  info.frameCount = count > 1 ? static_cast<std::uint32_t>(count - 1) : 0;
  info.frameAddresses = frames;

  // Rethrowing lets the catch clauses find the thrown type and its text. The handlers are called
  // inside each clause, while the caught object that owns the text is certainly alive. Other
  // types, such as a thrown int, reach the last clause and leave the message null.
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& exception) {
    info.exceptionMessage = exception.what();
    callHandlers(info);
  } catch (const std::exception* exception) {
    info.exceptionMessage = exception ? exception->what() : nullptr;
    callHandlers(info);
  } catch (const std::string& text) {
    info.exceptionMessage = text.c_str();
    callHandlers(info);
  } catch (const std::string* text) {
    info.exceptionMessage = text ? text->c_str() : nullptr;
    callHandlers(info);
  } catch (const char* text) {
    info.exceptionMessage = text;
    callHandlers(info);
  } catch (...) {
    callHandlers(info);
  }
  endWithPrevious();
  std::abort();
}

}  // namespace

namespace detail {
// Relaxed order is enough: the flag only switches recording on or off, and each record is read by
// the thread that wrote it.
bool throwCaptureOn() { return installed.load(std::memory_order_relaxed); }
}  // namespace detail

void DRTLCrashesUncaughtCXXExceptionHandlerManager::addCXXExceptionHandler(
    DRTLCrashesUncaughtCXXExceptionHandler handler) {
  (void)detail::throwRecordKey();
  lock();
  if (!installed.load()) {
    previousHandler = std::set_terminate(terminateHandler);
    installed.store(true);
  }
  handlers().push_back(handler);
  unlock();
}

void DRTLCrashesUncaughtCXXExceptionHandlerManager::removeCXXExceptionHandler(
    DRTLCrashesUncaughtCXXExceptionHandler handler) {
  lock();
  auto& list = handlers();
  // Erases one match only, so a handler added twice needs two removals.
  if (const auto found = std::find(list.begin(), list.end(), handler); found != list.end()) list.erase(found);
  if (installed.load() && list.empty()) {
    // Swapping first shows which handler was really in force. If it was not ours, installed and
    // previousHandler keep their values, so a foreign handler that chains to terminateHandler
    // still gets through to the earlier one.
    const std::terminate_handler replaced = std::set_terminate(previousHandler);
    if (replaced == terminateHandler) {
      installed.store(false);
      previousHandler = nullptr;
    } else {
      // Another library replaced ours meanwhile: its handler stays in force.
      std::set_terminate(replaced);
    }
  }
  unlock();
}

std::size_t DRTLCrashesUncaughtCXXExceptionHandlerManager::countCXXExceptionHandler() {
  lock();
  const std::size_t count = handlers().size();
  unlock();
  return count;
}

}  // namespace telemetry::crashes
