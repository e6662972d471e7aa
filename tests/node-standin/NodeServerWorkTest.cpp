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
#include <thread>
#include <vector>

#include "tests/common/RunLoopWait.h"
#include "tests/node-standin/ApplicationPlaylistLine.h"
#include "tests/node-standin/StandinNodeFixture.h"

namespace standin {
namespace testing_node {
namespace {

// Where threads wait until the test opens it or lets one through, or their stop is requested.
class Gate {
 public:
  // True once open or let through; false when stopped.
  bool pass(const std::stop_token& stop = {}) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // A guard for a test that fails: the wait is the test's, not the node's.
    const bool opened =
        changed_.wait_for(lock, stop, std::chrono::seconds(30), [&] { return open_ || passes_ > 0; });
    if (opened && !open_) --passes_;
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
  void letOneThrough() {
    const std::lock_guard lock(mutex_);
    ++passes_;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::size_t waiting_ = 0;
  std::size_t passes_ = 0;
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

// Playlist work (a long playlist read from its line or written for a reply)
// that waits to start until the test lets it through, so the test acts while
// it is under way; the rest of each session is the node's own.
class PlaylistWorkGate final : public LineSessionFactory {
 public:
  explicit PlaylistWorkGate(std::optional<NodeSessionFactory>& sessions) : sessions_(sessions) {}

  std::unique_ptr<LineSession> newSession(const std::string& peer) override {
    return std::make_unique<Session>(sessions_->newSession(peer), gate_);
  }
  bool carriesPlaylist(std::string_view command) const override { return sessions_->carriesPlaylist(command); }
  bool editsPlaylist(std::string_view command) const override { return sessions_->editsPlaylist(command); }
  bool readsPlaylist(std::string_view command) const override { return sessions_->readsPlaylist(command); }

  std::size_t waiting() const { return gate_.waiting(); }
  void open() { gate_.open(); }
  void letOneThrough() { gate_.letOneThrough(); }

 private:
  class Work final : public DeferredReply {
   public:
    Work(std::shared_ptr<DeferredReply> work, Gate& gate) : work_(std::move(work)), gate_(gate) {}
    void run(std::stop_token stop) override {
      gate_.pass();
      work_->run(std::move(stop));
    }
    LineReply finish() override { return work_->finish(); }
    PlaylistUse playlistUse() const override { return work_->playlistUse(); }

   private:
    std::shared_ptr<DeferredReply> work_;
    Gate& gate_;
  };

  class Session final : public LineSession {
   public:
    Session(std::unique_ptr<LineSession> session, Gate& gate) : session_(std::move(session)), gate_(gate) {}
    LineReply replyToLine(ClientBuffer line) override {
      LineReply reply = session_->replyToLine(std::move(line));
      if (reply.work && reply.work->playlistUse() != PlaylistUse::None) {
        reply.work = std::make_shared<Work>(reply.work, gate_);
      }
      return reply;
    }
    std::string replyToRefusedLine(const std::string& why) override { return session_->replyToRefusedLine(why); }

   private:
    std::unique_ptr<LineSession> session_;
    Gate& gate_;
  };

  std::optional<NodeSessionFactory>& sessions_;
  Gate gate_;
};

// What a client waits for a playlist read or written: a sanitized node beside
// busy loops took over ten seconds for 2,000 clips.
constexpr std::chrono::seconds kLongWorkGuard{120};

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
  // what the port's thread reads itself; their playback IDs start with `prefix`.
  std::string longPlaylistLine(int count, const std::string& prefix = "LONG-") const {
    platform::Array clips;
    for (int i = 0; i < count; ++i) {
      clips.emplace_back(platform::Dictionary{
          {"clipInfoPlaybackUniqueID", Value(prefix + std::to_string(i))},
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

// While a long playlist is read from its line, other clients are answered
// from the node as it is: status, thumbnails, the playlist without it. It is
// appended in one step, and the loader's commands after it see it.
TEST_F(NodeServerWorkTest, OtherClientsAreAnsweredWhileALongPlaylistIsReadAndTheLoaderSeesItsEdit) {
  servedSessions_ = &gate_;
  startHeldNode();
  TestClient other(server_->port());
  other.setGuard(kLongWorkGuard);
  const std::string changeBefore = other.command("pllastchangenumber");
  TestClient loader(server_->port());
  loader.setGuard(kLongWorkGuard);
  loader.send(longPlaylistLine(1000) + "\n\rplplaylist\n\rversion\n\r");
  ASSERT_TRUE(testing_support::waitForCondition([&] { return gate_.waiting() == 1; }, "the playlist held"));

  const std::optional<Value> status = other.query("pbstatus");
  ASSERT_TRUE(status) << "no status while the playlist is read";
  EXPECT_EQ((*status)["status"].stringOr(""), "NOT_INITIALIZED");
  EXPECT_EQ(other.query(thumbnailCommand(HeldThumbnails::kPlainPosition)),
            Value(platform::Data{'I', 'I', HeldThumbnails::kPlainPosition}));
  EXPECT_EQ(other.command("pllastchangenumber"), changeBefore);
  EXPECT_EQ(other.query("plplaylist"), Value(platform::Array{}));

  gate_.open();
  // The library changes while the clips are looked up in it.
  other.send("fmmediafolderupdate " + folderID() + "\n\rpllastchangenumber\n\r");
  EXPECT_EQ(loader.readReply(false), "OK\r\n");
  const std::optional<Value> playlist = platform::readPropertyList(loader.readReply(true)).value();
  ASSERT_TRUE(playlist && playlist->array());
  ASSERT_EQ(playlist->array()->size(), 1000u);
  EXPECT_EQ(playlist->array()->back()["clipInfoPlaybackUniqueID"].stringOr(""), "LONG-999");
  EXPECT_EQ(loader.readReply(false), "200\r\n");
  EXPECT_EQ(other.readReply(false), "OK\r\n");
  const std::string changeAfter = other.readReply(false);
  EXPECT_TRUE(changeAfter == changeBefore || changeAfter == std::to_string(std::stoi(changeBefore) + 1) + "\r\n")
      << changeAfter;
  EXPECT_EQ(other.command("pllastchangenumber"), std::to_string(std::stoi(changeBefore) + 1) + "\r\n");
}

// Edits of several clients are applied in the order they were taken, and
// none while the playlist is read for a reply: an edit taken meanwhile waits,
// and so do its client's commands after it, while other clients are answered.
TEST_F(NodeServerWorkTest, EditsOfTwoClientsAreAppliedInTheOrderTakenAndNoneWhileThePlaylistIsRead) {
  servedSessions_ = &gate_;
  startNode();
  TestClient loader(server_->port());
  loader.setGuard(kLongWorkGuard);
  loader.send(longPlaylistLine(1000) + "\n\r");
  ASSERT_TRUE(testing_support::waitForCondition([&] { return gate_.waiting() == 1; }, "the first playlist held"));
  gate_.letOneThrough();
  ASSERT_EQ(loader.readReply(false), "OK\r\n");

  TestClient reader(server_->port());
  reader.setGuard(kLongWorkGuard);
  reader.send("plplaylist\n\r");
  ASSERT_TRUE(testing_support::waitForCondition([&] { return gate_.waiting() == 1; }, "the playlist's reply held"));
  TestClient editor(server_->port());
  editor.setGuard(kLongWorkGuard);
  editor.send("plclearall\n\rpllastchangenumber\n\r");
  ASSERT_TRUE(testing_support::waitForCondition([&] { return server_->clientsAwaitingWorkForTesting() == 2; },
                                                "the clearing waiting"));
  loader.send(longPlaylistLine(1200, "SECOND-") + "\n\rplplaylist\n\r");
  ASSERT_TRUE(testing_support::waitForCondition([&] { return server_->clientsAwaitingWorkForTesting() == 3; },
                                                "the second playlist waiting"));
  TestClient other(server_->port());
  EXPECT_TRUE(other.query("pbstatus")) << "no status while edits wait";

  gate_.letOneThrough();
  const std::optional<Value> read = platform::readPropertyList(reader.readReply(true)).value();
  ASSERT_TRUE(read && read->array());
  EXPECT_EQ(read->array()->size(), 1000u) << "an edit was applied while the playlist was read";
  EXPECT_EQ(editor.readReply(false), "OK\r\n");
  const std::string clearedAt = editor.readReply(false);
  ASSERT_TRUE(testing_support::waitForCondition([&] { return gate_.waiting() == 1; }, "the second playlist held"));
  gate_.open();  // and the loader's reply after it
  EXPECT_EQ(loader.readReply(false), "OK\r\n");
  const std::optional<Value> loaded = platform::readPropertyList(loader.readReply(true)).value();
  ASSERT_TRUE(loaded && loaded->array());
  ASSERT_EQ(loaded->array()->size(), 1200u) << "the clearing taken first was applied after the playlist";
  EXPECT_EQ(loaded->array()->front()["clipInfoPlaybackUniqueID"].stringOr(""), "SECOND-0");
  EXPECT_EQ(other.command("pllastchangenumber"), std::to_string(std::stoull(clearedAt) + 1) + "\r\n");
}

// Long playlists that wait their turn, behind another client's or behind
// the client's own, are kept (each within its own limit, however little a
// client may hold besides) and applied in the order taken. A client's lines
// beyond what it may hold wait in the link meanwhile.
TEST_F(NodeServerWorkTest, LongPlaylistsWaitingTheirTurnAreKeptAndAppliedInTheOrderTaken) {
  // Each line more than a client may hold beside a line of another kind (its
  // replies and a read), and two more than beside one of its own.
  constexpr std::size_t kPlaylistLimit = 1536 * 1024;
  constexpr std::size_t kClips = 1300;
  servedSessions_ = &gate_;
  startNode(std::nullopt, {.maxLineBytes = kTestLineLimit, .maxPlaylistLineBytes = kPlaylistLimit,
                           .maxClientHeldBytes = 0});
  const std::vector<std::string> names{"First list, clip ", "Other list, clip ", "Second list, clip ",
                                       "Third list, clip "};
  std::vector<std::string> lines;
  for (const std::string& name : names) {
    lines.push_back(applicationPlaylistLine(kClips, media_.path(), folderID(), itemID("a.mov"), name) + "\n\r");
  }
  for (const std::string& line : lines) {
    ASSERT_GT(line.size(), kTestLineLimit + 1024 * 1024 + 64 * 1024);
    ASSERT_GT(2 * line.size(), kPlaylistLimit + 1024 * 1024 + 64 * 1024);
    ASSERT_LT(line.size(), kPlaylistLimit);
  }

  TestClient loader(server_->port());
  loader.setGuard(kLongWorkGuard);
  // Its three lines in one write, which ends only once the node read them all.
  std::jthread sending([&] { loader.send(lines[0] + lines[2] + lines[3]); });
  ASSERT_TRUE(testing_support::waitForCondition([&] { return gate_.waiting() == 1; }, "the first playlist held"));
  TestClient other(server_->port());
  other.setGuard(kLongWorkGuard);
  other.send(lines[1]);
  ASSERT_TRUE(testing_support::waitForCondition([&] { return server_->clientsAwaitingWorkForTesting() == 2; },
                                                "the other's playlist waiting"));

  gate_.open();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(loader.readReply(false), "OK\r\n");
  EXPECT_EQ(other.readReply(false), "OK\r\n");
  sending.join();
  const std::optional<Value> playlist = other.query("plplaylist");
  ASSERT_TRUE(playlist && playlist->array());
  ASSERT_EQ(playlist->array()->size(), 4u * kClips);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ((*playlist->array())[i * kClips]["clipInfoDisplayName"].stringOr(""), names[i] + "1");
  }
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

// Where all clients together hold too much, a playlist line holding the
// most is answered "ERROR" in its place, the log saying why, and its client
// is served on: one held whole behind another client's playlist, and one
// still coming behind the client's own (whose playlist is applied).
TEST_F(NodeServerWorkTest, APlaylistHoldingTheMostPastTheBoundForAllIsAnsweredErrorAndItsClientServedOn) {
  constexpr std::size_t kBound = 2 * 1024 * 1024;
  servedSessions_ = &gate_;
  startNode(std::nullopt, {.maxLineBytes = kTestLineLimit, .maxHeldBytes = kBound});
  TestClient loader(server_->port());
  loader.setGuard(kLongWorkGuard);
  const std::string loaderName = peerName(loader);
  loader.send(longPlaylistLine(1000) + "\n\r");
  ASSERT_TRUE(testing_support::waitForCondition([&] { return gate_.waiting() == 1; }, "the first playlist held"));
  TestClient held(server_->port());
  const std::string heldName = peerName(held);
  const std::string heldLine = longPlaylistLine(3000, "HELD-") + "\n\r";
  ASSERT_LT(heldLine.size(), kBound / 4 * 3);
  held.send(heldLine);
  ASSERT_TRUE(testing_support::waitForCondition([&] { return server_->clientsAwaitingWorkForTesting() == 2; },
                                                "the held playlist waiting"));

  // The loader's next playlist takes all clients past three quarters of the bound.
  std::jthread sending([&] { loader.send(longPlaylistLine(8000, "PAST-") + "\n\r"); });
  ASSERT_TRUE(logged("client " + heldName + ": its commands are no longer read"));
  clock_.advance(2s);
  ASSERT_TRUE(logged("client " + heldName + ": its playlist line refused, its commands refused for 2 s"));
  EXPECT_EQ(held.readReply(false), "ERROR\r\n");
  EXPECT_EQ(held.command("version"), "200\r\n");

  // Its line came beside the one refused: it goes without a grace of its own.
  ASSERT_TRUE(logged("client " + loaderName + ": its playlist line refused, coming beside one refused before"));
  sending.join();  // the rest of the refused line is read and dropped
  gate_.open();
  EXPECT_EQ(loader.readReply(false), "OK\r\n");
  EXPECT_EQ(loader.readReply(false), "ERROR\r\n");
  EXPECT_EQ(loader.command("version"), "200\r\n");
  const std::optional<Value> playlist = held.query("plplaylist");
  ASSERT_TRUE(playlist && playlist->array());
  EXPECT_EQ(playlist->array()->size(), 1000u);
  EXPECT_EQ(server_->clientCountForTesting(), 2u);
}

// Playlists that cannot all be held are refused together: once the first
// is refused after its grace, every other that does not fit beside the rest
// is answered "ERROR" without a grace of its own, its client served on, and
// those that fit are applied (how many depends on how far each had come).
TEST_F(NodeServerWorkTest, PlaylistsThatDoNotFitTogetherAreAllRefusedAfterOneGrace) {
  constexpr std::size_t kBound = 4 * 1024 * 1024;
  constexpr std::size_t kLoaders = 4;
  startNode(std::nullopt, {.maxLineBytes = kTestLineLimit, .maxHeldBytes = kBound});
  std::vector<std::unique_ptr<TestClient>> loaders;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < kLoaders; ++i) {
    loaders.push_back(std::make_unique<TestClient>(server_->port()));
    loaders.back()->setGuard(kLongWorkGuard);
    lines.push_back(longPlaylistLine(5000, "L" + std::to_string(i) + "-") + "\n\r");
  }
  // One fits under three quarters of the bound, two do not.
  ASSERT_LT(lines[0].size(), kBound / 4 * 3);
  ASSERT_GT(2 * lines[0].size(), kBound / 4 * 3);
  std::vector<std::jthread> sending;
  for (std::size_t i = 0; i < kLoaders; ++i) sending.emplace_back([&, i] { loaders[i]->send(lines[i]); });
  ASSERT_TRUE(logged(": its commands are no longer read"));
  clock_.advance(2s);  // the one grace: no other
  std::size_t applied = 0;
  for (const auto& loader : loaders) {
    const std::string reply = loader->readReply(false);
    ASSERT_TRUE(reply == "OK\r\n" || reply == "ERROR\r\n") << reply;
    if (reply == "OK\r\n") ++applied;
    EXPECT_EQ(loader->command("version"), "200\r\n");
  }
  EXPECT_GE(applied, 1u);
  EXPECT_LT(applied, kLoaders);
  for (std::jthread& thread : sending) thread.join();
  const std::optional<Value> playlist = loaders.front()->query("plplaylist");
  ASSERT_TRUE(playlist && playlist->array());
  EXPECT_EQ(playlist->array()->size(), 5000u * applied);
}

}  // namespace
}  // namespace testing_node
}  // namespace standin
