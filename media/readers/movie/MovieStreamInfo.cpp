// Loading a movie's information: audio and video descriptions, captions,
// timecode, duration and points, frame-rate repair, field packets, the first
// timecode frame and the validity verdict; and the video properties.

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "captions/CVNVANCPacket.h"
#include "foundation/log/CVNLogController.h"
#include "media/readers/ReaderLog.h"
#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "media/readers/movie/FFmpegText.h"
#include "media/readers/movie/QuickTimeMetadataKeys.h"
#include "media/validation/CVNEngineValidation.h"
#include "media/validation/CVNMediaInfoValidator.h"
#include "platform/application/UserDefaults.h"
#include "pluginframework/CVNTimeValue.h"

namespace media {

namespace pm = platform::media;
using pm::fourCC;

namespace {

// With flags of 0 the library matches the whole key without regard to case. The value is copied
// into a string, so the result outlives the dictionary, and a missing entry gives nullopt rather
// than an empty string.
std::optional<std::string> metadataEntry(AVDictionary* dictionary, const char* key) {
  const AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0);
  if (!entry || !entry->value) return std::nullopt;
  return std::string(entry->value);
}

// A semicolon in the text marks drop-frame counting. Rates within 0.01 of 23.98 are excluded
// whatever the separator: 24000/1001 is about 23.976, so it counts as non-drop.
bool isDropFrameText(const std::string& text, double framerate) {
  return text.find(';') != std::string::npos && std::fabs(framerate - 23.98) >= 0.01;
}

// An unset rational (denominator 0) becomes 0.0 instead of a division by zero, so callers can test
// the result against zero.
double rationalValue(AVRational value) { return value.den == 0 ? 0.0 : static_cast<double>(value.num) / value.den; }

}  // namespace

// The handler runs in the same task, after loadInfo has returned, and it is called for a refused
// movie too, so callers must look at the verdict. The task holds a plain this, so the reader has
// to outlive it.
void CVNFFmpegMovieAssetReader::loadInfoWithMetadata(bool withMetadata, bool validateUsingMediaInfo,
                                                     CompletionHandler handler) {
  runOnLoadInfoQueue([this, withMetadata, validateUsingMediaInfo, handler = std::move(handler)] {
    loadInfo(withMetadata, validateUsingMediaInfo);
    if (handler) handler();
  });
}

