// The node's one-line JSON: what any JSON reader reads back.
#include "node-standin/graphics/CompactJSON.h"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

namespace standin {
namespace {

using platform::Value;

TEST(CompactJSONTest, TextReadsBackAsTheValue) {
  const struct {
    Value value;
    nlohmann::json expected;
  } cases[] = {
      {Value(std::string("quote \" back \\ line\n tab\t bell\x07 é")),
       std::string("quote \" back \\ line\n tab\t bell\x07 é")},
      {Value(10.0), 10.0},
      {Value(std::nan("")), nullptr},
      {Value(-3), -3},
      {Value(true), true},
      {Value(), nullptr},
      {Value(platform::Array{Value(1), Value(platform::Dictionary{{"k\"", Value("v")}})}),
       nlohmann::json::array({1, {{"k\"", "v"}}})},
  };
  for (const auto& c : cases) {
    const std::string text = compactJSON(c.value);
    // The value's own newline has to come out as an escape, since a raw one would split the text
    // over two lines.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    // Parsing compares values, not spelling: 10 and 10.0 count as equal here, which is why the
    // real is checked again as text below.
    EXPECT_EQ(nlohmann::json::parse(text), c.expected) << text;
  }
  EXPECT_EQ(compactJSON(Value(10.0)), "10.0") << "a real stays a real";
}

TEST(CompactJSONTest, TextThatIsNotUTF8IsReplacedNotRefused) {
  // The byte 0xff occurs in no UTF-8 text, and the parser throws on ill-formed UTF-8, so it must
  // be gone before parsing; ef bf bd is U+FFFD, the replacement character.
  const std::string text = compactJSON(Value(std::string("bad \xff byte")));
  EXPECT_EQ(nlohmann::json::parse(text), "bad \xef\xbf\xbd byte");
}

}  // namespace
}  // namespace standin
