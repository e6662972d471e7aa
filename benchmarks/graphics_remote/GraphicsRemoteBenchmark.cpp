// The JSON a REST client gets for a project with 100 published items:
// JSONDictionary and its one-line text, against nlohmann-json dumping a tree
// of the same content built beforehand. The sides run interleaved; the
// counter json_vs_nlohmann is the ratio of the fastest runs;
// dictionary_only_vs_nlohmann leaves the text out, text_only_vs_nlohmann
// the dictionary.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "benchmarks/BenchmarkSupport.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "node-standin/graphics/CompactJSON.h"

namespace {

using namespace graphics::projects;

constexpr int kItems = 100;
constexpr int kRounds = 200;

class PublishedItem : public graphics::items::CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;
  bool isPublishable() const override { return true; }
};

std::shared_ptr<CVNCGProjectDocument> makeProject() {
  auto project = CVNCGProjectDocument::create();
  project->setUniqueID("BENCH");
  project->setDuration(30);
  for (int i = 0; i < kItems; ++i) {
    auto item = graphics::items::CVNCGItem::createWithFrame<PublishedItem>({{double(i), 0}, {120, 40}});
    item->setDisplayName("Item " + std::to_string(i));
    item->setIsPublished(true);
    project->addItem(item);
  }
  return project;
}

nlohmann::json treeOf(const platform::Value& value) {
  // The same content, parsed once into nlohmann's own tree.
  return nlohmann::json::parse(standin::compactJSON(value));
}

void BM_ProjectJSON(benchmark::State& state) {
  const auto project = makeProject();
  const nlohmann::json tree = treeOf(platform::Value(project->JSONDictionary()));
  bench::FastestRun ours;
  bench::FastestRun peer;
  bench::FastestRun dictionaryOnly;
  bench::FastestRun textOnly;
  const platform::Value built(project->JSONDictionary());
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      ours.add(bench::secondsOf([&] { bytes = standin::compactJSON(platform::Value(project->JSONDictionary())).size(); }));
      peer.add(bench::secondsOf([&] { benchmark::DoNotOptimize(tree.dump()); }));
      textOnly.add(bench::secondsOf([&] { benchmark::DoNotOptimize(standin::compactJSON(built)); }));
      dictionaryOnly.add(bench::secondsOf([&] { benchmark::DoNotOptimize(project->JSONDictionary()); }));
    }
  }
  state.counters["json_us"] = ours.seconds() * 1e6;
  state.counters["nlohmann_dump_us"] = peer.seconds() * 1e6;
  state.counters["json_vs_nlohmann"] = ours.seconds() / peer.seconds();
  // The bound below the text: building the dictionary alone.
  state.counters["dictionary_only_vs_nlohmann"] = dictionaryOnly.seconds() / peer.seconds();
  state.counters["text_only_vs_nlohmann"] = textOnly.seconds() / peer.seconds();
  state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_ProjectJSON)->Unit(benchmark::kMillisecond)->Iterations(1);
