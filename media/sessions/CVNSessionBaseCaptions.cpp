// Captions, timecode and subtitles of a session.

#include <algorithm>
#include <cmath>

#include "captions/CVNCCUtilities.h"
#include "media/sessions/CVNSessionBase.h"
#include "platform/text/AsciiCase.h"

namespace media {

namespace pm = platform::media;

// The ratio of source rate to output rate decides: 60 into 30 gives 2 and joins two samples into
// one, 30 into 60 gives 0.5 and splits one into two. Other ratios queue the sample unchanged, as
// does a missing display mode, which counts as 1.
void CVNSessionBase::enqueueClosedCaptionSampleBuffer(const pm::SampleBufferRef& sample) {
  if (!sample || !closedCaptionQueue_) return;
  const auto mode = outputDisplayMode();
  const double outputRate = mode ? mode->frameRateAsCMTime().seconds() : 0.0;
  const double ratio = outputRate > 0 ? frameRateAsCMTime().seconds() / outputRate : 1.0;
  const auto fd = mode ? mode->frameDurationAsCMTime() : pm::MediaTime::invalid();
  // The narrow window takes only true doubles: 60 into 30000/1001 is 2.002 and passes through
  // unpaired.
  if (ratio > 1.999 && ratio < 2.001) {
    if (!pendingCaption_) {
      pendingCaption_ = sample;
      return;
    }
    if (auto joined = captions::CVNCCUtilities::createConcatenatedSampleBufferWithSampleBuffer(pendingCaption_, sample, fd)) {
      closedCaptionQueue_->enqueue(std::move(joined));
    }
    // Cleared even when the join gives nothing, so the next sample starts a new pair.
    pendingCaption_.reset();
  } else if (ratio > 0.499 && ratio < 0.501) {
    pm::SampleBufferRef first;
    pm::SampleBufferRef second;
    // A failed split queues nothing for this sample. Otherwise the halves go in first then second,
    // to keep their output order.
    if (!captions::CVNCCUtilities::splitSampleBuffer(sample, &first, &second, fd)) return;
    if (first) closedCaptionQueue_->enqueue(std::move(first));
    if (second) closedCaptionQueue_->enqueue(std::move(second));
  } else {
    closedCaptionQueue_->enqueue(sample);
  }
}

// A subtitles packetizer takes precedence over the source's own captions, which then stay in the
// queue.
pm::SampleBufferRef CVNSessionBase::nextClosedCaptionSampleBufferWithPTS(pm::MediaTime pts) {
  {
    std::lock_guard guard(propertiesMutex_);
    // Reads outputFrameDuration_ directly because the mutex is already held, and the accessor
    // would lock it again.
    if (subtitlesPacketizer_) return subtitlesPacketizer_->copyNextSubtitleSampleBufferAtPTS(pts, outputFrameDuration_);
  }
  const auto format = closedCaptionFormatDescription();
  if (!format) return nullptr;
  // With nothing queued, the two known caption formats get an empty sample stamped with pts, and
  // other formats get null.
  if (!closedCaptionQueue_ || closedCaptionQueue_->isEmpty()) {
    if (format->mediaSubType() == pm::fourCC("c708")) {
      return captions::CVNCCUtilities::createEmptyCEA708SampleBufferWithPTS(pts, outputFrameDuration(), 0);
    }
    if (format->mediaSubType() == pm::fourCC("c608")) {
      return captions::CVNCCUtilities::createEmptyCEA608SampleBufferWithPTS(pts, outputFrameDuration(), 0);
    }
    return nullptr;
  }
  const auto head = closedCaptionQueue_->head();
  // A head later than pts stays queued and the call returns null. Late captions leave one per
  // call, in order, since skipping one would lose its data.
  if (head && pm::compare(head->presentationTimeStamp(), pts) <= 0) return closedCaptionQueue_->dequeue();
  return nullptr;
}

pm::SampleBufferRef CVNSessionBase::nextTimecodeSampleBufferWithPTS(pm::MediaTime pts) {
  if (timecodeQueue_) {
    // The latest one due: when pictures were dropped to conform the rate,
    // their timecodes go with them rather than lagging behind the picture.
    pm::SampleBufferRef due;
    for (auto head = timecodeQueue_->head(); head && pm::compare(head->presentationTimeStamp(), pts) <= 0;
         head = timecodeQueue_->head()) {
      due = timecodeQueue_->dequeue();
    }
    if (due) {
      // Remembered so that synthesised timecodes carry on from the last real one.
      setLastReturnedTimecode(pluginframework::CVNTimeValue::timeValueWithTimecodeSampleBuffer(*due));
      return due;
    }
  }
  const auto last = lastReturnedTimecode();
  const double rate = frameRateAsCMTime().seconds();
  // The first one goes on from the clip's own timecode, counted as the clip
  // counts it (drop frame at 29.97 and 59.94), so the output carries it.
  const std::int64_t framesIn = pts.isValid() && rate > 0 ? std::llround(pts.seconds() * rate) : 0;
  // After a known timecode the count goes up by one per call, whatever pts is. Without one, a
  // first frame of 90000 at 25 fps and a pts of 2 s give 90050. Rounding, not truncating, stops a
  // product just under a whole number from losing a frame.
  const auto next = last ? pluginframework::CVNTimeValue::initWithFrameNumber(last->frameNumber() + 1,
                                                                             last->framesPerSecond(), last->isDropFrame())
                         : pluginframework::CVNTimeValue::initWithFrameNumber(firstFrameNumber() + framesIn, rate,
                                                                             isDropFrame());
  setLastReturnedTimecode(next);
  // Described by the value itself, so the sample carries its rate and drop-frame flag.
  return next.createTimecodeSampleBufferWithPTS(pts, next.createTimecodeFormatDescription());
}

std::int32_t CVNSessionBase::subtitleMode() const {
  const auto mode = outputDisplayMode();
  return mode && mode->isPAL() ? 2 : 1;
}

namespace {

std::unique_ptr<captions::CVNSubtitlesPacketizer> newPacketizer(std::int32_t mode,
                                                                const pluginframework::CVNDisplayMode* display) {
  // A 576-line display, or none, passes false; 720 lines pass true.
  return std::make_unique<captions::CVNSubtitlesPacketizer>(mode, display && display->height() >= 577);
}

}  // namespace

// The earlier times are written into the records themselves, so passing the same record again
// would shift it again.
void CVNSessionBase::addSubtitleRecords(const captions::SubtitleRecords& records) {
  const std::int32_t mode = subtitleMode();
  const auto display = outputDisplayMode();
  const double frameSeconds = outputFrameDuration().isValid() ? outputFrameDuration().seconds() : 0.0;
  if (mode == 1) {
    // CEA-608 sends a caption over several frames: start it that much earlier.
    for (const auto& record : records) {
      if (!record) continue;
      // Fifteen packets at 30 fps take 0.5 s, so a caption from 2.0 to 4.0 s moves to 1.5 to 3.5
      // s, and one starting at 0.2 s is held at 0. Without a valid frame duration the offset is
      // zero.
      const double offset = record->numberOfPacketsAsCEA608() * frameSeconds;
      const double start = record->startTimeInSeconds();
      const double end = record->endTimeInSeconds();
      record->setStartTimeInSeconds(start < offset ? 0.0 : start - offset);
      record->setEndTimeInSeconds(end < offset ? 0.0 : end - offset);
    }
  }
  // Mode and display were read beforehand, as their accessors take this same mutex. An existing
  // packetizer keeps the mode it was made with.
  std::lock_guard guard(propertiesMutex_);
  if (!subtitlesPacketizer_) subtitlesPacketizer_ = newPacketizer(mode, display.get());
  subtitlesPacketizer_->addSubtitleRecords(records);
}

// The packetizer itself stays, so caption requests still go to it and not to the queue.
void CVNSessionBase::deleteSubtitleRecords() {
  std::lock_guard guard(propertiesMutex_);
  if (subtitlesPacketizer_) subtitlesPacketizer_->deleteSubtitleRecords();
}

// No value means no packetizer exists, which differs from one whose list is empty.
std::optional<captions::SubtitleRecords> CVNSessionBase::subtitleRecords() const {
  std::lock_guard guard(propertiesMutex_);
  if (!subtitlesPacketizer_) return std::nullopt;
  return subtitlesPacketizer_->subtitleRecords();
}

// The file is read into a new packetizer without holding the lock, so caption requests aren't
// blocked meanwhile. An extension other than stl or srt still replaces the old packetizer, with
// one given no records.
void CVNSessionBase::setSubtitleFilePath(const std::filesystem::path& path) {
  const std::int32_t mode = subtitleMode();
  const auto display = outputDisplayMode();
  auto packetizer = newPacketizer(mode, display.get());
  std::string extension = path.extension().string();
  // Drops the leading dot, so .SRT compares as srt once lower-cased.
  if (!extension.empty()) extension.erase(0, 1);
  extension = platform::asciiLowerCased(std::move(extension));
  // Refers to the local packetizer, so it must run before the move at the end.
  const auto keep = [&packetizer](captions::SubtitleRecords records) {
    packetizer->setSubtitleRecords(std::move(records));
  };
  if (extension == "stl") {
    captions::CVNSTLFileReader::subtitleRecordsFromSTLFileAtPath(path, keep);
  } else if (extension == "srt") {
    captions::CVNSRTFileReader::subtitleRecordsFromSRTFileAtPath(
        path, mode, display ? display->frameDurationAsCMTime() : pm::MediaTime::invalid(), keep);
  }
  std::lock_guard guard(propertiesMutex_);
  subtitlesPacketizer_ = std::move(packetizer);
}

}  // namespace media
