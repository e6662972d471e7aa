// Clients asking for a long playlist, reading it slowly or not at all: the
// node answers everyone else meanwhile, holds a bounded number of bytes for
// them, and drops a client that sends commands without reading the replies.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/RunLoopWait.h"
#include "tests/node-standin/StandinNodeFixture.h"

namespace standin {
namespace {

using namespace testing_node;

constexpr int kClips = 2000;
constexpr std::size_t kHeavyClients = 50;

// A client that reads only when told to, with a small receive buffer, so
// the node cannot hand it a long reply all at once. Its reads wait up to a
// minute: the node makes the reader's parts in turn with the other clients'
// (whose socket buffers take megabytes each), which on a sanitized build on
// a loaded machine can hold a reader up for more than ten seconds.
class SlowReader {
 public:
  explicit SlowReader(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const int small = 16 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const timeval limit{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SlowReader() { ::close(fd_); }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;

  bool connected() const { return connected_; }

  // False once the node closed the link.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  // Exactly `size` bytes, or what came before the link ended.
  std::string read(std::size_t size) {
    std::string received(size, '\0');
    std::size_t at = 0;
    while (at < size) {
      const ssize_t got = ::recv(fd_, received.data() + at, size - at, 0);
      if (got <= 0) break;
      at += static_cast<std::size_t>(got);
    }
    received.resize(at);
    return received;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Whether `got` is the whole `reply`; a mismatch tells where they part, not
// the two texts: a line diff of two playlists of tens of thousands of lines
// would take memory by the square of that.
::testing::AssertionResult isWhole(const std::string& got, const std::string& reply) {
  if (got == reply) return ::testing::AssertionSuccess();
  const auto parting = std::mismatch(got.begin(), got.end(), reply.begin(), reply.end()).first;
  const auto at = static_cast<std::size_t>(parting - got.begin());
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes of a reply of " << reply.size()
                                       << ", parting at byte " << at << ": \"" << got.substr(at, 60) << "\" for \""
                                       << reply.substr(at, 60) << "\"";
}

class LongRepliesTest : public NodeProtocolTest {
 protected:
  // A playlist of kClips clips (offline: their media is not in the folder),
  // sent fifty at a time, and its reply as a client reads it.
  std::string addLongPlaylist(TestClient& control) {
    platform::Array clips;
    for (int i = 0; i < kClips; ++i) {
      clips.push_back(Value(platform::Dictionary{
          {"clipInfoPlaybackUniqueID", Value("PLAY-" + std::to_string(i))},
          {"clipInfoMediaFolderUniqueID", Value("FOLDER-ELSEWHERE")},
          {"clipInfoMediaItemUniqueID", Value("ITEM-" + std::to_string(i))},
          {"clipInfoDisplayName", Value("News package " + std::to_string(i) + " & <interview>")},
          {"clipInfoAttributes", Value(platform::Dictionary{{"Clip End Behaviour", Value("Chain")}})},
          {"clipInfoHasOutPoint", Value(true)},
          {"clipInfoOutPointInSeconds", Value(10.0 + i)},
      }));
      if (clips.size() == 50) {
        EXPECT_EQ(control.command("pladditems " + platform::writePropertyList(Value(std::move(clips))).value()),
                  "OK\r\n");
        clips.clear();
      }
    }
    control.send("plplaylist\n\r");
    return control.readReply(true);
  }
};

// Fifty clients ask for a playlist of 2,000 clips four times over (more than
// the system's socket buffers take) and have not read it; meanwhile a status
// poller is answered at every ask while their replies are still being made,
// the node holds no more than a part or two of each, and the replies then
// arrive whole and in the order of the commands.
TEST_F(LongRepliesTest, StatusPollsAreAnsweredWhileLongPlaylistsAreBeingSent) {
  startNode();
  TestClient control(server_->port());
  const std::string playlist = addLongPlaylist(control);
  ASSERT_GT(playlist.size(), 16 * kReplyPartBytes);
  ASSERT_TRUE(playlist.ends_with("</plist>\n"));

  std::vector<std::unique_ptr<SlowReader>> heavy;
  for (std::size_t i = 0; i < kHeavyClients; ++i) {
    heavy.push_back(std::make_unique<SlowReader>(server_->port()));
    ASSERT_TRUE(heavy.back()->connected());
    ASSERT_TRUE(heavy.back()->send("plplaylist\n\rplplaylist\n\rplplaylist\n\rversion\n\rplplaylist\n\r"));
  }
  TestClient poller(server_->port());
  // The status as the poller is told it; "" when no property list came.
  const auto polledStatus = [&] {
    const std::optional<Value> status = poller.query("pbstatus");
    return status ? (*status)["status"].stringOr("") : std::string();
  };
  // Polled while the node takes up the heavy clients' commands, which on a
  // busy machine may reach it after the poller's first ones, then while
  // every reply is under way.
  std::string status;
  ASSERT_TRUE(testing_support::waitForCondition(
      [&] {
        status = polledStatus();
        return status != "NOT_INITIALIZED" || server_->longRepliesForTesting() == kHeavyClients;
      },
      "every heavy client's reply under way"));
  ASSERT_EQ(status, "NOT_INITIALIZED");
  for (int poll = 0; poll < 15; ++poll) {
    SCOPED_TRACE(poll);
    EXPECT_EQ(polledStatus(), "NOT_INITIALIZED");
    EXPECT_EQ(server_->longRepliesForTesting(), kHeavyClients);
  }
  // What the node holds for them is a part or two each, not their replies.
  EXPECT_LT(server_->peakBufferedBytesForTesting(), kHeavyClients * 3 * kReplyPartBytes);

  for (const std::unique_ptr<SlowReader>& client : heavy) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(isWhole(client->read(playlist.size()), playlist));
    EXPECT_EQ(client->read(5), "200\r\n");
    ASSERT_TRUE(isWhole(client->read(playlist.size()), playlist));
  }
}

// A client that sends commands and never reads is closed once what the node
// holds for it passes its bound; the others are served throughout.
TEST_F(LongRepliesTest, AClientThatNeverReadsIsDroppedAtItsBound) {
  startNode(std::nullopt, {.maxLineBytes = kTestLineLimit, .maxClientHeldBytes = 0});
  TestClient control(server_->port());
  addLongPlaylist(control);
  SlowReader deaf(server_->port());
  ASSERT_TRUE(deaf.send("plplaylist\n\r"));

  std::string burst;
  while (burst.size() < 256 * 1024) burst += "pbstatus\n\r";
  std::size_t sent = 0;
  const std::size_t bound = kTestLineLimit + 1024 * 1024 + 64 * 1024;  // 0 is raised to a line and the replies
  while (deaf.send(burst)) {
    sent += burst.size();
    ASSERT_LT(sent, 64 * bound) << "never dropped";
    EXPECT_EQ(control.command("version"), "200\r\n");
  }
  EXPECT_EQ(control.command("nodename"), "Studio A\r\n");
  EXPECT_LE(server_->peakBufferedBytesForTesting(), bound + 3 * kReplyPartBytes);
  const std::vector<std::string> lines = logLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("does not read its replies") != std::string::npos;
  }));
}

}  // namespace
}  // namespace standin
