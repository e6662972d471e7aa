#pragma once
// One clip held back until the test lets it go, as a busy machine delays a
// clip: its opening (the reader's examination waits), or its first pictures
// (while held, its movie reader answers that nothing has arrived yet, as a
// slow stream's does, and its session asks again on the clock). Other clips
// read as usual. The movie reader is registered for the object's lifetime.

#include <filesystem>
#include <memory>

#include "media/readers/AssetReaderRegistry.h"

namespace item_fakes {

struct HeldClipState;

class HeldBackClip {
 public:
  enum class Hold { Reading, Opening };

  explicit HeldBackClip(const std::filesystem::path& clip, Hold hold = Hold::Reading);
  // Readers already made read on.
  ~HeldBackClip() { release(); }
  HeldBackClip(const HeldBackClip&) = delete;
  HeldBackClip& operator=(const HeldBackClip&) = delete;

  // From now on the clip opens and reads as any other; openings held start now.
  void release();
  // Reads answered with nothing so far, or openings held back.
  int timesHeld() const;

 private:
  const std::shared_ptr<HeldClipState> state_;
  media::ScopedAssetReaderRegistration registration_;
};

}  // namespace item_fakes
