// Slow work (thumbnails, folder listings) runs beside the node port's
// thread: other clients are answered meanwhile, each client's replies keep
// the order of its commands, a client that leaves has its waiting work
// dropped, and what all clients hold together is bounded.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/common/RunLoopWait.h"
#include "tests/node-standin/StandinNodeFixture.h"

namespace standin {
namespace testing_node {
namespace {

// Thumbnails that start, are counted, and end only once the test lets them.
class HeldThumbnails {
 public:
  ThumbnailFunction function() {
    return [this](const std::filesystem::path&, double seconds) -> platform::Result<platform::Data> {
      std::unique_lock lock(mutex_);
      started_.push_back(static_cast<int>(seconds));
      // A guard for a test that fails: the wait is the test's, not the node's.
      changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
      return platform::Data{'I', 'I', static_cast<std::uint8_t>(seconds)};
    };
  }
  std::vector<int> started() const {
    const std::lock_guard lock(mutex_);
    return started_;
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> started_;  // the positions asked, in whole seconds
  bool released_ = false;
};

class NodeServerWorkTest : public NodeProtocolTest {
 protected:
  void startHeldNode(NodeServer::Options options = {.maxLineBytes = kTestLineLimit}) {
    thumbnail_ = held_.function();
    startNode(std::nullopt, options);
  }
  void TearDown() override {
    held_.release();
    server_.reset();  // before the held thumbnails go
  }

  std::string thumbnailCommand(int seconds) const {
    return "fmmediaitemthumbnail " + folderID() + " " + itemID("a.mov") + " " + std::to_string(seconds);
  }
  bool started(std::size_t count) {
    return testing_support::waitForCondition([&] { return held_.started().size() == count; },
                                             std::to_string(count) + " thumbnails under way");
  }

  HeldThumbnails held_;
};

TEST_F(NodeServerWorkTest, StatusIsAnsweredWhileOtherClientsThumbnailsAreMade) {
  startHeldNode();
  std::vector<std::unique_ptr<TestClient>> browsers;
  for (int i = 0; i < 4; ++i) {
    browsers.push_back(std::make_unique<TestClient>(server_->port()));
    browsers.back()->send(thumbnailCommand(i) + "\n\r");
  }
  ASSERT_TRUE(started(4));

  TestClient poller(server_->port());
  const std::optional<Value> status = poller.query("pbstatus");
  ASSERT_TRUE(status) << "no status while thumbnails are made";
  EXPECT_EQ((*status)["status"].stringOr(""), "NOT_INITIALIZED");
  EXPECT_EQ(poller.command("version"), "200\r\n");

  held_.release();
  for (int i = 0; i < 4; ++i) {
    const std::optional<Value> image = platform::readPropertyList(browsers[i]->readReply(true)).value();
    EXPECT_EQ(image, Value(platform::Data{'I', 'I', static_cast<std::uint8_t>(i)}));
  }
}

TEST_F(NodeServerWorkTest, RepliesKeepEachClientsCommandOrderWhenWorkAndQuickCommandsMix) {
  startHeldNode();
  std::ofstream(media_ / "c.mov") << "c";  // the update finds it, the change number after it counts it
  TestClient browser(server_->port());
  browser.send("fmmediafolderupdate " + folderID() + "\n\rversion\n\r" + thumbnailCommand(3) +
               "\n\rnodename\n\rfmlastchangenumber " + folderID() + "\n\r");
  ASSERT_TRUE(started(1));
  TestClient other(server_->port());
  EXPECT_EQ(other.command("nodeuniqueid"), "NODE-ID\r\n");

  held_.release();
  EXPECT_EQ(browser.readReply(false), "OK\r\n");
  EXPECT_EQ(browser.readReply(false), "200\r\n");
  EXPECT_EQ(platform::readPropertyList(browser.readReply(true)).value(), Value(platform::Data{'I', 'I', 3}));
  EXPECT_EQ(browser.readReply(false), "Studio A\r\n");
  EXPECT_EQ(browser.readReply(false), "3\r\n");
}

TEST_F(NodeServerWorkTest, AClientThatClosesHasItsWaitingWorkDropped) {
  startHeldNode({.maxLineBytes = kTestLineLimit, .workers = 1});
  TestClient first(server_->port());
  first.send(thumbnailCommand(1) + "\n\r");
  ASSERT_TRUE(started(1));
  {
    TestClient leaving(server_->port());
    leaving.send(thumbnailCommand(2) + "\n\r");
    ASSERT_TRUE(testing_support::waitForCondition([&] { return server_->clientsAwaitingWorkForTesting() == 2; },
                                                  "the second thumbnail queued"));
  }
  ASSERT_TRUE(logged("its waiting work dropped"));

  held_.release();
  EXPECT_EQ(platform::readPropertyList(first.readReply(true)).value(), Value(platform::Data{'I', 'I', 1}));
  TestClient later(server_->port());
  EXPECT_EQ(later.query(thumbnailCommand(4)), Value(platform::Data{'I', 'I', 4}));
  EXPECT_EQ(held_.started(), (std::vector<int>{1, 4})) << "the work of the client that left was done";
}

TEST_F(NodeServerWorkTest, TheClientHoldingMostPastTheBoundForAllIsRefusedThenClosed) {
  constexpr std::size_t kBound = 4 * 1024 * 1024;
  startNode(std::nullopt, {.maxLineBytes = kTestLineLimit, .maxClientHeldBytes = 64 * 1024 * 1024,
                           .maxHeldBytes = kBound});
  TestClient reader(server_->port());
  TestClient flooder(server_->port());
  const std::string flooderName = peerName(flooder);
  std::string lines;
  while (lines.size() < 64 * 1024) lines += "pbstatus\n\r";
  // It asks and never reads: the node holds its replies, then its commands.
  ASSERT_TRUE(testing_support::waitForCondition(
      [&] {
        (void)::send(flooder.socket(), lines.data(), lines.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        const std::vector<std::string> log = logLines();
        return std::any_of(log.begin(), log.end(), [&](const std::string& line) {
          return line.find("client " + flooderName + ": its commands are no longer read") != std::string::npos;
        });
      },
      "the flooder refused"));
  EXPECT_LE(server_->bufferedBytesForTesting(), kBound);
  EXPECT_EQ(reader.command("version"), "200\r\n") << "a client holding nothing is answered";

  clock_.advance(2s);
  ASSERT_TRUE(logged("client " + flooderName + ": closed, its commands refused for 2 s, it holds the most"));
  ASSERT_TRUE(testing_support::waitForCondition([&] { return server_->clientCountForTesting() == 1; },
                                                "the flooder gone"));
  EXPECT_EQ(reader.command("nodename"), "Studio A\r\n");
}

}  // namespace
}  // namespace testing_node
}  // namespace standin
