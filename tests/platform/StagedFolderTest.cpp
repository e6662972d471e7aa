// A folder staged beside its target and put in its place whole: over an old
// folder, over nothing, never put in place, on a file system that cannot
// swap, and the folders that killed writers left beside the target.
#include "platform/files/StagedFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"
#include "tests/common/TemporaryDirectory.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

void writePlain(const fs::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

std::set<std::string> entriesOf(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Stages a folder holding "member" = `contents` beside `target`.
std::unique_ptr<StagedFolder> stagedWith(const fs::path& target, const std::string& contents) {
  Result<std::unique_ptr<StagedFolder>> staged = StagedFolder::beside(target);
  EXPECT_TRUE(staged.ok()) << staged.error().describe();
  if (!staged) return nullptr;
  writePlain((*staged)->path() / "member", contents);
  return std::move(*staged);
}

class StagedFolderTest : public ::testing::Test {
 protected:
  testing_support::TemporaryDirectory folder_;
  fs::path target_ = folder_ / "Show.cg3";
};

TEST_F(StagedFolderTest, TakesThePlaceOfTheOldFolderOrOfNothingAndLeavesNothingBeside) {
  for (const char* contents : {"first", "second"}) {
    SCOPED_TRACE(contents);
    auto staged = stagedWith(target_, contents);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->path().parent_path(), folder_.path());
    EXPECT_EQ(staged->path().filename().string().rfind(".Show.cg3.saving-", 0), 0u);
    ASSERT_TRUE(staged->putInPlace().ok());
    staged.reset();
    EXPECT_EQ(readFile(target_ / "member").value(), contents);
    EXPECT_EQ(entriesOf(target_), std::set<std::string>{"member"});
    EXPECT_EQ(entriesOf(folder_.path()), std::set<std::string>{"Show.cg3"});
  }
}

TEST_F(StagedFolderTest, AFolderNeverPutInPlaceGoesAndTheTargetStays) {
  fs::create_directory(target_);
  writePlain(target_ / "member", "old");
  stagedWith(target_, "new").reset();
  EXPECT_EQ(readFile(target_ / "member").value(), "old");
  EXPECT_EQ(entriesOf(folder_.path()), std::set<std::string>{"Show.cg3"});
}

// The folders killed writers left are removed by the next one staged beside
// the same target, and nothing else: not one a writer holds (locked), not
// another target's, not look-alikes, never through a link.
TEST_F(StagedFolderTest, RemovesTheFoldersKilledWritersLeftAndNothingElse) {
  for (const char* left : {".Show.cg3.saving-a1B2c3", ".Show.cg3.saving-ZZZZZZ"}) {
    fs::create_directories(folder_ / left / "Assets");
    writePlain(folder_ / left / "Assets" / "pic.png", "half copied");
  }
  const std::set<std::string> kept = {
      ".Show.cg3.saving-held00",   // a save under way, locked below
      ".Other.cg3.saving-a1B2c3",  // another package's
      ".Show.cg3.saving-a1B2c",  ".Show.cg3.saving-a1B2c34", "Show.cg3.saving-a1B2c3", ".Show.cg3.saving-a1_2c3",
      ".Show.cg3.saving-file00",   // a file
      ".Show.cg3.saving-link00",   // a link to a folder elsewhere
  };
  for (const std::string& name : kept) fs::create_directory(folder_ / name);
  fs::remove(folder_ / ".Show.cg3.saving-file00");
  writePlain(folder_ / ".Show.cg3.saving-file00", "someone's");
  testing_support::TemporaryDirectory elsewhere;
  writePlain(elsewhere / "keep", "elsewhere");
  fs::remove(folder_ / ".Show.cg3.saving-link00");
  fs::create_directory_symlink(elsewhere.path(), folder_ / ".Show.cg3.saving-link00");
  const FileDescriptor underWay(::open((folder_ / ".Show.cg3.saving-held00").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::flock(underWay.get(), LOCK_EX | LOCK_NB), 0);

  auto staged = stagedWith(target_, "new");
  ASSERT_TRUE(staged && staged->putInPlace().ok());
  staged.reset();
  std::set<std::string> expected = kept;
  expected.insert("Show.cg3");
  EXPECT_EQ(entriesOf(folder_.path()), expected);
  EXPECT_EQ(readFile(elsewhere / "keep").value(), "elsewhere");
}

// Runs `body` in a child process whose renameat2 refuses RENAME_EXCHANGE as
// a file system without it does (EINVAL); answers the child's exit code.
int runWhereFoldersCannotBeSwapped(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(StagedFolderTest, WhereFoldersCannotBeSwappedTheOldOneStaysWithAClearErrorAndANewNameStillWorks) {
  fs::create_directory(target_);
  writePlain(target_ / "member", "old");
  const fs::path newName = folder_ / "New.cg3";
  const int result = runWhereFoldersCannotBeSwapped([&] {
    auto over = stagedWith(target_, "new");
    const Status refused = over->putInPlace();
    if (refused.ok()) return 1;
    if (refused.error().localizedDescription.find("cannot replace a folder in one step") == std::string::npos) return 2;
    over.reset();
    auto fresh = stagedWith(newName, "fresh");
    return fresh->putInPlace().ok() ? 0 : 3;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(readFile(target_ / "member").value(), "old");
  EXPECT_EQ(readFile(newName / "member").value(), "fresh");
  EXPECT_EQ(entriesOf(folder_.path()), (std::set<std::string>{"New.cg3", "Show.cg3"}));
}

}  // namespace
}  // namespace platform
