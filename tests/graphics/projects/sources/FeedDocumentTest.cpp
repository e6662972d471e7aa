// Feed documents parsed from memory: the fields of RSS 2.0, RSS 1.0 and Atom
// items, charsets, parse types, stops, refused documents and archiving.

#include <gtest/gtest.h>

#include <fstream>

#include "graphics/projects/sources/CVNFeedParser.h"
#include "graphics/projects/sources/InternetDateTime.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/graphics/projects/sources/FeedFixtures.h"

namespace graphics::projects {
namespace {

using testing::RecordingFeedDelegate;

// Hands feed documents from memory to one parser and compares what a recording delegate heard from
// it: the order of events, the items, the feed info and the errors. The parser is kept for the
// whole test, so a test that parses more than once gives it a fresh delegate first; otherwise the
// records of the earlier parse would mix in. Expected items are spelled out field by field and
// checked by one shared function, with dates built in UTC.
platform::Date utc(int y, unsigned m, unsigned d, int h, int min, int s, int ms = 0) {
  return platform::Date(std::chrono::sys_days(std::chrono::year(y) / m / d) + std::chrono::hours(h) +
                        std::chrono::minutes(min) + std::chrono::seconds(s) + std::chrono::milliseconds(ms));
}

platform::Value enclosure(const char* url, std::optional<const char*> type, std::int64_t length) {
  platform::Dictionary record{{"url", platform::Value(url)}, {"length", platform::Value(length)}};
  // A missing type leaves the key out altogether instead of storing an empty value, because the
  // records are compared as whole dictionaries.
  if (type) record.emplace("type", platform::Value(*type));
  return platform::Value(std::move(record));
}

// Filled by position, so moving a field changes the meaning of each brace list below. An empty
// string stands for a field the item does not have.
struct ExpectedItem {
  std::string title, link, identifier, author, summary, content;
  std::optional<platform::Date> date, updated;
  platform::Array enclosures;
  std::string hashString;
};

// Uses EXPECT throughout, so one wrong field does not hide the others, and the trace names the
// item.
void expectItem(const CVNFeedItem& item, const ExpectedItem& expected) {
  SCOPED_TRACE(expected.title);
  EXPECT_EQ(item.title(), expected.title);
  EXPECT_EQ(item.link(), expected.link);
  EXPECT_EQ(item.identifier(), expected.identifier);
  EXPECT_EQ(item.author(), expected.author);
  EXPECT_EQ(item.summary(), expected.summary);
  EXPECT_EQ(item.content(), expected.content);
  EXPECT_EQ(item.date(), expected.date);
  EXPECT_EQ(item.updated(), expected.updated);
  EXPECT_EQ(item.enclosures(), expected.enclosures);
  EXPECT_EQ(item.hashString(), expected.hashString);
}

class FeedDocumentTest : public ::testing::Test {
 protected:
  // Parses `feed` from memory and returns whether it parsed without failing.
  bool parse(const std::string& feed, std::optional<std::string> charset = "utf-8",
             FeedParseType type = FeedParseType::Full) {
    // Set on each call, so a type chosen for an earlier parse does not carry over into the next
    // one.
    parser_->setFeedParseType(type);
    return parser_->parseData(feed, charset);
  }

