#include "platform/dispatch/GuardedPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "tests/common/RunLoopWait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_support::Signal;
using testing_support::waitForCondition;

struct Peer {
  int calls = 0;
};

class GuardedPeerTest : public ::testing::Test {
 protected:
  ~GuardedPeerTest() override {
    release_.raise();
    if (caller_.joinable()) caller_.join();
  }

  // A call to the peer on another thread, under way until release_ is raised;
  // `atEnd` runs as the call's last step.
  void holdACall(std::function<void()> atEnd = {}) {
    caller_ = std::thread([this, atEnd = std::move(atEnd)] {
      const auto call = guarded_.call();
      entered_.raise();
      release_.waitFor();
      if (atEnd) atEnd();
      if (call) ++call->calls;
    });
    ASSERT_TRUE(entered_.waitFor());
  }

  // Replaces the peer on another thread, once `clock_` shows it waiting (or it returned).
  std::thread detachWhileTheCallRuns(std::atomic<int>* result) {
    std::thread detacher([this, result] { *result = guarded_.set(nullptr, {}, 1s) ? 1 : 0; });
    EXPECT_TRUE(waitForCondition([&] { return clock_.waiterCount() > 0 || *result != -1; }, "the detach to wait"));
    return detacher;
  }

  ManualClock clock_;
  ScopedClockOverride useClock_{clock_};
  GuardedPeer<Peer> guarded_;
  Signal entered_;
  Signal release_;
  std::thread caller_;
};

// The fault this mends: a data source detached while the player was calling it
// on its queue went on being called, and freed under the call, after the detach.
TEST_F(GuardedPeerTest, ReplacingWaitsForACallUnderWayOnAnotherThread) {
  Peer peer;
  guarded_.set(&peer, {}, 0s);
  std::atomic<int> detached{-1};
  int detachedDuringCall = -2;
  holdACall([&] { detachedDuringCall = detached.load(); });
  std::thread detacher = detachWhileTheCallRuns(&detached);
  release_.raise();
  caller_.join();
  detacher.join();
  EXPECT_EQ(detachedDuringCall, -1) << "the detach returned while the call was under way";
  EXPECT_EQ(detached, 1);
  EXPECT_EQ(peer.calls, 1);
  EXPECT_FALSE(guarded_.call());
}

TEST_F(GuardedPeerTest, ReplacingGivesUpWhenACallOutlastsTheWait) {
  Peer peer;
  guarded_.set(&peer, {}, 0s);
  holdACall();
  std::atomic<int> detached{-1};
  std::thread detacher = detachWhileTheCallRuns(&detached);
  clock_.advance(1s);
  detacher.join();
  EXPECT_EQ(detached, 0);
  EXPECT_FALSE(guarded_.call()) << "replaced all the same";
  // The call still holds the peer: it ends before the peer goes out of scope.
  release_.raise();
  caller_.join();
  EXPECT_EQ(peer.calls, 1);
}

// The player's own queue may stop its peer from within a call to it: waiting for
// that call there could only deadlock.
TEST_F(GuardedPeerTest, APeerDetachesItselfFromWithinACall) {
  Peer peer;
  guarded_.set(&peer, {}, 0s);
  const auto call = guarded_.call();
  EXPECT_TRUE(guarded_.set(nullptr, {}, 0s));
  EXPECT_FALSE(guarded_.call());
}

TEST_F(GuardedPeerTest, ACallHoldsThePeerAliveAndAnEndedLifetimeIsNotCalled) {
  auto peer = std::make_shared<Peer>();
  const std::weak_ptr<Peer> watch = peer;
  guarded_.set(peer.get(), peer, 0s);
  {
    const auto call = guarded_.call();
    ASSERT_TRUE(call);
    peer.reset();
    EXPECT_FALSE(watch.expired()) << "destroyed under a call";
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(guarded_.call());
}

}  // namespace
}  // namespace platform
