/*
 * Drives ApplicationDelegate against fakes and checks start-up, saved countdown windows, alerts,
 * playlist switching, and switcher and GPI control. The window and data source fakes append to one
 * shared event list, so a single comparison proves both what happened and in which order across
 * objects. The fixture owns the collaborators and makeDelegate wires them into the delegate; a
 * test normally writes its defaults first, then makes the delegate, then calls the launch hooks
 * such as awakeFromNib or applicationWillFinishLaunching. Delayed work needs two pushes: the test
 * advances the clock by hand and then lets the main run loop run.
 */
#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/countdown/CountDownWindowController.h"
#include "app/shell/ApplicationDelegate.h"
#include "app/shell/CountDownWindowRecord.h"
#include "app/shell/RegisteredDefaults.h"
#include "control/gpi/CVNTrelvaneController.h"
#include "foundation/alerts/RecordingAlertPresenter.h"
#include "foundation/log/ScopedSharedLog.h"
#include "nodes/media/StaticNodeInfo.h"
#include "platform/application/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/plist/PropertyList.h"
#include "tests/app/countdown/RecordingCountDownView.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/IsolatedOperatorTest.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/SilentNotificationCenter.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/control/gpi/FakeGPITransport.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using platform::Array;
using platform::Dictionary;
using platform::Value;
using Events = std::vector<std::string>;

// Counts terminate calls instead of ending the process, so a test can go on and check that
// quitting was requested. The bundle and the modal flag are plain public fields that the fixture
// and the tests set directly.
class FakeApplication : public CorvaneApplication {
 public:
  std::shared_ptr<const platform::Bundle> applicationMainBundle() const override { return bundle; }
  void terminate() override { ++terminations; }
  bool hasModalWindow() const override { return modal; }

  std::shared_ptr<const platform::Bundle> bundle;
  int terminations = 0;
  bool modal = false;
};

// Records the catalogue operations the start-up calls.
class RecordingDataSource : public nodes::DataSource {
 public:
  explicit RecordingDataSource(Events& events) : events_(events) {}
  void populateMediaCollectionNodeForAllNodeInPref() override {
    events_.push_back("populateMediaCollectionNodeForAllNodeInPref");
  }
  void checkCompatibility() override { events_.push_back("checkCompatibility"); }
  void resetMediaDatabase() override { events_.push_back("resetMediaDatabase"); }

 private:
  // Held by reference: the list must outlive the data source. In the fixture that holds because
  // the delegate is destroyed before events_.
  Events& events_;
};

// Prefixes its entries with "mediaBrowser." so they can be told apart from the data source's bare
// method names in the same list.
class FakeMediaBrowser : public MediaBrowserWindowController {
 public:
  explicit FakeMediaBrowser(Events& events) : events_(events) {}
  void showWindow() override { events_.push_back("mediaBrowser.showWindow"); }
  void nodeListChanged() override { events_.push_back("mediaBrowser.nodeListChanged"); }
  std::vector<std::shared_ptr<nodes::PlaylistItem>> selectedPlaylistItems() const override { return {}; }
  void showClipsWithUniqueIDs(const std::vector<std::string>&) override {}

 private:
  Events& events_;
};

// The id passed in becomes the prefix of each entry, for example "countDown a.showWindow", which
// lets one list show the order in which several windows were handled.
class FakeCountDown : public CountDownWindowController {
 public:
  FakeCountDown(Events& events, std::string id) : events_(events), id_(std::move(id)) {}
  void loadAssignedWindowFrame() override { events_.push_back(id_ + ".loadAssignedWindowFrame"); }
  void showWindow() override { events_.push_back(id_ + ".showWindow"); }

 private:
  Events& events_;
  std::string id_;
};

// Stands in for a playlist window. The button methods are recorded under short names, so
// playButtonPushed on the window "window1" appears as "window1.play", and the two mixer triggers
// as "externalStart" and "externalStop".
class FakeDocumentWindow : public DocumentWindowController {
 public:
  FakeDocumentWindow(Events& events, std::string id) : events_(events), id_(std::move(id)) {}
  void showWindow() override { record("showWindow"); }
  void updatePlaybackStatusAfterAwakeFromNib() override { record("updatePlaybackStatusAfterAwakeFromNib"); }
  void cueButtonPushed() override { record("cue"); }
  void playButtonPushed() override { record("play"); }
  void pauseButtonPushed() override { record("pause"); }
  void stopButtonPushed() override { record("stop"); }
  void skipToPreviousButtonPushed() override { record("skipToPrevious"); }
  void skipToNextButtonPushed() override { record("skipToNext"); }
  void externalMixerTriggeredPlaybackStart() override { record("externalStart"); }
  void externalMixerTriggeredPlaybackStop() override { record("externalStop"); }

 private:
  void record(const std::string& what) { events_.push_back(id_ + "." + what); }
  Events& events_;
  std::string id_;
};

// The GPI box manager's USB side, driven by the test.
class FakeBoxWatcher : public control::GPIBoxWatcher {
 public:
  // Inside this class Events means the callback struct inherited from GPIBoxWatcher, not the
  // string list alias declared at the top of the namespace.
  explicit FakeBoxWatcher(Events* events) : events_(events) {}
  // Moves the manager's callbacks out to the test's own variable. From then on the test plays the
  // USB side by calling them, as in usb_.added(...), so the pointed-to variable has to outlive
  // this watcher.
  void start(Events events) override { *events_ = std::move(events); }

 private:
  Events* events_;
};

