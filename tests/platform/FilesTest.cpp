#include "platform/files/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/StagedFolder.h"
#include "tests/common/FolderSwapRefusal.h"
#include "tests/common/TemporaryDirectory.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

void writePlain(const fs::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

std::vector<std::string> folderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

mode_t permissionsOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

class FilesTest : public ::testing::Test {
 protected:
  testing_support::TemporaryDirectory folder_;
};

TEST_F(FilesTest, AtomicWriteReplacesContentsAndLeavesOnlyTheTarget) {
  const fs::path target = folder_ / "settings.plist";
  ASSERT_TRUE(writeFileAtomically(target, "first version, somewhat longer").ok());
  ASSERT_TRUE(writeFileAtomically(target, "second").ok());
  // Binary contents round-trip untouched.
  const std::string binary("a\0b\xff\n", 5);
  ASSERT_TRUE(writeFileAtomically(folder_ / "blob", binary).ok());

  EXPECT_EQ(readFile(target).value(), "second");
  EXPECT_EQ(readFile(folder_ / "blob").value(), binary);
  EXPECT_EQ(folderEntries(folder_.path()).size(), 2u);
}

// Limits the size of files this process may write while alive, so a write
// fails part-way even for root (who ignores folder permissions).
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST_F(FilesTest, FailedWriteKeepsOldContentsAndRemovesTemporaryFile) {
  const std::string oldContents = "operator's settings";
  const std::string bigContents(256 * 1024, 'x');

  struct Case {
    const char* name;
    fs::path target;
    std::function<Status()> write;
    int expectedErrno;
    bool needsNonRoot;
  };
  const fs::path regular = folder_ / "regular";
  const fs::path occupiedByFolder = folder_ / "occupied";
  const fs::path readOnlyFolder = folder_ / "readonly";
  Case cases[] = {
      {"write fails part-way", regular,
       [&] {
         ScopedFileSizeLimit limit(4096);
         return writeFileAtomically(regular, bigContents);
       },
       EFBIG, false},
      {"rename onto a folder fails", occupiedByFolder, [&] { return writeFileAtomically(occupiedByFolder, "new"); },
       EISDIR, false},
      {"folder is read-only", readOnlyFolder / "file",
       [&] { return writeFileAtomically(readOnlyFolder / "file", "new"); }, EACCES, true},
  };
  writePlain(regular, oldContents);
  fs::create_directory(occupiedByFolder);
  writePlain(occupiedByFolder / "inside", oldContents);
  fs::create_directory(readOnlyFolder);
  writePlain(readOnlyFolder / "file", oldContents);
  fs::permissions(readOnlyFolder, fs::perms::owner_read | fs::perms::owner_exec);

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsNonRoot && ::geteuid() == 0) continue;  // root writes into read-only folders
    const auto before = folderEntries(c.target.parent_path());
    Status status = c.write();
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().is(kFileErrorDomain, FileErrorCode::WriteFailed));
    EXPECT_EQ(status.error().userInfo.at("errno"), Value(c.expectedErrno));
    EXPECT_NE(status.error().localizedDescription.find(c.target.string()), std::string::npos)
        << status.error().localizedDescription;
    EXPECT_EQ(folderEntries(c.target.parent_path()), before) << "a temporary file was left behind";
  }
  fs::permissions(readOnlyFolder, fs::perms::owner_all);
  EXPECT_EQ(readFile(regular).value(), oldContents);
  EXPECT_EQ(readFile(occupiedByFolder / "inside").value(), oldContents);
  EXPECT_EQ(readFile(readOnlyFolder / "file").value(), oldContents);
}

