// The crash log buffer's costs, each against its peer in the same run:
//  - enqueueing logs through a channel group with the crash service started
//    (each log archived and copied into a slot, the slot freed once stored)
//    against the same enqueues through a group without it, batches of the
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

struct Side {
  std::shared_ptr<DRTLChannelGroupDefault> group;
  std::shared_ptr<telemetry::core::DRTLChannelUnitProtocol> unit;
  double seconds = 0;

  explicit Side(const std::string& name)
      : group(DRTLChannelGroupDefault::create(std::shared_ptr<telemetry::core::DRTLDirAradedIngestion>())),
        unit(group->addChannelUnitWithConfiguration(
            telemetry::core::DRTLChannelUnitConfiguration(name, 1, 3600, 50, 3))) {}

  // One batch, waiting until the group has stored it.
  void enqueueBatch(int& i) {
    const double start = threadSeconds();
    for (int n = 0; n < kLogsPerBatch; ++n) unit->enqueueItem(eventLog(i++), 1);
    group->logsDispatchQueue()->sync([] {}, std::chrono::seconds(30));
    seconds += threadSeconds() - start;
  }
};

// Batches go alternately through a group without the crash service and one
// with it, so both sides see the same machine: sequential runs of each drifted
// apart with the load of the host.
void BM_EnqueueWithoutAndWithCrashService(benchmark::State& state) {
  (void)home();
  Side without("PlainEvents");
  Side with("BufferedEvents");
  auto crashes = telemetry::crashes::DRTLCrashes::sharedInstance();
  crashes->startWithChannelGroup(with.group, std::string("secret"), std::nullopt, true);
  int i = 0;
  bool withFirst = false;
  for (auto _ : state) {
    // Each side goes first in turn: the first batch after a wait meets colder caches.
    Side& first = withFirst ? with : without;
    Side& second = withFirst ? without : with;
    first.enqueueBatch(i);
    second.enqueueBatch(i);
    withFirst = !withFirst;
  }
  const auto batches = static_cast<double>(state.iterations());
  state.counters["without_ms_per_batch"] = 1000 * without.seconds / batches;
  state.counters["with_ms_per_batch"] = 1000 * with.seconds / batches;
  state.counters["ratio"] = with.seconds / without.seconds;
  with.group->removeDelegate(crashes);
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
