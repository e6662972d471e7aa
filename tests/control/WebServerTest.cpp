// The HTTP server with a test connection class, driven by curl (plain and TLS,
// 127.0.0.1 and ::1), raw request bytes for the limits, and python3-websockets
// for the upgrade.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "control/http/CVNWebServer.h"
#include "platform/dispatch/Clock.h"
#include "tests/control/PeerScripts.h"
#include "tests/control/SocketTestSupport.h"
#include "tests/control/support/EchoWebSocket.h"
#include "tests/control/support/WebServerPorts.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/DiscoveryDaemons.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace control_testing {
namespace {

// How long a poll for the server's answer may wait: only a guard against a hang.
constexpr int kGuardMilliseconds = static_cast<int>(testing_support::kRealTimeLimit.count());

using namespace std::chrono_literals;
using control::CVNWebConnection;
using control::CVNWebServer;
using testing_support::ChildProcess;

// Routes: POST/PUT "echo" answers the body's size; GET "" answers "root";
// GET "query" lists the parameters; GET "secret" needs op:pw; GET "big" answers 16 MiB; OPTIONS "options"
// has no data; WebSocket protocol "chat" upgrades to an echo.
class TestConnection : public CVNWebConnection {
 public:
  bool shouldAuthenticateForMethod(const std::string&, const std::string& path) override { return path == "secret"; }
  bool validateUser(const std::optional<std::string>& user, const std::optional<std::string>& password,
                    const std::string&, const std::string&) override {
    return user == "op" && password == "pw";
  }
  bool respondsToMethod(const std::string& method, const std::string& path) override {
    return (method == "POST" && path == "echo") ||
           (method == "GET" && (path.empty() || path == "query" || path == "secret" || path == "big")) ||
           (method == "OPTIONS" && path == "options");
  }
  std::optional<std::string> responseForMethod(const std::string& method, const std::string& path) override {
    if (path == "echo") return std::to_string(incomingBody().size());
    if (path.empty()) return std::string("root");
    if (path == "secret") return std::string("ok");
    if (path == "big") return std::string(16 << 20, 'b');
    if (path != "query" || method != "GET") return std::nullopt;
    std::string listed;
    for (const auto& [key, value] : parameters()) {
      listed += key + "=";
      if (auto* text = std::get_if<std::string>(&value)) {
        listed += *text;
      } else {
        for (const auto& piece : std::get<std::vector<std::string>>(value)) listed += "[" + piece + "]";
      }
      listed += ";";
    }
    return listed;
  }
  bool respondsToWebSocketProtocol(const std::optional<std::string>& protocol, const std::string&) override {
    return protocol == "chat";
  }
  void handleWebSocket(const std::shared_ptr<control::CVNServerWebSocket>&, const std::string& protocol,
                       const std::string&) override {
    auto echo = EchoWebSocket::make(socket(), incomingMessage(), protocol);
    echo->start();
    // The host keeps its WebSockets; the connection ends with the hand-over.
    static std::mutex mutex;
    static std::vector<std::shared_ptr<EchoWebSocket>> kept;
    std::lock_guard guard(mutex);
    kept.push_back(std::move(echo));
  }
};

class LogRecorder : public control::CVNWebServerLogDelegate {
 public:
  void logMessage(const std::string& message) override {
    std::lock_guard guard(mutex_);
    lines_.push_back(message);
  }
  std::vector<std::string> lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// curl's whole output (head and body) for `arguments`.
std::string curl(std::vector<std::string> arguments) {
  std::vector<std::string> argv{"/usr/bin/curl", "-s", "-i", "-g", "--max-time", "120"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string error;
  auto child = ChildProcess::start(argv, {}, &error);
  EXPECT_TRUE(child) << error;
  if (!child) return {};
  EXPECT_TRUE(child->signalAndWaitForExit(0, 150s));
  // The reader may still be collecting the last bytes of a program that ended.
  EXPECT_TRUE(child->waitForOutputsClosed(testing_support::kRealTimeLimit));
  return child->standardOutput();
}

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_->setDelegate(log_);
    server_->setConnectionClass<TestConnection>();
    server_->setAllowedOrigins({"http://panel.test"});
    const int port = startOnAFreePort(*server_);
    ASSERT_NE(port, 0);
    port_ = std::to_string(port);
  }
  void TearDown() override { server_->stop(); }
  std::string url(const std::string& target, const std::string& host = "127.0.0.1") {
    return "http://" + host + ":" + port_ + target;
  }

