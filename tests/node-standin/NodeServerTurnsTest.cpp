// One thread serves every client of the node port: a client sending a burst
// of commands is answered a turn's worth at a time, so the others' commands
// are answered between.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "node-standin/server/LineSession.h"
#include "node-standin/server/NodeServer.h"
#include "platform/dispatch/Clock.h"
#include "tests/common/NodeLineClient.h"

namespace standin {
namespace {

constexpr int kBurst = 2000;

// "burst" lines are counted, the first held until the test lets it go; an
// "other" line notes how many were answered before it.
class CountingSessions final : public LineSessionFactory {
 public:
  std::unique_ptr<LineSession> newSession(const std::string&) override { return std::make_unique<Session>(*this); }

  // Waits until the first "burst" line is being answered.
  bool waitForBurstHeld() {
    std::unique_lock lock(mutex_);
    return platform::Clock::current().waitFor(lock, changed_, std::chrono::seconds(10), [&] { return held_; });
  }
  void letBurstGo() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int answeredBeforeOther() {
    const std::lock_guard lock(mutex_);
    return answeredBeforeOther_;
  }

 private:
  class Session final : public LineSession {
   public:
    explicit Session(CountingSessions& sessions) : sessions_(sessions) {}
    LineReply replyToLine(ClientBuffer line) override { return sessions_.reply(line); }
    std::string replyToRefusedLine(const std::string&) override { return "500\r\n"; }

   private:
    CountingSessions& sessions_;
  };

  LineReply reply(std::string_view line) {
    std::unique_lock lock(mutex_);
    if (line == "other") {
      answeredBeforeOther_ = burstAnswered_;
      return {"201\r\n", nullptr};
    }
    if (burstAnswered_++ == 0) {
      held_ = true;
      changed_.notify_all();
      platform::Clock::current().waitFor(lock, changed_, std::chrono::seconds(10), [&] { return released_; });
    }
    return {"200\r\n", nullptr};
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, released_ = false;
  int burstAnswered_ = 0;
  int answeredBeforeOther_ = -1;
};

TEST(NodeServerTurnsTest, ABurstOfCommandsFromOneClientHoldsUpAnotherForATurnNotForTheWholeBurst) {
  CountingSessions sessions;
  NodeServer server(sessions, {}, [](const std::string&) {});
  ASSERT_TRUE(server.start("127.0.0.1", 0).ok());
  testing_support::NodeLineClient bursting(server.port()), other(server.port());
  ASSERT_TRUE(bursting.connected() && other.connected());
  std::string burst;
  for (int line = 0; line < kBurst; ++line) burst += "burst\n\r";
  bursting.send(burst);
  // The other's command comes in while the burst's turn has begun.
  ASSERT_TRUE(sessions.waitForBurstHeld());
  other.send("other\n\r");
  sessions.letBurstGo();
  EXPECT_EQ(other.readReply(false), "201\r\n");
  EXPECT_GE(sessions.answeredBeforeOther(), 1);
  EXPECT_LT(sessions.answeredBeforeOther(), kBurst / 10) << "the whole burst before the other's command";
  EXPECT_TRUE(bursting.readRepeatedReply("200\r\n", kBurst)) << "every command of the burst answered, in order";
}

}  // namespace
}  // namespace standin
