// The watch folder on temporary folders: start errors, what a change reports,
// names never reported, deep watch, a kernel queue overflow, the root going
// away and coming back, and the pending scan table.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "graphics/projects/sources/CVNWatchFolder.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace graphics::projects {
namespace {

namespace fs = std::filesystem;
using testing_support::runMainLoopUntil;

// One report as the delegate received it. The three lists stay together so a test can check what
// was reported in the same call, and how many calls there were.
struct Change {
  std::vector<std::string> added, updated, deleted;
};

// Keeps what the watch folder reports. Callbacks and getters take the same mutex, because a test
// polls the getters while reports may still be arriving from another thread. Tests should go
// through the getters and not read the fields directly.
class RecordingDelegate : public CVNWatchFolderDelegate {
 public:
  void logMessage(const std::string& message, int, bool) override {
    std::lock_guard guard(mutex);
    logs.push_back(message);
  }
  void watchFolderDidReloadCurrentURLs(CVNWatchFolder&) override {
    std::lock_guard guard(mutex);
    ++reloads;
  }
  void watchFolderBecameUnreachable(CVNWatchFolder&) override {
    std::lock_guard guard(mutex);
    ++unreachable;
  }
  void watchFolderAddedURLsUpdatedURLsDeletedURLs(CVNWatchFolder&, const std::vector<std::string>& added,
                                                  const std::vector<std::string>& updated,
                                                  const std::vector<std::string>& deleted) override {
    std::lock_guard guard(mutex);
    changes.push_back({added, updated, deleted});
  }
  int reloadCount() {
    std::lock_guard guard(mutex);
    return reloads;
  }
  int unreachableCount() {
    std::lock_guard guard(mutex);
    return unreachable;
  }
  // Returns a copy made under the lock, so the caller can index it while further reports are
  // added.
  std::vector<Change> changeList() {
    std::lock_guard guard(mutex);
    return changes;
  }
  // Looks for part of a line, so tests need not repeat whole messages.
  bool logged(const std::string& part) {
    std::lock_guard guard(mutex);
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
  }

  std::mutex mutex;
  std::vector<std::string> logs;
  int reloads = 0;
  int unreachable = 0;
  std::vector<Change> changes;
};

// Files appear, change and go with one event each: written under a hidden
// name (never reported) with a set modification time, then renamed in place.
void putFile(const fs::path& path, const std::string& text, int modifiedSecondsAfterEpoch) {
  // For "a.txt" this is ".a.txt.part" in the same folder. Staying in that folder keeps the rename
  // within one file system, where it replaces an existing target in a single step.
  const fs::path hidden = path.parent_path() / ("." + path.filename().string() + ".part");
  // The stream is closed at the end of this statement, before the times are set. A later write
  // would put the current time back.
  std::ofstream(hidden) << text;
  // Access time first, then modification time. Fixed seconds make two versions of a file differ
  // however quickly they are written.
  const timespec times[2] = {{modifiedSecondsAfterEpoch, 0}, {modifiedSecondsAfterEpoch, 0}};
  ::utimensat(AT_FDCWD, hidden.c_str(), times, 0);
  fs::rename(hidden, path);
}

class WatchFolderTest : public ::testing::Test {
 protected:
  // Stopped here, as their owners stop them: an operation under way keeps its
  // watch folder, and it would otherwise end on its own thread after the
  // delegate is gone.
  void TearDown() override {
    for (const auto& watchFolder : started_) watchFolder->stopWatching();
    started_.clear();
  }
  // Returns when the first inventory is done and the folder is being watched. Files put there
  // earlier belong to the inventory, later ones count as changes. The wait expects exactly one
  // reload, so a test can use this once per delegate.
  std::shared_ptr<CVNWatchFolder> start(const fs::path& folder, bool deep) {
    auto watchFolder = CVNWatchFolder::initWithFolderPath(folder.string(), &delegate, deep, 0.0, {}, {});
    started_.push_back(watchFolder);
    std::optional<platform::Error> error;
    EXPECT_TRUE(watchFolder->startWatching(&error));
    EXPECT_TRUE(runMainLoopUntil([&] { return delegate.reloadCount() == 1 && watchFolder->isWatchingPath(); },
                                 "the first inventory"));
    return watchFolder;
  }
  // Accepts more reports than asked for, so a surplus does not look like a timeout. Tests that
  // forbid a surplus check the size themselves.
  bool waitForChanges(std::size_t count) {
    return runMainLoopUntil([&] { return delegate.changeList().size() >= count; }, "the reported changes");
  }

