// Dynamic tickers read from project files through the registered source
// readers: both elements written back child for child, the relative-path
// fallback, a folder's files appended as the item plays, and passes that
// never overlap on screen whatever the speed.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/base/CVNCondition.h"
#include "graphics/items/text/item/CVNCGDynamicTickerItem.h"
#include "graphics/projects/sources/TickerSourceReaders.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"

namespace graphics::projects {
namespace {

namespace fs = std::filesystem;
using items::CVNCGDynamicTickerItem;

// Builds ticker items, mostly from short XML snippets through the item factory, and plays them in
// simulated time: a test calls prepareForTime with a growing time and lets waitUntilIdle finish
// the work before it looks at entries or components. Folder sources read real files in a temporary
// directory, while two fake sources supply call counts or endless text. The suite setup has to
// register the item classes and source readers before the first read. Several tests rest on one
// rule: an entry's appearance duration is its text width divided by the speed.
class PackageProject : public items::testing::FakeProject {
 public:
  std::string projectFilePath() const override { return path; }
  std::string path;
};

// Counts the lifecycle calls it gets; understands the REST key "fakeKey".
class RecordingSource : public items::CVNCGSource {
 public:
  void startSource() override { ++starts; }
  void stopSource() override { ++stops; }
  void reset() override { ++resets; }
  std::optional<platform::Dictionary> dictionaryRepresentation() const override {
    return platform::Dictionary{{"fakeKey", platform::Value("value")}};
  }
  // The key is taken out even when its type is wrong, so the error text reports the failure and
  // not a leftover key. Without the key, both the dictionary and the error stay as they were.
  void removeAppliableValuesFromRESTDictionary(platform::Dictionary& dictionary, std::string& error) const override {
    const auto found = dictionary.find("fakeKey");
    if (found == dictionary.end()) return;
    if (!found->second.isString()) error = "Wrong type for 'fakeKey' property. Expected type 'string'";
    dictionary.erase(found);
  }
  void applyValuesFromRESTDictionary(const platform::Dictionary& dictionary) override {
    if (dictionary.count("fakeKey")) ++applied;
  }
  // Atomic so that the test can read the counts even if the item calls its source from another
  // thread.
  std::atomic<int> starts{0}, stops{0}, resets{0}, applied{0};
};

// Hands out the same text for ever, a new entry each time.
class EndlessSource : public items::CVNCGSource {
 public:
  // Never returns null and never sets the error, so an item fed from here cannot run out of text.
  std::shared_ptr<items::CVNCGSourceItem> nextSourceItem(std::optional<platform::Error>*) override {
    auto entry = std::make_shared<items::CVNCGSourceItem>();
    entry->setString("one two three four");
    return entry;
  }
};

class DynamicTickerItemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    items::testing::useTestFonts();
    items::CVNCGTextItem::registerItemClasses();
    registerTickerSourceReaders();
  }
  // Gives null both when the factory fails and when the element makes another kind of item, so
  // callers check the pointer first. The parsed document is gone on return; the item must have
  // copied what it needs.
  std::shared_ptr<CVNCGDynamicTickerItem> read(const std::string& xml, items::ItemProject* project = nullptr) {
    pugi::xml_document document;
    document.load_string(xml.c_str());
    auto made = items::CVNCGItemFactory::itemFromXMLElement(document.first_child(), project);
    return made.ok() ? std::dynamic_pointer_cast<CVNCGDynamicTickerItem>(made.value()) : nullptr;
  }
  // save puts an XML declaration in front, which load_string drops by default, so first_child in
  // read() still finds the item's element.
  static std::string written(const CVNCGDynamicTickerItem& item) {
    pugi::xml_document out;
    item.XMLElement(out);
    std::ostringstream text;
    out.save(text);
    return text.str();
  }

  items::testing::ScopedItemDefaults defaults_;
  testing_support::TemporaryDirectory folder_;
};

