// A web feed source as a ticker drives it: started on a manual clock with a
// refresh of one minute against a loopback feed server, it fetches at once,
// hands out the items in order with their texts, fetches again a minute
// later and tells of the new order once, and takes a new feed URL over REST
// only when it may be fetched.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "graphics/projects/sources/CVNCGWebFeedSource.h"
#include "platform/dispatch/Clock.h"
#include "tests/common/HttpCaptureServer.h"
#include "tests/common/RunLoopWait.h"
#include "tests/graphics/projects/sources/FeedFixtures.h"

namespace graphics::projects {
namespace {

// Counts update calls and leaves the delegate's reset call alone. The counter is atomic so the
// test may read it whichever thread reports the update.
struct Ticker : CVNCGWebFeedSourceDelegate {
  void feedDidUpdate(CVNCGWebFeedSource&) override { ++updates; }
  std::atomic<int> updates{0};
};

// Takes exactly `count` items and writes "none" for a missing one, so a gap shows up in the
// comparison. Asking for more than the feed holds shows whether the list wraps around.
std::vector<std::string> pullAll(CVNCGWebFeedSource& source, std::size_t count) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    auto item = source.nextSourceItem(nullptr);
    texts.push_back(item ? item->title() + " | " + item->string() : "none");
  }
  return texts;
}

TEST(FeedsAcceptance, AWebFeedSourceFollowsItsFeedOnTheClock) {
  platform::ManualClock clock;
  // Installed before the source is created, so that its refresh timer runs on the manual clock. As
  // an earlier local it also outlives the source.
  platform::ScopedClockOverride useClock(clock);
  const auto reply = [](const std::string& body) { return nlohmann::json{{"status", 200}, {"body", body}}; };
  // The replies are used in order, one per download: three items, then the same three reordered
  // with B4 added, then an Atom feed.
  testing_support::HttpCaptureServer server(
      nlohmann::json::array({reply(testing::rssFeedWithTitles({"A1", "A2", "A3"})),
                             reply(testing::rssFeedWithTitles({"A3", "A1", "A2", "B4"})), reply(testing::kAtomFeed)})
          .dump());
  ASSERT_FALSE(server.baseUrl().empty());

  auto source = CVNCGWebFeedSource::create();
  auto ticker = std::make_shared<Ticker>();
  source->setDelegate(ticker);
  source->setUrl(server.baseUrl() + "/news");
  // The interval is in minutes, which is why advancing the clock by 60 seconds below brings the
  // next download.
  source->setRefreshInterval(1);
  source->setIsAscending(true);

  source->startSource();
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return source->validityString() == "Feed is Valid"; },
                                                "the first download"));
  // The server's records arrive on a thread of their own.
  ASSERT_TRUE(server.waitForRequests(1));
  ASSERT_EQ(server.requestCount(), 1u);
  const auto first = server.requests()[0];
  EXPECT_EQ(first.path, "/news");
  EXPECT_EQ(first.header("User-Agent"), "CVNFeedParser");
  EXPECT_EQ(first.header("Cache-Control"), "no-cache");
  EXPECT_EQ(ticker->updates, 1);
  // Four pulls from three items: the fourth is A1 again, because the list wraps around.
  EXPECT_EQ(pullAll(*source, 4), (std::vector<std::string>{"A1 | A1: About A1", "A2 | A2: About A2",
                                                           "A3 | A3: About A3", "A1 | A1: About A1"}));

  // The string still reads "Feed is Valid" from the first download. Without clearing it the wait
  // below would end at once, before the second download.
  source->setValidityString("");
  clock.advance(std::chrono::seconds(60));
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return source->validityString() == "Feed is Valid"; },
                                                "the download a minute later"));
  ASSERT_TRUE(server.waitForRequests(2));
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(ticker->updates, 2);
  // Puts the position back to the head of the list, so the pulls below begin with A3 and not
  // somewhere after the items already shown.
  source->reset();
  EXPECT_EQ(pullAll(*source, 4), (std::vector<std::string>{"A3 | A3: About A3", "A1 | A1: About A1",
                                                           "A2 | A2: About A2", "B4 | B4: About B4"}));

  platform::Dictionary local{{"feedURL", platform::Value("file:///etc/hosts")}};
  std::string error;
  source->removeAppliableValuesFromRESTDictionary(local, error);
  EXPECT_EQ(error, "URL scheme not allowed for WebFeed 'feedURL' property");

  const platform::Dictionary atom{{"feedURL", platform::Value(server.baseUrl() + "/atom")}};
  // The check takes the key out of the dictionary it is given, so it works on a copy and `atom`
  // stays whole for the apply below.
  platform::Dictionary checked = atom;
  error.clear();
  source->removeAppliableValuesFromRESTDictionary(checked, error);
  EXPECT_EQ(error, "");
  source->setValidityString("");
  // The clock is not advanced here: the new URL has to be fetched because it was applied, not
  // because the interval ran out.
  source->applyValuesFromRESTDictionary(atom);
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return source->validityString() == "Feed is Valid"; },
                                                "the Atom download"));
  ASSERT_TRUE(server.waitForRequests(3));
  ASSERT_EQ(server.requestCount(), 3u);
  EXPECT_EQ(server.requests()[2].path, "/atom");
  source->reset();
  // The text is compared exactly, so the two trailing spaces are part of what is expected.
  EXPECT_EQ(pullAll(*source, 1), (std::vector<std::string>{"Atom one | Atom one: Hi & boldé  "}));
  source->stopSource();
  source->destroySource();
}

}  // namespace
}  // namespace graphics::projects
