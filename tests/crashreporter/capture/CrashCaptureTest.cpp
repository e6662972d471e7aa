// Crashes a child process on purpose and reads the report it left. Kept out of
// the sanitizer preset (the sanitizer's own handlers would take the signals)
// and skipped under a tracer, which would see the signals first.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CrashReportFixtures.h"
#include "crashreporter/Source/capture/DCRCrashProcessInfo.h"
#include "crashreporter/Source/report/DCRCrashReport.h"
#include "crashreporter/Source/report/DCRCrashReportFormat.h"
#include "crashreporter/Source/report/DCRCrashReportTextFormatter.h"
#include "tests/common/TemporaryDirectory.h"

// POSIX leaves the declaration of this variable to the program; crash() copies the child's
// environment from it.
extern char** environ;

namespace crashreporter {
namespace {

// The status is the raw waitpid value, to be read with the W macros. The report is empty when the
// child left no file.
struct ChildResult {
  bool exited = false;     // within the time limit
  int status = 0;
  std::vector<std::uint8_t> report;
};

// The fixture gives each test its own cache directory. crash() runs the child to its end and
// collects whatever file it left there, and read() turns those bytes into a report.
class CrashCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto self = DCRCrashProcessInfo::currentProcessInfo();
    if (self && self->isTraced()) GTEST_SKIP() << "a tracer would take the child's signals";
  }

  // Runs the child in the given mode with its cache directory redirected, waits at most ten
  // seconds, reaps it and loads the report file. A failed start returns the default result, whose
  // exited is false, so the tests' first assertion catches it.
  ChildResult crash(const std::string& mode) {
    ChildResult result;
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      // The inherited value is dropped rather than followed by a second one, because a lookup
      // usually stops at the first match and the child would then write to the real cache.
      if (std::string(*e).rfind("XDG_CACHE_HOME=", 0) != 0) environment.emplace_back(*e);
    }
    environment.push_back("XDG_CACHE_HOME=" + cache_.path().string());
    std::vector<char*> envp;
    // Pointers are taken only once the vector is complete. A later push_back could reallocate it
    // and move short strings, whose characters lie inside the string object, leaving the pointers
    // dangling.
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = CRASH_TEST_CHILD;
    std::string argument = mode;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return result;
    // A pidfd becomes readable when the process ends, which allows a wait with a timeout that does
    // not reap the child.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd wait{pidfd, POLLIN, 0};
    result.exited = pidfd >= 0 && poll(&wait, 1, 10000) == 1;
    // Without the kill, waitpid would block for as long as a hung child lives. The child has not
    // been reaped yet, so its pid cannot have passed to another process.
    if (!result.exited) kill(pid, SIGKILL);
    waitpid(pid, &result.status, 0);
    if (pidfd >= 0) close(pidfd);
    // A file that does not exist yields no characters, hence an empty report. The path is the same
    // for each run within a test, so a test that crashes several children removes the file in
    // between.
    std::ifstream in(reportPath(), std::ios::binary);
    result.report.assign(std::istreambuf_iterator<char>(in), {});
    return result;
  }

  // The identifier "com.dirarovazovo/crash-child" appears here with its slash turned into an
  // underscore, which keeps it a single directory.
  std::filesystem::path reportPath() const {
    return cache_.path() / "CrashReporterData" / "com.dirarovazovo_crash-child" / "zira_report.drcrash";
  }

  // Records a failure and returns null if the bytes do not parse. The failure does not stop the
  // test, so callers assert the pointer before they use it.
  std::shared_ptr<const DCRCrashReport> read(const ChildResult& result) {
    auto report = DCRCrashReport::initWithData(result.report);
    EXPECT_TRUE(report.ok()) << (report.ok() ? "" : report.error().localizedDescription) << " (" << result.report.size()
                             << " bytes)";
    return report.ok() ? *report : nullptr;
  }

  testing_support::TemporaryDirectory cache_;
};

std::vector<std::shared_ptr<const DCRCrashReportThreadInfo>> crashedThreads(const DCRCrashReport& report) {
  std::vector<std::shared_ptr<const DCRCrashReportThreadInfo>> crashed;
  for (const auto& thread : report.threads()) {
    if (thread->crashed()) crashed.push_back(thread);
  }
  return crashed;
}

