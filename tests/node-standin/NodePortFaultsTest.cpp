// The node's port under faults: clients that flood it beside one that loaded
// a playlist and waits, more clients than the process has file descriptors
// for, and playlists as long as the application sends.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "node-standin/commands/CommandTable.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/RunLoopWait.h"
#include "tests/node-standin/ApplicationPlaylistLine.h"
#include "tests/node-standin/StandinNodeFixture.h"

namespace standin {
namespace testing_node {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a client waits for the reply to a long playlist: a sanitized node
// beside other sanitized programs takes a minute or more to read 20,000 clips.
constexpr std::chrono::minutes kLongPlaylistGuard{5};

class NodePortFaultsTest : public NodeProtocolTest {
 protected:
  std::string applicationPlaylistLine(std::size_t clips) const {
    return testing_node::applicationPlaylistLine(clips, media_.path(), folderID(), itemID("a.mov"));
  }
};

// A client that loaded a playlist and now only waits holds nothing: under a
// flood of clients asking for that playlist without ever reading, the bound
// refuses and then closes the flooders, heaviest first, never the loader.
TEST_F(NodePortFaultsTest, AnIdleLoaderIsKeptWhileClientsThatNeverReadFloodTheNode) {
  constexpr std::size_t kBound = 16 * 1024 * 1024;
  startNode(std::nullopt, {.maxLineBytes = kTestLineLimit, .maxHeldBytes = kBound});
  TestClient loader(server_->port());
  loader.setGuard(kLongPlaylistGuard);
  const std::string loaderName = peerName(loader);
  ASSERT_EQ(loader.command(applicationPlaylistLine(2000)), "OK\r\n");
  TestClient probe(server_->port());
  const std::string changeNumber = probe.command("pllastchangenumber");

  // Narrow links keep the replies with the node rather than in the system.
  std::vector<std::unique_ptr<TestClient>> flooders;
  for (int i = 0; i < 200; ++i) flooders.push_back(std::make_unique<TestClient>(server_->port(), 4096));
  ASSERT_TRUE(testing_support::waitForCondition([&] { return server_->clientCountForTesting() == 202; },
                                                "the flooders accepted"));
  ASSERT_EQ(server_->bufferedBytesForTesting(), 0u) << "the loader's answered line is let go";
  clock_.advance(1s);  // the connections' log lines took this second's share of the log
  std::string asks;
  while (asks.size() < 16 * 1024) asks += "plplaylist\n\r";
  for (const auto& flooder : flooders) {
    ASSERT_TRUE(narrowTheNodesEnd(*flooder));
    ::send(flooder->socket(), asks.data(), asks.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  ASSERT_TRUE(logged(": its commands are no longer read, it holds the most"));
  for (int round = 0; round < 3; ++round) {
    clock_.advance(2s);
    ASSERT_TRUE(logged(": closed, its commands refused for 2 s, it holds the most"));
    EXPECT_EQ(probe.command("version"), "200\r\n");
  }
  for (const std::string& line : logLines()) {
    if (line.find(loaderName) != std::string::npos) {
      EXPECT_TRUE(line.ends_with(": connected")) << line;
    }
  }
  EXPECT_EQ(loader.command("pllastchangenumber"), changeNumber);
  TestClient later(server_->port());
  EXPECT_EQ(later.command("nodename"), "Studio A\r\n");
}

// Playlists as long as operators make them, written as the application
// writes them, are taken whole; one past the node's limit is answered ERROR,
// its rest is dropped as it comes, and the client is served on.
TEST_F(NodePortFaultsTest, PlaylistsAsTheApplicationWritesThemAreTakenOrRefusedWithAReply) {
  const struct {
    const char* name;
    std::size_t clips;
    std::size_t limit;  // for lines that carry a playlist
    const char* reply;
  } cases[] = {
      {"5,000 clips", 5000, NodeServer::Options().maxPlaylistLineBytes, "OK\r\n"},
      {"20,000 clips", 20000, NodeServer::Options().maxPlaylistLineBytes, "OK\r\n"},
      {"5,000 clips past a limit of 1 MiB", 5000, 1024 * 1024, "ERROR\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    startNode(std::nullopt, {.maxLineBytes = kTestLineLimit, .maxPlaylistLineBytes = c.limit});
    TestClient client(server_->port());
    client.setGuard(kLongPlaylistGuard);
    ASSERT_EQ(client.command(applicationPlaylistLine(c.clips)), c.reply);
    // The playlist holds every clip or none: nothing past the last, and the last.
    const std::size_t taken = std::string_view(c.reply) == "OK\r\n" ? c.clips : 0;
    EXPECT_EQ(client.command("plremoveitematindex " + std::to_string(taken)), "ERROR\r\n");
    if (taken > 0) {
      EXPECT_EQ(client.command("plremoveitematindex " + std::to_string(taken - 1)), "OK\r\n");
    }
  }
}

// A "pladditems" line of `clips` empty dictionaries (7 bytes each, a clip of
// about 1 KB once made); `aside` puts a processing instruction in, which the
// plain form writers produce does not hold, so the list is read whole first.
std::string emptyClipsLine(std::size_t clips, bool aside = false) {
  std::string line = "pladditems <?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
  if (aside) line += "<?note written by hand?>\n";
  line += "<array>\n";
  line.reserve(line.size() + clips * 8 + 32);
  for (std::size_t i = 0; i < clips; ++i) line += "<dict/>\n";
  return line + "</array>\n</plist>\n";
}

// This process's peak resident memory since resetPeakMemory ("VmHWM"), in
// bytes: the node runs in this process.
std::size_t memoryBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(std::strlen(field))) * 1024;
  }
  return 0;
}

bool resetPeakMemory() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush); }

