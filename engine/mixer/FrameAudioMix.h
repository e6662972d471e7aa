#pragma once
// One output frame's sound, in the engine's format, from what the queue
// player gives for it (QueuePlayerFrameAudio). Outside a transition that is
// the current clip's sound, or silence. During a transition the outgoing clip
// fades out and the incoming one fades in with equal power (cos and sin of a
// quarter turn), each sample at its own time in the transition, so the fade
// follows the pictures exactly; an empty fade stretch (a zero-length
// transition, a movie cut) is a cut.
//
// Interleaved linear PCM: signed 16- and 32-bit integers and 32- and 64-bit
// floats are faded; any other format cuts over at the middle of the fade.

#include <cstdint>

#include "engine/queueplayer/QueuePlayerFrameAudio.h"
#include "platform/media/AudioFormat.h"

namespace engine::mixer {

// Writes `frames` frames (frames x bytes per frame bytes) at `destination`.
// Missing or short sources count as silence.
void mixFrameAudio(const queueplayer::QueuePlayerFrameAudio& audio,
                   const platform::media::AudioStreamBasicDescription& format, std::uint32_t frames,
                   std::uint8_t* destination);

// Adds `frames` frames of `source` (`byteCount` bytes; short ones count as
// silence past their end) to `destination`, sample by sample, limited to the
// format's range: the graphics' sound over the clips'. Any other format than
// those faded keeps `destination` as it is.
void addFrameAudio(const std::uint8_t* source, std::uint32_t byteCount,
                   const platform::media::AudioStreamBasicDescription& format, std::uint32_t frames,
                   std::uint8_t* destination);

// The incoming clip's share (0 to 1) at `seconds` from the transition's start.
double incomingShare(double seconds, double fadeStartSeconds, double fadeEndSeconds);

}  // namespace engine::mixer
