// A movie's packets as sample buffers: video (compressed in a block over the
// packet's data, 'v210' and '2vuy' as pixel buffers over it), audio (header
// bytes skipped, packets counted per format) and captions (atoms, EIA-608
// pairs one per frame, the MXF caption rewrite). The packet's data is
// referenced, never copied, except where the packet has no reference.

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media/readers/ReaderLog.h"
#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "media/readers/movie/PacketInspection.h"
#include "platform/media/PixelFormat.h"

namespace media {

namespace pm = platform::media;

namespace {

// The codec's padding after `end` when the packet's buffer holds it, zero as codecs need it; else none.
std::size_t zeroPaddingAfter(const AVBufferRef& buffer, const std::uint8_t* end) {
  constexpr std::size_t kPadding = AV_INPUT_BUFFER_PADDING_SIZE;
  // The packet may be a slice near the end of a larger buffer, so the range is checked before any
  // byte past the packet is read.
  if (end < buffer.data || end + kPadding > buffer.data + buffer.size) return 0;
  // Bytes that are not all zero may be other data in the same buffer. They are not reported as
  // padding.
  return std::all_of(end, end + kPadding, [](std::uint8_t byte) { return byte == 0; }) ? kPadding : 0;
}

// Bytes [offset, offset + length) of the packet, kept alive by a reference
// to its data (a copy when it has none), with the padding that lets a codec
// read them in place.
std::shared_ptr<pm::BlockBuffer> blockOverPacket(const AVPacket& packet, std::size_t offset, std::size_t length) {
  // A negative packet size counts as 0, so just an empty range could pass. A range outside the
  // packet gives null, which the callers rely on as their bounds check.
  if (!packet.data || offset + length > static_cast<std::size_t>(std::max(packet.size, 0))) return nullptr;
  if (!packet.buf) return pm::BlockBuffer::createWithCopy({packet.data + offset, length});
  // This reference is separate from the packet's own, so the block stays valid after the packet is
  // freed.
  AVBufferRef* reference = av_buffer_ref(packet.buf);
  if (!reference) return nullptr;
  std::uint8_t* bytes = packet.data + offset;
  const std::size_t padding = zeroPaddingAfter(*packet.buf, bytes + length);
  // The release function owns the reference and drops it when the block lets go of the memory. It
  // is mutable because av_buffer_unref sets the pointer to null.
  return pm::BlockBuffer::createWithMemory(
      bytes, length, [reference]() mutable { av_buffer_unref(&reference); }, padding);
}

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
  // Each byte is widened to 32 bits before the shift; a byte of 128 or more shifted by 24 as an
  // int would run into the sign bit.
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

// Bytes one row of a packed uncompressed picture needs.
std::size_t minimumRowBytes(pm::FourCharCode format, std::size_t width) {
  // v210 rows are padded to groups of 48 pixels in 128 bytes: width 1920 needs 40 groups or 5120
  // bytes, width 1280 needs 27 or 3456. The other format takes 2 bytes a pixel, 3840 for 1920.
  return format == pm::kPixelFormat422YpCbCr10 ? (width + 47) / 48 * 128 : width * 2;
}

}  // namespace

// Maps a stream number in the file to the audio track index stored in its tags. -1 stands for a
// stream with no tags or no index, and callers use it to tell that a stream is not an audio track.
std::int32_t CVNFFmpegMovieAssetReader::audioIndexOfStream(int streamIndex) const {
  const auto tags = streamTags_.find(streamIndex);
  if (tags == streamTags_.end()) return -1;
  const auto index = tags->second.find("index");
  return index == tags->second.end() ? -1 : static_cast<std::int32_t>(index->second.integerOr(-1));
}

// Pulls one sample: a waiting timecode first, then a queued caption, then packets until one gives
// a sample. Null comes when nextPacket has no more. The track index may be null if the caller does
// not need it.
pm::SampleBufferRef CVNFFmpegMovieAssetReader::nextSampleBufferForTrackIndex(std::int32_t* trackIndex) {
  if (auto timecode = timecodes_.nextSample()) {
    if (trackIndex) *trackIndex = 0;
    return timecode;
  }
  // These are the further byte pairs of a caption packet already read, so they go out before the
  // next packet.
  if (!ccQueue_.empty()) {
    if (trackIndex) *trackIndex = ccStream_ ? ccStream_->index : 0;
    pm::SampleBufferRef sample = std::move(ccQueue_.front());
    ccQueue_.pop_front();
    return sample;
  }
  AVPacketPtr packet;
  while (nextPacket(packet) == 0) {
    pm::SampleBufferRef sample;
    std::int32_t index = 0;
    if (videoStream_ && packet->stream_index == videoStream_->index) {
      sample = createCMSampleBufferWithVideoPacket(*packet);
      // Pictures decoded just to reach a seek point are marked as not displayed and must not
      // advance the timecodes. A missing mark counts as shown.
      const bool shown = sample && !sample->sampleAttachment(0, pm::kSampleAttachmentKeyDoNotDisplay).boolean().value_or(false);
      if (shown) timecodes_.pictureRead(sample->presentationTimeStamp());
    } else if (ccStream_ && packet->stream_index == ccStream_->index) {
      if (closedCaptionFormatDescription_) sample = createCMSampleBufferWithCCPacket(*packet);
    } else {
      index = audioIndexOfStream(packet->stream_index);
      // Packets of a stream without a track index or a format give no sample, and the loop reads
      // on.
      if (index >= 0 && audioFormatDescriptionForTrackIndex(index)) sample = createCMSampleBufferWithAudioPacket(*packet);
    }
    if (sample) {
      if (trackIndex) *trackIndex = index;
      return sample;
    }
  }
  return nullptr;
}

// Wraps one video packet with times counted from the start offset. Null for an empty packet or
// before the video format is known.
pm::SampleBufferRef CVNFFmpegMovieAssetReader::createCMSampleBufferWithVideoPacket(const AVPacket& packet) {
  if (!videoFormatDescription_ || !packet.data || packet.size <= 0) return nullptr;
  const AVRational timeBase = videoStream_->time_base;
  // Falls back to the frame rate when the packet has no duration.
  const std::int64_t ticks = frameDurationInTimeBase(packet.duration);
  pm::SampleTimingInfo timing;
  timing.duration = pm::MediaTime::make(timeBase.num * ticks, timeBase.den);
  if (packet.pts != AV_NOPTS_VALUE) {
    // The bare offset value can be subtracted because initReading built it in this same scale. At
    // 1/90000, time 183600 less offset 180000 gives 3600, or 0.04 s.
    timing.presentationTimeStamp = pm::MediaTime::make(timeBase.num * packet.pts - startOffset_.value, timeBase.den);
  }
  if (packet.dts != AV_NOPTS_VALUE) {
    timing.decodeTimeStamp = pm::MediaTime::make(timeBase.num * packet.dts - startOffset_.value, timeBase.den);
  }
  if (isUncompressed_) return createUncompressedVideoSample(packet, timing);

  const auto size = static_cast<std::size_t>(packet.size);
  auto block = blockOverPacket(packet, 0, size);
  pm::SampleBufferRef sample;
  if (!block || pm::SampleBuffer::createReady(block, videoFormatDescription_, 1, {timing}, {size}, &sample) !=
                    pm::kSampleBufferNoError) {
    return nullptr;
  }
  const pm::MediaTime seekPoint = seekContext_.seekPoint;
  // Pictures before the seek point go to the decoder, as later ones may refer to them, but are not
  // shown. The comparison is on bare values, so the seek point must be in the stream's own ticks.
  // A time scale of 0 means there is no seek point.
  if (seekPoint.timeScale != 0 && packet.pts != AV_NOPTS_VALUE && packet.pts < seekPoint.value) {
    sample->createSampleAttachmentsIfNeeded();
    sample->setSampleAttachment(0, pm::kSampleAttachmentKeyDoNotDisplay, true);
  }
  return sample;
}

// Lays a pixel buffer over the packet's bytes without unpacking them.
pm::SampleBufferRef CVNFFmpegMovieAssetReader::createUncompressedVideoSample(const AVPacket& packet,
                                                                            const pm::SampleTimingInfo& timing) {
  if (packet.pts == AV_NOPTS_VALUE) logLine(0, "%s missing pts", sourceDescription().c_str());
  const pm::VideoDimensions dimensions = videoFormatDescription_->dimensions();
  const pm::FourCharCode format = videoFormatDescription_->mediaSubType();
  // Also guards the division by the height below.
  if (dimensions.width <= 0 || dimensions.height <= 0) return nullptr;
  const auto width = static_cast<std::size_t>(dimensions.width);
  const auto height = static_cast<std::size_t>(dimensions.height);
  // The row length comes from the packet, so rows padded by the file still line up. A 1920x1080
  // v210 packet of 5529600 bytes gives 5120.
  const std::size_t rowBytes = static_cast<std::size_t>(packet.size) / height;
  // Rows shorter than the format needs would make whoever reads the picture run past the packet's
  // data.
  if (rowBytes < minimumRowBytes(format, width)) {
    logLine(1, "MovieAssetReader: Warning: skipping a short uncompressed packet (%i bytes for %zux%zu)", packet.size,
            width, height);
    return nullptr;
  }
  auto block = blockOverPacket(packet, 0, static_cast<std::size_t>(packet.size));
  if (!block) return nullptr;
  std::shared_ptr<pm::PixelBuffer> image;
  // The pixel buffer keeps the block, and so the packet's data, alive.
  if (pm::PixelBuffer::createWithBytes(width, height, format, block->data(), rowBytes, [block] {}, &image) !=
      pm::kCVReturnSuccess) {
    return nullptr;
  }
  // Made from the first picture and shared by all later ones.
  if (!uncompressedVideoFormatDescription_) {
    uncompressedVideoFormatDescription_ = pm::FormatDescription::createForPixelBuffer(*image);
  }
  pm::SampleBufferRef sample;
  pm::SampleBuffer::createForImageBuffer(image, uncompressedVideoFormatDescription_, timing, &sample);
  return sample;
}

// Wraps one audio packet, which may hold many samples, after cutting off header bytes that are not
// part of the sound data.
pm::SampleBufferRef CVNFFmpegMovieAssetReader::createCMSampleBufferWithAudioPacket(const AVPacket& packet) {
  if (!packet.data || packet.size <= 0) return nullptr;
  const AVStream* stream = formatContext_->streams[packet.stream_index];
  const std::int32_t index = audioIndexOfStream(packet.stream_index);
  const pm::FormatDescriptionRef format = index >= 0 ? audioFormatDescriptionForTrackIndex(index) : nullptr;
  const pm::AudioStreamBasicDescription* description = format ? format->audioStreamBasicDescription() : nullptr;
  if (!description) return nullptr;

  const std::span<const std::uint8_t> bytes{packet.data, static_cast<std::size_t>(packet.size)};
  std::size_t skipped = 0;
  // DVD PCM packets begin with a 3-byte header; a shorter packet is skipped whole and ends at the
  // size test below.
  if (stream->codecpar->codec_id == AV_CODEC_ID_PCM_DVD) skipped = std::min<std::size_t>(3, bytes.size());
  // The format describes bare AAC frames, so an ADTS header in front of them must not reach the
  // decoder.
  if (description->formatID == pm::fourCC("aac ")) skipped = adtsHeaderLength(bytes);
  const std::size_t size = bytes.size() - skipped;
  if (size == 0) return nullptr;
  const AudioPacketLayout layout =
      audioPacketLayout(description->formatID, size, ac3FrameSize_, description->bytesPerPacket);

  const AVRational timeBase = stream->time_base;
  pm::SampleTimingInfo timing;
  if (packet.pts != AV_NOPTS_VALUE) {
    // Subtracted as media times, not as bare values: the audio time base usually differs from the
    // video one in which the offset is kept.
    timing.presentationTimeStamp = pm::MediaTime::make(packet.pts * timeBase.num, timeBase.den) - startOffset_;
  }
  const auto sampleRate = static_cast<std::int32_t>(description->sampleRate);
  // The duration is that of one sample in the buffer. A single packet takes the container's value;
  // several take frames per packet over sample rate, 1/48000 s for PCM with one frame a packet at
  // 48 kHz. The minimum of 1 covers formats that state 0 frames.
  if (layout.count == 1 && packet.duration > 0) {
    timing.duration = pm::MediaTime::make(packet.duration * timeBase.num, timeBase.den);
  } else if (sampleRate > 0) {
    timing.duration = pm::MediaTime::make(std::max<std::uint32_t>(description->framesPerPacket, 1), sampleRate);
  }
  auto block = blockOverPacket(packet, skipped, size);
  pm::SampleBufferRef sample;
  if (!block) return nullptr;
  // Varying packets list a size each, equal packets give one size that stands for all, and a lone
  // packet gives its whole length.
  std::vector<std::size_t> sizes;
  if (!layout.descriptions.empty()) {
    for (const auto& each : layout.descriptions) sizes.push_back(each.dataByteSize);
  } else if (description->bytesPerPacket > 0 && layout.count > 1) {
    sizes.push_back(description->bytesPerPacket);
  } else if (layout.count == 1) {
    sizes.push_back(size);
  }
  pm::SampleBuffer::createReady(block, format, layout.count, {timing}, std::move(sizes), &sample,
                                layout.descriptions);
  return sample;
}

pm::SampleBufferRef CVNFFmpegMovieAssetReader::createCaptionSample(const AVPacket& packet, std::size_t offset,
                                                                  std::size_t size,
                                                                  const pm::SampleTimingInfo& timing) {
  // The range is checked in there, so an offset or size outside the packet ends as a null sample.
  auto block = blockOverPacket(packet, offset, size);
  pm::SampleBufferRef sample;
  if (block) pm::SampleBuffer::createReady(block, closedCaptionFormatDescription_, 1, {timing}, {size}, &sample);
  return sample;
}

// The packet is not const because the MXF branch writes an atom header into it. One packet can
// give several samples: the first is returned and the rest are queued.
pm::SampleBufferRef CVNFFmpegMovieAssetReader::createCMSampleBufferWithCCPacket(AVPacket& packet) {
  if (!packet.data || packet.size <= 0 || !closedCaptionFormatDescription_) return nullptr;
  const auto size = static_cast<std::size_t>(packet.size);
  const AVRational timeBase = ccStream_->time_base;
  pm::SampleTimingInfo whole;
  whole.presentationTimeStamp = pm::MediaTime::make(packet.pts, timeBase.den);
  whole.duration = pm::MediaTime::make(packet.duration, timeBase.den);
  const pm::FourCharCode type = closedCaptionFormatDescription_->mediaType();
  const pm::FourCharCode subtype = closedCaptionFormatDescription_->mediaSubType();

  if (assetType() == kAssetTypeMXF) {
    // These two formats take the packet as it is, without an atom around it.
    if ((type == pm::kMediaTypeSubtitle && subtype == pm::fourCC("op47")) ||
        (type == pm::kMediaTypeMetadata && subtype == pm::fourCC("VANC"))) {
      return createCaptionSample(packet, 0, size, whole);
    }
    // The caption data packet becomes a 'ccdp' atom in place; its count is byte 18.
    const std::size_t count = size > 18 ? packet.data[18] : 0;
    // Bytes 0 to 18 and the counted payload must all be there. Making the packet writable copies
    // data that is shared, so other holders of it do not see the header written below.
    if (size < 19 || size < count + 19 || av_packet_make_writable(&packet) < 0) {
      logLine(1, "MovieAssetReader: Warning: skipping a short caption packet (%zu bytes)", size);
      return nullptr;
    }
    const auto atomSize = static_cast<std::uint32_t>(count + 8);
    const std::uint8_t header[8] = {static_cast<std::uint8_t>(atomSize >> 24), static_cast<std::uint8_t>(atomSize >> 16),
                                    static_cast<std::uint8_t>(atomSize >> 8), static_cast<std::uint8_t>(atomSize),
                                    'c', 'c', 'd', 'p'};
    // The 8 header bytes fill 11 to 18, over the count byte, and so end right where the payload
    // starts at 19. A count of 73 makes an atom of 81 bytes, from 11 to 91, in a packet of at
    // least 92.
    std::copy(std::begin(header), std::end(header), packet.data + 11);
    return createCaptionSample(packet, 11, count + 8, whole);
  }

  if (assetType() != kAssetTypeQuickTimeMovie && assetType() != kAssetTypeZiraInput) return nullptr;
  const bool eia608 = ccStream_->codecpar->codec_id == AV_CODEC_ID_EIA_608;
  // A packet under 8 bytes cannot hold an atom header; the zeros make the atom test fail.
  const std::uint32_t atomSize = size >= 8 ? bigEndian32(packet.data) : 0;
  const pm::FourCharCode atomType = size >= 8 ? bigEndian32(packet.data + 4) : 0;
  const bool atom = atomSize >= 8 && atomSize <= size && (atomType == pm::fourCC("cdat") || atomType == pm::fourCC("ccdp"));
  if (atom && !eia608) return createCaptionSample(packet, 0, size, whole);
  if (!eia608) return nullptr;

  // Where the byte pairs of the first field are: after the 'cdat' header, or,
  // as the demuxer hands QuickTime 608 tracks over, in caption triplets
  // (marker, pair) whose marker says "valid, first field".
  std::vector<std::size_t> pairs;
  if (atom) {
    // Steps through the pairs up to the atom's own end, not the packet's. An atom of 12 bytes has
    // pairs at 8 and 10; a single byte left over is ignored.
    for (std::size_t offset = 8; offset + 2 <= atomSize; offset += 2) pairs.push_back(offset);
  } else if (size % 3 == 0) {
    constexpr std::uint8_t kMarkerBits = 0x07, kValidFirstField = 0x04;
    for (std::size_t offset = 0; offset + 3 <= size; offset += 3) {
      // The low three bits hold the valid flag and the field type: 0xFC gives 4 and is taken, 0xFD
      // gives 5, the second field, and is passed over. The pair starts one byte after its marker.
      if ((packet.data[offset] & kMarkerBits) == kValidFirstField) pairs.push_back(offset + 1);
    }
  }
  // Converted to the caption stream's scale so that it can be added to the packet's time tick by
  // tick.
  const pm::MediaTime frame =
      frameDuration().convertScale(timeBase.den, pm::MediaTimeRoundingMethod::QuickTime);
  pm::SampleBufferRef first;
  std::int64_t pts = packet.pts;
  for (const std::size_t offset : pairs) {
    pm::SampleTimingInfo timing;
    timing.presentationTimeStamp = pm::MediaTime::make(pts, timeBase.den);
    timing.duration = frame;
    // Advances before the sample is made, so a pair that fails leaves a gap and does not shift the
    // ones after it. Pairs from time 0 with frames of 1001 ticks start at 0, 1001 and 2002.
    pts += frame.isValid() ? frame.value : 0;
    auto sample = createCaptionSample(packet, offset, 2, timing);
    if (!sample) continue;
    if (!first) {
      first = std::move(sample);
    } else {
      // nextSampleBufferForTrackIndex empties this queue in order before it reads another packet,
      // which keeps the pairs in time order.
      ccQueue_.push_back(std::move(sample));
    }
  }
  // Null when no pair was found, as in a packet with second-field data alone; the caller then
  // reads on.
  return first;
}

}  // namespace media
