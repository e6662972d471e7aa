// Feeds downloaded from a loopback server: the request, the asynchronous and
// synchronous connections, refused addresses, size limits and redirects.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "graphics/projects/sources/CVNFeedParser.h"
#include "tests/common/HttpCaptureServer.h"
#include "tests/common/RunLoopWait.h"
#include "tests/graphics/projects/sources/FeedFixtures.h"

namespace graphics::projects {
namespace {

using testing::RecordingFeedDelegate;

// A capture server answering with `responses` (status, headers, body) in turn.
std::string script(const std::vector<nlohmann::json>& responses) { return nlohmann::json(responses).dump(); }

// The content type goes into the header as given, so a caller can append a charset parameter to
// it.
nlohmann::json feedReply(const std::string& body, const std::string& contentType = "application/rss+xml") {
  return {{"status", 200}, {"headers", {{"Content-Type", contentType}}}, {"body", body}};
}

// The location is sent verbatim and may be absolute, rooted or relative; resolving it is left to
// the parser under test.
nlohmann::json redirectTo(const std::string& location) {
  return {{"status", 302}, {"headers", {{"Location", location}}}};
}

class FeedDownloadTest : public ::testing::Test {
 protected:
  // Hands the parser whatever delegate_ holds at the time of the call and does not start it. A
  // test that wants a fresh recorder must replace delegate_ first, or call setDelegate again
  // afterwards.
  std::shared_ptr<CVNFeedParser> parserFor(const std::string& url,
                                           CVNFeedParser::ConnectionType type = CVNFeedParser::ConnectionType::Asynchronous) {
    auto parser = CVNFeedParser::initWithFeedURL(url);
    parser->setConnectionType(type);
    parser->setDelegate(delegate_);
    return parser;
  }

  // EXPECT is used since ASSERT macros cannot stand in a function that returns a value. With no
  // error recorded, a default Error is returned instead of indexing past the end, and the caller's
  // own comparisons go on.
  platform::Error onlyError() const {
    const auto errors = delegate_->errors();
    EXPECT_EQ(errors.size(), 1u);
    return errors.empty() ? platform::Error() : errors[0];
  }

  // Tests replace this between parses, because a recorder keeps its whole history: an old "finish"
  // would satisfy waitForEnd at once.
  std::shared_ptr<RecordingFeedDelegate> delegate_ = std::make_shared<RecordingFeedDelegate>();
};

TEST_F(FeedDownloadTest, AsynchronousDownloadSendsTheFeedHeadersAndParsesOffTheMainThread) {
  testing_support::HttpCaptureServer server(script({feedReply(testing::kRSS2Feed)}));
  ASSERT_FALSE(server.baseUrl().empty());
  // "feed://" stands for http.
  const std::string feedUrl = "feed" + server.baseUrl().substr(4) + "/news.rss";
  auto parser = parserFor(feedUrl);
  EXPECT_EQ(parser->url(), server.baseUrl() + "/news.rss");
  ASSERT_TRUE(parser->parse());
  EXPECT_TRUE(parser->isParsing());
  ASSERT_TRUE(delegate_->waitForEnd());
  // Prints the reason for a failed download, which the item count below would not show.
  for (const auto& error : delegate_->errors()) ADD_FAILURE() << error.describe();
  EXPECT_EQ(delegate_->items().size(), 2u);
  // This test's thread runs the main loop inside waitForEnd, so a different id means that the
  // finish was reported from elsewhere.
  EXPECT_NE(delegate_->finishThread(), std::this_thread::get_id());
  ASSERT_TRUE(server.waitForRequests(1));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/news.rss");
  EXPECT_EQ(requests[0].header("User-Agent"), "CVNFeedParser");
  EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
}

TEST_F(FeedDownloadTest, SynchronousDownloadParsesOnTheCallersThreadWithTheRepliesCharset) {
  // The body goes out as UTF-8 while the reply calls it Latin-1: the reply's word counts.
  testing_support::HttpCaptureServer server(script(
      {feedReply(testing::rssFeedWithTitles({"Café"}), "application/rss+xml; charset=\"ISO-8859-1\"")}));
  // The type must be set before parse(), which is why it is passed to the helper here.
  auto parser = parserFor(server.baseUrl() + "/rss", CVNFeedParser::ConnectionType::Synchronous);
  ASSERT_TRUE(parser->parse());
  // There is no wait: a synchronous parse() must have reported everything by the time it returns.
  EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"start", "info", "item", "finish"}));
  EXPECT_EQ(delegate_->finishThread(), std::this_thread::get_id());
  // In UTF-8 "é" is the two bytes C3 A9. Read as Latin-1 they are the two characters "Ã" and "©".
  EXPECT_EQ(delegate_->items()[0]->title(), "CafÃ©");
}

