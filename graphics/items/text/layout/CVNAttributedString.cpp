/*
 * Keeps a UTF-16 text and its attribute runs in step while the string is built, restyled, joined
 * and cut. Ranges from callers first pass through wholeCharacterRange, so the run arithmetic works
 * on clamped bounds. Each change leaves the runs in one normal form, in order, without gaps or
 * empty runs and with differing neighbours, and operator== relies on that form.
 */
#include "graphics/items/text/layout/CVNAttributedString.h"

#include <algorithm>
#include <utility>

#include <unicode/utf16.h>

namespace graphics::items {

CVNAttributedString::CVNAttributedString(icu::UnicodeString text, const CVNTextAttributes& attributes)
    : text_(std::move(text)) {
  // Empty text gets no run, so two empty strings are equal whatever attributes they were made
  // with.
  if (!text_.isEmpty()) runs_.push_back({{0, text_.length()}, attributes});
}

CVNAttributedString CVNAttributedString::fromUTF8(const std::string& text, const CVNTextAttributes& attributes) {
  return CVNAttributedString(icu::UnicodeString::fromUTF8(text), attributes);
}

std::string CVNAttributedString::utf8() const {
  std::string out;
  text_.toUTF8String(out);
  return out;
}

const CVNTextAttributes& CVNAttributedString::attributesAtIndex(std::int32_t index) const {
  static const CVNTextAttributes none;
  if (runs_.empty()) return none;
  for (const Run& run : runs_) {
    // The runs are in order, so the first one ending beyond the index holds it; a negative index
    // gets the first run.
    if (index < run.range.end()) return run.attributes;
  }
  return runs_.back().attributes;
}

CVNTextRange CVNAttributedString::wholeCharacterRange(CVNTextRange range) const {
  const std::int32_t length = text_.length();
  std::int32_t start = std::clamp(range.location, 0, length);
  std::int32_t end = std::clamp(range.location + std::max(range.length, 0), start, length);
  // A start on a trail surrogate or an end just after a lead one would split a pair.
  if (start > 0 && start < length && U16_IS_TRAIL(text_.charAt(start)) && U16_IS_LEAD(text_.charAt(start - 1))) {
    --start;
  }
  // In a text of "a", one surrogate pair and "b", the range {2, 1} starts on the trail unit and
  // becomes {1, 2}. Even an empty range inside the pair, {2, 0}, grows to {1, 2}.
  if (end > 0 && end < length && U16_IS_LEAD(text_.charAt(end - 1)) && U16_IS_TRAIL(text_.charAt(end))) ++end;
  return {start, end - start};
}

void CVNAttributedString::setAttributes(const CVNTextAttributes& attributes, CVNTextRange range) {
  range = wholeCharacterRange(range);
  if (range.length == 0) return;
  std::vector<Run> runs;
  for (const Run& run : runs_) {
    // What lies before the range is kept here and what lies behind it in the second loop, so a run
    // reaching across both sides is split. One run {0, 10} restyled over {3, 4} becomes {0, 3},
    // {3, 4} and {7, 3}.
    if (run.range.location < range.location) {
      const std::int32_t end = std::min(run.range.end(), range.location);
      runs.push_back({{run.range.location, end - run.range.location}, run.attributes});
    }
  }
  runs.push_back({range, attributes});
  for (const Run& run : runs_) {
    if (run.range.end() > range.end()) {
      const std::int32_t start = std::max(run.range.location, range.end());
      runs.push_back({{start, run.range.end() - start}, run.attributes});
    }
  }
  runs_ = std::move(runs);
  // Joins the new run with its neighbours again where the attributes turn out equal.
  mergeRuns();
}

void CVNAttributedString::append(const CVNAttributedString& other) {
  // Taken before the text grows, because the appended runs start where the old text ended.
  const std::int32_t offset = text_.length();
  text_.append(other.text_);
  // Both lists of runs are merged already: only the two at the seam can join,
  // so appending costs what `other` holds, however long this string is.
  for (Run run : other.runs_) {
    run.range.location += offset;
    if (!runs_.empty() && runs_.back().attributes == run.attributes) {
      runs_.back().range.length += run.range.length;
    } else {
      runs_.push_back(std::move(run));
    }
  }
}

CVNAttributedString CVNAttributedString::substring(CVNTextRange range) const {
  range = wholeCharacterRange(range);
  CVNAttributedString piece;
  // A copy, not an alias of this string's buffer: the piece may outlive it.
  piece.text_ = icu::UnicodeString(text_, range.location, range.length);
  for (const Run& run : runs_) {
    // Each run is cut to the range and counted from its start: runs {0, 3} and {3, 5} over the
    // range {2, 4} give {0, 1} and {1, 3}. Neighbours still differ afterwards, so no merge is
    // needed.
    const std::int32_t start = std::max(run.range.location, range.location);
    const std::int32_t end = std::min(run.range.end(), range.end());
    if (start < end) piece.runs_.push_back({{start - range.location, end - start}, run.attributes});
  }
  return piece;
}

void CVNAttributedString::mergeRuns() {
  std::vector<Run> merged;
  for (const Run& run : runs_) {
    if (run.range.length == 0) continue;
    if (!merged.empty() && merged.back().attributes == run.attributes) {
      merged.back().range.length += run.range.length;
    } else {
      merged.push_back(run);
    }
  }
  runs_ = std::move(merged);
}

bool operator==(const CVNAttributedString& a, const CVNAttributedString& b) {
  // Comparing run by run is enough, since equal styling over equal text is stored as the same
  // runs.
  if (a.text_ != b.text_ || a.runs_.size() != b.runs_.size()) return false;
  for (std::size_t i = 0; i < a.runs_.size(); ++i) {
    if (a.runs_[i].range != b.runs_[i].range || !(a.runs_[i].attributes == b.runs_[i].attributes)) return false;
  }
  return true;
}

}  // namespace graphics::items
