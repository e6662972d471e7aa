// The web feed source: its refresh timer on a manual clock, updates, the
// order and text of the items it hands out, play-once, files and REST.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "graphics/projects/sources/CVNCGWebFeedSource.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/common/HttpCaptureServer.h"
#include "tests/common/RunLoopWait.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/projects/sources/FeedFixtures.h"
#include "tests/graphics/projects/sources/SourceTitles.h"

namespace graphics::projects {
namespace {

// Counts two different calls: `updates` for a download that changed the list, `resets` for a
// setting that changed what is shown. Both are atomic so the test can read them whichever thread
// makes the call.
class RecordingSourceDelegate : public CVNCGWebFeedSourceDelegate {
 public:
  void feedDidUpdate(CVNCGWebFeedSource&) override { ++updates; }
  void setShouldReset() override { ++resets; }
  std::atomic<int> updates{0};
  std::atomic<int> resets{0};
};

// Builds an item as if parsed. The days are days of January 2024, and a date not given stays
// unset, which the sorting test relies on. The title is also the hash string, so items made from
// the same title match across deliveries.
std::shared_ptr<CVNFeedItem> feedItem(const std::string& title, std::optional<int> publishedDay = std::nullopt,
                                      std::optional<int> updatedDay = std::nullopt) {
  auto item = std::make_shared<CVNFeedItem>();
  item->setTitle(title);
  const auto day = [](int d) { return platform::Date(std::chrono::sys_days(std::chrono::year(2024) / 1 / d)); };
  if (publishedDay) item->setDate(day(*publishedDay));
  if (updatedDay) item->setUpdated(day(*updatedDay));
  item->setHashString(title);
  return item;
}

// Hands `items` to the source as a parser would at the end of a download.
void deliver(CVNCGWebFeedSource& source, const std::vector<std::shared_ptr<CVNFeedItem>>& items) {
  // The parser never runs. It only fills the sender argument, so no network or clock is involved.
  auto parser = CVNFeedParser::create();
  // The calls keep a parser's order: start, items, finish. Tests read the list right after this
  // returns, without running the main loop, so the finish call has to bring the new list in before
  // it returns.
  source.feedParserDidStart(*parser);
  for (const auto& item : items) source.feedParserDidParseFeedItem(*parser, item);
  source.feedParserDidFinish(*parser);
}

// Every text the source hands out until it has none or `limit` were taken.
std::vector<std::string> pull(CVNCGWebFeedSource& source, std::size_t limit) {
  std::vector<std::string> texts;
  // Without play-once the list wraps around and never runs out, so the limit is what ends the loop
  // then.
  while (texts.size() < limit) {
    auto item = source.nextSourceItem(nullptr);
    if (!item) break;
    texts.push_back(item->string());
  }
  return texts;
}

TEST(WebFeedSourceTest, StartFetchesAtOnceAndThenEveryInterval) {
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  testing_support::HttpCaptureServer server(
      nlohmann::json::array({{{"status", 200}, {"body", testing::rssFeedWithTitles({"A1", "A2"})}}}).dump());
  auto source = CVNCGWebFeedSource::create();
  EXPECT_EQ(source->refreshInterval(), 5u);
  // Zero is raised to one minute, the shortest interval.
  source->setRefreshInterval(0);
  EXPECT_EQ(source->refreshInterval(), 1u);
  EXPECT_EQ(source->errorDescription(), "' ' is not a valid URL");
  // A URL not yet downloaded is no error: a project started now must not report one.
  source->setUrl(server.baseUrl() + "/rss");
  EXPECT_EQ(source->errorDescription(), std::nullopt);
  // Not valid and yet without an error: a feed waiting for its first download is in neither state.
  EXPECT_FALSE(source->isValid());

  source->startSource();
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return source->isValid(); }, "the first download"));
  EXPECT_EQ(source->errorDescription(), std::nullopt);
  EXPECT_EQ(source->validityString(), "Feed is Valid");
  EXPECT_EQ(testing::titles(*source), (std::vector<std::string>{"A2", "A1"}));  // arrival order, descending
  // The server's records arrive on a thread of their own.
  ASSERT_TRUE(server.waitForRequests(1));
  EXPECT_EQ(server.requestCount(), 1u);

  // One second short of the interval, so nothing may be fetched yet.
  clock.advance(std::chrono::seconds(59));
  // The condition is never true, so this simply runs the main loop for 100 milliseconds and gives
  // a timer that fired too early the chance to show itself.
  platform::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(server.requestCount(), 1u);
  // Cleared because the first download left the same text behind, and the wait below would take
  // that for the second one.
  source->setValidityString("");
  // Together with the 59 seconds above this makes the full minute.
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return source->validityString() == "Feed is Valid"; },
                                                "the second download"));
  ASSERT_TRUE(server.waitForRequests(2));
  EXPECT_EQ(server.requestCount(), 2u);

  // Stopped: the entries go and the clock brings no more downloads.
  source->stopSource();
  EXPECT_TRUE(source->sourceItems().empty());
  // Three intervals at once: a timer that had survived the stop would certainly be due.
  clock.advance(std::chrono::minutes(3));
  platform::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST(WebFeedSourceTest, OnlyAChangedTitleListIsAnUpdate) {
  auto source = CVNCGWebFeedSource::create();
  auto delegate = std::make_shared<RecordingSourceDelegate>();
  source->setDelegate(delegate);
  // From here the titles go from nothing to A B, stay A B, turn into B A and then grow to B A C.
  // Same titles in the same order count as no update, even though the items are new objects. A
  // change of order alone does count.
  deliver(*source, {feedItem("A"), feedItem("B")});
  EXPECT_EQ(delegate->updates, 1);
  deliver(*source, {feedItem("A"), feedItem("B")});
  EXPECT_EQ(delegate->updates, 1);
  deliver(*source, {feedItem("B"), feedItem("A")});
  EXPECT_EQ(delegate->updates, 2);
  deliver(*source, {feedItem("B"), feedItem("A"), feedItem("C")});
  EXPECT_EQ(delegate->updates, 3);
  // Each item must lead back to the source that hands it out.
  for (const auto& item : source->sourceItems()) EXPECT_EQ(item->source(), source);
}

