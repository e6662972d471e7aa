/*
 * Checks the text helpers that take UTF-8 strings but count positions and lengths in UTF-16 units,
 * so an emoji of four bytes takes up two. Conversion and substrings come first, because the ranges
 * expected from the search and regex tests rest on the same counting. Tables hold the edge cases,
 * while tests of rejected arguments capture diagnostics to check that a problem is reported and
 * the text comes back unchanged. Name comparison closes the set with ordering rules that ignore
 * extensions.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/text/CharacterSet.h"
#include "foundation/text/NameComparison.h"
#include "foundation/text/StringRegex.h"
#include "foundation/text/StringReplacing.h"
#include "foundation/text/StringSearch.h"
#include "foundation/text/Utf16.h"
#include "foundation/text/XMLValidation.h"
#include "tests/common/CapturedDiagnostics.h"

namespace foundation {
namespace {

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Takes ints so that values above 0x7F need no cast at each use, and so that a letter after a byte
// can't be read as part of a hex escape.
std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text.push_back(static_cast<char>(value));
  return text;
}

// A sequence cut short becomes one U+FFFD for the whole cut piece, whereas bytes that can never
// begin a valid sequence together are replaced one by one. So E2 82 counts as one unit, but the
// encoded surrogate ED A0 80 counts as three.
TEST(StringUtf16Test, CountsUtf16UnitsAndReplacesIllFormedSequences) {
  struct Case {
    std::string text;
    std::size_t units;
    std::string roundTrip;
  } cases[] = {
      {"abc", 3, "abc"},
      {"é", 1, "é"},
      {kEmoji, 2, kEmoji},
      {bytes({'a', 0xFF, 'b'}), 3, "a" + kReplacement + "b"},
      {bytes({0xE2, 0x82}), 1, kReplacement},                                   // cut three-byte sequence
      {bytes({0xF0, 0x9F, 0x98}), 1, kReplacement},                             // cut four-byte sequence
      {bytes({0xED, 0xA0, 0x80}), 3, kReplacement + kReplacement + kReplacement},  // encoded surrogate
      {bytes({0xC0, 0xAF}), 2, kReplacement + kReplacement},                    // overlong "/"
      {bytes({0xF4, 0x90, 0x80, 0x80}), 4, kReplacement + kReplacement + kReplacement + kReplacement},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.roundTrip);
    EXPECT_EQ(utf16Length(c.text), c.units);
    EXPECT_EQ(toUtf16(c.text).size(), c.units);
    // Well-formed text survives the round trip unchanged; for ill-formed text the result is the
    // repaired string, not the input.
    EXPECT_EQ(toUtf8(toUtf16(c.text)), c.roundTrip);
  }
}

// The text has four units: "a" at 0, the emoji at 1 and 2, "b" at 3. An empty range at the very
// end, {4, 0}, is still inside, but {3, 2} reaches one unit past the end and gives no value
// instead of being shortened.
TEST(StringUtf16Test, SubstringOfARangeThatSplitsASurrogatePairGivesReplacement) {
  const std::string text = "a" + kEmoji + "b";
  EXPECT_EQ(substringWithRange(text, {1, 2}), kEmoji);
  EXPECT_EQ(substringWithRange(text, {1, 1}), kReplacement);
  EXPECT_EQ(substringWithRange(text, {3, 1}), "b");
  EXPECT_EQ(substringWithRange(text, {4, 0}), "");
  EXPECT_EQ(substringWithRange(text, {3, 2}), std::nullopt);
  EXPECT_EQ(substringWithRange(text, {kNotFound, 0}), std::nullopt);
}

// Characters that XML doesn't allow disappear, while bytes that aren't valid UTF-8 turn into
// U+FFFD, which XML does allow. The kept cases sit right at the borders of the allowed ranges.
TEST(StringXMLValidationTest, RemovesExactlyTheCharactersXMLRefuses) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"plain \t\n\r text", "plain \t\n\r text"},
      {"~\x7F", "~\x7F"},                                                              // DEL kept
      {"a" + bytes({0xED, 0x9F, 0xBF}) + "b", "a" + bytes({0xED, 0x9F, 0xBF}) + "b"},  // U+D7FF kept
      {kReplacement, kReplacement},                                                   // U+FFFD kept
      {bytes({0xF4, 0x8F, 0xBF, 0xBF}), bytes({0xF4, 0x8F, 0xBF, 0xBF})},             // U+10FFFF kept
      {"x" + kEmoji + "y", "x" + kEmoji + "y"},
      {"a" + bytes({0xEF, 0xBF, 0xBE}) + "b", "ab"},                                  // U+FFFE removed
      {std::string("a\0b", 3), "ab"},                                                 // U+0000 removed
      {"a\x1F\x01" "b", "ab"},                                                        // controls removed
      {bytes({0x1F, 0x1F}), ""},                                                      // nothing left
      {"a" + bytes({0xFF}) + "b", "a" + kReplacement + "b"},                          // ill-formed byte
      {"a" + bytes({0x80}) + "b", "a" + kReplacement + "b"},                          // lone continuation byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(validXMLString(c.text), c.expected);
    // A text is valid just when filtering leaves it as it was, so an ill-formed byte makes it
    // invalid even though its replacement would pass.
    EXPECT_EQ(isValidXMLString(c.text), c.text == c.expected);
  }
}

// The result spans a whole run of set characters, not a single one. Backwards picks the last run
// but still reports its start and length from the front: "1a22" gives {2, 2}. Anchored accepts a
// run only at the start of the text, or at its end when combined with Backwards.
TEST(StringSearchTest, FindsRunsOfSetCharactersInEveryDirection) {
  using enum StringSearchOptions;
  const CharacterSet digits = CharacterSet::decimalDigits();
  const CharacterSet emoji = CharacterSet::withCharactersInString(kEmoji);
  struct Case {
    std::string text;
    CharacterSet set;
    StringSearchOptions options;
    // No value means the whole text is searched. Given a range, the run is cut to it too: {0, 3}
    // over "ab123cd" sees only the "1" and gives {2, 1}.
    std::optional<Range> range;
    Range expected;
  } cases[] = {
      {"ab123cd", digits, None, std::nullopt, {2, 3}},
      {"ab123cd", digits, Backwards, std::nullopt, {2, 3}},
      {"1a22", digits, Backwards, std::nullopt, {2, 2}},
      {"ab123cd", digits, Anchored, std::nullopt, kNotFoundRange},
      {"123cd", digits, Anchored, std::nullopt, {0, 3}},
      {"ab123", digits, Anchored | Backwards, std::nullopt, {2, 3}},
      {"123ab", digits, Anchored | Backwards, std::nullopt, kNotFoundRange},
      {"ab123cd", digits, None, Range{3, 99}, {3, 2}},  // range cut to the text
      {"ab123cd", digits, None, Range{0, 3}, {2, 1}},
      {"ab123cd", digits, None, Range{1, 0}, kNotFoundRange},
      {"abc", digits, None, std::nullopt, kNotFoundRange},
      {"", digits, None, std::nullopt, kNotFoundRange},
      {kEmoji + "12", digits, None, std::nullopt, {2, 2}},
      {"a" + kEmoji + kEmoji + "b", emoji, None, std::nullopt, {1, 4}},
      {"a" + kEmoji + kEmoji + "b", emoji, Backwards, std::nullopt, {1, 4}},
      {kEmoji, emoji, None, Range{1, 1}, kNotFoundRange},  // half a pair is not the character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " options " + std::to_string(static_cast<unsigned>(c.options)));
    EXPECT_EQ(rangeOfCharactersFromSet(c.text, c.set, c.options, c.range), c.expected);
  }
}

// Only one run comes back: the first by default, the last with Backwards. With the inverted
// whitespace set this picks out the first word, so "  x y " gives "x".
TEST(StringSearchTest, SubstringFromSetIsNoneWithoutARun) {
  EXPECT_EQ(substringFromSet("abc", CharacterSet::decimalDigits()), std::nullopt);
  EXPECT_EQ(substringFromSet("a12b3", CharacterSet::decimalDigits()), "12");
  EXPECT_EQ(substringFromSet("a12b3", CharacterSet::decimalDigits(), StringSearchOptions::Backwards), "3");
  EXPECT_EQ(substringFromSet("  x y ", CharacterSet::whitespaces().inverted()), "x");
}

// The search resumes after the end of each match. In "abababa" the match at 0 ends at 3 and the
// next is found at 4; the one starting at 2 overlaps the first and is left out. An empty search
// string finds nothing.
TEST(StringSearchTest, RangesOfStringAreNonOverlappingAndCountUtf16Units) {
  EXPECT_EQ(rangesOfString("abababa", "aba"), (std::vector<Range>{{0, 3}, {4, 3}}));
  EXPECT_EQ(rangesOfString("a" + kEmoji + "a" + kEmoji, kEmoji), (std::vector<Range>{{1, 2}, {4, 2}}));
  EXPECT_TRUE(rangesOfString("ab", "abc").empty());
  EXPECT_TRUE(rangesOfString("ab", "").empty());
  EXPECT_TRUE(rangesOfString("ab", "x").empty());
}

// Neighbouring members aren't merged into a run here. The emoji at 2 is two units long, which puts
// the last "1" at 4.
TEST(StringSearchTest, RangesOfCharacterSetGiveOneRangePerCharacter) {
  const CharacterSet set = CharacterSet::withCharactersInString("1" + kEmoji);
  EXPECT_EQ(rangesOfCharacterSet("1a" + kEmoji + "1", set), (std::vector<Range>{{0, 1}, {2, 2}, {4, 1}}));
  EXPECT_TRUE(rangesOfCharacterSet("abc", set).empty());
}

// Position decides first: in "abcd", "bc" starts at 1 and beats "cd" at 2 although it is listed
// later. When two strings start at the same place the list order decides, not the length, so "ab"
// wins over "abc".
TEST(StringSearchTest, FirstRangeOfStringsTakesTheEarliestAndOnTiesTheFirstListed) {
  std::string matched = "untouched";
  EXPECT_EQ(firstRangeOfStrings("abcd", {"cd", "bc"}, &matched), (Range{1, 2}));
  EXPECT_EQ(matched, "bc");
  EXPECT_EQ(firstRangeOfStrings("abc", {"ab", "abc"}, &matched), (Range{0, 2}));
  EXPECT_EQ(matched, "ab");

  // Reset so the checks below can show that a failed search doesn't write to the output string. An
  // empty candidate counts as no match, not as a match at 0.
  matched = "untouched";
  EXPECT_EQ(firstRangeOfStrings("abc", {"x", ""}, &matched), kNotFoundRange);
  EXPECT_EQ(firstRangeOfStrings("abc", {}, &matched), kNotFoundRange);
  EXPECT_EQ(matched, "untouched");
  // The output pointer may be left out when only the range is wanted.
  EXPECT_EQ(firstRangeOfStrings(kEmoji + "ab", {"b"}), (Range{3, 1}));
}

// Each pair works on what the one before produced: "a-b_c" becomes "a_b_c" and then "a+b+c", so
// the new underscore is replaced as well. Within a step, inserted text isn't searched again, and a
// pair with an empty search string does nothing.
TEST(StringReplacingTest, ReplacesStringsInOrderOnTheResultOfTheStepBefore) {
  EXPECT_EQ(stringByReplacingOccurrencesOfStrings("a-b_c", {"-", "_"}, {"_", "+"}), "a+b+c");
  EXPECT_EQ(stringByReplacingOccurrencesOfStrings("aaa", {"a", ""}, {"bb", "x"}), "bbbbbb");
  EXPECT_EQ(stringByReplacingOccurrencesOfStrings("abc", {}, {}), "abc");

  // Lists of different lengths are refused as a whole: not even the complete first pair is
  // applied, and one diagnostic is written.
  testing_support::CapturedDiagnostics diagnostics;
  EXPECT_EQ(stringByReplacingOccurrencesOfStrings("abc", {"a", "b"}, {"x"}), "abc");
  EXPECT_EQ(diagnostics.messages().size(), 1u);
}

// The replacement starts afresh for each matched character instead of running on through a run.
// With "xy", both digits of "22" therefore become "x", each being one unit wide. Keeping the
// length means ranges taken before the replacement still fit the result.
TEST(StringReplacingTest, ReplacingSetCharactersKeepsTheUtf16Length) {
  const CharacterSet digits = CharacterSet::decimalDigits();
  const CharacterSet emoji = CharacterSet::withCharactersInString(kEmoji);
  struct Case {
    std::string text;
    CharacterSet set;
    std::string replacement;
    std::string expected;
  } cases[] = {
      {"a1b22", digits, "xy", "axbxx"},
      {"abc", digits, "xy", "abc"},
      {"a" + kEmoji, emoji, "xyz", "axy"},           // two units, cut to two
      {"a" + kEmoji, emoji, "x", "axx"},             // two units, padded by repeating
      {"a1", digits, kEmoji, "a" + kReplacement},    // a cut through a pair leaves U+FFFD
      {"a1b", digits, "", "ab"},                     // nothing to pad with: deleted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " <- " + c.replacement);
    const std::string result = stringByReplacingCharactersFromSet(c.text, c.set, c.replacement);
    EXPECT_EQ(result, c.expected);
    // An empty replacement is the one case that shortens the text, so the length rule isn't
    // checked for it.
    if (!c.replacement.empty()) {
      EXPECT_EQ(utf16Length(result), utf16Length(c.text));
    }
  }
}

// Values of mixed types are joined by their descriptions, in which true reads as "1", not "true".
TEST(StringReplacingTest, JoinsComponentDescriptions) {
  EXPECT_EQ(stringFromComponents(platform::Array{platform::Value(1), platform::Value("a"), platform::Value(2.5),
                                                 platform::Value(true)},
                                 ", "),
            "1, a, 2.5, 1");
  EXPECT_EQ(stringFromComponents(platform::Array{}, ", "), "");
  EXPECT_EQ(stringFromComponents(std::vector<std::string>{"a", "b"}, "/"), "a/b");
}

// Patterns that can match nothing give an empty range at each position, the end included: "z*"
// over "ab" yields 0, 1 and 2. In the emoji case the second "x" is at 5, after 2 + 1 + 2 units. An
// absent pattern matches nothing.
TEST(StringRegexTest, FindsEveryWholeMatchInUtf16Units) {
  EXPECT_EQ(rangesOfRegexString("a1b22", "[0-9]+"), (std::vector<Range>{{1, 1}, {3, 2}}));
  EXPECT_EQ(rangesOfRegexString(kEmoji + "x" + kEmoji + "x", "x"), (std::vector<Range>{{2, 1}, {5, 1}}));
  EXPECT_EQ(rangesOfRegexString("ab", "z*"), (std::vector<Range>{{0, 0}, {1, 0}, {2, 0}}));
  EXPECT_TRUE(rangesOfRegexString("abc", std::nullopt).empty());
}

// A backslash in the template makes the dollar sign literal, so each of the three digits becomes
// "$". If the pattern or the template is absent, the text is returned as it is.
TEST(StringRegexTest, ReplacesWithTemplateReferences) {
  EXPECT_EQ(stringByReplacingOccurancesOfRegexString("John Smith", "(\\w+) (\\w+)", "$2, $1"), "Smith, John");
  EXPECT_EQ(stringByReplacingOccurancesOfRegexString("a1b22", "[0-9]", "\\$"), "a$b$$");
  EXPECT_EQ(stringByReplacingOccurancesOfRegexString("abc", std::nullopt, "x"), "abc");
  EXPECT_EQ(stringByReplacingOccurancesOfRegexString("abc", "b", std::nullopt), "abc");
}

TEST(StringRegexTest, BadPatternsAreReportedAndChangeNothing) {
  struct Case {
    const char* pattern;
    const char* replacementTemplate;
  } cases[] = {
      {"(", "x"},                // does not compile
      {"(a)", "$5"},             // refers to a missing group
      {"(a+)+$", "x"},           // backtracks without end: stopped by the work limit
  };
  // Forty a's followed by "b" let "(a+)+$" try a huge number of ways to split the run before it
  // can fail, which is what sets off the work limit. The a's also give "(a)" a match, so the
  // template's missing group matters.
  const std::string text = std::string(40, 'a') + "b";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    testing_support::CapturedDiagnostics diagnostics;
    EXPECT_EQ(stringByReplacingOccurancesOfRegexString(text, c.pattern, c.replacementTemplate), text);
    // Exactly one report per call, even where the pattern matches many times. It must be asserted
    // first, since the next line reads element 0.
    ASSERT_EQ(diagnostics.messages().size(), 1u);
    EXPECT_NE(diagnostics.messages()[0].find(c.pattern), std::string::npos);
  }
  // Finding ranges has no template, so only the two pattern failures apply; each returns no ranges
  // and adds one report.
  testing_support::CapturedDiagnostics diagnostics;
  EXPECT_TRUE(rangesOfRegexString(text, "(").empty());
  EXPECT_TRUE(rangesOfRegexString(text, "(a+)+$").empty());
  EXPECT_EQ(diagnostics.messages().size(), 2u);
}

// Digits compare by value, so 2 sorts before 10, though as text "1" would come before "2". The
// second row puts 10 after 9 even with different extensions and letter case.
TEST(StringNameComparisonTest, ComparesNamesWithoutExtensionsNumericallyAndIgnoringCaseAndWidth) {
  struct Case {
    const char* name;
    const char* other;
    int expected;
  } cases[] = {
      {"Clip 2.mov", "clip 10.mov", -1},
      {"clip 10.mxf", "Clip 9.mov", 1},
      {"Take.mov", "Take.mxf", 0},          // only the extensions differ
      {"\xEF\xBC\xA3lip 2", "clip 3", -1},  // full-width C compares as C
      {"b.mov", "a.mov", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " vs " + c.other);
    EXPECT_EQ(caseInsensitiveCompareWithNumber(c.name, c.other), c.expected);
  }
  // The localized order depends on the host's locale; these hold in every one.
  EXPECT_EQ(localizedStandardCompareWithoutPathExt("Clip 2.mov", "Clip 10.mxf"), -1);
  EXPECT_EQ(localizedStandardCompareWithoutPathExt("Take.mov", "Take.mxf"), 0);
  EXPECT_EQ(localizedStandardCompareWithoutPathExt("Take 3", "Take 3.mov"), 0);
  // Forced ordering: names that differ only in case still get an order.
  EXPECT_NE(caseInsensitiveCompareWithNumber("clip", "Clip"), 0);
  // Swapping the arguments must flip the sign, or sorting could give inconsistent results. Which
  // of the two names comes first is left open.
  EXPECT_EQ(caseInsensitiveCompareWithNumber("clip", "Clip"), -caseInsensitiveCompareWithNumber("Clip", "clip"));
}

}  // namespace
}  // namespace foundation