  std::shared_ptr<RecordingFeedDelegate> delegate_ = std::make_shared<RecordingFeedDelegate>();
  // The lambda reads delegate_, which works because members are initialised in the order they are
  // declared; this one has to stay below it.
  std::shared_ptr<CVNFeedParser> parser_ = [this] {
    auto parser = CVNFeedParser::initWithFeedURL("http://news.example/rss");
    parser->setDelegate(delegate_);
    return parser;
  }();
};

TEST_F(FeedDocumentTest, RSS2ItemsCarryEveryField) {
  ASSERT_TRUE(parse(testing::kRSS2Feed));
  // The info comes before the first item, and the finish comes once, at the end.
  EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"start", "info", "item", "item", "finish"}));
  const auto items = delegate_->items();
  ASSERT_EQ(items.size(), 2u);
  // The numbers in the hash string are seconds since 1 January 2001 UTC: 2710 days of 86400 s are
  // 234144000, and 11:05:30 adds 39930, which makes 234183930. The dashes only separate the parts:
  // title, date, update.
  expectItem(*items[0], {"Camera & lights", "http://news.example/1", "news-1", "desk@news.example",
                         "<p>The <b>new</b> rig</p>", "<p>Long text</p>", utc(2008, 6, 3, 11, 5, 30),
                         utc(2008, 6, 3, 11, 5, 30),
                         {enclosure("http://news.example/1.mp3", "audio/mpeg", 12345),
                          enclosure("http://news.example/1.jpg", std::nullopt, 0)},
                         "Camera & lights - 234183930.000000 -234183930.000000"});
  // A description alone is the content too; a Dublin Core date is the update too.
  expectItem(*items[1], {"Second", "", "", "Ann", "Only a description", "Only a description",
                         utc(2008, 6, 4, 8, 0, 0), utc(2008, 6, 4, 8, 0, 0), {},
                         "Second - 234259200.000000 -234259200.000000"});
  const auto info = delegate_->info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title(), "Studio News");
  EXPECT_EQ(info->link(), "http://news.example/");
  EXPECT_EQ(info->summary(), "What happens in the studio");
  // This is the address the parser was created with, unlike the link, which is the feed's own.
  EXPECT_EQ(info->url(), "http://news.example/rss");
  EXPECT_FALSE(parser_->isParsing());
  EXPECT_FALSE(parser_->didFail());
}

TEST_F(FeedDocumentTest, RSS1AndAtomItemsKeepTheDocumentsPrefixes) {
  ASSERT_TRUE(parse(testing::kRSS1Feed));
  auto items = delegate_->items();
  ASSERT_EQ(items.size(), 1u);
  // The 123 milliseconds must survive, and they show up again as .123000 in the hash string.
  const platform::Date rdfDate = utc(2008, 6, 3, 9, 5, 30, 123);
  expectItem(*items[0], {"RDF item", "http://rdf.example/a", "rdf-a", "Bo", "About RDF", "About RDF", rdfDate,
                         rdfDate, {enclosure("http://rdf.example/a.mp4", "video/mp4", 99)},
                         "RDF item - 234176730.123000 -234176730.123000"});
  EXPECT_EQ(delegate_->info()->title(), "RDF Channel");
  EXPECT_EQ(delegate_->info()->summary(), "An RDF feed");

  // The old delegate still holds the RSS 1.0 item, so a new one is needed; the parser stays the
  // same and must carry nothing over.
  delegate_ = std::make_shared<RecordingFeedDelegate>();
  parser_->setDelegate(delegate_);
  ASSERT_TRUE(parse(testing::kAtomFeed));
  items = delegate_->items();
  ASSERT_EQ(items.size(), 2u);
  // XHTML content is copied as markup with its text escaped again; the link
  // without "rel" and the "self" link count for nothing.
  const std::string xhtml = "<div><p class=\"x\">Hi &amp; <b>bold</b><br />&eacute;</p></div>";
  // Here date and update differ, so the hash string shows which number is which: 234183930 is 3
  // June 11:05:30, 234360000 is 5 June 12:00.
  expectItem(*items[0], {"Atom one", "http://atom.example/1", "urn:atom:1", "Cy", xhtml, xhtml,
                         utc(2008, 6, 3, 11, 5, 30), utc(2008, 6, 5, 12, 0, 0),
                         {enclosure("http://atom.example/1.ogg", "audio/ogg", 7)},
                         "Atom one - 234183930.000000 -234360000.000000"});
  // Only "updated": it is the date too.
  expectItem(*items[1], {"<i>Atom two</i>", "", "", "", "Short", "Short", utc(2008, 6, 6, 0, 0, 0),
                         utc(2008, 6, 6, 0, 0, 0), {}, "<i>Atom two</i> - 234403200.000000 -234403200.000000"});
  EXPECT_EQ(delegate_->info()->title(), "Atom Studio");
  EXPECT_EQ(delegate_->info()->link(), "http://atom.example/");
}

