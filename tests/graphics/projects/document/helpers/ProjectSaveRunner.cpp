// The saves the killed-save test interrupts. For each line
// "FROM<tab>TO<tab>TITLE<tab>KILL_AT<tab>SWAPS" on standard input it forks a
// child (a fork starts in a moment, where a new program took a third of a
// second) that opens the package FROM, titles it TITLE and saves it to TO
// (Save when they are one, else Save As), on a file system that cannot swap
// folders when SWAPS is 0. It traces the child's system calls from the start
// of the save and kills it as it enters the KILL_AT-th, which is then never
// made (0: never). It answers one line on standard output: "killed CALLS",
// "saved CALLS RENAMES" (the calls the save made, then the numbers of its
// renames, each after a blank) or "failed STATUS" (the child's wait status;
// its reason on standard error). Single-threaded until it forks, so each
// child may use anything.
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "graphics/projects/sources/ProjectItemKinds.h"
#include "tests/common/FolderSwapRefusal.h"

namespace {

using graphics::projects::CVNCGProjectDocument;
using graphics::projects::DocumentBase;

// Closed right after the save: never an open descriptor.
constexpr int kSaveEndsMarker = -1302;

struct Save {
  std::string from, to, title;
  int killAt = 0;
  bool swaps = true;
};

// The child: stops itself for the tracer right before the save.
[[noreturn]] void saveTraced(const Save& save) {
  ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
  auto document = CVNCGProjectDocument::create();
  if (platform::Status opened = document->readFromURL(save.from, graphics::projects::kXMLCGProjectType); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().describe().c_str());
    ::_exit(2);
  }
  document->setTitle(save.title);
  if (!save.swaps && !testing_support::refuseFolderSwaps()) ::_exit(4);
  const auto operation = save.from == save.to ? DocumentBase::SaveOperation::Save : DocumentBase::SaveOperation::SaveAs;
  std::raise(SIGSTOP);
  const platform::Status saved = document->saveToURL(save.to, graphics::projects::kXMLCGProjectType, operation);
  ::close(kSaveEndsMarker);
  if (!saved) std::fprintf(stderr, "%s\n", saved.error().describe().c_str());
  ::_exit(saved ? 0 : 3);
}

std::string failed(int status) { return "failed " + std::to_string(status); }

std::string traceSave(const Save& save) {
  const pid_t child = ::fork();
  if (child < 0) return failed(-1);
  if (child == 0) saveTraced(save);
  int status = 0;
  // Its own stop before the save; before that it only opens the package.
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return failed(status);
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int calls = 0;
  std::string renames;
  int pendingSignal = 0;
  while (true) {
    ::ptrace(PTRACE_SYSCALL, child, nullptr, pendingSignal);
    pendingSignal = 0;
    if (::waitpid(child, &status, 0) != child) return failed(-1);
    if (WIFEXITED(status) || WIFSIGNALED(status)) return failed(status);
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pendingSignal = WSTOPSIG(status);  // the child's own signal, handed on
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return failed(-2);
    }
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    if (info.entry.nr == SYS_close && static_cast<int>(info.entry.args[0]) == kSaveEndsMarker) {
      ::ptrace(PTRACE_DETACH, child, nullptr, 0);
      ::waitpid(child, &status, 0);
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "saved " + std::to_string(calls) + renames
                                                           : failed(status);
    }
    ++calls;
    if (info.entry.nr == SYS_rename || info.entry.nr == SYS_renameat || info.entry.nr == SYS_renameat2) {
      renames += " " + std::to_string(calls);
    }
    if (calls == save.killAt) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return "killed " + std::to_string(calls);
    }
  }
}

}  // namespace

int main() {
  // Packages open with their items, as the application reads them.
  graphics::projects::registerProjectItemKinds();
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream fields(line);
    Save save;
    std::string killAt, swaps;
    if (!std::getline(fields, save.from, '\t') || !std::getline(fields, save.to, '\t') ||
        !std::getline(fields, save.title, '\t') || !std::getline(fields, killAt, '\t') ||
        !std::getline(fields, swaps)) {
      std::cout << "failed -3" << std::endl;
      continue;
    }
    save.killAt = std::stoi(killAt);
    save.swaps = swaps != "0";
    std::cout << traceSave(save) << std::endl;
  }
  return 0;
}
