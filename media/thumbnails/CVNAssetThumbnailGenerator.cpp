/*
 * Turns a media URL into one thumbnail. A request picks a reader, waits for its info to load, then
 * runs on the serial queue, where `thumbnail` branches by asset type: stored artwork for sound, a
 * single sample for a still, a decode loop for the rest. Decoder handlers pass the movie picture
 * over through `thumbnailPixelBuffer_`, a slot that `movieThumbnail` reads and empties after
 * decoding, so the next queued request does not pick up an old picture. Failures travel as an
 * empty Result, which reaches the handler as nullptr and 0.
 */
#include "media/thumbnails/CVNAssetThumbnailGenerator.h"

#include <filesystem>
#include <string>
#include <utility>

#include "foundation/imaging/CGImageUtil.h"
#include "media/decoders/CVNDecoder.h"
#include "media/readers/CVNAssetReader.h"
#include "media/readers/audio/CVNAudioAssetReader.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/FourCharCode.h"

namespace media {

namespace pm = platform::media;

namespace {

// Decoders may hold frames back; past this many samples without a picture
// the file is taken as undecodable here.
constexpr int kMaximumVideoSamples = 25;

std::string sourceDescriptionFor(const MediaURL& url) {
  // A remote URL is treated as a path just to cut a name out of it: both /clips/Intro.mov and a
  // URL ending in /Intro.mov give "Thumbnail Generator - Clip 'Intro'".
  const std::filesystem::path path = url.isFileURL() ? url.path() : std::filesystem::path(url.absoluteString());
  return "Thumbnail Generator - Clip '" + path.stem().string() + "'";
}

bool isVideo(const pm::SampleBufferRef& sample) {
  const auto& format = sample->formatDescription();
  return format && format->mediaType() == pm::kMediaTypeVideo;
}

// Reads up to the first video sample; nullptr when the reader runs out.
pm::SampleBufferRef nextVideoSample(CVNAssetReader& reader) {
  std::int32_t track = 0;
  // Samples of other media types met on the way are dropped, so the reader has moved past them
  // afterwards. The track index is needed for the call but not used.
  while (auto sample = reader.nextSampleBufferForTrackIndex(&track)) {
    if (isVideo(sample)) return sample;
  }
  return nullptr;
}

// Premultiplied or opaque pixels encoded without their alpha are the picture
// drawn over black.
ThumbnailDataRef jpegOf(const std::shared_ptr<pm::PixelBuffer>& picture) {
  // The size is the picture's own, so nothing is scaled here; scaling is asked of the decoder or
  // the reader beforehand.
  const foundation::Size size{static_cast<double>(picture->width()), static_cast<double>(picture->height())};
  auto bytes = foundation::CGImageUtil::bitmapImageDataForImage(picture, size, foundation::kDefaultJPEGCompressionFactor, nullptr);
  // An empty encoding becomes nullptr, so the handler sees a failure and not a data object of
  // length 0.
  if (bytes.empty()) return nullptr;
  return ThumbnailData::withBytes(std::move(bytes));
}

}  // namespace

std::shared_ptr<CVNAssetThumbnailGenerator> CVNAssetThumbnailGenerator::createWithMediaURL(const MediaURL& url,
                                                                                          DecoderFactory makeDecoder) {
  // The constructor is private, which rules out std::make_shared. A shared_ptr must own the object
  // before the first request, because requests call shared_from_this().
  return std::shared_ptr<CVNAssetThumbnailGenerator>(new CVNAssetThumbnailGenerator(url, std::move(makeDecoder)));
}

// The reader is opened here, on the creating thread. If that gives nullptr, later requests fail at
// once, since `readerForRequest` does not try the URL again. An empty factory is replaced now, so
// `makeDecoder_` can be called without a check.
CVNAssetThumbnailGenerator::CVNAssetThumbnailGenerator(const MediaURL& url, DecoderFactory makeDecoder)
    : url_(url),
      makeDecoder_(makeDecoder ? std::move(makeDecoder) : DecoderFactory(&CVNDecoder::copyDecoderForAsset)),
      asset_(CVNAssetReader::assetReaderWithMediaURL(url, sourceDescriptionFor(url))),
      thumbnailGenerationQueue_(std::make_unique<platform::SerialQueue>("com.dirarovazovo.thumbnailGenerationQueue")) {}

CVNAssetThumbnailGenerator::~CVNAssetThumbnailGenerator() = default;

std::shared_ptr<pm::PixelBuffer> CVNAssetThumbnailGenerator::thumbnailPixelBuffer() const {
  std::lock_guard guard(pictureMutex_);
  // Returns a second owner, so the picture stays alive for the caller even if the slot is replaced
  // right after the lock is dropped.
  return thumbnailPixelBuffer_;
}

void CVNAssetThumbnailGenerator::setThumbnailPixelBuffer(std::shared_ptr<pm::PixelBuffer> picture) {
  std::shared_ptr<pm::PixelBuffer> previous;
  {
    std::lock_guard guard(pictureMutex_);
    previous = std::exchange(thumbnailPixelBuffer_, std::move(picture));
  }
  // `previous` is released here, outside the lock.
}

std::shared_ptr<CVNAssetReader> CVNAssetThumbnailGenerator::readerForRequest() {
  // A reader reads forwards once (a still hands out its one picture once), so a
  // later request on the same reader would start where the last one stopped.
  if (!asset_ || !assetUsed_.exchange(true)) return asset_;
  return CVNAssetReader::assetReaderWithMediaURL(url_, sourceDescriptionFor(url_));
}

void CVNAssetThumbnailGenerator::thumbnailWithDimensions(std::int64_t width, std::int64_t height, double seconds,
                                                         bool /*precisely*/, std::uint32_t format,
                                                         ThumbnailHandler completionHandler) {
  auto reader = readerForRequest();
  if (!reader) {
    if (completionHandler) completionHandler(nullptr, 0);
    return;
  }
  auto self = shared_from_this();
  reader->loadInfoWithMetadata(false, true, [self, reader, width, height, seconds, format, completionHandler] {
    // The work holds its own reference to the reader, which may be a fresh one that nothing else
    // keeps alive until the queue gets to it.
    auto work = [self, reader, width, height, seconds, format, completionHandler] {
      const auto result = self->thumbnail(*reader, width, height, seconds, format);
      if (completionHandler) completionHandler(result.data, result.bytesPerRow);
    };
    // A full queue still answers, so no request is left without its one call.
    if (!self->thumbnailGenerationQueue_->async(work) && completionHandler) completionHandler(nullptr, 0);
  });
}

CVNAssetThumbnailGenerator::Result CVNAssetThumbnailGenerator::thumbnail(CVNAssetReader& reader, std::int64_t width,
                                                                         std::int64_t height, double seconds,
                                                                         std::uint32_t format) {
  if (!reader.isValid()) return {};
  // A caller's size is not trusted: the int32 decoder sizes would wrap, and a huge one would allocate without bound.
  const bool drawable = width > 0 && height > 0 &&
                        pm::isAcceptablePixelBufferSize(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
  // Sound is let through with any size, because its artwork is handed out as stored and the
  // requested width and height play no part.
  if (!drawable && reader.assetType() != kAssetTypeSound) return {};
  switch (reader.assetType()) {
    case kAssetTypeSound: {
      if (format != kThumbnailFormatJPEG) return {};
      // Artwork is read through the audio reader's own type, so a reader that reports sound but is
      // of another class gives no thumbnail.
      const auto* audio = dynamic_cast<const CVNAudioAssetReader*>(&reader);
      if (!audio) return {};
      auto artwork = audio->artwork();
      if (artwork.empty()) return {};
      return {ThumbnailData::withBytes(std::move(artwork)), 0};
    }
    case kAssetTypeImage:
      return stillThumbnail(reader, width, height, format);
    default:
      return movieThumbnail(reader, width, height, seconds, format);
  }
}

CVNAssetThumbnailGenerator::Result CVNAssetThumbnailGenerator::stillThumbnail(CVNAssetReader& reader,
                                                                              std::int64_t width, std::int64_t height,
                                                                              std::uint32_t format) {
  if (format != kThumbnailFormatJPEG) return {};
  // Set before the sample is pulled, because the sample's picture is encoded at whatever size it
  // arrives.
  reader.setDesiredDimensions(width, height);
  std::int32_t track = 0;
  const auto sample = reader.nextSampleBufferForTrackIndex(&track);
  if (!sample || !sample->imageBuffer()) return {};
  return {jpegOf(sample->imageBuffer()), 0};
}

void CVNAssetThumbnailGenerator::decodeUntilAPictureIsKept(CVNAssetReader& reader, CVNDecoderProtocol& decoder) {
  // Handlers may run late, inside a later decode or finish(); only the first picture counts.
  bool failed = false;
  // The count is of samples fed, not pictures returned. Feeding ends at the first kept picture, at
  // a reported failure, after 25 samples or when the reader runs out; a success without a picture
  // just means another sample is fed.
  for (int decoded = 0; decoded < kMaximumVideoSamples && !failed && !thumbnailPixelBuffer(); ++decoded) {
    const auto sample = nextVideoSample(reader);
    if (!sample) break;
    decoder.decodeSampleBuffer(sample, true,
                               [this, &failed](bool success, const std::optional<std::string>&,
                                               const pm::SampleBufferRef& picture) {
                                 if (!success) {
                                   // This stops further feeding but does not bar a picture: one
                                   // delivered by a later handler, for instance during finish(),
                                   // is still kept.
                                   failed = true;
                                   return;
                                 }
                                 if (picture && picture->imageBuffer() && !thumbnailPixelBuffer()) {
                                   setThumbnailPixelBuffer(picture->imageBuffer());
                                 }
                               });
  }
  // Inside this scope: handlers the codec still holds run now and see `failed`.
  decoder.finish();
}

CVNAssetThumbnailGenerator::Result CVNAssetThumbnailGenerator::movieThumbnail(CVNAssetReader& reader,
                                                                              std::int64_t width, std::int64_t height,
                                                                              double seconds, std::uint32_t format) {
  auto decoder = makeDecoder_(reader);
  if (!decoder) return {};
  decoder->setShouldProduceGlobalIOSurface(false);
  decoder->setOutputDimensions(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
  // JPEG requests decode to ARGB as well. An unknown format also gets this far and is turned away
  // by the switch at the end.
  decoder->setPixelFormat(format == kThumbnailFormatBGRA ? pm::kPixelFormat32BGRA : pm::kPixelFormat32ARGB);
  if (!decoder->setup()) return {};

  const auto& video = reader.videoFormatDescription();
  const auto codec = video ? video->mediaSubType() : 0;
  // At 0 the reader is still at its start, so no seek is needed.
  if (seconds != 0) {
    // These decoders want to have seen a sequence header before the first picture after a seek.
    if (codec == pm::fourCC("mp2v") || codec == pm::fourCC("mp1v")) {
      // Decoded without asking for output and with a handler that ignores the result, so this
      // sample cannot fill the picture slot. The seek must come after it, as reading it moves the
      // reader.
      if (const auto first = nextVideoSample(reader)) decoder->decodeSampleBuffer(first, false, [](bool, auto&, auto&) {});
    }
    reader.seekToTime(seconds, false, false);
  }
  decodeUntilAPictureIsKept(reader, *decoder);

  // Take the picture before clearing the slot: this local reference is then what keeps it alive
  // through the encoding or wrapping below.
  const auto picture = thumbnailPixelBuffer();
  setThumbnailPixelBuffer(nullptr);
  if (!picture) return {};
  switch (format) {
    case kThumbnailFormatJPEG: {
      // The encoder reads the pixels from memory, so the lock has to span the whole `jpegOf` call
      // and be released once, whether or not encoding worked.
      if (picture->lockBaseAddress(pm::PixelBufferLockFlags::ReadOnly) != pm::kCVReturnSuccess) return {};
      auto data = jpegOf(picture);
      picture->unlockBaseAddress(pm::PixelBufferLockFlags::ReadOnly);
      return {std::move(data), 0};
    }
    case kThumbnailFormatARGB:
    case kThumbnailFormatBGRA: {
      // No lock is taken here because `wrappingPicture` takes its own and holds it for the life of
      // the data.
      auto data = ThumbnailData::wrappingPicture(picture);
      if (!data) return {};
      // Callers must step from row to row by this value, as a row can be longer than width × 4
      // bytes.
      return {std::move(data), static_cast<std::int64_t>(picture->bytesPerRow())};
    }
    default:
      return {};
  }
}

}  // namespace media
