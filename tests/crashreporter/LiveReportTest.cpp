// Live reports of the test process itself: the other threads are stopped by
// the capture signal, walked and let go again.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "CrashReportFixtures.h"
#include "crashreporter/Source/report/DCRCrashReport.h"
#include "crashreporter/Source/report/DCRCrashReportFormat.h"
#include "crashreporter/Source/DCRCrashReporter.h"

namespace crashreporter {
namespace {

// The kernel lists one directory per thread. The count holds only as long as no thread starts or
// ends, so the tests compare it while their parked threads are still waiting.
std::size_t threadsOfThisProcess() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A thread parked two calls deep in a blocking call; it keeps the return
// address into its caller, which the walk of its captured state must reach.
class ParkedThread {
 public:
  // Returns only once the thread has published its id and is about to wait, so tid() and
  // returnAddress() are valid as soon as the object exists.
  explicit ParkedThread(bool blockSignals) {
    thread_ = std::thread([this, blockSignals] {
      // The mask is set before the id is published, so nobody can learn the id of a silent thread
      // that would still answer.
      if (blockSignals) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
      }
      tid_.store(static_cast<pid_t>(syscall(SYS_gettid)));
      park(this);
    });
    while (tid_.load() == 0 || !parked_.load()) std::this_thread::yield();
  }
  ~ParkedThread() {
    // The release has to come before the join, which would otherwise wait forever for a thread
    // that is still parked.
    release_.store(true);
    release_.notify_all();
    thread_.join();
  }
  pid_t tid() const { return tid_.load(); }
  std::uint64_t returnAddress() const { return returnAddress_.load(); }

 private:
  // Inlining would remove the frame whose return address the tests look for.
  __attribute__((noinline)) static void park(ParkedThread* self) {
    // Stored before parked_, because the constructor reads parked_ as the sign that this address
    // is there.
    self->returnAddress_.store(reinterpret_cast<std::uint64_t>(__builtin_return_address(0)));
    self->parked_.store(true);
    // Returns only when release_ is no longer false, so a spurious wakeup does not end the
    // parking.
    self->release_.wait(false);  // a futex wait in the kernel
    asm volatile("" ::: "memory");  // keeps the call from becoming a jump
  }

  std::atomic<pid_t> tid_{0};
  std::atomic<bool> parked_{false};
  std::atomic<bool> release_{false};
  std::atomic<std::uint64_t> returnAddress_{0};
  std::thread thread_;
};

// A failed capture or parse is recorded as a test failure and returned as null, so callers check
// the pointer before using it.
std::shared_ptr<const DCRCrashReport> decode(const platform::Result<std::vector<std::uint8_t>>& bytes) {
  if (!bytes.ok()) {
    ADD_FAILURE() << bytes.error().localizedDescription;
    return nullptr;
  }
  auto report = DCRCrashReport::initWithData(*bytes);
  EXPECT_TRUE(report.ok());
  return report.ok() ? *report : nullptr;
}

DCRCrashReporter makeReporter() {
  return DCRCrashReporter("com.dirarovazovo/live-report-test", "1", std::nullopt, DCRCrashReporterConfig(0, 1, false));
}

TEST(LiveReportTest, ReportsAnotherThreadByIdWithItsCallers) {
  ParkedThread parked(false);
  DCRCrashReporter reporter = makeReporter();
  const auto report = decode(reporter.generateZiraReportWithThread(parked.tid()));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->signalInfo()->name(), "SIGTRAP");
  EXPECT_EQ(report->signalInfo()->code(), "TRAP_TRACE");
  EXPECT_EQ(report->threads().size(), threadsOfThisProcess() - 1) << "every thread but the calling one";
  std::shared_ptr<const DCRCrashReportThreadInfo> crashed;
  for (const auto& thread : report->threads()) {
    if (thread->crashed()) {
      EXPECT_FALSE(crashed) << "one crashed thread";
      crashed = thread;
    }
  }
  ASSERT_TRUE(crashed);
  EXPECT_FALSE(crashed->registers().empty());
  // The address may turn up at any depth, since the innermost frames belong to the blocking wait
  // and the library code around it.
  bool reachedCaller = false;
  for (const auto& frame : crashed->stackFrames()) reachedCaller |= frame.instructionPointer() == parked.returnAddress();
  EXPECT_TRUE(reachedCaller) << "the walk from the captured context reaches the parked function's caller";
}

TEST(LiveReportTest, ReportOfTheCallingThreadHoldsTheOthersAndSkipsOnesThatDoNotAnswer) {
  ParkedThread answering(false);
  ParkedThread silent(true);  // blocks the capture signal
  DCRCrashReporter reporter = makeReporter();
  const auto bytes = reporter.generateZiraReport();
  ASSERT_TRUE(bytes.ok());
  // The encoded message starts behind the fixed-length file header, which the message decoder must
  // not see.
  const std::string decoded =
      crash_test::decodeMessage(crash_test::Bytes(bytes->begin() + kDrcrashHeaderLength, bytes->end()));
  EXPECT_NE(decoded.find("user_requested: true"), std::string::npos) << "asked for, not a crash";
  const auto report = decode(bytes);
  ASSERT_TRUE(report);
  // Here the calling thread is included, so the count is the full one, and the silent thread is
  // listed too although it never answers.
  ASSERT_EQ(report->threads().size(), threadsOfThisProcess());
  std::size_t crashed = 0, withoutFrames = 0;
  bool answeringWalked = false;
  for (const auto& thread : report->threads()) {
    crashed += thread->crashed() ? 1 : 0;
    withoutFrames += thread->stackFrames().empty() ? 1 : 0;
    // One match in any thread is enough to show that the answering thread was stopped and walked.
    for (const auto& frame : thread->stackFrames()) answeringWalked |= frame.instructionPointer() == answering.returnAddress();
  }
  EXPECT_EQ(crashed, 1u);
  EXPECT_EQ(withoutFrames, 1u) << "the thread that blocks the signal is written without frames";
  EXPECT_TRUE(answeringWalked);

  // Both threads run on after the report: a second one works the same way.
  EXPECT_TRUE(decode(reporter.generateZiraReportWithThread(answering.tid())));
}

TEST(LiveReportTest, RefusesAThreadIdNotInThisProcess) {
  pid_t gone = 0;
  // The id is taken inside the thread and used after the join, so it names a thread that has
  // already ended.
  std::thread([&gone] { gone = static_cast<pid_t>(syscall(SYS_gettid)); }).join();
  DCRCrashReporter reporter = makeReporter();
  const auto bytes = reporter.generateZiraReportWithThread(gone);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().code, 0);
}

}  // namespace
}  // namespace crashreporter
