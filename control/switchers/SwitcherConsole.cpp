#include "control/switchers/SwitcherConsole.h"

#include <cstdarg>
#include <cstdio>

namespace control {

void switcherConsoleLog(const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  // One write per line, so lines from several threads never interleave.
  std::fprintf(stderr, "%s\n", line);
}

void switcherConsoleWrite(std::string_view lines) {
  if (!lines.empty()) std::fwrite(lines.data(), 1, lines.size(), stderr);
}

SwitcherConsoleBuffer::~SwitcherConsoleBuffer() { write(*pending_); }

void SwitcherConsoleBuffer::write(Pending& pending) {
  switcherConsoleWrite(pending.text);
  pending.text.clear();
  pending.writeQueued = false;
}

void SwitcherConsoleBuffer::linesAdded() {
  // A bound on memory and on one write while the queue stays busy.
  if (pending_->text.size() >= kMaximumBufferedBytes) write(*pending_);
  if (pending_->text.empty() || pending_->writeQueued) return;
  pending_->writeQueued = true;
  queue_.async([weak = std::weak_ptr<Pending>(pending_)] {
    if (const auto pending = weak.lock()) write(*pending);
  });
}

}  // namespace control
