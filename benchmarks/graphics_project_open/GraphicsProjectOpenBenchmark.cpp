// Opening and saving a graphics project package of 500 items, against
// pugixml alone on the same "project.xml": reading and parsing the file for
// the open, printing the parsed document for the save. The sides run
// interleaved; the counters open_vs_pugixml and save_vs_pugixml are the
// ratios of the fastest runs. The bounds below the project: items_only is
// making the 500 items from the parsed elements with no project at all,
// item_text_only printing them back (their elements and the text), and
// schema_check the libxml2 check of the file against its schema. The package lives in /dev/shm where there is
// one, so the disk does not decide the figures. The heap's thresholds are
// fixed at start as the application's and the node's are, so the figures
// are those of the heap the program runs with.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>

#include <pugixml.hpp>

#include "benchmarks/BenchmarkSupport.h"
#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "graphics/projects/document/ProjectSchemaValidation.h"
#include "platform/application/Bundle.h"
#include "platform/application/ProcessHeap.h"
#include "platform/files/Files.h"

namespace {

namespace fs = std::filesystem;
using namespace graphics::projects;

constexpr int kItems = 500;
constexpr int kRounds = 15;

class BenchImageItem : public graphics::items::CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;
  std::string CGItemTypeKey() const override { return "image"; }
};

fs::path scratchFolder() {
  const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path folder = base / ("graphics_project_open-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  return folder;
}

// A project of kItems items, every tenth with an expression on its neighbour, saved once.
fs::path makePackage(const fs::path& folder) {
  auto document = CVNCGProjectDocument::create();
  for (int i = 0; i < kItems; ++i) {
    auto item = graphics::items::CVNCGItem::createWithFrame<BenchImageItem>(
        {{double(i % 40) * 10, double(i / 40) * 10}, {120, 40}});
    item->setDisplayName("Item " + std::to_string(i));
    item->setBeginTime(i * 0.1);
    document->addItem(item);
  }
  for (int i = 0; i < 20; ++i) document->addPauseFrame(CVNPauseFrame("Pause " + std::to_string(i), i * 2.5));
  const fs::path package = folder / "Bench.cg3";
  if (!document->saveToURL(package, kXMLCGProjectType, DocumentBase::SaveOperation::Save).ok()) return {};
  return package;
}

void BM_ProjectOpenAndSave(benchmark::State& state) {
  platform::useFixedHeapThresholds();
  graphics::items::CVNCGItemFactory::registerItemClass<BenchImageItem>("image");
  platform::Bundle::setMainForTesting(std::make_shared<platform::Bundle>(VZ_PROJECT_SCHEMAS_DIR));
  const fs::path folder = scratchFolder();
  const fs::path package = makePackage(folder);
  if (package.empty()) {
    state.SkipWithError("the package could not be written");
    return;
  }
  const fs::path xml = package / "project.xml";

  bench::FastestRun open, parse, save, print, itemsOnly, itemTextOnly, schemaCheck;
  const auto schema = platform::Bundle::main()->pathForResource("CGProject_2_5", "xsd");
  const auto xmlText = platform::readFile(xml);
  if (!schema || !xmlText) {
    state.SkipWithError("no schema or project file");
    return;
  }
  std::shared_ptr<CVNCGProjectDocument> document;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      pugi::xml_document parsed;
      parse.add(bench::secondsOf([&] {
        auto text = platform::readFile(xml);
        if (!text || !parsed.load_buffer(text->data(), text->size())) state.SkipWithError("pugixml failed");
      }));
      document.reset();  // closing the previous one is not part of opening
      open.add(bench::secondsOf([&] {
        document = CVNCGProjectDocument::create();
        if (!document->readFromURL(package, kXMLCGProjectType).ok() || document->items().size() != kItems)
          state.SkipWithError("the package did not open");
      }));
      print.add(bench::secondsOf([&] {
        std::ostringstream text;
        parsed.save(text, "    ", pugi::format_indent);
        benchmark::DoNotOptimize(text.str());
      }));
      schemaCheck.add(bench::secondsOf([&] {
        if (validateProjectXML(*xmlText, *schema)) state.SkipWithError("the project file does not match its schema");
      }));
      std::vector<std::shared_ptr<graphics::items::CVNCGItem>> made;
      itemsOnly.add(bench::secondsOf([&] {
        for (const pugi::xml_node& element : parsed.document_element().child("items").children()) {
          auto item = graphics::items::CVNCGItemFactory::itemFromXMLElement(element, nullptr);
          if (item) made.push_back(std::move(*item));
        }
      }));
      itemTextOnly.add(bench::secondsOf([&] {
        pugi::xml_document written;
        pugi::xml_node list = written.append_child("items");
        for (const auto& item : made) item->XMLElement(list);
        std::ostringstream text;
        written.save(text, "    ", pugi::format_indent);
        benchmark::DoNotOptimize(text.str());
      }));
      save.add(bench::secondsOf([&] {
        if (!document->saveToURL(package, kXMLCGProjectType, DocumentBase::SaveOperation::Save).ok())
          state.SkipWithError("the package was not saved");
      }));
    }
  }
  state.counters["open_ms"] = open.seconds() * 1e3;
  state.counters["pugixml_parse_ms"] = parse.seconds() * 1e3;
  state.counters["open_vs_pugixml"] = open.seconds() / parse.seconds();
  state.counters["save_ms"] = save.seconds() * 1e3;
  state.counters["pugixml_print_ms"] = print.seconds() * 1e3;
  state.counters["save_vs_pugixml"] = save.seconds() / print.seconds();
  state.counters["schema_check_vs_pugixml"] = schemaCheck.seconds() / parse.seconds();
  state.counters["items_only_vs_pugixml"] = itemsOnly.seconds() / parse.seconds();
  state.counters["item_text_only_vs_pugixml"] = itemTextOnly.seconds() / print.seconds();
  document.reset();
  std::error_code error;
  fs::remove_all(folder, error);
  platform::Bundle::setMainForTesting(nullptr);
}
BENCHMARK(BM_ProjectOpenAndSave)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
