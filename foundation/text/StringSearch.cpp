/*
 * Finds runs, literal strings and single characters by decoding the text to UTF-16 first and
 * reporting positions in that decoded copy. Run searches cut the requested range to the text, then
 * scan it from one end, whole characters at a time; the substring variant encodes the found units
 * back to UTF-8. The literal searches decode the needle the same way, so both sides compare unit
 * by unit.
 */
#include "foundation/text/StringSearch.h"

#include <algorithm>

namespace foundation {
namespace {

// The range cut to the text.
Range clampRange(std::optional<Range> range, std::size_t textLength) {
  // The start is cut first, so the subtraction for the length cannot wrap below zero. On 5 units
  // {3, 10} becomes {3, 2}, and a start past the end becomes an empty range at the end.
  if (!range) return {0, textLength};
  const std::size_t start = std::min(range->location, textLength);
  const std::size_t length = std::min(range->length, textLength - start);
  return {start, length};
}

// Works in two passes: the first skips to a character of the set, the second extends the run until
// a character outside it or the range's end. In "ab12cd34" with a set of digits the result is {2,
// 2}.
Range runForwards(std::u16string_view text, const CharacterSet& set, bool anchored, Range range) {
  std::size_t position = range.location;
  const std::size_t end = range.end();
  while (position < end) {
    const Utf16Character c = characterAt(text, position, end);
    if (set.contains(c.codePoint)) break;
    // Reached only when the character just read is outside the set, so an anchored search gives up
    // on its very first character.
    if (anchored) return kNotFoundRange;
    position += c.width;
  }
  if (position >= end) return kNotFoundRange;
  const std::size_t runStart = position;
  while (position < end) {
    const Utf16Character c = characterAt(text, position, end);
    if (!set.contains(c.codePoint)) break;
    position += c.width;
  }
  return {runStart, position - runStart};
}

// Mirror of runForwards. `position` is the exclusive end of what is still unscanned, so each step
// reads the character that ends there. In "ab12cd34" with a set of digits the result is {6, 2}.
Range runBackwards(std::u16string_view text, const CharacterSet& set, bool anchored, Range range) {
  std::size_t position = range.end();
  const std::size_t start = range.location;
  while (position > start) {
    const Utf16Character c = characterBefore(text, position, start);
    if (set.contains(c.codePoint)) break;
    if (anchored) return kNotFoundRange;
    position -= c.width;
  }
  if (position <= start) return kNotFoundRange;
  const std::size_t runEnd = position;
  while (position > start) {
    const Utf16Character c = characterBefore(text, position, start);
    if (!set.contains(c.codePoint)) break;
    position -= c.width;
  }
  // After the second pass `position` has moved down to the run's lowest unit, which makes it the
  // location.
  return {position, runEnd - position};
}

Range runOfCharacters(std::u16string_view text, const CharacterSet& set, StringSearchOptions options,
                      std::optional<Range> range) {
  const Range bounded = clampRange(range, text.size());
  if (bounded.length == 0) return kNotFoundRange;
  const bool anchored = hasOption(options, StringSearchOptions::Anchored);
  return hasOption(options, StringSearchOptions::Backwards) ? runBackwards(text, set, anchored, bounded)
                                                            : runForwards(text, set, anchored, bounded);
}

}  // namespace

Range rangeOfCharactersFromSet(std::string_view text, const CharacterSet& set, StringSearchOptions options,
                               std::optional<Range> range) {
  return runOfCharacters(toUtf16(text), set, options, range);
}

std::optional<std::string> substringFromSet(std::string_view text, const CharacterSet& set,
                                            StringSearchOptions options, std::optional<Range> range) {
  const std::u16string units = toUtf16(text);
  const Range run = runOfCharacters(units, set, options, range);
  if (run.isNotFound()) return std::nullopt;
  return toUtf8(std::u16string_view(units).substr(run.location, run.length));
}

std::vector<Range> rangesOfString(std::string_view text, std::string_view searched) {
  std::vector<Range> ranges;
  const std::u16string units = toUtf16(text);
  const std::u16string needle = toUtf16(searched);
  if (needle.empty()) return ranges;
  std::size_t from = 0;
  // `from` never exceeds the size, because a match ends inside the text, so the unsigned
  // subtraction cannot wrap. Searching "aa" in "aaaa" gives {0, 2} and {2, 2}.
  while (units.size() - from >= needle.size()) {
    const std::size_t found = units.find(needle, from);
    if (found == std::u16string::npos) break;
    ranges.push_back({found, needle.size()});
    from = found + needle.size();
  }
  return ranges;
}

std::vector<Range> rangesOfCharacterSet(std::string_view text, const CharacterSet& set) {
  std::vector<Range> ranges;
  const std::u16string units = toUtf16(text);
  for (std::size_t position = 0; position < units.size();) {
    const Utf16Character c = characterAt(units, position, units.size());
    // Neighbouring matches are not merged: two digits in a row give two ranges, unlike the run
    // search.
    if (set.contains(c.codePoint)) ranges.push_back({position, c.width});
    position += c.width;
  }
  return ranges;
}

Range firstRangeOfStrings(std::string_view text, const std::vector<std::string>& candidates, std::string* matched) {
  const std::u16string units = toUtf16(text);
  Range best = kNotFoundRange;
  const std::string* bestCandidate = nullptr;
  for (const std::string& candidate : candidates) {
    const std::u16string needle = toUtf16(candidate);
    if (needle.empty()) continue;
    // `best.location` starts at kNotFound, larger than a real offset, so the first hit is
    // accepted. For "one two" and the candidates "two", "one", the first sets location 4 and the
    // second replaces it with 0.
    const std::size_t found = units.find(needle);
    // Strictly earlier only: on a tie the candidate listed first keeps the match.
    if (found == std::u16string::npos || found >= best.location) continue;
    best = {found, needle.size()};
    bestCandidate = &candidate;
  }
  // Without a match the caller's string is left as it was.
  if (bestCandidate && matched) *matched = toUtf8(std::u16string_view(units).substr(best.location, best.length));
  return best;
}

}  // namespace foundation