TEST_F(DynamicTickerItemTest, BothSourceElementsRoundTrip) {
  auto folder = read("<watchFolderTicker><speed>120</speed><watchFolderPath>" + folder_.path().string() +
                     "</watchFolderPath><watchFolderRelativePath></watchFolderRelativePath></watchFolderTicker>");
  ASSERT_TRUE(folder && folder->source());
  EXPECT_EQ(folder->tickerType(), 1);
  EXPECT_EQ(folder->CGItemTypeKey(), "watchFolderTicker");
  EXPECT_EQ(folder->defaultDisplayName(), "Folder Based Ticker");
  // The second item is built only from the written text, so a speed or path lost in writing shows
  // up here.
  auto folderBack = read(written(*folder));
  ASSERT_TRUE(folderBack && folderBack->source());
  EXPECT_EQ(folderBack->speed(), 120u);
  EXPECT_EQ(folderBack->sourceURL(), "file://" + folder_.path().string());

  // The test never starts this source; the address only has to survive as text.
  auto feed = read("<webFeedTicker><feedURL>http://127.0.0.1:9/feed.xml</feedURL><refreshInterval>7</refreshInterval>"
                   "</webFeedTicker>");
  ASSERT_TRUE(feed && feed->source());
  EXPECT_EQ(feed->tickerType(), 2);
  EXPECT_EQ(feed->defaultDisplayName(), "Web Feed Ticker");
  const std::string feedXML = written(*feed);
  EXPECT_NE(feedXML.find("<webFeedTicker>"), std::string::npos);
  // Looked up in the text itself, because a reader that fills in a default could hide an interval
  // that was not written.
  EXPECT_NE(feedXML.find("<refreshInterval>7</refreshInterval>"), std::string::npos);
  auto feedBack = read(feedXML);
  ASSERT_TRUE(feedBack && feedBack->source());
  EXPECT_EQ(feedBack->sourceURL(), "http://127.0.0.1:9/feed.xml");

  // An empty folder path makes no source.
  auto none = read("<watchFolderTicker><watchFolderPath></watchFolderPath></watchFolderTicker>");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->source());
  // An item without a source reports 3, where the folder above gave 1 and the feed 2.
  EXPECT_EQ(none->tickerType(), 3);
}

TEST_F(DynamicTickerItemTest, AStaleAbsolutePathFallsBackToTheRelativeOne) {
  const fs::path package = folder_ / "show.cvngraphics";
  fs::create_directories(package / "ticker");
  PackageProject project;
  project.path = package.string();
  // The absolute folder does not exist, so "ticker" is looked up inside the project's own path,
  // which gives show.cvngraphics/ticker, the folder created above.
  auto item = read("<watchFolderTicker><watchFolderPath>/gone/ticker</watchFolderPath>"
                   "<watchFolderRelativePath>ticker</watchFolderRelativePath></watchFolderTicker>",
                   &project);
  ASSERT_TRUE(item && item->source());
  EXPECT_EQ(item->sourceURL(), "file://" + (package / "ticker").string());
}

TEST_F(DynamicTickerItemTest, AFolderTickerAppendsTheFilesInNameOrder) {
  // Each file's text is its own name, and the files are created out of order. Plain string order
  // would put a10 before a2; the expected order compares the digits as numbers, so 2 comes before
  // 10.
  for (const char* name : {"b", "a", "a10", "a2"}) std::ofstream(folder_ / (std::string(name) + ".txt")) << name;
  auto item = read("<watchFolderTicker><speed>250</speed><watchFolderPath>" + folder_.path().string() +
                   "</watchFolderPath></watchFolderTicker>");
  ASSERT_TRUE(item);
  item->setFrame({{0, 40}, {1920, 80}});
  item->setTextFontName(items::testing::kTestFont);
  item->setFontSize(50);
  // Both conditions are fetched before the start, so the same objects must change their state
  // later on.
  const auto running = item->possibleStartConditions().at(0);
  const auto notRunning = item->possibleStopConditions().at(0);
  EXPECT_EQ(running->userDescription(), "Running");
  EXPECT_EQ(notRunning->userDescription(), "Not Running");
  EXPECT_FALSE(running->isMet());
  EXPECT_TRUE(notRunning->isMet());
  item->source()->startSource();
  // The files turn up while the main loop runs. Playing before all four are known could lay out an
  // incomplete list.
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return item->source()->sourceItems().size() == 4; }));
  // A crawl of 20 s: every entry is in.
  for (double t = 0; t < 20; t += 0.5) {
    // Preparing may leave work running in the background; without the wait the next step could
    // look at a half-finished crawl.
    item->prepareForTime(t);
    ASSERT_TRUE(item->waitUntilIdle());
  }
  std::vector<std::string> shown;
  for (const auto& entry : item->sourceItems()) shown.push_back(entry->title());
  // The crawl may already have begun another pass, so there can be more than four entries; only
  // the first four are compared.
  ASSERT_GE(shown.size(), 4u);
  shown.resize(4);
  EXPECT_EQ(shown, (std::vector<std::string>{"a", "a2", "a10", "b"}));
  EXPECT_TRUE(item->textAvailable());
  EXPECT_TRUE(testing_support::runMainLoopUntil([&] { return running->isMet() && !notRunning->isMet(); }));
  EXPECT_FALSE(item->textComponents().empty());
  const auto first = item->sourceItems()[0];
  EXPECT_GT(first->textWidth(), 1);
  // Width over speed: an entry 500 wide at speed 250 takes 2 s.
  EXPECT_DOUBLE_EQ(first->appearanceDuration(), first->textWidth() / 250);

  // A new speed lays the crawl out again from its start.
  item->setSpeed(500);
  // The old layout is gone as soon as the speed is set, before another frame is prepared.
  EXPECT_TRUE(item->textComponents().empty());
  // The clock goes on from 20 rather than back to 0, yet the entries must begin with "a" again.
  item->prepareForTime(20);
  ASSERT_TRUE(item->waitUntilIdle());
  ASSERT_FALSE(item->sourceItems().empty());
  const auto again = item->sourceItems()[0];
  EXPECT_EQ(again->title(), "a");
  EXPECT_DOUBLE_EQ(again->appearanceDuration(), again->textWidth() / 500);
  EXPECT_FALSE(item->textComponents().empty());
}