// A write killed part-way leaves its temporary beside the document. The next
// write of that document removes it, and nothing else: not a write under way
// (its temporary locked), not other documents' temporaries or look-alikes.
TEST_F(FilesTest, WriteRemovesWhatKilledWritesOfTheSameDocumentLeft) {
  const fs::path document = folder_ / "show.plist";
  writePlain(document, "old");
  // A writer killed by the system as it writes (past its file size limit).
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const rlimit noCore{0, 0}, small{4096, 4096};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::signal(SIGXFSZ, SIG_DFL);
    (void)writeFileAtomically(document, std::string(64 * 1024, 'x'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  const std::vector<std::string> before = folderEntries(folder_.path());
  ASSERT_EQ(before.size(), 2u);
  const std::string killed = before[0] == "show.plist" ? before[1] : before[0];
  ASSERT_EQ(killed.rfind(".show.plist.tmp-", 0), 0u) << killed;

  writePlain(folder_ / ".show.plist.tmp-0123456789abcdef", "an older leftover, unlocked");
  const std::string kept[] = {
      ".show.plist.tmp-00112233445566ff",   // a write under way, locked below
      ".other.plist.tmp-0123456789abcdef",  // another document's
      ".show.plist.tmp-0123456789ABCDEF", ".show.plist.tmp-0123456789abcde", "show.plist.tmp-0123456789abcdef",
      ".show.plist.tmp-0123456789abcdef.txt", ".show.plist.tmp-aaaaaaaaaaaaaaaa",  // a folder
      ".show.plist.tmp-bbbbbbbbbbbbbbbb",   // a link to a file elsewhere
  };
  for (const std::string& name : kept) writePlain(folder_ / name, "someone's");
  fs::remove(folder_ / kept[6]);
  fs::create_directory(folder_ / kept[6]);
  testing_support::TemporaryDirectory elsewhere;
  writePlain(elsewhere / "target", "elsewhere");
  fs::remove(folder_ / kept[7]);
  fs::create_symlink(elsewhere / "target", folder_ / kept[7]);
  const FileDescriptor underWay(::open((folder_ / kept[0]).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(underWay.get(), LOCK_EX | LOCK_NB), 0);

  ASSERT_TRUE(writeFileAtomically(document, "new").ok());
  EXPECT_EQ(readFile(document).value(), "new");
  std::vector<std::string> expected(std::begin(kept), std::end(kept));
  expected.push_back("show.plist");
  std::vector<std::string> after = folderEntries(folder_.path());
  std::sort(expected.begin(), expected.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, expected);
  EXPECT_EQ(readFile(elsewhere / "target").value(), "elsewhere");
}

// A file kept out of the way of a new one keeps its contents under a name
// from the clock's UTC time, the extension kept last, and never takes the
// name of a file that is there.
TEST_F(FilesTest, KeepFileAsideTakesAFreeNameFromTheClock) {
  ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1797406205)));
  ScopedClockOverride useClock(clock);
  struct Case {
    const char* name;
    std::vector<std::string> taken;  // beside it already
    const char* aside;
  };
  const Case cases[] = {
      {"take.mkv", {}, "take-20261216T073005Z.mkv"},
      {"take.mkv", {"take-20261216T073005Z.mkv", "take-20261216T073005Z-2.mkv"}, "take-20261216T073005Z-3.mkv"},
      {"recording", {}, "recording-20261216T073005Z"},
      {"show.v2.mkv", {"show.v2-20261216T073005Z.mkv"}, "show.v2-20261216T073005Z-2.mkv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TemporaryDirectory folder;
    writePlain(folder / c.name, "the earlier one");
    for (const std::string& taken : c.taken) writePlain(folder / taken, "taken");
    const Result<fs::path> aside = keepFileAside(folder / c.name);
    ASSERT_TRUE(aside.ok()) << aside.error().localizedDescription;
    EXPECT_EQ(*aside, folder / c.aside);
    EXPECT_EQ(readFile(*aside).value(), "the earlier one");
    EXPECT_FALSE(fs::exists(folder / c.name));
    for (const std::string& taken : c.taken) EXPECT_EQ(readFile(folder / taken).value(), "taken");
  }
  const Result<fs::path> missing = keepFileAside(folder_ / "missing.mkv");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(kFileErrorDomain, FileErrorCode::WriteFailed));
  EXPECT_TRUE(folderEntries(folder_.path()).empty());
}

TEST_F(FilesTest, OwnerOnlyWriteIsPrivateEvenOverAWiderFile) {
  const fs::path secret = folder_ / "secret";
  writePlain(secret, "old");
  ::chmod(secret.c_str(), 0644);

  ASSERT_TRUE(writeFileAtomically(secret, "new", true).ok());
  EXPECT_EQ(permissionsOf(secret), 0600u);

  ASSERT_TRUE(writeFileAtomically(secret, "public again").ok());
  EXPECT_EQ(permissionsOf(secret), 0666u & ~currentUmask());
}

TEST_F(FilesTest, ReadFileTellsMissingFromUnreadable) {
  writePlain(folder_ / "ten", "0123456789");
  struct Case {
    fs::path path;
    std::optional<std::size_t> limit;
    std::optional<FileErrorCode> error;  // nullopt: reads fine
  } cases[] = {
      {folder_ / "absent", std::nullopt, FileErrorCode::NotFound},
      {folder_ / "ten" / "below-a-file", std::nullopt, FileErrorCode::NotFound},
      {folder_.path(), std::nullopt, FileErrorCode::ReadFailed},
      {folder_ / "ten", 9, FileErrorCode::ReadFailed},
      {folder_ / "ten", 10, std::nullopt},
      // Reports a size of 0: the reader must not trust it.
      {"/proc/self/status", 1 << 20, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + " limit " + (c.limit ? std::to_string(*c.limit) : "none"));
    Result<std::string> result = readFile(c.path, c.limit);
    if (!c.error) {
      ASSERT_TRUE(result.ok()) << result.error().describe();
      EXPECT_FALSE(result->empty());
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(kFileErrorDomain, *c.error)) << result.error().describe();
    EXPECT_NE(result.error().localizedDescription.find(c.path.string()), std::string::npos);
  }
}

