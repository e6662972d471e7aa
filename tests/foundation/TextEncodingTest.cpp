// The UTF-8 check against the conversion that reads the text (which refuses
// what is not well formed), over every one- and two-byte sequence and the
// edges of the longer ones.
#include <gtest/gtest.h>

#include <string>

#include "foundation/text/TextEncoding.h"

namespace foundation {
namespace {

// The reference for the check under test: a conversion that yields no value marks the bytes as
// ill-formed.
bool convertible(const std::string& bytes) { return encodeText(bytes, TextEncoding::UTF8).has_value(); }

TEST(TextEncoding, ValidUTF8AgreesWithTheConversion) {
  // Values on and beside the limits of continuation and lead bytes. They stand in for all 256 in
  // third and fourth place, where a full sweep would take far too long.
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xF5, 0xFF};
  int checked = 0;
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string two{static_cast<char>(first), static_cast<char>(second)};
      ASSERT_EQ(isValidUTF8(two), convertible(two)) << first << " " << second;
      ++checked;
      // Lead bytes below 0xE0 never start a sequence of three or more. The remaining 32, with 256
      // second and 14 third bytes, give 114,688 triples, each extended by 14 fourth bytes.
      if (first < 0xE0) continue;
      for (unsigned char third : edges) {
        const std::string three = two + static_cast<char>(third);
        ASSERT_EQ(isValidUTF8(three), convertible(three)) << first << " " << second << " " << int(third);
        for (unsigned char fourth : edges) {
          const std::string four = three + static_cast<char>(fourth);
          ASSERT_EQ(isValidUTF8(four), convertible(four)) << first << " " << second << " " << int(third);
        }
      }
    }
  }
  EXPECT_EQ(checked, 65536);
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII longer than one word of eight", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 after the run", true},
      {"ASCII run then a cut sequence \xE2\x82", false},
      {std::string("nul\0inside", 10), true},
      {"\xED\xA0\x80 surrogate", false},
      {"\xF4\x90\x80\x80 beyond the last code point", false},
      {"\xE0\x9F\xBF overlong", false},
  };
  // Both functions are held to a stated answer here, since agreement alone would also pass if they
  // shared a mistake.
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUTF8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(convertible(c.bytes), c.valid) << c.bytes;
  }
}

}  // namespace
}  // namespace foundation