  testing_support::TemporaryDirectory directory;
  // Handed to the watch folder as a plain pointer, so it has to outlive the watching; that is why
  // TearDown stops it first.
  RecordingDelegate delegate;
  std::vector<std::shared_ptr<CVNWatchFolder>> started_;
};

TEST_F(WatchFolderTest, StartingOnAMissingFolderOrAFileFails) {
  std::ofstream(directory.path() / "file") << "x";
  struct Case {
    const char* name;
    long long code;
    const char* text;
  } cases[] = {{"missing", 1001, "FolderPath not reachable when starting to watch ("},
               {"file", 1002, "Item at FolderPath is a file, not a directory ("}};
  // start() expects success, so the watch folder is made directly here. For "missing" the
  // description must be the case's text, then the full path, then a closing bracket.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (directory.path() / c.name).string();
    auto watchFolder = CVNWatchFolder::initWithFolderPath(path, &delegate);
    std::optional<platform::Error> error;
    EXPECT_FALSE(watchFolder->startWatching(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "WatchFolderError");
    EXPECT_EQ(error->code, c.code);
    ASSERT_TRUE(error->userInfo.at("Description").string());
    EXPECT_EQ(*error->userInfo.at("Description").string(), std::string(c.text) + path + ")");
    EXPECT_FALSE(watchFolder->isWatchingPath());
  }
}

TEST_F(WatchFolderTest, ReportsAnAddAChangeAndADeleteOnceEach) {
  // Present before the start, so it is part of the inventory and must not turn up as added: the
  // first change below is a.txt.
  putFile(directory.path() / "old.txt", "old", 1000);
  auto watchFolder = start(directory.path(), false);
  EXPECT_EQ(watchFolder->URLs(), std::vector<std::string>{(directory.path() / "old.txt").string()});
  const std::string path = (directory.path() / "a.txt").string();

  putFile(path, "one", 2000);
  // Each step waits for its report before the next one begins, otherwise two steps could end up in
  // one report.
  ASSERT_TRUE(waitForChanges(1));
  // "one" and "two" have the same length, so the size says nothing; the time moving from 2000 to
  // 3000 is what marks the change.
  putFile(path, "two", 3000);
  ASSERT_TRUE(waitForChanges(2));
  fs::remove(path);
  ASSERT_TRUE(waitForChanges(3));
  // A last file to flush out surplus reports. If one of the three steps had been reported twice,
  // the list would hold more than four entries by the time this one is in.
  putFile(directory.path() / "sentinel.txt", "", 4000);
  ASSERT_TRUE(waitForChanges(4));

  const auto changes = delegate.changeList();
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0].added, std::vector<std::string>{path});
  EXPECT_TRUE(changes[0].updated.empty() && changes[0].deleted.empty());
  EXPECT_EQ(changes[1].updated, std::vector<std::string>{path});
  EXPECT_TRUE(changes[1].added.empty() && changes[1].deleted.empty());
  EXPECT_EQ(changes[2].deleted, std::vector<std::string>{path});
  EXPECT_FALSE(watchFolder->hasItemAtPath(path));
  EXPECT_TRUE(watchFolder->hasItemAtPath((directory.path() / "old.txt").string()));
}

TEST_F(WatchFolderTest, HiddenNamesAndTrashesAreNeverReported) {
  // Deep watch, because a flat one would not look into .Trashes and the file inside it would prove
  // nothing.
  auto watchFolder = start(directory.path(), true);
  std::ofstream(directory.path() / ".hidden") << "x";
  fs::create_directory(directory.path() / ".Trashes");
  std::ofstream(directory.path() / ".Trashes" / "gone.txt") << "x";
  // Written last, so its report shows that the names before it have had their turn. Exactly one
  // report may exist then, and the hidden name putFile uses on the way must not appear in it
  // either.
  putFile(directory.path() / "sentinel.txt", "", 1000);
  ASSERT_TRUE(waitForChanges(1));
  const auto changes = delegate.changeList();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].added, std::vector<std::string>{(directory.path() / "sentinel.txt").string()});
  EXPECT_EQ(watchFolder->URLs().size(), 1u);
}

TEST_F(WatchFolderTest, SubfolderContentCountsOnlyWithDeepWatch) {
  for (bool deep : {false, true}) {
    SCOPED_TRACE(deep ? "deep" : "flat");
    // A folder and a delegate for each round, so that the wait for exactly one reload holds in the
    // second round too.
    testing_support::TemporaryDirectory folder;
    fs::create_directory(folder.path() / "sub");
    RecordingDelegate local;
    auto watchFolder = CVNWatchFolder::initWithFolderPath(folder.path().string(), &local, deep, 0.0, {}, {});
    ASSERT_TRUE(watchFolder->startWatching(nullptr));
    ASSERT_TRUE(runMainLoopUntil([&] { return local.reloadCount() == 1 && watchFolder->isWatchingPath(); }));
    const std::string inside = (folder.path() / "sub" / "x.txt").string();
    putFile(inside, "x", 1000);
    // In the flat round this file marks the moment to look: x.txt was put in place before it and
    // must still be unknown. The deep round waits for both files.
    putFile(folder.path() / "sentinel.txt", "", 1000);
    ASSERT_TRUE(runMainLoopUntil([&] {
      return watchFolder->hasItemAtPath((folder.path() / "sentinel.txt").string()) &&
             (!deep || watchFolder->hasItemAtPath(inside));
    }));
    EXPECT_EQ(watchFolder->hasItemAtPath(inside), deep);
    // This watch folder is not in `started_`, so TearDown would not stop it, and its delegate ends
    // with the round. Stopping also has to empty the inventory.
    watchFolder->stopWatching();
    EXPECT_TRUE(watchFolder->URLs().empty());
  }
}