TEST(WebFeedSourceTest, SortsOnTheChosenPropertyBothWays) {
  const struct {
    WebFeedSortType type;
    bool ascending;
    std::vector<std::string> expected;
  } cases[] = {
      {WebFeedSortType::Order, true, {"first", "second", "third", "fourth"}},
      {WebFeedSortType::Order, false, {"fourth", "third", "second", "first"}},
      // Each date sorts on its own property; items without one come first ascending.
      {WebFeedSortType::PublicationDate, true, {"fourth", "third", "first", "second"}},
      {WebFeedSortType::PublicationDate, false, {"second", "first", "third", "fourth"}},
      {WebFeedSortType::LastUpdate, true, {"fourth", "second", "third", "first"}},
      {WebFeedSortType::LastUpdate, false, {"first", "third", "second", "fourth"}},
  };
  // The days are chosen so that the three orders differ. Published on 2, 5 and 1, the items ascend
  // as third, first, second; updated on 9, 3 and 4, as second, third, first. "fourth" has neither
  // date and so leads when ascending and comes last when descending.
  for (const auto& c : cases) {
    SCOPED_TRACE(CVNCGWebFeedSource::stringFromSortType(c.type) + (c.ascending ? " ascending" : " descending"));
    auto source = CVNCGWebFeedSource::create();
    source->setSortType(c.type);
    source->setIsAscending(c.ascending);
    deliver(*source, {feedItem("first", 2, 9), feedItem("second", 5, 3), feedItem("third", 1, 4),
                      feedItem("fourth")});
    EXPECT_EQ(testing::titles(*source), c.expected);
  }
  EXPECT_EQ(CVNCGWebFeedSource::sortTypeFromString("lastUpdate"), WebFeedSortType::LastUpdate);
  // An unknown name falls back to the feed's own order instead of failing.
  EXPECT_EQ(CVNCGWebFeedSource::sortTypeFromString("newest"), WebFeedSortType::Order);
  // A number outside the enumeration has to give a usable name too.
  EXPECT_EQ(CVNCGWebFeedSource::stringFromSortType(static_cast<WebFeedSortType>(7)), "order");
}

