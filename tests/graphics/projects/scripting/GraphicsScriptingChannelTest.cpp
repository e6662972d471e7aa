// The scripting channel: command lines and their answers on a fake target,
// then the socket itself: its permissions, a line over the limit, the
// seventeenth connection, and the client that waits for a whole answer.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/projects/scripting/GraphicsScriptingChannel.h"
#include "graphics/projects/scripting/GraphicsScriptingClient.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace graphics::projects {
namespace {

// Two projects; "off" stands for scripting switched off.
class FakeTarget : public GraphicsScriptingTarget {
 public:
  std::vector<std::pair<std::string, std::string>> scriptableProjects() const override {
    return {{"A1", "Lower third"}, {"B2", "Two\nlines"}};
  }
  ProjectScriptResult runProjectScriptCommand(ProjectScriptCommand command, const std::string& uniqueID) override {
    std::lock_guard guard(mutex);
    if (off) return ProjectScriptResult::Disabled;
    if (uniqueID != "A1" && uniqueID != "B2") return ProjectScriptResult::UnknownProject;
    calls.push_back(std::to_string(static_cast<int>(command)) + " " + uniqueID);
    return ProjectScriptResult::Done;
  }
  std::mutex mutex;
  bool off = false;
  std::vector<std::string> calls;
};

TEST(GraphicsScriptingCommandsTest, EachLineGetsItsAnswer) {
  FakeTarget target;
  const std::pair<std::string, std::string> cases[] = {
      {"play A1", "OK"},
      {"pause A1\r", "OK"},
      {"stop B2", "OK"},
      {"close A1", "OK"},
      {"cc-on A1", "OK"},
      {"cc-off A1", "OK"},
      {"new-item B2", "OK"},
      {"list", "A1 Lower third\nB2 Two lines\n"},
      {"play", "ERROR play needs a project ID"},
      {"play A1 B2", "ERROR play takes one project ID"},
      {"play Z9", "ERROR no open project has the ID Z9"},
      {"rm -rf /", "ERROR unknown command"},
      {"list A1", "ERROR list takes no argument"},
      {"", "ERROR unknown command"},
      {"play \xff\xfe", "ERROR the command is not UTF-8 text"},
  };
  for (const auto& [line, answer] : cases) EXPECT_EQ(answerScriptingLine(line, target), answer) << line;
  EXPECT_EQ(target.calls, (std::vector<std::string>{"0 A1", "1 A1", "2 B2", "3 A1", "4 A1", "5 A1", "6 B2"}));

  target.off = true;
  EXPECT_EQ(answerScriptingLine("play A1", target), "DISABLED");
}

// A blocking client of the channel's socket.
class Client {
 public:
  explicit Client(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval limit{10, 0};  // a hung channel fails the test instead of blocking it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  // False when the channel closed the connection already.
  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Reads up to `terminator`; "<closed>" when the channel closed the connection first.
  std::string readUntil(const std::string& terminator) {
    std::string text;
    char c = 0;
    while (text.size() < terminator.size() || text.compare(text.size() - terminator.size(), terminator.size(), terminator) != 0) {
      if (::recv(fd_, &c, 1, 0) != 1) return "<closed>";
      text += c;
    }
    return text;
  }

 private:
  int fd_;
  bool connected_ = false;
};

class GraphicsScriptingChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_ / "Node" / "graphics-scripting.sock";
    ASSERT_TRUE(channel_->open(path_));
  }
  FakeTarget target_;
  platform::SerialQueue handlers_{"handlers"};
  testing_support::TemporaryDirectory folder_;
  std::filesystem::path path_;
  std::shared_ptr<GraphicsScriptingChannel> channel_ = GraphicsScriptingChannel::create(target_, handlers_);
};

