/*
 * Reads an audio-only file as a run of audio sample buffers. Loading opens the file through
 * AudioFile, copies its stream description and builds the one format description, without which no
 * buffer is handed out. From then on a packet index drives the reading: seeks set it, the out
 * point is compared with it, and each successful read advances it. A null buffer does not by
 * itself mean the end; the finished flag tells the end apart from an error worth retrying or a
 * skipped packet.
 */
#include "media/readers/audio/CVNAudioAssetReader.h"

#include <cmath>

#include "foundation/log/CallSiteFolding.h"
#include "foundation/log/CVNLogController.h"
#include "media/readers/AssetReaderRegistry.h"
#include "media/readers/audio/CoverArtwork.h"
#include "media/validation/CVNEngineValidation.h"
#include "platform/Diagnostics.h"
#include "platform/media/TypeIdentifiers.h"

namespace media {

namespace {

using platform::media::MediaTime;
namespace pm = platform::media;

// Stands in as the size of one packet when the file gives no bound of its own.
constexpr std::uint32_t kDefaultMaxPacketSize = 2500;
// At 48 kHz this is 40 ms, the length of one picture at 25 frames per second.
constexpr std::uint32_t kPCMFramesPerBuffer = 1920;
constexpr std::int32_t kReadAttempts = 3;

// The block owns the bytes read: no copy.
std::shared_ptr<pm::BlockBuffer> blockBufferTakingBytes(std::vector<std::uint8_t> bytes) {
  // The release callback does nothing itself; the pointer it captures keeps the bytes alive for as
  // long as the block holds the callback.
  auto owned = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  return pm::BlockBuffer::createWithMemory(owned->data(), owned->size(), [owned] {});
}

}  // namespace

CVNAudioAssetReader::CVNAudioAssetReader(MediaURL fileURL, std::optional<std::string> sourceDescription)
    : CVNAssetReader(std::move(fileURL), std::move(sourceDescription)) {
  // The duration starts at zero in frames of 48 kHz; the points stay unset until the file's is known.
  setDuration(MediaTime::make(0, 48000));
  setInPoint(MediaTime::invalid());
  setOutPoint(MediaTime::invalid());
  setStartPosition(MediaTime::invalid());
}

CVNAudioAssetReader::~CVNAudioAssetReader() { close(); }

bool CVNAudioAssetReader::canOpenAssetWithMediaURL(const MediaURL& url) {
  // Protected MPEG-4 audio is its own kind: audio, but never playable here.
  return url.isFileURL() && pm::mediaFileKindForPath(url.path()) == pm::MediaFileKind::Audio;
}

void CVNAudioAssetReader::registerAudioReader() {
  AssetReaderRegistry::shared().registerReader(AssetReaderRegistration{
      AssetReaderKind::Audio, &CVNAudioAssetReader::canOpenAssetWithMediaURL,
      [](const MediaURL& url, const std::optional<std::string>& description) -> std::shared_ptr<CVNAssetReader> {
        return std::make_shared<CVNAudioAssetReader>(url, description);
      }});
}

// Opening twice is harmless. The asset type is set only once the file is open, and
// loadInfoWithMetadata takes it as the sign that loading has already been through here.
bool CVNAudioAssetReader::open() {
  if (isOpen_) return true;
  if (!canReadAssetWithMediaURL(fileURL())) return false;
  setLastFileModificationDate(lastModificationDateForFileAtURL(fileURL()));
  audioFile_ = AudioFile::open(fileURL().path());
  if (!audioFile_) {
    validationError_ = kValidationReasonFormatNotSupported;
    return false;
  }
  isOpen_ = true;
  setAssetType(kAssetTypeSound);
  return true;
}

// Reading, seeking and artwork all check the file pointer, so after this they return empty or do
// nothing.
void CVNAudioAssetReader::close() {
  if (!isOpen_) return;
  audioFile_.reset();
  isOpen_ = false;
}

// The handler is called whether or not loading succeeds, so callers must look at the validity and
// the validation error. A repeated load calls it directly on the caller's thread.
void CVNAudioAssetReader::loadInfoWithMetadata(bool /*withMetadata*/, bool /*validateUsingMediaInfo*/,
                                               CompletionHandler handler) {
  if (assetType() == kAssetTypeSound) {
    if (handler) handler();
    return;
  }
  runOnLoadInfoQueue([this, handler = std::move(handler)] {
    loadInfo();
    if (handler) handler();
  });
}

// Each early return leaves isValid_ unset, which is why it is set last. The reason named for video
// codecs also serves for audio that cannot be described or has no duration.
void CVNAudioAssetReader::loadInfo() {
  if (!open()) return;
  const auto format = audioFile_->dataFormat();
  if (!format) {
    validationError_ = kValidationReasonVideoCodecNotSupported;
    return;
  }
  asbd_ = *format;
  audioFormatDescriptionArray_.assign(1, nullptr);
  audioFormatDescriptionArray_[0] =
      pm::FormatDescription::createAudio(asbd_, audioFile_->channelLayout(), audioFile_->magicCookie());
  if (!audioFormatDescriptionArray_[0]) {
    validationError_ = kValidationReasonVideoCodecNotSupported;
    return;
  }
  // Set before the duration is known, so a file without one is reported as having audio though it
  // is not valid.
  hasAudio_ = true;
  const auto seconds = audioFile_->estimatedDuration();
  if (!seconds) {
    validationError_ = kValidationReasonVideoCodecNotSupported;
    return;
  }
  // The sample rate is the time scale, so the duration counts frames: 2.5 seconds at 44100 Hz is
  // 110250/44100.
  setDuration(MediaTime::makeWithSeconds(*seconds, static_cast<std::int32_t>(asbd_.sampleRate)));
  isValid_ = true;
}

bool CVNAudioAssetReader::setFrameDuration(MediaTime frameDuration) {
  std::lock_guard lock(frameDurationMutex_);
  frameDuration_ = frameDuration;
  return true;
}

bool CVNAudioAssetReader::setDesiredDimensions(std::int64_t width, std::int64_t height) {
  desiredWidth_ = static_cast<std::int32_t>(width);
  desiredHeight_ = static_cast<std::int32_t>(height);
  return true;
}

MediaTime CVNAudioAssetReader::frameDuration() const {
  std::lock_guard lock(frameDurationMutex_);
  return frameDuration_;
}

double CVNAudioAssetReader::framerate() const {
  // Works on one copy taken under the lock, so value and time scale belong to the same duration. A
  // duration of 1/25 gives 25, and a zero value gives 0 instead of a division by zero.
  const MediaTime duration = frameDuration();
  if (duration.value == 0) return 0;
  return static_cast<double>(duration.timeScale) / static_cast<double>(duration.value);
}

MediaTime CVNAudioAssetReader::frameRateAsCMTime() const {
  const MediaTime duration = frameDuration();
  // The rate is the duration turned over: 1001/30000 becomes 30000/1001.
  return MediaTime::make(duration.timeScale, static_cast<std::int32_t>(duration.value));
}

void CVNAudioAssetReader::initReading() {
  if (!audioFile_) return;
  // The default goes in first so that the size is set even without a bound;
  // nextSampleBufferForTrackIndex takes 0 to mean that this method has not run.
  maxPacketSize_ = kDefaultMaxPacketSize;
  if (const auto bound = audioFile_->packetSizeUpperBound()) {
    maxPacketSize_ = *bound;
    platform::reportDiagnostic(platform::DiagnosticLevel::Info, "Max Packet size: " + std::to_string(maxPacketSize_));
  }
  if (const auto count = audioFile_->audioDataPacketCount()) packetCount_ = *count;
}

void CVNAudioAssetReader::seekToStartPoint() {
  const MediaTime in = inPoint();
  // Without a positive in point the read position stays where it is.
  if (in.value <= 0) return;
  // The in point counts from the start position: a start of 10 s and an in point of 2 s seek to 12
  // s. A sum that is not finite is ignored by seekToTime.
  seekToTime(startPosition().seconds() + in.seconds(), true, false);
}

void CVNAudioAssetReader::seekToTime(double seconds, bool /*precisely*/, bool /*backwards*/) {
  // A NaN or infinite time has no defined conversion to an integer frame, so it leaves the
  // position unchanged.
  if (!audioFile_ || asbd_.sampleRate <= 0 || !std::isfinite(seconds)) return;
  // Before the start is the start.
  const auto frame = static_cast<std::int64_t>(std::max(seconds, 0.0) * asbd_.sampleRate);
  const std::int64_t perPacket = asbd_.framesPerPacket;
  if (perPacket == 0) {
    nextReadStartingPacket_ = audioFile_->packetNearestToFrame(frame);
  } else {
    // Rounds to the nearest packet start, half way going down as packetNearestToFrame does. With
    // 1152 frames per packet, frame 2000 leaves 848, and 1696 > 1152 moves it up to 2304, packet
    // 2; frame 1728 leaves 576 and stays at packet 1. Linear PCM has no remainder, so the packet
    // is the frame.
    const std::int64_t remainder = frame % perPacket;
    const std::int64_t rounded = remainder * 2 > perPacket ? frame - remainder + perPacket : frame - remainder;
    nextReadStartingPacket_ = rounded / perPacket;
  }
  // A seek makes a finished reader readable again and gives the new position its full number of
  // attempts.
  finishedReading_ = false;
  failedReads_ = 0;
}

bool CVNAudioAssetReader::isPastOutPoint() {
  const MediaTime out = outPoint();
  // A value of 0 means that no out point is set.
  if (out.value == 0 || out.timeScale <= 0) return false;
  // In frames at the file's rate (the out point is kept at that scale).
  const auto outFrame = static_cast<std::int64_t>(
      static_cast<long double>(out.value) * asbd_.sampleRate / static_cast<long double>(out.timeScale));
  if (asbd_.framesPerPacket == 0) {
    const auto start = audioFile_->startFrameOfPacket(nextReadStartingPacket_);
    // A packet past the end has no start frame and is not held to be past the out point; the read
    // that follows reports the end.
    return start && *start >= outFrame;
  }
  // The division rounds down, so the packet containing the out frame is already left out. An out
  // point of 5 s at 44100 Hz is frame 220500; with 1024 frames per packet that is packet 215, and
  // 214 is the last one delivered.
  return nextReadStartingPacket_ >= outFrame / static_cast<std::int64_t>(asbd_.framesPerPacket);
}

pm::SampleBufferRef CVNAudioAssetReader::nextSampleBufferForTrackIndex(std::int32_t* trackIndex) {
  if (!audioFile_ || audioFormatDescriptionArray_.empty() || !audioFormatDescriptionArray_[0]) return nullptr;
  // Covers callers that read without calling initReading first.
  if (maxPacketSize_ == 0) initReading();
  const std::uint32_t packets = isLinearPCM() ? kPCMFramesPerBuffer : 1;
  if (isPastOutPoint()) {
    finishedReading_ = true;
    return nullptr;
  }
  std::vector<std::uint8_t> bytes;
  std::vector<pm::AudioStreamPacketDescription> descriptions;
  std::uint32_t packetsRead = 0;
  const auto status = audioFile_->readPackets(nextReadStartingPacket_, packets, std::size_t{maxPacketSize_} * packets,
                                              bytes, isLinearPCM() ? nullptr : &descriptions, &packetsRead);
  // A successful read without bytes also counts as the end, so no empty buffer is handed out.
  if (status == AudioFile::ReadStatus::EndOfFile || (status == AudioFile::ReadStatus::Ok && bytes.empty())) {
    finishedReading_ = true;
    return nullptr;
  }
  if (status == AudioFile::ReadStatus::PacketTooLarge) {
    // A packet above the format's bound is damage: skip it rather than stall on it.
    foundation::logFoldedLine(1, false, "\"%s\": Audio packet %lld exceeds %u bytes, skipped", sourceDescription().c_str(),
            static_cast<long long>(nextReadStartingPacket_), maxPacketSize_);
    // The finished flag stays clear, so the next call goes on with the following packet.
    ++nextReadStartingPacket_;
    return nullptr;
  }
  if (status != AudioFile::ReadStatus::Ok) {
    // Retried by the caller; an error that stays would stall it for good, so reading ends.
    if (++failedReads_ >= kReadAttempts) {
      foundation::logFoldedLine(1, false, "\"%s\": Audio packets cannot be read after packet %lld, reading ends",
              sourceDescription().c_str(), static_cast<long long>(nextReadStartingPacket_));
      finishedReading_ = true;
    }
    return nullptr;
  }
  failedReads_ = 0;

  const auto rate = static_cast<std::int32_t>(asbd_.sampleRate);
  // Duration of one entry in the buffer: 1/rate for a PCM frame, 1024/rate for an AAC packet of
  // 1024 frames. Packets of variable length get no duration.
  const MediaTime perSample =
      asbd_.framesPerPacket > 0 ? MediaTime::make(asbd_.framesPerPacket, rate) : MediaTime::invalid();
  std::vector<std::size_t> sizes;
  // PCM gives one size that holds for every frame, compressed formats one size per packet. The
  // sizes must be gathered before the descriptions are moved into the buffer below.
  if (isLinearPCM()) {
    sizes.push_back(asbd_.bytesPerFrame);
  } else {
    for (const auto& description : descriptions) sizes.push_back(description.dataByteSize);
  }
  pm::SampleBufferRef sample;
  // The start time is 0 in every buffer, so a buffer does not tell its position in the file;
  // nextReadStartingPacket_ does.
  const pm::OSStatus created = pm::SampleBuffer::createReady(
      blockBufferTakingBytes(std::move(bytes)), audioFormatDescriptionArray_[0], packetsRead,
      {{perSample, MediaTime::make(0, rate), MediaTime::invalid()}}, std::move(sizes), &sample,
      std::move(descriptions));
  if (created == pm::kSampleBufferNoError && trackIndex) *trackIndex = 0;
  // Advances even when the buffer could not be created, so the same packets are not read again.
  nextReadStartingPacket_ += packetsRead;
  return sample;
}

std::vector<std::uint8_t> CVNAudioAssetReader::artwork() const {
  if (!audioFile_) return {};
  auto album = audioFile_->albumArtwork();
  // Album artwork takes precedence: when present, the ID3 pictures are not consulted, even if it
  // cannot be decoded.
  if (!album.empty()) return jpegFromPicture(std::move(album));
  return coverFromPictures(audioFile_->id3Pictures());
}

}  // namespace media
