/*
 * Checks property lists in both directions: values are written as XML and compared byte for byte,
 * and XML or binary input is read back and compared as values. Small helpers build dates, byte
 * blobs, deep nesting and UTF-16 text, and BinaryPlist assembles binary documents by hand so that
 * single bytes can be made wrong. Most tests run a table of named cases, with SCOPED_TRACE putting
 * the case name into a failure. Refusals are checked by error domain and code, then by message,
 * key path or byte offset. The last group hands documents to Python's plistlib and is skipped
 * where python3 cannot be run.
 */
#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "platform/files/Files.h"
#include "platform/plist/PropertyListDetail.h"
#include "tests/common/TemporaryDirectory.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::year;

// The layout tests compare whole documents, so these bytes must match the writer's header exactly,
// line feeds included.
constexpr std::string_view kPrologue =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// The body has to end with its own line feed, because the closing tag is put directly behind it.
std::string document(std::string_view body) { return std::string(kPrologue) + std::string(body) + "</plist>\n"; }

// The year is a signed int so that tests can go outside 0 to 9999, as with -1 and 10000. Without a
// time of day the result is midnight UTC.
Date dateOf(int y, unsigned m, unsigned d, std::chrono::microseconds timeOfDay = {}) {
  return Date{sys_days{year{y} / m / d}} + timeOfDay;
}

// Parentheses are needed here: braces would make a two-byte list of count and 0. Zero bytes are
// handy because Base64 turns each full group of three into "AAAA", so expected line lengths can be
// counted.
Data zeros(std::size_t count) { return Data(count, 0); }

// Puts the low byte of each code unit first. The caller supplies the byte-order mark as U+FEFF,
// which comes out as FF FE.
std::string utf16LittleEndian(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

// Wraps from the inside out: nested(x, 2) gives [[x]], and zero levels give the value back
// unchanged.
Value nested(Value inner, int levels) {
  for (int i = 0; i < levels; ++i) inner = Value(Array{std::move(inner)});
  return inner;
}

// Equality that treats NaN as equal to itself (Value's == follows double's).
bool sameValue(const Value& a, const Value& b) {
  // This has to come before the general comparison, where two NaNs would count as different.
  if (a.isReal() && b.isReal() && std::isnan(*a.real()) && std::isnan(*b.real())) return true;
  if (a.type() != b.type()) return false;
  if (const Array* array = a.array()) {
    // The types are known to be equal by now, so b holds an array too and the pointer can be
    // followed.
    const Array& other = *b.array();
    if (array->size() != other.size()) return false;
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (!sameValue((*array)[i], other[i])) return false;
    }
    return true;
  }
  if (const Dictionary* dictionary = a.dictionary()) {
    const Dictionary& other = *b.dictionary();
    if (dictionary->size() != other.size()) return false;
    // Both dictionaries are walked in step, which relies on their iterating in the same key order.
    // The size check above keeps j from running past its end.
    for (auto i = dictionary->begin(), j = other.begin(); i != dictionary->end(); ++i, ++j) {
      if (i->first != j->first || !sameValue(i->second, j->second)) return false;
    }
    return true;
  }
  // Scalars end up here, so 0.0 and -0.0 count as the same value; a test that cares about the sign
  // has to look at it separately.
  return a == b;
}

// ---------------------------------------------------------------------------
// Writer layout

TEST(PropertyListWriterTest, WritesTheExactLayout) {
  // The body leaves out what document() adds. The data cases fix the line width at 76 columns less
  // 8 for each level, but at least 16. At the top, 57 of the 58 zero bytes fill 76 columns and the
  // last gives "AA==". One level in, 51 bytes fill 68 columns and the other 9 of 60 give 12
  // letters. Nine levels in, 76 - 72 would leave 4, so 16 columns hold 12 bytes and the thirteenth
  // gives "AA==".
  struct Case {
    const char* name;
    Value value;
    std::string body;
  } cases[] = {
      {"escaped string in dict", Value(Dictionary{{"a", Value("x & <y>")}}),
       "<dict>\n\t<key>a</key>\n\t<string>x &amp; &lt;y&gt;</string>\n</dict>\n"},
      {"empty containers and string", Value(Dictionary{{"d", Value(Dictionary{})}, {"l", Value(Array{})}, {"s", Value("")}}),
       "<dict>\n\t<key>d</key>\n\t<dict/>\n\t<key>l</key>\n\t<array/>\n\t<key>s</key>\n\t<string></string>\n</dict>\n"},
      {"empty top-level dict", Value(Dictionary{}), "<dict/>\n"},
      {"keys in UTF-8 byte order, escaped",
       Value(Dictionary{{"\xC3\xA9", Value(1)}, {"a", Value(2)}, {"B", Value(3)}, {"", Value(4)}, {"<&>", Value(5)}}),
       "<dict>\n\t<key></key>\n\t<integer>4</integer>\n\t<key>&lt;&amp;&gt;</key>\n\t<integer>5</integer>\n"
       "\t<key>B</key>\n\t<integer>3</integer>\n\t<key>a</key>\n\t<integer>2</integer>\n"
       "\t<key>\xC3\xA9</key>\n\t<integer>1</integer>\n</dict>\n"},
      {"booleans and integers",
       Value(Array{Value(true), Value(false), Value(0), Value(-1), Value(std::numeric_limits<std::int64_t>::min()),
                   Value(std::numeric_limits<std::int64_t>::max())}),
       "<array>\n\t<true/>\n\t<false/>\n\t<integer>0</integer>\n\t<integer>-1</integer>\n"
       "\t<integer>-9223372036854775808</integer>\n\t<integer>9223372036854775807</integer>\n</array>\n"},
      {"reals as %.17g",
       Value(Array{Value(1.0), Value(0.1), Value(-0.0), Value(1e21), Value(1.5e-7),
                   Value(std::numeric_limits<double>::quiet_NaN()), Value(std::numeric_limits<double>::infinity()),
                   Value(-std::numeric_limits<double>::infinity())}),
       "<array>\n\t<real>1</real>\n\t<real>0.10000000000000001</real>\n\t<real>-0</real>\n\t<real>1e+21</real>\n"
       "\t<real>1.4999999999999999e-07</real>\n\t<real>nan</real>\n\t<real>+infinity</real>\n"
       "\t<real>-infinity</real>\n</array>\n"},
      {"dates in whole UTC seconds, rounded toward the past",
       Value(Array{Value(dateOf(2024, 1, 2, 3h + 4min + 5s + 999999us)), Value(dateOf(1969, 12, 31, 23h + 59min + 59s + 500000us)),
                   Value(dateOf(0, 1, 1)), Value(dateOf(9999, 12, 31, 23h + 59min + 59s))}),
       "<array>\n\t<date>2024-01-02T03:04:05Z</date>\n\t<date>1969-12-31T23:59:59Z</date>\n"
       "\t<date>0000-01-01T00:00:00Z</date>\n\t<date>9999-12-31T23:59:59Z</date>\n</array>\n"},
      {"top-level data, 76 columns", Value(zeros(58)),
       "<data>\n" + std::string(76, 'A') + "\nAA==\n</data>\n"},
      {"data one level in, 68 columns; empty data",
       Value(Dictionary{{"d", Value(zeros(60))}, {"e", Value(Data{})}, {"h", Value(Data{'h', 'e', 'l', 'l', 'o'})}}),
       "<dict>\n\t<key>d</key>\n\t<data>\n\t" + std::string(68, 'A') + "\n\tAAAAAAAAAAAA\n\t</data>\n"
       "\t<key>e</key>\n\t<data>\n\t</data>\n\t<key>h</key>\n\t<data>\n\taGVsbG8=\n\t</data>\n</dict>\n"},
      {"deep data keeps 16 columns", nested(Value(zeros(13)), 9),
       "<array>\n\t<array>\n\t\t<array>\n\t\t\t<array>\n\t\t\t\t<array>\n\t\t\t\t\t<array>\n\t\t\t\t\t\t<array>\n"
       "\t\t\t\t\t\t\t<array>\n\t\t\t\t\t\t\t\t<array>\n\t\t\t\t\t\t\t\t\t<data>\n"
       "\t\t\t\t\t\t\t\t\tAAAAAAAAAAAAAAAA\n\t\t\t\t\t\t\t\t\tAA==\n\t\t\t\t\t\t\t\t\t</data>\n"
       "\t\t\t\t\t\t\t\t</array>\n\t\t\t\t\t\t\t</array>\n\t\t\t\t\t\t</array>\n\t\t\t\t\t</array>\n"
       "\t\t\t\t</array>\n\t\t\t</array>\n\t\t</array>\n\t</array>\n</array>\n"},
      {"tab, newline and carriage return are written as they are", Value("a\tb\nc\rd"),
       "<string>a\tb\nc\rd</string>\n"},
  };
  // The date case half a second before 1970 shows why rounding goes toward the past: cutting -0.5
  // seconds toward zero would give 1970-01-01T00:00:00Z instead of 1969-12-31T23:59:59Z.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> written = writePropertyList(c.value);
    // The assertion has to stop the test here, since the next line dereferences the result.
    ASSERT_TRUE(written.ok()) << written.error().describe();
    EXPECT_EQ(*written, document(c.body));
  }
}

