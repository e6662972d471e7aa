// Listening, accepting, connecting and closing over loopback.
#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "control/sockets/CVNSocket.h"
#include "platform/dispatch/Clock.h"
#include "tests/control/SocketTestSupport.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace control_testing {
namespace {

using namespace std::chrono_literals;
using control::CVNSocketErrorDomain;
namespace addresses = control::socket_addresses;

// Server and client share one delegate queue but keep separate recorders, so a test can tell which
// end an event came from. The test runs on its own thread and therefore waits for an event, or
// syncs on the queue, before it relies on the list.
class SocketConnectionTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::DispatchQueue> queue_ = makeDelegateQueue();
  std::shared_ptr<RecordingDelegate> serverDelegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<RecordingDelegate> clientDelegate_ = std::make_shared<RecordingDelegate>();
};

enum class Transport { IPv4, IPv6, Unix };

class LoopbackEchoTest : public SocketConnectionTest, public ::testing::WithParamInterface<Transport> {};

// Takes one line there and back on each transport, then closes the server's end while the client
// still has a read waiting. The last number passed to the write and to the reads is a tag that
// comes back in the recorded events, as in wrote 1 and read 2.
TEST_P(LoopbackEchoTest, EchoesALineAndReportsTheDisconnect) {
  testing_support::TemporaryDirectory folder;
  serverDelegate_->echo = true;
  auto server = CVNSocket::create(serverDelegate_, queue_);
  auto client = CVNSocket::create(clientDelegate_, queue_);
  const std::filesystem::path path = folder / "echo.sock";
  switch (GetParam()) {
    case Transport::IPv4:
      ASSERT_TRUE(server->acceptOnInterface("127.0.0.1", 0));
      ASSERT_TRUE(client->connectToHost("127.0.0.1", server->localPort(), 5));
      break;
    case Transport::IPv6:
      ASSERT_TRUE(server->acceptOnInterface("::1", 0));
      // The port is read from the listener's own IPv6 descriptor and turned from network to host
      // order. These tests ask a socket for its descriptors only inside performBlock.
      ASSERT_TRUE(client->connectToAddress(addresses::ipv6Loopback([&] {
        std::uint16_t port = 0;
        server->performBlock([&] {
          sockaddr_in6 a{};
          socklen_t length = sizeof a;
          ::getsockname(server->socket6FD(), reinterpret_cast<sockaddr*>(&a), &length);
          port = ntohs(a.sin6_port);
        });
        return port;
      }())));
      break;
    case Transport::Unix:
      ASSERT_TRUE(server->acceptOnUrl(path));
      ASSERT_TRUE(client->connectToUrl(path, 5));
      break;
  }
  ASSERT_TRUE(clientDelegate_->waitFor("connect"));
  client->writeData(control::makeBytes("hello\r\nworld"), -1, 1);
  // This read ends with the delimiter, so it gives the first line and leaves world behind. Those 5
  // bytes are too few for the 100-byte read further on, which is thus still waiting when the
  // connection ends.
  client->readDataToData(CVNSocket::CRLFData(), 5, 2);
  ASSERT_TRUE(clientDelegate_->waitFor("read 2"));
  EXPECT_TRUE(clientDelegate_->has("read 2 hello\r\n"));
  EXPECT_TRUE(clientDelegate_->has("wrote 1"));
  if (GetParam() == Transport::Unix) {
    EXPECT_TRUE(clientDelegate_->has("connect url " + path.string()));
  }

  // The end of stream shows while a read waits.
  client->readDataToLength(100, -1, 3);
  server->disconnect();
  // Closing a listener doesn't end the connections it has accepted, so each of them is closed by
  // itself; that is what the client notices.
  for (auto& accepted : serverDelegate_->acceptedSockets()) accepted->disconnect();
  ASSERT_TRUE(clientDelegate_->waitFor("disconnect"));
  EXPECT_TRUE(clientDelegate_->has("disconnect CVNSocketErrorDomain 7"));
  if (GetParam() == Transport::Unix) {
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, LoopbackEchoTest, ::testing::Values(Transport::IPv4, Transport::IPv6, Transport::Unix));

// Each family has its own listening socket, so the port the system chose for one has to be used
// for the other too. The test compares both ports, then connects to each address.
TEST_F(SocketConnectionTest, PortZeroGivesBothFamiliesTheSamePort) {
  auto server = CVNSocket::create(serverDelegate_, queue_);
  ASSERT_TRUE(server->acceptOnInterface("localhost", 0));
  std::uint16_t port4 = 0, port6 = 0;
  server->performBlock([&] {
    sockaddr_in a4{};
    sockaddr_in6 a6{};
    socklen_t l4 = sizeof a4, l6 = sizeof a6;
    ::getsockname(server->socket4FD(), reinterpret_cast<sockaddr*>(&a4), &l4);
    ::getsockname(server->socket6FD(), reinterpret_cast<sockaddr*>(&a6), &l6);
    port4 = ntohs(a4.sin_port);
    port6 = ntohs(a6.sin6_port);
  });
  // Without this check the next one would also pass with both ports left at 0, as when neither
  // descriptor could be read.
  EXPECT_NE(port4, 0);
  EXPECT_EQ(port4, port6);
  for (const Bytes& address : {addresses::ipv4Loopback(port4), addresses::ipv6Loopback(port6)}) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto client = CVNSocket::create(delegate, queue_);
    ASSERT_TRUE(client->connectToAddress(address, 5));
    EXPECT_TRUE(delegate->waitFor("connect " + addresses::hostFromAddress(address)));
  }
}