TEST(WebFeedSourceTest, TextsJoinTheShownPartsAsPlainText) {
  auto source = CVNCGWebFeedSource::create();
  source->setIsAscending(true);
  // Markup in the title and the summary must be gone from the text, and the entity must become
  // "&". The end of the paragraph leaves a space, which the expected texts keep.
  auto full = feedItem("<b>Title</b>");
  full->setSummary("<p>Sum &amp; more</p>");
  full->setContent("Body");
  // The parser copies a missing description from the content.
  auto contentOnly = feedItem("Other");
  contentOnly->setSummary("Text");
  contentOnly->setContent("Text");
  deliver(*source, {full, contentOnly});

  // Title and description are joined with ": ". The third pull is the first item again.
  EXPECT_EQ(pull(*source, 3), (std::vector<std::string>{"Title: Sum & more ", "Other: Text", "Title: Sum & more "}));
  source->setShowContent(true);
  source->reset();
  // With the content shown as well, "Text" appears twice: equal parts are not merged.
  EXPECT_EQ(pull(*source, 2), (std::vector<std::string>{"Title: Sum & more : Body", "Other: Text: Text"}));
  source->setShowTitle(false);
  source->setShowDescription(false);
  source->reset();
  // A single part stands alone, without a separator before or after it.
  EXPECT_EQ(pull(*source, 1), (std::vector<std::string>{"Body"}));
  source->setShowContent(false);
  // With no part left to show there is no item at all, rather than one with an empty text.
  EXPECT_EQ(source->nextSourceItem(nullptr), nullptr);
}

TEST(WebFeedSourceTest, PlayOnceDeliversEachItemOnceAcrossDownloads) {
  auto source = CVNCGWebFeedSource::create();
  source->setIsAscending(true);
  // With the description off the texts are just the titles, which keeps the lists below short.
  source->setShowDescription(false);
  source->setPlayContentOnlyOnce(true);
  deliver(*source, {feedItem("A1"), feedItem("A2"), feedItem("A3")});
  // The limit is far above three, so the pull ended because the source ran out and not because of
  // the limit.
  EXPECT_EQ(pull(*source, 10), (std::vector<std::string>{"A1", "A2", "A3"}));
  EXPECT_EQ(source->nextSourceItem(nullptr), nullptr);

  // The first three are new objects with titles and hash strings already delivered. They are left
  // out of the list itself, not merely skipped when pulling, so A4 is all that remains.
  deliver(*source, {feedItem("A1"), feedItem("A2"), feedItem("A3"), feedItem("A4")});
  EXPECT_EQ(testing::titles(*source), (std::vector<std::string>{"A4"}));
  EXPECT_EQ(pull(*source, 10), (std::vector<std::string>{"A4"}));

  // Without play-once the list wraps around.
  source->setPlayContentOnlyOnce(false);
  deliver(*source, {feedItem("B1"), feedItem("B2")});
  EXPECT_EQ(pull(*source, 5), (std::vector<std::string>{"B1", "B2", "B1", "B2", "B1"}));
}

