/*
 * Holds the process-wide log level, handler and output writer, and turns log calls into handler
 * calls. A line first passes isDropped, which reads atomics only; then logMessage copies the
 * handler under the lock and calls it after unlocking. The default handler checks the level again,
 * builds the text and passes it to the replaced writer or to syslog. Whatever goes through state()
 * shares one LoggerState, created on first use.
 */
#include "telemetry/core/DRTLLogger.h"

#include <syslog.h>

#include <atomic>
#include <mutex>

namespace telemetry::core {
namespace {

// A named type, so that setting it again is recognised.
struct DefaultLogHandler {
  void operator()(const DRTLLogMessageProvider& message, int level, const std::string& tag, const char* file,
                  const char* function, int line) const;
};

struct LoggerState {
  std::mutex mutex;
  std::atomic<int> level{DRTLLogLevelAssert};
  std::atomic<bool> userDefined{false};
  std::atomic<bool> defaultHandlerInstalled{true};
  // defaultLogHandler() must not call state(): this initialiser runs while state() is still
  // constructing its static instance.
  DRTLLogHandler handler = DRTLLogger::defaultLogHandler();  // guarded by mutex
  std::function<void(const std::string&)> systemLogWriter;   // guarded by mutex; empty = syslog
};

LoggerState& state() {
  static LoggerState* instance = new LoggerState();  // never destroyed: logging may run during exit
  return *instance;
}

}  // namespace

int DRTLLogger::currentLogLevel() { return state().level.load(); }

void DRTLLogger::setCurrentLogLevel(int level) {
  std::lock_guard lock(state().mutex);
  state().userDefined = true;
  state().level = level;
}

DRTLLogHandler DRTLLogger::logHandler() {
  std::lock_guard lock(state().mutex);
  return state().handler;
}

// Installing a handler marks the level as user defined too, just as setting a level does.
void DRTLLogger::setLogHandler(DRTLLogHandler handler) {
  std::lock_guard lock(state().mutex);
  state().userDefined = true;
  state().handler = std::move(handler);
  // Looks for the concrete DefaultLogHandler type inside the std::function. With a custom or empty
  // handler the flag is false, so isDropped lets all levels through and a custom handler does its
  // own filtering.
  state().defaultHandlerInstalled = state().handler.target<DefaultLogHandler>() != nullptr;
}

bool DRTLLogger::isUserDefinedLogLevel() { return state().userDefined.load(); }
// Changes only the mark; the level and the handler stay as they are.
void DRTLLogger::setIsUserDefinedLogLevel(bool value) { state().userDefined = value; }

// Most lines are below the level, and the default handler drops them:
// decided without the lock every thread that logs would share.
bool DRTLLogger::isDropped(int level) {
  // With the initial level 7, an ERROR line (6) is dropped and an ASSERT line (7) passes. Level 99
  // would pass the comparison, so it is tested separately.
  return state().defaultHandlerInstalled.load(std::memory_order_acquire) &&
         (level < currentLogLevel() || level == DRTLLogLevelNone);
}

void DRTLLogger::logMessage(const DRTLLogMessageProvider& message, int level, const std::string& tag, const char* file,
                            const char* function, int line) {
  if (isDropped(level)) return;
  DRTLLogHandler handler = logHandler();
  if (handler) handler(message, level, tag, file, function, line);
}

const char* DRTLLogger::levelName(int level) {
  switch (level) {
    case DRTLLogLevelVerbose: return "VERBOSE";
    case DRTLLogLevelDebug: return "DEBUG";
    case DRTLLogLevelInfo: return "INFO";
    case DRTLLogLevelWarning: return "WARNING";
    case DRTLLogLevelError: return "ERROR";
    case DRTLLogLevelAssert: return "ASSERT";
    default: return nullptr;
  }
}

std::string DRTLLogger::formatLine(const std::string& tag, const char* levelName, const char* function, int line,
                                   const std::string& message) {
  return "[" + tag + "] " + (levelName ? levelName : "(null)") + ": " + (function ? function : "") + "/" +
         std::to_string(line) + " " + message;
}

void DRTLLogger::setSystemLogWriterForTesting(std::function<void(const std::string&)> writer) {
  std::lock_guard lock(state().mutex);
  state().systemLogWriter = std::move(writer);
}

DRTLLogHandler DRTLLogger::defaultLogHandler() { return DefaultLogHandler{}; }

void DefaultLogHandler::operator()(const DRTLLogMessageProvider& message, int level, const std::string& tag,
                                   const char*, const char* function, int line) const {
  // Checked again because a handler obtained from logHandler() can be called directly, without
  // isDropped before it.
  if (!message || level < DRTLLogger::currentLogLevel() || level == DRTLLogLevelNone) return;
  // The message block runs here without the lock held, so a block that itself logs does not
  // deadlock on the non-recursive mutex.
  std::string text = DRTLLogger::formatLine(tag, DRTLLogger::levelName(level), function, line, message());
  std::function<void(const std::string&)> writer;
  {
    std::lock_guard lock(state().mutex);
    // Copied so that the writer runs unlocked and may call the logger itself.
    writer = state().systemLogWriter;
  }
  if (writer) {
    writer(text);
  } else {
    // The fixed "%s" keeps percent signs in a message from being read as format directives.
    syslog(LOG_NOTICE, "%s", text.c_str());
  }
}

}  // namespace telemetry::core
