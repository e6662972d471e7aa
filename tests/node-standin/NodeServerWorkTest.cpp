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

// Where threads wait until the test opens it, or their stop is requested.
class Gate {
 public:
  // True once open; false when stopped.
  bool pass(const std::stop_token& stop = {}) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // A guard for a test that fails: the wait is the test's, not the node's.
    const bool opened = changed_.wait_for(lock, stop, std::chrono::seconds(30), [&] { return open_; });
    --waiting_;
    return opened;
  }
  std::size_t waiting() const {
    const std::lock_guard lock(mutex_);
    return waiting_;
  }
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::size_t waiting_ = 0;
  bool open_ = false;
};

// Thumbnails that start, are counted, and end only once the test lets them
// or they are no longer wanted; those at kPlainPosition or later are made at once.
class HeldThumbnails {
 public:
  static constexpr int kPlainPosition = 100;

  ThumbnailFunction function() {
    return [this](const std::filesystem::path&, double seconds,
                  std::stop_token stop) -> platform::Result<platform::Data> {
      const platform::Data made{'I', 'I', static_cast<std::uint8_t>(seconds)};
      if (seconds >= kPlainPosition) return made;
      {
        const std::lock_guard lock(mutex_);
        started_.push_back(static_cast<int>(seconds));
      }
      if (!gate_.pass(stop) && stop.stop_requested()) {
        const std::lock_guard lock(mutex_);
        ++stopped_;
        return platform::Error("HeldThumbnails", 1, "no longer wanted");
      }
      return made;
    };
  }
  std::size_t stopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
  }
  std::vector<int> started() const {
    const std::lock_guard lock(mutex_);
    return started_;
  }
  void release() { gate_.open(); }

 private:
  Gate gate_;
  mutable std::mutex mutex_;
  std::vector<int> started_;  // the positions asked, in whole seconds
  std::size_t stopped_ = 0;   // ended for their stop
};

// Playlist work (a long playlist read or written) that waits to start until
// the test opens the gate; the rest of each session is the node's own.
class PlaylistWorkGate final : public LineSessionFactory {
 public:
  explicit PlaylistWorkGate(std::optional<NodeSessionFactory>& sessions) : sessions_(sessions) {}

  std::unique_ptr<LineSession> newSession(const std::string& peer) override {
    return std::make_unique<Session>(sessions_->newSession(peer), gate_);
  }
  bool carriesPlaylist(std::string_view command) const override { return sessions_->carriesPlaylist(command); }
  bool independentOfPlaylist(std::string_view command) const override {
    return sessions_->independentOfPlaylist(command);
  }

  std::size_t waiting() const { return gate_.waiting(); }
  void open() { gate_.open(); }

 private:
  class Work final : public DeferredReply {
   public:
    Work(std::shared_ptr<DeferredReply> work, Gate& gate) : work_(std::move(work)), gate_(gate) {}
    void run(std::stop_token stop) override {
      gate_.pass();
      work_->run(std::move(stop));
    }
    LineReply finish() override { return work_->finish(); }
    bool touchesPlaylist() const override { return true; }

   private:
    std::shared_ptr<DeferredReply> work_;
    Gate& gate_;
  };

  class Session final : public LineSession {
   public:
    Session(std::unique_ptr<LineSession> session, Gate& gate) : session_(std::move(session)), gate_(gate) {}
    LineReply replyToLine(ClientBuffer line) override {
      LineReply reply = session_->replyToLine(std::move(line));
      if (reply.work && reply.work->touchesPlaylist()) reply.work = std::make_shared<Work>(reply.work, gate_);
      return reply;
    }
    std::string replyToOverlongLine(std::size_t limit, bool closesLink) override {
      return session_->replyToOverlongLine(limit, closesLink);
    }

   private:
    std::unique_ptr<LineSession> session_;
    Gate& gate_;
  };

  std::optional<NodeSessionFactory>& sessions_;
  Gate gate_;
};

class NodeServerWorkTest : public NodeProtocolTest {
 protected:
  void startHeldNode(NodeServer::Options options = {.maxLineBytes = kTestLineLimit}) {
    thumbnail_ = held_.function();
    startNode(std::nullopt, options);
  }
  void TearDown() override {
    held_.release();
    gate_.open();
    server_.reset();  // before the held thumbnails go
  }