class FakeWindows : public ApplicationWindows {
 public:
  void showAboutPanel(const std::string& versionText) override { aboutTexts.push_back(versionText); }
  void setExportProgress(double) override {}
  void setExportProgressIndeterminate() override {}
  void stopImportProgress(bool) override {}
  // The URL is recorded before the outcome is decided, so a failed attempt is listed too. The
  // failure callback runs synchronously, inside this call.
  void openURL(const std::string& url, std::function<void()> failed) override {
    urls.push_back(url);
    if (!browser) failed();
  }
  // Set to false to make openURL report that nothing could open the address.
  bool browser = true;

  std::vector<std::string> aboutTexts;
  std::vector<std::string> urls;
};

// Environment variable through which the killed-run test hands its child process the path of the
// defaults file. The disabled test skips itself when it is not set.
constexpr const char* kKilledRunDefaultsVariable = "VZ_COUNTDOWN_KILLED_RUN_DEFAULTS";

// Real countdown window controllers over recording views.
class HeadlessCountDownWindows {
 public:
  // Wraps the real controller in the interface the delegate expects, forwarding the calls, so
  // persistence is tested with real code and only the view is faked.
  struct Window : CountDownWindowController {
    Window(countdown::CountDownWindowController::Services services, const std::optional<Dictionary>& record)
        : controller(std::move(services), record) {
      // The view is attached before awakeFromNib, so the controller already has one when that call
      // runs.
      controller.setView(&view);
      controller.awakeFromNib();
    }
    void loadAssignedWindowFrame() override { controller.loadAssignedWindowFrame(); }
    void showWindow() override { controller.showWindow(); }
    // Closing goes through the controller's own hook. Whether the window's saved record survives
    // depends on whether the delegate is already terminating at that moment.
    void close() { controller.windowWillClose(); }
    // Declared before the controller, so it is built first and destroyed last; the controller is
    // given its address.
    countdown::RecordingCountDownView view;
    countdown::CountDownWindowController controller;
  };

  HeadlessCountDownWindows(platform::UserDefaults& defaults, platform::NotificationCenter& center)
      : defaults_(defaults), center_(center) {}

  // Only the countdown factory is filled in. It captures this object, so it must not be called
  // once this object is gone.
  ApplicationDelegate::WindowFactories factories() {
    ApplicationDelegate::WindowFactories factories;
    factories.countDown = [this](const std::optional<Dictionary>& record) {
      // These windows get no data source: the getter returns null. The last service answers
      // whether the application is quitting by asking the current delegate, and answers false when
      // there is none. The quitting test relies on it to tell an operator's close from a close
      // during shutdown.
      countdown::CountDownWindowController::Services services{
          defaults_, center_, [] { return std::shared_ptr<nodes::DataSource>(); },
          [] { return ApplicationDelegate::current() && ApplicationDelegate::current()->applicationWillTerminate(); }};
      // Kept here as well as returned, so tests can reach the windows by creation order and close
      // them themselves.
      made.push_back(std::make_shared<Window>(std::move(services), record));
      return made.back();
    };
    return factories;
  }

  std::vector<std::shared_ptr<Window>> made;

 private:
  platform::UserDefaults& defaults_;
  platform::NotificationCenter& center_;
};

// A minimal valid saved window: an id and a frame of 300 by 100 at (10, 20). The display options
// are left out on purpose, so a reader has to cope without them.
Dictionary countDownEntry(const std::string& id) {
  return {{"UniqueID", Value(id)}, {"x", Value(10)}, {"y", Value(20)}, {"w", Value(300)}, {"h", Value(100)}};
}

// Gives each test its own defaults, log, bundle, notification center and GPI controller. The order
// of the members matters: they are destroyed in reverse, so whatever the delegate points to is
// declared above it.
class ApplicationDelegateTest : public testing_support::IsolatedOperatorTest {
 protected:
  // The run loop is attached to the test's thread first, because the tests drain it from there.
  // Initializing the delegate class here, before any delegate exists, lets a test look at the
  // defaults without making one.
  ApplicationDelegateTest() {
    platform::RunLoop::main().attachCurrentThread();
    ApplicationDelegate::initialize(defaults_);
    foundation::CVNLogController::Environment environment;
    environment.defaults = &defaults_;
    environment.notificationCenter = std::make_shared<testing_support::SilentNotificationCenter>();
    environment.console = [this](std::string_view line) {
      std::lock_guard guard(consoleMutex_);
      // Makes a string of its own from the view, so the stored line does not depend on the
      // caller's buffer.
      console_.emplace_back(line);
    };
    log_.emplace(std::move(environment));
    // A default bundle for tests that don't care about it. It has no short version string; the
    // About panel test replaces it.
    useBundle(Dictionary{{"CFBundleName", Value("Test Player")}, {"CFBundleVersion", Value("7.1.0")}});
  }
  // Destroys the delegate while the members and the base class it uses are still whole.
  ~ApplicationDelegateTest() override { delegate_.reset(); }

  // Writes the property list first and only then opens the folder as a bundle. A failed ASSERT
  // returns from this helper alone: the caller carries on with the previous bundle, and the test
  // is marked as failed. Being a separate void function is also what allows the constructor to use
  // an ASSERT.
  void useBundle(const Dictionary& info) {
    const std::filesystem::path folder = folder_ / "bundle";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(platform::writePropertyListFile(folder / "Info.plist", Value(info)).ok());
    application_.bundle = std::make_shared<platform::Bundle>(folder);
  }