TEST_F(FilesTest, CreationDateIsBirthTimeOrFallsBackToModificationTime) {
  using namespace std::chrono;
  EXPECT_FALSE(fileCreationDate(folder_ / "absent").has_value());

  const auto before = system_clock::now() - seconds(2);
  const fs::path file = folder_ / "file";
  writePlain(file, "x");
  const auto after = system_clock::now() + seconds(2);
  const auto oldModification = system_clock::time_point(seconds(1'000'000'000));  // 2001
  fs::last_write_time(file, fs::file_time_type::clock::from_sys(oldModification));

  // Where birth times are kept the rewrite of the modification time must not
  // show; where they are not, the modification time is the answer.
  auto created = fileCreationDate(file);
  ASSERT_TRUE(created.has_value());
  bool isBirth = *created >= before && *created <= after;
  EXPECT_TRUE(isBirth || *created == oldModification);

  // /proc keeps no birth times: the fallback path.
  const fs::path procFile = "/proc/self/status";
  auto procCreated = fileCreationDate(procFile);
  ASSERT_TRUE(procCreated.has_value());
  EXPECT_EQ(*procCreated, fs::file_time_type::clock::to_sys(fs::last_write_time(procFile)));
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class XdgFoldersTest : public FilesTest {
 protected:
  void SetUp() override {
    home_ = folder_ / "home";
    environment_.set("HOME", home_.string());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR"}) {
      environment_.set(name, std::nullopt);
    }
  }

  ScopedEnvironment environment_;
  fs::path home_;
};

TEST_F(XdgFoldersTest, VariablesWinAndInvalidOnesFallBackUnderHome) {
  struct Case {
    const char* variable;
    fs::path (*getter)();
    const char* defaultUnderHome;
  } folders[] = {
      {"XDG_CONFIG_HOME", userConfigurationFolder, ".config"},
      {"XDG_DATA_HOME", userApplicationSupportFolder, ".local/share"},
      {"XDG_CACHE_HOME", userCachesFolder, ".cache"},
      {"XDG_DOCUMENTS_DIR", userDocumentsFolder, "Documents"},
  };
  for (const Case& c : folders) {
    SCOPED_TRACE(c.variable);
    environment_.set(c.variable, "/srv/elsewhere");
    EXPECT_EQ(c.getter(), fs::path("/srv/elsewhere"));
    environment_.set(c.variable, "relative/path");  // invalid by the XDG rules
    EXPECT_EQ(c.getter(), home_ / c.defaultUnderHome);
    environment_.set(c.variable, "");
    EXPECT_EQ(c.getter(), home_ / c.defaultUnderHome);
    environment_.set(c.variable, std::nullopt);
  }
  EXPECT_FALSE(fs::exists(home_)) << "a getter created a folder";
}

TEST_F(XdgFoldersTest, DocumentsFolderReadsUserDirsFile) {
  const fs::path configuration = folder_ / "config";
  environment_.set("XDG_CONFIG_HOME", configuration.string());
  fs::create_directories(configuration);

  struct Case {
    const char* contents;
    fs::path expected;
  } cases[] = {
      {"# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n",
       home_ / "Papers"},
      {"XDG_DOCUMENTS_DIR=\"/data/shared docs\"\n", "/data/shared docs"},
      {"  XDG_DOCUMENTS_DIR = \"${HOME}/My \\\"Docs\\\"\"", home_ / "My \"Docs\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/First\"\nXDG_DOCUMENTS_DIR=\"$HOME/Second\"\n", home_ / "Second"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", home_},
      // Not usable: fall back to ~/Documents.
      {"#XDG_DOCUMENTS_DIR=\"$HOME/Commented\"\n", home_ / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", home_ / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", home_ / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n", home_ / "Documents"},
      {"XDG_DOCUMENTS_DIRECTORY=\"/not/this\"\n", home_ / "Documents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    writePlain(configuration / "user-dirs.dirs", c.contents);
    EXPECT_EQ(userDocumentsFolder(), c.expected);
  }

  environment_.set("XDG_DOCUMENTS_DIR", "/from/environment");
  EXPECT_EQ(userDocumentsFolder(), fs::path("/from/environment"));
}

// A folder staged beside its target and put in its place whole: over an old
// folder, over nothing, never put in place, on a file system that cannot
// swap, and the folders that killed writers left beside the target.

std::set<std::string> entrySet(const fs::path& folder) {
  const std::vector<std::string> names = folderEntries(folder);
  return {names.begin(), names.end()};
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
    EXPECT_EQ(entrySet(target_), std::set<std::string>{"member"});
    EXPECT_EQ(entrySet(folder_.path()), std::set<std::string>{"Show.cg3"});
  }
}

TEST_F(StagedFolderTest, AFolderNeverPutInPlaceGoesAndTheTargetStays) {
  fs::create_directory(target_);
  writePlain(target_ / "member", "old");
  stagedWith(target_, "new").reset();
  EXPECT_EQ(readFile(target_ / "member").value(), "old");
  EXPECT_EQ(entrySet(folder_.path()), std::set<std::string>{"Show.cg3"});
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
  EXPECT_EQ(entrySet(folder_.path()), expected);
  EXPECT_EQ(readFile(elsewhere / "keep").value(), "elsewhere");
}

// Runs `body` in a child process whose renameat2 refuses RENAME_EXCHANGE as
// a file system without it does (EINVAL); answers the child's exit code.
int runWhereFoldersCannotBeSwapped(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!testing_support::refuseFolderSwaps()) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Where folders cannot be swapped the old one is moved aside and the new one
// moved in; a name too long to mark the old one by stays as it was.
TEST_F(StagedFolderTest, WhereFoldersCannotBeSwappedTheOldOneIsMovedAsideAndGoes) {
  fs::create_directory(target_);
  writePlain(target_ / "member", "old");
  const fs::path longName = folder_ / (std::string(201, 'L') + ".cg3");
  fs::create_directory(longName);
  writePlain(longName / "member", "old");
  const int result = runWhereFoldersCannotBeSwapped([&] {
    auto over = stagedWith(target_, "new");
    if (!over->putInPlace().ok()) return 1;
    auto overLong = stagedWith(longName, "new");
    const Status refused = overLong->putInPlace();
    if (refused.ok()) return 2;
    return refused.error().localizedDescription.find("its name is too long") == std::string::npos ? 3 : 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(readFile(target_ / "member").value(), "new");
  EXPECT_EQ(readFile(longName / "member").value(), "old");
  EXPECT_EQ(entrySet(folder_.path()), (std::set<std::string>{"Show.cg3", longName.filename().string()}));
}

// A replacement cut between its moves is put right by the next look at the
// name: the old folder back when the name is empty, left over otherwise; one
// a writer holds is left alone, and so is another name's.
TEST_F(StagedFolderTest, PuttingRightBesideBringsBackTheOldFolderOfAnEmptyNameAndRemovesTheRest) {
  const struct {
    const char* name;
    bool newInPlace;        // the cut came after the second move
    const char* expected;   // the member at the target afterwards
  } cuts[] = {
      {"between the moves", false, "old"},
      {"before the old one was removed", true, "new"},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.name);
    fs::remove_all(target_);
    for (const auto& [left, contents] : {std::pair{".Show.cg3.replaced-a1B2c3", "old"},
                                         std::pair{".Show.cg3.saving-x1Y2z3", "new"}}) {
      fs::create_directory(folder_ / left);
      writePlain(folder_ / left / "member", contents);
    }
    if (cut.newInPlace) fs::rename(folder_ / ".Show.cg3.saving-x1Y2z3", target_);
    fs::create_directory(folder_ / ".Other.cg3.replaced-a1B2c3");
    StagedFolder::putRightBeside(target_);
    EXPECT_EQ(readFile(target_ / "member").value(), cut.expected);
    EXPECT_EQ(entrySet(folder_.path()), (std::set<std::string>{"Show.cg3", ".Other.cg3.replaced-a1B2c3"}));
  }
  // Aside now, by a writer between its moves: not its to take.
  fs::remove_all(target_);
  fs::create_directory(folder_ / ".Show.cg3.replaced-held00");
  const FileDescriptor underWay(::open((folder_ / ".Show.cg3.replaced-held00").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::flock(underWay.get(), LOCK_EX | LOCK_NB), 0);
  StagedFolder::putRightBeside(target_);
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_TRUE(fs::exists(folder_ / ".Show.cg3.replaced-held00"));
}

}  // namespace
}  // namespace platform