// Plain text is recognised eight bytes at a time: a character to escape or
// refuse must be found wherever it sits in a text of any length, and long
// lines and lines indented past the writer's indentation table come out the
// same.
TEST(PropertyListWriterTest, FindsWhatNeedsEscapingAtEveryPosition) {
  // The character is a std::string rather than a char because the accented letter takes two bytes
  // and the NUL has to keep its length of one.
  struct Special {
    std::string character;
    std::string written;  // empty: refused
  } specials[] = {{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\t", "\t"}, {"\n", "\n"}, {"\r", "\r"},
                  {"\xC3\xA9", "\xC3\xA9"}, {"\x01", ""}, {"\x1f", ""}, {std::string(1, '\0'), ""}};
  // Every length up to 20: short texts are tested through overlapping loads.
  for (const Special& special : specials) {
    // These lengths lie below, at and above one and two blocks of eight, so a special character
    // meets full blocks as well as the leftover bytes at the end.
    for (std::size_t length = 1; length <= 20; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        // The first byte is shown as a number because control characters would not be visible in
        // the failure message.
        SCOPED_TRACE(testing::Message() << "character " << static_cast<int>(special.character[0]) << " at " << at
                                        << " of " << length);
        std::string text(length, 'x');
        // One x makes way for the whole character, so the two-byte letter leaves the text one byte
        // longer than length.
        text.replace(at, 1, special.character);
        Result<std::string> written = writePropertyList(Value(text));
        // An empty replacement marks a character the writer must refuse; there is no output to
        // compare, so the loop moves on.
        if (special.written.empty()) {
          EXPECT_FALSE(written.ok());
          continue;
        }
        // The replacement goes in at the same index as in the input, so a character escaped in the
        // wrong place fails as surely as one that was missed.
        std::string expected(length, 'x');
        expected.replace(at, 1, special.written);
        ASSERT_TRUE(written.ok()) << written.error().describe();
        EXPECT_EQ(*written, document("<string>" + expected + "</string>\n"));
      }
    }
  }
  const std::string longText(300, 'y');
  EXPECT_EQ(*writePropertyList(Value(longText)), document("<string>" + longText + "</string>\n"));
  // The expected text grows from the innermost line outward. The leaf has 20 tabs, and the loop
  // body sees level run from 19 down to 0 because the decrement follows the test.
  std::string deep = std::string(20, '\t') + "<string>z</string>\n";
  for (std::size_t level = 20; level-- > 0;) {
    deep = std::string(level, '\t') + "<array>\n" + deep + std::string(level, '\t') + "</array>\n";
  }
  EXPECT_EQ(*writePropertyList(nested(Value("z"), 20)), document(deep));
}

