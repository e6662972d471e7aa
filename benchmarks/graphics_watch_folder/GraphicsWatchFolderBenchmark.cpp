// The first inventory of a watch folder, from startWatching to the delegate's
// reload call, on 10,000 files in one folder and, with a deep watch, on 100
// subfolders of 100 files; and the folder source's reload (filter and sort of
// the 10,000 files). The peer is find listing the same tree with the
// modification time, type and path of each entry, run in the same process as a
// child. Each side's best of 5 rounds on a warm cache; the counters *_vs_find
// are the ratios.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "benchmarks/BenchmarkSupport.h"
#include "graphics/projects/sources/CVNCGFolderSource.h"
#include "graphics/projects/sources/CVNWatchFolder.h"

namespace {

using namespace graphics::projects;

constexpr int kRounds = 5;

void makeFiles(const std::filesystem::path& folder, int count) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) std::ofstream(folder / ("entry " + std::to_string(i) + ".txt")) << i;
}

double findSeconds(const std::filesystem::path& folder) {
  const std::string command = "find '" + folder.string() + "' -printf '%T@ %y %p\\n' > /dev/null";
  return bench::secondsOf([&] {
    if (std::system(command.c_str()) != 0) std::abort();
  });
}

class ReloadWaiter : public CVNWatchFolderDelegate {
 public:
  void logMessage(const std::string&, int, bool) override {}
  void watchFolderDidReloadCurrentURLs(CVNWatchFolder&) override {
    std::lock_guard guard(mutex_);
    reloaded_ = true;
    done_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return reloaded_; });
    reloaded_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool reloaded_ = false;
};

double inventorySeconds(const std::filesystem::path& folder, bool deep, std::size_t expected) {
  ReloadWaiter waiter;
  auto watchFolder = CVNWatchFolder::initWithFolderPath(folder.string(), &waiter, deep, 1.0, {}, {});
  const double seconds = bench::secondsOf([&] {
    if (!watchFolder->startWatching(nullptr)) std::abort();
    waiter.wait();
  });
  if (watchFolder->URLs().size() != expected) std::abort();
  watchFolder->stopWatching();
  return seconds;
}

void compareInventory(benchmark::State& state, bool deep) {
  bench::TemporaryFolder scratch("watchfolder-bench");
  const std::filesystem::path root = scratch.path() / "tree";
  std::size_t expected = 10000;
  if (deep) {
    for (int i = 0; i < 100; ++i) makeFiles(root / ("folder " + std::to_string(i)), 100);
    expected += 100;  // the subfolders themselves
  } else {
    makeFiles(root, 10000);
  }
  for (auto _ : state) {
    bench::FastestRun ours, find;
    findSeconds(root);  // warms the cache
    for (int round = 0; round < kRounds; ++round) {
      ours.add(inventorySeconds(root, deep, expected));
      find.add(findSeconds(root));
    }
    state.counters["inventory_ms"] = ours.seconds() * 1e3;
    state.counters["find_ms"] = find.seconds() * 1e3;
    state.counters["inventory_vs_find"] = ours.seconds() / find.seconds();
  }
}

void BM_FirstInventory(benchmark::State& state) { compareInventory(state, false); }
void BM_FirstInventoryDeep(benchmark::State& state) { compareInventory(state, true); }

class QuietSourceOwner : public CVNCGFolderSourceDelegate {
 public:
  void folderSourceHasNewContentAvailable(CVNCGFolderSource&) override {}
  std::string cgProjectFilePath() const override { return {}; }
};

void BM_FolderSourceReload(benchmark::State& state) {
  bench::TemporaryFolder scratch("watchfolder-bench");
  const std::filesystem::path root = scratch.path() / "tree";
  makeFiles(root, 10000);
  auto owner = std::make_shared<QuietSourceOwner>();
  auto source = CVNCGFolderSource::initWithFolderPath(root.string(), owner);
  source->startSource();
  while (source->sourceItems().size() != 10000) std::this_thread::yield();
  for (auto _ : state) {
    bench::FastestRun reload, find;
    for (int round = 0; round < kRounds; ++round) {
      reload.add(bench::secondsOf([&] { source->reloadURLs(); }));
      find.add(findSeconds(root));
    }
    state.counters["reload_ms"] = reload.seconds() * 1e3;
    state.counters["find_ms"] = find.seconds() * 1e3;
    state.counters["reload_vs_find"] = reload.seconds() / find.seconds();
  }
  source->stopSource();
}

BENCHMARK(BM_FirstInventory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstInventoryDeep)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderSourceReload)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