TEST(WebFeedSourceTest, NewSourcesStartFromTheItemDefaults) {
  items::testing::ScopedItemDefaults itemDefaults;
  // What the user stored stays; the rest is registered.
  itemDefaults.store().setDefaultValue(platform::Value(12), "CVNFeedDefaultRefreshInterval", true);
  itemDefaults.store().setDefaultValue(platform::Value("lastUpdate"), "CVNFeedDefaultSortBy", false);
  // Created after the defaults are set, because a new source takes its settings from them: 12
  // replaces the built-in interval of 5.
  auto source = CVNCGWebFeedSource::create();
  EXPECT_EQ(source->refreshInterval(), 12u);
  EXPECT_EQ(source->sortType(), WebFeedSortType::LastUpdate);
  EXPECT_TRUE(source->showTitle());
  EXPECT_TRUE(source->showDescription());
  EXPECT_FALSE(source->showContent());
  EXPECT_FALSE(source->isAscending());
  const platform::Dictionary stored = itemDefaults.store().defaultsDictionary();
  EXPECT_EQ(stored.at("CVNFeedDefaultShowContent"), platform::Value(0));
  EXPECT_EQ(stored.at("CVNFeedDefaultSortIsAscending"), platform::Value(1));
  // Creating the source must not write the built-in value over the one set before.
  EXPECT_EQ(stored.at("CVNFeedDefaultRefreshInterval"), platform::Value(12));
}

TEST(WebFeedSourceTest, SettingsAreObservedAndResetTheConsumer) {
  auto source = CVNCGWebFeedSource::create();
  auto delegate = std::make_shared<RecordingSourceDelegate>();
  source->setDelegate(delegate);
  EXPECT_EQ(source->keysForValuesToObserveForUndo(),
            (std::set<std::string>{"url", "refreshInterval", "showTitle", "showDescription", "showContent",
                                   "sortType", "isAscending"}));
  std::vector<std::string> changes;
  // Held to the end of the test. Declared after `changes`, the tokens are released before the log
  // that the callbacks write to.
  std::vector<platform::ObservationToken> tokens;
  for (const std::string& key : source->keysForValuesToObserveForUndo()) {
    // The key is captured by value because the callback runs after the loop has ended, while the
    // log is shared by reference.
    tokens.push_back(source->observeKey(key, [&changes, key](const platform::Value& old, const platform::Value& now) {
      changes.push_back(key + ": " + old.describe() + " -> " + now.describe());
    }));
  }
  source->setShowTitle(false);
  source->setSortType(WebFeedSortType::LastUpdate);
  source->setRefreshInterval(10);
  source->setUrl("http://127.0.0.1:9/feed");
  source->setUrl("http://127.0.0.1:9/feed");
  // Five calls but four changes: setting the same URL a second time is not reported.
  EXPECT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0], "showTitle: " + platform::Value(true).describe() + " -> " + platform::Value(false).describe());
  // The title, the sort type and the first of the two URL calls each count once.
  EXPECT_EQ(delegate->resets, 3);  // the interval changes nothing that is shown

  // Undo sets the keys back by value.
  source->setValue(platform::Value(true), "showTitle");
  source->setValue(platform::Value(0), "sortType");
  source->setValue(platform::Value(), "url");
  EXPECT_TRUE(source->showTitle());
  EXPECT_EQ(source->sortType(), WebFeedSortType::Order);
  EXPECT_EQ(source->url(), std::nullopt);
  EXPECT_EQ(source->valueForKey("refreshInterval"), platform::Value(10));
  // The three sets by key are observed like the direct ones, which makes four plus three.
  EXPECT_EQ(changes.size(), 7u);
}