TEST_F(WatchFolderTest, AFolderCreatedAndFilledAtOnceLosesNoFile) {
  auto watchFolder = start(directory.path(), true);
  const fs::path sub = directory.path() / "new" / "deeper";
  // Two levels appear at once and are filled without a pause. Files may be there before the new
  // folder is watched, so events alone are not enough and its content has to be scanned as well.
  fs::create_directories(sub);
  for (int i = 0; i < 50; ++i) std::ofstream(sub / ("f" + std::to_string(i) + ".txt")) << i;
  // Asks for the paths and not for a number of reports, since the files may be found in groups of
  // any size.
  EXPECT_TRUE(runMainLoopUntil(
      [&] {
        for (int i = 0; i < 50; ++i) {
          if (!watchFolder->hasItemAtPath((sub / ("f" + std::to_string(i) + ".txt")).string())) return false;
        }
        return true;
      },
      "all fifty files"));
}

TEST_F(WatchFolderTest, AKernelQueueOverflowRescansTheFolder) {
  putFile(directory.path() / "a.txt", "a", 1000);
  putFile(directory.path() / "b.txt", "b", 1000);
  auto watchFolder = start(directory.path(), false);
  // Events were lost: the inventory no longer knows the files.
  watchFolder->setPathsToItemsDictionary({});
  watchFolder->simulateKernelQueueOverflow();
  // The rescan compares the folder with the emptied inventory, so both files have to be reported
  // as added although neither was touched.
  ASSERT_TRUE(waitForChanges(1));
  auto added = delegate.changeList()[0].added;
  // The order within a report is not part of what is tested.
  std::sort(added.begin(), added.end());
  EXPECT_EQ(added, (std::vector<std::string>{(directory.path() / "a.txt").string(), (directory.path() / "b.txt").string()}));
}

TEST_F(WatchFolderTest, TheRootRemovedIsUnreachableAndMadeAgainIsRescanned) {
  // A folder inside the temporary one, so it can be removed and made again at the same path while
  // the temporary directory stays.
  const fs::path root = directory.path() / "root";
  fs::create_directory(root);
  putFile(root / "a.txt", "a", 1000);
  auto watchFolder = start(root, false);
  fs::remove_all(root);
  ASSERT_TRUE(runMainLoopUntil([&] { return delegate.unreachableCount() >= 1; }, "the unreachable report"));
  EXPECT_TRUE(watchFolder->hasItemAtPath((root / "a.txt").string()));  // left as it was

  fs::create_directory(root);
  putFile(root / "b.txt", "b", 2000);
  // Both halves matter: b.txt shows that the new folder was read, and the missing a.txt shows that
  // the inventory kept since the removal was compared with it.
  EXPECT_TRUE(runMainLoopUntil(
      [&] { return watchFolder->hasItemAtPath((root / "b.txt").string()) && !watchFolder->hasItemAtPath((root / "a.txt").string()); },
      "the rescan of the folder made again"));
}

TEST_F(WatchFolderTest, PendingScansKeepTheOutermostFolderAndForcedChecksStayInside) {
  const std::string root = directory.path().string();
  // Never started, so the pending table can be read just as the calls below filled it.
  auto watchFolder = CVNWatchFolder::initWithFolderPath(root, &delegate);
  watchFolder->addPathToInventory(root + "/sub/deeper/");
  watchFolder->addPathToInventory(root + "/other/");
  // "/sub/deeper/" is already pending and its scan covers this folder, so the table stays as it
  // was.
  watchFolder->addPathToInventory(root + "/sub/deeper/x/");  // inside a pending one
  EXPECT_EQ(watchFolder->pendingPathsToInventory(),
            (std::vector<std::string>{root + "/sub/deeper/", root + "/other/"}));
  // The opposite case: the new path covers "/sub/deeper/", which is dropped, and "/sub/" goes to
  // the end, after "/other/".
  watchFolder->addPathToInventory(root + "/sub/");  // holds a pending one
  EXPECT_EQ(watchFolder->pendingPathsToInventory(), (std::vector<std::string>{root + "/other/", root + "/sub/"}));
  EXPECT_TRUE(delegate.logged("because " + root + "/sub/ needs to be enumerated"));

  // A path beside the watched folder, not in it: the request is logged as ignored and the two
  // pending scans remain.
  watchFolder->forceChangesCheckingAtPath(directory.path().parent_path().string() + "/elsewhere");
  EXPECT_TRUE(delegate.logged("ignored reload of"));
  EXPECT_EQ(watchFolder->pendingPathsToInventory().size(), 2u);
}

}  // namespace
}  // namespace graphics::projects
