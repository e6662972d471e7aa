/*
 * Runs a CVNDeviceController against two kinds of source: real plug-in binaries copied into a
 * temporary PlugIns folder, and fake devices reported to it directly. The folder tests judge the
 * result by the controller's lists and lookups and by lines in the captured technical log. The
 * device tests compare its input lists with the notifications it posts, which the fixture's
 * observer turns into text under a mutex. Reading those lines goes through seen(), which first
 * drains the queue the controller was given, so posts still under way are not missed.
 */
#include "pluginframework/CVNDeviceController.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/application/UserDefaults.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/common/TemporaryDirectory.h"

namespace pluginframework {
namespace {

namespace fs = std::filesystem;

// An input known by its name alone: "C" has the unique ID "id-C", it never captures, and settings
// given to it are dropped.
class NamedInput final : public CVNVideoInput {
 public:
  explicit NamedInput(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  std::string uniqueID() const override { return "id-" + name_; }
  std::int32_t deviceType() const override { return 1; }
  bool isRunning() const override { return false; }
  std::shared_ptr<const CVNDisplayMode> selectedDisplayMode() const override { return nullptr; }
  void setSelectedDisplayMode(std::shared_ptr<const CVNDisplayMode>) override {}
  bool startCapture(platform::Error*) override { return false; }
  void stopCapture() override {}
  platform::Dictionary settings() const override { return {}; }
  void setSettings(const platform::Dictionary&) override {}
  void setDelegate(CVNVideoInputDelegate*) override {}

 private:
  std::string name_;
};

// The inputs are made once, in the order of the names, so repeated calls of inputs() return the
// same objects when the device appears and when it goes.
class FakeDevice final : public CVNDevice {
 public:
  explicit FakeDevice(std::vector<std::string> names) {
    for (auto& name : names) inputs_.push_back(std::make_shared<NamedInput>(std::move(name)));
  }
  std::vector<std::shared_ptr<CVNVideoInput>> inputs() const override { return inputs_; }
  std::vector<std::shared_ptr<CVNVideoOutput>> outputs() const override { return {}; }