// Misuse comes back at once in the returned status, and the test holds both its code and its exact
// text fixed.
TEST_F(SocketConnectionTest, RefusesASecondConnectOrAcceptAndUnusableArguments) {
  auto server = CVNSocket::create(serverDelegate_, queue_);
  ASSERT_TRUE(server->acceptOnInterface("localhost", 0));
  auto again = server->acceptOnPort(0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().domain, CVNSocketErrorDomain);
  EXPECT_EQ(again.error().code, 1);
  EXPECT_EQ(again.error().localizedDescription,
            "Attempting to accept while connected or accepting connections. Disconnect first.");

  auto client = CVNSocket::create(clientDelegate_, queue_);
  ASSERT_TRUE(client->connectToHost("localhost", server->localPort(), 5));
  // There is no wait for the connection first, so the refusal must hold even while the first
  // attempt is still under way.
  auto second = client->connectToHost("localhost", server->localPort(), 5);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, 1);
  EXPECT_EQ(second.error().localizedDescription,
            "Attempting to connect while connected or accepting connections. Disconnect first.");

  struct Row {
    std::function<platform::Status(CVNSocket&)> call;
    int code;
    std::string message;
  };
  // In the second row, twenty zero bytes carry address family 0, which is neither IPv4 nor IPv6.
  const Row rows[] = {
      {[](CVNSocket& s) { return s.connectToHost("", 80); }, 2,
       "Invalid host parameter (nil or \"\"). Should be a domain name or IP address string."},
      {[](CVNSocket& s) { return s.connectToAddress(Bytes(20, 0)); }, 2, "A valid IPv4 or IPv6 address was not given"},
      {[](CVNSocket& s) { return s.acceptOnInterface("no-such-interface0", 0); }, 2,
       "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address."},
  };
  for (const Row& row : rows) {
    // A new socket for each row makes sure the refusal comes from the arguments and not from an
    // earlier call. Afterwards it must still count as disconnected.
    auto fresh = CVNSocket::create(clientDelegate_, queue_);
    auto status = row.call(*fresh);
    ASSERT_FALSE(status) << row.message;
    EXPECT_EQ(status.error().code, row.code) << row.message;
    EXPECT_EQ(status.error().localizedDescription, row.message);
    EXPECT_TRUE(fresh->isDisconnected());
  }
  // Creating a socket without a delegate is allowed; it is starting to accept that is refused.
  auto noDelegate = CVNSocket::create({}, queue_);
  auto status = noDelegate->acceptOnPort(0);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().localizedDescription, "Attempting to accept without a delegate. Set a delegate first.");
}

