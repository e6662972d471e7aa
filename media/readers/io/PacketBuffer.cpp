/*
 * Keeps demuxed packets in a queue that owns them until they are taken out, dropped or cleared.
 * Packets normally enter at the tail and leave at the head, but they can also be put back in
 * front, or found and taken by stream without disturbing the order of the rest.
 */
#include "media/readers/io/PacketBuffer.h"

#include <cinttypes>

extern "C" {
#include <libavcodec/packet.h>
}

#include "foundation/log/CVNLogController.h"

namespace media {

void AVPacketFree::operator()(AVPacket* packet) const { av_packet_free(&packet); }

void PacketBuffer::bufferPacket(AVPacketPtr packet) {
  // Null is ignored here and in pushFront, so the searches below can dereference each entry
  // unchecked.
  if (packet) packets_.push_back(std::move(packet));
}

AVPacketPtr PacketBuffer::nextBufferedPacket() {
  if (packets_.empty()) return nullptr;
  AVPacketPtr packet = std::move(packets_.front());
  packets_.pop_front();
  return packet;
}

AVPacketPtr PacketBuffer::nextBufferedVideoPacket(int streamIndex) {
  for (auto it = packets_.begin(); it != packets_.end(); ++it) {
    if ((*it)->stream_index != streamIndex) continue;
    AVPacketPtr packet = std::move(*it);
    packets_.erase(it);
    return packet;
  }
  return nullptr;
}

const AVPacket* PacketBuffer::bufferedPacketOfStream(int streamIndex, std::size_t ordinal) const {
  for (const auto& packet : packets_) {
    if (packet->stream_index != streamIndex) continue;
    // With buffered streams 0, 1, 0, 1, asking for stream 1 and ordinal 1 passes the second entry
    // and returns the fourth. The buffer still owns it, so the pointer ends with the packet's
    // removal.
    if (ordinal == 0) return packet.get();
    --ordinal;
  }
  return nullptr;
}

AVPacket* PacketBuffer::bufferedPacketOfStream(int streamIndex, std::size_t ordinal) {
  return const_cast<AVPacket*>(static_cast<const PacketBuffer*>(this)->bufferedPacketOfStream(streamIndex, ordinal));
}

// To put back several packets in their old order, push the last one first.
void PacketBuffer::pushFront(AVPacketPtr packet) {
  if (packet) packets_.push_front(std::move(packet));
}

void PacketBuffer::removePacketsIf(const std::function<bool(const AVPacket&)>& predicate) {
  std::erase_if(packets_, [&](const AVPacketPtr& packet) { return predicate(*packet); });
}

void PacketBuffer::clearPacketBuffer() { packets_.clear(); }

void PacketBuffer::logBufferedPacketList() const {
  const auto log = foundation::CVNLogController::sharedLogController();
  log->logMessageWithLevel(3, false, "MovieAssetReader: %zu buffered packet(s)", packets_.size());
  for (const auto& packet : packets_) {
    log->logMessageWithLevel(
        3, false, "MovieAssetReader: buffered packet: stream %i pts %" PRId64 " dts %" PRId64 " size %i flags %i",
        packet->stream_index, packet->pts, packet->dts, packet->size, packet->flags);
  }
}

}  // namespace media