// [start, end) of a function of crash-child, relative to its load address.
std::pair<std::uint64_t, std::uint64_t> functionRange(const std::string& name) {
  // Each line of nm -S reads value, size, type, name. The leading space and the newline make the
  // search match a whole name, not the tail of a longer one. An unknown name gives {0, 0}, so
  // callers check that the end is not zero.
  const std::string listing = crash_test::commandOutput(std::string(CRASH_TEST_NM) + " -S " + CRASH_TEST_CHILD);
  const auto at = listing.find(" " + name + "\n");
  if (at == std::string::npos) return {0, 0};
  // On the first line rfind returns npos, and adding 1 wraps it to 0, the start of the listing.
  const auto lineStart = listing.rfind('\n', at) + 1;
  unsigned long long value = 0, size = 0;
  // Both numbers are hex: value 1200 and size 40 give the range [0x1200, 0x1240).
  std::sscanf(listing.c_str() + lineStart, "%llx %llx", &value, &size);
  return {value, value + size};
}

TEST_F(CrashCaptureTest, NullDereferenceLeavesAReportOfTheCrashedThread) {
  const ChildResult result = crash("segv");
  ASSERT_TRUE(result.exited);
  ASSERT_TRUE(WIFSIGNALED(result.status));
  EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
  EXPECT_LE(result.report.size(), 262144u);
  const auto report = read(result);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->signalInfo()->name(), "SIGSEGV");
  EXPECT_EQ(report->signalInfo()->code(), "SEGV_MAPERR");
  EXPECT_EQ(report->signalInfo()->address(), 0u);
  ASSERT_TRUE(report->uuidRef());
  ASSERT_EQ(report->threads().size(), 1u);
  const auto& thread = *report->threads()[0];
  EXPECT_EQ(thread.threadNumber(), 0);
  EXPECT_TRUE(thread.crashed());
  ASSERT_EQ(thread.registers().size(), 21u);
  EXPECT_EQ(thread.registers()[0].registerName(), "rip");
  ASSERT_FALSE(thread.stackFrames().empty());
  const std::uint64_t pc = thread.stackFrames()[0].instructionPointer();
  // The first frame is the faulting instruction itself, not a return address, so it must equal the
  // saved rip.
  EXPECT_EQ(thread.registers()[0].registerValue(), pc);
  const auto image = report->imageForAddress(pc);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->imageName(), std::string(CRASH_TEST_CHILD));
  const auto [start, end] = functionRange("crashChildNullDereference");
  ASSERT_NE(end, 0u);
  // The report holds run-time addresses and nm holds offsets, so the load address comes off before
  // the two are compared.
  EXPECT_GE(pc - image->imageBaseAddress(), start);
  EXPECT_LT(pc - image->imageBaseAddress(), end);
  EXPECT_GE(thread.stackFrames().size(), 3u) << "the walk goes on past the crashing function";
  const auto& symbol = thread.stackFrames()[0].symbolInfo();
  ASSERT_TRUE(symbol) << "frames are named from the dynamic symbols";
  EXPECT_EQ(symbol->symbolName(), "crashChildNullDereference");
  EXPECT_EQ(symbol->startAddress() - image->imageBaseAddress(), start);

  const std::string notes = crash_test::commandOutput(std::string("readelf -n ") + CRASH_TEST_CHILD);
  const auto at = notes.find("Build ID: ");
  ASSERT_NE(at, std::string::npos);
  // "Build ID: " is 10 characters long. The image keeps 16 bytes of the ID, which is 32 hex
  // digits, so a longer ID is compared by its beginning only.
  EXPECT_EQ(image->imageUUID(), notes.substr(at + 10, 32));

  // protoc reads the same file: a crash, not a report the program asked for.
  const std::string decoded = crash_test::decodeMessage(
      crash_test::Bytes(result.report.begin() + kDrcrashHeaderLength, result.report.end()));
  EXPECT_NE(decoded.find("user_requested: false"), std::string::npos) << decoded.substr(0, 2000);
  EXPECT_NE(decoded.find("signal {\n  name: \"SIGSEGV\"\n  code: \"SEGV_MAPERR\"\n  address: 0\n"), std::string::npos)
      << decoded.substr(0, 2000);

  EXPECT_EQ(report->applicationInfo()->applicationIdentifier(), "com.dirarovazovo/crash-child");
  EXPECT_EQ(report->applicationInfo()->applicationMarketingVersion(), "1.2");
  EXPECT_EQ(report->processInfo()->processName(), "crash-child");
  EXPECT_EQ(report->systemInfo()->operatingSystem(), DCRCrashReportSystemInfo::OSUnknown);
  EXPECT_EQ(report->machineInfo()->processorInfo()->type(), 16777223u);
  const std::string text = DCRCrashReportTextFormatter::stringValueForCrashReport(*report, 0);
  EXPECT_NE(text.find("Exception Type:  SIGSEGV"), std::string::npos);
}