// Neither disconnecting nor dropping the last reference may produce an event when nothing was
// started.
TEST_F(SocketConnectionTest, DisconnectOfANeverStartedSocketIsSilent) {
  auto socket = CVNSocket::create(clientDelegate_, queue_);
  socket->disconnect();
  socket.reset();
  auto marker = CVNSocket::create(clientDelegate_, queue_);
  queue_->sync([] {}, 5s);
  EXPECT_TRUE(clientDelegate_->events().empty());
}

// Time moves only when the test moves it, and the lookup answers only when released. The time-out
// is therefore certain to come first, and the late answer must then change nothing.
TEST_F(SocketConnectionTest, ConnectTimeOutClosesWithCode3AndIgnoresTheLateLookup) {
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  auto resolver = std::make_shared<ScriptedResolver>(std::vector<Bytes>{addresses::ipv4Loopback(9)}, true);
  auto client = CVNSocket::create(clientDelegate_, queue_);
  client->setHostResolver(resolver);
  ASSERT_TRUE(client->connectToHost("studio.invalid", 9, 2.0));
  clock.advance(2s);
  ASSERT_TRUE(clientDelegate_->waitFor("disconnect"));
  EXPECT_TRUE(clientDelegate_->has("disconnect CVNSocketErrorDomain 3"));
  EXPECT_EQ(clientDelegate_->disconnectError()->localizedDescription, "Attempt to connect to host timed out");
  resolver->release();
  ASSERT_TRUE(resolver->waitUntilAnswered());
  // The answer is queued back on the socket queue from the pool; give it
  // many turns to arrive and run.
  for (int turn = 0; turn < 200; ++turn) {
    flushSocketQueue(*client);
    std::this_thread::yield();
  }
  queue_->sync([] {}, 5s);
  // Comparing the whole list also catches a late connect or a second disconnect, which a search
  // for one event would miss.
  EXPECT_EQ(clientDelegate_->events(), std::vector<std::string>{"disconnect CVNSocketErrorDomain 3"});
  EXPECT_TRUE(client->isDisconnected());
}

// A name without addresses is no error of the connectToHost call itself, which still returns
// success. The failure arrives as a disconnect, with the EAI_FAIL of netdb.h as its code.
TEST_F(SocketConnectionTest, LookupWithoutAddressesFailsInTheResolverDomain) {
  auto client = CVNSocket::create(clientDelegate_, queue_);
  client->setHostResolver(std::make_shared<ScriptedResolver>(std::vector<Bytes>{}));
  ASSERT_TRUE(client->connectToHost("studio.invalid", 80, 5));
  ASSERT_TRUE(clientDelegate_->waitFor("disconnect"));
  EXPECT_EQ(clientDelegate_->disconnectError()->domain, "kCFStreamErrorDomainNetDB");
  EXPECT_EQ(clientDelegate_->disconnectError()->code, EAI_FAIL);
}

// The race of the two families, with both loopback addresses from a scripted
// resolver; the 0.3 s delay runs on the manual clock.
struct RaceRow {
  const char* name;
  bool preferIPv6;
  // At least one of these two must be true, because the port is read from the listener. A family
  // that doesn't listen has its port held, so a connection there is refused.
  bool listen4;
  bool listen6;
  bool resolve4;
  bool resolve6;
  bool needsDelay;  // the winner is the delayed second family
  const char* winner;
};

class FamilyRaceTest : public SocketConnectionTest, public ::testing::WithParamInterface<RaceRow> {};

