// Saves killed at random points: a child process saves a project package
// under ptrace and is killed as it enters its N-th system call of the save
// (N random, the seed printed; VZ_KILLED_SAVE_SEED repeats a run; the
// children are forked by helpers/ProjectSaveRunner.cpp). After
// each kill the package at the path opens whole, with the old contents or
// the new, and the next save leaves nothing of the killed one beside the
// package or inside it. Where folders cannot be swapped, Saves As over
// another package are killed between the steps that put the new one in
// place: moving the old one aside, moving the new one in, removing the old.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/Files.h"
#include "tests/graphics/projects/document/ProjectTestSupport.h"
#include "tests/common/RunLoopWait.h"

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
  auto document = CVNCGProjectDocument::create();
  // Opening puts right a save cut while the old package was moved aside.
  const platform::Status opened = document->readFromURL(package, kXMLCGProjectType);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(package, error))) return std::nullopt;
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

// How a traced save ended.
struct TracedSave {
  bool killed = false;
  int calls = 0;             // the save's system calls entered
  std::vector<int> renames;  // the numbers of its renames, of a save not killed
  std::string answer;        // the runner's line
};

// The runner (helpers/ProjectSaveRunner.cpp), started once: each save is a
// child it forks, traces and kills.
class SaveRunner {
 public:
  SaveRunner(const std::vector<std::string>& environment, const std::string& errorLog) {
    std::vector<char*> envp;
    for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(VZ_PROJECT_SAVE_RUNNER), nullptr};
    int toRunner[2], fromRunner[2];
    if (::pipe2(toRunner, O_CLOEXEC) != 0 || ::pipe2(fromRunner, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int errors = ::open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      ::dup2(toRunner[0], STDIN_FILENO);
      ::dup2(fromRunner[1], STDOUT_FILENO);
      if (errors >= 0) ::dup2(errors, STDERR_FILENO);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(toRunner[0]);
    ::close(fromRunner[1]);
    commands_ = toRunner[1];
    answers_ = fromRunner[0];
  }
  ~SaveRunner() {
    if (commands_ >= 0) ::close(commands_);  // its end of input: it exits
    if (answers_ >= 0) ::close(answers_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }

  // Saves `from` to `to` with the title `title`, killed as it enters its
  // `killAt`-th system call (0: never), where folders can be swapped or not.
  TracedSave save(const fs::path& from, const fs::path& to, const std::string& title, int killAt, bool swaps) {
    const std::string command = from.string() + "\t" + to.string() + "\t" + title + "\t" + std::to_string(killAt) +
                                "\t" + (swaps ? "1" : "0") + "\n";
    TracedSave save;
    if (::write(commands_, command.data(), command.size()) != static_cast<ssize_t>(command.size())) return save;
    // Lines the library may print are not answers.
    while (!save.answer.starts_with("killed ") && !save.answer.starts_with("saved ") &&
           !save.answer.starts_with("failed ")) {
      save.answer = readLine();
      if (save.answer.empty()) return save;
    }
    save.killed = save.answer.starts_with("killed ");
    std::istringstream numbers(save.answer.substr(save.answer.find(' ') + 1));
    numbers >> save.calls;
    for (int rename; numbers >> rename;) save.renames.push_back(rename);
    return save;
  }

 private:
  // One line of its answers (empty when it ended or took past the guard).
  std::string readLine() {
    std::string line;
    char byte = 0;
    while (byte != '\n') {
      pollfd polled{answers_, POLLIN, 0};
      if (::poll(&polled, 1, static_cast<int>(testing_support::kRealTimeLimit.count())) != 1) return {};
      if (::read(answers_, &byte, 1) != 1) return {};
      if (byte != '\n') line += byte;
    }
    return line;
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int answers_ = -1;
};

enum class SaveKind { SaveAsOverAnother, SaveInPlace, FirstSave };
constexpr const char* kSaveKindNames[] = {"Save As over another package", "Save in place", "first save"};

class ProjectKilledSaveTest : public testing::ProjectTest {
 protected:
  void SetUp() override {
    // The saves keep their defaults and logs in the test's folder.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
      const std::string text = *variable;
      if (!text.starts_with("HOME=") && !text.starts_with("XDG_")) environment.push_back(text);
    }
    fs::create_directories(folder_ / "home");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      environment.push_back(std::string(name) + "=" + (folder_ / "home").string());
    }
    runner_ = std::make_unique<SaveRunner>(environment, errorLog_.string());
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

  // Kills each save of a kind at random until `kKilledSaves` are killed:
  // where folders swap, anywhere in saves of every kind; where they do not,
  // Saves As over another package from the step that moves the old one aside.
  void killSaves(bool swaps) {
    const char* given = std::getenv("VZ_KILLED_SAVE_SEED");
    const std::uint64_t seed = given ? std::strtoull(given, nullptr, 10) : std::random_device{}();
    std::cout << "killed saves: seed " << seed << " (VZ_KILLED_SAVE_SEED=" << seed << " repeats it)\n";
    RecordProperty("seed", std::to_string(seed));
    std::mt19937_64 random(seed);
    saveAgain("first");

    std::map<SaveKind, int> callsOf;  // the most a whole save of the kind made
    std::map<SaveKind, int> firstKillOf;  // where its kills begin
    std::map<SaveKind, int> moveInOf;     // without swaps: where the new package is moved in
    std::map<SaveKind, int> killsOf;
    int kills = 0;
    for (int run = 0; run < kMaxRuns && kills < kKilledSaves; ++run) {
      const auto kind = swaps ? static_cast<SaveKind>(random() % 3) : SaveKind::SaveAsOverAnother;
      if (kind == SaveKind::FirstSave) fs::remove_all(target_);
      const std::optional<PackageContents> before = openedContents(target_);
      const std::string title = "run " + std::to_string(run);
      const PackageContents after{title, kind == SaveKind::SaveInPlace ? before->assets : sourceContents_->assets};
      int killAt = callsOf[kind] > 0 ? std::uniform_int_distribution<int>(firstKillOf[kind], callsOf[kind])(random) : 0;
      // A quarter right between the moves, where the path is empty.
      if (!swaps && callsOf[kind] > 0 && kills % 4 == 0) killAt = moveInOf[kind];
      SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run) + ": " +
                   kSaveKindNames[static_cast<int>(kind)] + " killed at its system call " + std::to_string(killAt));

      const TracedSave save =
          runner_->save(kind == SaveKind::SaveInPlace ? target_ : source_, target_, title, killAt, swaps);
      if (save.killed) {
        ++kills;
        ++killsOf[kind];
      } else {
        const platform::Result<std::string> errors = platform::readFile(errorLog_);
        ASSERT_TRUE(save.answer.starts_with("saved ")) << save.answer << "\n" << (errors ? *errors : std::string());
        callsOf[kind] = std::max(callsOf[kind], save.calls);
        // Without swaps the last two renames move the old package aside and the new one in.
        if (firstKillOf[kind] == 0) {
          ASSERT_TRUE(swaps || save.renames.size() >= 2) << save.answer;
          firstKillOf[kind] = swaps ? 1 : save.renames[save.renames.size() - 2];
          moveInOf[kind] = swaps ? 0 : save.renames.back();
        }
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
    for (const auto& [kind, calls] : callsOf) {
      std::cout << kSaveKindNames[static_cast<int>(kind)] << ": " << calls << " system calls, killed "
                << killsOf[kind] << " times from call " << firstKillOf[kind] << "\n";
    }
  }

  fs::path errorLog_ = folder_ / "home" / "save-errors.log";
  std::unique_ptr<SaveRunner> runner_;
  fs::path source_ = folder_ / "Source.cg3";
  fs::path target_ = folder_ / "Show.cg3";
  std::optional<PackageContents> sourceContents_;
};

TEST_F(ProjectKilledSaveTest, AKilledSaveLeavesAWholePackageAndTheNextSaveRemovesWhatItLeft) { killSaves(true); }

TEST_F(ProjectKilledSaveTest, WhereFoldersCannotBeSwappedASaveKilledBetweenItsMovesIsPutRightByTheNextOpen) {
  killSaves(false);
}

}  // namespace
}  // namespace graphics::projects