  std::shared_ptr<LogRecorder> log_ = std::make_shared<LogRecorder>();
  std::shared_ptr<CVNWebServer> server_ = CVNWebServer::create(0);
  std::string port_;
};

constexpr const char* kNotFoundBody =
    "<!doctype html><html><head><title>Page Not Found</title><meta charset=\"utf-8\" /></head><body><h1>Page Not "
    "Found</h1></body></html>";

struct Exchange {
  const char* name;
  std::vector<std::string> arguments;  // before the URL
  const char* target;
  std::vector<std::string> expected;   // texts the answer holds
  std::vector<std::string> absent;     // texts it must not hold
};

class WebServerExchangeTest : public WebServerTest, public ::testing::WithParamInterface<Exchange> {};

TEST_P(WebServerExchangeTest, AnswersAsExpected) {
  for (const char* host : {"127.0.0.1", "[::1]"}) {
    auto arguments = GetParam().arguments;
    arguments.push_back(url(GetParam().target, host));
    const std::string answer = curl(arguments);
    for (const std::string& text : GetParam().expected) EXPECT_NE(answer.find(text), std::string::npos) << text << "\n" << answer;
    for (const std::string& text : GetParam().absent) EXPECT_EQ(answer.find(text), std::string::npos) << text << "\n" << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find(" GMT\r\n"), std::string::npos) << answer;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WebServerExchangeTest,
    ::testing::Values(
        Exchange{"UnknownGet", {}, "/nothing", {"HTTP/1.1 404 Not Found\r\n", std::string("\r\n\r\n") + kNotFoundBody, "Content-Type: text/html"}, {}},
        Exchange{"Delete", {"-X", "DELETE"}, "/echo", {"HTTP/1.1 400 ", "Content-Length: 0\r\n"}, {}},
        Exchange{"PostWithoutLength", {"-X", "POST"}, "/echo", {"HTTP/1.1 411 "}, {}},
        Exchange{"PostTooLong", {"-X", "POST", "-H", "Content-Length: 100663297"}, "/echo", {"HTTP/1.1 413 "}, {}},
        Exchange{"PostLengthOfNineteenDigits", {"-X", "POST", "-H", "Content-Length: 1000000000000000000"}, "/echo", {"HTTP/1.1 413 "}, {}},
        Exchange{"PostBody", {"--data-binary", "hello"}, "/echo", {"HTTP/1.1 200 OK\r\n", "\r\n\r\n5", "Cache-Control: no-cache, must-revalidate"}, {}},
        Exchange{"OptionsAllowedOrigin",
                 {"-X", "OPTIONS", "-H", "Origin: http://panel.test", "-H", "Access-Control-Request-Headers: X-Take"},
                 "/options",
                 {"HTTP/1.1 200 OK\r\n", "Content-Length: 0\r\n", "Access-Control-Allow-Origin: http://panel.test\r\n",
                  "Vary: Origin\r\n", "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n",
                  "Access-Control-Allow-Headers: X-Take\r\n"},
                 {}},
        Exchange{"OptionsOtherOrigin", {"-X", "OPTIONS", "-H", "Origin: http://evil.test"}, "/options", {"HTTP/1.1 200 OK\r\n"}, {"Access-Control"}},
        Exchange{"SecretWithoutLogin", {}, "/secret", {"HTTP/1.1 401 ", "WWW-Authenticate: Basic realm=\"Corvane\"\r\n", "<h1>401 Unauthorized</h1>"}, {}},
        Exchange{"SecretWithQueryLogin", {}, "/secret?user=op&password=pw", {"HTTP/1.1 401 "}, {}},
        Exchange{"SecretWithLogin", {"-u", "op:pw"}, "/secret", {"HTTP/1.1 200 OK\r\n", "\r\n\r\nok"}, {}},
        Exchange{"Root", {}, "/", {"\r\n\r\nroot"}, {}},
        Exchange{"QueryLaterKeyWins", {}, "/query?a=1&b&A=2", {"\r\n\r\na=2;"}, {}},
        Exchange{"QueryArray", {}, "/query?ids[]=1%2C2%2C3", {"\r\n\r\nids[]=[1][2][3];"}, {}},
        Exchange{"UpgradeWithoutVersion", {"-H", "Upgrade: websocket", "-H", "Connection: Upgrade"}, "/feed", {"HTTP/1.1 400 "}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebServerTest, ReadsABodyOfTheLargestAllowedLength) {
  testing_support::TemporaryDirectory folder;
  const auto body = folder / "body";
  std::ofstream(body).close();
  std::filesystem::resize_file(body, std::uintmax_t(CVNWebConnection::kMaximumBodyLength));
  const std::string answer = curl({"--data-binary", "@" + body.string(), "-H", "Expect:", url("/echo")});
  EXPECT_NE(answer.find("\r\n\r\n100663296"), std::string::npos) << answer.substr(0, 300);
}

// The head of the server's answer to a raw request, and how the connection
// ended once the client, having read it, shut its side: cleanly, or with a
// reset.
struct RawAnswer {
  std::string head;
  bool closedCleanly = false;
};

RawAnswer exchangeRaw(int port, const std::string& request) {
  RawAnswer answer;
  const int fd = connectLoopback(port);
  EXPECT_GE(fd, 0);
  if (fd < 0) return answer;
  writeAll(fd, request);
  char buffer[65536];
  bool ended = false;
  while (!ended) {
    pollfd polled{fd, POLLIN, 0};
    if (::poll(&polled, 1, kGuardMilliseconds) != 1) break;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) answer.head.append(buffer, static_cast<std::size_t>(got));
    ended = got <= 0;
    answer.closedCleanly = got == 0;
    if (answer.head.find("\r\n\r\n") != std::string::npos) ::shutdown(fd, SHUT_WR);
  }
  ::close(fd);
  return answer;
}

std::string headerLines(int count, std::size_t valueBytes) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "X-Line-" + std::to_string(i) + ": " + std::string(valueBytes, 'v') + "\r\n";
  return lines;
}

// Every refusal carries its status, and what the client still sends after
// it is read, so the close is no reset that could destroy the answer.
TEST_F(WebServerTest, BadAndOverLongRequestsGetAStatusAndThenACleanClose) {
  const struct {
    const char* name;
    std::string request;
    const char* statusLine;
  } cases[] = {
      {"no method", " / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"a line past 8190 bytes", "GET / HTTP/1.1\r\nX-Long: " + std::string(8200, 'l') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"101 lines", "GET / HTTP/1.1\r\n" + headerLines(101, 1) + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"a head past 64 KiB", "GET / HTTP/1.1\r\n" + headerLines(90, 800) + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"a head without end", "GET / HTTP/1.1\r\nX-Endless: " + std::string(200 * 1024, 'e'),
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"a body past the limit",
       "POST /echo HTTP/1.1\r\nContent-Length: 100663297\r\n\r\n" + std::string(1 << 20, 'b'),
       "HTTP/1.1 413 Payload Too Large\r\n"},
  };
  for (const auto& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    const RawAnswer answer = exchangeRaw(std::stoi(port_), refusal.request);
    EXPECT_EQ(answer.head.substr(0, std::string_view(refusal.statusLine).size()), refusal.statusLine)
        << answer.head.substr(0, 200);
    EXPECT_NE(answer.head.find("Content-Length: 0\r\n"), std::string::npos) << answer.head.substr(0, 200);
    EXPECT_TRUE(answer.closedCleanly);
  }
}

TEST_F(WebServerTest, AtTheLimitTheReadingConnectionWithTheLeastProgressMakesRoom) {
  // Each past its head, waiting for a body it never sends: a newcomer closes
  // the one that took the fewest bytes a second, the oldest of equal heads.
  const std::string head = "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
  std::vector<int> open;
  for (std::size_t i = 0; i < CVNWebServer::kMaximumConnections; ++i) {
    open.push_back(connectLoopback(std::stoi(port_)));
    ASSERT_GE(open.back(), 0);
    writeAll(open.back(), head);
  }
  ASSERT_TRUE(testing_support::waitForCondition([&] {
    return server_->connectionCount() == CVNWebServer::kMaximumConnections && server_->connectionsWaitingForHead() == 0;
  }));
  for (int i = 0; i < 2; ++i) {
    // Full again: the newcomer before has gone with its answer.
    if (i > 0) {
      open.push_back(connectLoopback(std::stoi(port_)));
      writeAll(open.back(), head);
      ASSERT_TRUE(testing_support::waitForCondition(
          [&] { return server_->connectionCount() == CVNWebServer::kMaximumConnections; }));
    }
    EXPECT_NE(curl({url("/")}).find("\r\n\r\nroot"), std::string::npos) << i;
    pollfd polled{open[static_cast<std::size_t>(i)], POLLIN, 0};
    char byte;
    ASSERT_EQ(::poll(&polled, 1, kGuardMilliseconds), 1) << i;
    EXPECT_LE(::read(open[static_cast<std::size_t>(i)], &byte, 1), 0) << i;  // closed unanswered
  }
  const auto lines = log_->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Closing new connections: 256 are open")), 0);
  for (int fd : open) ::close(fd);
}

TEST(WebServerTimeOutTest, AnswerToAPeerThatStoppedReadingTimesOutWithALogLine) {
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  auto log = std::make_shared<LogRecorder>();
  auto server = CVNWebServer::create(0);
  server->setDelegate(log);
  server->setConnectionClass<TestConnection>();
  const int port = startOnAFreePort(*server);
  ASSERT_NE(port, 0);
  const int fd = connectLoopback(port);
  ASSERT_GE(fd, 0);
  const std::string request = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  // Once the answer's first bytes arrive its write (and its time-out) has started;
  // advancing earlier would end the head's read instead.
  pollfd polled{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&polled, 1, kGuardMilliseconds), 1);
  // 16 MiB never read: past 30 + 16384/55 s on the clock the write gives up.
  const auto timedOut = [&] {
    const auto lines = log->lines();
    return std::count(lines.begin(), lines.end(), std::string("Responding to request /big timed out")) == 1;
  };
  ASSERT_TRUE(testing_support::waitForCondition([&] {
    clock.advance(std::chrono::seconds(400));
    return timedOut();
  }));
  ::close(fd);
  server->stop();
}