  // A delegate whose data source records; `factories` stand in for windows.
  ApplicationDelegate& makeDelegate(ApplicationDelegate::WindowFactories factories = {},
                                    platform::UserDefaults* defaults = nullptr) {
    ApplicationDelegate::Environment environment;
    // Null selects the fixture's defaults. The killed-run tests pass their own object, because
    // theirs has to live in a file that two processes open in turn.
    environment.defaults = defaults ? defaults : &defaults_;
    environment.notificationCenter = &notifications_;
    environment.documentsFolder = folder_ / "Documents";
    environment.dataSourceFactory = [this](const std::filesystem::path& folder, ApplicationDelegate&) {
      // Only the last path component is recorded, which keeps the expected entry
      // "dataSource:Documents" independent of the temporary folder's name.
      events_.push_back("dataSource:" + folder.filename().string());
      return std::make_shared<RecordingDataSource>(events_);
    };
    environment.windowFactories = std::move(factories);
    environment.trelvaneController = &trelvane_;
    // When a test calls this more than once, the new delegate is built before the assignment
    // destroys the earlier one, so both exist for a moment. References to the earlier delegate are
    // dangling afterwards.
    delegate_ = std::make_unique<ApplicationDelegate>(application_, std::move(environment));
    delegate_->setApplicationWindows(&windows_);
    return *delegate_;
  }

  ApplicationDelegate::WindowFactories countDownFactories() {
    ApplicationDelegate::WindowFactories factories;
    factories.countDown = [this](const std::optional<Dictionary>& entry) {
      // A window made without a saved record is named "new", and a record whose id is not text
      // shows up as "?".
      const std::string id = entry ? (*entry).at("UniqueID").stringOr("?") : "new";
      return std::make_shared<FakeCountDown>(events_, "countDown " + id);
    };
    return factories;
  }

  // Installs the playlist window factory and opens the given number of documents. The windows are
  // numbered from 1 in creation order, so after a count of 3 the front one is "window3". A count
  // of 0 only installs the factory. Call it after any start-up hooks: it ends by clearing the
  // events, so that a test sees just what its own actions cause.
  void openDocuments(ApplicationDelegate& delegate, int count) {
    delegate.setPlaylistWindowFactory([this](const std::shared_ptr<nodes::VideoPlaylistDocument>&) {
      return std::make_shared<FakeDocumentWindow>(events_, "window" + std::to_string(++windowCount_));
    });
    for (int i = 0; i < count; ++i) delegate.newDocument();
    events_.clear();
  }

  // Reads the raw array in the defaults rather than going through savedCountDownWindows, so that
  // function's filtering cannot hide a wrong or duplicate entry.
  std::vector<std::string> savedUniqueIDs() const {
    std::vector<std::string> ids;
    for (const Value& record : defaults_.arrayForKey(kCountDownWindowPositionsKey).value_or(Array{})) {
      ids.push_back(record["UniqueID"].stringOr("?"));
    }
    return ids;
  }

  // Counts lines that contain the text, so prefixes added by the logger don't matter. It takes the
  // lock because other threads may be appending meanwhile.
  std::size_t consoleLinesWith(std::string_view text) {
    std::lock_guard guard(consoleMutex_);
    return std::count_if(console_.begin(), console_.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  // Before the boxes: a box's output thread may still log while the boxes go.
  std::mutex consoleMutex_;
  std::vector<std::string> console_;  // guarded by consoleMutex_
  std::optional<foundation::ScopedSharedLog> log_;
  platform::NotificationCenter notifications_;
  // Filled by FakeBoxWatcher::start. It has to be declared before trelvane_, whose initializer
  // takes its address.
  control::GPIBoxWatcher::Events usb_;
  control::CVNTrelvaneController trelvane_{std::make_unique<FakeBoxWatcher>(&usb_), &notifications_};
  FakeApplication application_;
  FakeWindows windows_;
  Events events_;
  int windowCount_ = 0;
  std::unique_ptr<ApplicationDelegate> delegate_;
};

// Pins keys, values and order together. A default that is added, moved or changed must be changed
// at the same position here.
TEST(RegisteredDefaultsTest, TheTableHoldsEveryKeyWithItsDefaultInOrder) {
  const std::vector<std::pair<std::string, Value>> expected = {
      {"initialized", Value(false)},
      {"autoCue", Value(true)},
      {"cueMode", Value(false)},
      {"loopMode", Value(false)},
      {"chainMode", Value(true)},
      {"abRoll", Value(false)},
      {"autoCueDelay", Value(2.0)},
      {"offlineClipDefaultDuration", Value(60.0)},
      {"TrelvaneSerialNumber", Value("<None>")},
      {"TrelvaneTriggerAllDocuments", Value(false)},
      {"TrelvaneCueActionInputIndex", Value(0)},
      {"TrelvanePlayActionInputIndex", Value(0)},
      {"TrelvanePauseActionInputIndex", Value(0)},
      {"TrelvaneSpaceBarActionInputIndex", Value(0)},
      {"TrelvaneStopActionInputIndex", Value(0)},
      {"TrelvaneSkipToPreviousActionInputIndex", Value(0)},
      {"TrelvaneSkipToNextActionInputIndex", Value(0)},
      {"TrelvaneSwitchPlaylistActionInputIndex", Value(0)},
      {"TrelvanePausedOutputIndex", Value(0)},
      {"TrelvanePlayingOutputIndex", Value(0)},
      {"displayStartTimeCode", Value(false)},
      {"ShowThumbnails", Value(true)},
      {"CountDownWindowPositions", Value(Array{})},
  };
  const auto& table = registeredDefaultsTable();
  // An ASSERT, because the loop below indexes the table by the expected rows and must not run past
  // its end.
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + " " + expected[i].first);
    EXPECT_EQ(table[i].key, expected[i].first);
    EXPECT_EQ(table[i].value, expected[i].second);
  }
}

TEST_F(ApplicationDelegateTest, AFreshAccountReadsEveryRegisteredDefaultAndOpensNoCountDownWindow) {
  for (const RegisteredDefault& entry : registeredDefaultsTable()) {
    EXPECT_EQ(defaults_.objectForKey(entry.key), entry.value) << entry.key;
  }
  ApplicationDelegate& delegate = makeDelegate(countDownFactories());
  delegate.applicationWillFinishLaunching();
  // Well past the one second after which saved windows reopen, so an empty event list means that
  // nothing was due, not that it was too early.
  clock_.advance(2s);
  platform::RunLoop::main().drainReadyTasks();
  EXPECT_TRUE(events_.empty());
}