// Reals are written with their own digit routine where the integer part is
// exact; it must agree with printf everywhere, ties and carries included.
TEST(PropertyListWriterTest, RealsHaveTheDigitsOfPrintf) {
  // Hand-picked edges: exact halves, neighbours of 1.0, the area around 2^53 where doubles stop
  // holding odd integers, and both ends of the range. Some literals are not what they seem:
  // 9.99999999999999999 is already 10 once stored as a double.
  std::vector<double> reals = {1.0, -1.0, 1.5, 2.5, 0.5 + 0x1p52, 0x1p53 - 1, 0x1p53, 0x1p53 + 2, 1e15 + 0.5,
                               9.99999999999999999, 99999.999999999999, 9999999999999998.0, 1765500000.123456,
                               std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), 0.99999999999999989, 1e16, 1e-5,
                               -0.0, 5e-324, std::numeric_limits<double>::max(), 123456.789};
  // The fixed seed gives the same numbers on each run, so a mismatch can be reproduced.
  std::mt19937_64 random(20261212);
  // Each round adds two numbers, 400,000 in all.
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns around the routine's range, and timestamps in
    // microseconds as logs carry them.
    const std::uint64_t bits = (std::uint64_t{random() % 80 + 1000} << 52) | (random() & ((std::uint64_t{1} << 52) - 1));
    // The exponent field lies between 1000 and 1079. Less the bias of 1023 that is -23 to 56, so
    // magnitudes run from 2^-23 to just below 2^57, with the sign alternating.
    reals.push_back((i % 2 ? -1 : 1) * std::bit_cast<double>(bits));
    // The count of microseconds stays below 4e15 and so below 2^53, which means it converts to
    // double exactly; the division by 1e6 is the one step that rounds.
    reals.push_back(static_cast<double>(static_cast<std::int64_t>(random() % 4'000'000'000'000'000)) / 1e6);
  }
  for (double real : reals) {
    // With 17 digits the longest text is a sign, the digits with their point and a three-digit
    // exponent, 24 characters, so 64 leave ample room for the terminator.
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.17g", real);
    char written[detail::kRealTextCapacity];
    // The string is built from the buffer and what formatReal returns, so the routine need not
    // write a terminator. The first mismatch stops the test, and the hexadecimal form identifies
    // the exact double where decimal digits are what is in doubt.
    ASSERT_EQ(std::string(written, detail::formatReal(real, written)), expected) << std::hexfloat << real;
  }
}

// Each refusal must come with the code UnsupportedValue and the key path of the offending value.
// Keys are joined by dots and array indexes stand in brackets: in {a: {b: [1, none]}} the path is
// "a.b[1]", and for the top value it is empty.
TEST(PropertyListWriterTest, RefusesValuesNoReaderCouldRead) {
  // Strings holding a NUL are built with an explicit length, since a plain literal would end at
  // the NUL and the case would test a harmless string. The surrogate case is the three-byte form
  // of U+D800, which UTF-8 does not allow.
  struct Case {
    const char* name;
    Value value;
    std::string keyPath;
  } cases[] = {
      {"none at the top", Value(), ""},
      {"none inside", Value(Dictionary{{"a", Value(Dictionary{{"b", Value(Array{Value(1), Value()})}})}}), "a.b[1]"},
      {"control character in a string", Value(Array{Value("ok"), Value(std::string("bell\x07"))}), "[1]"},
      {"NUL in a string", Value(std::string("a\0b", 3)), ""},
      {"control character in a key", Value(Dictionary{{"k\x1b", Value(1)}}), "k\x1b"},
      {"invalid UTF-8", Value(Dictionary{{"s", Value("\xC3(")}}), "s"},
      {"encoded surrogate", Value("\xED\xA0\x80"), ""},
      {"U+FFFF", Value("\xEF\xBF\xBF"), ""},
      {"date past year 9999", Value(Dictionary{{"when", Value(dateOf(10000, 1, 1))}}), "when"},
      {"date before year 0", Value(dateOf(-1, 12, 31)), ""},
      {"nesting too deep", nested(Value(1), kPropertyListMaxDepth + 1), std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> written = writePropertyList(c.value);
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(written.error().is(kPropertyListErrorDomain, PropertyListErrorCode::UnsupportedValue))
        << written.error().describe();
    // The name is wrapped in a string_view so that characters are compared and not pointers. The
    // nesting case gives no key path to expect; its path would be a long run of "[0]".
    if (std::string_view(c.name) != "nesting too deep") {
      EXPECT_EQ(written.error().userInfo.at(kPropertyListKeyPathKey), Value(c.keyPath));
    }
  }
  // The deepest nesting the reader accepts is still writable.
  EXPECT_TRUE(writePropertyList(nested(Value(1), kPropertyListMaxDepth)).ok());
}

// Written a part at a time, a document has the bytes of the whole, whatever
// the part size; a value that cannot be written fails the part that reaches
// it with writePropertyList's error and leaves that part out.
TEST(PropertyListWriterTest, WritingInPartsGivesTheBytesOfTheWhole) {
  // The replacements keep the length at 10,000. After the ampersand at 4094, the two-byte letter
  // takes 4095 and 4096, one byte on each side of the slice boundary, and the "<" follows at once
  // at 4097, so escaping must resume correctly after the split.
  std::string longText(10000, 'w');
  longText.replace(4094, 1, "&");
  longText.replace(4095, 2, "\xC3\xA9");  // a character across the writer's 4096-byte slices
  longText.replace(4097, 1, "<");
  // Many small entries give the writer plenty of places to stop between tags. Most of the i / 3.0
  // values need all their digits, and each name holds an ampersand to escape.
  Array clips;
  for (int i = 0; i < 300; ++i) {
    clips.push_back(Value(Dictionary{{"name", Value("Clip " + std::to_string(i) + " & more")},
                                     {"in", Value(i / 3.0)},
                                     {"points", Value(Array{Value(i), Value(Dictionary{})})}}));
  }
  // These range from a scalar and an empty container to one long string, a wide array and a deep
  // chain, so parts end inside a text, between siblings and while many containers are open.
  const Value values[] = {Value("x"), Value(Array{}), Value(longText), Value(std::move(clips)),
                          nested(Value(Dictionary{{"leaf", Value(Data(100, 7))}}), 30)};
  for (const Value& value : values) {
    const std::string whole = *writePropertyList(value);
    // A limit of one byte makes the writer stop as often as it can, while 1 << 20 bytes is more
    // than any of these documents needs, so each then comes out as a single part.
    for (const std::size_t partBytes : {std::size_t{1}, std::size_t{100}, std::size_t{4096}, std::size_t{1} << 20}) {
      SCOPED_TRACE(testing::Message() << value.describe().substr(0, 40) << ", parts of " << partBytes);
      // One writer serves the whole loop, because it remembers between calls how far it has come.
      PropertyListXmlWriter writer(value);
      std::string joined;
      std::size_t parts = 0;
      while (true) {
        const std::size_t before = joined.size();
        Result<bool> done = writer.writeSome(joined, partBytes);
        ASSERT_TRUE(done.ok()) << done.error().describe();
        ++parts;
        if (*done) break;
        // An unfinished part must add at least the requested bytes. This also guarantees that the
        // loop ends, since a writer that made no progress would fail here.
        ASSERT_GE(joined.size() - before, partBytes);
      }
      EXPECT_EQ(joined, whole);
      // Unfinished parts each hold at least partBytes, so for a document of 250 bytes and parts of
      // 100 there are at most two of them, plus the final one: 250 / 100 + 1 = 3.
      EXPECT_LE(parts, whole.size() / partBytes + 1);
    }
  }

  // Two good items come to a little over 10,000 bytes. A first part of 6000 can therefore stop
  // before the third item, and 6000 more must run into its bad name.
  Array withBadClip(3, Value(Dictionary{{"name", Value(std::string(5000, 'n'))}}));
  (*withBadClip[2].dictionary())["name"] = Value("bell\x07");
  const Value bad(std::move(withBadClip));
  PropertyListXmlWriter writer(bad);
  // Text already in the output shows that the writer appends to it, and that a failure does not
  // clear it.
  std::string out = "kept";
  Result<bool> first = writer.writeSome(out, 6000);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(*first);
  // This is the size after the good part. The failing call must leave it unchanged, which means
  // that whatever it had written before reaching the bad name is taken back.
  const std::size_t written = out.size();
  Result<bool> failed = writer.writeSome(out, 6000);
  ASSERT_FALSE(failed.ok());
  // The message must not depend on how the document was written, so it is compared with the one
  // from a single whole write.
  EXPECT_EQ(failed.error().localizedDescription, writePropertyList(bad).error().localizedDescription);
  EXPECT_EQ(failed.error().userInfo.at(kPropertyListKeyPathKey), Value("[2].name"));
  EXPECT_EQ(out.size(), written);
  EXPECT_EQ(out.substr(0, 4), "kept");
}

// ---------------------------------------------------------------------------
// Round trips

Value variedValue() {
  // The value has to survive a comparison with ==, which is why NaN is missing here and the dates
  // carry whole seconds, as the writer drops fractions. The text with "]]>" and quotes, the mixed
  // line endings and the whitespace-only string are those a careless XML reader would alter.
  return Value(Dictionary{
      {"string", Value("caf\xC3\xA9 \xF0\x9F\x8E\xAC & <tags> ]]> \"quotes\" 'apostrophes'")},
      {"whitespace", Value("  \t ")},
      {"lines", Value("one\ntwo\r\nthree\r")},
      {"", Value("empty key")},
      {"integers", Value(Array{Value(0), Value(-42), Value(std::numeric_limits<std::int64_t>::min()),
                               Value(std::numeric_limits<std::int64_t>::max())})},
      {"reals", Value(Array{Value(0.1), Value(-2.5e-300), Value(1e300), Value(3.0),
                            Value(std::numeric_limits<double>::infinity()), Value(std::numeric_limits<double>::denorm_min())})},
      {"flags", Value(Array{Value(true), Value(false)})},
      {"dates", Value(Array{Value(dateOf(2024, 2, 29, 23h + 59min + 59s)), Value(dateOf(1901, 1, 1))})},
      {"data", Value(Array{Value(Data{}), Value(Data{0, 1, 2, 255}), Value(zeros(200))})},
      {"nested", Value(Dictionary{{"empty dict", Value(Dictionary{})},
                                  {"empty array", Value(Array{})},
                                  {"deep", nested(Value(Dictionary{{"leaf", Value("x")}}), 20)}})},
  });
}

// The comparison uses == on purpose: reals must come back exactly, from the smallest denormal to
// infinity, and carriage returns must not be folded into line feeds.
TEST(PropertyListRoundTripTest, WriteThenReadGivesTheSameValue) {
  Value value = variedValue();
  Result<std::string> written = writePropertyList(value);
  ASSERT_TRUE(written.ok()) << written.error().describe();
  Result<Value> read = readPropertyList(*written);
  ASSERT_TRUE(read.ok()) << read.error().describe();
  EXPECT_EQ(*read, value);
  // Writing again gives the same bytes: the digest of a document is stable.
  Result<std::string> rewritten = writePropertyList(*read);
  ASSERT_TRUE(rewritten.ok());
  EXPECT_EQ(*rewritten, *written);

  // NaN is checked on its own because == would call it different from itself.
  Value nan(std::numeric_limits<double>::quiet_NaN());
  Result<Value> nanRead = readPropertyList(*writePropertyList(nan));
  ASSERT_TRUE(nanRead.ok());
  EXPECT_TRUE(std::isnan(*nanRead->real()));
}

// Covers the file functions: the way there and back, a refused write, a missing file and a
// malformed one, each failure with its own error code.
TEST(PropertyListRoundTripTest, FilesAreWrittenAndReadBack) {
  testing_support::TemporaryDirectory folder;
  const auto path = folder / "settings.plist";
  ASSERT_TRUE(writePropertyListFile(path, variedValue()).ok());
  Result<Value> read = readPropertyListFile(path);
  ASSERT_TRUE(read.ok()) << read.error().describe();
  EXPECT_EQ(*read, variedValue());

  // A refused value leaves the file as it was.
  Status refused = writePropertyListFile(path, Value(Array{Value()}));
  // The array holds a value of no type, which XML property lists cannot express. The refusal must
  // come before the file is touched, as the next read proves by finding the earlier content.
  EXPECT_TRUE(refused.error().is(kPropertyListErrorDomain, PropertyListErrorCode::UnsupportedValue));
  EXPECT_EQ(*readPropertyListFile(path), variedValue());

  Result<Value> missing = readPropertyListFile(folder / "missing.plist");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(kPropertyListErrorDomain, PropertyListErrorCode::FileUnreadable));

  // The XML here is well formed and only the number is bad, so the error comes from the value and
  // not from the XML syntax.
  ASSERT_TRUE(writeFileAtomically(folder / "bad.plist", "<plist><integer>x</integer></plist>").ok());
  Result<Value> bad = readPropertyListFile(folder / "bad.plist");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().is(kPropertyListErrorDomain, PropertyListErrorCode::Malformed));
  // The file version of the reader has to add the file's name to the message, since the text alone
  // does not tell which document was wrong.
  EXPECT_NE(bad.error().localizedDescription.find("bad.plist"), std::string::npos);
}