// Binds the loopback port of a family without listening, so a connect there is
// refused instead of reaching another process's listener on the same number.
// -1 when the port is taken on that family.
int holdPortWithoutListening(bool ipv6, std::uint16_t port) {
  const Bytes address = ipv6 ? addresses::ipv6Loopback(port) : addresses::ipv4Loopback(port);
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  if (ipv6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(address.data()), static_cast<socklen_t>(address.size())) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_P(FamilyRaceTest, ConnectsWithTheExpectedFamily) {
  const RaceRow& row = GetParam();
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  std::shared_ptr<CVNSocket> server;
  std::uint16_t port = 0;
  int held = -1;
  // With one family listening, the same port number must be free on the other, which isn't certain
  // for a port the system chose. If it is taken, a new listener gets a new port, up to 20 tries in
  // all.
  for (int attempt = 0; attempt < 20 && held < 0; ++attempt) {
    if (server) server->disconnect();
    server = CVNSocket::create(serverDelegate_, queue_);
    server->setIPv4Enabled(row.listen4);
    server->setIPv6Enabled(row.listen6);
    ASSERT_TRUE(server->acceptOnInterface("localhost", 0));
    server->performBlock([&] {
      sockaddr_storage a{};
      socklen_t length = sizeof a;
      ::getsockname(server->socketFD() >= 0 ? server->socketFD() : server->socket6FD(),
                    reinterpret_cast<sockaddr*>(&a), &length);
      const auto* p = reinterpret_cast<const std::uint8_t*>(&a);
      port = addresses::portFromAddress(Bytes(p, p + length));
    });
    // With both listening there is nothing to hold, so held stays -1 and the check after the loop
    // goes by the row instead.
    if (row.listen4 && row.listen6) break;
    held = holdPortWithoutListening(!row.listen6, port);
  }
  ASSERT_TRUE((row.listen4 && row.listen6) || held >= 0) << "no port free on both families";
  // A shared_ptr runs its deleter even for a null pointer, so the held port is closed on each way
  // out, a failed ASSERT included.
  std::shared_ptr<void> release(nullptr, [held](void*) {
    if (held >= 0) ::close(held);
  });
  std::vector<Bytes> answer;
  if (row.resolve4) answer.push_back(addresses::ipv4Loopback(port));
  if (row.resolve6) answer.push_back(addresses::ipv6Loopback(port));
  auto client = CVNSocket::create(clientDelegate_, queue_);
  client->setHostResolver(std::make_shared<ScriptedResolver>(answer));
  client->setIPv4PreferredOverIPv6(!row.preferIPv6);
  // No time-out here, because the clock may be moved many steps of 0.3 s: a limit of 5 s would run
  // out at the 17th.
  ASSERT_TRUE(client->connectToHost("studio.invalid", port, -1));
  if (row.needsDelay) {
    // The first family is refused at once; the second waits for the delay.
    ASSERT_TRUE(testing_support::waitForCondition([&] {
      int first = -1;
      client->performBlock([&] { first = row.preferIPv6 ? client->socket6FD() : client->socket4FD(); });
      return first < 0;
    }));
    // The clock hasn't moved so far, so the second family must not have connected yet.
    EXPECT_FALSE(clientDelegate_->has("connect"));
    // The second family's delay may be armed only after the lookup and the refusal, which a slow
    // build reaches later: keep moving the clock by the delay until the connection is made.
    ASSERT_TRUE(testing_support::waitForCondition([&] {
      clock.advance(300ms);
      return clientDelegate_->has("connect");
    })) << row.name;
  }
  ASSERT_TRUE(clientDelegate_->waitFor("connect")) << row.name;
  EXPECT_TRUE(clientDelegate_->has(std::string("connect ") + row.winner)) << row.name;
  int fd4 = -1, fd6 = -1;
  client->performBlock([&] {
    fd4 = client->socket4FD();
    fd6 = client->socket6FD();
  });
  EXPECT_EQ(fd4 >= 0, std::string(row.winner) == "127.0.0.1") << row.name;
  EXPECT_EQ(fd6 >= 0, std::string(row.winner) == "::1") << row.name;
}

// In PreferredIPv4Refused both addresses resolve, IPv4 goes first and is refused, and ::1 connects
// after the delay. In OnlyIPv6Resolved IPv4 is preferred too but has no address, so IPv6 has to
// connect with the clock standing still. The lambda at the end puts each row's name into its
// test's name.
INSTANTIATE_TEST_SUITE_P(
    Rows, FamilyRaceTest,
    ::testing::Values(RaceRow{"IPv4Preferred", false, true, true, true, true, false, "127.0.0.1"},
                      RaceRow{"IPv6Preferred", true, true, true, true, true, false, "::1"},
                      RaceRow{"OnlyIPv6Resolved", false, true, true, false, true, false, "::1"},
                      RaceRow{"OnlyIPv4Resolved", true, true, true, true, false, false, "127.0.0.1"},
                      RaceRow{"PreferredIPv4Refused", false, false, true, true, true, true, "::1"},
                      RaceRow{"PreferredIPv6Refused", true, true, false, true, true, true, "127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocketConnectionTest, UnixListeningTakesOverOnlyAStaleSocketFile) {
  testing_support::TemporaryDirectory folder;
  // A fresh path.
  auto fresh = CVNSocket::create(serverDelegate_, queue_);
  // This listener stays open, as the next case needs a live socket at the same path.
  EXPECT_TRUE(fresh->acceptOnUrl(folder / "fresh.sock"));
  // A live socket: refused, left alone.
  auto second = CVNSocket::create(serverDelegate_, queue_);
  auto live = second->acceptOnUrl(folder / "fresh.sock");
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error().code, 8);
  EXPECT_EQ(live.error().localizedDescription, "Could not remove previous unix domain socket at given url.");
  // A regular file: refused and kept.
  std::ofstream(folder / "notes.txt") << "keep me";
  // The same socket object is used again after its refusal, so a failed accept must leave it fit
  // for another try.
  auto file = second->acceptOnUrl(folder / "notes.txt");
  ASSERT_FALSE(file);
  EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));
  // A stale socket file (bound, then its owner went away without removing it).
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    auto address = addresses::unixAddress(folder / "stale.sock");
    // Binding creates the file and closing the descriptor doesn't remove it, which leaves a path
    // that exists with no listener behind it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(address->data()), address->size()), 0);
    ::close(fd);
  }
  EXPECT_TRUE(second->acceptOnUrl(folder / "stale.sock"));
}

