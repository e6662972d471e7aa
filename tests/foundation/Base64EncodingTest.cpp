// Base64 of data and strings (RFC 4648 vectors) and text encodings.

#include <gtest/gtest.h>

#include "foundation/text/Base64Encoding.h"
#include "tests/foundation/HexBytes.h"

namespace foundation {
namespace {

using foundation_test::bytesOf;

TEST(Base64Encoding, EncodesAndDecodesRfcVectors) {
  // The lengths cover each remainder modulo three: one leftover byte gives two padding signs, two
  // give one, and a full group gives none.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64EncodeData(bytesOf(plain)), encoded) << "plain: \"" << plain << '"';
    EXPECT_EQ(base64DecodeString(encoded), bytesOf(plain)) << "encoded: \"" << encoded << '"';
  }
}

TEST(Base64Encoding, LongDataIsOneLineAndRoundTrips) {
  platform::Data bytes(1000);
  // As 7 is odd, i * 7 cut to a byte takes all 256 values before repeating, so the 1000 bytes
  // include each possible byte.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  const std::string encoded = base64EncodeData(bytes);
  // 1000 bytes are 333 groups of three and one byte over, so 334 groups of four characters: 1336.
  EXPECT_EQ(encoded.size(), 1336u);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  EXPECT_EQ(base64DecodeString(encoded), bytes);
}

TEST(Base64Encoding, DecodingSkipsLineBreaksAndRefusesMalformedText) {
  EXPECT_EQ(base64DecodeString("Zm9v\r\nYmFy\n"), bytesOf("foobar"));
  EXPECT_EQ(base64DecodeString("Zm9v YmE="), bytesOf("fooba"));

  const char* malformed[] = {
      "Zm9vYmFy!",     // outside the alphabet
      "-Zm9v",         // a dash must not end the text early
      "Zm9",           // truncated group
      "Zm9vYg==Zm9v",  // text after the padding
      "Zm9v====",      // too much padding
      "Zm9v\xc3\xa9",  // not ASCII
  };
  // The result is tested for presence, so a decoder that returned the bytes read before the bad
  // character would fail here.
  for (const char* text : malformed) EXPECT_FALSE(base64DecodeString(text)) << "text: \"" << text << '"';
}

TEST(Base64Encoding, EncodesStringsInTheRequestedEncoding) {
  struct Case {
    const char* text;
    TextEncoding encoding;
    const char* encoded;
  };
  // The same text gives different bytes by encoding: the accented letter is C3 A9 in UTF-8 but the
  // single byte E9 in Latin-1, and the euro sign is 80 in code page 1252. The UTF-16 cases encode
  // just two bytes, 00 41 or 41 00, so no byte order mark is added.
  const Case cases[] = {
      {"caf\u00e9", TextEncoding::UTF8, "Y2Fmw6k="},
      {"caf\u00e9", TextEncoding::ISOLatin1, "Y2Fm6Q=="},
      {"caf\u00e9", TextEncoding::ASCII, ""},  // cannot be represented
      {"\u20ac", TextEncoding::CodePage1252, "gA=="},
      {"\u20ac", TextEncoding::ISOLatin1, ""},
      {"A", TextEncoding::UTF16BigEndian, "AEE="},
      {"A", TextEncoding::UTF16LittleEndian, "QQA="},
      {"\xff", TextEncoding::UTF8, ""},  // not UTF-8 to begin with
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64EncodeString(c.text, c.encoding), c.encoded)
        << "text: \"" << c.text << "\", encoding " << static_cast<int>(c.encoding);
  }
}

}  // namespace
}  // namespace foundation