// isValid_ becomes true only after the last loading step, and each early return goes through
// finish so that the validation begun in the log is also ended. The order of the steps matters,
// because later ones read fields that earlier ones set.
void CVNFFmpegMovieAssetReader::loadInfo(bool withMetadata, bool validateUsingMediaInfo) {
  const bool validateWithMediaInfo = platform::UserDefaults::standard().boolForKey("ValidateWithMediaInfo");
  const auto& validationLog = CVNEngineValidation::engineValidationOSLog();
  validationLog.beginValidation(sourceDescription());
  // The log receives the reader's own verdict first. MediaInfo is consulted afterwards, only for a
  // movie that passed and only when both the caller's flag and the user default ask for it, and it
  // can turn a valid verdict into a refusal but not the reverse.
  const auto finish = [&] {
    validationLog.endValidation(sourceDescription(), isValid_);
    if (isValid_ && validateUsingMediaInfo && validateWithMediaInfo && mediaInfoRefuses()) {
      isValid_ = false;
      validationError_ = kValidationReasonTruncated;
    }
  };
  // Everything below dereferences formatContext_ and videoStream_ without a check and so relies on
  // a successful open() having set both.
  if (!open()) return finish();

  loadAudioDescriptions();
  AVCodecParameters& video = *videoStream_->codecpar;
  // Zero means the container did not state a depth, so it is taken from the pixel format instead.
  bitsPerRawSample_ = video.bits_per_raw_sample != 0 ? video.bits_per_raw_sample
                                                     : bitsPerRawSampleFromPixelFormat(video.format);
  const bool stream = isZiraStream();
  // Either duration is enough, since loadDuration falls back from the stream's to the container's.
  // Only when neither is positive is the movie refused, and streams are exempt because they may
  // have no known length.
  if (!stream && (videoStream_->duration == AV_NOPTS_VALUE || videoStream_->duration <= 0) &&
      (formatContext_->duration == AV_NOPTS_VALUE || formatContext_->duration <= 0)) {
    validationError_ = kValidationReasonVideoCodecNotSupported;
    return finish();
  }
  // This call also sets foundEmbeddedCaptions_, which is read near the end of loading, once it is
  // known whether a caption stream gave a description.
  videoFormatDescription_ = createVideoFormatDescriptionFromVideoStream(videoStream_, &foundEmbeddedCaptions_);
  if (!videoFormatDescription_) {
    validationError_ = kValidationReasonVideoCodecNotSupported;
    return finish();
  }
  hasVideo_ = true;
  // Frees the context of an earlier load and resets the pointer, which does nothing when it is
  // already null. If the allocation that follows fails, loading goes on with a null codecContext_.
  avcodec_free_context(&codecContext_);
  codecContext_ = avcodec_alloc_context3(nullptr);
  if (codecContext_) {
    avcodec_parameters_to_context(codecContext_, &video);
    // The codec parameters carry no time base, so the copy above leaves this unset and the decoder
    // could not interpret packet timestamps.
    codecContext_->pkt_timebase = videoStream_->time_base;
  }
  if (ccStream_) {
    closedCaptionFormatDescription_ = createClosedCaptionFormatDescriptionFromCCStream(ccStream_);
    // Dropping the stream lets captions embedded in the video take its place below, and
    // hasEmbeddedCaptions relies on the null pointer to tell the two sources apart.
    if (!closedCaptionFormatDescription_) ccStream_ = nullptr;
  }
  if (tmcdStream_) timeCodeFormatDescription_ = createTimecodeFormatDescriptionFromTimecodeStream(tmcdStream_);
  if (!stream || isSeekableZiraStream()) loadDuration();
  streamTags_[videoStream_->index] = platform::Dictionary{{"isBeyondOutPoint", false}};
  // Must come before loadFirstFrameNumber, which converts timecode text to a frame number at
  // framerate().
  repairFrameRate();
  loadFirstFrameNumber();
  if (foundEmbeddedCaptions_ && !closedCaptionFormatDescription_) createCCSampleFormatDescription();
  if (withMetadata && assetType() == kAssetTypeQuickTimeMovie) loadQuickTimeMetadata();
  isValid_ = true;
  finish();
}

// Slots are filled by audio ordinal, not by stream index, and the unused tail stays null. With
// video at 0, an incompatible track at 1 and a good one at 2, the good track takes slot 0 and its
// "index" tag is 0.
void CVNFFmpegMovieAssetReader::loadAudioDescriptions() {
  audioFormatDescriptionArray_.assign(formatContext_->nb_streams, nullptr);
  for (unsigned i = 0; i < formatContext_->nb_streams; ++i) {
    AVStream* stream = formatContext_->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    // Erased before the description is tried, so an incompatible track is left without tags.
    streamTags_.erase(stream->index);
    auto description = createAudioFormatDescriptionFromAudioStream(stream);
    if (!description) {
      foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
          1, true, "MovieAssetReader: Error: %s has an incompatible audio track", printableText(fileName()).c_str());
      continue;
    }
    audioFormatDescriptionArray_[static_cast<std::size_t>(numberOfAudioStreams_)] = std::move(description);
    streamTags_[stream->index] = platform::Dictionary{{"isBeyondOutPoint", false}, {"index", numberOfAudioStreams_}};
    ++numberOfAudioStreams_;
    numberOfAudioChannels_ += stream->codecpar->ch_layout.nb_channels;
  }
  hasAudio_ = numberOfAudioStreams_ > 0;
}

