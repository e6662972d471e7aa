// The string and date helpers of feeds: HTML to plain text, entity escaping
// and unescaping, white space, tags, links and Internet dates.

#include <gtest/gtest.h>

#include <string>

#include "graphics/projects/sources/HTMLEscaping.h"
#include "graphics/projects/sources/HTMLText.h"
#include "graphics/projects/sources/InternetDateTime.h"
#include "platform/application/UserDefaults.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/control/support/CapturedTechnicalLog.h"

namespace graphics::projects {
namespace {

// Both strings are UTF-8; bytes that are hard to see in an editor are written as hex escapes.
struct TextCase {
  const char* input;
  const char* expected;
};

TEST(FeedTextTest, PlainTextOfHTML) {
  // Block tags turn into a space and inline tags vanish: "</p><p>" gives one space between a and
  // b, a closing tag at the end leaves a trailing one, and at the start nothing is added.
  // "&lt;b&gt;" survives as "<b>" because tags go before entities are decoded. "&amp;lt;" becomes
  // "&lt;" and then "<". The last row holds U+2028 and U+0085; its literal is split since the "b"
  // of "break" would otherwise be read as part of the hex escape.
  const TextCase cases[] = {
      {"<p>a</p><p>b <b>c</b></p>", "a b c "},
      {"a  <i>b</i>\n", "a b"},
      {"  lead\t\r\n trail  ", "lead trail"},
      {"x<!-- hidden <p> -->y", "xy"},
      {"x<script>if (a < b) { run(); }</script>y", "xy"},
      {"<div>one</div>two", "one two"},
      {"</p>start", "start"},
      {"one<span>two</span>three", "onetwothree"},
      {"unclosed <a href=\"x\"", "unclosed "},
      {"fish &amp; chips &lt;b&gt; &eacute;t&eacute;", "fish & chips <b> été"},
      {"double &amp;lt; decode", "double < decode"},
      {"line\xE2\x80\xA8" "break\xC2\x85next", "line break next"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(stringByConvertingHTMLToPlainText(c.input), c.expected);
  }
}

TEST(FeedTextTest, UnescapesReferencesThatNameACharacter) {
  // Anything that is not a complete, known reference stays as written: names are case-sensitive,
  // the semicolon is required, and digits must suit the base. 65534 still converts while 65535
  // does not. 55357 and 56832 are the surrogates D83D and DE00, which join to U+1F600; a surrogate
  // without its partner becomes U+FFFD.
  const TextCase cases[] = {
      {"&#65;&amp;&#x42;", "A&B"},
      {"&#0; and &#99999;", "&#0; and &#99999;"},
      {"&#65534;", "\xEF\xBF\xBE"},
      {"&#65535;", "&#65535;"},
      {"&#X41;&#x4a;", "AJ"},
      {"&thetasym;&euro;&apos;&nbsp;", "ϑ€'\xC2\xA0"},
      {"&AMP; &unknown; &lt &gt;", "&AMP; &unknown; &lt >"},
      {"&#+65; &#x; &#; &#6a;", "&#+65; &#x; &#; &#6a;"},
      {"&toolongname;", "&toolongname;"},
      {"&amp&lt;", "&amp<"},
      {"&#55357;&#56832; lone &#55357;", "😀 lone \xEF\xBF\xBD"},
      {"no ampersand", "no ampersand"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(cvn_stringByUnescapingFromHTML(c.input), c.expected);
  }
}

TEST(FeedTextTest, EscapingUsesTheTablesAndRoundTrips) {
  EXPECT_EQ(cvn_stringByEscapingForAsciiHTML("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;");
  // Characters with a name in the table use it, others a decimal number: 中 is U+4E2D, or 20013.
  // The emoji lies above U+FFFF and is written as its two UTF-16 surrogates, which the unescaping
  // joins again.
  EXPECT_EQ(cvn_stringByEscapingForAsciiHTML("é€ω中😀"), "&eacute;&euro;&omega;&#20013;&#55357;&#56832;");
  // The special-character table leaves Latin-1 letters and other Unicode as they are.
  EXPECT_EQ(cvn_stringByEscapingForHTML("é€ – <x>"), "é&euro; &ndash; &lt;x&gt;");
  EXPECT_EQ(cvn_stringByEscapingForHTML(""), "");

  // The last text is U+00A0 and U+00FF, the two ends of the upper half of Latin-1.
  const std::string texts[] = {"plain", "Größe € 5 < 6 & 7 > 3 \"q\" 'a'", "中文 😀 ϑ ∑ ‰ ‹›", "\xC2\xA0\xC3\xBF"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string ascii = cvn_stringByEscapingForAsciiHTML(text);
    // Where char is signed, a byte of a non-ASCII character is negative and would pass the
    // comparison without the cast.
    EXPECT_TRUE(std::all_of(ascii.begin(), ascii.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_EQ(cvn_stringByUnescapingFromHTML(ascii), text);
    // The other escaper leaves some non-ASCII characters in place, yet its output must lead back
    // to the same text.
    EXPECT_EQ(cvn_stringByUnescapingFromHTML(cvn_stringByEscapingForHTML(text)), text);
  }
}

TEST(FeedTextTest, WhiteSpaceTagsLinksAndLineBreaks) {
  // The bytes E2 80 A9 are U+2029, which counts as white space and is trimmed at the end like the
  // blanks.
  EXPECT_EQ(stringByRemovingNewLinesAndWhitespace(" \t a \n\n b\xE2\x80\xA9 "), "a b");
  EXPECT_EQ(stringByRemovingNewLinesAndWhitespace("already clean"), "already clean");

  // The adjacent "</p><br/>" leaves a single space, not two. Text without tags keeps its double
  // space, unlike in the function above.
  EXPECT_EQ(stringByStrippingTags("<p>Hello <strong>big</strong> <em>world</em></p><br/>x"), "Hello big world x");
  EXPECT_EQ(stringByStrippingTags("no tags  here"), "no tags  here");

  // "\r\n" counts as one break, so the four separators give four tags.
  EXPECT_EQ(stringWithNewLinesAsBRs("a\r\nb\nc\rd\fe"), "a<br />b<br />c<br />d<br />e");

  // The full stop after "c=2" ends the sentence and stays outside the link, while the ampersand
  // goes into the href as it is.
  EXPECT_EQ(stringByLinkifyingURLs("see https://example.org/a?b=1&c=2. or http://x.y"),
            "see <a href=\"https://example.org/a?b=1&c=2\" class=\"linkified\">https://example.org/a?b=1&c=2</a>. or "
            "<a href=\"http://x.y\" class=\"linkified\">http://x.y</a>");
  // Already a link's attribute, or no dot in the host: left alone.
  EXPECT_EQ(stringByLinkifyingURLs("<a href=\"http://example.org\">x</a> http://localhost"),
            "<a href=\"http://example.org\">x</a> http://localhost");
}

TEST(FeedTextTest, InternetDatesByHint) {
  using std::chrono::sys_days;
  // Builds the expected moment from parts in UTC, so the rows below must state their times after
  // the offset has been applied.
  const auto at = [](int y, unsigned m, unsigned d, int h, int min, int s, int ms = 0) {
    return platform::Date(sys_days(std::chrono::year(y) / m / d) + std::chrono::hours(h) + std::chrono::minutes(min) +
                          std::chrono::seconds(s) + std::chrono::milliseconds(ms));
  };
  // An offset is subtracted to reach UTC: 13:05:30 +0200 is 11:05:30, and 11:05:30-05:00 is
  // 16:05:30. Without a zone the time is taken as UTC, and missing seconds are 0. The last row
  // pairs an RFC 3339 text with the other hint: a hint does not rule out the other format.
  const struct {
    const char* text;
    DateFormatHint hint;
    platform::Date expected;
  } cases[] = {
      {"Tue, 3 Jun 2008 11:05:30 GMT", DateFormatHint::RFC822, at(2008, 6, 3, 11, 5, 30)},
      {"tue, 03 jun 2008 11:05 GMT", DateFormatHint::RFC822, at(2008, 6, 3, 11, 5, 0)},
      {"Tue, 3 Jun 2008 13:05:30 +0200", DateFormatHint::RFC822, at(2008, 6, 3, 11, 5, 30)},
      {"3 Jun 2008 11:05:30", DateFormatHint::None, at(2008, 6, 3, 11, 5, 30)},
      {"2008-06-03T11:05:30.123+02:00", DateFormatHint::RFC3339, at(2008, 6, 3, 9, 5, 30, 123)},
      {"2008-06-03T11:05:30Z", DateFormatHint::RFC3339, at(2008, 6, 3, 11, 5, 30)},
      {"2008-06-03t11:05:30-05:00", DateFormatHint::RFC3339, at(2008, 6, 3, 16, 5, 30)},
      {"2008-06-03T11:05:30", DateFormatHint::RFC822, at(2008, 6, 3, 11, 5, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<platform::Date> date = dateFromInternetDateTimeString(c.text, c.hint);
    // Dereferencing an empty optional is undefined, so an unreadable row ends the test here.
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(*date, c.expected);
  }
  // The reference date is the start of 2001 in UTC, so one second and 500 ms after it give 1.5.
  EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(at(2001, 1, 1, 0, 0, 1, 500)), 1.5);
}

TEST(FeedTextTest, UnreadableDatesAreNoneAndLogged) {
  // The log is built on the defaults and the defaults on a path in the folder; being destroyed in
  // reverse order, each outlives what was built on it.
  testing_support::TemporaryDirectory folder;
  platform::UserDefaults defaults(folder / "defaults.plist");
  testing_support::CapturedTechnicalLog log(defaults);
  EXPECT_FALSE(dateFromInternetDateTimeString("yesterday at noon", DateFormatHint::RFC822));
  EXPECT_FALSE(dateFromInternetDateTimeString(std::nullopt, DateFormatHint::RFC3339));
  // The shape is right, but February has no 30th day, so the date must not roll over into March.
  EXPECT_FALSE(dateFromRFC3339String("2008-02-30T10:00:00Z"));
  // Numbers long enough to break the formatters are no date.
  EXPECT_FALSE(dateFromRFC3339String("2008-06-03T11:05:30.1" + std::string(50, '5') + "+0200"));
  EXPECT_FALSE(dateFromRFC822String("Tue, 3 Jun 2008 11:05:30 +" + std::string(60, '1')));
  // One unreadable text gives a line for each format, as both are tried despite the RFC 822 hint.
  EXPECT_EQ(log.linesWith("Could not parse RFC822 date: \"yesterday at noon\" Possible invalid format."), 1u);
  EXPECT_EQ(log.linesWith("Could not parse RFC3339 date: \"yesterday at noon\" Possible invalid format."), 1u);
  EXPECT_EQ(log.linesWith("Could not parse RFC3339 date: \"2008-02-30T10:00:00Z\""), 1u);
}

}  // namespace
}  // namespace graphics::projects