TEST(WebFeedSourceTest, FilesKeepEverySettingAndRefuseNothingTheyCannotFetch) {
  auto source = CVNCGWebFeedSource::create();
  source->setUrl("https://feeds.example/news?x=1&y=2");
  source->setRefreshInterval(15);
  source->setShowContent(true);
  source->setSortType(WebFeedSortType::PublicationDate);
  source->setIsAscending(true);
  pugi::xml_document document;
  // Given the document itself, the source's element becomes its root, so the saved text holds
  // nothing else.
  pugi::xml_node element = source->XMLElement(document);
  std::ostringstream written;
  // No indentation and no declaration, so the output can be compared character by character.
  document.save(written, "", pugi::format_raw | pugi::format_no_declaration);
  const std::string expected =
      "<webFeedTicker><feedURL>https://feeds.example/news?x=1&amp;y=2</feedURL><refreshInterval>15</refreshInterval>"
      "<showTitle>true</showTitle><showDescription>true</showDescription><showContent>true</showContent>"
      "<sortBy>publicationDate</sortBy><ascending>true</ascending></webFeedTicker>";
  EXPECT_EQ(written.str(), expected);

  auto read = CVNCGWebFeedSource::initWithXMLElement(element, nullptr);
  pugi::xml_document again;
  // Writing the source that was read shows whether a setting got lost on the way in: it would come
  // back with its default and change the text.
  read->XMLElement(again);
  std::ostringstream rewritten;
  again.save(rewritten, "", pugi::format_raw | pugi::format_no_declaration);
  EXPECT_EQ(rewritten.str(), expected);

  const struct {
    const char* xml;
    std::optional<std::string> url;
    unsigned long refresh;
  } cases[] = {
      {"<webFeedTicker><refreshInterval>0</refreshInterval></webFeedTicker>", std::nullopt, 1},
      {"<webFeedTicker><refreshInterval>-4</refreshInterval><feedURL>not a url</feedURL></webFeedTicker>",
       std::nullopt, 1},
      {"<webFeedTicker><feedURL>file:///etc/hosts</feedURL></webFeedTicker>", "file:///etc/hosts", 5},
  };
  // Odd values in a file are adjusted and the source is still created. Both 0 and -4 become 1, so
  // a negative number must not turn into a huge unsigned one, and a missing interval gives 5. Text
  // that is no URL is dropped, while a file URL is kept even though REST refuses it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(c.xml));
    auto fromFile = CVNCGWebFeedSource::initWithXMLElement(parsed.first_child(), nullptr);
    EXPECT_EQ(fromFile->url(), c.url);
    EXPECT_EQ(fromFile->refreshInterval(), c.refresh);
  }
}

TEST(WebFeedSourceTest, RESTChangesTheURLOnlyToOneItMayFetch) {
  testing_support::HttpCaptureServer server(
      nlohmann::json::array({{{"status", 200}, {"body", testing::rssFeedWithTitles({"R"})}}}).dump());
  auto source = CVNCGWebFeedSource::create();
  // Without a URL the key is still there, with an empty string as its value.
  EXPECT_EQ(source->dictionaryRepresentation(), (platform::Dictionary{{"feedURL", platform::Value("")}}));
  const struct {
    platform::Value value;
    const char* error;
  } cases[] = {
      {platform::Value(7), "Wrong type for 'feedURL' property. Expected type 'string'"},
      {platform::Value("file:///etc/hosts"), "URL scheme not allowed for WebFeed 'feedURL' property"},
      {platform::Value("feed:file:///etc/hosts"), "URL scheme not allowed for WebFeed 'feedURL' property"},
      {platform::Value(server.baseUrl() + "/rest"), ""},
  };
  // The case with "feed:" in front shows that the scheme is judged behind that prefix as well. In
  // each case "feedURL" is taken out and "speed", which is not this source's key, stays for
  // others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.describe());
    platform::Dictionary rest{{"feedURL", c.value}, {"speed", platform::Value(3)}};
    std::string error;
    source->removeAppliableValuesFromRESTDictionary(rest, error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(rest, (platform::Dictionary{{"speed", platform::Value(3)}}));
  }
  // Applying repeats the check on its own, so a refused URL changes nothing even when the step
  // above is left out.
  source->applyValuesFromRESTDictionary({{"feedURL", platform::Value("file:///etc/hosts")}});
  EXPECT_EQ(source->url(), std::nullopt);
  // The source was never started, yet the new URL has to be requested at once.
  source->applyValuesFromRESTDictionary({{"feedURL", platform::Value(server.baseUrl() + "/rest")}});
  ASSERT_TRUE(server.waitForRequests(1));
  EXPECT_EQ(server.requests()[0].path, "/rest");
  EXPECT_EQ(source->dictionaryRepresentation(),
            (platform::Dictionary{{"feedURL", platform::Value(server.baseUrl() + "/rest")}}));
  // The request has been seen, but the reply is still to be handled on the main loop. Waiting for
  // it lets the download end before the source and the server go away.
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return source->isValid(); }));
}

}  // namespace
}  // namespace graphics::projects
