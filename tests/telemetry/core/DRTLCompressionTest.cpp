/*
 * Checks DRTLCompression::compressData against an independent reader: what it produces is written
 * to a temporary file and unpacked by the gzip command, and the result must equal the input. One
 * thread compresses several bodies in a row, so leftovers of a reused state would show. Empty and
 * absent input must give nothing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "TelemetryTestSupport.h"
#include "tests/common/TemporaryDirectory.h"
#include "telemetry/core/Utility/DRTLCompression.h"

namespace telemetry::core {
namespace {

using testing_support::quoted;
using testing_support::runCommand;

std::string inflatedByGzip(const std::string& compressed, const std::filesystem::path& folder) {
  const auto file = folder / "body.gz";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // gzip opens the file.
  std::ofstream(file, std::ios::binary) << compressed;
  return runCommand("gzip -dc " + quoted(file.string()));
}

TEST(DRTLCompressionTest, GzipInflatesWhatItCompresses) {
  ::testing_support::TemporaryDirectory folder;
  std::string body = "{\"logs\":[";
  while (body.size() < 2048) body += "{\"type\":\"event\",\"name\":\"x\"},";
  body += "{}]}";
  // The thread's deflate state is reused: the third body must not carry
  // anything of the two before it.
  std::vector<std::string> outputs;
  for (const std::string& input : {body, std::string("a"), body}) {
    std::optional<std::string> compressed = DRTLCompression::compressData(input);
    ASSERT_TRUE(compressed.has_value());
    ASSERT_GE(compressed->size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>((*compressed)[0]), 0x1F);
    EXPECT_EQ(static_cast<unsigned char>((*compressed)[1]), 0x8B);
    EXPECT_EQ(inflatedByGzip(*compressed, folder.path()), input);
    outputs.push_back(*compressed);
  }
  // Equal input must give equal bytes, so the header cannot hold anything that changes between
  // calls.
  EXPECT_EQ(outputs[2], outputs[0]);
}

TEST(DRTLCompressionTest, EmptyOrMissingInputGivesNothingWithoutALine) {
  // Must exist before the calls, since its empty list is what proves they log nothing.
  testing_support::LogCapture capture;
  EXPECT_EQ(DRTLCompression::compressData(std::string()), std::nullopt);
  EXPECT_EQ(DRTLCompression::compressData(std::nullopt), std::nullopt);
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace telemetry::core
