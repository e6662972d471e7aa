// The HTTP server as busy and hostile peers use it, on loopback: many clients
// at once, peers that trickle their head, WebSockets past their cap, and
// large frames left unfinished.
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "control/http/CVNWebServer.h"
#include "control/websocket/IncomingBudget.h"
#include "platform/dispatch/Clock.h"
#include "tests/common/ResidentMemory.h"
#include "tests/common/RunLoopWait.h"
#include "tests/control/SocketTestSupport.h"
#include "tests/control/support/WebServerPorts.h"

namespace control_testing {
namespace {

using control::CVNServerWebSocket;
using control::CVNWebConnection;
using control::CVNWebServer;

// GET "" answers "root", and so do PUT "" (any body the server takes) and PUT
// "small" (at most 1 MiB); protocol "chat" upgrades to a WebSocket that is kept.
class LoadConnection : public CVNWebConnection {
 public:
  bool respondsToMethod(const std::string& method, const std::string& path) override {
    return (method == "GET" && path.empty()) || (method == "PUT" && (path.empty() || path == "small"));
  }
  std::int64_t maximumBodyLengthForMethod(const std::string&, const std::string& path) override {
    return path == "small" ? 1 << 20 : kMaximumBodyLength;
  }
  std::optional<std::string> responseForMethod(const std::string&, const std::string&) override { return "root"; }
  bool respondsToWebSocketProtocol(const std::optional<std::string>& protocol, const std::string&) override {
    return protocol == "chat";
  }
  void handleWebSocket(const std::shared_ptr<CVNServerWebSocket>& webSocket, const std::string&, const std::string&) override {
    webSocket->start();
    std::lock_guard guard(keptMutex());
    kept().push_back(webSocket);
  }
  static std::mutex& keptMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::shared_ptr<CVNServerWebSocket>>& kept() {
    static std::vector<std::shared_ptr<CVNServerWebSocket>> webSockets;
    return webSockets;
  }
};

std::size_t openSocketDescriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with("socket:")) ++count;
  }
  return count;
}

// Everything the server sends until it closes (bounded by the poll limit).
std::string readToEnd(int fd) { return readExactly(fd, std::size_t(-1)); }

const std::string kGet = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

class WebServerLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_->setConnectionClass<LoadConnection>();
    port_ = startOnAFreePort(*server_);
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    server_->stop();
    std::lock_guard guard(LoadConnection::keptMutex());
    for (auto& webSocket : LoadConnection::kept()) webSocket->stop();
    LoadConnection::kept().clear();
  }
  // Sends `request` on a new connection and returns the whole answer.
  std::string exchange(const std::string& request) {
    const int fd = connectLoopback(port_);
    if (fd < 0) return {};
    writeAll(fd, request);
    std::string answer = readToEnd(fd);
    ::close(fd);
    return answer;
  }

  std::shared_ptr<CVNWebServer> server_ = CVNWebServer::create(0);
  int port_ = 0;
};

TEST_F(WebServerLoadTest, ManyClientsAtOnceAreAllAnsweredAndNoSocketStaysOpen) {
  // Each connection disconnects after its answer; those of the same moment
  // once waited for one another's queues and starved the pool for good.
  const std::size_t socketsBefore = openSocketDescriptors();
  constexpr int kClients = 64;
  constexpr int kRequests = 200;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int r = 0; r < kRequests; ++r) {
        const std::string answer = exchange(kGet);
        if (answer.starts_with("HTTP/1.1 200 OK\r\n") && answer.ends_with("\r\n\r\nroot")) ++answered;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered.load(), kClients * kRequests);
  EXPECT_TRUE(testing_support::waitForCondition([&] {
    // At most as many as before: earlier tests' sockets may still be closing.
    return server_->connectionCount() == 0 && openSocketDescriptors() <= socketsBefore;
  })) << server_->connectionCount() << " connections, " << openSocketDescriptors() << " sockets";
}

TEST_F(WebServerLoadTest, PeersTricklingTheirHeadsCannotLockOthersOut) {
  // More trickling peers than the cap; each new one makes room by closing the
  // one that has waited longest for its head.
  std::vector<int> slow;
  for (int i = 0; i < 300; ++i) {
    const int fd = connectLoopback(port_);
    ASSERT_GE(fd, 0);
    writeAll(fd, "GET / HTTP/1.1\r\nX-Slow: ");
    slow.push_back(fd);
  }
  ASSERT_TRUE(testing_support::waitForCondition(
      [&] { return server_->connectionCount() == CVNWebServer::kMaximumConnections; }));
  for (int probe = 0; probe < 20; ++probe) {
    EXPECT_TRUE(exchange(kGet).ends_with("\r\n\r\nroot")) << "probe " << probe;
  }
  // The first peers were the ones closed.
  pollfd first{slow.front(), POLLIN, 0};
  ASSERT_EQ(::poll(&first, 1, 20000), 1);
  char byte;
  EXPECT_LE(::read(slow.front(), &byte, 1), 0);
  for (int fd : slow) ::close(fd);
}