  std::string thumbnailCommand(int seconds) const {
    return "fmmediaitemthumbnail " + folderID() + " " + itemID("a.mov") + " " + std::to_string(seconds);
  }
  // Four browsers, each asking a held thumbnail, from `firstPosition` on.
  std::vector<std::unique_ptr<TestClient>> browsersAsking(int firstPosition) {
    std::vector<std::unique_ptr<TestClient>> browsers;
    for (int i = 0; i < 4; ++i) {
      browsers.push_back(std::make_unique<TestClient>(server_->port()));
      browsers.back()->send(thumbnailCommand(firstPosition + i) + "\n\r");
    }
    return browsers;
  }
  bool started(std::size_t count) {
    return testing_support::waitForCondition([&] { return held_.started().size() == count; },
                                             std::to_string(count) + " thumbnails under way");
  }

  // A playlist of `count` clips of a.mov in one "pladditems" line, far past
  // what the port's thread reads itself.
  std::string longPlaylistLine(int count) const {
    platform::Array clips;
    for (int i = 0; i < count; ++i) {
      clips.emplace_back(platform::Dictionary{
          {"clipInfoPlaybackUniqueID", Value("LONG-" + std::to_string(i))},
          {"clipInfoMediaFolderUniqueID", Value(folderID())},
          {"clipInfoMediaItemUniqueID", Value(itemID("a.mov"))},
          {"clipInfoDisplayName", Value("Evening news, part " + std::to_string(i) + ", from the harbour")},
      });
    }
    return "pladditems " + platform::writePropertyList(Value(std::move(clips))).value();
  }

  HeldThumbnails held_;
  PlaylistWorkGate gate_{sessions_};
};

TEST_F(NodeServerWorkTest, StatusIsAnsweredWhileOtherClientsThumbnailsAreMade) {
  startHeldNode();
  std::vector<std::unique_ptr<TestClient>> browsers = browsersAsking(0);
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

// A thumbnail no longer wanted is stopped: its worker serves the next
// client at once, and stopping the node does not wait for the decodes.
TEST_F(NodeServerWorkTest, ThumbnailsOfClientsThatLeftOrOfANodeThatStopsAreStopped) {
  startHeldNode();
  std::vector<std::unique_ptr<TestClient>> browsers = browsersAsking(0);
  ASSERT_TRUE(started(4));
  TestClient staying(server_->port());
  staying.send(thumbnailCommand(HeldThumbnails::kPlainPosition) + "\n\r");
  browsers.clear();  // as the application's link gives up after 10 s
  EXPECT_EQ(platform::readPropertyList(staying.readReply(true)).value(),
            Value(platform::Data{'I', 'I', HeldThumbnails::kPlainPosition}));
  EXPECT_TRUE(testing_support::waitForCondition([&] { return held_.stopped() == 4; }, "the four stopped"));

  browsers = browsersAsking(10);
  ASSERT_TRUE(started(8));
  EXPECT_TRUE(server_->stop()) << "the decodes did not end when asked";
  EXPECT_EQ(held_.stopped(), 8u);
}

// The port's thread only routes a long playlist: other clients are answered
// while it is read, and every command after it, of any client, that reads
// the playlist sees it.
TEST_F(NodeServerWorkTest, ALongPlaylistIsReadBesideTheClientsWhoseCommandsAfterItSeeIt) {
  servedSessions_ = &gate_;
  startNode();
  TestClient other(server_->port());
  const std::string changeBefore = other.command("pllastchangenumber");
  TestClient loader(server_->port());
  loader.send(longPlaylistLine(2000) + "\n\rplplaylist\n\rversion\n\r");
  ASSERT_TRUE(testing_support::waitForCondition([&] { return gate_.waiting() == 1; }, "the playlist held"));

  EXPECT_EQ(other.command("version"), "200\r\n") << "no answer while the playlist is read";
  EXPECT_EQ(other.command("nodename"), "Studio A\r\n");
  other.send("pllastchangenumber\n\rversion\n\r");
  ASSERT_TRUE(testing_support::waitForCondition([&] { return server_->clientsAwaitingWorkForTesting() == 2; },
                                                "the other client's playlist command waiting"));

  gate_.open();
  EXPECT_EQ(loader.readReply(false), "OK\r\n");
  const std::optional<Value> playlist = platform::readPropertyList(loader.readReply(true)).value();
  ASSERT_TRUE(playlist && playlist->array());
  ASSERT_EQ(playlist->array()->size(), 2000u);
  EXPECT_EQ(playlist->array()->back()["clipInfoPlaybackUniqueID"].stringOr(""), "LONG-1999");
  EXPECT_EQ(loader.readReply(false), "200\r\n");
  EXPECT_EQ(other.readReply(false), std::to_string(std::stoi(changeBefore) + 1) + "\r\n");
  EXPECT_EQ(other.readReply(false), "200\r\n");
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
