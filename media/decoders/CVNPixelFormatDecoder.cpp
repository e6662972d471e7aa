/*
 * Converts samples that already carry an image buffer, synchronously: decodeSampleBuffer() runs
 * decode() and calls the handler before it returns. The setters only store values; setup() turns
 * the size, pixel format and pool options into a buffer pool, so it has to run after them and
 * before the first sample. Failures travel as text from decode() to the handler, and an empty
 * string means success.
 */
#include "media/decoders/CVNPixelFormatDecoder.h"

#include <cstdio>

#include "media/decoders/DecoderDiagnostics.h"
#include "platform/Diagnostics.h"

namespace media {
namespace {

namespace pm = platform::media;

// Only these four 32-bit layouts take the two-pass route in decode(); other formats go straight to
// the output buffer.
bool isRGB(pm::FourCharCode format) {
  return format == pm::kPixelFormat32ARGB || format == pm::kPixelFormat32ABGR || format == pm::kPixelFormat32RGBA ||
         format == pm::kPixelFormat32BGRA;
}

}  // namespace

CVNPixelFormatDecoder::CVNPixelFormatDecoder(pm::FormatDescriptionRef videoFormatDescription,
                                             std::optional<std::string> sourceDescription)
    : pixelTransferSession_(std::make_unique<pm::PixelTransferSession>()),
      videoFormatDescription_(std::move(videoFormatDescription)),
      pixelFormat_(pm::kPixelFormat422YpCbCr8),
      sourceDescription_(sourceDescription.value_or("")) {
  // Reads the member because the parameter has been moved from. The source size serves as output
  // size until setOutputDimensions() replaces it.
  if (videoFormatDescription_) {
    outputWidth_ = videoFormatDescription_->dimensions().width;
    outputHeight_ = videoFormatDescription_->dimensions().height;
  }
}

CVNPixelFormatDecoder::~CVNPixelFormatDecoder() = default;

void CVNPixelFormatDecoder::setOutputDimensions(std::int32_t width, std::int32_t height) {
  outputWidth_ = width;
  outputHeight_ = height;
}

bool CVNPixelFormatDecoder::setup() {
  // Rejects sizes below 1 before the casts below, where -1 would turn into a huge unsigned width.
  if (!pixelTransferSession_ || outputWidth_ <= 0 || outputHeight_ <= 0) return false;
  pm::PixelBufferPoolAttributes attributes;
  attributes.pixelFormat = pixelFormat_;
  attributes.width = static_cast<std::size_t>(outputWidth_);
  attributes.height = static_cast<std::size_t>(outputHeight_);
  attributes.bytesPerRowAlignment = 16;
  attributes.minimumBufferCount = static_cast<std::size_t>(pixelBufferPoolSize_);
  attributes.shareable = shouldProduceGlobalIOSurface_;
  return pm::PixelBufferPool::create(attributes, &pixelBufferPool_) == pm::kCVReturnSuccess;
}

std::shared_ptr<pm::PixelBuffer> CVNPixelFormatDecoder::resizedPixelBufferRGBAWithPixelFormat(pm::FourCharCode format) {
  // A change of format, width or height makes the kept picture unusable, so all three are compared
  // on each call.
  if (resizedPixelBufferRGBA_ && resizedPixelBufferRGBA_->pixelFormatType() == format &&
      resizedPixelBufferRGBA_->width() == static_cast<std::size_t>(outputWidth_) &&
      resizedPixelBufferRGBA_->height() == static_cast<std::size_t>(outputHeight_)) {
    return resizedPixelBufferRGBA_;
  }
  pm::PixelBufferAttributes attributes;
  attributes.bytesPerRowAlignment = 16;
  attributes.shareable = true;
  std::shared_ptr<pm::PixelBuffer> picture;
  if (outputWidth_ <= 0 || outputHeight_ <= 0 ||
      pm::PixelBuffer::create(static_cast<std::size_t>(outputWidth_), static_cast<std::size_t>(outputHeight_), format,
                              attributes, &picture) != pm::kCVReturnSuccess) {
    char text[120];
    std::snprintf(text, sizeof text, "Failed to create RGBA pixelFormat with dimension %ix%i", outputWidth_, outputHeight_);
    platform::reportDiagnostic(platform::DiagnosticLevel::Error, text);
    return resizedPixelBufferRGBA_;
  }
  // Replaced only once creation has succeeded, so a failed attempt leaves the earlier picture in
  // place.
  resizedPixelBufferRGBA_ = std::move(picture);
  return resizedPixelBufferRGBA_;
}

pm::SampleBufferRef CVNPixelFormatDecoder::decode(const pm::SampleBufferRef& sampleBuffer, std::string* error) {
  if (!sampleBuffer) {
    *error = "Can't decode nil SampleBuffer";
    return nullptr;
  }
  std::shared_ptr<pm::PixelBuffer> input = sampleBuffer->imageBuffer();
  if (!input) {
    *error = "Can't get imageBuffer from sampleBuffer " + pm::fourCCString(sampleBuffer->formatDescription()
                                                                               ? sampleBuffer->formatDescription()->mediaSubType()
                                                                               : 0);
    return nullptr;
  }
  // The first pass scales and the second changes the format. For example, a 1920x1080 BGRA picture
  // with a 1280x720 output becomes 1280x720 BGRA here, and the later transfer converts it at equal
  // size.
  if (isRGB(input->pixelFormatType())) {
    std::shared_ptr<pm::PixelBuffer> resized = resizedPixelBufferRGBAWithPixelFormat(input->pixelFormatType());
    if (!resized) {
      *error = "Failed to create pixel buffer to resize in RGBA";
      return nullptr;
    }
    const pm::CVReturn status = pixelTransferSession_->transferImage(*input, *resized);
    if (status != pm::kCVReturnSuccess) {
      *error = detail::formatted("rgba resize failed with error %i", status);
      return nullptr;
    }
    // Redirects only the local pointer; the caller's sample is untouched. The next RGB sample
    // overwrites this picture, so it must not be handed out itself.
    input = resized;
  }
  std::shared_ptr<pm::PixelBuffer> output;
  // Without a pool, as before setup(), the invalid-argument status leads into the same error path
  // as a failed allocation.
  pm::CVReturn status = pixelBufferPool_ ? pixelBufferPool_->createPixelBuffer(&output) : pm::kCVReturnInvalidArgument;
  if (status != pm::kCVReturnSuccess) {
    *error = detail::formatted("Could not create pixel buffer for PixelFormatDecoder (%i)", status);
    return nullptr;
  }
  status = pixelTransferSession_->transferImage(*input, *output);
  if (status != pm::kCVReturnSuccess) {
    *error = detail::formatted("Could not resize and/or convert pixel buffer (%i)", status);
    return nullptr;
  }
  // Built from the first converted picture and then reused for later samples.
  if (!outVideoFormatDescription_) {
    outVideoFormatDescription_ = pm::FormatDescription::createForPixelBuffer(*output);
    if (!outVideoFormatDescription_) {
      *error = "Failed to create VideoFormatDescription from pixelBuffer " + pm::fourCCString(output->pixelFormatType());
      return nullptr;
    }
  }
  pm::SampleTimingInfo timing;
  sampleBuffer->sampleTimingInfo(0, &timing);
  // The result is an already decoded picture, so it carries no decode time; the other timing
  // fields pass through unchanged.
  timing.decodeTimeStamp = pm::MediaTime::invalid();
  pm::SampleBufferRef sample;
  if (pm::SampleBuffer::createForImageBuffer(output, outVideoFormatDescription_, timing, &sample) != pm::kSampleBufferNoError) {
    char text[160];
    std::snprintf(text, sizeof text, "Failed to create sampleBuffer from imageBuffer (%ix%i) %s", outputWidth_,
                  outputHeight_, pm::fourCCString(output->pixelFormatType()).c_str());
    *error = text;
    return nullptr;
  }
  return sample;
}

// The handler runs exactly once per call, on the calling thread, and receives the sample whatever
// the output flag says.
void CVNPixelFormatDecoder::decodeSampleBuffer(const pm::SampleBufferRef& sampleBuffer, bool /*shouldOutput*/,
                                               DecodeCompletionHandler completionHandler) {
  std::string error;
  const pm::SampleBufferRef output = decode(sampleBuffer, &error);
  // Success is judged by the text alone, so each failing return in decode() must set a message;
  // otherwise the handler would get success with a null sample.
  completionHandler(error.empty(), error.empty() ? std::nullopt : std::optional<std::string>(error), output);
}

}  // namespace media