TEST_F(CrashCaptureTest, EachCrashNamesItsSignalAndCode) {
  const struct {
    const char* mode;
    int signal;
    const char* name;
    const char* code;
  } cases[] = {
      {"abort", SIGABRT, "SIGABRT", "SI_TKILL"},
      {"fpe", SIGFPE, "SIGFPE", "FPE_INTDIV"},
      {"trap", SIGILL, "SIGILL", "ILL_ILLOPN"},
      {"bus", SIGBUS, "SIGBUS", "BUS_ADRERR"},
      {"ignored", SIGSEGV, "SIGSEGV", "SEGV_MAPERR"},
      {"default", SIGSEGV, "SIGSEGV", "SEGV_MAPERR"},
  };
  for (const auto& c : cases) {
    // All modes write to the same path. Without this, a crash that left no report would be judged
    // by the file of the mode before it. Removing a file that is not there is no error.
    std::filesystem::remove(reportPath());
    const ChildResult result = crash(c.mode);
    ASSERT_TRUE(result.exited) << c.mode;
    ASSERT_TRUE(WIFSIGNALED(result.status)) << c.mode;
    // Writing the report must not swallow the signal: the child still has to die of the one that
    // hit it.
    EXPECT_EQ(WTERMSIG(result.status), c.signal) << c.mode;
    const auto report = read(result);
    ASSERT_TRUE(report) << c.mode;
    EXPECT_EQ(report->signalInfo()->name(), c.name) << c.mode;
    EXPECT_EQ(report->signalInfo()->code(), c.code) << c.mode;
  }
}

TEST_F(CrashCaptureTest, PassesTheSignalToTheHandlerInstalledBefore) {
  const ChildResult result = crash("previous-handler");
  ASSERT_TRUE(result.exited);
  // This mode must end in a normal exit, not in death by signal, and the report must exist as
  // well: passing the signal on does not replace writing it.
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), 42);
  EXPECT_TRUE(read(result));
}

TEST_F(CrashCaptureTest, ACallbackThatDeclinesEndsTheProcessWithoutAReport) {
  const ChildResult result = crash("declined");
  ASSERT_TRUE(result.exited) << "the default action ends the process; the handler never runs again";
  ASSERT_TRUE(WIFSIGNALED(result.status));
  EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
  EXPECT_TRUE(result.report.empty()) << "the reporter's callback came after the one that declined";
}

TEST_F(CrashCaptureTest, ReportsAStackOverflowOnAPlatformThread) {
  const ChildResult result = crash("overflow-thread");
  ASSERT_TRUE(result.exited);
  ASSERT_TRUE(WIFSIGNALED(result.status));
  EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
  const auto report = read(result);
  // The signal alone proves little, since the kernel also ends a thread with SIGSEGV when it has
  // no stack left for a handler. A report exists only if the handler had another stack to run on.
  ASSERT_TRUE(report);
  ASSERT_EQ(report->threads().size(), 2u) << "the main thread and the overflowing one";
  const auto crashed = crashedThreads(*report);
  ASSERT_EQ(crashed.size(), 1u);
  // The recursion goes far deeper than the cap, so the count must be exactly 512; fewer would mean
  // that the walk broke off early.
  EXPECT_EQ(crashed[0]->stackFrames().size(), 512u) << "the walk stops at 512 frames";
  EXPECT_EQ(crashed[0]->threadNumber(), 1) << "threads in the kernel's order: the main thread first";
}

TEST_F(CrashCaptureTest, RecordsAnUncaughtExceptionOnce) {
  const ChildResult result = crash("exception");
  ASSERT_TRUE(result.exited);
  ASSERT_TRUE(WIFSIGNALED(result.status));
  EXPECT_EQ(WTERMSIG(result.status), SIGABRT);
  const auto report = read(result);
  ASSERT_TRUE(report);
  ASSERT_TRUE(report->hasExceptionInfo());
  // The readable type name is expected, not the mangled form that typeid gives with this ABI.
  EXPECT_EQ(report->exceptionInfo()->exceptionName(), "std::runtime_error");
  EXPECT_EQ(report->exceptionInfo()->exceptionReason(), "cue list is empty");
  ASSERT_TRUE(report->exceptionInfo()->stackFrames());
}