// Counts the request bytes its connections took, so a test knows a byte it
// sent was read before it moves the clock.
class ReadCountingConnection : public TestConnection {
 public:
  static inline std::atomic<std::size_t> bytesRead{0};
  void socketDidReadData(const std::shared_ptr<control::CVNSocket>& socket, const control::CVNSocketData& data,
                         std::int64_t tag) override {
    bytesRead += data.view().size();
    TestConnection::socketDidReadData(socket, data, tag);
  }
};

// After a refusal the client's bytes are read for 2 s in all, not 2 s a read:
// a byte every 0.9 s does not keep the connection open past them.
TEST(WebServerTimeOutTest, WhatARefusedClientStillSendsIsReadForTwoSecondsInAll) {
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  auto server = CVNWebServer::create(0);
  server->setDelegate(std::make_shared<LogRecorder>());
  server->setConnectionClass<ReadCountingConnection>();
  const int port = startOnAFreePort(*server);
  ASSERT_NE(port, 0);
  const int fd = connectLoopback(port);
  ASSERT_GE(fd, 0);
  writeAll(fd, "POST /echo HTTP/1.1\r\nContent-Length: 100663297\r\n\r\n");
  std::string answer;
  char buffer[4096];
  while (answer.find("\r\n\r\n") == std::string::npos) {
    pollfd polled{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&polled, 1, kGuardMilliseconds), 1);
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer;
  // Each byte taken before the clock moves on; the first one only once the drain reads.
  const auto sendTakenByte = [&] {
    const std::size_t before = ReadCountingConnection::bytesRead;
    writeAll(fd, "b");
    return testing_support::waitForCondition([&] { return ReadCountingConnection::bytesRead > before; });
  };
  ASSERT_TRUE(sendTakenByte());
  for (int i = 0; i < 2; ++i) {
    clock.advance(900ms);
    ASSERT_TRUE(sendTakenByte()) << i;
  }
  clock.advance(400ms);  // 2.2 s since the drain began, 0.4 s since its last read began
  // The last read's timer is set on the socket's queue a moment after its byte
  // is counted, so maybe after the clock moved: step on, but stop short of 3.8 s,
  // where a limit of 2 s a read would have closed it too.
  const auto closed = [&] {
    pollfd polled{fd, POLLIN, 0};
    return ::poll(&polled, 1, 0) == 1 && ::read(fd, buffer, sizeof buffer) <= 0;
  };
  EXPECT_TRUE(testing_support::advanceClockUntil(clock, 10ms, closed, 130));
  ::close(fd);
  server->stop();
}

