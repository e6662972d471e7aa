// Byte counts in decimal units, the rounding of each unit and the step up
// to the next unit when rounding reaches 1,000.
#include <gtest/gtest.h>

#include "platform/text/ByteCountFormatter.h"

namespace platform {
namespace {

TEST(ByteCountFormatterTest, WritesDecimalUnitsRoundedPerUnit) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "Zero KB"},           {1, "1 byte"},           {999, "999 bytes"},     {1000, "1 KB"},
      {1499, "1 KB"},           {1500, "2 KB"},          {999499, "999 KB"},     {999500, "1 MB"},
      {1234567, "1.2 MB"},      {1950000, "2 MB"},       {999960000, "1 GB"},    {5000000000, "5 GB"},
      {1234567890, "1.23 GB"},  {1500000000000, "1.5 TB"}, {18446744073709551615ull, "18.45 EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(stringFromByteCount(bytes), text) << bytes;
}

}  // namespace
}  // namespace platform