TEST_F(GraphicsScriptingChannelTest, AnswersEachLineOnAPrivateSocket) {
  struct stat folder{}, socket{};
  ASSERT_EQ(::stat(path_.parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(path_.c_str(), &socket), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(socket.st_mode & 0777, 0600u);

  Client client(path_);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("play A1\nlist\nplay nobody\n"));
  EXPECT_EQ(client.readUntil("\n"), "OK\n");
  EXPECT_EQ(client.readUntil("\n\n"), "A1 Lower third\nB2 Two lines\n\n");
  EXPECT_EQ(client.readUntil("\n"), "ERROR no open project has the ID nobody\n");
  std::lock_guard guard(target_.mutex);
  EXPECT_EQ(target_.calls, std::vector<std::string>{"0 A1"});
}

TEST_F(GraphicsScriptingChannelTest, ALongLineClosesItsConnectionOnly) {
  Client longLine(path_);
  Client other(path_);
  ASSERT_TRUE(longLine.send(std::string(kScriptingMaximumLineBytes + 10, 'x')));
  EXPECT_EQ(longLine.readUntil("\n"), "<closed>");
  // A line of exactly the limit is still read.
  ASSERT_TRUE(other.send("pause A1" + std::string(kScriptingMaximumLineBytes - 8, ' ') + "\n"));
  EXPECT_EQ(other.readUntil("\n"), "ERROR pause takes one project ID\n");
  std::lock_guard guard(target_.mutex);
  EXPECT_TRUE(target_.calls.empty());
}

TEST_F(GraphicsScriptingChannelTest, AtTheCapTheLeastActiveConnectionMakesRoom) {
  // Peers trickling a line they never end fill the channel; one of them sent
  // a whole line since. A script coming next closes the one whose last whole
  // line (or acceptance) lies furthest back, and is answered.
  std::vector<std::unique_ptr<Client>> clients;
  for (std::size_t i = 0; i < kScriptingMaximumConnections; ++i) {
    clients.push_back(std::make_unique<Client>(path_));
    ASSERT_TRUE(clients.back()->send("pl"));
    ASSERT_TRUE(testing_support::waitForCondition([&] { return channel_->connectionCount() == i + 1; })) << i;
  }
  ASSERT_TRUE(clients[0]->send("ay B2\n"));
  EXPECT_EQ(clients[0]->readUntil("\n"), "OK\n");
  Client script(path_);
  ASSERT_TRUE(script.send("list\n"));
  EXPECT_EQ(script.readUntil("\n\n"), "A1 Lower third\nB2 Two lines\n\n");
  EXPECT_EQ(clients[1]->readUntil("\n"), "<closed>");
  // The one that spoke lately goes on.
  ASSERT_TRUE(clients[0]->send("play B2\n"));
  EXPECT_EQ(clients[0]->readUntil("\n"), "OK\n");
  EXPECT_EQ(channel_->connectionCount(), kScriptingMaximumConnections);
}

TEST_F(GraphicsScriptingChannelTest, TheClientSendsOneLineAndReadsItsWholeAnswer) {
  const std::pair<std::string, std::string> answers[] = {
      {"play A1", "OK"},
      {"list", "A1 Lower third\nB2 Two lines"},
      {"stop Z9", "ERROR no open project has the ID Z9"},
  };
  for (const auto& [line, expected] : answers) {
    const platform::Result<std::string> answer = sendScriptingCommand(path_, line);
    ASSERT_TRUE(answer) << line << ": " << answer.error().localizedDescription;
    EXPECT_EQ(answer.value(), expected);
  }
  // Refused before sending, closed by the channel, or nobody there: errors, not answers.
  EXPECT_FALSE(sendScriptingCommand(path_, "play A1\nplay B2"));
  EXPECT_FALSE(sendScriptingCommand(path_, std::string(kScriptingMaximumLineBytes + 10, 'x')));
  EXPECT_FALSE(sendScriptingCommand(folder_.path() / "nobody.sock", "list"));
  std::lock_guard guard(target_.mutex);
  EXPECT_EQ(target_.calls, std::vector<std::string>{"0 A1"});
}

TEST(GraphicsScriptingSocketPathTest, LivesInTheRuntimeFolderUnderTheBundleName) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string previous = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(graphicsScriptingSocketPath("Node"), std::filesystem::path("/run/user/1000/Node/graphics-scripting.sock"));
  EXPECT_EQ(graphicsScriptingSocketPath("../etc"), std::nullopt);
  EXPECT_EQ(graphicsScriptingSocketPath(""), std::nullopt);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(graphicsScriptingSocketPath("Node"), std::nullopt);
  if (saved) ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
}

}  // namespace
}  // namespace graphics::projects
