#pragma once
// Call-site folding for lines that a broken input can repeat without end (a
// clip overwritten while it plays makes its reader fail on every packet):
// each call site, known by its format text, writes at most one line a second
// on Clock::current(); the lines in between are only counted, and the count
// goes out as a "--- N similar lines folded ---" line in front of the next
// line of that site that is written. The technical log folds only lines of
// one exact text; these differ in their numbers.
//
// Process-wide; safe from any thread. Call sites are string literals, so the
// table stays small.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/dispatch/Clock.h"

namespace foundation {

class CallSiteFolding {
 public:
  static CallSiteFolding& shared();

  // Whether a line of `site` is written now: none when it is folded, else how
  // many of its lines were folded since its last written one.
  std::optional<std::uint64_t> admit(const char* site);

  // The line that reports `count` folded lines.
  static std::string foldedLine(std::uint64_t count);

 private:
  struct Site {
    platform::Clock::TimePoint lastWritten;
    std::uint64_t folded = 0;
  };
  std::mutex mutex_;
  std::unordered_map<const char*, Site> sites_;  // guarded by mutex_
};

// Writes a line of `format` to the technical log unless its call site is folded.
void logFoldedLine(std::uint32_t level, bool show, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace foundation