TEST_F(WebServerTest, PythonWebSocketClientUpgradesWithTheChosenProtocol) {
  std::string error;
  auto client = ChildProcess::start({"/usr/bin/python3", kPeers + "/websocket_echo_client.py", port_}, {}, &error);
  ASSERT_TRUE(client) << error;
  ASSERT_TRUE(client->waitForOutput("done\n", false, 20s)) << client->standardError();
  const std::string out = client->standardOutput();
  EXPECT_NE(out.find("protocol chat"), std::string::npos) << out;
  EXPECT_NE(out.find("echo hello"), std::string::npos) << out;
}

TEST(WebServerTLSTest, ServesOverTLSAndNeverFallsBackToPlain) {
  testing_support::TemporaryDirectory folder;
  std::string error;
  auto maker = ChildProcess::start({"/bin/sh", kPeers + "/make_test_certificates.sh", folder.path().string()}, {}, &error);
  ASSERT_TRUE(maker) << error;
  ASSERT_TRUE(maker->signalAndWaitForExit(0, 30s));
  std::filesystem::create_directory(folder / "resources");
  std::filesystem::copy_file(folder / "good.pem", folder / "resources" / "SSLCertificate.cer");
  auto log = std::make_shared<LogRecorder>();
  const int port = freePort();
  auto server = CVNWebServer::create(port);
  server->setDelegate(log);
  server->setIsSSL(true);
  server->setBundle(std::make_shared<platform::Bundle>(folder / "resources"));
  server->setPrivateKeyPath(folder / "good.key");
  ::chmod((folder / "good.key").c_str(), 0644);
  EXPECT_FALSE(server->start());
  ASSERT_FALSE(log->lines().empty());
  EXPECT_EQ(log->lines().back(), "Error: Could not listen on port " + std::to_string(port) +
                                    ": the private key file may be read by others than its owner");
  ::chmod((folder / "good.key").c_str(), 0600);
  server->setConnectionClass<TestConnection>();
  ASSERT_TRUE(server->start());
  EXPECT_EQ(log->lines().back(), "Remote Control is enabled on port: " + std::to_string(port));
  const std::string answer = curl({"--cacert", (folder / "ca.pem").string(), "https://localhost:" + std::to_string(port) + "/"});
  EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\n\r\nroot"), std::string::npos) << answer;
  EXPECT_EQ(curl({"http://127.0.0.1:" + std::to_string(port) + "/"}).find("root"), std::string::npos);
  server->stop();
}