TEST_F(FeedDownloadTest, RefusedAddressesAndOversizedFeedsFailClearly) {
  // The replies are used in turn, so their order must match the cases that reach the server. 9 <<
  // 20 is 9,437,184 bytes, one MiB above the limit of 8,388,608.
  testing_support::HttpCaptureServer server(script(
      {{{"status", 200}, {"bodySize", 9 << 20}}, redirectTo("file:///etc/passwd")}));
  const std::string base = server.baseUrl();
  // One server lives through all cases, so the request counts add up: 0, 0, 1, 2. Moving a row
  // means adjusting the counts and the script.
  const struct {
    const char* name;
    std::string url;
    std::int64_t code;
    std::string description;
    std::size_t requests;  // reaching the server, in all so far
  } cases[] = {
      {"local file", "file:///etc/hosts", 1, "Feed URL scheme not allowed: file:///etc/hosts", 0},
      {"ftp", "ftp://127.0.0.1/feed", 1, "Feed URL scheme not allowed: ftp://127.0.0.1/feed", 0},
      {"nine MiB", base + "/big", 2, "Feed larger than 8 MiB", 1},
      {"redirect to a file", base + "/moved", 1, "Feed URL scheme not allowed: file:///etc/passwd", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // onlyError() and waitForEnd() look at the whole history, so a recorder shared between cases
    // would end the wait early and count older errors.
    delegate_ = std::make_shared<RecordingFeedDelegate>();
    auto parser = parserFor(c.url);
    parser->parse();
    ASSERT_TRUE(delegate_->waitForEnd());
    const platform::Error error = onlyError();
    EXPECT_EQ(error.domain, "CVNFeedParser");
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.localizedDescription, c.description);
    // A refused address sends nothing there is to wait for; the exact count below then checks that
    // the server saw no request.
    if (c.requests) {
      EXPECT_TRUE(server.waitForRequests(c.requests));
    }
    EXPECT_EQ(server.requestCount(), c.requests);
    EXPECT_TRUE(delegate_->items().empty());
  }

  // The first parser gets no delegate at all. The new recorder goes to the one without an address,
  // so its single error can come from that parser alone.
  delegate_ = std::make_shared<RecordingFeedDelegate>();
  auto withoutDelegate = CVNFeedParser::initWithFeedURL(base + "/rss");
  EXPECT_FALSE(withoutDelegate->parse());
  auto withoutUrl = CVNFeedParser::create();
  withoutUrl->setDelegate(delegate_);
  EXPECT_FALSE(withoutUrl->parse());
  EXPECT_EQ(onlyError(), feedParserError(CVNFeedParserErrorCode::NotInitiated, "' ' is not a valid URL"));
}

TEST_F(FeedDownloadTest, RedirectsAreFollowedUpToFive) {
  // The first parse uses three replies: /one leads to /two, and the relative "three" resolves
  // against /two to /three, where the Atom feed is.
  testing_support::HttpCaptureServer server(script({redirectTo("/two"), redirectTo("three"),
                                                    feedReply(testing::kAtomFeed), redirectTo("/again")}));
  auto parser = parserFor(server.baseUrl() + "/one");
  ASSERT_TRUE(parser->parse());
  ASSERT_TRUE(delegate_->waitForEnd());
  EXPECT_EQ(delegate_->items().size(), 2u);
  ASSERT_TRUE(server.waitForRequests(3));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].path, "/three");

  // The last scripted reply repeats: a redirect without end.
  delegate_ = std::make_shared<RecordingFeedDelegate>();
  // The same parser is used again, but with a new recorder, as the old one already holds a
  // "finish".
  parser->setDelegate(delegate_);
  ASSERT_TRUE(parser->parse());
  ASSERT_TRUE(delegate_->waitForEnd());
  EXPECT_EQ(onlyError().code, 2);
  // The first parse made 3 requests. The second makes 1 for /one and 5 for the redirects it
  // follows; the redirect in the sixth reply is one too many and ends in the error. That gives 9
  // in all.
  ASSERT_TRUE(server.waitForRequests(3 + 6));
  EXPECT_EQ(server.requestCount(), 3u + 6u);
}

TEST_F(FeedDownloadTest, StoppingADownloadFinishesAtOnce) {
  testing_support::HttpCaptureServer server(script({feedReply(testing::kRSS2Feed)}));
  auto parser = parserFor(server.baseUrl() + "/rss");
  ASSERT_TRUE(parser->parse());
  parser->stopParsing();
  // Read without running the main loop, so stopParsing() itself must report the finish, and no
  // "start" may come before it.
  EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"finish"}));
  EXPECT_TRUE(parser->isStopped());
  EXPECT_FALSE(parser->isParsing());
  // A parse after the stop runs as usual.
  ASSERT_TRUE(parser->parse());
  // waitForEnd() would return at once on the "finish" from the stop, so the events are counted:
  // that 1 plus start, info, two items and finish make 6.
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return delegate_->events().size() == 6; }));
  EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"finish", "start", "info", "item", "item", "finish"}));
}

}  // namespace
}  // namespace graphics::projects
