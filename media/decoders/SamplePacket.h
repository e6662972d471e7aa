#pragma once
// A compressed sample as a codec's packet. The bytes are referenced in place
// when the sample's block carries the zero padding codecs read past the end
// (the movie reader's packets do); only other blocks are copied. A copy of a
// 1080 frame's packet costs more than the copy itself: the fresh memory it
// lands in faults page by page.

#include <cstdint>

#include "platform/media/SampleBuffer.h"

struct AVPacket;

namespace media {

// A packet over the sample's bytes with its presentation, decode time and
// duration; nullptr without bytes or when memory is short. Freed by the caller.
AVPacket* createPacketForSample(const platform::media::SampleBuffer& sample);

// Packets made by copying their bytes, in this process so far.
std::uint64_t copiedSamplePackets();

}  // namespace media
