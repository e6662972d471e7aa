#pragma once
// Per-event diagnostics of the switcher controllers: printed to standard
// error only, never to the technical log.

#include <memory>
#include <string>
#include <string_view>

#include "platform/dispatch/DispatchQueue.h"

namespace control {

void switcherConsoleLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whole lines, each ended by a line feed, in one write.
void switcherConsoleWrite(std::string_view lines);

// Lines gathered on one serial queue and written together once the tasks
// already waiting there have run: a burst of feed messages costs one write
// instead of one per read, and no line waits longer than the queue's backlog.
// Use from that queue only; what is left is written on destruction.
class SwitcherConsoleBuffer {
 public:
  static constexpr std::size_t kMaximumBufferedBytes = 64 * 1024;

  explicit SwitcherConsoleBuffer(platform::DispatchQueue& queue) : queue_(queue) {}
  ~SwitcherConsoleBuffer();
  SwitcherConsoleBuffer(const SwitcherConsoleBuffer&) = delete;
  SwitcherConsoleBuffer& operator=(const SwitcherConsoleBuffer&) = delete;

  // Append whole lines, then call linesAdded().
  std::string& lines() { return pending_->text; }
  void linesAdded();

 private:
  struct Pending {
    std::string text;
    bool writeQueued = false;
  };
  static void write(Pending& pending);

  platform::DispatchQueue& queue_;
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

}  // namespace control
