// The application's technical log is written from the first line, with no
// display delegate, in the registered folder or the one given as an argument.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/ApplicationDelegate.h"
#include "app/shell/RegisteredDefaults.h"
#include "app/shell/TechnicalLogStart.h"
#include "foundation/log/CVNLogController.h"
#include "tests/common/TemporaryDirectory.h"

namespace app {
namespace {

// Joins the text of the .log files directly in the folder, in no set order, so callers search for
// a line rather than compare the whole. A folder that can't be opened gives an empty string
// through the error code, and the caller's expectation then fails instead of an exception ending
// the test.
std::string readAllLogs(const std::filesystem::path& folder) {
  std::string text;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream read;
    read << file.rdbuf();
    text += read.str();
  }
  return text;
}

class TechnicalLogStartTest : public ::testing::Test {
 protected:
  void writeLine(platform::UserDefaults& defaults) {
    ApplicationDelegate::initialize(defaults);
    foundation::CVNLogController::Environment environment;
    environment.defaults = &defaults;
    environment.console = [](std::string_view) {};
    foundation::CVNLogController log(std::move(environment));
    startTechnicalLog(defaults, log);
    log.logMessage("node connected", 2, false);
    // The callers read the files right after this returns, so the line must be on disk by then. A
    // failed assertion leaves only this helper; the calling test still runs on to its own checks.
    ASSERT_TRUE(log.flush(std::chrono::seconds(10)));
  }

  testing_support::TemporaryDirectory home_;
};

TEST_F(TechnicalLogStartTest, WritesWithoutADelegateInTheXdgStateFolder) {
  const char* previous = std::getenv("XDG_STATE_HOME");
  // Copied because setenv may invalidate the pointer getenv returned; afterwards the pointer only
  // tells unset from empty.
  const std::string kept = previous ? previous : "";
  ::setenv("XDG_STATE_HOME", home_.path().c_str(), 1);
  EXPECT_EQ(defaultTechnicalLogFolder(), home_.path() / "VantelioZira" / "Logs");
  platform::UserDefaults defaults("");
  writeLine(defaults);
  const std::string text = readAllLogs(home_.path() / "VantelioZira" / "Logs");
  if (previous) ::setenv("XDG_STATE_HOME", kept.c_str(), 1); else ::unsetenv("XDG_STATE_HOME");
  EXPECT_NE(text.find("\t\tnode connected\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" started\r\n"), std::string::npos) << text;
}

TEST_F(TechnicalLogStartTest, WritesInTheFolderGivenAsAnArgument) {
  const std::filesystem::path folder = home_.path() / "given" / "logs";
  // The test creates neither "given" nor "logs", so the line is found only if starting the log
  // makes both.
  platform::UserDefaults defaults("", std::vector<std::string>{"-technicalLogFolderPath", folder.string()});
  writeLine(defaults);
  EXPECT_NE(readAllLogs(folder).find("\t\tnode connected\r\n"), std::string::npos);
}

}  // namespace
}  // namespace app