TEST_F(CrashCaptureTest, TwoFaultingThreadsWriteOneReport) {
  const ChildResult result = crash("two-threads");
  ASSERT_TRUE(result.exited) << "the second thread must not hang the process";
  ASSERT_TRUE(WIFSIGNALED(result.status));
  EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
  const auto report = read(result);
  ASSERT_TRUE(report);
  // The main thread and the two that fault. The one that loses the race is still listed, but not
  // marked as crashed.
  EXPECT_EQ(report->threads().size(), 3u);
  EXPECT_EQ(crashedThreads(*report).size(), 1u) << "one report, one crashed thread";
}

TEST_F(CrashCaptureTest, CapturesEveryThreadOfTheProcess) {
  const ChildResult result = crash("threads-64");
  ASSERT_TRUE(result.exited);
  ASSERT_TRUE(WIFSIGNALED(result.status));
  EXPECT_EQ(WTERMSIG(result.status), SIGSEGV);
  EXPECT_LE(result.report.size(), 262144u);
  const auto report = read(result);
  ASSERT_TRUE(report);
  const auto& threads = report->threads();
  ASSERT_EQ(threads.size(), 65u) << "the main thread and the 64 parked ones";
  std::size_t crashed = 0, parkedAndNamed = 0;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    EXPECT_EQ(threads[i]->threadNumber(), static_cast<std::int64_t>(i));
    if (threads[i]->crashed()) {
      ++crashed;
      EXPECT_FALSE(threads[i]->registers().empty());
      continue;
    }
    EXPECT_TRUE(threads[i]->registers().empty()) << "registers only for the crashed thread";
    const auto& frames = threads[i]->stackFrames();
    // A thread without frames is passed over here without a failure of its own; it then falls
    // short in the total of 64 below.
    if (frames.empty()) continue;
    // Counts the frames of the parking recursion. A thread qualifies when these make up about half
    // of its frames: with 20 frames, 9 are enough. At least one is required, because a stack of 2
    // or 3 frames would otherwise qualify with none.
    std::size_t deep = 0;
    for (const auto& frame : frames) {
      if (frame.symbolInfo() && frame.symbolInfo()->symbolName() == "crashChildParkDeep") ++deep;
    }
    // Frames were cut to fit the size limit, evenly across the parked threads.
    if (deep + 1 >= frames.size() / 2 && deep > 0) ++parkedAndNamed;
  }
  EXPECT_EQ(crashed, 1u);
  EXPECT_EQ(parkedAndNamed, 64u) << "every parked thread answered the capture and was walked";
}

// A name the report gives a frame: the symbol lies where the image's own
// symbol table puts it and holds the address, and the line tools agree with
// it (or know no name there).
struct ImageSymbol {
  std::uint64_t value = 0, size = 0;
};
// Reads both the full and the dynamic symbol table, since a stripped library has only the latter.
// One name can stand for several symbols, and a symbol may turn up in both tables, hence the
// multimap. Complaints from nm about an empty table are discarded.
std::multimap<std::string, ImageSymbol> symbolsOf(const std::string& image) {
  std::multimap<std::string, ImageSymbol> symbols;
  for (const char* table : {"", "-D "}) {
    std::istringstream lines(crash_test::commandOutput(std::string(CRASH_TEST_NM) + " -S --defined-only " + table + "'" + image +
                                                       "' 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string value, size, type, name;
      // A line without a size has only three words, so reading the fourth fails.
      if (!(words >> value >> size >> type >> name)) continue;  // no size: not a function
      // Without an "@", find returns npos and the whole name is kept.
      name = name.substr(0, name.find('@'));  // "kill@@GLIBC_2.2.5"
      symbols.emplace(name, ImageSymbol{std::stoull(value, nullptr, 16), std::stoull(size, nullptr, 16)});
    }
  }
  return symbols;
}

// The functions addr2line names at the address: the innermost inlined one
// first, then those it was inlined into.
std::vector<std::string> addr2lineNames(const std::string& image, std::uint64_t offset) {
  char address[32];
  std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(offset));
  std::istringstream lines(crash_test::commandOutput(std::string(CRASH_TEST_ADDR2LINE) + " -f -i -e '" + image + "' " + address));
  std::vector<std::string> names;
  std::string line;
  // With -f the tool prints two lines per function, the name and then the source position, so only
  // every other line is kept.
  for (bool function = true; std::getline(lines, line); function = !function) {
    if (function) names.push_back(line);
  }
  return names;
}