// ---------------------------------------------------------------------------
// XML reader

TEST(PropertyListReaderTest, AcceptsAnyWellFormedXmlLayout) {
  // The table fixes what the reader lets pass. Numbers may have blanks around them, a plus sign or
  // a hexadecimal form, and 007 is decimal 7. Reals too large become infinity and those too small
  // become 0. Missing parts of a date take their lowest value, so 2024-03Z is midnight on 1 March.
  // Strings keep their blanks even around a comment, so one blank on each side gives two.
  struct Case {
    const char* name;
    std::string xml;
    Value expected;
  } cases[] = {
      {"no prologue, odd indentation, comments",
       "<plist>  <!-- c --> <dict>\n<!-- k -->  <key>a</key>\r\n\t\t  <integer> 7 </integer><key>b</key><true/>"
       "<?pi x?></dict>\n</plist>",
       Value(Dictionary{{"a", Value(7)}, {"b", Value(true)}})},
      {"bare value without <plist>", "<array><string>x</string></array>", Value(Array{Value("x")})},
      {"CDATA and references", "<plist><string>&#65;&#x42;&amp;&lt;&gt;&quot;&apos;<![CDATA[<&]]>\xC3\xA9</string></plist>",
       Value("AB&<>\"'<&\xC3\xA9")},
      {"empty and whitespace strings", "<plist><array><string/><string></string><string> \t </string></array></plist>",
       Value(Array{Value(""), Value(""), Value(" \t ")})},
      {"whitespace beside CDATA, comments and instructions is kept",
       "<array>\n  <string> <![CDATA[x]]> </string>\n  <string> <!-- c --> </string>\n  <string>a<?pi?> b</string>\n"
       "  <string><!-- only a comment --></string>\n</array>",
       Value(Array{Value(" x "), Value("  "), Value("a b"), Value("")})},
      {"integers", "<array><integer>-9223372036854775808</integer><integer>+5</integer><integer>0x7fFFffFFffFFffFF</integer>"
                   "<integer>-0x10</integer><integer>007</integer></array>",
       Value(Array{Value(std::numeric_limits<std::int64_t>::min()), Value(5), Value(std::numeric_limits<std::int64_t>::max()),
                   Value(-16), Value(7)})},
      {"reals", "<array><real>1e3</real><real>-2.5E-3</real><real>.5</real><real>inf</real><real>+infinity</real>"
                "<real>-Infinity</real><real>-inf</real><real>7</real><real>1e999</real><real>1e-999</real></array>",
       Value(Array{Value(1000.0), Value(-0.0025), Value(0.5), Value(HUGE_VAL), Value(HUGE_VAL), Value(-HUGE_VAL),
                   Value(-HUGE_VAL), Value(7.0), Value(HUGE_VAL), Value(0.0)})},
      {"dates, partial and with a fraction",
       "<array><date>2024-01-02T03:04:05Z</date><date>2024-01-02T03:04:05.25Z</date><date>2024-03Z</date>"
       "<date>2024-02-29T10Z</date><date>1969-07-20T20:17:40Z</date></array>",
       Value(Array{Value(dateOf(2024, 1, 2, 3h + 4min + 5s)), Value(dateOf(2024, 1, 2, 3h + 4min + 5s + 250000us)),
                   Value(dateOf(2024, 3, 1)), Value(dateOf(2024, 2, 29, 10h)), Value(dateOf(1969, 7, 20, 20h + 17min + 40s))})},
      {"data with embedded whitespace, missing padding", "<array><data>\n\taGVs\n\tbG8=\n</data><data>aGk</data><data/></array>",
       Value(Array{Value(Data{'h', 'e', 'l', 'l', 'o'}), Value(Data{'h', 'i'}), Value(Data{})})},
      {"duplicate keys: the last wins", "<dict><key>k</key><integer>1</integer><key>k</key><integer>2</integer></dict>",
       Value(Dictionary{{"k", Value(2)}})},
      {"unsorted keys", "<dict><key>b</key><integer>1</integer><key>a</key><integer>2</integer></dict>",
       Value(Dictionary{{"a", Value(2)}, {"b", Value(1)}})},
      {"UTF-16 with a byte-order mark", utf16LittleEndian(u"\uFEFF<plist><string>\u00e9</string></plist>"),
       Value("\xC3\xA9")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Value> read = readPropertyList(c.xml);
    ASSERT_TRUE(read.ok()) << read.error().describe();
    // On failure the value that was read is printed, since the case name tells what was expected
    // but not what came back.
    EXPECT_TRUE(sameValue(*read, c.expected)) << read->describe();
  }
  // Covers letter case and surrounding blanks in one go. It stands apart from the table because a
  // NaN says nothing beyond isnan.
  Result<Value> nan = readPropertyList("<real> NaN </real>");
  ASSERT_TRUE(nan.ok());
  EXPECT_TRUE(std::isnan(*nan->real()));
}

// Each case gives a fragment of the message, so the wording around it may change. An empty key
// path and "-" differ: empty means the fault lies in the top value itself, while "-" leaves the
// path unchecked, as for broken XML syntax.
TEST(PropertyListReaderTest, RefusesMalformedInputSayingWhereAndWhat) {
  struct Case {
    const char* name;
    std::string input;
    std::string message;  // part of the description
    std::string keyPath;  // "-" when the error has no key path
  } cases[] = {
      {"empty input", "", "empty", "-"},
      {"truncated", "<plist><dict><key>a</key><string>b</str", "not well formed", "-"},
      {"mismatched tags", "<plist><dict></array></plist>", "not well formed", "-"},
      {"unknown element", "<plist><dict><key>a</key><dictionary/></dict></plist>", "unknown element <dictionary>", "a"},
      {"key outside a dictionary", "<plist><array><key>a</key></array></plist>", "<key> outside", "[0]"},
      {"value without key", "<dict><string>x</string></dict>", "expected <key>", ""},
      {"key without value", "<dict><key>a</key><integer>1</integer><key>b</key></dict>", "has no value", "b"},
      {"text inside a dict", "<dict>stray<key>a</key><true/></dict>", "text inside <dict>", ""},
      {"element inside a string", "<array><string>a<b/></string></array>", "unexpected <b>", "[0]"},
      {"two values in <plist>", "<plist><true/><false/></plist>", "more than one value", "-"},
      {"empty <plist>", "<plist> </plist>", "holds no value", "-"},
      {"text in <true/>", "<true>yes</true>", "holds text", ""},
      {"bad Base64", "<dict><key>d</key><data>aGVs*bG8=</data></dict>", "not Base64", "d"},
      {"Base64 after padding", "<data>aGk=aGk=</data>", "not Base64", ""},
      {"lone Base64 character", "<data>aGVsb</data>", "not Base64", ""},
      {"bad date: month 13", "<date>2024-13-01T00:00:00Z</date>", "not an ISO-8601", ""},
      {"bad date: no zone", "<array><date>2024-01-02T03:04:05</date></array>", "not an ISO-8601", "[0]"},
      {"bad date: February 30", "<date>2023-02-29T00:00:00Z</date>", "not an ISO-8601", ""},
      {"bad date: space separator", "<date>2024-01-02 03:04:05Z</date>", "not an ISO-8601", ""},
      {"integer past int64", "<integer>9223372036854775808</integer>", "does not fit in 64 bits", ""},
      {"integer at uint64 max", "<integer>18446744073709551615</integer>", "does not fit in 64 bits", ""},
      {"integer past uint64", "<dict><key>n</key><integer>18446744073709551616</integer></dict>", "does not fit in 64 bits", "n"},
      {"negative integer past int64", "<integer>-9223372036854775809</integer>", "does not fit in 64 bits", ""},
      {"not an integer", "<integer>12a</integer>", "is not a number", ""},
      {"empty integer", "<integer/>", "is not a number", ""},
      {"real with junk", "<real>1.5x</real>", "is not a number", ""},
      {"real with two signs", "<real>+-1</real>", "is not a number", ""},
      {"invalid UTF-8 in a string", "<string>\xC3(</string>", "not valid UTF-8", ""},
      {"invalid UTF-8 in a key", "<dict><key>\xFF</key><true/></dict>", "not valid UTF-8", ""},
      {"nesting too deep",
       [] {
         // The lambda is called on the spot to build the string inside the table. Its 600 levels
         // must stay above kPropertyListMaxDepth for the case to mean anything.
         std::string s;
         for (int i = 0; i < 600; ++i) s += "<array>";
         for (int i = 0; i < 600; ++i) s += "</array>";
         return s;
       }(),
       "too deep", "-"},
      {"unsupported binary version", "bplist15", "unsupported binary", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Value> read = readPropertyList(c.input);
    ASSERT_FALSE(read.ok());
    const Error& error = read.error();
    EXPECT_TRUE(error.is(kPropertyListErrorDomain, PropertyListErrorCode::Malformed)) << error.describe();
    // For the empty input the fragment is simply "empty"; the search needs no exact position, only
    // that the words occur.
    EXPECT_NE(error.localizedDescription.find(c.message), std::string::npos) << error.localizedDescription;
    if (c.keyPath != "-") {
      // Asserting that the entry exists comes first, because at() would throw on a missing key and
      // hide the message.
      ASSERT_TRUE(error.userInfo.count(kPropertyListKeyPathKey)) << error.localizedDescription;
      EXPECT_EQ(error.userInfo.at(kPropertyListKeyPathKey), Value(c.keyPath));
    }
  }
}

// The one-pass reader takes the plain form writers produce; what it hands on
// the tree reader reads or refuses. Where both read, they must agree.
TEST(PropertyListReaderTest, OnePassReaderAgreesWithTheTreeReader) {
  // Holds strings that need escaping, empty containers, a date, data and deep nesting, so the
  // first case takes the one-pass reader through what the writer commonly produces.
  const Value written = Value(Dictionary{
      {"name", Value("Clip & <take> \xC3\xA9")},
      {"list", Value(Array{Value(1), Value(2.5), Value(true), Value(false), Value(Array{}), Value(Dictionary{})})},
      {"when", Value(dateOf(2024, 2, 29, 10h))},
      {"blob", Value(Data(100, 7))},
      {"nested", nested(Value(Array{Value("deep"), Value(Array{Value("x")})}), 20)}});
  // The last column records which reader is responsible for a form. A false does not mean the
  // input is invalid: a processing instruction and UTF-16 are good XML that the one-pass reader
  // leaves to the tree reader.
  struct Case {
    const char* name;
    std::string xml;
    bool onePass;  // whether the one-pass reader takes it
  } cases[] = {
      {"the writer's layout", *writePropertyList(written), true},
      {"a byte-order mark and comments", "\xEF\xBB\xBF<!-- a --><plist><!-- b --><true/><!-- c --></plist><!-- d -->", true},
      {"references and CDATA", "<string>&#65;&#x1F600;&amp;<![CDATA[<&]]><!-- c -->x</string>", true},
      {"single-quoted attributes", "<?xml version='1.0' encoding='utf-8'?><plist version='1.0'><true/></plist>", true},
      {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><string>\xE9</string>", false},
      {"an internal DTD subset", "<!DOCTYPE plist [<!ENTITY e \"x\">]><string>&e;</string>", false},
      {"an unknown entity", "<string>&e;</string>", false},
      {"a reference to a surrogate", "<string>&#xD800;</string>", false},
      {"a NUL byte after the end", std::string("<true/>\0<", 9), false},
      {"a processing instruction", "<array><?pi?><true/></array>", false},
      {"whitespace CDATA in an array", "<array><![CDATA[ ]]><true/></array>", false},
      {"a misnested end tag", "<array><true/></dict>", false},
      {"a truncated document", "<plist><array><true/>", false},
      {"a key without a value", "<dict><key>a</key></dict>", false},
      {"text after the end", "<true/>x", false},
      {"UTF-16", utf16LittleEndian(u"\uFEFF<plist><string>\u00e9</string></plist>"), false},
      {"an array of dictionaries", "<plist><array>\n\t<dict><key>a</key><array><true/><array/></array></dict>"
       "<!-- </array> -->\n\t<dict/>\n\t<string>&lt;/array&gt;<![CDATA[</array>]]></string>\n</array></plist>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty result means that the reader declines and says nothing about why; finding the error
    // is left to the tree reader.
    const std::optional<Value> onePass = detail::readPlainXmlPropertyList(c.xml);
    EXPECT_EQ(onePass.has_value(), c.onePass);
    // A top-level array's elements, counted without reading them, are those the reader gives.
    const std::optional<std::size_t> count = countPlainPropertyListArrayElements(c.xml);
    // A count is expected exactly when the one-pass reader succeeds with an array on top;
    // otherwise there is none. In the array of dictionaries the answer is 3: the "</array>" in the
    // comment, in the escaped text and in the CDATA section must not end the count early.
    EXPECT_EQ(count, onePass && onePass->array() ? std::optional(onePass->array()->size()) : std::nullopt);
    const Result<Value> tree = detail::readXmlPropertyList(c.xml);
    // If the one-pass reader declined, the tree reader's result is not checked here, as it may
    // rightly go either way.
    if (onePass) {
      ASSERT_TRUE(tree.ok()) << tree.error().describe();
      EXPECT_TRUE(sameValue(*onePass, *tree));
    }
  }
  // The public entry point must give the same value, whichever reader it ends up using.
  EXPECT_TRUE(sameValue(*readPropertyList(*writePropertyList(written)), written));
}

// A reply cut short must never read as a shorter playlist: every cut before
// the closing </plist> is an error, for both readers.
TEST(PropertyListReaderTest, RefusesADocumentCutShortAnywhere) {
  // Three items are enough to have a first, a middle and a last one to cut behind.
  Array clips;
  for (int i = 0; i < 3; ++i) {
    clips.push_back(Value(Dictionary{{"clipName", Value("Evening item " + std::to_string(i))},
                                     {"clipUniqueID", Value("clip-" + std::to_string(i))},
                                     {"duration", Value(1500 + i)}}));
  }
  const std::string whole = *writePropertyList(Value(std::move(clips)));
  // Points just past the closing tag. The line feed after it is not needed for a complete
  // document, so it stays out of the range of forbidden cuts.
  const std::size_t plistEnd = whole.rfind("</plist>") + std::string_view("</plist>").size();
  // Finds an occurrence counted from zero: nth 0 is the first, 1 the second. Each further search
  // starts one byte later so that it cannot find the same place again. The text has to occur at
  // least nth + 1 times.
  const auto before = [&](std::string_view text, std::size_t nth = 0) {
    std::size_t at = whole.find(text);
    while (nth-- > 0) at = whole.find(text, at + 1);
    return at;
  };
  // Gives the offset just behind the same occurrence, so a cut there keeps the whole tag.
  const auto after = [&](std::string_view text, std::size_t nth = 0) { return before(text, nth) + text.size(); };
  struct Cut {
    const char* name;
    std::size_t length;
  };
  // The positions depend on the order of the keys: clipName, clipUniqueID, duration. The second
  // "</string>" therefore closes the first item's clipUniqueID and the cut falls before its
  // duration. The cut behind the last "</dict>" matters most, since all three items are then
  // complete and only the closing tags are missing.
  const Cut cuts[] = {
      {"inside a dict, after a key", after("</key>")},
      {"inside a dict, inside a string", before("Evening item 1") + 4},
      {"inside a dict, between two entries", after("</string>", 1)},
      {"right after an item's </dict>", after("</dict>")},
      {"between array items", before("<dict>", 1)},
      {"right after the last item's </dict>", after("</dict>", 2)},
      {"before </array>", before("</array>")},
      {"inside </array>", before("</array>") + 3},
      {"before </plist>", before("</plist>")},
      {"inside </plist>", plistEnd - 1},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    const std::string_view cutShort = std::string_view(whole).substr(0, cut.length);
    // The one-pass reader must give nothing at all, not the items it had finished before the text
    // ended.
    EXPECT_FALSE(detail::readPlainXmlPropertyList(cutShort).has_value()) << cutShort;
    const Result<Value> read = readPropertyList(cutShort);
    ASSERT_FALSE(read.ok()) << read->describe();
    EXPECT_TRUE(read.error().is(kPropertyListErrorDomain, PropertyListErrorCode::Malformed)) << read.error().describe();
  }
  // The named cuts say what kind of place failed; this loop then tries each length from the empty
  // text to one byte short of the end.
  for (std::size_t length = 0; length < plistEnd; ++length) {
    EXPECT_FALSE(readPropertyList(std::string_view(whole).substr(0, length)).ok()) << "cut after " << length << " bytes";
  }
  // The counterpart to the loop: one byte more and the document is whole, which shows that the
  // cuts failed for being short and not for another reason.
  EXPECT_TRUE(readPropertyList(std::string_view(whole).substr(0, plistEnd)).ok());
}

// The reported offset is where the bad element begins. The line with <plist> takes 8 bytes, <dict>
// 7 and the key 13, each counting its line feed, so <integer> starts at byte 28.
TEST(PropertyListReaderTest, ReportsTheByteOffsetOfAnXmlError) {
  Result<Value> read = readPropertyList("<plist>\n<dict>\n<key>a</key>\n<integer>x</integer>\n</dict>\n</plist>");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().userInfo.at(kPropertyListOffsetKey), Value(28));
  EXPECT_NE(read.error().localizedDescription.find("at byte 28, key path \"a\""), std::string::npos)
      << read.error().localizedDescription;
}

// ---------------------------------------------------------------------------
// Binary reader

// Assembles binary property lists object by object, including broken ones.
class BinaryPlist {
 public:
  // The size is the number of bytes for each object reference. One byte reaches objects 0 to 255;
  // longer chains need two.
  explicit BinaryPlist(int referenceSize = 1) : referenceSize_(referenceSize) {}

  // Takes the raw bytes of an object and gives back its index, which is what references and
  // build() expect. Nothing is checked, so a test can add a broken object or one that refers to
  // objects yet to come.
  std::size_t add(std::string object) {
    objects_.push_back(std::move(object));
    return objects_.size() - 1;
  }
  // The bytes are copied as given, without a check that they are ASCII.
  std::size_t ascii(std::string_view s) { return add(marker(0x50, s.size()) + std::string(s)); }
  // The count is in UTF-16 code units, not bytes or characters: a character outside the basic
  // plane counts as two. Units are stored with the high byte first.
  std::size_t utf16(std::u16string_view s) {
    std::string bytes = marker(0x60, s.size());
    for (char16_t unit : s) {
      bytes.push_back(static_cast<char>(unit >> 8));
      bytes.push_back(static_cast<char>(unit & 0xFF));
    }
    return add(bytes);
  }
  // The low digit of 0x13 gives the size as a power of two, 2^3 = 8 bytes. The cast to unsigned
  // keeps the two's complement bits of negative numbers.
  std::size_t integer(std::int64_t v) { return add(std::string(1, '\x13') + bigEndian(static_cast<std::uint64_t>(v), 8)); }
  std::size_t array(const std::vector<std::size_t>& refs) { return add(marker(0xA0, refs.size()) + references(refs)); }
  // The count is the number of pairs, and all key references come before all value references.
  // Both lists must therefore have the same length.
  std::size_t dict(const std::vector<std::size_t>& keys, const std::vector<std::size_t>& values) {
    return add(marker(0xD0, keys.size()) + references(keys) + references(values));
  }

  // header, objects, offset table (2-byte offsets), trailer
  std::string build(std::size_t top) const {
    // The header is 8 bytes long, so the first object always lies at offset 8.
    std::string out = "bplist00";
    std::vector<std::size_t> offsets;
    for (const std::string& object : objects_) {
      offsets.push_back(out.size());
      out += object;
    }
    const std::size_t tableOffset = out.size();
    // Two bytes for each offset mean that objects must start below 65,536, which these small
    // documents do.
    for (std::size_t offset : offsets) out += bigEndian(offset, 2);
    // Starts the 32-byte trailer: 6 filler bytes, two size bytes and three 8-byte numbers. The
    // tests that damage a trailer count back from the end: table offset at 8, top object at 16,
    // object count at 24, reference size at 25.
    out += std::string(6, '\0');
    out.push_back('\x02');  // offset size
    out.push_back(static_cast<char>(referenceSize_));
    out += bigEndian(objects_.size(), 8) + bigEndian(top, 8) + bigEndian(tableOffset, 8);
    return out;
  }

  // Gives the lowest width bytes, highest first: 258 in two bytes is 01 02. Higher bytes are
  // dropped, and the width may be at most 8 because a 64-bit value cannot be shifted further.
  static std::string bigEndian(std::uint64_t value, int width) {
    std::string out;
    for (int k = width - 1; k >= 0; --k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
    return out;
  }

 private:
  // Counts up to 14 fit in the low half of the marker byte. From 15 on that half is F and the
  // count follows as a two-byte integer object: a string of 36 characters starts 5F 11 00 24.
  static std::string marker(unsigned type, std::size_t count) {
    if (count < 15) return std::string(1, static_cast<char>(type | count));
    return std::string(1, static_cast<char>(type | 0x0F)) + "\x11" + bigEndian(count, 2);
  }
  std::string references(const std::vector<std::size_t>& refs) const {
    std::string out;
    for (std::size_t ref : refs) out += bigEndian(ref, referenceSize_);
    return out;
  }
  int referenceSize_;
  std::vector<std::string> objects_;
};

// Builds one dictionary with an entry for each kind of object. The key and value lists run in
// parallel, so each key has to be pushed together with its value.
TEST(PropertyListBinaryTest, ReadsEveryObjectType) {
  BinaryPlist plist;
  std::vector<std::size_t> keys, values;
  keys.push_back(plist.ascii("ascii"));
  values.push_back(plist.ascii("a long enough string to need a count"));
  keys.push_back(plist.ascii("utf16"));
  values.push_back(plist.utf16(u"caf\u00e9 \U0001F3AC"));
  keys.push_back(plist.ascii("ints"));
  // Shorter integers are unsigned, so the single byte FF is 255 and not -1. Eight and sixteen
  // bytes are signed: fifteen FF and one FE make -2. Literals with a NUL byte need an explicit
  // length to keep the bytes behind it.
  values.push_back(plist.array({plist.add("\x10\xFF"), plist.add(std::string("\x11\x01\x00", 3)), plist.integer(-5),
                                plist.add(std::string("\x14") + std::string(8, '\xFF') + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE")),
                                plist.add(std::string("\x14") + std::string(8, '\0') + BinaryPlist::bigEndian(7, 8))}));
  keys.push_back(plist.ascii("reals"));
  // Both widths of real: the four bytes 3F C0 00 00 are the float 1.5, the eight bytes are the
  // double nearest to 0.1.
  values.push_back(plist.array({plist.add(std::string("\x22\x3F\xC0\x00\x00", 5)),
                                plist.add(std::string("\x23\x3F\xB9\x99\x99\x99\x99\x99\x9A", 9))}));
  keys.push_back(plist.ascii("date"));
  values.push_back(plist.add(std::string("\x33\x41\xC0\x00\x00\x00\x00\x00\x00", 9)));  // 2^29 s after 2001
  keys.push_back(plist.ascii("data"));
  values.push_back(plist.add(std::string("\x43\x00\x01\xFF", 4)));
  keys.push_back(plist.ascii("flags"));
  values.push_back(plist.array({plist.add("\x09"), plist.add("\x08")}));
  keys.push_back(plist.ascii("set"));
  // A set with one member, which refers to the key string added first. Values have no set type, so
  // it is expected to come back as an array.
  values.push_back(plist.add(std::string("\xC1", 1) + std::string(1, static_cast<char>(keys[0]))));
  // The dictionary goes in last, when the indexes of all its parts are known.
  const std::size_t top = plist.dict(keys, values);

  Result<Value> read = readPropertyList(plist.build(top));
  ASSERT_TRUE(read.ok()) << read.error().describe();
  // Binary dates count from the start of 2001, which is 978307200 seconds after 1970, so that
  // number is added to the 2^29 seconds stored in the file.
  const Value expected(Dictionary{
      {"ascii", Value("a long enough string to need a count")},
      {"utf16", Value("caf\xC3\xA9 \xF0\x9F\x8E\xAC")},
      {"ints", Value(Array{Value(255), Value(256), Value(-5), Value(-2), Value(7)})},
      {"reals", Value(Array{Value(1.5), Value(0.1)})},
      {"date", Value(Date{std::chrono::seconds{978307200 + (1 << 29)}})},
      {"data", Value(Data{0, 1, 255})},
      {"flags", Value(Array{Value(true), Value(false)})},
      {"set", Value(Array{Value("ascii")})},
  });
  EXPECT_EQ(*read, expected);
}

TEST(PropertyListBinaryTest, RefusesBrokenFilesWithoutCrashingOrLooping) {
  // An empty message matches any description, because searching for an empty string always
  // succeeds. The cut-short cases use this, as what goes wrong depends on where the cut falls.
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  std::vector<Case> cases;
  {
    BinaryPlist plist;
    plist.add(std::string("\xA1\x00", 2));  // an array holding itself
    cases.push_back({"array refers to itself", plist.build(0), "cycle"});
  }
  {
    BinaryPlist plist;
    plist.add("\xA1\x01");  // [ {a: <the array>} ]
    // One pair: the key is object 2 and the value object 0, the array that holds this dictionary.
    // The cycle thus closes through a second container and not directly.
    plist.add(std::string("\xD1\x02\x00", 3));
    plist.ascii("a");
    cases.push_back({"cycle through a dictionary", plist.build(0), "cycle"});
  }
  {
    BinaryPlist plist;
    // The document has a single object, number 0, so a reference to 5 leads nowhere.
    plist.add("\xA1\x05");
    cases.push_back({"reference out of range", plist.build(0), "reference is out of range"});
  }
  {
    BinaryPlist plist;
    plist.ascii("x");
    std::string bytes = plist.build(0);
    // Behind the objects come one two-byte offset and the 32-byte trailer. Changing the offset's
    // high byte turns 0x0008 into 0x7F08.
    bytes[bytes.size() - 32 - 2] = '\x7F';  // the only offset now points far outside
    cases.push_back({"object offset out of range", bytes, "offset is out of range"});
  }
  {
    BinaryPlist plist;
    plist.ascii("x");
    std::string bytes = plist.build(0);
    bytes.replace(bytes.size() - 8, 8, BinaryPlist::bigEndian(1u << 30, 8));
    cases.push_back({"offset table outside the file", bytes, "outside the file"});
  }
  {
    BinaryPlist plist;
    plist.ascii("x");
    std::string bytes = plist.build(0);
    // With the largest 64-bit count, multiplying by the offset size of 2 would wrap around, so a
    // size check has to avoid that multiplication.
    bytes.replace(bytes.size() - 24, 8, BinaryPlist::bigEndian(~std::uint64_t{0}, 8));
    cases.push_back({"object count overflows", bytes, "outside the file"});
  }
  {
    BinaryPlist plist;
    plist.ascii("x");
    std::string bytes = plist.build(0);
    bytes.replace(bytes.size() - 16, 8, BinaryPlist::bigEndian(3, 8));
    cases.push_back({"top object out of range", bytes, "no top object"});
  }
  {
    BinaryPlist plist;
    // The count is given as an 8-byte integer and claims 2^31 characters where three follow. The
    // reader must compare it with the bytes left.
    plist.add(std::string("\x5F\x13") + BinaryPlist::bigEndian(1u << 31, 8) + "abc");
    cases.push_back({"string longer than the file", plist.build(0), "runs past the end"});
  }
  {
    BinaryPlist plist;
    // The same for an array, with a count of 2^63 - 1 and no references behind it at all.
    plist.add(std::string("\xAF\x13") + BinaryPlist::bigEndian(~std::uint64_t{0} / 2, 8));
    cases.push_back({"array count beyond the file", plist.build(0), "runs past the end"});
  }
  {
    BinaryPlist plist;
    // The high half is 1 and the low half 0, which makes 2^64. Looking at the low half alone would
    // read it as zero.
    plist.add(std::string("\x14") + BinaryPlist::bigEndian(1, 8) + BinaryPlist::bigEndian(0, 8));
    cases.push_back({"128-bit integer past int64", plist.build(0), "does not fit in 64 bits"});
  }
  {
    BinaryPlist plist;
    plist.add(std::string("\x33") + BinaryPlist::bigEndian(0x7FF0000000000000ull, 8));  // +infinity seconds
    cases.push_back({"date out of range", plist.build(0), "date is out of range"});
  }
  {
    BinaryPlist plist;
    // Two code units: D800 opens a surrogate pair, but the letter A follows instead of the second
    // half.
    plist.add(std::string("\x62\xD8\x00\x00\x41", 5));
    cases.push_back({"unpaired surrogate", plist.build(0), "surrogate"});
  }
  {
    BinaryPlist plist;
    // The two bytes would be a valid letter in UTF-8, yet this object type promises ASCII and has
    // to be refused.
    plist.add("\x52\xC3\xA9");
    cases.push_back({"non-ASCII in an ASCII string", plist.build(0), "non-ASCII"});
  }
  {
    BinaryPlist plist;
    plist.add(std::string("\x00", 1));
    cases.push_back({"null object", plist.build(0), "null or fill"});
  }
  {
    BinaryPlist plist;
    plist.add("\x71x");
    cases.push_back({"unknown object type", plist.build(0), "unknown binary object"});
  }
  {
    BinaryPlist plist;
    plist.add(std::string("\x80\x05", 2));
    cases.push_back({"UID object", plist.build(0), "unknown binary object"});
  }
  {
    BinaryPlist plist;
    // The integer is object 0 and serves as both key and value, which makes the dictionary object
    // 1 and the top.
    const std::size_t key = plist.integer(1);
    plist.dict({key}, {key});
    cases.push_back({"non-string key", plist.build(1), "key is not a string"});
  }
  {
    // Each level holds the next twice: 2^40 values from a few hundred bytes.
    BinaryPlist plist;
    std::size_t previous = plist.ascii("leaf");
    // No object contains itself, so a check for cycles does not help here. Only 41 objects are
    // stored, but the leaf is reached along 2^40 paths, and the reader has to limit the total it
    // expands.
    for (int level = 0; level < 40; ++level) previous = plist.array({previous, previous});
    cases.push_back({"shared objects expanding exponentially", plist.build(previous), "beyond the size limit"});
  }
  {
    BinaryPlist plist;
    std::string bytes = plist.build(plist.ascii("leaf"));
    // Swaps the reference size byte, the 25th from the end, for 9, more than the eight bytes of a
    // 64-bit index.
    cases.push_back({"reference size too large", bytes.substr(0, bytes.size() - 25) + "\x09" + bytes.substr(bytes.size() - 24),
                     "invalid offset or reference size"});
  }
  cases.push_back({"truncated", "bplist00\xD0", "truncated"});
  {
    BinaryPlist plist;
    // C++ leaves open which of the two strings is added first, but together they are objects 0 and
    // 1, so the dictionary is 2 either way.
    plist.dict({plist.ascii("k")}, {plist.ascii("v")});
    std::string bytes = plist.build(2);
    // Starting at 9 leaves the 8-byte header whole, so the input is still taken for a binary
    // property list and fails further on.
    for (std::size_t cut = 9; cut < bytes.size(); cut += 3) {
      cases.push_back({"cut short", bytes.substr(0, cut), ""});
    }
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Value> read = readPropertyList(c.bytes);
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(read.error().is(kPropertyListErrorDomain, PropertyListErrorCode::Malformed));
    EXPECT_NE(read.error().localizedDescription.find(c.message), std::string::npos) << read.error().localizedDescription;
    // Binary errors must carry a byte offset whatever went wrong.
    EXPECT_TRUE(read.error().userInfo.count(kPropertyListOffsetKey));
  }
}

// Checks both sides of the limit: exactly kPropertyListMaxDepth arrays around an integer can be
// read, one more cannot. The XML writer's test uses the same constant.
TEST(PropertyListBinaryTest, NestingIsCappedLikeXml) {
  auto chain = [](int depth) {
    // Two-byte references let the chain grow beyond 256 objects.
    BinaryPlist plist(2);
    std::size_t previous = plist.integer(1);
    for (int level = 0; level < depth; ++level) previous = plist.array({previous});
    return plist.build(previous);
  };
  EXPECT_TRUE(readPropertyList(chain(kPropertyListMaxDepth)).ok());
  Result<Value> tooDeep = readPropertyList(chain(kPropertyListMaxDepth + 1));
  ASSERT_FALSE(tooDeep.ok());
  EXPECT_NE(tooDeep.error().localizedDescription.find("too deep"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Second opinion from Python's plistlib

class PlistlibTest : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so a machine without python3 or its
  // plistlib reports a skip and not a failure.
  void SetUp() override {
    if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not available";
  }

  // Runs a Python snippet with IN and OUT bound to file paths.
  void runPython(const std::string& code, const std::filesystem::path& in, const std::filesystem::path& out) {
    const std::filesystem::path script = folder_ / "script.py";
    // The stream is a temporary, destroyed at the end of the statement. The script is therefore
    // flushed and closed before Python opens it.
    std::ofstream(script) << "import plistlib, sys\nIN, OUT = sys.argv[1], sys.argv[2]\n" << code << "\n";
    // The single quotes keep a path with blanks together as one shell argument.
    const std::string command = "python3 '" + script.string() + "' '" + in.string() + "' '" + out.string() + "'";
    // A failed assertion here leaves runPython alone; the calling test goes on with whatever the
    // output file holds.
    ASSERT_EQ(std::system(command.c_str()), 0) << code;
  }

  // Binary mode keeps line endings and NUL bytes as they are. A file that cannot be opened gives
  // an empty string.
  static std::string slurp(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
  }

  // Each test gets a fresh fixture object and with it a folder of its own, so file names may be
  // reused between tests.
  testing_support::TemporaryDirectory folder_;
};

// Python loads the document and writes it out again, and the bytes must be equal. Its sorted keys
// follow code points, which is the same order as UTF-8 bytes, so the accented key comes after
// "when" in both.
TEST_F(PlistlibTest, RewritesOurXmlToTheSameBytes) {
  // No reals (Python writes them with repr) and no carriage returns (Python
  // folds them into line feeds).
  const Value values[] = {
      Value(Dictionary{
          {"name", Value("Studio A <main> & \"backup\"")},
          {"unicode", Value("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC")},
          {"\xC3\xA9t\xC3\xA9", Value(1)},
          {"Zulu", Value(-9223372036854775807LL)},
          {"empty", Value(Dictionary{{"string", Value("")}, {"array", Value(Array{})}, {"dict", Value(Dictionary{})}}) },
          {"when", Value(dateOf(2024, 1, 2, 3h + 4min + 5s))},
          {"flags", Value(Array{Value(true), Value(false)})},
          {"tabs", Value("a\tb\nc")},
      }),
      Value(Array{Value(zeros(58)), Value(Data{1, 2, 3}),
                  Value(Dictionary{{"blob", Value(zeros(100))}, {"deep", nested(Value(zeros(40)), 12)}})}),
      Value("just a string"),
      Value(Data{}),
  };
  const auto in = folder_ / "ours.plist";
  const auto out = folder_ / "theirs.plist";
  for (const Value& value : values) {
    SCOPED_TRACE(value.describe());
    Result<std::string> written = writePropertyList(value);
    ASSERT_TRUE(written.ok());
    ASSERT_TRUE(writeFileAtomically(in, *written).ok());
    runPython("v = plistlib.load(open(IN, 'rb'))\nopen(OUT, 'wb').write(plistlib.dumps(v, sort_keys=True))", in, out);
    EXPECT_EQ(slurp(out), *written);
  }
}

// The reals go out as XML, through Python's parser and back in the binary form, where they are
// stored as raw doubles. A digit lost in the XML would show up as a different value. There is no
// NaN, since the comparison uses ==.
TEST_F(PlistlibTest, AgreesOnRealsAfterParsing) {
  const Value reals(Array{Value(0.1), Value(1.0), Value(-1e-310), Value(1.7976931348623157e308), Value(123456.789),
                          Value(-0.0), Value(std::numeric_limits<double>::infinity())});
  const auto in = folder_ / "ours.plist";
  const auto out = folder_ / "theirs.bplist";
  ASSERT_TRUE(writeFileAtomically(in, *writePropertyList(reals)).ok());
  runPython("v = plistlib.load(open(IN, 'rb'))\nopen(OUT, 'wb').write(plistlib.dumps(v, fmt=plistlib.FMT_BINARY))", in,
            out);
  Result<Value> read = readPropertyList(slurp(out));
  ASSERT_TRUE(read.ok()) << read.error().describe();
  EXPECT_EQ(*read, reals);
  // The comparison above takes -0.0 for 0.0, so the sign of element 5 is checked by itself.
  EXPECT_TRUE(std::signbit(*(*read->array())[5].real()));
}

// Python writes the file and its expected content is spelled out in C++. The integers sit on both
// sides of each change of width, and the 300 different numbers in "many" push the object count
// past 255, so references no longer fit in one byte.
TEST_F(PlistlibTest, ReadsTheBinaryFormPythonWrites) {
  const auto out = folder_ / "python.bplist";
  // This script reads no input, so the output path fills both places. The doubled backslashes
  // leave the escapes for Python to decode.
  runPython(
      "import datetime\n"
      "v = {'ascii': 'plain', 'unicode': 'caf\\u00e9 \\U0001F3AC', 'long': 'x' * 300,\n"
      "     'ints': [0, 1, 255, 256, 65535, 65536, 2**31, 2**32, 2**63 - 1, -1, -2**63],\n"
      "     'reals': [0.5, -1e300, 0.1],\n"
      "     'date': datetime.datetime(2024, 1, 2, 3, 4, 5), 'old': datetime.datetime(1901, 12, 13, 20, 45, 52),\n"
      "     'data': bytes(range(256)), 'flags': [True, False], 'empty': {}, 'none': [],\n"
      "     'shared': ['same', 'same', 'same'], 'many': list(range(300)),\n"
      "     'nested': {'a': {'b': {'c': [1, [2, [3]]]}}}}\n"
      "open(OUT, 'wb').write(plistlib.dumps(v, fmt=plistlib.FMT_BINARY, sort_keys=True))",
      out, out);
  Result<Value> read = readPropertyList(slurp(out));
  ASSERT_TRUE(read.ok()) << read.error().describe();
  Array many(300);
  for (int i = 0; i < 300; ++i) many[static_cast<std::size_t>(i)] = Value(i);
  Data bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  // Built entry by entry: one large initializer list trips a false
  // maybe-uninitialized warning in GCC 12's variant.
  Dictionary expected;
  expected["ascii"] = Value("plain");
  expected["unicode"] = Value("caf\xC3\xA9 \xF0\x9F\x8E\xAC");
  expected["long"] = Value(std::string(300, 'x'));
  expected["ints"] = Value(Array{Value(0), Value(1), Value(255), Value(256), Value(65535), Value(65536),
                                 Value(std::int64_t{1} << 31), Value(std::int64_t{1} << 32),
                                 Value(std::numeric_limits<std::int64_t>::max()), Value(-1),
                                 Value(std::numeric_limits<std::int64_t>::min())});
  expected["reals"] = Value(Array{Value(0.5), Value(-1e300), Value(0.1)});
  expected["date"] = Value(dateOf(2024, 1, 2, 3h + 4min + 5s));
  // The date lies before both 1970 and 2001, so the stored number of seconds is negative.
  expected["old"] = Value(dateOf(1901, 12, 13, 20h + 45min + 52s));
  expected["data"] = Value(bytes);
  expected["flags"] = Value(Array{Value(true), Value(false)});
  expected["empty"] = Value(Dictionary{});
  expected["none"] = Value(Array{});
  // Three equal strings may be stored once and referred to three times. Shared objects have to be
  // accepted, unlike cycles.
  expected["shared"] = Value(Array{Value("same"), Value("same"), Value("same")});
  expected["many"] = Value(many);
  Value deepest(Array{Value(1), Value(Array{Value(2), Value(Array{Value(3)})})});
  expected["nested"] = Value(Dictionary{{"a", Value(Dictionary{{"b", Value(Dictionary{{"c", deepest}})}})}});
  EXPECT_EQ(*read, Value(expected));
}

}  // namespace
}  // namespace platform