TEST_F(ApplicationDelegateTest, StartUpRunsItsStepsInOrder) {
  const Dictionary staticNode{{"ipAdress", Value("127.0.0.1")},
                              {"portNumber", Value("7000")},
                              {"discoveredByNetServices", Value(false)},
                              {"nodeUniqueID", Value("static-node")}};
  // Differs from the first node in the flag that matters, discoveredByNetServices. Start-up must
  // not open a connection for it, hence the expected node count of 1 below.
  const Dictionary discoveredNode{{"ipAdress", Value("127.0.0.2")},
                                  {"portNumber", Value("7001")},
                                  {"discoveredByNetServices", Value(true)},
                                  {"nodeUniqueID", Value("found-node")}};
  // Everything here is written before the delegate is made, since start-up is what reads it.
  defaults_.setObject(Value(Array{Value(staticNode), Value(discoveredNode)}), "discoveredNodes");
  defaults_.setObject(Value(true), kUseExternalMixerToTriggerPlaybackKey);
  defaults_.setObject(Value("ATEM"), kExternalMixerBrandKey);
  defaults_.setObject(Value("10.1.2.3"), kExternalMixerIPAddressKey);
  defaults_.setObject(Value("4"), kExternalMixerVideoSourceIdentifierKey);

  ApplicationDelegate::WindowFactories factories;
  factories.mediaBrowser = [this] { return std::make_shared<FakeMediaBrowser>(events_); };
  ApplicationDelegate& delegate = makeDelegate(std::move(factories));
  EXPECT_TRUE(events_.empty()) << "init makes no data source";
  delegate.awakeFromNib();

  EXPECT_EQ(events_, (Events{"dataSource:Documents", "populateMediaCollectionNodeForAllNodeInPref",
                             "mediaBrowser.showWindow", "mediaBrowser.nodeListChanged", "checkCompatibility"}));
  // Only the node entered by address gets a connection of its own.
  ASSERT_EQ(delegate.dataSource()->nodes().size(), 1u);
  // The switcher named by the defaults was set up and asked to connect.
  EXPECT_EQ(delegate.atemDeviceController().switcherIPAddress(), "10.1.2.3");
  // The default holds the text "4"; the controller must end up with the number 4.
  EXPECT_EQ(delegate.atemDeviceController().indexOfClipPlayerInput(), 4);
  EXPECT_EQ(delegate.externalMixerBrand(), "ATEM");
  EXPECT_TRUE(delegate.useExternalMixerToTriggerPlayback());
  // No switcher driver is configured here: the attempt fails once, for good.
  EXPECT_TRUE(testing_support::runMainLoopUntil(
      [&] { return consoleLinesWith("could not connect to ATEM switcher (ATEM Drivers not installed)") == 1; },
      "the switcher failure"));
  // The brand is ATEM, so the address must not reach the other switcher's controller.
  EXPECT_TRUE(delegate.triCasterController().switcherIPAddress().empty());
}

TEST_F(ApplicationDelegateTest, SavedCountDownWindowsReopenInOrderOneSecondAfterLaunching) {
  // The text entry between the two records must be skipped without stopping the ones after it.
  defaults_.setObject(Value(Array{Value(countDownEntry("a")), Value("not a window"), Value(countDownEntry("b"))}),
                      kCountDownWindowPositionsKey);
  ApplicationDelegate& delegate = makeDelegate(countDownFactories());
  delegate.applicationWillFinishLaunching();

  // Brackets the delay from both sides: nothing may open at 999 ms, and one more millisecond makes
  // the windows due.
  clock_.advance(999ms);
  platform::RunLoop::main().drainReadyTasks();
  EXPECT_TRUE(events_.empty());

  clock_.advance(1ms);
  // Two windows with two calls each, loading the frame before showing, make four events.
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return events_.size() == 4; }, "countdown windows"));
  EXPECT_EQ(events_, (Events{"countDown a.loadAssignedWindowFrame", "countDown a.showWindow",
                             "countDown b.loadAssignedWindowFrame", "countDown b.showWindow"}));
}

TEST_F(ApplicationDelegateTest, QuittingKeepsExactlyTheCountDownWindowsStillOpen) {
  // Four saved entries give two windows: the text is no record and the second "a" repeats an id,
  // leaving "a" and "b".
  defaults_.setObject(Value(Array{Value(countDownEntry("a")), Value("not a window"), Value(countDownEntry("a")),
                                  Value(countDownEntry("b"))}),
                      kCountDownWindowPositionsKey);
  HeadlessCountDownWindows windows(defaults_, notifications_);
  ApplicationDelegate& delegate = makeDelegate(windows.factories());
  delegate.applicationWillFinishLaunching();
  clock_.advance(1s);
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return windows.made.size() == 2; }, "the saved windows"));
  // Brings the total to three: the two reopened windows plus one from the menu, although the
  // command is called twice.
  delegate.newCountDownWindow();
  delegate.newCountDownWindow();  // the menu's window is made once
  ASSERT_EQ(windows.made.size(), 3u);
  const std::string menuWindow = windows.made[2]->controller.uniqueID();

  // The order is the point of the test. "b" closes before the quit begins, so its record goes. The
  // windows closed after applicationWillTerminate are closing only because the application is, so
  // their records must stay. The loop closes "b" a second time, which must not bring it back.
  windows.made[1]->close();  // "b", by the operator
  delegate.applicationWillTerminate(platform::Notification{"applicationWillTerminate"});
  for (const auto& window : windows.made) window->close();

  EXPECT_EQ(savedUniqueIDs(), (std::vector<std::string>{"a", menuWindow}));
}