// Another name of the symbol at `start`: the same name, one at the same
// value, or the C library's hidden alias of one ("__GI_raise" for "raise").
bool namesTheSameFunction(const std::string& name, const std::string& symbol, std::uint64_t start,
                          const std::multimap<std::string, ImageSymbol>& symbols) {
  if (name == symbol || name == "??") return true;
  // The hidden alias may be missing from the image's tables, so the name without its
  // five-character prefix is looked up as well. For other names both candidates are the same, and
  // the second pass changes nothing.
  for (const std::string& candidate : {name, name.starts_with("__GI_") ? name.substr(5) : name}) {
    for (auto [it, end] = symbols.equal_range(candidate); it != end; ++it) {
      if (it->second.value == start) return true;
    }
  }
  return false;
}

TEST_F(CrashCaptureTest, CrashedThreadFaultAddressAndFrameNamesOfEachKindOfCrash) {
  const struct {
    const char* mode;
    bool mainThread;
    const char* code;  // none: whichever the kernel gives a guard page
    bool faultAddress;  // a real one; else 0 (a null pointer, or a sent signal)
    const char* crashingFunction;  // named in the top frames
  } cases[] = {
      {"segv", true, "SEGV_MAPERR", false, "crashChildNullDereference"},
      {"thread-segv", false, "SEGV_MAPERR", false, "crashChildNullDereference"},
      {"overflow-thread", false, nullptr, true, "crashChildRecurse"},
      {"abort", true, "SI_TKILL", false, "abort"},
      {"kill", true, "SI_USER", false, "kill"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::filesystem::remove(reportPath());
    const ChildResult result = crash(c.mode);
    ASSERT_TRUE(result.exited);
    const auto report = read(result);
    ASSERT_TRUE(report);
    // A null code means that the table leaves the value open, so nothing is compared.
    if (c.code) {
      EXPECT_EQ(report->signalInfo()->code(), c.code);
    }
    EXPECT_EQ(report->signalInfo()->address() != 0, c.faultAddress);
    const auto crashed = crashedThreads(*report);
    ASSERT_EQ(crashed.size(), 1u);
    EXPECT_EQ(crashed[0]->threadNumber() == 0, c.mainThread);

    bool crashingFunctionNamed = false;
    const auto& frames = crashed[0]->stackFrames();
    // The named function need not be the top frame: abort, for one, raises its signal through
    // further calls. Three frames leave room for that, and a shorter stack is walked only as far
    // as it goes.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, frames.size()); ++i) {
      const auto& symbol = frames[i].symbolInfo();
      if (!symbol) continue;  // absent is allowed; wrong is not
      const std::uint64_t pc = frames[i].instructionPointer();
      const auto image = report->imageForAddress(pc);
      ASSERT_TRUE(image);
      const std::uint64_t offset = pc - image->imageBaseAddress();
      const std::uint64_t start = symbol->startAddress() - image->imageBaseAddress();
      const auto symbols = symbolsOf(image->imageName());
      bool inside = false;
      for (auto [it, end] = symbols.equal_range(symbol->symbolName()); it != end; ++it) {
        // The start must match exactly and the address must lie within the symbol. With start
        // 0x1200 and size 0x40, offset 0x123f is inside and 0x1240 is not. Testing offset >= start
        // first keeps the unsigned subtraction from wrapping.
        inside |= it->second.value == start && offset >= start && offset - start < it->second.size;
      }
      EXPECT_TRUE(inside) << "frame " << i << " named " << symbol->symbolName() << " at " << offset;
      const std::vector<std::string> tool = addr2lineNames(image->imageName(), offset);
      bool agrees = tool.empty();
      // One matching name is enough. At inlined code the tool lists the inner functions too, while
      // the symbol table knows only the function that holds them. No output at all counts as
      // agreement.
      for (const std::string& name : tool) agrees |= namesTheSameFunction(name, symbol->symbolName(), start, symbols);
      EXPECT_TRUE(agrees) << "frame " << i << ": " << symbol->symbolName() << " where addr2line says "
                          << (tool.empty() ? "" : tool.front());
      crashingFunctionNamed |= symbol->symbolName() == c.crashingFunction;
    }
    EXPECT_TRUE(crashingFunctionNamed) << c.crashingFunction;
  }
}

TEST_F(CrashCaptureTest, SecondEnableInOneProcessIsRefused) {
  const ChildResult result = crash("enable-twice");
  ASSERT_TRUE(result.exited);
  // The parent sees only the exit status, so the child has to end normally with 0. No report is
  // read in this mode; what is checked instead is that the queue directory exists beside the
  // report's path.
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), 0);
  EXPECT_TRUE(std::filesystem::is_directory(reportPath().parent_path() / "queued_reports"));
}

}  // namespace
}  // namespace crashreporter