TEST_F(WebServerLoadTest, PeersTricklingTheirBodiesCannotLockOthersOut) {
  // Past their heads, each with a long body it sends a byte at a time: at the
  // cap the one that has taken the fewest bytes a second makes room.
  const std::string head = "PUT / HTTP/1.1\r\nContent-Length: 90000000\r\n\r\nx";
  std::vector<int> slow;
  for (int i = 0; i < 300; ++i) {
    const int fd = connectLoopback(port_);
    ASSERT_GE(fd, 0);
    writeAll(fd, head);
    slow.push_back(fd);
  }
  ASSERT_TRUE(testing_support::waitForCondition([&] {
    return server_->connectionCount() == CVNWebServer::kMaximumConnections && server_->connectionsWaitingForHead() == 0;
  }));
  for (int probe = 0; probe < 14; ++probe) {
    for (std::size_t i = probe; i < slow.size(); i += 14) writeAll(slow[i], "x");
    EXPECT_TRUE(exchange(kGet).ends_with("\r\n\r\nroot")) << "probe " << probe;
  }
  for (int fd : slow) ::close(fd);
}

TEST_F(WebServerLoadTest, ABodyOverTheRoutesLimitIsRefusedBeforeItIsRead) {
  const std::size_t residentBefore = testing_support::residentBytes();
  constexpr std::size_t kBody = 64 << 20;
  std::vector<std::thread> clients;
  std::atomic<int> refused{0};
  for (int c = 0; c < 16; ++c) {
    clients.emplace_back([&] {
      const int fd = connectLoopback(port_);
      if (fd < 0) return;
      writeAll(fd, "PUT /small HTTP/1.1\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n");
      // Answered with nothing of the body sent, and closed: what follows goes nowhere.
      if (readToEnd(fd).starts_with("HTTP/1.1 413 ")) ++refused;
      writeAll(fd, std::string(kBody, 'b'));
      ::close(fd);
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(refused.load(), 16);
  if (testing_support::kResidentMemoryIsTheCodes) {
    // The clients' own 64 MiB strings are freed by now.
    EXPECT_LT(testing_support::residentBytes(), residentBefore + (16u << 20));
  }
  // The route's limit only lowers the server's: a body under it is read.
  const std::string small = "PUT /small HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + std::string(1 << 20, 's');
  EXPECT_TRUE(exchange(small).ends_with("\r\n\r\nroot"));
}

// Moves the clock a second at a time to 39 s, sending `late` at 20 s, then waits
// for the close without moving it further: a deadline of 30 s for the whole
// request closes it (a read whose timer was set a little late, a little late),
// a limit per line or chunk would keep it open until 50 s.
bool closesBeforeFortySeconds(platform::ManualClock& clock, int fd, const std::string& late) {
  pollfd polled{fd, POLLIN, 0};
  const auto closing = [&] { return ::poll(&polled, 1, 0) == 1; };
  for (int seconds = 0; seconds < 39 && !closing(); ++seconds) {
    if (seconds == 20) writeAll(fd, late);
    clock.advance(std::chrono::seconds(1));
    ::poll(&polled, 1, 50);
  }
  return testing_support::waitForCondition(closing, "the connection to close");
}

TEST(WebServerBodyTimeOutTest, TheWholeBodyMustArriveWithinItsDeadline) {
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  auto server = CVNWebServer::create(0);
  server->setConnectionClass<LoadConnection>();
  const int port = startOnAFreePort(*server);
  ASSERT_NE(port, 0);
  const int fd = connectLoopback(port);
  ASSERT_GE(fd, 0);
  // 20000 bytes may take 30 s in all. One chunk arrives at 20 s: 30 s a chunk
  // kept the connection until 50 s.
  writeAll(fd, "PUT / HTTP/1.1\r\nContent-Length: 20000\r\n\r\n");
  ASSERT_TRUE(testing_support::waitForCondition(
      [&] { return server->connectionCount() == 1 && server->connectionsWaitingForHead() == 0; }));
  EXPECT_TRUE(closesBeforeFortySeconds(clock, fd, std::string(CVNWebConnection::kBodyReadSize, 'b')));
  char byte;
  EXPECT_LE(::read(fd, &byte, 1), 0);  // closed unanswered
  ::close(fd);
  server->stop();
}

TEST(WebServerHeadTimeOutTest, TheWholeHeadMustArriveWithinThirtySeconds) {
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  auto server = CVNWebServer::create(0);
  server->setConnectionClass<LoadConnection>();
  const int port = startOnAFreePort(*server);
  ASSERT_NE(port, 0);
  const int fd = connectLoopback(port);
  ASSERT_GE(fd, 0);
  writeAll(fd, "GET / HTTP/1.1\r\n");
  ASSERT_TRUE(testing_support::waitForCondition([&] { return server->connectionCount() == 1; }));
  // A line in time each (at 0 s and 20 s), but not the whole head by 30 s:
  // 30 s a line kept it open until 50 s.
  EXPECT_TRUE(closesBeforeFortySeconds(clock, fd, "X-One: 1\r\n"));
  char byte;
  EXPECT_LE(::read(fd, &byte, 1), 0);  // closed unanswered (reset when the last line was left unread)
  ::close(fd);
  server->stop();
}

// A WebSocket upgrade request for the "chat" protocol.
const std::string kUpgrade =
    "GET /feed HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: chat\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

// Upgrades a new connection; the descriptor once the 101 head is read, else -1.
int openWebSocket(int port) {
  const int fd = connectLoopback(port);
  if (fd < 0) return -1;
  writeAll(fd, kUpgrade);
  std::string head;
  while (!head.ends_with("\r\n\r\n")) {
    const std::string byte = readExactly(fd, 1);
    if (byte.empty()) break;
    head += byte;
  }
  if (head.starts_with("HTTP/1.1 101 ")) return fd;
  ::close(fd);
  return -1;
}

TEST_F(WebServerLoadTest, UpgradedWebSocketsHaveACapOfTheirOwn) {
  std::vector<int> open;
  for (std::size_t i = 0; i < CVNWebServer::kMaximumWebSockets; ++i) {
    const int fd = openWebSocket(port_);
    ASSERT_GE(fd, 0) << i;
    open.push_back(fd);
  }
  // Handed over, they no longer count as connections, but they count here.
  EXPECT_TRUE(exchange(kUpgrade).starts_with("HTTP/1.1 503 "));
  EXPECT_TRUE(exchange(kGet).ends_with("root"));
  ::close(open.back());
  open.pop_back();
  // A closed one makes room once its socket has noticed.
  EXPECT_TRUE(testing_support::waitForCondition([&] {
    const int fd = openWebSocket(port_);
    if (fd >= 0) open.push_back(fd);
    return fd >= 0;
  }));
  for (int fd : open) ::close(fd);
}

TEST_F(WebServerLoadTest, UnfinishedLargeFramesOfManyPeersStayWithinTheTotalBound) {
  // Sixteen peers, each 12 MiB into a 13 MiB masked text frame: each is under
  // the per-message limit, all together far over the total.
  constexpr std::size_t kSent = 12u << 20;
  constexpr std::size_t kDeclared = 13u << 20;
  std::string frame = {char(0x81), char(0x80 | 127)};
  for (int shift = 56; shift >= 0; shift -= 8) frame += char((kDeclared >> shift) & 0xFF);
  frame += std::string(4, '\0');  // a zero mask leaves the payload as sent
  const std::string payload(kSent, 'p');
  std::vector<int> peers;
  for (int i = 0; i < 16; ++i) {
    const int fd = openWebSocket(port_);
    ASSERT_GE(fd, 0);
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    peers.push_back(fd);
  }
  const std::size_t residentBefore = testing_support::residentBytes();
  std::vector<std::thread> senders;
  for (int fd : peers) {
    senders.emplace_back([fd, &frame, &payload] {
      writeAll(fd, frame);
      writeAll(fd, payload);
    });
  }
  for (auto& sender : senders) sender.join();
  const std::size_t total = control::IncomingBudget::shared().total();
  // The peers holding the most are closed with 1009; the bound lets few stay.
  // A sender is done once its bytes are in the sockets, before the server
  // has read them all, so the closes are waited for.
  const int expected = 16 - static_cast<int>(total / kSent);
  const std::string closeFrame{char(0x88), char(0x02), char(0x03), char(0xF1)};
  std::vector<bool> answered(peers.size(), false);
  int tooBig = 0;
  testing_support::waitForCondition(
      [&] {
        for (std::size_t i = 0; i < peers.size(); ++i) {
          pollfd polled{peers[i], POLLIN, 0};
          if (answered[i] || ::poll(&polled, 1, 0) != 1) continue;
          answered[i] = true;
          if (readExactly(peers[i], 4) == closeFrame) ++tooBig;
        }
        return tooBig >= expected;
      },
      "the closes for too much held", std::chrono::seconds(60));
  EXPECT_GE(tooBig, expected);
  // Closing is queued on each WebSocket's queue; then what stays fits.
  EXPECT_TRUE(testing_support::waitForCondition([&] { return control::IncomingBudget::shared().held() <= total; }))
      << control::IncomingBudget::shared().held();
  // Freed buffers the allocator keeps for reuse are no one's data; what is
  // left over the held bytes is the allocator's own (about 30 MiB here).
  // Without the total this grew by over 200 MiB.
  ::malloc_trim(0);
  const std::size_t residentAfter = testing_support::residentBytes();
  const std::size_t growth = residentAfter - std::min(residentBefore, residentAfter);
  if (testing_support::kResidentMemoryIsTheCodes) {
    EXPECT_LT(growth, 2 * total) << growth / (1 << 20) << " MiB";
  }
  for (int fd : peers) ::close(fd);
}

}  // namespace
}  // namespace control_testing