// Run only by the test below, in a process of its own that it then kills.
TEST_F(ApplicationDelegateTest, DISABLED_OpensTwoCountDownWindowsThenWaitsToBeKilled) {
  const char* path = std::getenv(kKilledRunDefaultsVariable);
  // Without the variable the test would wait in pause with nobody to kill it, so running all
  // disabled tests by hand skips it.
  if (!path) GTEST_SKIP() << "started by CountDownWindowsOfAKilledRunReopen only";
  platform::UserDefaults defaults{std::filesystem::path(path)};
  HeadlessCountDownWindows windows(defaults, notifications_);
  ApplicationDelegate& delegate = makeDelegate(windows.factories(), &defaults);
  delegate.applicationWillFinishLaunching();
  clock_.advance(1s);
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return windows.made.size() == 1; }, "the saved window"));
  delegate.newCountDownWindow();
  // The frame is changed on the view and then announced through windowDidMove, as a drag would do.
  // The parent test looks for exactly these numbers, x 300 and width 640, and for the count type 4
  // chosen below.
  windows.made[1]->view.windowFrame = {300, 200, 640, 360};
  windows.made[1]->controller.windowDidMove();
  windows.made[1]->controller.timeCountTypePopUpPushed(4);
  // Printed only after all changes are made, since the parent kills this process as soon as it
  // sees the word. std::endl flushes it; left in the buffer, the parent would wait until its
  // timeout.
  std::cout << "opened" << std::endl;
  ::pause();
}

TEST_F(ApplicationDelegateTest, CountDownWindowsOfAKilledRunReopenOneSecondAfterTheNextStart) {
  const std::filesystem::path defaultsFile = folder_ / "killed-run.plist";
  {
    platform::UserDefaults seed{defaultsFile};
    seed.setObject(Value(Array{Value(countDownEntry("seed"))}), kCountDownWindowPositionsKey);
  }
  std::string error;
  // Runs this same test binary again, found through the Linux link /proc/self/exe, with a filter
  // that selects only the disabled test above.
  auto child = testing_support::ChildProcess::start(
      {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
       "--gtest_filter=ApplicationDelegateTest.DISABLED_OpensTwoCountDownWindowsThenWaitsToBeKilled"},
      {{kKilledRunDefaultsVariable, defaultsFile.string()}}, &error);
  ASSERT_NE(child, nullptr) << error;
  ASSERT_TRUE(child->waitForOutput("opened", false, std::chrono::seconds(20))) << child->standardOutput();
  // SIGKILL cannot be caught, so no shutdown code runs in the child. Whatever is found afterwards
  // must have been saved while the windows were open.
  ASSERT_TRUE(child->signalAndWaitForExit(SIGKILL, std::chrono::seconds(20)));

  platform::UserDefaults defaults{defaultsFile};
  ApplicationDelegate::WindowFactories factories;
  std::vector<Dictionary> reopened;
  factories.countDown = [&](const std::optional<Dictionary>& entry) {
    // Only calls that carry a saved record count as reopened windows.
    if (entry) reopened.push_back(*entry);
    return std::make_shared<FakeCountDown>(events_, "reopened");
  };
  ApplicationDelegate& delegate = makeDelegate(std::move(factories), &defaults);
  delegate.applicationWillFinishLaunching();
  clock_.advance(999ms);
  platform::RunLoop::main().drainReadyTasks();
  EXPECT_TRUE(reopened.empty());
  clock_.advance(1ms);
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return reopened.size() == 2; }, "both windows"));
  // The seeded window comes first and the menu's second. The second one's id was generated in the
  // child, so it is recognised by its frame and count type instead.
  EXPECT_EQ(reopened[0].at("UniqueID"), Value("seed"));
  EXPECT_EQ(reopened[0].at("x"), Value(10));
  EXPECT_EQ(reopened[1].at("x"), Value(300));
  EXPECT_EQ(reopened[1].at("w"), Value(640));
  EXPECT_EQ(reopened[1].at("TimeCountType"), Value(4));
}

TEST_F(ApplicationDelegateTest, SavedCountDownRecordsAreReadLeniently) {
  // One array with many kinds of damage. In "big" the width, the count type and the full screen
  // flag are unusable; in "typed" the x coordinate is text and the node id is a number. A bad
  // field must cost only that field, not the whole window.
  Array saved{Value("not a window"), Value(Dictionary{{"UniqueID", Value("big")}, {"x", Value(0)}, {"y", Value(0)},
                                                      {"w", Value(20000)}, {"h", Value(100)},
                                                      {"TimeCountType", Value(12)}, {"FullScreen", Value("yes")}}),
              Value(Dictionary{{"UniqueID", Value("typed")}, {"x", Value("10")}, {"y", Value(0)}, {"w", Value(300)},
                               {"h", Value(100)}, {"NodeUniqueID", Value(7)}, {"TimeCountType", Value(6)},
                               {"FullScreen", Value(true)}}),
              Value(countDownEntry("big"))};
  // Together with "big" and "typed" this offers 72 distinct windows, w0 to w69 being the last 70,
  // while the result must hold exactly kMostSavedWindows.
  for (int i = 0; i < 70; ++i) saved.push_back(Value(countDownEntry("w" + std::to_string(i))));
  defaults_.setObject(Value(saved), kCountDownWindowPositionsKey);

  const std::vector<CountDownWindowRecord> records = savedCountDownWindows(defaults_);
  ASSERT_EQ(records.size(), kMostSavedWindows);
  EXPECT_EQ(records[0].uniqueID, "big");
  EXPECT_EQ(records[0].frame, std::nullopt) << "wider than any screen";
  // A count type of 12 falls back to 1, whereas the 6 in the next record is kept. The text "yes"
  // does not count as true.
  EXPECT_EQ(records[0].timeCountType, 1);
  EXPECT_FALSE(records[0].fullScreen);
  EXPECT_EQ(records[1].frame, std::nullopt) << "a coordinate that is text";
  EXPECT_EQ(records[1].nodeUniqueID, "");
  EXPECT_EQ(records[1].timeCountType, 6);
  EXPECT_TRUE(records[1].fullScreen);
  EXPECT_EQ(records[2].uniqueID, "w0") << "the repeated \"big\" is skipped";
  // A dictionary without an id still yields a record, and an id is made up for it.
  EXPECT_FALSE(CountDownWindowRecord::fromValue(Value(Dictionary{{"x", Value(1)}}))->uniqueID.empty());
}