// A line is bounded by what its clips cost, not by its bytes: one that would
// take the playlist past the clips it holds is answered ERROR before its clips
// are made (a million empty dictionaries cost no memory past the line), nothing
// of it is added and the link is served on; up to the bound, lines are taken.
TEST_F(NodePortFaultsTest, LinesAreRefusedForTheirClipsCostBeforeTheClipsAreMade) {
  constexpr std::size_t kBound = kMaxPlaylistClips;
  enum class Form { Plain, ReadWholeFirst, Application };
  const struct {
    const char* name;
    std::size_t held;   // clips the playlist holds before
    std::size_t clips;  // the line's
    Form form;
    const char* reply;
  } cases[] = {
      {"one clip more than a playlist holds", 0, kBound + 1, Form::Plain, "ERROR\r\n"},
      {"a million empty dictionaries", 0, 1'000'000, Form::Plain, "ERROR\r\n"},
      {"more than the room left", 2, kBound - 1, Form::Plain, "ERROR\r\n"},
      {"one more, read whole first", 0, kBound + 1, Form::ReadWholeFirst, "ERROR\r\n"},
      {"clips as the application writes them", 1, 3000, Form::Application, "OK\r\n"},
      {"as many as a playlist holds", 0, kBound, Form::Plain, "OK\r\n"},
      {"the room left, read whole first", 2, kBound - 2, Form::ReadWholeFirst, "OK\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    startNode();
    TestClient client(server_->port());
    client.setGuard(kLongPlaylistGuard);
    if (c.held > 0) {
      ASSERT_EQ(client.command(emptyClipsLine(c.held)), "OK\r\n");
    }
    const std::string changeNumber = client.command("pllastchangenumber");
    const std::string line = c.form == Form::Application ? applicationPlaylistLine(c.clips)
                                                         : emptyClipsLine(c.clips, c.form == Form::ReadWholeFirst);
    const bool peakReset = resetPeakMemory();
    const std::size_t resident = memoryBytes("VmHWM:");
    ASSERT_EQ(client.command(line), c.reply);
    const bool refused = std::string_view(c.reply) == "ERROR\r\n";
    if (refused) {
      // The line itself, twice at most as it came in, and no clip of it.
      if (peakReset) {
        EXPECT_LT(memoryBytes("VmHWM:") - resident, 2 * line.size() + 64 * 1024 * 1024);
      }
      EXPECT_EQ(client.command("pllastchangenumber"), changeNumber) << "nothing of it was added";
      EXPECT_TRUE(logged("a playlist holds at most " + std::to_string(kBound) + " clips: it holds " +
                         std::to_string(c.held) + ", and " + std::to_string(c.clips) + " more were sent"));
    }
    // The playlist holds what it held and, taken, every clip of the line.
    const std::size_t held = c.held + (refused ? 0 : c.clips);
    EXPECT_EQ(client.command("plremoveitematindex " + std::to_string(held)), "ERROR\r\n");
    if (held > 0) {
      EXPECT_EQ(client.command("plremoveitematindex " + std::to_string(held - 1)), "OK\r\n");
    }
    EXPECT_EQ(client.command("version"), "200\r\n");
  }

  // Full again, the playlist takes no clip one at a time either, but one may be replaced.
  TestClient client(server_->port());
  ASSERT_EQ(client.command(emptyClipsLine(1)), "OK\r\n");
  const std::string one = platform::writePropertyList(Value(platform::Dictionary{})).value();
  EXPECT_EQ(client.command("pladditem " + one), "ERROR\r\n");
  EXPECT_EQ(client.command("plinsertitematindex 0 " + one), "ERROR\r\n");
  EXPECT_EQ(client.command("plreplaceitematindex 0 " + one), "OK\r\n");
  EXPECT_EQ(client.command("plremoveitematindex 0"), "OK\r\n");
  EXPECT_EQ(client.command("pladditem " + one), "OK\r\n");
}

// A socket's state as the node left it: answered, closed, or neither yet.
enum class Fate { Waiting, Served, Closed };

Fate fateOf(TestClient& client) {
  char bytes[16];
  const ssize_t received = ::recv(client.socket(), bytes, sizeof bytes, MSG_DONTWAIT | MSG_PEEK);
  if (received == 0 || (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return Fate::Closed;
  if (received < 0) return Fate::Waiting;
  return client.readReply(false) == "200\r\n" ? Fate::Served : Fate::Closed;
}

// With 256 file descriptors and 300 clients, each client the node has no
// descriptor for is accepted and closed at once, so it learns it was turned
// away; those it took are served, and so is a later one once others left.
TEST(NodePortDescriptorLimitTest, SurplusClientsAreClosedAtOnceAndTheOthersServed) {
  const auto program = testing_support::standInNodeProgram();
  if (!program) GTEST_SKIP() << "the stand-in node program is not built (target node-standin)";
  testing_support::TemporaryDirectory media;
  std::string error;
  const auto process = testing_support::ChildProcess::start(
      {"/bin/sh", "-c", "ulimit -n 256 && exec \"$0\" \"$@\"", program->string(), "--listen", "127.0.0.1:0", "--media",
       media.path().string(), "--no-engine"},
      {}, &error);
  ASSERT_NE(process, nullptr) << error;
  const std::optional<int> port = testing_support::listeningPort(*process, &error);
  ASSERT_TRUE(port) << error;
  TestClient probe(static_cast<std::uint16_t>(*port));
  ASSERT_EQ(probe.command("version"), "200\r\n");

  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 300; ++i) {
    clients.push_back(std::make_unique<TestClient>(static_cast<std::uint16_t>(*port)));
    ASSERT_TRUE(clients.back()->connected()) << "client " << i << " could not connect";
  }
  // Every client asks; each is answered or closed.
  const auto asked = SteadyClock::now();
  for (const auto& client : clients) client->send("version\n\r");
  std::vector<Fate> fates(clients.size(), Fate::Waiting);
  SteadyClock::duration lastClosed{};
  ASSERT_TRUE(testing_support::waitForCondition(
      [&] {
        std::vector<pollfd> polled;
        for (const auto& client : clients) polled.push_back({client->socket(), POLLIN | POLLRDHUP, 0});
        ::poll(polled.data(), polled.size(), 100);
        for (std::size_t i = 0; i < clients.size(); ++i) {
          if (fates[i] != Fate::Waiting || polled[i].revents == 0) continue;
          fates[i] = fateOf(*clients[i]);
          if (fates[i] == Fate::Closed) lastClosed = SteadyClock::now() - asked;
        }
        return std::count(fates.begin(), fates.end(), Fate::Waiting) == 0;
      },
      "every client answered or closed"));
  const auto served = static_cast<std::size_t>(std::count(fates.begin(), fates.end(), Fate::Served));
  EXPECT_GE(served, 200u);
  EXPECT_GE(clients.size() - served, 300u + 1 - 256);
  EXPECT_LT(lastClosed, 2s);
  EXPECT_EQ(probe.command("nodename"), "Stand-in Node\r\n");

  // Twenty served clients leave: a later client takes a descriptor they freed.
  for (std::size_t i = 0, left = 0; i < clients.size() && left < 20; ++i) {
    if (fates[i] != Fate::Served) continue;
    clients[i].reset();
    ++left;
  }
  EXPECT_EQ(probe.command("version"), "200\r\n");
  TestClient later(static_cast<std::uint16_t>(*port));
  EXPECT_EQ(later.command("version"), "200\r\n");
  EXPECT_EQ(probe.command("version"), "200\r\n");
}

}  // namespace
}  // namespace testing_node
}  // namespace standin