// Announced through a private avahi-daemon on the loopback interface only.
class WebServerBonjourTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { daemons_ = testing_support::DiscoveryDaemons::start(&skipReason_); }
  static void TearDownTestSuite() { daemons_.reset(); }
  void SetUp() override {
    if (!daemons_) GTEST_SKIP() << skipReason_;
  }
  // avahi-browse's resolved lines for the test type, once `expected` shows.
  static std::string browse(const std::string& expected) {
    std::string out;
    for (int attempt = 0; attempt < 20 && out.find(expected) == std::string::npos; ++attempt) {
      std::string error;
      auto browser = ChildProcess::start({"/usr/bin/avahi-browse", "-rpt", "_corvanetest._tcp"}, daemons_->environment(), &error);
      EXPECT_TRUE(browser) << error;
      if (!browser) return {};
      EXPECT_TRUE(browser->signalAndWaitForExit(0, 20s));
      EXPECT_TRUE(browser->waitForOutputsClosed(testing_support::kRealTimeLimit));
      out = browser->standardOutput();
    }
    return out;
  }
  static inline std::unique_ptr<testing_support::DiscoveryDaemons> daemons_;
  static inline std::string skipReason_;
};

TEST_F(WebServerBonjourTest, PublishesNamePortAndTXTRecordAndRepublishesOnRename) {
  if (::access("/usr/bin/avahi-browse", X_OK) != 0) GTEST_SKIP() << "avahi-browse (avahi-utils) is not installed";
  auto log = std::make_shared<LogRecorder>();
  auto server = CVNWebServer::create(0, "_corvanetest._tcp", "", std::string("Studio Panel"),
                                     platform::BonjourPublisher::TXTRecord{{"path", "/api"}});
  server->setDelegate(log);
  const int port = startOnAFreePort(*server);
  ASSERT_NE(port, 0);
  const std::string first = browse("Studio\\032Panel");
  EXPECT_NE(first.find("=;lo;IPv4;Studio\\032Panel;_corvanetest._tcp;local;"), std::string::npos) << first;
  EXPECT_NE(first.find(";" + std::to_string(port) + ";\"path=/api\""), std::string::npos) << first;
  server->setNetServiceName("Second Panel");
  EXPECT_EQ(server->netServiceName(), "Second Panel");
  const std::string second = browse("Second\\032Panel");
  EXPECT_NE(second.find("=;lo;IPv4;Second\\032Panel;"), std::string::npos) << second;
  // Every line names the loopback interface and nothing else.
  std::size_t start = 0;
  for (std::size_t end; (end = second.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_EQ(second.compare(start + 1, 4, ";lo;"), 0) << second.substr(start, end - start);
  }
  server->stop();
  EXPECT_FALSE(server->isNetServicePublished());
  EXPECT_EQ(control::CVNWebConnection::defaultBonjourServiceName().empty(), false);
}

}  // namespace
}  // namespace control_testing
