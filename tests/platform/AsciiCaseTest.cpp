#include "platform/text/AsciiCase.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(AsciiCaseTest, LowerCasesOnlyAsciiLetters) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"Content-Type", "content-type"},
      {"@AZ[`az{", "@az[`az{"},  // the bytes just outside both letter ranges stay
      {"\xC3\x84pfel MOV", "\xC3\x84pfel mov"},
      {std::string("A\0B", 3), std::string("a\0b", 3)},
      {"\x80\xC0\xDE\xFF", "\x80\xC0\xDE\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(asciiLowerCased(c.text), c.expected) << c.text;
}

TEST(AsciiCaseTest, ComparesIgnoringAsciiCaseOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"WebSocket", "websocket", true},
      {"utf-8", "UTF-8", true},
      {"inf", "infinity", false},
      {"infinity", "inf", false},
      {"", "a", false},
      {"@", "`", false},  // one apart, as 'A' and 'a' are, but not letters
      {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},  // non-ASCII letters keep their case
      {"\xC3\x84", "\xC3\x84", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asciiEqualsIgnoringCase(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

}  // namespace
}  // namespace platform
