// The graphics items' project-file form and expressions, each against a
// plain peer in the same run, the two sides alternating round by round:
// - 500 base items written into a document, printed, parsed and read back
//   as items, against pugixml parsing and printing that same document
//   alone. Target: at most 3 times the peer.
// - updateValue of "$(<ID>.width) + 10" (substitution, evaluation and the
//   set through the item's key table), against strtod of the substituted
//   text. Target: at most 5 times the peer.
// Counters give medians over the rounds: microseconds or nanoseconds of each
// side, "ratio" (ours over the peer's) and the machine's load, and the floor
// the design sets: "floor_ratio" is what the work the design requires costs
// against the peer before anything of ours is added. For the items that is
// the same element tree built through pugixml's node calls from texts made
// beforehand, printed, parsed, every child's text and attributes read once
// in one pass, and 500 items made; for the expression, the set through the
// key table.
// The heap's thresholds are fixed at start as the application's and the
// node's are, so the figures are those of the heap the program runs with.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <pugixml.hpp>

#include "benchmarks/BenchmarkSupport.h"
#include "foundation/text/FixedDecimals.h"
#include "graphics/items/animation/CVNExpression.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/CVNCGItemDefaults.h"
#include "platform/application/ProcessHeap.h"
#include "platform/application/UserDefaults.h"

namespace {

using graphics::items::CVNCGItem;
using graphics::items::CVNExpression;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 500;
constexpr int kUpdatesPerRound = 100000;

using bench::machineLoad;
using bench::median;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The item defaults on a file of the benchmark's own, not the user's.
class BenchmarkDefaults {
 public:
  BenchmarkDefaults() { graphics::items::CVNCGItemDefaults::setSharedForTesting(&store_); }
  ~BenchmarkDefaults() { graphics::items::CVNCGItemDefaults::setSharedForTesting(nullptr); }

 private:
  bench::TemporaryFolder folder_{"graphics-item-xml"};
  platform::UserDefaults userDefaults_{folder_.path() / "defaults.plist"};
  graphics::items::CVNCGItemDefaults store_{userDefaults_};
};

std::vector<std::shared_ptr<CVNCGItem>> sampleItems() {
  std::vector<std::shared_ptr<CVNCGItem>> items;
  for (int index = 0; index < kItems; ++index) {
    auto item = CVNCGItem::createWithFrame(foundation::Rect{{double(index), 20}, {300, 100}});
    item->setDisplayName("Lower third " + std::to_string(index));
    item->setBeginTime(index * 0.5);
    item->setStayForever(index % 2 == 0);
    items.push_back(std::move(item));
  }
  return items;
}

// What an item's element holds, as texts made before the clock starts.
struct ElementTexts {
  std::string uniqueID, displayName, x, beginTime;
  const char* stayForever;
};

std::vector<ElementTexts> elementTexts(const std::vector<std::shared_ptr<CVNCGItem>>& items) {
  std::vector<ElementTexts> texts;
  for (const auto& item : items) {
    texts.push_back({item->uniqueID(), item->displayName(), std::to_string(int(item->frame().origin.x)),
                     foundation::fixedDecimals(item->beginTime(), 6), item->stayForever() ? "true" : "false"});
  }
  return texts;
}

void appendTextChild(pugi::xml_node parent, const char* name, const char* text) {
  parent.append_child(name).text().set(text);
}

// The base item's element tree, node by node, as the items write it.
void appendElement(pugi::xml_node root, const ElementTexts& texts) {
  pugi::xml_node element = root.append_child("item");
  element.append_child("expressions");
  appendTextChild(element, "uniqueID", texts.uniqueID.c_str());
  pugi::xml_node name = element.append_child("displayName");
  name.append_attribute("xml:space").set_value("preserve");
  name.text().set(texts.displayName.c_str());
  pugi::xml_node origin = element.append_child("origin");
  origin.append_attribute("x").set_value(texts.x.c_str());
  origin.append_attribute("y").set_value("20");
  pugi::xml_node size = element.append_child("size");
  size.append_attribute("width").set_value("300");
  size.append_attribute("height").set_value("100");
  appendTextChild(element, "beginTime", texts.beginTime.c_str());
  appendTextChild(element, "holdDuration", "10.000000");
  appendTextChild(element, "stayForever", texts.stayForever);
  appendTextChild(element, "stopDelay", "0.000000");
  for (const char* preset : {"inAnimation", "outAnimation"}) {
    pugi::xml_node animation = element.append_child(preset);
    animation.append_attribute("type").set_value("none");
    animation.append_attribute("option").set_value("none");
    animation.append_attribute("duration").set_value("0.000000");
    animation.append_attribute("timingFunction").set_value("linear");
  }
  for (const char* flag : {"locked", "hidden", "flipHorizontal", "flipVertical", "keepAspectRatio"})
    appendTextChild(element, flag, "false");
}

std::string printed(const pugi::xml_document& document) {
  std::ostringstream text;
  document.save(text, "", pugi::format_raw);
  return text.str();
}

void BM_ItemXMLAgainstPugixml(benchmark::State& state) {
  platform::useFixedHeapThresholds();
  BenchmarkDefaults defaults;
  const auto items = sampleItems();
  const std::vector<ElementTexts> texts = elementTexts(items);
  std::string document;
  {
    pugi::xml_document written;
    pugi::xml_node root = written.append_child("root");
    for (const auto& item : items) item->XMLElement(root);
    document = printed(written);
  }
  std::vector<double> ours, peer, ratios, floors;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      pugi::xml_document written;
      pugi::xml_node root = written.append_child("root");
      for (const auto& item : items) item->XMLElement(root);
      const std::string text = printed(written);
      pugi::xml_document parsed;
      parsed.load_buffer(text.data(), text.size());
      std::vector<std::shared_ptr<CVNCGItem>> read;
      for (const pugi::xml_node element : parsed.document_element().children())
        read.push_back(std::move(*CVNCGItem::createWithXMLElement(element, nullptr)));
      benchmark::DoNotOptimize(read.data());
    }
    const double oursSeconds = secondsSince(start);

