/*
 * Exercises the report writer inside the test process, without a crash. Two table tests cover how
 * signals and codes are named and when a fault address counts. The last one captures the calling
 * thread's own state at a chosen stack depth, writes a report under a given size limit and reads
 * it back. A Captured object carries the inputs into the capture callback and the bytes and status
 * out again.
 */
#include "crashreporter/Source/report/DCRCrashReportWriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "CrashReportFixtures.h"
#include "crashreporter/Source/async/AsyncMemory.h"
#include "crashreporter/Source/report/DCRCrashReport.h"

namespace crashreporter {
namespace {

TEST(ReportWriterTest, NamesSignalsAndCodesThroughTheSystemConstants) {
  // A code means something only together with its signal: on Linux 2 is BUS_ADRERR for SIGBUS and
  // TRAP_TRACE for SIGTRAP. The SI_ codes apply to any signal. A number without a name is written
  // as "#" and its decimal value, sign included.
  const struct {
    int signo, code;
    const char* name;
    const char* codeName;
  } cases[] = {
      {SIGABRT, SI_TKILL, "SIGABRT", "SI_TKILL"}, {SIGTRAP, TRAP_TRACE, "SIGTRAP", "TRAP_TRACE"},
      {SIGBUS, BUS_ADRERR, "SIGBUS", "BUS_ADRERR"}, {SIGFPE, FPE_INTDIV, "SIGFPE", "FPE_INTDIV"},
      {SIGSEGV, SI_USER, "SIGSEGV", "SI_USER"},  {SIGSEGV, SI_QUEUE, "SIGSEGV", "SI_QUEUE"},
      {SIGSEGV, -60, "SIGSEGV", "#-60"},  {SIGTRAP, 9, "SIGTRAP", "#9"}, {40, 1, "#40", "#1"},
  };
  for (const auto& c : cases) {
    char name[16], code[16];
    drcrash_log_signal_name(c.signo, name, sizeof name);
    drcrash_log_signal_code_name(c.signo, c.code, code, sizeof code);
    EXPECT_STREQ(name, c.name) << c.signo;
    EXPECT_STREQ(code, c.codeName) << c.signo << " " << c.code;
  }
  EXPECT_EQ(SIGBUS, 7) << "Linux numbering";
}

TEST(ReportWriterTest, OnlyAFaultCarriesAnAddress) {
  // Two conditions must both hold: the signal is a fault, and the code is a positive one from the
  // kernel. SIGSEGV with SI_USER fails the second, SIGABRT with code 1 fails the first. Without
  // the rule, a signal sent by process 4315 would read as a fault at 0x10db.
  const struct {
    int signo, code;
    bool address;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, true}, {SIGBUS, BUS_ADRERR, true}, {SIGILL, ILL_ILLOPN, true},
      {SIGFPE, FPE_INTDIV, true},   {SIGTRAP, TRAP_BRKPT, true},
      {SIGSEGV, SI_USER, false},    {SIGSEGV, SI_TKILL, false}, {SIGABRT, SI_TKILL, false},
      {SIGBUS, SI_QUEUE, false},    {SIGABRT, 1, false},        {SIGTERM, SI_USER, false},
  };
  for (const auto& c : cases) {
    siginfo_t info{};
    info.si_signo = c.signo;
    info.si_code = c.code;
    // For a sent signal this word holds the sender's pid.
    info.si_addr = reinterpret_cast<void*>(0x10db);
    EXPECT_EQ(drcrash_log_signal_fault_address(c.signo, &info), c.address ? 0x10dbu : 0u) << c.signo << " " << c.code;
  }
}

struct Captured {
  drcrash_log_writer* writer;
  drcrash_async_loaded_images* images;
  std::uint64_t limit;
  crash_test::Bytes bytes;
  // Starts as an error, so a callback that never ran cannot pass for success.
  drcrash_error_t status = DRCRASH_EUNKNOWN;
};

// Deep enough that the first frames do not fit a small limit.
__attribute__((noinline)) void writeFromDepth(Captured* captured, int depth) {
  // Each level keeps its frame on the stack until the capture is over, so depth 40 puts at least
  // 40 frames under it.
  if (depth > 0) {
    writeFromDepth(captured, depth - 1);
    asm volatile("" ::: "memory");  // a real frame per level, not a loop
    return;
  }
  // The report is written inside the callback, while the frames that the state describes are still
  // live; after the return there would be nothing valid to walk. The lambda captures nothing, as
  // it must convert to a plain function pointer, so everything travels through context.
  drcrash_async_thread_state_current(
      [](drcrash_async_thread_state* state, void* context) {
        auto* c = static_cast<Captured*>(context);
        drcrash_log_thread thread;
        thread.tid = static_cast<pid_t>(syscall(SYS_gettid));
        thread.crashed = true;
        thread.has_state = true;
        thread.state = *state;
        drcrash_log_signal_info signal;
        signal.signo = SIGTRAP;
        signal.code = TRAP_TRACE;
        c->bytes = crash_test::captureOutput(
            [&](drcrash_async_file* file) {
              c->status = drcrash_log_writer_write(c->writer, c->images, file, &signal, &thread, 1);
            },
            c->limit);
        // Reports only that the callback ran; the writer's own result is in c->status.
        return DRCRASH_ESUCCESS;
      },
      captured);
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
}

TEST(ReportWriterTest, BudgetsFramesSoAReportUnderTheLimitStillDecodes) {
  drcrash_async_memory_init();
  drcrash_async_loaded_images images;
  drcrash_async_loaded_images_init(&images);
  drcrash_async_loaded_images_refresh(&images);
  drcrash_log_writer writer;
  ASSERT_EQ(drcrash_log_writer_init(&writer, "com.dirarovazovo.test", "3", nullptr, 0, true), DRCRASH_ESUCCESS);
  drcrash_log_writer_set_custom_data(&writer, "night", 5);

  Captured full{&writer, &images, kDrcrashReportSizeLimit, {}};
  writeFromDepth(&full, 40);
  ASSERT_EQ(full.status, DRCRASH_ESUCCESS);
  // The captured bytes go to the reader as they are, since the writer puts out the file header
  // itself.
  auto report = DCRCrashReport::initWithData(full.bytes);
  ASSERT_TRUE(report.ok()) << report.error().localizedDescription;
  const auto& thread = *(*report)->threads()[0];
  EXPECT_GE(thread.stackFrames().size(), 40u);
  EXPECT_TRUE(thread.crashed());
  EXPECT_EQ((*report)->signalInfo()->code(), "TRAP_TRACE");
  EXPECT_EQ((*report)->customData(), (std::vector<std::uint8_t>{'n', 'i', 'g', 'h', 't'}));

  // A limit below the full size: frames are dropped first, and what is written decodes.
  Captured small{&writer, &images, full.bytes.size() - 200, {}};
  // Same depth as the full run, so the lower limit is what accounts for the missing frames.
  writeFromDepth(&small, 40);
  EXPECT_EQ(small.status, DRCRASH_ESUCCESS);
  auto cut = DCRCrashReport::initWithData(small.bytes);
  ASSERT_TRUE(cut.ok()) << cut.error().localizedDescription;
  EXPECT_LT((*cut)->threads()[0]->stackFrames().size(), thread.stackFrames().size());

  // A limit no budget can meet gives a non-zero status, never a silent cut.
  Captured tiny{&writer, &images, 64, {}};
  writeFromDepth(&tiny, 0);
  EXPECT_EQ(tiny.status, DRCRASH_OUTPUT_ERR);

  drcrash_log_writer_free(&writer);
  drcrash_async_loaded_images_free(&images);
}

}  // namespace
}  // namespace crashreporter