TEST_F(ApplicationDelegateTest, AboutPanelShowsTheShortVersionOrZeros) {
  struct Case {
    std::optional<std::string> shortVersion;
    std::string expected;
  };
  for (const Case& c : {Case{"5.2.1", "version 5.2.1"}, Case{std::nullopt, "version 0.0.0"}}) {
    SCOPED_TRACE(c.expected);
    // Starts from a fresh dictionary, so in the second case the short version key is truly absent
    // rather than left over from the first.
    Dictionary info{{"CFBundleName", Value("Test Player")}};
    if (c.shortVersion) info["CFBundleShortVersionString"] = Value(*c.shortVersion);
    useBundle(info);
    ApplicationDelegate& delegate = makeDelegate();
    // windows_ belongs to the fixture and outlives each round's delegate, so the first round's
    // text would still be there.
    windows_.aboutTexts.clear();
    delegate.orderFrontStandardAboutPanel();
    EXPECT_EQ(windows_.aboutTexts, std::vector<std::string>{c.expected});
  }
}

// Walks through the menu's three states: empty before a data source exists, a placeholder without
// a node id while no node is known, and then the node's name paired with its id.
TEST_F(ApplicationDelegateTest, PlaylistFromNodeMenuListsNodesOrSaysItIsLooking) {
  ApplicationDelegate& delegate = makeDelegate();
  EXPECT_TRUE(delegate.generateNodeNamesMenuItems().empty()) << "no data source yet";
  delegate.awakeFromNib();
  EXPECT_EQ(delegate.generateNodeNamesMenuItems(),
            (std::vector<PlaylistFromNodeMenuItem>{{"Looking for nodes...", std::nullopt}}));

  nodes::StaticNodeInfo info;
  info.setIpAdress("127.0.0.1");
  info.setPortNumber("7000");
  delegate.dataSource()->addStaticNodeInfoInCache(info);
  // back() is the node just added. Its id and name are set by hand, and the menu entry is built
  // from both.
  delegate.dataSource()->nodes().back()->setNodeUniqueID("node-1");
  delegate.dataSource()->nodes().back()->setName("Studio A");
  EXPECT_EQ(delegate.generateNodeNamesMenuItems(),
            (std::vector<PlaylistFromNodeMenuItem>{{"Studio A", std::string("node-1")}}));
}

TEST_F(ApplicationDelegateTest, ResettingTheMediaDatabaseAsksFirstAndActsOnOKOnly) {
  ApplicationDelegate& delegate = makeDelegate();
  delegate.awakeFromNib();
  // Drops the entries made by start-up, so that the list shows only what the reset does.
  events_.clear();
  // The first button is Cancel, so this answer must leave the database alone. The answer is queued
  // before the call that asks the question.
  alerts_->queueResponse(foundation::kAlertFirstButtonReturn);
  delegate.resetMediaDatabase();
  EXPECT_TRUE(events_.empty());
  alerts_->queueResponse(foundation::kAlertSecondButtonReturn);
  delegate.resetMediaDatabase();
  EXPECT_EQ(events_, Events{"resetMediaDatabase"});

  const auto alerts = alerts_->alerts();
  // Both calls must have asked: an earlier OK or Cancel is not remembered.
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].title, "Are you sure you want to do this ?");
  EXPECT_EQ(alerts[0].message,
            "This operation will delete all your offline clips and take a few minutes while locking the Media Browser.");
  EXPECT_EQ(alerts[0].buttonTitles, (std::vector<std::string>{"Cancel", "OK"}));
}

TEST_F(ApplicationDelegateTest, TheKnowledgeBaseWithoutABrowserIsToldWithItsAddress) {
  ApplicationDelegate& delegate = makeDelegate();
  delegate.searchKnowledgeBase();
  EXPECT_EQ(windows_.urls, std::vector<std::string>{kKnowledgeBaseURL});
  // While the browser opens the page no alert may appear. The second call, with the browser off,
  // must show one that contains the address.
  EXPECT_TRUE(alerts_->alerts().empty());
  windows_.browser = false;
  delegate.searchKnowledgeBase();
  ASSERT_EQ(alerts_->alerts().size(), 1u);
  EXPECT_EQ(alerts_->alerts()[0].title, "Knowledge Base Error !");
  EXPECT_NE(alerts_->alerts()[0].message.find(kKnowledgeBaseURL), std::string::npos);
}

TEST_F(ApplicationDelegateTest, TheImportCompleteMessageQuitsTheApplication) {
  ApplicationDelegate& delegate = makeDelegate();
  delegate.showMessageVantelioWillQuit();
  ASSERT_EQ(alerts_->alerts().size(), 1u);
  EXPECT_EQ(alerts_->alerts()[0].title, "Import Complete !");
  // The request reaches FakeApplication, which only counts it, so the test survives its own quit.
  EXPECT_EQ(application_.terminations, 1);
}

