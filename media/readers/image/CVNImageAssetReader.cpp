/*
 * Presents a still image as a video asset with a single sample buffer. Loading takes the size from
 * the file's header and, on request, the metadata; the picture itself is decoded on the first
 * read, drawn into an ARGB pixel buffer, wrapped as a sample and kept. The finished flag then
 * holds back further reads until it is cleared, as a repeated load does, and the kept sample is
 * handed out again. The setters do not rebuild that sample, so size and frame duration must be set
 * before the first read.
 */
#include "media/readers/image/CVNImageAssetReader.h"

#include <string_view>

#include "foundation/log/CallSiteFolding.h"
#include "foundation/log/CVNLogController.h"
#include "media/readers/AssetReaderRegistry.h"
#include "media/readers/movie/FFmpegText.h"
#include "media/validation/CVNEngineValidation.h"
#include "platform/media/DeclaredImageSize.h"
#include "platform/media/PixelTransferSession.h"
#include "platform/media/ScaledImageDecoding.h"
#include "platform/media/TypeIdentifiers.h"

namespace media {

namespace {

using platform::media::FourCharCode;
using platform::media::MediaTime;
using platform::media::fourCC;

constexpr const char* kExifAuxDictionary = "{ExifAux}";

}  // namespace

CVNImageAssetReader::CVNImageAssetReader(MediaURL fileURL, std::optional<std::string> sourceDescription)
    : CVNAssetReader(std::move(fileURL), std::move(sourceDescription)) {}

CVNImageAssetReader::~CVNImageAssetReader() { close(); }

bool CVNImageAssetReader::canOpenAssetWithMediaURL(const MediaURL& url) {
  return url.isFileURL() && platform::media::mediaFileKindForPath(url.path()) == platform::media::MediaFileKind::Image;
}

void CVNImageAssetReader::registerImageReader() {
  AssetReaderRegistry::shared().registerReader(AssetReaderRegistration{
      AssetReaderKind::Image, &CVNImageAssetReader::canOpenAssetWithMediaURL,
      [](const MediaURL& url, const std::optional<std::string>& description) -> std::shared_ptr<CVNAssetReader> {
        return std::make_shared<CVNImageAssetReader>(url, description);
      }});
}

// Matches by prefix, so an identifier with a suffix still finds its code. Anything else, such as
// "public.heic", gets the general "img " code instead of failing.
FourCharCode CVNImageAssetReader::codecTypeForTypeIdentifier(const std::string& identifier) {
  struct Prefix {
    std::string_view prefix;
    FourCharCode code;
  };
  static constexpr Prefix kPrefixes[] = {{"public.jpeg", fourCC("jpeg")}, {"public.png", fourCC("png ")},
                                         {"public.gif", fourCC("gif ")},   {"public.bmp", fourCC("bmp ")},
                                         {"public.tiff", fourCC("tiff")}};
  for (const auto& entry : kPrefixes) {
    if (identifier.starts_with(entry.prefix)) return entry.code;
  }
  return fourCC("img ");
}

// Opening twice is harmless. The asset type is set only on success and later tells
// loadInfoWithMetadata that the file has been opened.
bool CVNImageAssetReader::open() {
  if (isOpen_) return true;
  if (!canReadAssetWithMediaURL(fileURL())) return false;
  setLastFileModificationDate(lastModificationDateForFileAtURL(fileURL()));
  auto source = platform::media::ImageSource::createWithURL(fileURL().path());
  if (!source) {
    validationError_ = kValidationReasonFormatNotSupported;
    return false;
  }
  imageSource_ = std::move(*source);
  isOpen_ = true;
  setAssetType(kAssetTypeImage);
  return true;
}

// Drops only the image source. A sample already made can still be handed out, but a new one cannot
// be made until the file is open again.
void CVNImageAssetReader::close() {
  if (!isOpen_) return;
  imageSource_.reset();
  isOpen_ = false;
}

void CVNImageAssetReader::loadInfoWithMetadata(bool withMetadata, bool /*validateUsingMediaInfo*/,
                                               CompletionHandler handler) {
  if (assetType() == kAssetTypeImage) {
    // A repeated load rewinds the reader so the picture can be read once more. It does not look at
    // withMetadata, so the metadata stays as the first load left it.
    finishedReading_ = false;
    if (handler) handler();
    return;
  }
  runOnLoadInfoQueue([this, withMetadata, handler = std::move(handler)] {
    loadInfo(withMetadata);
    if (handler) handler();
  });
}

void CVNImageAssetReader::loadInfo(bool withMetadata) {
  if (!open()) return;
  // Described from its header, as a listing describes it; its picture is decoded when read.
  const auto size = platform::media::decodableDeclaredImageSize(fileURL().path());
  if (!size) {
    // A picture past the size limits cannot be drawn: not supported, not "no size".
    validationError_ = size.error().is(platform::media::kImageSourceErrorDomain,
                                       platform::media::ImageSourceError::TooLarge)
                           ? kValidationReasonFormatNotSupported
                           : kValidationReasonVideoCodecNotSupported;
    return;
  }
  imageWidth_ = static_cast<std::int32_t>(size->width);
  imageHeight_ = static_cast<std::int32_t>(size->height);
  // Metadata is optional: whatever happens while reading it, the asset still becomes valid below.
  if (withMetadata) loadMetadata();
  // Carries the image's own size and codec, not the desired dimensions; displaySize reports from
  // it.
  videoFormatDescription_ = platform::media::FormatDescription::createVideo(
      codecTypeForTypeIdentifier(imageSource_->type()), {imageWidth_, imageHeight_});
  hasVideo_ = true;
  isValid_ = true;
}

// The decoder reports the tags as it decodes: within a still's time limit, and
// none when the picture cannot be decoded.
void CVNImageAssetReader::loadMetadata() {
  metadataDictionary_.clear();
  const platform::media::DecodeDeadline deadline(platform::media::ScaledImageLimits{}.timeLimit, {});
  const auto properties = imageSource_->properties(&deadline);
  if (!properties) return;
  // Both dictionaries merge into one, the auxiliary one second, so its value wins where a name
  // occurs in both.
  for (const char* key : {platform::media::kImagePropertyExifDictionary, kExifAuxDictionary}) {
    const auto found = properties->find(key);
    if (found == properties->end() || !found->second.dictionary()) continue;
    for (const auto& [name, value] : *found->second.dictionary()) metadataDictionary_[name] = value;
  }
}

bool CVNImageAssetReader::setFrameDuration(MediaTime frameDuration) {
  frameDuration_ = frameDuration;
  return true;
}

bool CVNImageAssetReader::setDesiredDimensions(std::int64_t width, std::int64_t height) {
  desiredWidth_ = static_cast<std::int32_t>(width);
  desiredHeight_ = static_cast<std::int32_t>(height);
  return true;
}

foundation::Size CVNImageAssetReader::displaySize() const {
  // Before loading there is no description, and the size is zero by zero.
  if (!videoFormatDescription_) return {};
  const auto dimensions = videoFormatDescription_->dimensions();
  return {static_cast<double>(dimensions.width), static_cast<double>(dimensions.height)};
}

double CVNImageAssetReader::framerate() const {
  // A duration of 1/25 gives 25 frames per second; a zero value gives 0 instead of a division by
  // zero.
  if (frameDuration_.value == 0) return 0;
  return static_cast<double>(frameDuration_.timeScale) / static_cast<double>(frameDuration_.value);
}

MediaTime CVNImageAssetReader::frameRateAsCMTime() const {
  // The rate is the duration turned over: 1/25 becomes 25/1.
  return MediaTime::make(frameDuration_.timeScale, static_cast<std::int32_t>(frameDuration_.value));
}

platform::media::SampleBufferRef CVNImageAssetReader::nextSampleBufferForTrackIndex(std::int32_t* /*trackIndex*/) {
  if (finishedReading_) return nullptr;
  if (!sampleBuffer_) {
    const double started = clockSeconds();
    sampleBuffer_ = makeSampleBuffer();
    // The finished flag stays clear on failure, so the next call tries the decode again.
    if (!sampleBuffer_) return nullptr;
    // Reported only for the read that decodes; handing out the kept sample costs nothing worth
    // measuring.
    didReadFramesInSeconds(10, clockSeconds() - started);
  }
  finishedReading_ = true;
  return sampleBuffer_;
}

platform::media::SampleBufferRef CVNImageAssetReader::makeSampleBuffer() {
  using namespace platform::media;
  // One missing dimension replaces both, which keeps the image's proportions: a desired 1920 by 0
  // for an 800 by 600 image becomes 800 by 600.
  if (desiredWidth_ <= 0 || desiredHeight_ <= 0) {
    desiredWidth_ = imageWidth_;
    desiredHeight_ = imageHeight_;
  }
  // An odd width is rounded up to the next even one, 801 to 802; the height is taken as it is.
  const auto width = static_cast<std::size_t>(desiredWidth_ + (desiredWidth_ & 1));
  const auto height = static_cast<std::size_t>(desiredHeight_);
  std::shared_ptr<PixelBuffer> buffer;
  PixelBufferAttributes attributes;
  attributes.shareable = true;
  const CVReturn created = PixelBuffer::create(width, height, kPixelFormat32ARGB, attributes, &buffer);
  if (created != kCVReturnSuccess || !imageSource_) {
    foundation::logFoldedLine(1, false, "Unable to create pixel buffer for image asset (%i)", static_cast<int>(created));
    return nullptr;
  }
  // Decoded as the thumbnails and graphics items decode, within the same
  // memory and time limits, no larger than it is drawn.
  ScaledImageLimits limits;
  limits.shown = {static_cast<std::size_t>(desiredWidth_), height};
  const auto image = decodeScaledImage(fileURL().path(), limits);
  if (!image) {
    foundation::logFoldedLine(1, false, "\"%s\": Unable to decode image asset: %s", sourceDescription().c_str(),
                              image.error().localizedDescription.c_str());
    return nullptr;
  }
  PixelTransferSession transfer;
  transfer.setScaling(PixelTransferScaling::Bicubic);
  // Confines the drawing to the desired width, so with 801 in a buffer 802 wide the picture is not
  // stretched over the extra column.
  transfer.setDestinationCleanAperture(PixelRect{0, 0, static_cast<std::size_t>(desiredWidth_), height});
  const CVReturn drawn = transfer.transferImage(*image->picture, *buffer);
  if (drawn != kCVReturnSuccess) {
    foundation::logFoldedLine(1, false, "Unable to create pixel buffer for image asset (%i)", static_cast<int>(drawn));
    return nullptr;
  }
  // Describes the pixel buffer just drawn, unlike videoFormatDescription_, which describes the
  // file's image. The sample needs the one that matches its buffer.
  pixelFormatDescription_ = FormatDescription::createForPixelBuffer(*buffer);
  const MediaTime start = startPosition();
  SampleBufferRef sample;
  const OSStatus status =
      SampleBuffer::createForImageBuffer(buffer, pixelFormatDescription_, {frameDuration_, start, start}, &sample);
  if (status != kSampleBufferNoError) {
    foundation::logFoldedLine(1, false, "Unable to create sample buffer for image asset (%i)", static_cast<int>(status));
    // Keeps no description for a sample that was never made.
    pixelFormatDescription_.reset();
    return nullptr;
  }
  return sample;
}

// Sets how long the still lasts as an asset and moves the out point with it, leaving the frame
// duration alone. The current time scale is kept, or 600 is used when there is none: 5 seconds
// then become 3000/600.
void CVNImageAssetReader::updatePlaybackDuration(double seconds) {
  const MediaTime current = duration();
  const MediaTime updated = MediaTime::makeWithSeconds(seconds, current.timeScale > 0 ? current.timeScale : 600);
  setDuration(updated);
  setOutPoint(updated);
}

}  // namespace media