 private:
  std::vector<std::shared_ptr<CVNVideoInput>> inputs_;
};

// Keeps the order of the list, which the tests compare as well as the contents.
std::vector<std::string> names(const InputList& inputs) {
  std::vector<std::string> out;
  for (const auto& input : inputs) out.push_back(input->name());
  return out;
}

// The order of the members matters. The controller holds the addresses of center_ and queue_, so
// they are built before it and destroyed after it. The observer's token comes last, because its
// callback uses mutex_ and seen_.
class DeviceControllerTest : public ::testing::Test {
 protected:
  // An empty task on the serial queue finishes only after the work queued before it. The
  // ten-second limit turns a stuck queue into a failure instead of a hang.
  void flush() { ASSERT_TRUE(queue_.sync([] {}, std::chrono::seconds(10))); }
  // Every notification the controller posts, as "name: input names".
  std::vector<std::string> seen() {
    // Flush before locking: the observer takes the same mutex, so a callback running on the queue
    // would block while this thread waited for that queue.
    flush();
    std::lock_guard guard(mutex_);
    return seen_;
  }
  // Takes the name without ".so" but the target file name with it. An existing copy is
  // overwritten, and the returned path lets a test alter its copy without touching the built
  // plug-in.
  fs::path copyPlugin(const std::string& name, const std::string& as) {
    const fs::path target = folder_ / "PlugIns" / as;
    fs::create_directories(target.parent_path());
    fs::copy_file(fs::path(VZ_TEST_PLUGINS) / (name + ".so"), target, fs::copy_options::overwrite_existing);
    return target;
  }

  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_.path() / "defaults.plist"};
  testing_support::CapturedTechnicalLog log_{defaults_};
  platform::NotificationCenter center_;
  platform::SerialQueue queue_{"test.main"};
  CVNDeviceController controller_{CVNDeviceController::Environment{&center_, &queue_}};
  std::mutex mutex_;
  std::vector<std::string> seen_;  // guarded by mutex_
  platform::ObserverToken token_ = center_.addObserver("", &controller_, [this](const platform::Notification& note) {
    std::string line = note.name + ":";
    // The pointer form of any_cast gives null for another type instead of throwing, so a
    // notification without an input list becomes just its name and a colon. One with inputs B and
    // A becomes "deviceInputAppeared: B A".
    if (const auto* inputs = std::any_cast<InputList>(&note.object)) {
      for (const auto& name : names(*inputs)) line += " " + name;
    }
    std::lock_guard guard(mutex_);
    seen_.push_back(line);
  });
};

TEST_F(DeviceControllerTest, LoadingTableOfPluginsInAFolder) {
  for (const char* name : {"Good", "Absent", "Unsupported", "Old", "Old Legacy", "Stale", "Direct Legacy", "NoEntry",
                           "OtherVersion", "ShortTable"}) {
    copyPlugin(name, std::string(name) + ".so");
  }
  // The same good plug-in for another machine, writable by anyone, and behind a link.
  const fs::path foreign = copyPlugin("Good", "Foreign.so");
  {
    // Opening for both reading and writing keeps the file's contents; writing alone would empty
    // it.
    std::fstream file(foreign, std::ios::in | std::ios::out | std::ios::binary);
    // In an ELF header the machine field follows 16 identification bytes and the two-byte file
    // type, so it starts at byte 18. The bytes 0x14, 0 read as 20 in little-endian order.
    file.seekp(18);
    const char otherMachine[2] = {static_cast<char>(0x14), 0};  // PowerPC
    file.write(otherMachine, 2);
  }
  const fs::path writable = copyPlugin("Good", "Writable.so");
  fs::permissions(writable, fs::perms::others_write, fs::perm_options::add);
  // The link points at a file that does load under its own name, so only being a link can be what
  // gets it refused.
  fs::create_symlink(folder_ / "PlugIns" / "Good.so", folder_ / "PlugIns" / "Linked.so");
  std::ofstream(folder_ / "PlugIns" / "ReadMe.txt") << "not a plug-in";

  controller_.loadPluginsFromFolder(folder_ / "PlugIns");

  std::vector<std::string> loaded;
  for (const auto& plugin : controller_.deviceControllers()) loaded.push_back(plugin->pluginName());
  EXPECT_EQ(loaded, (std::vector<std::string>{"Good", "Old Legacy"}));
  const std::string dir = (folder_ / "PlugIns").string() + "/";
  // Each row is a piece of log text and the number of lines that must contain it; zero means it
  // must not appear. Old is too old for the drivers but has Old Legacy beside it, so that one
  // loads and no error is logged. Stale has no such partner and gets the error. Direct Legacy,
  // with no Direct beside it, is not even tried.
  const struct {
    std::string line;
    std::size_t count;
  } rows[] = {
      {"Trying to load plugin: Good.so (Universal)", 1},
      {"Good (v.2.0 using SDK 12.4) - Loaded with drivers version 7.1", 1},
      {"Error: Absent - Drivers are not installed", 1},
      {"Error: Unsupported - Drivers (version 7.1) are not supported. Please update to a supported version.", 1},
      {"Old Legacy (v.2.0 using SDK 12.4) - Loaded with drivers version 6.0", 1},
      {"Error: Old - Drivers (version 7.1) are too old", 0},
      {"Error: Stale - Drivers (version 7.1) are too old. Please update to a newer version.", 1},
      {"Trying to load plugin: Direct Legacy.so", 0},
      {"Trying to load plugin: Old Legacy.so (Universal)", 1},
      {"Error: No principal class for plugin at path: " + dir + "NoEntry.so", 1},
      {"Error: No principal class for plugin at path: " + dir + "OtherVersion.so", 1},
      {"Error: No principal class for plugin at path: " + dir + "ShortTable.so", 1},
      {"Trying to load plugin: Foreign.so (Intel)", 1},
      {"Error: No plugin at path: " + dir + "Foreign.so", 1},
      {"is writable by anyone; not loaded", 1},
      {"Error: No plugin at path: " + dir + "Writable.so", 1},
      {"Error: No plugin at path: " + dir + "Linked.so", 1},
      {"Error: No plugin at path: " + dir + "ReadMe.txt", 1},
  };
  for (const auto& row : rows) EXPECT_EQ(log_.linesWith(row.line), row.count) << row.line;

  // The description covers more than the loaded plug-ins: Old and Stale are listed as supported
  // although neither was loaded. Files that gave no principal class are left out.
  EXPECT_EQ(controller_.pluginsDescription(),
            "Absent not installed\n"
            "Good v2.0 using SDK 12.4 driver v7.1 (supported)\n"
            "Old v2.0 using SDK 12.4 driver v7.1 (supported)\n"
            "Old Legacy v2.0 using SDK 12.4 driver v6.0 (supported)\n"
            "Stale v2.0 using SDK 12.4 driver v7.1 (supported)\n"
            "Unsupported v2.0 using SDK 12.4 driver v7.1 (NOT supported)\n");
  EXPECT_EQ(controller_.inputNames(),
            (std::vector<std::string>{"Good In 1", "Good In 2", "Old Legacy In 1", "Old Legacy In 2"}));
  ASSERT_NE(controller_.inputWithName("Old Legacy In 2"), nullptr);
  // These plug-ins use the input's name as its unique ID too, unlike NamedInput above.
  EXPECT_EQ(controller_.inputWithUniqueID("Good In 1")->name(), "Good In 1");
  EXPECT_EQ(controller_.inputWithName("Missing"), nullptr);
  EXPECT_EQ(controller_.deviceControllerWithDeviceType(1)->pluginName(), "Good");
  EXPECT_EQ(controller_.deviceControllerWithDeviceType(3), nullptr);
  EXPECT_EQ(controller_.createVirtualOutputWithName("V", "V", true), nullptr);
}

TEST_F(DeviceControllerTest, OnlyAbsolutePathsLoad) {
  copyPlugin("Good", "Good.so");
  CVNDeviceControllerProtocolRef instance;
  // The relative path must fail and leave the instance null, so the later success cannot be
  // mistaken for a leftover.
  EXPECT_FALSE(controller_.loadPluginAtPath("Good.so", &instance));
  EXPECT_EQ(instance, nullptr);
  EXPECT_TRUE(controller_.loadPluginAtPath(folder_ / "PlugIns" / "Good.so", &instance));
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->apiVersionString(), "7.1");
  // A folder that does not exist is no error to the caller, and the list is empty afterwards even
  // though Good.so was loaded by its path just before.
  controller_.loadPluginsFromFolder(folder_ / "missing");
  EXPECT_TRUE(controller_.deviceControllers().empty());
}

// The expected list B, A, C is not fully alphabetical: the second device's inputs go ahead of C
// but keep the order in which their device gives them.
TEST_F(DeviceControllerTest, InputsTakeTheirSortedPlacesOnceAndNotificationsKeepReportingOrder) {
  auto first = std::make_shared<FakeDevice>(std::vector<std::string>{"C"});
  auto second = std::make_shared<FakeDevice>(std::vector<std::string>{"B", "A"});
  controller_.deviceAppeared(first);
  controller_.deviceAppeared(second);
  // Reporting a device again must change nothing: two devices remain, and the notifications below
  // show only one appearance of B and A.
  controller_.deviceAppeared(second);
  EXPECT_EQ(names(controller_.availableInputs()), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(controller_.devices().size(), 2u);
  controller_.deviceDisappeared(first);
  controller_.deviceDisappeared(first);
  // Without a device the notification is still posted; it carries no input list, so its recorded
  // line ends at the colon.
  controller_.deviceConfigurationWillChange(nullptr, true);
  EXPECT_EQ(names(controller_.availableInputs()), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(seen(), (std::vector<std::string>{"deviceInputAppeared: C", "deviceInputAppeared: B A",
                                              "deviceInputDisappeared: C", "deviceConfigurationWillChange:"}));
}

TEST_F(DeviceControllerTest, ReportsFromPluginThreadsKeepTheListsWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        auto device = std::make_shared<FakeDevice>(
            std::vector<std::string>{"T" + std::to_string(t) + "-" + std::to_string(i)});
        controller_.deviceAppeared(device);
        // Only devices with an odd number go away again, so every thread leaves 25 of its 50
        // behind.
        if (i % 2) controller_.deviceDisappeared(device);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads with 25 devices left each make 100. A lost update or a removal that hit the wrong
  // entry would change the total.
  EXPECT_EQ(controller_.availableInputs().size(), 100u);
  const auto lines = seen();
  // Each disappearance comes after the appearance of the same input.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Searching backwards from position 0 can match only at the start, so this skips each line
    // that is not a disappearance.
    if (lines[i].rfind("deviceInputDisappeared:", 0) != 0) continue;
    // Swapping the prefix keeps the input's name, which is unique to one thread and round:
    // "deviceInputDisappeared: T2-7" looks for "deviceInputAppeared: T2-7".
    const std::string appeared = "deviceInputAppeared:" + lines[i].substr(std::string("deviceInputDisappeared:").size());
    // Only the lines before this one are searched, so an appearance that came later counts as
    // missing.
    EXPECT_NE(std::find(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(i), appeared),
              lines.begin() + static_cast<std::ptrdiff_t>(i))
        << lines[i];
  }
}

}  // namespace
}  // namespace pluginframework