TEST_F(ApplicationDelegateTest, SwitcherTriggersAreLoggedAndDriveTheFrontPlaylistOnlyWhenEnabled) {
  ApplicationDelegate& delegate = makeDelegate();
  // Two documents, so that the expected "window2" proves the front playlist is chosen and not
  // simply the first.
  openDocuments(delegate, 2);

  delegate.ATEMTriggeredPlaybackStartForDevice(delegate.atemDeviceController());
  // Triggering is off by default: the trigger is logged but moves nothing.
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(consoleLinesWith("ATEM Control - START Playback"), 1u);

  // Changed after the delegate was made, so the setting has to take effect without a restart. Both
  // kinds of switcher then drive the playlist, though this test chooses no brand.
  defaults_.setObject(Value(true), kUseExternalMixerToTriggerPlaybackKey);
  delegate.ATEMTriggeredPlaybackStartForDevice(delegate.atemDeviceController());
  delegate.triCasterTriggeredPlaybackStopForDevice(delegate.triCasterController());
  EXPECT_EQ(events_, (Events{"window2.externalStart", "window2.externalStop"}));
  EXPECT_EQ(consoleLinesWith("TriCaster Control - STOP Playback"), 1u);
}

TEST_F(ApplicationDelegateTest, GPIInputZeroFiresTheActionsOfInputNumberOne) {
  defaults_.setObject(Value("S-1"), kTrelvaneSerialNumberKey);
  defaults_.setObject(Value(1), kTrelvanePlayActionInputIndexKey);
  defaults_.setObject(Value(2), kTrelvaneStopActionInputIndexKey);
  ApplicationDelegate& delegate = makeDelegate();
  openDocuments(delegate, 1);
  delegate.applicationDidFinishLaunching();
  auto interface0 = std::make_shared<control::FakeGPITransport>(0);
  // All bits set means all lines off, since a line is on when its bit is clear. Starting from
  // there makes the later change of a single bit one clear event.
  interface0->setLevels({0xFF, 0xFF, 0xFF, 0xFF});
  usb_.added(interface0, 1, "S-1");
  // The box is announced as two interfaces, 0 and 1, under the same serial number.
  usb_.added(std::make_shared<control::FakeGPITransport>(1), 1, "S-1");

  interface0->deliver({0xFE, 0xFF, 0xFF, 0xFF});  // input line 0 goes on
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return !events_.empty(); }, "the action"));
  // Gives any unwanted second action the chance to arrive before the exact comparison.
  platform::RunLoop::main().drainReadyTasks();
  EXPECT_EQ(events_, (Events{"window1.play"}));

  // Playing lights the tally output the defaults name (line 3 is output 2).
  defaults_.setObject(Value(3), kTrelvanePlayingOutputIndexKey);
  delegate.setTrelvaneToPlaying();
  ASSERT_TRUE(testing_support::waitForCondition([&] { return interface0->sentCount() == 1; }, "the write"));
  EXPECT_EQ(interface0->sent()[0], (std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0xfb}));
}

// The tally of an A/B playlist comes from both nodes, whichever reported last.
TEST_F(ApplicationDelegateTest, GPITallyShowsTheCombinedStateOfTheFrontPlaylistsNodes) {
  defaults_.setObject(Value("S-1"), kTrelvaneSerialNumberKey);
  defaults_.setObject(Value(1), kTrelvanePausedOutputIndexKey);
  defaults_.setObject(Value(2), kTrelvanePlayingOutputIndexKey);
  ApplicationDelegate& delegate = makeDelegate();
  // Needed before the nodes are added: the data source does not exist until this call.
  delegate.awakeFromNib();
  openDocuments(delegate, 1);
  delegate.applicationDidFinishLaunching();
  const auto document = delegate.currentPlaylistDocument();
  document->setNodeAUniqueID("node-a");
  document->setNodeBUniqueID("node-b");
  document->setAbRoll(true);
  std::map<std::string, nodes::NodeConnectionPtr> node;
  for (const char* id : {"node-a", "node-b", "node-c"}) {
    nodes::StaticNodeInfo info;
    info.setIpAdress("127.0.0.1");
    // The map grows by one per round, which gives the nodes the distinct ports 7000, 7001 and
    // 7002.
    info.setPortNumber(std::to_string(7000 + node.size()));
    delegate.dataSource()->addStaticNodeInfoInCache(info);
    node[id] = delegate.dataSource()->nodes().back();
    node[id]->setNodeUniqueID(id);
  }
  // Updates the node before posting the notification, because the tally combines the states of
  // both nodes and must find the new one when it looks.
  const auto report = [&](const std::string& id, const std::string& state) {
    const Dictionary status{{"status", Value(state)}};
    node[id]->setCurrentStatus(status);
    notifications_.post(platform::Notification{"playbackStatusDidChange", nullptr, std::any(node[id]), status});
  };
  // Reported while no box is connected, so the first tally has to come from the remembered state.
  report("node-b", "PLAYING");

  // A box that connects now shows the tally at once.
  auto box = std::make_shared<control::FakeGPITransport>(0);
  box->setLevels({0xFF, 0xFF, 0xFF, 0xFF});
  usb_.added(box, 1, "S-1");
  usb_.added(std::make_shared<control::FakeGPITransport>(1), 1, "S-1");
  // Gives the output byte of the latest write, or 0 before the first one. No expected value is 0,
  // so an absent write can never pass as a match.
  const auto lastWrite = [&] { return box->sentCount() ? box->sent().back().back() : 0; };
  // Output 0 is the paused line, output 1 the playing line; a line is on when its bit is clear.
  ASSERT_TRUE(testing_support::advanceClockUntil(clock_, 10ms, [&] { return lastWrite() == 0xfd; }, 500));

  // Node A stopping while B plays keeps the playing line on; node C is not the playlist's.
  struct Step {
    std::string node, state;
    std::uint8_t expected;
  };
  // Each step builds on the ones before, starting with node B playing. When B stops in the fourth
  // step A is still cued, so the paused line lights (0xfe); when A stops too, both lines go off
  // (0xff). Playing on either node wins over cued on the other.
  const std::vector<Step> steps = {
      {"node-a", "STOPPED", 0xfd}, {"node-c", "CUED", 0xfd},    {"node-a", "CUED", 0xfd},
      {"node-b", "STOPPED", 0xfe}, {"node-a", "STOPPED", 0xff}, {"node-b", "PLAYING", 0xfd},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.node + " " + step.state);
    testing_support::advanceClockUntil(clock_, 10ms, [] { return false; }, 3);  // earlier writes out
    // Counting writes is necessary because the expected byte can equal the previous one. In the
    // first step it is 0xfd before and after, so the value alone would not show that a new tally
    // was sent.
    const std::size_t writes = box->sentCount();
    report(step.node, step.state);
    // Each tally sets both lines, one write each; writes are 10 ms apart on the clock.
    const std::size_t expectedWrites = step.node == "node-c" ? writes : writes + 2;
    EXPECT_TRUE(testing_support::advanceClockUntil(
        clock_, 10ms, [&] { return box->sentCount() >= expectedWrites; }, 500));
    // For node C the wait above is satisfied at once, so the clock is moved on further to let a
    // stray write show itself.
    if (step.node == "node-c") {
      testing_support::advanceClockUntil(clock_, 10ms, [] { return false; }, 3);
      EXPECT_EQ(box->sentCount(), writes);
    }
    EXPECT_EQ(lastWrite(), step.expected);
  }
}