// Thousands of connect attempts ended at random points, by disconnect or by
// a zero time-out: each started socket reports exactly one disconnect, nothing
// after it, and no descriptor is closed twice.
// Works on each new socket inside the accept call: asks for its peer's port,
// greets the first connection and closes the second.
class GreetThenCloseDelegate : public RecordingDelegate {
 public:
  void socketDidAcceptNewSocket(const std::shared_ptr<CVNSocket>& listener,
                                const std::shared_ptr<CVNSocket>& newSocket) override {
    // Counts connections from 0. peerPorts has two slots, so a test may make at most two
    // connections with this delegate.
    const int index = accepts_++;
    peerPorts[index] = newSocket->connectedPort();
    if (index == 0) {
      newSocket->writeData(control::makeBytes("hi"), -1, 0);
    } else {
      newSocket->disconnect();
    }
    // Recorded last, so once the test has waited for the accept event the port is already stored.
    RecordingDelegate::socketDidAcceptNewSocket(listener, newSocket);
  }
  std::atomic<int> peerPorts[2] = {};

 private:
  int accepts_ = 0;  // delegate queue only
};

TEST_F(SocketConnectionTest, TheAcceptCallMayQueryWriteAndCloseTheNewSocket) {
  auto delegate = std::make_shared<GreetThenCloseDelegate>();
  auto server = CVNSocket::create(delegate, queue_);
  ASSERT_TRUE(server->acceptOnInterface("127.0.0.1", 0));
  // The client side is a plain system socket, so its port comes from the kernel and can be
  // compared with what the accepted socket reported.
  auto connectRaw = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server->localPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return std::pair{fd, ntohs(local.sin_port)};
  };
  auto [greeted, greetedPort] = connectRaw();
  // Waiting for the greeting before connecting again fixes the order: this connection is number 0
  // and the next is number 1.
  EXPECT_EQ(readExactly(greeted, 2), "hi");
  auto [closed, closedPort] = connectRaw();
  EXPECT_EQ(readExactly(closed, 1), "") << "closed in the accept call";
  // The client can see the greeting and the close before the accept calls have recorded their
  // events, so both are awaited before the ports are compared.
  ASSERT_TRUE(delegate->waitFor("accept", 2));
  EXPECT_EQ(delegate->peerPorts[0].load(), greetedPort);
  EXPECT_EQ(delegate->peerPorts[1].load(), closedPort);
  ASSERT_TRUE(delegate->waitFor("disconnect"));
  ::close(greeted);
  ::close(closed);
  server->disconnect();
  for (auto& accepted : delegate->acceptedSockets()) accepted->disconnect();
  queue_->sync([] {}, 10s);
  // The listener and the two accepted sockets make three. The second accepted socket is told to
  // disconnect twice, in the accept call and in the loop above, and must still report once.
  EXPECT_EQ(delegate->count("disconnect"), 3u) << "one per started socket";
}

