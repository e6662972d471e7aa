// Saves killed at random points: a child process saves a project package
// under ptrace and is killed as it enters its N-th system call of the save
// (N random, the seed printed; VZ_KILLED_SAVE_SEED repeats a run). After
// each kill the package at the path opens whole, with the old contents or
// the new, and the next save leaves nothing of the killed one beside the
// package or inside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/files/Files.h"
#include "tests/graphics/projects/document/ProjectTestSupport.h"
#include "tests/graphics/projects/document/helpers/ProjectSaveMarkers.h"

extern char** environ;

namespace graphics::projects {
namespace {

namespace fs = std::filesystem;

constexpr int kKilledSaves = 100;
// Runs that end unkilled (the first of each kind, measuring it, and those
// whose kill point lay past the end) come on top; this only bounds a fault.
constexpr int kMaxRuns = 3 * kKilledSaves;

// What a package holds that a save may change: its title and its assets.
struct PackageContents {
  std::string title;
  std::map<std::string, std::string> assets;  // path under "Assets" -> bytes
  bool operator==(const PackageContents&) const = default;
};

std::ostream& operator<<(std::ostream& out, const std::optional<PackageContents>& contents) {
  if (!contents) return out << "no package";
  out << "title '" << contents->title << "', assets";
  for (const auto& [name, bytes] : contents->assets) out << " " << name << " (" << bytes.size() << " bytes)";
  return out;
}

std::optional<PackageContents> openedContents(const fs::path& package) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(package, error))) return std::nullopt;
  auto document = CVNCGProjectDocument::create();
  const platform::Status opened = document->readFromURL(package, kXMLCGProjectType);
  if (!opened) return PackageContents{"unreadable: " + opened.error().describe(), {}};
  PackageContents contents{document->title(), {}};
  for (const auto& entry : fs::recursive_directory_iterator(package / "Assets", error)) {
    if (entry.is_regular_file()) {
      contents.assets[fs::relative(entry.path(), package / "Assets").string()] = platform::readFile(entry.path()).value();
    }
  }
  return contents;
}

