// Reading a movie's packets: the start of reading (start offset, MPEG-2
// time repair, the page ring sized from the frames), packets in file order
// with H.264 key frames and MPEG-2 times repaired, the out point with the
// packets held past it, and the end of the file.

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media/readers/ReaderLog.h"
#include "media/parsers/CVNMPEG2Utilities.h"
#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "media/readers/movie/PacketInspection.h"
#include "media/readers/movie/ReadingLayout.h"

namespace media {

namespace pm = platform::media;

namespace {

// How many video packets with a presentation time initReading looks at. More than one is needed
// because packets come in decode order, where the earliest picture shown need not be first.
constexpr int kExaminedVideoPackets = 10;
// 4 MiB, the lower bound for the bytes held past the out point when the page ring is smaller than
// that.
constexpr std::int64_t kSmallestBeyondOutPointCap = 4 << 20;

}  // namespace

// Length of one picture in ticks of the video stream's time base. The packet's own duration wins;
// otherwise it is worked out from the frame rate.
std::int64_t CVNFFmpegMovieAssetReader::frameDurationInTimeBase(std::int64_t packetDuration) const {
  if (packetDuration > 0) return packetDuration;
  const AVRational timeBase = videoStream_->time_base;
  // The real base rate can be 0/x; the average rate, then 25 frames a second, stand in.
  AVRational rate = videoStream_->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = videoStream_->avg_frame_rate;
  // With no usable rate the length is 1/25 s: a time base of 1/90000 gives 3600 ticks.
  if (rate.num <= 0 || rate.den <= 0 || timeBase.num <= 0) return timeBase.den / 25;
  // One frame lasts den/num seconds: 30000/1001 frames a second in a time base of 1/90000 gives
  // 3003.
  const pm::MediaTime frame = pm::MediaTime::make(rate.den, rate.num).convertScale(timeBase.den,
                                                                                   pm::MediaTimeRoundingMethod::QuickTime);
  // The converted value counts units of 1/den second, while one tick is num/den second, hence the
  // division.
  return frame.isValid() ? frame.value / timeBase.num : timeBase.den / 25;
}

// Estimates the bytes per picture as file size over picture count, so audio and container bytes
// are spread over the pictures. A result of 0 means that no estimate could be made.
std::int64_t CVNFFmpegMovieAssetReader::averageFrameSize(std::int64_t lastPacketDuration) const {
  const pm::MediaTime total = duration();
  const AVRational timeBase = videoStream_->time_base;
  if (!total.isValid() || total.value <= 0 || timeBase.num <= 0) return 0;
  const std::int64_t frameTicks = frameDurationInTimeBase(lastPacketDuration);
  if (frameTicks <= 0) return 0;
  // Both sides of the division are in units of 1/den second. Ten seconds at 90000 with 3000 ticks
  // a frame make 300 frames, so a file of 30,000,000 bytes averages 100,000.
  const std::int64_t frames =
      total.convertScale(timeBase.den, pm::MediaTimeRoundingMethod::QuickTime).value / (frameTicks * timeBase.num);
  struct stat status {};
  // The frame count is tested here because a movie shorter than one frame rounds to 0 and would be
  // divided by below.
  if (frames <= 0 || ::fstat(fileContext_.fd(), &status) != 0) return 0;
  return static_cast<std::int64_t>(status.st_size) / frames;
}

// Sizes the page ring from the largest packet and last duration that initReading found, the
// average frame size, and the file system's block size.
void CVNFFmpegMovieAssetReader::allocateReadingPages(std::int64_t largestPacket, std::int64_t lastPacketDuration) {
  struct stat status {};
  // A failed fstat passes 0 on as the given block size.
  const std::int64_t given = ::fstat(fileContext_.fd(), &status) == 0 ? status.st_blksize : 0;
  const std::int64_t blockSize = readingBlockSize(given);
  // Once per opening: written whole, never folded with another reader's.
  logReaderLine(3, false, "MovieAssetReader: Using block size: %i (block size given by fstat: %i)",
                static_cast<int>(blockSize), static_cast<int>(given));
  const std::int64_t average = averageFrameSize(lastPacketDuration);
  const std::int64_t readSize = readingPageSize(blockSize, average, largestPacket);
  logReaderLine(3, false, "MovieAssetReader: Read size: %li (average frame size from file: %lli)",
                static_cast<long>(readSize), static_cast<long long>(average));
  fileContext_.allocateMemoryPages(readingPageCount(numberOfAudioTracks()), static_cast<std::uint64_t>(readSize));
}

// Prepares reading by looking at the first video packets inside the packet buffer. They are not
// taken out, so nextPacket still delivers them. Without a format context or a video stream nothing
// is set up.
void CVNFFmpegMovieAssetReader::initReading() {
  if (!formatContext_ || !videoStream_) return;
  const AVRational timeBase = videoStream_->time_base;
  const bool repairsMPEG2 =
      videoStream_->codecpar->codec_id == AV_CODEC_ID_MPEG2VIDEO && assetType() != kAssetTypeQuickTimeMovie;
  std::int64_t smallestPTS = std::numeric_limits<std::int64_t>::max();
  std::int64_t largestPacket = 0;
  std::int64_t lastDuration = 0;
  int examined = 0;
  int reads = 0;
  // The ordinal moves on for each video packet, examined only for those with a presentation time,
  // so untimed packets do not use up the ten.
  for (std::size_t ordinal = 0; examined < kExaminedVideoPackets; ++ordinal) {
    AVPacket* packet = packetBuffer_.bufferedPacketOfStream(videoStream_->index, ordinal);
    // The read budget is shared by all rounds of the outer loop. It bounds the work on a file
    // whose video starts late or has few timed packets, as packets of other streams count as reads
    // too.
    while (!packet && reads < kFirstPacketReadBudget && !readFailed_) {
      ++reads;
      if (nextPacketAndBufferIt() < 0) {
        readFailed_ = true;
        break;
      }
      packet = packetBuffer_.bufferedPacketOfStream(videoStream_->index, ordinal);
    }
    if (!packet) break;
    noteFirstVideoDecodeTime(*packet);
    if (packet->pts == AV_NOPTS_VALUE) continue;
    ++examined;
    std::int64_t frameType = 0;
    std::int32_t temporalOrder = -1;
    // localReadFrame may have run this on the packet already. It is run again because the group
    // start must belong to the packet being compared, not to the last one read.
    if (repairsMPEG2 && extractPtsFromMPEG2Header(*packet, &frameType, &temporalOrder)) {
      if (frameType == 3) hasBFrames_ = true;
      const std::int64_t expected = gopStartPTS_ + packet->duration * temporalOrder;
      // Learns how far the container's times lie from those computed by temporal order. A key
      // picture at 18000 with order 2 and duration 3000 is its own group start, so 24000 is
      // expected and the offset becomes -6000. An untimed picture of order 0 in that group then
      // gets 18000 - 6000 = 12000.
      if (gopStartKnown_ && expected != packet->pts) mpeg2OffsetToAddToComputePTS_ = packet->pts - expected;
    }
    smallestPTS = std::min(smallestPTS, packet->pts);
    largestPacket = std::max<std::int64_t>(largestPacket, packet->size);
    lastDuration = packet->duration;
  }
  // The flag has done its work of stopping the loop; an end of file met while looking ahead must
  // not outlast this method.
  readFailed_ = false;
  // Kept in units of 1/den second of the video time base. The video sample code subtracts the bare
  // value, so this scale must not change. With no timed packet the offset is 0.
  startOffset_ = pm::MediaTime::make(examined > 0 ? smallestPTS * timeBase.num : 0, timeBase.den);
  // Clears an earlier seek point, so that pictures are not marked as hidden on its account.
  seekContext_ = SeekContext{};
  startTimecodeCount();
  // Comes last because the page size depends on the packets examined above.
  if (fileContext_.fd() >= 0) allocateReadingPages(largestPacket, lastDuration);
}

// The one place where packets leave the demuxer. Repairs are made here, so buffered and directly
// delivered packets both carry them. Returns the library's result, negative at the end or on an
// error.
int CVNFFmpegMovieAssetReader::localReadFrame(AVPacket* packet) {
  const int result = av_read_frame(formatContext_, packet);
  if (result < 0) return result;
  ++packetsReadFromFile_;
  if (!videoStream_ || packet->stream_index != videoStream_->index) return result;
  const AVCodecID codec = videoStream_->codecpar->codec_id;
  if (codec == AV_CODEC_ID_H264) {
    checkFrameType(*packet);
  } else if (codec == AV_CODEC_ID_MPEG2VIDEO) {
    // Cloned before the repair below, so the kept packet has the flags and times the container
    // gave it.
    if (!firstMPEGPacket_) firstMPEGPacket_.reset(av_packet_clone(packet));
    if (assetType() != kAssetTypeQuickTimeMovie) {
      std::int64_t frameType = 0;
      std::int32_t temporalOrder = -1;
      // The two results are not used; the call is made for what it changes in the packet and in
      // the group start.
      extractPtsFromMPEG2Header(*packet, &frameType, &temporalOrder);
    }
  }
  return result;
}

// Adds the key flag when the H.264 data shows a key frame. It does not clear a flag the container
// set.
void CVNFFmpegMovieAssetReader::checkFrameType(AVPacket& packet) {
  if (packet.data && packet.size > 0 &&
      h264PacketIsKeyFrame({packet.data, static_cast<std::size_t>(packet.size)})) {
    packet.flags |= AV_PKT_FLAG_KEY;
  }
}

// Reads picture type and temporal order from the MPEG-2 data, follows the start of the group of
// pictures, and fills in a missing presentation time. True means the header was parsed, not that a
// time was changed. On false the outputs stay 0 and -1.
bool CVNFFmpegMovieAssetReader::extractPtsFromMPEG2Header(AVPacket& packet, std::int64_t* frameType,
                                                          std::int32_t* temporalOrder) {
  *frameType = 0;
  *temporalOrder = -1;
  if (!packet.data || packet.size <= 0) return false;
  std::int64_t type = 0;
  std::int32_t order = 0;
  if (!CVNMPEG2Utilities::parseBufferForFrameTypeTemporalOrder({packet.data, static_cast<std::size_t>(packet.size)},
                                                              &type, &order)) {
    return false;
  }
  if (type == 1) packet.flags = AV_PKT_FLAG_KEY;
  if ((type == 1 || (packet.flags & AV_PKT_FLAG_KEY)) && packet.pts != AV_NOPTS_VALUE) {
    gopStartPTS_ = packet.pts;
    gopStartKnown_ = true;
  }
  // Needs a known group start. Order 2, duration 3003, start 90000 and offset 0 give 96006.
  if (packet.pts == AV_NOPTS_VALUE && gopStartKnown_) {
    packet.pts = order * packet.duration + gopStartPTS_ + mpeg2OffsetToAddToComputePTS_;
    logLine(1, "MovieAssetReader: Setting pts %" PRId64 " for dts %" PRId64, packet.pts, packet.dts);
  }
  *frameType = type;
  *temporalOrder = order;
  return true;
}

// Reads one packet of whatever stream comes next and queues it. Returns 0, or a negative library
// error with nothing queued.
int CVNFFmpegMovieAssetReader::nextPacketAndBufferIt() {
  AVPacketPtr packet(av_packet_alloc());
  if (!packet) return AVERROR(ENOMEM);
  const int result = localReadFrame(packet.get());
  if (result < 0) return result;
  // Without a reference count the data may lie in memory the demuxer uses again on its next read,
  // and a queued packet has to outlive that.
  if (assetType() == kAssetTypeDV && !packet->buf) av_packet_make_refcounted(packet.get());
  packetBuffer_.bufferPacket(std::move(packet));
  return 0;
}

// Tests a packet against the out point in its own stream's scale. Without a valid out point no
// packet is beyond it.
bool CVNFFmpegMovieAssetReader::isBeyondOutPoint(const AVPacket& packet) const {
  const pm::MediaTime out = outPoint();
  if (!out.isValid() || packet.stream_index < 0 ||
      static_cast<unsigned>(packet.stream_index) >= formatContext_->nb_streams) {
    return false;
  }
  const AVRational timeBase = formatContext_->streams[packet.stream_index]->time_base;
  // The out point counts from zero, packet times from the file's own start, so the start offset is
  // added. Out point 10 s and offset 1 s at 1/90000 give 990000, and a packet at exactly 990000 is
  // already beyond.
  const pm::MediaTime limit =
      pm::add(out, startOffset_).convertScale(timeBase.den, pm::MediaTimeRoundingMethod::QuickTime);
  // Decode time comes first because packets arrive in that order: a picture decoded before the
  // limit but shown after it is still delivered. nextPacket lets no packet get here without at
  // least one of the two times.
  const std::int64_t time = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
  return limit.isValid() && time * timeBase.num >= limit.value;
}

bool CVNFFmpegMovieAssetReader::pastOutPointInEveryStreamScale(const AVPacket& packet) const {
  // A live stream has no end to read on to: its one packet's decode time is
  // held against the out point in the scale of the video and of each audio stream.
  const std::int64_t time = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
  const pm::MediaTime limitTime = pm::add(outPoint(), startOffset_);
  for (unsigned index = 0; index < formatContext_->nb_streams; ++index) {
    const AVStream* stream = formatContext_->streams[index];
    // Streams that are neither the video nor a tagged audio track, such as captions, do not hold
    // the end back.
    if (stream != videoStream_ && audioIndexOfStream(static_cast<int>(index)) < 0) continue;
    const pm::MediaTime limit = limitTime.convertScale(stream->time_base.den, pm::MediaTimeRoundingMethod::QuickTime);
    // One scale in which the time is still short of the limit is enough to go on reading. For a
    // limit of 2 s, a time of 100000 is past 96000 at 1/48000 but not past 180000 at 1/90000.
    if (!limit.isValid() || time * stream->time_base.num < limit.value) return false;
  }
  return true;
}

// A stream without tags is passed over; no entry is created for it.
void CVNFFmpegMovieAssetReader::setStreamBeyondOutPoint(int streamIndex, bool beyond) {
  const auto it = streamTags_.find(streamIndex);
  if (it != streamTags_.end()) it->second["isBeyondOutPoint"] = beyond;
}

// Streams whose tags lack the entry are not waited for, and with no tags at all the answer is
// true.
bool CVNFFmpegMovieAssetReader::allStreamsBeyondOutPoint() {
  for (const auto& [index, tags] : streamTags_) {
    const auto it = tags.find("isBeyondOutPoint");
    if (it != tags.end() && !it->second.booleanOr(false)) return false;
  }
  return true;
}

// Takes ownership of a packet past the out point, so that updateOutPoint can hand it back if the
// out point moves later.
void CVNFFmpegMovieAssetReader::addBeyondOutPointPacket(AVPacketPtr packet) {
  // Past the cap the packets are dropped: an extension then seeks instead.
  const std::int64_t ring = static_cast<std::int64_t>(fileContext_.memoryPageSize()) * fileContext_.numberOfMemoryPages();
  const std::int64_t cap = std::max(ring, kSmallestBeyondOutPointCap);
  // After the first drop all later packets are dropped too, even small ones that would fit. The
  // held packets thus stay an unbroken run from the out point on.
  if (beyondOutPointOverflow_ || beyondOutPointBytes_ + packet->size > cap) {
    beyondOutPointOverflow_ = true;
    return;
  }
  beyondOutPointBytes_ += packet->size;
  beyondOutPointPackets_.push_back(std::move(packet));
}

// Keeps the first decode time seen. initReading and nextPacket both call it, so a packet met twice
// must not change the result. A picture with a presentation time but no decode time before that
// point is remembered for finishReadingAtEnd.
void CVNFFmpegMovieAssetReader::noteFirstVideoDecodeTime(const AVPacket& packet) {
  if (firstVideoDTSKnown_) return;
  if (packet.dts == AV_NOPTS_VALUE) {
    untimedLeadingPictures_ = untimedLeadingPictures_ || packet.pts != AV_NOPTS_VALUE;
    return;
  }
  firstVideoDTS_ = packet.dts;
  firstVideoDTSKnown_ = true;
}

void CVNFFmpegMovieAssetReader::finishReadingAtEnd() {
  finishedReading_ = true;
  if (!lastDTSKnown_ || !shouldUpdateDurationWhenReadingAfterEOF() || !firstVideoDTSKnown_) return;
  // Decode times measure what was read, except where the first pictures
  // carry none (Matroska before B-frames): they would fall short by the
  // pictures before the first decode time, so the end of the last picture shown counts.
  const AVRational timeBase = videoStream_->time_base;
  const bool decodeTimesFallShort = untimedLeadingPictures_ && lastPresentationEndKnown_;
  const pm::MediaTime read = decodeTimesFallShort
                                 ? pm::MediaTime::make(lastPresentationEnd_ * timeBase.num, timeBase.den) - startOffset_
                                 : pm::MediaTime::make((lastDTS_ - firstVideoDTS_) * timeBase.num, timeBase.den);
  setDuration(read);
  // The out point is pulled back if it lies past the material that was read.
  setOutPoint(pm::minimum(outPoint(), read));
}

// Delivers the next packet before the out point: 0 with the packet set, or -1 with it empty.
// Buffered packets go before the file, so those read ahead by initReading or given back by
// updateOutPoint are not lost.
int CVNFFmpegMovieAssetReader::nextPacket(AVPacketPtr& packet) {
  packet.reset();
  if (finishedReading_ || !formatContext_) return -1;
  while (!finishedReading_) {
    AVPacketPtr next = packetBuffer_.nextBufferedPacket();
    if (!next) {
      next.reset(av_packet_alloc());
      if (!next || localReadFrame(next.get()) < 0) {
        finishReadingAtEnd();
        return -1;
      }
    }
    const bool video = videoStream_ && next->stream_index == videoStream_->index;
    // Matroska leaves the first pictures before B-frames without a decode
    // time; the key frame among them must still reach the decoder.
    const bool timedVideo = video && next->pts != AV_NOPTS_VALUE;
    if (next->dts == AV_NOPTS_VALUE && !timedVideo) {
      // Caption packets pass without a decode time, and also without the out point test, which
      // needs a time.
      if (ccStream_ && next->stream_index == ccStream_->index) {
        packet = std::move(next);
        return 0;
      }
      // An untimed packet without data is taken as the end of the file; one with data is skipped.
      if (!next->data || next->size == 0) {
        logLine(3, "MovieAssetReader: av_read_frame was successfull but returned an empty packet");
        finishReadingAtEnd();
        return -1;
      }
      continue;
    }
    if (timedVideo) {
      // A running maximum, because presentation times jump back in decode order: pictures at 0,
      // 9000 and 3000, each 3000 long, give ends of 3000, 12000 and 12000.
      lastPresentationEnd_ = std::max(lastPresentationEndKnown_ ? lastPresentationEnd_ : next->pts,
                                      next->pts + std::max<std::int64_t>(next->duration, 0));
      lastPresentationEndKnown_ = true;
    }
    if (video) noteFirstVideoDecodeTime(*next);
    if (video && next->dts != AV_NOPTS_VALUE) {
      // The end of the last picture, not its start, so that its length counts in the measured
      // duration.
      lastDTS_ = next->dts + next->duration;
      lastDTSKnown_ = true;
    }
    if (!isBeyondOutPoint(*next)) {
      packet = std::move(next);
      return 0;
    }
    if (assetType() == kAssetTypeZiraStream) {
      finishedReading_ = pastOutPointInEveryStreamScale(*next);
    } else {
      // One stream past the out point does not end reading: the others may lie behind it in the
      // file and are still delivered until each is marked.
      setStreamBeyondOutPoint(next->stream_index, true);
      finishedReading_ = allStreamsBeyondOutPoint();
    }
    addBeyondOutPointPacket(std::move(next));
  }
  return -1;
}

// Moves the out point. A later one resumes reading with the packets held so far; an earlier or
// equal one just replaces the value.
void CVNFFmpegMovieAssetReader::updateOutPoint(double seconds) {
  const pm::MediaTime current = outPoint();
  const std::int32_t scale = current.isValid() ? current.timeScale : duration().timeScale;
  const pm::MediaTime extended = pm::MediaTime::makeWithSeconds(seconds, scale > 0 ? scale : 1);
  const bool extends = current.isValid() && pm::compare(extended, current) > 0;
  // Saved now, because the block below clears the flag.
  const bool dropped = beyondOutPointOverflow_;
  if (extends) {
    // The marks belonged to the old out point; left in place they would end reading at the first
    // packet past the new one.
    for (auto& [index, tags] : streamTags_) tags["isBeyondOutPoint"] = false;
    while (!beyondOutPointPackets_.empty()) {
      packetBuffer_.bufferPacket(std::move(beyondOutPointPackets_.front()));
      beyondOutPointPackets_.pop_front();
    }
    beyondOutPointBytes_ = 0;
    beyondOutPointOverflow_ = false;
    finishedReading_ = false;
  }
  setOutPointInSeconds(seconds);
  if (!extends || !dropped) return;
  // Some held packets were dropped: read the file again from the old out
  // point, without repeating what was already delivered before it.
  packetBuffer_.clearPacketBuffer();
  // From the first picture that starts at or after the old out point: one
  // it cut through was delivered already.
  const double frame = frameDuration().seconds();
  // Rounds up to a whole frame. With 0.04 s frames, 1.01 s is 25.25 frames and goes to 1.04 s. The
  // 0.01 keeps a value like 25.0001, a mere rounding error, from skipping a frame.
  const double from = frame > 0 ? std::ceil(current.seconds() / frame - 0.01) * frame : current.seconds();
  seekToTime(from, true, false);
  // Packet times include the file's start offset, so the old out point needs it as well.
  const pm::MediaTime resume = pm::add(current, startOffset_);
  packetBuffer_.removePacketsIf([&](const AVPacket& packet) {
    // Video stays whole, since decoding may need pictures before the resume point. Other streams
    // lose what was already delivered; untimed packets cannot be judged and stay.
    if (videoStream_ && packet.stream_index == videoStream_->index) return false;
    if (packet.pts == AV_NOPTS_VALUE) return false;
    const AVRational timeBase = formatContext_->streams[packet.stream_index]->time_base;
    return pm::compare(pm::MediaTime::make(packet.pts * timeBase.num, timeBase.den), resume) < 0;
  });
}

}  // namespace media
