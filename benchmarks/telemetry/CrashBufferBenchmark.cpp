// The crash log buffer's costs, each against its peer in the same run:
//  - enqueueing logs through a channel group with the crash service started
//    (each log archived and copied into a slot, the slot freed once stored)
//    against the same enqueues with the service detached, batches of the
//    two alternating;
//  - the crash-time write of 60 full slots against 60 plain
//    open/write/close calls of the same bytes.
// Everything lives in a temporary HOME in memory, removed at exit: each
// batch waits until it is stored, and a loaded disk made a run take minutes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "benchmarks/BenchmarkSupport.h"
#include "telemetry/core/Channel/DRTLChannelGroupDefault.h"
#include "telemetry/core/Logs/DRTLLogWithProperties.h"
#include "telemetry/services/crashes/DRTLCrashes.h"
#include "telemetry/services/crashes/DRTLCrashesLogBuffer.h"

namespace {

namespace fs = std::filesystem;
using telemetry::core::DRTLChannelGroupDefault;
using telemetry::crashes::DRTLCrashesLogBuffer;
using telemetry::crashes::kDRTLCrashesBufferSlotCapacity;
using telemetry::crashes::kDRTLCrashesBufferSlotCount;

constexpr int kLogsPerBatch = 100;

const fs::path& home() {
  static const fs::path& folder = []() -> const fs::path& {
    const fs::path& made = bench::memoryScratchFolder("crash-buffer-bench");
    setenv("HOME", made.c_str(), 1);
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      fs::create_directories(made / variable);
      setenv(variable, (made / variable).c_str(), 1);
    }
    return made;
  }();
  return folder;
}

std::shared_ptr<telemetry::core::DRTLAbstractLog> eventLog(int i) {
  auto log = std::make_shared<telemetry::core::DRTLLogWithProperties>();
  log->type = "event";
  log->sid = "5B7C6E2A-0D1F-4E39-9C1B-3A6F0E2D4C18";
  log->properties = std::map<std::string, std::string>{
      {"name", "clip-started"}, {"clip", "news-" + std::to_string(i)}, {"channel", "main"}};
  return log;
}

// The enqueueing thread's CPU time; the channel group queue's is not the
// caller's cost.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One batch through `unit`, waiting until `group` has stored it; the
// enqueueing thread's CPU seconds.
double enqueueBatch(DRTLChannelGroupDefault& group, telemetry::core::DRTLChannelUnitProtocol& unit, int& i) {
  const double start = threadSeconds();
  for (int n = 0; n < kLogsPerBatch; ++n) unit.enqueueItem(eventLog(i++), 1);
  group.logsDispatchQueue()->sync([] {}, std::chrono::seconds(30));
  return threadSeconds() - start;
}

// Batches go alternately through one channel group with the crash service
// started and attached as its delegate, and with the service detached: the
// same enqueues through the same unit, queue and store, on the same threads.
// Two groups side by side doubled the machinery behind the enqueues and
// measured where their threads happened to run as much as the service.
void BM_EnqueueWithoutAndWithCrashService(benchmark::State& state) {
  (void)home();
  auto group = DRTLChannelGroupDefault::create(std::shared_ptr<telemetry::core::DRTLDirAradedIngestion>());
  auto unit = group->addChannelUnitWithConfiguration(
      telemetry::core::DRTLChannelUnitConfiguration("Events", 1, 3600, 50, 3));
  auto crashes = telemetry::crashes::DRTLCrashes::sharedInstance();
  crashes->startWithChannelGroup(group, std::string("secret"), std::nullopt, true);
  double seconds[2] = {0, 0};  // without, with the service
  int i = 0;
  bool withFirst = false;
  for (auto _ : state) {
    // Each side goes first in turn: the first batch after a wait meets colder caches.
    for (const bool withService : {withFirst, !withFirst}) {
      if (withService) {
        group->addDelegate(crashes);
      } else {
        group->removeDelegate(crashes);
      }
      seconds[withService] += enqueueBatch(*group, *unit, i);
    }
    withFirst = !withFirst;
  }
  const auto batches = static_cast<double>(state.iterations());
  state.counters["without_ms_per_batch"] = 1000 * seconds[0] / batches;
  state.counters["with_ms_per_batch"] = 1000 * seconds[1] / batches;
  state.counters["ratio"] = seconds[1] / seconds[0];
  group->removeDelegate(crashes);
}

// 60 slots of full capacity, as at a crash after a burst of large logs.
void fillSlots() {
  DRTLCrashesLogBuffer::setUp((home() / "slots").string());
  fs::create_directories(home() / "slots");
  for (std::size_t i = 0; i < kDRTLCrashesBufferSlotCount; ++i) {
    DRTLCrashesLogBuffer::store(std::string(kDRTLCrashesBufferSlotCapacity, static_cast<char>('a' + i % 26)), "",
                                "log-" + std::to_string(i), static_cast<double>(i));
  }
}

void BM_CrashTimeWriteOfSixtyFullSlots(benchmark::State& state) {
  fillSlots();
  for (auto _ : state) DRTLCrashesLogBuffer::writeAtCrashTime(nullptr, nullptr, nullptr);
  state.SetBytesProcessed(state.iterations() * kDRTLCrashesBufferSlotCount * kDRTLCrashesBufferSlotCapacity);
}

void BM_PlainWriteOfSixtyFiles(benchmark::State& state) {
  const fs::path folder = home() / "plain";
  fs::create_directories(folder);
  std::string paths[kDRTLCrashesBufferSlotCount];
  std::string bytes[kDRTLCrashesBufferSlotCount];
  for (std::size_t i = 0; i < kDRTLCrashesBufferSlotCount; ++i) {
    paths[i] = (folder / (std::to_string(i) + ".bin")).string();
    bytes[i] = std::string(kDRTLCrashesBufferSlotCapacity, static_cast<char>('a' + i % 26));
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < kDRTLCrashesBufferSlotCount; ++i) {
      const int fd = ::open(paths[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      benchmark::DoNotOptimize(::write(fd, bytes[i].data(), bytes[i].size()));
      ::close(fd);
    }
  }
  state.SetBytesProcessed(state.iterations() * kDRTLCrashesBufferSlotCount * kDRTLCrashesBufferSlotCapacity);
}

BENCHMARK(BM_EnqueueWithoutAndWithCrashService)->Unit(benchmark::kMillisecond)->Iterations(600);
BENCHMARK(BM_CrashTimeWriteOfSixtyFullSlots)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainWriteOfSixtyFiles)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