TEST_F(FeedDocumentTest, TextIsDecodedFromItsCharset) {
  // Byte E9 is é in both Latin-1 and windows-1252, but 80 is a control character in the first and
  // the euro sign in the second, so it tells the two decodings apart. In UTF-8 the control
  // character becomes C2 80.
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><item><title>Caf\xE9 "
                             "\x80</title></item></channel></rss>";
  const struct {
    std::optional<std::string> charset;
    const char* title;
  } cases[] = {
      {"ISO-8859-1", "Café \xC2\x80"},
      {std::nullopt, "Café \xC2\x80"},     // not UTF-8, so Latin-1; the declaration said so too
      {"windows-1252", "Café €"},
      {"no-such-charset", "Café \xC2\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset.value_or("none"));
    // Each row counts its items from nothing, so it needs its own delegate.
    delegate_ = std::make_shared<RecordingFeedDelegate>();
    parser_->setDelegate(delegate_);
    ASSERT_TRUE(parse(latin1, c.charset));
    ASSERT_EQ(delegate_->items().size(), 1u);
    EXPECT_EQ(delegate_->items()[0]->title(), c.title);
    // The text handed on is UTF-8 by now, so its declaration must say so too; with the old one, a
    // later reader would decode it a second time.
    EXPECT_TRUE(delegate_->downloaded().starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
  }
}

TEST_F(FeedDocumentTest, ParseTypesAndStopsEndWithOneFinish) {
  // The same feed gives no info event here and no item events below, but both parses still end
  // with a finish.
  ASSERT_TRUE(parse(testing::kRSS2Feed, "utf-8", FeedParseType::ItemsOnly));
  EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"start", "item", "item", "finish"}));

  delegate_ = std::make_shared<RecordingFeedDelegate>();
  parser_->setDelegate(delegate_);
  ASSERT_TRUE(parse(testing::kRSS2Feed, "utf-8", FeedParseType::InfoOnly));
  EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"start", "info", "finish"}));

  // A delegate that stops the parser at the first item hears the finish then, and nothing after it.
  struct StoppingDelegate : RecordingFeedDelegate {
    void feedParserDidParseFeedItem(CVNFeedParser& parser, std::shared_ptr<CVNFeedItem> item) override {
      // Recorded before the stop, because stopParsing reports the finish at once; the other way
      // round, "finish" would stand ahead of "item".
      RecordingFeedDelegate::feedParserDidParseFeedItem(parser, std::move(item));
      parser.stopParsing();
    }
  };
  auto stopping = std::make_shared<StoppingDelegate>();
  parser_->setDelegate(stopping);
  parse(testing::kRSS2Feed);
  // The feed has two items, and the second is missing here because the stop came during the first.
  EXPECT_EQ(stopping->events(), (std::vector<std::string>{"start", "info", "item", "finish"}));
  EXPECT_TRUE(parser_->isStopped());
  EXPECT_FALSE(parser_->isParsing());
}

TEST_F(FeedDocumentTest, ParseDuringAParseFailsWithoutDisturbingIt) {
  struct ReentrantDelegate : RecordingFeedDelegate {
    void feedParserDidStart(CVNFeedParser& parser) override {
      RecordingFeedDelegate::feedParserDidStart(parser);
      // Called from inside the start callback, while the outer parse is still running, so it has
      // to be refused at once.
      EXPECT_FALSE(parser.parse());
    }
  };
  auto reentrant = std::make_shared<ReentrantDelegate>();
  parser_->setDelegate(reentrant);
  ASSERT_TRUE(parse(testing::kRSS2Feed));
  // The refusal reaches the same delegate, which puts "fail" between the start and the info; the
  // outer parse then goes on to its normal end.
  EXPECT_EQ(reentrant->events(), (std::vector<std::string>{"start", "fail", "info", "item", "item", "finish"}));
  ASSERT_EQ(reentrant->errors().size(), 1u);
  EXPECT_EQ(reentrant->errors()[0],
            feedParserError(CVNFeedParserErrorCode::AlreadyParsing, "Cannot start parsing as parsing is already in progress"));
  // The refused call must not mark the parse that was already running as failed.
  EXPECT_FALSE(parser_->didFail());
}

