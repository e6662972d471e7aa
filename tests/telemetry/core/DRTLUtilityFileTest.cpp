/*
 * Checks the utility's file helpers on real files in the SDK directory: where that directory lies,
 * when a create call overwrites, and what loading, listing and deleting give. The calls in the
 * second test build on one file, so their order matters.
 */
#include <gtest/gtest.h>

#include "platform/files/Files.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {
namespace {

TEST(DRTLUtilityFileTest, DirectoryLiesUnderApplicationSupportAndExists) {
  EXPECT_TRUE(DRTLUtility::fileExistsForPathComponent("."));
  const auto directory = DRTLUtility::dirAradedDirectoryURL();
  EXPECT_EQ(directory.filename(), "TelemetryCore");
  EXPECT_TRUE(directory.string().starts_with(platform::userApplicationSupportFolder().string()));
}

TEST(DRTLUtilityFileTest, CreateLeavesExistingFilesUnlessForced) {
  const std::string name = "files/one.bin";
  ASSERT_TRUE(DRTLUtility::createFileAtPathComponent(name, std::string("first"), true, true));
  EXPECT_EQ(DRTLUtility::createFileAtPathComponent(name, std::string("second"), false, false),
            DRTLUtility::fullURLForPathComponent(name));
  EXPECT_EQ(DRTLUtility::loadDataForPathComponent(name), "first");
  // With the last argument true and no data, the existing file is emptied, so the load gives an
  // empty string and not nullopt.
  ASSERT_TRUE(DRTLUtility::createFileAtPathComponent(name, std::nullopt, false, true));
  EXPECT_EQ(DRTLUtility::loadDataForPathComponent(name), "");
  EXPECT_EQ(DRTLUtility::contentsOfDirectory("files")->size(), 1u);
  EXPECT_TRUE(DRTLUtility::deleteItemForPathComponent("files"));
  EXPECT_FALSE(DRTLUtility::fileExistsForPathComponent(name));
  // A directory that is gone lists as nullopt, which callers can tell from an empty list.
  EXPECT_EQ(DRTLUtility::contentsOfDirectory("files"), std::nullopt);
  EXPECT_EQ(DRTLUtility::createFileAtPathComponent(std::nullopt, std::nullopt, false, false), std::nullopt);
}

}  // namespace
}  // namespace telemetry::core
