#pragma once
// The sound of one output frame as the queue player has it: the current
// clip's, or during a transition the outgoing and the incoming clip's, each
// moved on with its own pictures, with where the frame lies in the
// transition so the two can be faded sample by sample.
//
// The sample pointers are the clips' own, valid until their next frame; the
// caller copies them at once.

#include <cstdint>

#include "platform/media/SampleBuffer.h"

namespace engine::queueplayer {

struct QueuePlayerFrameAudio {
  struct Source {
    const std::uint8_t* samples = nullptr;  // none: the clip gives no sound this frame
    std::uint32_t byteCount = 0;
  };

  Source current;  // outside a transition
  bool inTransition = false;
  Source outgoing;
  Source incoming;
  // Seconds from the transition's start: the frame's first sample, and the
  // stretch over which the outgoing clip fades out and the incoming one fades
  // in. An empty stretch is a cut at its start.
  double frameStartSeconds = 0;
  double fadeStartSeconds = 0;
  double fadeEndSeconds = 0;
};

// All the queue player gives an output frame besides its picture, taken in
// one step on its queue: the sound, and the current clip's captions and
// timecode for the frame just stepped (none where it has none), and whether
// it plays.
struct QueuePlayerFrameData {
  QueuePlayerFrameAudio audio;
  platform::media::SampleBufferRef closedCaption;
  platform::media::SampleBufferRef timecode;
  // Something moves on air: a clip plays, or a live input shows.
  bool playing = false;
};

}  // namespace engine::queueplayer