TEST_F(ApplicationDelegateTest, ChangingTheSwitcherBrandReconnectsOnlyOnARealChange) {
  defaults_.setObject(Value("ATEM"), kExternalMixerBrandKey);
  defaults_.setObject(Value("10.0.0.9"), kExternalMixerIPAddressKey);
  ApplicationDelegate& delegate = makeDelegate();
  delegate.awakeFromNib();
  EXPECT_TRUE(delegate.atemDeviceController().switcherIPAddress().empty()) << "triggering is off";

  // Calls the observer by hand with the value unchanged; it must compare with the brand already in
  // use and do nothing.
  delegate.observeValueForKeyPath(kExternalMixerBrandKey);  // the same brand again
  EXPECT_TRUE(delegate.atemDeviceController().switcherIPAddress().empty());

  // A new brand connects even with triggering off.
  defaults_.setObject(Value("TriCaster"), kExternalMixerBrandKey);
  EXPECT_EQ(delegate.triCasterController().switcherIPAddress(), "10.0.0.9");
  EXPECT_EQ(delegate.externalMixerBrand(), "TriCaster");
}

TEST_F(ApplicationDelegateTest, SwitchingPlaylistsWrapsToTheFirstAndWaitsForModalWindows) {
  ApplicationDelegate& delegate = makeDelegate();
  // With the third of three documents in front, the next one is the first, so a single switch
  // tests the wrap.
  openDocuments(delegate, 3);  // the third is in front

  application_.modal = true;
  // A modal window blocks the switch: the call returns false and no window is touched.
  EXPECT_FALSE(delegate.switchToNextOpenDocument());
  EXPECT_TRUE(events_.empty());

  application_.modal = false;
  EXPECT_TRUE(delegate.switchToNextOpenDocument());
  EXPECT_EQ(events_, Events{"window1.showWindow"});
  EXPECT_EQ(delegate.currentPlaylistDocument(), delegate.documentController().documents()[0]);
}

TEST_F(ApplicationDelegateTest, AGrabbedPlaylistOpensOnTheChosenNodeWithoutDefaults) {
  ApplicationDelegate& delegate = makeDelegate();
  // Opens nothing; it only installs the factory, so the grabbed playlist becomes "window1".
  openDocuments(delegate, 0);
  delegate.grabPlaylistFromSelectedNode("node-7");

  const auto document = delegate.currentPlaylistDocument();
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->nodeAUniqueID(), "node-7");
  // The playlist already has its node, so it must not be filled with default values afterwards.
  EXPECT_FALSE(document->needDefaultValues());
  EXPECT_EQ(events_, (Events{"window1.showWindow", "window1.updatePlaybackStatusAfterAwakeFromNib"}));
}

TEST_F(ApplicationDelegateTest, WindowsThatThisBuildLacksAreLoggedOnceAndNothingOpens) {
  // Made without any window factories, which is how a build lacking these windows looks to the
  // delegate.
  ApplicationDelegate& delegate = makeDelegate();
  delegate.showPreferences();
  delegate.showPreferences();
  delegate.newDocument();

  // Two requests leave one line, so the notice is not repeated with each click.
  EXPECT_EQ(consoleLinesWith("The preferences window is not available in this build"), 1u);
  EXPECT_EQ(consoleLinesWith("The playlist window is not available in this build"), 1u);
  ASSERT_EQ(alerts_->errors().size(), 1u) << "the operator learns that New did nothing";
  // The document whose window could not be made must not stay behind as the current playlist.
  EXPECT_EQ(delegate.currentPlaylistDocument(), nullptr);
}

// A version with neither marker counts as production, and so does an empty one.
TEST(ApplicationDelegateStaticsTest, ReleaseStageFollowsTheBundleVersion) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"5.2b3", "development"}, {"5.2-test1", "testing"}, {"5.2.0", "production"}, {"", "production"}};
  for (const auto& [version, stage] : cases) {
    EXPECT_EQ(ApplicationDelegate::releaseStageForBundleVersion(version), stage) << version;
  }
}

}  // namespace
}  // namespace app
