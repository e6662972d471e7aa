/*
 * Sends each report to the installed handler or, without one, to standard error, where trace lines
 * are dropped; both functions share one mutex-guarded sink.
 */
#include "platform/Diagnostics.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace platform {
namespace {

struct Sink {
  std::mutex mutex;
  std::shared_ptr<const DiagnosticHandler> handler;  // guarded by mutex
};

// Never destroyed: threads still running while the process exits report here.
Sink& sink() {
  static Sink& instance = *new Sink;
  return instance;
}

}  // namespace

void reportDiagnostic(DiagnosticLevel level, const std::string& message) {
  // The copied pointer keeps the handler alive while it runs outside the mutex, so it can report
  // or be replaced meanwhile without deadlock.
  std::shared_ptr<const DiagnosticHandler> current;
  {
    std::lock_guard guard(sink().mutex);
    current = sink().handler;
  }
  if (current) {
    (*current)(level, message);
    return;
  }
  if (level != DiagnosticLevel::Trace) std::fprintf(stderr, "%s\n", message.c_str());
}

void setDiagnosticHandler(DiagnosticHandler newHandler) {
  std::lock_guard guard(sink().mutex);
  sink().handler = newHandler ? std::make_shared<const DiagnosticHandler>(std::move(newHandler)) : nullptr;
}

}  // namespace platform
