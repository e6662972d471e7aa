// The application object's event guard: with a forwarder set, an exception
// escaping an event goes to the forwarder, then to the application's own
// reporting, and delivery carries on; without one it travels on. The
// application's own reporting logs it and, with "NSApplicationCrashOnExceptions"
// set, ends the process.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/EventExceptionGuard.h"
#include "app/shell/RegisteredDefaults.h"
#include "foundation/log/ScopedSharedLog.h"
#include "platform/application/ApplicationExceptionForwarding.h"
#include "platform/application/UserDefaults.h"
#include "tests/common/SilentNotificationCenter.h"
#include "tests/common/TemporaryDirectory.h"

namespace app {
namespace {

// An exception_ptr cannot be looked into directly, so it is thrown again and caught by type.
// Anything not derived from std::exception becomes "?". The pointer must not be null, as
// std::rethrow_exception requires an exception to throw.
std::string whatOf(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "?";
  }
}

// Replaces the application's own reporting with a list, so the guard tests see what reached it
// without logging anything or ending the process.
class RecordingApplication : public CorvaneApplication {
 public:
  void terminate() override {}
  bool hasModalWindow() const override { return false; }
  void reportException(const std::exception_ptr& exception) override { reported.push_back(whatOf(exception)); }
  std::vector<std::string> reported;
};

class EventExceptionGuardTest : public ::testing::Test {
 protected:
  // The forwarder is set for the whole process and captures this fixture, so it has to be cleared
  // before forwarded_ is destroyed; the destructor body runs ahead of the members' destruction,
  // also after a failed test.
  ~EventExceptionGuardTest() override { platform::setApplicationExceptionForwarder(nullptr); }

  RecordingApplication application_;
  std::vector<std::string> forwarded_;
};

TEST_F(EventExceptionGuardTest, AnEscapingExceptionIsForwardedThenReportedAndDeliveryCarriesOn) {
  platform::setApplicationExceptionForwarder(
      [this](const std::exception_ptr& exception) { forwarded_.push_back(whatOf(exception)); });
  // An event that returns normally passes its own result through and leaves the forwarder alone.
  EXPECT_TRUE(deliverForwardingExceptions([] { return true; }, application_));
  EXPECT_TRUE(forwarded_.empty());

  const bool handled = deliverForwardingExceptions(
      []() -> bool { throw std::runtime_error("in a click handler"); }, application_);
  // The throwing handler has no result to give, so the guard answers false, meaning not handled.
  EXPECT_FALSE(handled);
  EXPECT_EQ(forwarded_, std::vector<std::string>{"in a click handler"});
  EXPECT_EQ(application_.reported, std::vector<std::string>{"in a click handler"});
}

TEST_F(EventExceptionGuardTest, WithoutAForwarderTheExceptionTravelsOnUntouched) {
  // The exception must arrive with its own type, not wrapped or copied into a base class.
  EXPECT_THROW(deliverForwardingExceptions([]() -> bool { throw std::out_of_range("row 12"); }, application_),
               std::out_of_range);
  EXPECT_TRUE(application_.reported.empty());
}

// The application's own reporting, as the program's application object has it.
class PlainApplication : public CorvaneApplication {
 public:
  void terminate() override {}
  bool hasModalWindow() const override { return false; }
};

TEST(CorvaneApplicationReportTest, TheExceptionIsLoggedAndEndsTheProcessOnlyWhenTheDefaultSaysSo) {
  testing_support::TemporaryDirectory folder;
  platform::UserDefaults defaults(folder.path() / "defaults.plist");
  // Makes these defaults the standard ones while the test runs, so the key set further down is
  // seen by the application's reporting and the user's real defaults stay out of it.
  platform::ScopedStandardUserDefaultsOverride standard(defaults);
  std::vector<std::string> console;
  foundation::CVNLogController::Environment environment;
  environment.defaults = &defaults;
  environment.notificationCenter = std::make_shared<testing_support::SilentNotificationCenter>();
  // The sink keeps a reference to console, which is declared before the log and therefore outlives
  // it.
  environment.console = [&console](std::string_view line) { console.emplace_back(line); };
  foundation::ScopedSharedLog log(std::move(environment));

  PlainApplication application;
  application.reportException(std::make_exception_ptr(std::runtime_error("bad row")));
  // Waits up to five seconds for the logged lines to come out; console is read only after that.
  ASSERT_TRUE(log->flush(std::chrono::seconds(5)));
  EXPECT_EQ(std::count_if(console.begin(), console.end(),
                          [](const std::string& line) {
                            return line.find("Exception in an event handler: std::runtime_error: bad row") !=
                                   std::string::npos;
                          }),
            1);

  // Nothing but this key differs from the first call, which had to return for the test to get
  // here.
  defaults.setObject(platform::Value(true), kCrashOnExceptionsKey);
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // In the threadsafe style the child process runs this test again from its start up to this
  // statement. The empty pattern matches whatever the child prints, so only its death is checked.
  EXPECT_DEATH(application.reportException(std::make_exception_ptr(std::runtime_error("bad row"))), "");
}

}  // namespace
}  // namespace app