TEST_F(FeedDocumentTest, DocumentsThatAreNoFeedsFailWithCode3) {
  testing_support::TemporaryDirectory folder;
  // The external entity names a file that really exists, so the refusal cannot be put down to a
  // missing file.
  const std::string secret = (folder / "secret.txt").string();
  std::ofstream(secret) << "SECRET-CONTENT";
  std::string deep;
  // With rss and channel around them, these tags reach a depth of 302. They are never closed, but
  // the text expected for this row is not one of the XML parser's own messages, such as
  // "mismatched tag".
  for (int i = 0; i < 300; ++i) deep += "<x>";
  // In the nested expansion row, a is 10 characters, b 100, c 1000 and d 10000, so the eight uses
  // of d in the title would grow to 80000 characters from a few hundred bytes.
  const struct {
    const char* name;
    std::string feed;
    const char* description;  // the start of the error's description
  } cases[] = {
      {"html root", "<html><body><p>no feed</p></body></html>", "XML document is not a valid web feed document."},
      {"malformed", "<rss><channel><item><title>x</item></channel></rss>", "mismatched tag at line 1"},
      {"empty", "", "no element found"},
      {"unbound prefix", "<rss><channel><item><dc:creator>x</dc:creator></item></channel></rss>", "unbound prefix"},
      {"external entity", "<!DOCTYPE rss [<!ENTITY x SYSTEM \"file://" + secret +
                              "\">]><rss><channel><item><title>&x;</title></item></channel></rss>",
       "Feed not a valid XML document"},
      {"nested expansion",
       "<!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
       "<rss><channel><item><title>&d;&d;&d;&d;&d;&d;&d;&d;</title></item></channel></rss>",
       "Feed not a valid XML document"},
      {"too deep", "<rss><channel>" + deep, "Feed not a valid XML document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_ = std::make_shared<RecordingFeedDelegate>();
    parser_->setDelegate(delegate_);
    EXPECT_FALSE(parse(c.feed));
    const auto errors = delegate_->errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].domain, "CVNFeedParser");
    // Domain and code are the same for each row, so only the description tells the reasons apart.
    EXPECT_EQ(errors[0].code, 3);
    EXPECT_TRUE(errors[0].localizedDescription.starts_with(c.description)) << errors[0].localizedDescription;
    const auto events = delegate_->events();
    // A failure takes the place of the finish, so a delegate hears one or the other for these
    // documents.
    EXPECT_EQ(std::count(events.begin(), events.end(), "finish"), 0);
    EXPECT_TRUE(delegate_->items().empty());
    EXPECT_TRUE(parser_->didFail());
  }
}

TEST_F(FeedDocumentTest, RecordsDescribeThemselvesAndSurviveArchiving) {
  ASSERT_TRUE(parse(testing::kRSS2Feed));
  const auto items = delegate_->items();
  // The closing tag at the very end of the summary leaves its blank.
  EXPECT_EQ(items[0]->description(), "“Camera & lights” - The new rig  - 2008-06-03 11:05:30 +0000");
  EXPECT_EQ(items[0]->plainTextSummary(), "The new rig ");
  CVNFeedInfo longTitle;
  // That is 51 characters, one over the limit: the title is cut to 49 and the ellipsis makes 50.
  // The next case has exactly 50 and stays whole.
  longTitle.setTitle(std::string(50, 'a') + "é");
  EXPECT_EQ(longTitle.description(), "CVNFeedInfo: “" + std::string(49, 'a') + "…”");
  longTitle.setTitle(std::string(50, 'a'));
  EXPECT_EQ(longTitle.description(), "CVNFeedInfo: “" + std::string(50, 'a') + "”");

  platform::KeyedArchiveRegistry registry;
  // Unarchiving below looks the classes up in this registry, so they have to be registered first.
  registerFeedArchiveClasses(registry);
  auto item = platform::unarchiveAs<CVNFeedItem>(platform::archivedData(*items[0]).value(), registry);
  ASSERT_TRUE(item.ok()) << item.error().localizedDescription;
  // The expected side is read from the original item, so this checks only that archiving changes
  // nothing; the values themselves are checked in the RSS 2.0 test.
  expectItem(**item, {items[0]->title(), items[0]->link(), items[0]->identifier(), items[0]->author(),
                      items[0]->summary(), items[0]->content(), items[0]->date(), items[0]->updated(),
                      items[0]->enclosures(), items[0]->hashString()});
  // Absent values are not written.
  const platform::Value archived = platform::archive(*items[1]).value();
  // The second item has neither a link nor enclosures, so their keys must be missing rather than
  // present with empty values.
  EXPECT_FALSE(archived["$top"].contains("link"));
  EXPECT_FALSE(archived["$top"].contains("enclosures"));
  auto info = platform::unarchiveAs<CVNFeedInfo>(platform::archivedData(*delegate_->info()).value(), registry);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ((*info)->summary(), "What happens in the studio");
  EXPECT_EQ((*info)->url(), "http://news.example/rss");
}

}  // namespace
}  // namespace graphics::projects
