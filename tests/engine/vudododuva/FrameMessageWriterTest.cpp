/*
 * Runs one reused frame message writer over a table of messages and compares its bytes with those
 * of the full archiver, then unarchives them and expects the message it began with. The rows hold
 * zeros, the no-caption mark, the largest and smallest field values and then short numbers again,
 * and their order matters because the writer lives through the whole loop.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "engine/vudododuva/FrameMessage.h"
#include "engine/vudododuva/VudodoDuvaProtocol.h"

namespace vudododuva_test {
namespace {

namespace vd = engine::vudododuva;

// One writer over every row, in turn: a short number after a long one must not leave digits behind.
TEST(FrameMessageWriterTest, WritesTheFullArchiversBytesForEveryValue) {
  constexpr auto kMax64 = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin64 = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax32 = std::numeric_limits<std::uint32_t>::max();
  const struct {
    const char* what;
    vd::FrameMessage message;
  } cases[] = {
      {"all zero", {}},
      {"first frame, no captions", {7, 0, 960, vd::kNoCaptionOffset, 0, 0, 0}},
      {"running", {123456, 5758080, 1602, 365392, 3003000, 2882880, 86399}},
      {"widest unsigned", {kMax32, ~std::uint64_t{0}, ~std::uint64_t{0} - 1, 1, kMax64, kMax64, kMax32}},
      {"negative times", {1, 2, 3, 4, kMin64, -1, 5}},
      {"back to short", {1, 0, 1, 0, 1, 1, 1}},
  };
  auto writer = vd::FrameMessageWriter::make();
  ASSERT_TRUE(writer.ok()) << writer.error().describe();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto full = vd::archivedFrameMessage(c.message);
    ASSERT_TRUE(full.ok());
    // A reference, not a copy, so it is compared and unarchived before the next row calls write
    // again.
    const std::string& written = writer->write(c.message);
    EXPECT_EQ(written, *full);
    const auto back = vd::unarchiveFrameMessage(written);
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(*back, c.message);
  }
}

}  // namespace
}  // namespace vudododuva_test