// The words drawn at one frame, left to right: each starts no sooner than the
// one before it ends (its advance, from where its crossing puts its texture
// now). Entries overlapping on screen put one entry's words among another's.
void expectNoWordsOverlap(const CVNCGDynamicTickerItem& item, double time) {
  std::vector<std::pair<double, double>> drawn;  // start of the advance, its width
  for (const auto& sub : item.tickerSubItems()) {
    const auto component = sub->textComponent();
    // Words that are not rendered cannot cover anything on screen, so they are left out.
    if (!sub->shouldRender() || !component) continue;
    const auto position = component->animations().at("position")->valueAtTime(time);
    // The position is that of the texture; taking the text offset away gives the point where the
    // word's advance begins.
    drawn.emplace_back(std::get<items::CVNPosition>(position).x() - component->textOffset().x,
                       component->stringWidth());
  }
  // Pairs sort by their start first, so checking neighbours is enough. With no word or one word
  // there is nothing to compare.
  std::sort(drawn.begin(), drawn.end());
  for (std::size_t i = 1; i < drawn.size(); ++i) {
    // Half a unit is allowed for rounding: after a word at 100 that is 50 wide, the next may start
    // at 149.5 but not at 149.
    ASSERT_GE(drawn[i].first, drawn[i - 1].first + drawn[i - 1].second - 0.5)
        << "words drawn over each other at " << time << " s: the word at x " << drawn[i].first
        << " starts inside the one at x " << drawn[i - 1].first;
  }
}

// As the sample project's ticker: a folder of one file that crawls again and
// again at the item's own speed (not the default), started as a project
// starts it, before any frame was drawn.
TEST_F(DynamicTickerItemTest, PassesNeverOverlapAtTheItemsSpeedNorWhenItChanges) {
  // With a single file, each pass is the same headline again, so an overlap can only come from how
  // the passes are spaced.
  std::ofstream(folder_ / "headlines.txt") << "Evening news: the harbour bridge reopens after five weeks of works";
  auto item = read(std::string("<watchFolderTicker><origin x=\"0\" y=\"40\" /><size width=\"1920\" height=\"64\" />"
                               "<fontName>") +
                   items::testing::kTestFont + "</fontName><fontSize>40</fontSize><speed>150</speed><watchFolderPath>" +
                   folder_.path().string() + "</watchFolderPath></watchFolderTicker>");
  ASSERT_TRUE(item);
  // Going from status 0 to 2 makes the item start its source itself; the test does not call
  // startSource.
  item->projectChangedFromStatus(0, 2);
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] {
    return item->waitUntilIdle() && !item->sourceItems().empty();
  }));
  const auto first = item->sourceItems().front();
  // The entry was laid out before any prepareForTime call, so the speed from the XML must already
  // count at that point.
  EXPECT_DOUBLE_EQ(first->appearanceDuration(), first->textWidth() / 150);

  constexpr double kFrame = 0.04;
  // Kept outside the lambda so that the second call goes on from the moment the first one stopped.
  double time = 0;
  // Plays until `passes` entries are in and the last is halfway in.
  const auto playUntilPasses = [&](std::size_t passes) {
    // At 0.04 s a frame, the limit of 120 s is 3000 frames, which ends the loop even if the crawl
    // stalls.
    for (; time < 120; time += kFrame) {
      item->prepareForTime(time);
      ASSERT_TRUE(item->waitUntilIdle());
      expectNoWordsOverlap(*item, time);
      // A failed ASSERT leaves only the function it stands in, so each caller has to ask and
      // return by itself.
      if (HasFatalFailure()) return;
      const auto entries = item->sourceItems();
      if (entries.size() >= passes) {
        const auto& last = entries.back();
        // For an entry that starts at 10 s and takes 8 s, this returns at the first frame after 14
        // s.
        if (time > last->startTime() + last->appearanceDuration() / 2) return;
      }
    }
    FAIL() << "fewer than " << passes << " passes within 120 s";
  };
  playUntilPasses(2);
  ASSERT_FALSE(HasFatalFailure());
  // Changed while a pass is halfway in, when words laid out at the old speed could still be in the
  // way of new ones.
  item->setSpeed(400);
  playUntilPasses(4);
  ASSERT_FALSE(HasFatalFailure());
  const auto last = item->sourceItems().back();
  EXPECT_DOUBLE_EQ(last->appearanceDuration(), last->textWidth() / 400);
}