// Returns false before touching any field when no usable duration exists. Otherwise it resets the
// in point, out point and start position to cover the whole movie.
bool CVNFFmpegMovieAssetReader::loadDuration() {
  const AVRational timeBase = videoStream_->time_base;
  if (timeBase.den <= 0) return false;
  pm::MediaTime duration;
  if (videoStream_->duration != AV_NOPTS_VALUE && videoStream_->duration > 0) {
    // Ticks times the numerator, over the denominator, keeps the value exact: 300 ticks of
    // 1001/30000 become 300300/30000, or 10.01 seconds.
    duration = pm::MediaTime::make(av_rescale(videoStream_->duration, timeBase.num, 1), timeBase.den);
  } else if (formatContext_->duration != AV_NOPTS_VALUE && formatContext_->duration > 0) {
    // The container's duration is in microseconds and is rounded to the nearest unit of the
    // video's scale: 10010000 becomes 300300 at 30000.
    duration = pm::MediaTime::make(av_rescale_rnd(formatContext_->duration, timeBase.den, AV_TIME_BASE, AV_ROUND_NEAR_INF),
                                   timeBase.den);
  } else {
    return false;
  }
  setDuration(duration);
  setInPoint(pm::MediaTime::make(0, duration.timeScale));
  setStartPosition(pm::MediaTime::make(0, duration.timeScale));
  setOutPoint(duration);
  // Durations and points count from zero while packet timestamps count from the stream's start
  // time. Seeking adds this offset and syncPTS takes it away again, so both need it in the video's
  // scale.
  startOffset_ = videoStream_->start_time == AV_NOPTS_VALUE
                     ? pm::MediaTime::make(0, timeBase.den)
                     : pm::MediaTime::make(av_rescale(videoStream_->start_time, timeBase.num, 1), timeBase.den);
  return true;
}

void CVNFFmpegMovieAssetReader::repairFrameRate() {
  AVStream& stream = *videoStream_;
  if (stream.avg_frame_rate.num == 0) stream.avg_frame_rate = stream.r_frame_rate;
  // An average of 10 or less beside a real rate above 10 is not believed: an average of 5 with a
  // real rate of 25 becomes 25.
  if (framerate() <= 10.0 && rationalValue(stream.r_frame_rate) > 10.0) stream.avg_frame_rate = stream.r_frame_rate;
  const int order = stream.codecpar->field_order;
  const double real = rationalValue(stream.r_frame_rate);
  const double average = rationalValue(stream.avg_frame_rate);
  // An interlaced stream whose real rate is twice its average, such as 50 against 25, delivers one
  // field per packet. Rounding lets slightly inexact rates match. A stream whose average was just
  // replaced has a ratio of 1 and is not flagged.
  if (order != AV_FIELD_UNKNOWN && order != AV_FIELD_PROGRESSIVE && real != 0 && average != 0 &&
      std::lround(real / average) == 2) {
    fieldBasedAVPacket_ = true;
  }
}

// The frame duration is the video's length divided by its frame count, or one tick of the time
// base when either is unknown. The caller must make sure videoStream_ is set.
pm::FormatDescriptionRef CVNFFmpegMovieAssetReader::timecodeDescription(bool dropFrame) const {
  const AVRational timeBase = videoStream_->time_base;
  pm::MediaTime frameDuration;
  if (videoStream_->nb_frames > 0 && videoStream_->duration > 0 && timeBase.den > 0) {
    frameDuration =
        pm::MediaTime::make(av_rescale(videoStream_->duration, timeBase.num, videoStream_->nb_frames), timeBase.den);
  } else if (timeBase.num != 0 && timeBase.den != 0) {
    frameDuration = pm::MediaTime::make(timeBase.num, timeBase.den);
  }
  std::uint32_t quanta = 0;
  if (frameDuration.isValid() && frameDuration.value > 0) {
    // Rounded up to the nominal count of frames per timecode second: 30000/1001 is 29.97 and gives
    // 30, while 25 stays 25. It remains 0 when no positive frame duration was found.
    quanta = static_cast<std::uint32_t>(std::ceil(static_cast<double>(frameDuration.timeScale) / frameDuration.value));
  }
  return pm::FormatDescription::createTimeCode(pm::kMediaTypeTimeCode, frameDuration, quanta,
                                               dropFrame ? pm::kTimeCodeFlagDropFrame : 0);
}