    start = Clock::now();
    {
      pugi::xml_document parsed;
      parsed.load_buffer(document.data(), document.size());
      const std::string text = printed(parsed);
      benchmark::DoNotOptimize(text.data());
    }
    const double peerSeconds = secondsSince(start);

    start = Clock::now();
    {
      pugi::xml_document written;
      pugi::xml_node root = written.append_child("root");
      for (const ElementTexts& item : texts) appendElement(root, item);
      const std::string text = printed(written);
      pugi::xml_document parsed;
      parsed.load_buffer(text.data(), text.size());
      std::vector<std::shared_ptr<CVNCGItem>> made;
      double values = 0;
      for (const pugi::xml_node element : parsed.document_element().children()) {
        for (const pugi::xml_node child : element.children()) {
          values += double(std::strlen(child.text().get()));
          for (const pugi::xml_attribute attribute : child.attributes()) values += attribute.as_double();
        }
        made.push_back(CVNCGItem::createWithFrame(foundation::Rect{{values, 20}, {300, 100}}));
      }
      benchmark::DoNotOptimize(made.data());
    }
    const double requiredSeconds = secondsSince(start);
    ours.push_back(oursSeconds * 1e6);
    peer.push_back(peerSeconds * 1e6);
    ratios.push_back(oursSeconds / peerSeconds);
    floors.push_back(requiredSeconds / peerSeconds);
  }
  state.counters["us_items_write_read"] = median(ours);
  state.counters["us_pugixml_parse_print"] = median(peer);
  state.counters["ratio"] = median(ratios);
  state.counters["floor_ratio"] = median(floors);
  state.counters["load"] = machineLoad();
}
BENCHMARK(BM_ItemXMLAgainstPugixml)->Iterations(31)->Unit(benchmark::kMillisecond);

class Project : public graphics::items::ItemProject, public graphics::items::CVNExpressionDataSource {
 public:
  double currentTime() const override { return 0; }
  std::int32_t playbackStatus() const override { return 2; }
  double overridenDuration() const override { return 0; }
  double maxItemStopDuration() const override { return 0; }
  foundation::Size displaySize() const override { return {1920, 1080}; }
  std::shared_ptr<platform::ObservableObject> objectWithUniqueID(std::string_view uniqueID) const override {
    return uniqueID == source->uniqueID() ? source : nullptr;
  }
  std::shared_ptr<CVNCGItem> source;
};

void BM_UpdateValueAgainstStrtod(benchmark::State& state) {
  platform::useFixedHeapThresholds();
  BenchmarkDefaults defaults;
  Project project;
  project.source = CVNCGItem::createWithFrame(foundation::Rect{{0, 0}, {200, 50}});
  const auto target = CVNCGItem::createWithFrame(foundation::Rect{{0, 0}, {100, 50}});
  const auto expression = CVNExpression::initWithObject(target, "minX", &project);
  expression->setExpressionString("$(" + project.source->uniqueID() + ".width) + 10");
  target->addExpression(expression);
  target->startExpressions();
  const std::string substituted = "200 + 10";
  std::vector<double> ours, peer, ratios, floors;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kUpdatesPerRound; ++i) expression->updateValue();
    const double oursEach = secondsSince(start) / kUpdatesPerRound;

    start = Clock::now();
    for (int i = 0; i < kUpdatesPerRound; ++i) {
      double value = std::strtod(substituted.c_str(), nullptr);
      benchmark::DoNotOptimize(value);
    }
    const double peerEach = secondsSince(start) / kUpdatesPerRound;

    start = Clock::now();
    for (int i = 0; i < kUpdatesPerRound; ++i) target->setValue(platform::Value(210.0), "minX");
    const double setEach = secondsSince(start) / kUpdatesPerRound;
    ours.push_back(oursEach * 1e9);
    peer.push_back(peerEach * 1e9);
    ratios.push_back(oursEach / peerEach);
    floors.push_back(setEach / peerEach);
  }
  if (target->minX() != 210) state.SkipWithError("the expression did not set 210");
  state.counters["ns_update_value"] = median(ours);
  state.counters["ns_strtod"] = median(peer);
  state.counters["ratio"] = median(ratios);
  state.counters["floor_ratio"] = median(floors);
  state.counters["load"] = machineLoad();
}
BENCHMARK(BM_UpdateValueAgainstStrtod)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