TEST_F(DynamicTickerItemTest, ScrolledOutComponentsAreDroppedOrKeptOnlyUpToTheHistoryBound) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "history kept" : "history dropped");
    // This setting is static and shared by all ticker items, so it is put back to false after the
    // loop.
    CVNCGDynamicTickerItem::setShouldKeepHistory(keep);
    auto item = items::CVNCGItem::createWithFrame<CVNCGDynamicTickerItem>({{0, 40}, {400, 80}});
    item->setTextFontName(items::testing::kTestFont);
    item->setFontSize(50);
    // At 2000 units a second a point crosses the 400 wide frame in 0.2 s, so over 90 s far more
    // words scroll out than fit on screen.
    item->setSpeed(2000);
    item->setSource(std::make_shared<EndlessSource>());
    std::size_t most = 0;
    for (double t = 0; t < 90; t += 0.1) {
      item->prepareForTime(t);
      ASSERT_TRUE(item->waitUntilIdle());
      // The highest count over all frames is kept, so a short overshoot is caught as well.
      most = std::max(most, item->textComponents().size());
    }
    if (keep) {
      // Going past the bound shows that history is really kept; the 40 on top leaves room for
      // components beyond it, the same 40 allowed without history.
      EXPECT_GT(most, CVNCGDynamicTickerItem::kMaxHistoryComponents);
      EXPECT_LE(most, CVNCGDynamicTickerItem::kMaxHistoryComponents + 40);
    } else {
      EXPECT_LE(most, 40u);
    }
    // The crawl still runs: what is on screen is drawn.
    EXPECT_FALSE(item->tickerSubItems().empty());
    EXPECT_TRUE(item->textAvailable());
  }
  CVNCGDynamicTickerItem::setShouldKeepHistory(false);
}

TEST_F(DynamicTickerItemTest, RESTKeysAndProjectStatusReachTheSource) {
  auto item = read("<watchFolderTicker><watchFolderPath></watchFolderPath></watchFolderTicker>");
  ASSERT_TRUE(item);
  auto source = std::make_shared<RecordingSource>();
  item->setSource(source);
  // The same empty path gives type 3 when no source is set; with this source, neither a folder nor
  // a feed, the item reports 1.
  EXPECT_EQ(item->tickerType(), 1);
  EXPECT_EQ(*item->dictionaryRepresentation().at("fakeKey").string(), "value");
  // Web clients read the source's keys as well.
  EXPECT_EQ(*item->JSONDictionary().at("fakeKey").string(), "value");
  std::string error;
  EXPECT_FALSE(item->canApplyValuesFromRESTDictionary({{"fakeKey", platform::Value(3)}}, &error));
  EXPECT_EQ(error, "Wrong type for 'fakeKey' property. Expected type 'string'");
  EXPECT_TRUE(item->canApplyValuesFromRESTDictionary({{"fakeKey", platform::Value("x")}}, &error));
  EXPECT_TRUE(item->applyValuesFromRESTDictionary({{"fakeKey", platform::Value("x")}}));
  // One, not two: the successful canApply check before it must not apply anything.
  EXPECT_EQ(source->applied, 1);

  EXPECT_EQ(CVNCGDynamicTickerItem::presentablePropertyNameForKey("source.url"), "Feed URL");
  EXPECT_EQ(CVNCGDynamicTickerItem::presentablePropertyNameForKey("source.playContentOnlyOnce"), "Play Content Only Once");
  // Keys outside its own table get the ticker's names.
  EXPECT_EQ(CVNCGDynamicTickerItem::presentablePropertyNameForKey("speed"), "Ticker Speed");

  // The old status matters as well as the new: 0 to 2 starts the source, while 1 to 2 leaves it
  // alone. Going to 0 stops it, even from 0.
  struct Case {
    std::int32_t from, to;
    int starts, stops;
  } cases[] = {{0, 2, 1, 0}, {6, 1, 1, 0}, {2, 1, 1, 0}, {3, 0, 0, 1}, {0, 0, 0, 1}, {2, 3, 0, 0}, {1, 2, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    // The counts run on from row to row, so each row compares the difference and not the total.
    const int starts = source->starts, stops = source->stops;
    item->projectChangedFromStatus(c.from, c.to);
    // The calls to the source may be made in the background, so they have to be finished before
    // the counts are read.
    ASSERT_TRUE(item->waitUntilIdle());
    EXPECT_EQ(source->starts - starts, c.starts);
    EXPECT_EQ(source->stops - stops, c.stops);
  }
}

}  // namespace
}  // namespace graphics::projects
