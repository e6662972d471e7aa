// The node's loss line counts as repeated every picture that went on air
// again, the late slots and those the recording held the output back past
// among them (a starved run whose output repeated half its frames must not
// read "0 repeated"), and tells the recording's slots from the engine's late
// ones. A black frame shown again is black on air, and counted so; while
// nothing plays nothing is counted.
#include <gtest/gtest.h>

#include <vector>

#include "engine/mixer/OnAirLossCount.h"
#include "node-standin/engine/PlayoutEngine.h"

namespace standin {
namespace {

using engine::mixer::OnAirLossCount;

TEST(LostFramesLineTest, RepeatedCountsTheLatePullsAndTheRecordingsSlotsApart) {
  const struct {
    RunningPlayoutEngine::LostFrames lost;
    const char* said;
  } cases[] = {
      {{29, 0, 1555, 0}, "29 black, 1555 repeated (1555 of them late, 0 held back by the recording)"},
      {{0, 12, 3, 0}, "0 black, 15 repeated (3 of them late, 0 held back by the recording)"},
      {{4, 7, 0, 0}, "4 black, 7 repeated (0 of them late, 0 held back by the recording)"},
      {{0, 0, 0, 75}, "0 black, 75 repeated (0 of them late, 75 held back by the recording)"},
      {{1, 2, 3, 4}, "1 black, 9 repeated (3 of them late, 4 held back by the recording)"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(describeLostFrames(row.lost), row.said) << row.lost.black << " black, " << row.lost.repeated
                                                      << " repeated, " << row.lost.latePulls << " late, "
                                                      << row.lost.heldBack << " held back";
  }
}

// What went on air, slot by slot, as the mixer and the output tell it.
struct OnAir {
  enum Kind {
    Picture,      // a new picture, something playing
    Repeat,       // a clip's picture repeated for want of a new one
    Black,        // black for want of a frame ready in time, something playing
    Idle,         // the picture of an output with nothing to play (black)
    IdleBlack,    // black for want of a frame, nothing playing
    LeftOut,      // `slots` slots the output left out: it was late
    HeldBack,     // `slots` slots the output's recording held it back past
    AnsweredLate  // the last frame came after its slot
  };
  Kind kind;
  std::uint64_t slots = 1;
};

std::string lineFor(const std::vector<OnAir>& session) {
  OnAirLossCount count;
  count.outputStarts(0, 0);
  std::uint64_t slot = 0, late = 0, held = 0;
  for (const OnAir& step : session) {
    switch (step.kind) {
      case OnAir::LeftOut: slot += step.slots, late += step.slots; continue;
      case OnAir::HeldBack: slot += step.slots, held += step.slots; continue;
      case OnAir::AnsweredLate: ++late; continue;
      default: break;
    }
    count.outputPulls(slot++, late, held);
    const bool playing = step.kind == OnAir::Picture || step.kind == OnAir::Repeat || step.kind == OnAir::Black;
    const bool black = step.kind == OnAir::Black || step.kind == OnAir::Idle || step.kind == OnAir::IdleBlack;
    count.handedOut({.black = black,
                     .sentForWant = step.kind == OnAir::Black || step.kind == OnAir::IdleBlack,
                     .playing = playing,
                     .repeatedPictures = step.kind == OnAir::Repeat ? 1u : 0u});
  }
  const auto lost = count.counts();
  return describeLostFrames({lost.black, lost.repeated, lost.latePulls, lost.heldBack});
}

TEST(LostFramesLineTest, CountsWhatEachSlotShowedWhileSomethingPlayed) {
  using enum OnAir::Kind;
  const struct {
    const char* what;
    std::vector<OnAir> session;
    const char* said;
  } cases[] = {
      {"a picture shown again after a picture",
       {{Picture}, {Picture}, {LeftOut, 2}, {Picture}},
       "0 black, 2 repeated (2 of them late, 0 held back by the recording)"},
      {"a picture its slot's late frame left on air",
       {{Picture}, {Picture}, {AnsweredLate}, {Picture}},
       "0 black, 1 repeated (1 of them late, 0 held back by the recording)"},
      {"a clip's picture repeated", {{Picture}, {Repeat}, {Picture}},
       "0 black, 1 repeated (0 of them late, 0 held back by the recording)"},
      {"black after a picture", {{Picture}, {Black}, {Picture}},
       "1 black, 0 repeated (0 of them late, 0 held back by the recording)"},
      {"a black frame after black, and shown again in slots left out",
       {{Picture}, {Black}, {Black}, {LeftOut, 2}, {Picture}},
       "4 black, 0 repeated (0 of them late, 0 held back by the recording)"},
      {"a black frame shown again while the recording held the output back",
       {{Picture}, {Black}, {HeldBack, 3}, {Picture}},
       "4 black, 0 repeated (0 of them late, 0 held back by the recording)"},
      {"a late black frame after black: its slot showed the black before it",
       {{Picture}, {Black}, {Black}, {AnsweredLate}, {Picture}},
       "2 black, 0 repeated (0 of them late, 0 held back by the recording)"},
      {"a late frame after black", {{Picture}, {Black}, {Picture}, {AnsweredLate}, {Picture}},
       "2 black, 0 repeated (0 of them late, 0 held back by the recording)"},
      {"nothing playing before Play",
       {{Idle}, {IdleBlack}, {LeftOut, 2}, {Idle}, {HeldBack, 2}, {Idle}, {AnsweredLate}, {Idle}, {Idle}, {Picture}},
       "0 black, 0 repeated (0 of them late, 0 held back by the recording)"},
      {"the playlist's last picture shown again once it stopped",
       {{Picture}, {LeftOut, 1}, {Idle}, {IdleBlack}, {LeftOut, 3}, {Idle}, {AnsweredLate}, {Idle}, {Idle}},
       "0 black, 1 repeated (1 of them late, 0 held back by the recording)"},
  };
  for (const auto& row : cases) EXPECT_EQ(lineFor(row.session), row.said) << row.what;
}

}  // namespace
}  // namespace standin
