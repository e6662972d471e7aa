// Wrapper exceptions on disk: matched with the first crash report of their
// process, found again by incident identifier, and dropped when nothing matches.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TelemetryTestSupport.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/services/crashes/DRTLCrashesUtil.h"
#include "telemetry/services/crashes/exceptions/DRTLWrapperExceptionManager.h"

namespace telemetry::crashes {
namespace {

namespace fs = std::filesystem;
using WrapperManager = DRTLWrapperExceptionManager;

// Wrapper exceptions are saved, matched with pending crash reports by process id and loaded again,
// with the folder's files checked after the steps. An exception saved without a name waits in one
// "last" file until correlation either moves it under a report's incident identifier or drops it.
// Loading by that identifier can be answered from a cache as well as from disk, so a deleted file
// does not prove the exception is gone. The fixture empties the folder before each test, since
// files left by an earlier one would upset the checks.
std::shared_ptr<DRTLErrorReport> reportOf(const std::string& incident, std::uint64_t processId) {
  return std::make_shared<DRTLErrorReport>(incident, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           platform::Date{}, platform::Date{}, nullptr, processId);
}

// The bytes and the type are there to be recognized after a round trip through the file; the
// process id is what correlation compares.
DRTLWrapperException wrapperOf(std::uint64_t processId, const std::string& type) {
  DRTLWrapperException exception;
  exception.processId = processId;
  exception.exceptionData = platform::Data{1, 2, 3};
  exception.modelException = std::make_shared<DRTLException>();
  exception.modelException->type = type;
  return exception;
}

class DRTLWrapperExceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = *core::DRTLUtility::fullURLForPathComponent(DRTLCrashesUtil::wrapperExceptionsDir());
    fs::create_directories(folder_);
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
  }
  fs::path folder_;
};

TEST_F(DRTLWrapperExceptionTest, TheFirstReportOfTheProcessGetsTheExceptionAndKeepsIt) {
  WrapperManager::saveWrapperException(wrapperOf(42, "System.NullReferenceException"));
  // A-1 belongs to process 7 and is passed over. B-2 is the first report of process 42 and takes
  // the exception, so C-3, of the same process, gets none.
  WrapperManager::correlateLastSavedWrapperExceptionToReport(
      {reportOf("A-1", 7), reportOf("B-2", 42), reportOf("C-3", 42)});
  EXPECT_FALSE(fs::exists(folder_ / kDRTLLastWrapperExceptionFileName));
  ASSERT_TRUE(fs::exists(folder_ / "B-2"));
  EXPECT_FALSE(fs::exists(folder_ / "C-3"));

  // The same run answers from the cache, also once the file is gone.
  WrapperManager::deleteWrapperExceptionWithUUIDString("B-2");
  const auto cached = WrapperManager::loadWrapperExceptionWithUUIDString("B-2");
  ASSERT_TRUE(cached && cached->modelException);
  EXPECT_EQ(cached->modelException->type, "System.NullReferenceException");
  EXPECT_EQ(cached->exceptionData, (platform::Data{1, 2, 3}));
  EXPECT_FALSE(WrapperManager::loadWrapperExceptionWithUUIDString("C-3"));
}

TEST_F(DRTLWrapperExceptionTest, AnExceptionOfNoPendingProcessIsDroppedAndABrokenFileReportedOnce) {
  WrapperManager::saveWrapperException(wrapperOf(99, "Error"));
  WrapperManager::correlateLastSavedWrapperExceptionToReport({reportOf("D-4", 7)});
  // Process 99 matches no report, so the "last" file is removed and no file is written for D-4.
  EXPECT_TRUE(fs::is_empty(folder_));

  // A later run reads a matched exception from its file.
  WrapperManager::saveWrapperException(wrapperOf(5, "Error"), "E-5");
  EXPECT_EQ(WrapperManager::loadWrapperExceptionWithUUIDString("E-5")->processId, 5u);

  std::ofstream(folder_ / "F-6") << "not an archive";
  core::testing_support::LogCapture log;
  core::DRTLLogger::setCurrentLogLevel(2);
  EXPECT_FALSE(WrapperManager::loadWrapperExceptionWithUUIDString("F-6"));
  // The first load logs the error and removes the broken file, so the second finds nothing to read
  // and adds no message; hence the count of 1.
  EXPECT_FALSE(WrapperManager::loadWrapperExceptionWithUUIDString("F-6"));
  EXPECT_EQ(log.count(6, "Could not read exception data stored on disk with file name F-6"), 1);
  EXPECT_FALSE(fs::exists(folder_ / "F-6"));
  EXPECT_FALSE(WrapperManager::loadWrapperExceptionWithBaseFilename(""));
}

}  // namespace
}  // namespace telemetry::crashes