// The video stream is required because the frame duration comes from it, not from the timecode
// track. A track without timecode text is described as non-drop.
pm::FormatDescriptionRef CVNFFmpegMovieAssetReader::createTimecodeFormatDescriptionFromTimecodeStream(AVStream* stream) {
  if (!stream || stream->codecpar->codec_type != AVMEDIA_TYPE_DATA ||
      stream->codecpar->codec_tag != MKTAG('t', 'm', 'c', 'd') || !videoStream_) {
    return nullptr;
  }
  const auto text = metadataEntry(stream->metadata, "timecode");
  return timecodeDescription(text && isDropFrameText(*text, framerate()));
}

// The timecode track is tried first, then the container, then the video stream. Needs the repaired
// frame rate.
void CVNFFmpegMovieAssetReader::loadFirstFrameNumber() {
  const double rate = framerate();
  if (timeCodeFormatDescription_ && tmcdStream_) {
    // Eleven characters is the length of a full HH:MM:SS:FF, so shorter text is passed over.
    if (const auto text = metadataEntry(tmcdStream_->metadata, "timecode"); text && text->size() >= 11) {
      if (const auto value = pluginframework::CVNTimeValue::initWithString(*text, rate, isDropFrameText(*text, rate))) {
        firstFrameNumber_ = static_cast<std::int32_t>(value->frameNumber());
      }
    }
  }
  // Zero doubles as "not found", so a track that starts at zero also lets the container's or the
  // video's timecode decide.
  if (firstFrameNumber_ != 0) return;
  // The container's timecode (MXF material package), else the one the
  // library found in the video itself (an MPEG-2 group of pictures).
  auto text = metadataEntry(formatContext_->metadata, "timecode");
  if (!text) text = metadataEntry(videoStream_->metadata, "timecode");
  if (!text) return;
  const auto value = pluginframework::CVNTimeValue::initWithString(*text, rate, isDropFrameText(*text, rate));
  if (!value) {
    // A negative or garbled start: the clip counts from its first picture.
    logLine(1, "MovieAssetReader: Warning: unreadable start timecode \"%s\" in %s, counting from the first frame",
            printableText(*text).c_str(), fileName().c_str());
    return;
  }
  firstFrameNumber_ = static_cast<std::int32_t>(value->frameNumber());
  // Replaces any description made from the timecode track, so that the drop-frame flag agrees with
  // the text the first frame number came from.
  timeCodeFormatDescription_ = timecodeDescription(value->isDropFrame());
}

// Does nothing for a movie without a timecode description. Otherwise loading must be complete, as
// the count starts from the first frame number and the repaired rate.
void CVNFFmpegMovieAssetReader::startTimecodeCount() {
  if (!timeCodeFormatDescription_ || !videoStream_) return;
  // Pictures carry the clip's timecode counted at the video's rate; a
  // timecode track running at another rate is not followed.
  if (tmcdStream_ && tmcdStream_->avg_frame_rate.num > 0 && videoStream_->avg_frame_rate.num > 0 &&
      av_cmp_q(tmcdStream_->avg_frame_rate, videoStream_->avg_frame_rate) != 0) {
    // The rates are compared as exact fractions, so 50/2 equals 25/1 but 30/1 differs from
    // 30000/1001. A mismatch is only logged and the count still starts.
    logLine(1, "MovieAssetReader: Warning: timecode track of %s runs at %d/%d, counted at the video's %d/%d instead",
            fileName().c_str(), tmcdStream_->avg_frame_rate.num, tmcdStream_->avg_frame_rate.den,
            videoStream_->avg_frame_rate.num, videoStream_->avg_frame_rate.den);
  }
  timecodes_.start(firstFrameNumber_, framerate(), isDropFrame(), frameDuration());
}

