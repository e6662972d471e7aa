// Clients far away take long replies in small bites: the node port's thread
// sends each whole as its client takes it, whatever the link holds at a time.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "node-standin/server/LineSession.h"
#include "node-standin/server/NodeServer.h"
#include "tests/common/NodeLineClient.h"
#include "tests/common/RunLoopWait.h"
#include "tests/node-standin/StandinNodeFixture.h"

namespace standin {
namespace {

constexpr std::size_t kReplyBytes = 4 * 1024 * 1024;

// The byte at `at` of the long reply: a count, so a lost or repeated part shows.
char replyByte(std::size_t at) { return static_cast<char>('a' + (at / 7) % 26); }

class CountingStream final : public ReplyStream {
 public:
  explicit CountingStream(std::size_t from) : at_(from) {}
  platform::Result<bool> writeSome(std::string& out, std::size_t bytes) override {
    for (std::size_t end = std::min(kReplyBytes, at_ + bytes); at_ < end; ++at_) out += replyByte(at_);
    return at_ == kReplyBytes;
  }

 private:
  std::size_t at_;
};

// Every line is answered with the long reply: its first part with the line, the rest as a stream.
class LongReplySessions final : public LineSessionFactory {
 public:
  std::unique_ptr<LineSession> newSession(const std::string&) override { return std::make_unique<Session>(); }

 private:
  class Session final : public LineSession {
   public:
    LineReply replyToLine(ClientBuffer) override {
      std::string first;
      (void)CountingStream(0).writeSome(first, kFirstReplyPartBytes);
      auto rest = std::make_unique<CountingStream>(first.size());
      return {std::move(first), std::move(rest)};
    }
    std::string replyToRefusedLine(const std::string&) override { return "500\r\n"; }
  };
};

// Two far clients take long replies: each is sent what the node holds for
// it as it takes it, also once all that the node holds passes its cap, when
// only the making of more waits.
TEST(NodeServerSlowReaderTest, ClientsTakingLongRepliesInSmallBitesOverSlowLinksGetAllOfThem) {
  for (const std::size_t cap : {NodeServer::Options().maxHeldReplyBytes, kReplyPartBytes}) {
    SCOPED_TRACE("held replies capped at " + std::to_string(cap) + " bytes");
    LongReplySessions sessions;
    NodeServer::Options options;
    options.maxHeldReplyBytes = cap;
    NodeServer server(sessions, options, [](const std::string&) {});
    ASSERT_TRUE(server.start("127.0.0.1", 0).ok());
    testing_support::NodeLineClient first(server.port(), 4096), second(server.port(), 4096);
    ASSERT_TRUE(first.connected() && second.connected());
    ASSERT_TRUE(testing_support::waitForCondition([&] { return server.clientCountForTesting() == 2; }, "both accepted"));
    ASSERT_TRUE(testing_node::narrowTheNodesEnd(first) && testing_node::narrowTheNodesEnd(second));
    first.send("long\n\r");
    second.send("long\n\r");
    for (testing_support::NodeLineClient* client : {&first, &second}) {
      const std::string reply = client->readBytesInSmallReads(kReplyBytes);
      ASSERT_EQ(reply.size(), kReplyBytes) << "the reply stopped coming";
      std::size_t same = 0;
      while (same < reply.size() && reply[same] == replyByte(same)) ++same;
      EXPECT_EQ(same, reply.size()) << "the reply differs from byte " << same;
    }
  }
}

}  // namespace
}  // namespace standin
