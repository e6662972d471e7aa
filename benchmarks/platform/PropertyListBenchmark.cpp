// Property-list throughput on a document of 10,000 small dictionaries:
// writing, reading, and pugixml parsing the same bytes on its own (the floor
// for the XML reader). BM_PropertyListRead reports read_vs_pugixml, the time
// of a full read over pugixml's load_buffer alone.

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>

#include "platform/plist/PropertyList.h"

namespace {

using namespace platform;

// The count fixes the size of the one document that writing, reading and the pugixml parse all
// work on.
constexpr int kEntries = 10000;

Value makeDocument() {
  Array entries;
  entries.reserve(kEntries);
  const Date base{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}};
  for (int i = 0; i < kEntries; ++i) {
    Dictionary entry;
    // The ampersand and brackets make the writer escape each name and the reader decode it again.
    entry.emplace("name", Value("Clip " + std::to_string(i) + " & <take>"));
    entry.emplace("frames", Value(i * 25));
    entry.emplace("duration", Value(i * 0.04));
    entry.emplace("enabled", Value(i % 3 != 0));
    entry.emplace("created", Value(base + std::chrono::seconds{i * 61}));
    entry.emplace("tags", Value(Array{Value("news"), Value(std::to_string(i % 7))}));
    // Every tenth entry carries 48 bytes of binary data, 1,000 entries in all. The cast keeps the
    // low eight bits of i, so entry 260 is filled with the value 4.
    if (i % 10 == 0) entry.emplace("thumbnail", Value(Data(48, static_cast<std::uint8_t>(i))));
    entries.push_back(Value(std::move(entry)));
  }
  return Value(Dictionary{{"entries", Value(std::move(entries))}, {"version", Value(3)}});
}

// Built once, on first use, and shared; documentBytes() below derives its text from this same
// value.
const Value& document() {
  static const Value value = makeDocument();
  return value;
}

const std::string& documentBytes() {
  static const std::string bytes = *writePropertyList(document());
  return bytes;
}

template <typename Function>
double bestSeconds(int runs, Function function) {
  // The start value only has to exceed any real run, since the minimum replaces it after the first
  // one. With no runs it would be returned as it is.
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    function();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

bool pugixmlLoad(const std::string& bytes) {
  pugi::xml_document xml;
  return static_cast<bool>(xml.load_buffer(bytes.data(), bytes.size()));
}

// Measured once, outside the timed loop: best of several runs of each.
double readOverPugixml() {
  // The library may call a benchmark function several times while it settles on an iteration
  // count. The static keeps these ten extra runs from being repeated each time.
  static const double ratio = [] {
    const std::string& bytes = documentBytes();
    const double read = bestSeconds(5, [&] { benchmark::DoNotOptimize(readPropertyList(bytes)); });
    const double pugixml = bestSeconds(5, [&] { benchmark::DoNotOptimize(pugixmlLoad(bytes)); });
    // A read of 30 ms against a parse of 10 ms gives 3.
    return read / pugixml;
  }();
  return ratio;
}

void BM_PropertyListWrite(benchmark::State& state) {
  const Value& value = document();
  for (auto _ : state) {
    Result<std::string> bytes = writePropertyList(value);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(documentBytes().size()));
}
BENCHMARK(BM_PropertyListWrite)->Unit(benchmark::kMillisecond);

void BM_PropertyListRead(benchmark::State& state) {
  const std::string& bytes = documentBytes();
  for (auto _ : state) {
    // The value is destroyed at the end of each pass, so releasing the tree is timed along with
    // reading it.
    Result<Value> value = readPropertyList(bytes);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  state.counters["read_vs_pugixml"] = readOverPugixml();
}
BENCHMARK(BM_PropertyListRead)->Unit(benchmark::kMillisecond);

void BM_PropertyListPugixmlLoadBuffer(benchmark::State& state) {
  const std::string& bytes = documentBytes();
  // The parsed tree is freed within pugixmlLoad, so this figure too includes the release.
  for (auto _ : state) benchmark::DoNotOptimize(pugixmlLoad(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_PropertyListPugixmlLoadBuffer)->Unit(benchmark::kMillisecond);

}  // namespace