void CVNFFmpegMovieAssetReader::loadQuickTimeMetadata() {
  platform::Dictionary metadata;
  const AVDictionaryEntry* entry = nullptr;
  // An empty key with the suffix flag matches every entry, and passing the previous entry back
  // moves the search on to the next.
  while ((entry = av_dict_get(formatContext_->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    if (!entry->key || !entry->value) continue;
    // Entries with no QuickTime counterpart are left out, and if two map to the same key the later
    // one wins.
    if (const auto key = quickTimeMetadataKey(entry->key)) metadata[*key] = std::string(entry->value);
  }
  metadata_ = std::move(metadata);
}

bool CVNFFmpegMovieAssetReader::mediaInfoRefuses() const {
  auto validator = CVNMediaInfoValidator::create();
  // When no validator can be created the movie is not refused.
  return validator && !validator->validateFileAtURL(fileURL());
}

// Sets captioningType_ as a side effect. A null result makes loadInfo give up the caption stream.
pm::FormatDescriptionRef CVNFFmpegMovieAssetReader::createClosedCaptionFormatDescriptionFromCCStream(AVStream* stream) {
  const AVCodecParameters& parameters = *stream->codecpar;
  if (parameters.codec_type == AVMEDIA_TYPE_DATA) {
    const AVPacket* packet = packetOfStream(stream->index);
    if (!packet) return nullptr;
    captioningType_ = kCaptioningTypeNone;
    // The size is clamped at zero because a negative one would turn into a huge unsigned length.
    const auto packets = captions::CVNVANCPacket::VANCPacketsWithMXFBuffer(
        packet->data, static_cast<std::size_t>(std::max(packet->size, 0)), fourCC("2vuy"));
    // A buffer that cannot be parsed is treated as holding no packets. The first packet of type 1
    // to 3 decides the captioning type; without one it stays at none, yet the stream still gets
    // its description.
    for (const auto& vanc : packets.value_or(std::vector<std::shared_ptr<const captions::CVNVANCPacket>>{})) {
      const auto type = static_cast<std::int32_t>(vanc->packetType());
      if (type >= 1 && type <= 3) {
        captioningType_ = type;
        break;
      }
    }
    return pm::FormatDescription::create(pm::kMediaTypeMetadata, fourCC("VANC"));
  }
  if (parameters.codec_id == AV_CODEC_ID_EIA_608) {
    captioningType_ = kCaptioningTypeCEA608;
    return pm::FormatDescription::create(pm::kMediaTypeClosedCaption, fourCC("c708"));
  }
  if (parameters.codec_id == AV_CODEC_ID_NONE && parameters.codec_tag == MKTAG('c', '6', '0', '8')) {
    captioningType_ = kCaptioningTypeCEA708;
    return pm::FormatDescription::create(pm::kMediaTypeClosedCaption, fourCC("c608"));
  }
  if (parameters.codec_id == AV_CODEC_ID_DVB_SUBTITLE || parameters.codec_id == AV_CODEC_ID_DVB_TELETEXT) {
    captioningType_ = kCaptioningTypeOP47;
    return pm::FormatDescription::create(pm::kMediaTypeSubtitle, fourCC("text"));
  }
  return nullptr;
}

std::int32_t CVNFFmpegMovieAssetReader::bitsPerRawSampleFromPixelFormat(int pixelFormat) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
  // Hardware formats describe an opaque surface, so their component depths say nothing about the
  // samples; 0 stands for unknown here.
  if (!descriptor || (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL)) return 0;
  int bits = 0;
  // The deepest component counts: a 5-6-5 RGB format gives 6.
  for (int i = 0; i < descriptor->nb_components; ++i) bits = std::max(bits, descriptor->comp[i].depth);
  return bits;
}

// A caption description without a caption stream can only have come from the video itself, given
// that loadInfo clears ccStream_ when its description fails.
bool CVNFFmpegMovieAssetReader::hasEmbeddedCaptions() const {
  return closedCaptionFormatDescription_ != nullptr && ccStream_ == nullptr;
}

foundation::Size CVNFFmpegMovieAssetReader::decodedFrameSize() const {
  return videoFormatDescription_ ? decodedFrameSize_ : CVNAssetReader::decodedFrameSize();
}

// Only the width is stretched and the height is kept. The stream's aspect ratio wins over the
// codec parameters' one.
foundation::Size CVNFFmpegMovieAssetReader::displaySize() const {
  foundation::Size size = decodedFrameSize_;
  if (!videoStream_) return size;
  const AVCodecParameters& parameters = *videoStream_->codecpar;
  // A numerator below 2 covers both the unset 0/1 and square 1/1 pixels, which need no stretch.
  // With 16/15, a width of 720 becomes 768.
  if (videoStream_->sample_aspect_ratio.num >= 2) {
    size.width = decodedFrameSize_.width * rationalValue(videoStream_->sample_aspect_ratio);
  } else if (parameters.sample_aspect_ratio.num >= 2) {
    size.width = decodedFrameSize_.width * rationalValue(parameters.sample_aspect_ratio);
  } else if (parameters.codec_id == AV_CODEC_ID_MPEG2VIDEO && parameters.extradata && parameters.extradata_size >= 8) {
    const std::uint8_t* header = parameters.extradata;
    // Start code of an MPEG-2 sequence header. The upper four bits of its eighth byte hold the
    // aspect code, where 3 means 16:9, hence the minimum of 8 bytes above.
    const bool sequence = header[0] == 0 && header[1] == 0 && header[2] == 1 && header[3] == 0xB3;
    // A picture already 16:9 by its pixel counts is left alone, as 1920 by 1080 is. For 720 by
    // 576, 720 * 9 / 16 is 405, not 576, so the width becomes 576 * 16 / 9, or 1024.
    if (sequence && (header[7] >> 4) == 3 && parameters.height != std::int64_t{parameters.width} * 9 / 16) {
      size.width = static_cast<double>(std::int64_t{parameters.height} * 16 / 9);
    }
  }
  return size;
}

// Reads the average rate that repairFrameRate may have replaced, so the value can change during
// loading. It is 0 without a video stream or with an unset rate.
double CVNFFmpegMovieAssetReader::framerate() const {
  return videoStream_ ? rationalValue(videoStream_->avg_frame_rate) : 0.0;
}

// The rate itself is written as a time, so its seconds are frames per second: 30000/1001 reads as
// 29.97. frameDuration is the inverse, 1001/30000.
pm::MediaTime CVNFFmpegMovieAssetReader::frameRateAsCMTime() const {
  if (!videoStream_) return pm::MediaTime::make(1, 1);
  return pm::MediaTime::make(videoStream_->avg_frame_rate.num, videoStream_->avg_frame_rate.den);
}

pm::MediaTime CVNFFmpegMovieAssetReader::frameDuration() const {
  if (!videoStream_) return CVNAssetReader::frameDuration();
  return pm::MediaTime::make(videoStream_->avg_frame_rate.den, videoStream_->avg_frame_rate.num);
}

std::int32_t CVNFFmpegMovieAssetReader::fieldOrder() const {
  return videoStream_ ? static_cast<std::int32_t>(videoStream_->codecpar->field_order) : CVNAssetReader::fieldOrder();
}

TimeBase CVNFFmpegMovieAssetReader::videoStreamTimeBase() const {
  if (!videoStream_) return {};
  return {videoStream_->time_base.num, videoStream_->time_base.den};
}

}  // namespace media
