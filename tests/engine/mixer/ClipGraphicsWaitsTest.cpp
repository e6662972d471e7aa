#include "engine/mixer/ClipGraphicsWaits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "platform/dispatch/Clock.h"

namespace mixer_tests {
namespace {

using engine::mixer::ClipGraphicsWaits;
using engine::mixer::kClipGraphicsWait;
using engine::mixer::kCuedClipGraphicsWait;

class ClipGraphicsWaitsTest : public ::testing::Test {
 protected:
  platform::ManualClock clock_;
  platform::ScopedClockOverride override_{clock_};
  ClipGraphicsWaits waits_;
  std::shared_ptr<std::atomic<bool>> ready_ = std::make_shared<std::atomic<bool>>(false);
  std::function<bool()> isReady() const {
    return [ready = ready_] { return ready->load(); };
  }
};

// A clip is held while its preparation has not even begun answering, and while what it began is not ready;
// it goes as soon as it is, without the bound's wait.
TEST_F(ClipGraphicsWaitsTest, AClipWaitsForItsPreparationAndGoesOnceReady) {
  waits_.preparing("A");
  EXPECT_FALSE(waits_.mayGoOnAir("A", "Clip A"));
  waits_.prepared("A", isReady());
  clock_.advance(kClipGraphicsWait / 2);
  EXPECT_FALSE(waits_.mayGoOnAir("A", "Clip A"));
  ready_->store(true);
  EXPECT_TRUE(waits_.mayGoOnAir("A", "Clip A"));
  // Nothing to wait for: no preparation answered one, or the clip is not among them.
  waits_.preparing("B");
  waits_.prepared("B", {});
  EXPECT_TRUE(waits_.mayGoOnAir("B", "Clip B"));
  EXPECT_TRUE(waits_.mayGoOnAir("C", "Clip C"));
}

// The bound runs from the first time the clip could go on air, not from when it was taken: a clip taken a
// whole clip ahead still gets its whole wait. Past it the clip goes, ready or not.
TEST_F(ClipGraphicsWaitsTest, TheWaitIsBoundedFromTheFirstAsk) {
  waits_.preparing("A");
  waits_.prepared("A", isReady());
  clock_.advance(kClipGraphicsWait * 3);
  EXPECT_FALSE(waits_.mayGoOnAir("A", "Clip A"));
  clock_.advance(kClipGraphicsWait - std::chrono::milliseconds(1));
  EXPECT_FALSE(waits_.mayGoOnAir("A", "Clip A"));
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(waits_.mayGoOnAir("A", "Clip A"));
  // Gone: asked again (a transition into it), it goes at once.
  EXPECT_TRUE(waits_.mayGoOnAir("A", "Clip A"));
}

// An edit before the clip starts makes it ready again: the clip waits for the edit's pictures, but within
// the bound it has run since it could first go on air, which the edit does not restart (a clip edited every
// half second would otherwise never go). A clip dropped or a stopped player waits for nothing, and a late
// answer for a forgotten clip is ignored.
TEST_F(ClipGraphicsWaitsTest, AnEditPreparesAgainWithinTheSameBoundAndAForgottenClipWaitsForNothing) {
  waits_.preparing("A");
  waits_.prepared("A", isReady());
  EXPECT_FALSE(waits_.mayGoOnAir("A", "Clip A"));
  for (int edit = 0; edit < 2; ++edit) {
    clock_.advance(kClipGraphicsWait / 3);
    waits_.preparing("A");
    EXPECT_FALSE(waits_.mayGoOnAir("A", "Clip A"));
    waits_.prepared("A", isReady());
  }
  clock_.advance(kClipGraphicsWait / 3);
  EXPECT_TRUE(waits_.mayGoOnAir("A", "Clip A")) << "the edits restarted the bound";

  waits_.preparing("B");
  waits_.prepared("B", {});
  waits_.preparing("B");
  EXPECT_FALSE(waits_.mayGoOnAir("B", "Clip B"));
  waits_.forget("B");
  waits_.prepared("B", isReady());
  EXPECT_TRUE(waits_.mayGoOnAir("B", "Clip B"));
  waits_.preparing("C");
  waits_.preparing("D");
  waits_.forgetAll();
  EXPECT_TRUE(waits_.mayGoOnAir("C", "Clip C"));
  EXPECT_TRUE(waits_.mayGoOnAir("D", "Clip D"));
}

// A cue is not a start: the cued frame waits for the clip's graphics past a start's bound, up to the
// pictures' own limits.
TEST_F(ClipGraphicsWaitsTest, ACuedClipWaitsWithinThePicturesOwnLimits) {
  waits_.preparing("A");
  waits_.prepared("A", isReady());
  EXPECT_FALSE(waits_.mayGoOnAir("A", "Clip A", true));
  clock_.advance(kClipGraphicsWait * 4);
  EXPECT_FALSE(waits_.mayGoOnAir("A", "Clip A", true));
  ready_->store(true);
  EXPECT_TRUE(waits_.mayGoOnAir("A", "Clip A", true));

  ready_->store(false);
  waits_.preparing("B");
  waits_.prepared("B", isReady());
  EXPECT_FALSE(waits_.mayGoOnAir("B", "Clip B", true));
  clock_.advance(kCuedClipGraphicsWait);
  EXPECT_TRUE(waits_.mayGoOnAir("B", "Clip B", true));
}

}  // namespace
}  // namespace mixer_tests