// Starts 2000 connections and ends each in one of four ways at a varying moment. Each must report
// one disconnect, as its last event, however the close falls against the lookup, the connect or
// the write.
TEST_F(SocketConnectionTest, CloseRacesCloseEachDescriptorOnceAndReportOnce) {
  serverDelegate_->echo = true;
  auto server = CVNSocket::create(serverDelegate_, queue_);
  ASSERT_TRUE(server->acceptOnInterface("localhost", 0));
  const std::uint16_t port = server->localPort();
  // Taken as a starting value, so that earlier tests in the same program don't count in the last
  // check.
  const int badBefore = closeRecord().badCloses.load();
  // A fixed seed repeats the same modes and spin lengths on each run; only the threads' timing
  // differs.
  std::mt19937 random(42);
  constexpr int kAttempts = 2000;
  std::vector<std::shared_ptr<RecordingDelegate>> delegates;
  std::vector<std::shared_ptr<CVNSocket>> sockets;
  for (int i = 0; i < kAttempts; ++i) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto socket = CVNSocket::create(delegate, queue_);
    // Mode 0 leaves the close to a zero time-out, 1 disconnects at once, 2 disconnects after the
    // spin, and 3 asks after the spin for a disconnect once the write is done.
    const int mode = random() % 4;
    const bool byTimeout = mode == 0;
    // Odd attempts give an IPv4 address and even ones a name, so both kinds of host take part.
    // Even a time-out of 0 must not make the call itself fail.
    ASSERT_TRUE(socket->connectToHost(i % 2 ? "127.0.0.1" : "localhost", port, byTimeout ? 0.0 : 5.0));
    socket->writeData(control::makeBytes("ping"), 5, 1);
    if (mode == 1) socket->disconnect();
    // A random moment for the close against the connection's own progress. Spun, not yielded: on a
    // busy machine each yield gives the processor away for a whole time slice, and the 2000 attempts
    // took longer than the program's limit.
    volatile unsigned spun = 0;
    // Up to 19,999 turns; writing to a volatile keeps the compiler from removing the loop.
    for (unsigned spin = random() % 20000; spin > 0; --spin) spun = spin;
    static_cast<void>(spun);
    if (mode == 2) socket->disconnect();
    if (mode == 3) socket->disconnectAfterWriting();
    delegates.push_back(delegate);
    // Kept until all have reported, so no socket is destroyed while its close is still being
    // tested.
    sockets.push_back(socket);
  }
  // Closes those still open; for the others this is a further disconnect that must add no event.
  for (auto& socket : sockets) socket->disconnect();
  for (int i = 0; i < kAttempts; ++i) {
    ASSERT_TRUE(delegates[i]->waitFor("disconnect")) << i;
  }
  // Gives a wrong second event the chance to arrive before the counts are read.
  queue_->sync([] {}, 10s);
  for (int i = 0; i < kAttempts; ++i) {
    auto events = delegates[i]->events();
    EXPECT_EQ(delegates[i]->count("disconnect"), 1u) << i;
    EXPECT_EQ(events.back().rfind("disconnect", 0), 0u) << i << ": " << events.back();
  }
  // The sockets are let go before the count is compared, so a wrong close made as they are
  // destroyed can show in it too.
  sockets.clear();
  server->disconnect();
  for (auto& accepted : serverDelegate_->acceptedSockets()) accepted->disconnect();
  EXPECT_EQ(closeRecord().badCloses.load(), badBefore);
}

}  // namespace
}  // namespace control_testing