std::set<std::string> entriesOf(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

struct TracedSave {
  bool killed = false;
  int calls = 0;      // the save's system calls entered
  int status = 0;     // as waitpid tells it
};

// The child's command line and environment, made before the fork (the child
// only calls ptrace and execve).
struct ChildCommand {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::string errorLog;  // its standard error, appended
};

// Runs the save child traced and kills it as it enters the `killAt`-th
// system call of its save, which is then never made (0: never). A finished
// save is let go of at its end marker.
TracedSave runTracedSave(const ChildCommand& command, int killAt) {
  std::vector<char*> argv, envp;
  for (const std::string& argument : command.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  for (const std::string& variable : command.environment) envp.push_back(const_cast<char*>(variable.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int errorLog = ::open(command.errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (errorLog >= 0) ::dup2(errorLog, STDERR_FILENO);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  TracedSave save;
  if (child < 0 || ::waitpid(child, &save.status, 0) != child || !WIFSTOPPED(save.status)) {
    ADD_FAILURE() << "the save child did not start traced";
    return save;
  }
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  // Untraced calls up to the child's own stop before its save: its start is long under the sanitizer.
  bool inSave = false;
  int pendingSignal = 0;
  while (true) {
    ::ptrace(inSave ? PTRACE_SYSCALL : PTRACE_CONT, child, nullptr, pendingSignal);
    pendingSignal = 0;
    if (::waitpid(child, &save.status, 0) != child || WIFEXITED(save.status) || WIFSIGNALED(save.status)) return save;
    if (!inSave && WSTOPSIG(save.status) == SIGSTOP) {
      inSave = true;  // its stop swallowed
      continue;
    }
    if (WSTOPSIG(save.status) != (SIGTRAP | 0x80)) {
      pendingSignal = WSTOPSIG(save.status);  // the child's own signal, handed on
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) {
      ADD_FAILURE() << "the system cannot tell a traced call";
      ::kill(child, SIGKILL);
      ::waitpid(child, &save.status, 0);
      return save;
    }
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    if (info.entry.nr == SYS_close && static_cast<int>(info.entry.args[0]) == testing::kSaveEndsMarker) {
      // Untraced from here, so the sanitizer's exit checks can run.
      ::ptrace(PTRACE_DETACH, child, nullptr, 0);
      ::waitpid(child, &save.status, 0);
      return save;
    }
    if (++save.calls == killAt) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &save.status, 0);
      save.killed = true;
      return save;
    }
  }
}

enum class SaveKind { SaveAsOverAnother, SaveInPlace, FirstSave };
constexpr const char* kSaveKindNames[] = {"Save As over another package", "Save in place", "first save"};

class ProjectKilledSaveTest : public testing::ProjectTest {
 protected:
  void SetUp() override {
    // The child keeps its defaults and logs in the test's folder.
    for (char** variable = environ; *variable; ++variable) {
      const std::string text = *variable;
      if (!text.starts_with("HOME=") && !text.starts_with("XDG_")) child_.environment.push_back(text);
    }
    fs::create_directories(folder_ / "home");
    child_.errorLog = (folder_ / "home" / "child-errors.log").string();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      child_.environment.push_back(std::string(name) + "=" + (folder_ / "home").string());
    }
    // The source of each Save As, with assets to copy, one in a subfolder.
    fs::create_directories(source_ / "Assets" / "more");
    std::ofstream(source_ / "project.xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                              "<CGProject title=\"source\" width=\"1920\" height=\"1080\" "
                                              "framesPerSeconds=\"25.00\" interlaced=\"true\" uniqueID=\"S\" />\n";
    for (const char* name : {"a.png", "b.png", "more/c.png"}) {
      std::ofstream(source_ / "Assets" / name) << std::string(48 * 1024, name[0]);
    }
    sourceContents_ = openedContents(source_);
    ASSERT_TRUE(sourceContents_ && sourceContents_->assets.size() == 3) << sourceContents_;
  }

  // The next save after a killed one, as an operator makes it: the package
  // opened and saved in place, or saved anew when there is none.
  void saveAgain(const std::string& title) {
    auto document = CVNCGProjectDocument::create();
    const bool exists = fs::exists(target_);
    ASSERT_TRUE(document->readFromURL(exists ? target_ : source_, kXMLCGProjectType).ok());
    document->setTitle(title);
    const auto operation = exists ? DocumentBase::SaveOperation::Save : DocumentBase::SaveOperation::SaveAs;
    const platform::Status saved = document->saveToURL(target_, kXMLCGProjectType, operation);
    ASSERT_TRUE(saved.ok()) << saved.error().describe();
  }

  ChildCommand child_;
  fs::path source_ = folder_ / "Source.cg3";
  fs::path target_ = folder_ / "Show.cg3";
  std::optional<PackageContents> sourceContents_;
};

TEST_F(ProjectKilledSaveTest, AKilledSaveLeavesAWholePackageAndTheNextSaveRemovesWhatItLeft) {
  const char* given = std::getenv("VZ_KILLED_SAVE_SEED");
  const std::uint64_t seed = given ? std::strtoull(given, nullptr, 10) : std::random_device{}();
  std::cout << "killed saves: seed " << seed << " (VZ_KILLED_SAVE_SEED=" << seed << " repeats it)\n";
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 random(seed);
  saveAgain("first");

  std::map<SaveKind, int> callsOf;  // the most a whole save of the kind made
  std::map<SaveKind, int> killsOf;
  int kills = 0;
  for (int run = 0; run < kMaxRuns && kills < kKilledSaves; ++run) {
    const auto kind = static_cast<SaveKind>(random() % 3);
    if (kind == SaveKind::FirstSave) fs::remove_all(target_);
    const std::optional<PackageContents> before = openedContents(target_);
    const std::string title = "run " + std::to_string(run);
    const PackageContents after{title, kind == SaveKind::SaveInPlace ? before->assets : sourceContents_->assets};
    const int killAt =
        callsOf[kind] > 0 ? std::uniform_int_distribution<int>(1, callsOf[kind])(random) : 0;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run) + ": " +
                 kSaveKindNames[static_cast<int>(kind)] + " killed at its system call " + std::to_string(killAt));

    ChildCommand command = child_;
    command.arguments = {VZ_PROJECT_SAVE_CHILD, (kind == SaveKind::SaveInPlace ? target_ : source_).string(),
                         target_.string(), title};
    const TracedSave save = runTracedSave(command, killAt);
    if (save.killed) {
      ++kills;
      ++killsOf[kind];
    } else {
      const platform::Result<std::string> errors = platform::readFile(child_.errorLog);
      ASSERT_TRUE(WIFEXITED(save.status) && WEXITSTATUS(save.status) == 0)
          << save.status << "\n" << (errors ? *errors : errors.error().describe());
      callsOf[kind] = std::max(callsOf[kind], save.calls);
    }

    const std::optional<PackageContents> now = openedContents(target_);
    if (save.killed) {
      EXPECT_TRUE(now == before || now == after) << "before: " << before << "\nafter: " << now;
    } else {
      EXPECT_EQ(now, after) << now;
    }
    saveAgain("again " + std::to_string(run));
    EXPECT_EQ(entriesOf(folder_.path()), (std::set<std::string>{"Show.cg3", "Source.cg3", "home"}));
    EXPECT_EQ(entriesOf(target_), (std::set<std::string>{"Assets", "project.xml"}));
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(kills, kKilledSaves);
  for (int kind = 0; kind < 3; ++kind) {
    std::cout << kSaveKindNames[kind] << ": " << callsOf[static_cast<SaveKind>(kind)] << " system calls, killed "
              << killsOf[static_cast<SaveKind>(kind)] << " times\n";
  }
}

}  // namespace
}  // namespace graphics::projects
