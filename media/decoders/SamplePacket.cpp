/*
 * Turns a compressed sample into an AVPacket, without copying where it can. A block with enough
 * zero padding is wrapped as a read-only buffer that shares ownership of it; another block is
 * copied into a fresh packet and counted. Both ways fill data and size, and then the sample's
 * times go on the packet. A failure on either way frees the packet and gives nullptr.
 */
#include "media/decoders/SamplePacket.h"

#include <algorithm>
#include <atomic>
#include <climits>

extern "C" {
#include <libavcodec/packet.h>
}

namespace media {
namespace {

namespace pm = platform::media;

std::atomic<std::uint64_t> copiedPackets{0};

using HeldBlock = std::shared_ptr<pm::BlockBuffer>;

void releaseHeldBlock(void* opaque, std::uint8_t*) { delete static_cast<HeldBlock*>(opaque); }

// The block's own memory, read-only to the codec: a writer copies first.
bool referenceBlock(AVPacket* packet, const HeldBlock& block) {
  // This heap-held reference keeps the block alive while libavcodec holds the buffer, which may be
  // longer than the sample lives.
  auto* held = new HeldBlock(block);
  packet->buf = av_buffer_create(block->data(), block->dataLength() + block->zeroPadding(), releaseHeldBlock, held,
                                 AV_BUFFER_FLAG_READONLY);
  // A failed av_buffer_create does not run the release callback, so the holder is deleted here.
  if (!packet->buf) {
    delete held;
    return false;
  }
  packet->data = block->data();
  packet->size = static_cast<int>(block->dataLength());
  return true;
}

bool copyBlock(AVPacket* packet, const pm::BlockBuffer& block) {
  if (av_new_packet(packet, static_cast<int>(block.dataLength())) < 0) return false;
  std::copy(block.bytes().begin(), block.bytes().end(), packet->data);
  copiedPackets.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace

AVPacket* createPacketForSample(const pm::SampleBuffer& sample) {
  const HeldBlock block = sample.dataBuffer();
  // AVPacket sizes are int, so the length must leave room for the padding below INT_MAX.
  if (!block || block->dataLength() > static_cast<std::size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return nullptr;
  AVPacket* packet = av_packet_alloc();
  if (!packet) return nullptr;
  const bool made = block->zeroPadding() >= AV_INPUT_BUFFER_PADDING_SIZE ? referenceBlock(packet, block)
                                                                          : copyBlock(packet, *block);
  if (!made) {
    av_packet_free(&packet);
    return nullptr;
  }
  const pm::MediaTime pts = sample.presentationTimeStamp();
  const pm::MediaTime dts = sample.decodeTimeStamp();
  // The times keep the sample's own time scale; nothing is rescaled here.
  packet->pts = pts.isValid() ? pts.value : AV_NOPTS_VALUE;
  packet->dts = dts.isValid() ? dts.value : AV_NOPTS_VALUE;
  packet->duration = sample.duration().isValid() ? sample.duration().value : 0;
  return packet;
}

std::uint64_t copiedSamplePackets() { return copiedPackets.load(std::memory_order_relaxed); }

}  // namespace media
