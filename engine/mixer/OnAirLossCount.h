#pragma once
// The frames the output lost on air, counted slot by slot as a viewer sees
// them. Each slot shows one picture: the frame handed out for it, or, when the
// output left it out (its pull held back past the slot's air time) or the
// frame came after its time, the picture before again. A slot that went out
// black counts as black however it came to be (sent black for want of a frame
// ready in time, or a black frame shown again); a picture shown again counts
// as repeated, by its cause. Nothing counts while nothing plays: a lost slot
// counts only when something played in the frame on either side of it.
//
// The output tells its late and left-out slots as running counts, a late
// answer only after it; a pull's jump in slot numbers tells the slots left out
// before it, so the rest of what the counts grew by since the pull before is
// that pull's own slot, answered late: it showed the frame before again, and
// the late frame's own loss (black, a clip's repeat) is not counted.
//
// Thread-safe: the pulls come one at a time, the counts are read from anywhere.

#include <cstdint>
#include <mutex>
#include <optional>

namespace engine::mixer {

class OnAirLossCount {
 public:
  struct Counts {
    std::uint64_t black = 0;      // slots that went out black
    std::uint64_t repeated = 0;   // pictures a clip repeated for want of a new one decoded in time
    std::uint64_t latePulls = 0;  // pictures shown again in a slot whose frame came late or was left out
    std::uint64_t heldBack = 0;   // pictures shown again in a slot the output's recording held it back past
    bool operator==(const Counts&) const = default;
  };

  // A frame handed out for the output's next slot.
  struct Frame {
    bool black = false;             // its picture is black
    bool sentForWant = false;       // black because no frame was ready in time
    bool playing = false;           // something played in it
    std::uint32_t repeatedPictures = 0;  // pictures of it a clip repeated
  };

  // A run of the output starts: its counts of late and held-back slots so
  // far. Before its first frame the output shows black.
  void outputStarts(std::uint64_t latePulls, std::uint64_t heldBack);
  // The output pulls for slot `slot`, having counted this many late and held-back slots so far.
  void outputPulls(std::uint64_t slot, std::uint64_t latePulls, std::uint64_t heldBack);
  // What the last pull was handed.
  void handedOut(const Frame& frame);

  // Since the count was made.
  Counts counts() const;

 private:
  // Slots from the first: black before the first frame. Under mutex_.
  void startSlots();
  // `slots` slots showed `shown` again before `next` went out.
  void countShownAgain(const Frame& shown, const Frame& next, std::uint64_t slots, std::uint64_t Counts::*cause);

  struct SlotsShownAgain {
    std::uint64_t lateAnswer = 0;   // the slot of the pull before, answered late
    std::uint64_t leftOutLate = 0;  // slots left out before this pull
    std::uint64_t leftOutHeld = 0;  // those of them the recording held the output back past
  };

  mutable std::mutex mutex_;
  Counts counts_;  // guarded by mutex_
  // The run under way; guarded by mutex_.
  std::optional<std::uint64_t> lastSlot_;
  std::uint64_t outputLatePulls_ = 0;
  std::uint64_t outputHeldBack_ = 0;
  Frame lastFrame_{.black = true};
  Frame frameBeforeLast_{.black = true};
  Counts lastFrameLost_;  // what the last frame's own slot was counted as
  SlotsShownAgain pending_;
};

}  // namespace engine::mixer
