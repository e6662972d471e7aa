/*
 * Decodes still WebP pictures from memory into 32-bit RGBA buffers, at full size or at a size
 * fitted to the caller's limits. Both entry points read the header first, so an animation or an
 * unacceptable size is turned away before pixel memory is allocated. They then share one path:
 * decodeInto points libwebp's output at the buffer, and decodeIncrementally feeds the data in
 * while watching the deadline. The scaled path also asks for its memory beforehand and passes the
 * picture through the row scaler when libwebp could not reach the wanted size.
 */
#include "platform/media/WebpScaledDecoding.h"

#include <webp/decode.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include "platform/media/ImageSource.h"

namespace platform::media {
namespace {

// Input handed to the decoder between looks at the deadline.
constexpr std::size_t kWebpStep = std::size_t{256} << 10;
// A lossy decoder's rows, filters and scaler, per pixel of a row.
constexpr std::size_t kLossyBytesPerColumn = 96;

// The texts stand in the order of libwebp's VP8StatusCode values, which index them:
// VP8_STATUS_NOT_ENOUGH_DATA is 7 and gives "data ends early". A code past the table gives
// "unknown failure" rather than reading beyond it.
Error damagedWebp(VP8StatusCode status) {
  static const char* const kReasons[] = {"no error",        "out of memory",       "invalid parameter",
                                         "bitstream error", "unsupported feature", "suspended",
                                         "stopped",         "data ends early"};
  const auto index = static_cast<std::size_t>(status);
  return Error(kImageSourceErrorDomain, ImageSourceError::Damaged,
               std::string("damaged public.webp image (") +
                   (index < std::size(kReasons) ? kReasons[index] : "unknown failure") + ")");
}

struct IncrementalDecoderFreer {
  void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};

// An estimate of the decoder's working memory. At 1000 by 500 a lossless picture (format 2) counts
// 2,000,000 + 96,000 bytes, a lossy one 96,000, and a lossy one with alpha 596,000, for its alpha
// plane of one byte per pixel.
std::size_t webpDecoderBytes(const WebPBitstreamFeatures& features, ImageSize picture) {
  const std::size_t pixels = picture.width * picture.height;
  if (features.format == 2) return pixels * 4 + picture.width * kLossyBytesPerColumn;
  return picture.width * kLossyBytesPerColumn + (features.has_alpha ? pixels : 0);
}

// Hands the data to libwebp's incremental decoder a step at a time, looking
// at the deadline between steps. It decodes no further than the data given
// goes, so a step's work follows its bytes, not the picture its header
// declares, and a frame whose data cannot hold its picture is refused.
Status decodeIncrementally(std::span<const std::uint8_t> data, WebPDecoderConfig& config,
                           const DecodeDeadline* deadline) {
  // Made without data, so that decoding starts with the first update below. The decoder writes
  // through config's output settings, so config has to outlive it.
  const std::unique_ptr<WebPIDecoder, IncrementalDecoderFreer> decoder(WebPIDecode(nullptr, 0, &config));
  if (!decoder) return damagedWebp(VP8_STATUS_INVALID_PARAM);
  // Suspended is libwebp's word for wanting more data, so starting with it lets the loop begin.
  // Empty data skips the loop and ends below as "data ends early".
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  for (std::size_t given = 0; status == VP8_STATUS_SUSPENDED && given < data.size();) {
    if (deadline && deadline->passed()) return deadline->error("public.webp");
    given = std::min(data.size(), given + kWebpStep);
    // Each update passes the data from its start with a greater length, not just the new piece:
    // 600 KiB goes in as 256, 512 and then 600. libwebp reads it in place, so the data must not
    // move or change meanwhile.
    status = WebPIUpdate(decoder.get(), data.data(), given);
  }
  if (status != VP8_STATUS_OK) return damagedWebp(status == VP8_STATUS_SUSPENDED ? VP8_STATUS_NOT_ENOUGH_DATA : status);
  return Status::success();
}

// Decoded into `into` (its size: the picture's, or smaller and scaled to it).
Status decodeInto(std::span<const std::uint8_t> data, WebPDecoderConfig& config, PixelBuffer& into,
                  WEBP_CSP_MODE colours, const DecodeDeadline* deadline) {
  // Relies on config.input having been filled by WebPGetFeatures.
  const ImageSize picture{static_cast<std::size_t>(config.input.width), static_cast<std::size_t>(config.input.height)};
  config.options.use_threads = 0;
  if (into.width() != picture.width || into.height() != picture.height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(into.width());
    config.options.scaled_height = static_cast<int>(into.height());
  }
  config.output.colorspace = colours;
  // libwebp writes straight into the buffer and does not free it. The stride is the buffer's own,
  // as its rows may be longer than their pixels.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = into.baseAddress();
  config.output.u.RGBA.stride = static_cast<int>(into.bytesPerRow());
  config.output.u.RGBA.size = into.bytesPerRow() * into.height();
  return decodeIncrementally(data, config, deadline);
}

}  // namespace

Result<std::shared_ptr<PixelBuffer>> decodeWebpWhole(std::span<const std::uint8_t> data,
                                                     const DecodeDeadline* deadline) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return damagedWebp(VP8_STATUS_INVALID_PARAM);
  if (const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &config.input); status != VP8_STATUS_OK) {
    return damagedWebp(status);
  }
  // An error here, where decodeWebpScaled gives none: this function's result has no way to say
  // "not decoded here".
  if (config.input.has_animation) return damagedWebp(VP8_STATUS_UNSUPPORTED_FEATURE);
  const ImageSize picture{static_cast<std::size_t>(config.input.width), static_cast<std::size_t>(config.input.height)};
  if (!isAcceptablePixelBufferSize(picture.width, picture.height)) return unacceptableSizeError("public.webp", picture);
  std::shared_ptr<PixelBuffer> into;
  if (PixelBuffer::create(picture.width, picture.height, kPixelFormat32RGBA, {}, &into) != kCVReturnSuccess) {
    return Error(kImageSourceErrorDomain, ImageSourceError::TooLarge, "cannot allocate the image");
  }
  if (Status decoded = decodeInto(data, config, *into, MODE_rgbA, deadline); !decoded) return decoded.error();
  return into;
}

std::optional<Result<ScaledImage>> decodeWebpScaled(std::span<const std::uint8_t> data,
                                                    const ScaledImageLimits& limits) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return damagedWebp(VP8_STATUS_INVALID_PARAM);
  if (const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &config.input); status != VP8_STATUS_OK) {
    return damagedWebp(status);
  }
  if (config.input.has_animation) return std::nullopt;
  const ImageSize picture{static_cast<std::size_t>(config.input.width), static_cast<std::size_t>(config.input.height)};
  if (!isAcceptablePixelBufferSize(picture.width, picture.height)) return unacceptableSizeError("public.webp", picture);
  const ImageSize result = limits.fit(picture);
  // libwebp only shrinks.
  const ImageSize decoded{std::min(result.width, picture.width), std::min(result.height, picture.height)};
  auto memory = limits.takeMemory(
      webpDecoderBytes(config.input, picture) + ImageRowScaler::memoryBytes(decoded, result, decoded.height),
      "public.webp", picture, config.input.format == 2 ? "its lossless pixels" : "");
  if (!memory) return memory.error();
  const DecodeDeadline deadline(limits.timeLimit, limits.stop);

  std::shared_ptr<PixelBuffer> into;
  if (PixelBuffer::create(decoded.width, decoded.height, kPixelFormat32RGBA, {}, &into) != kCVReturnSuccess) {
    return Error(kImageSourceErrorDomain, ImageSourceError::TooLarge, "cannot allocate the scaled picture");
  }
  // Premultiplied here, unless its colours are taken as multiplied already.
  if (Status done = decodeInto(data, config, *into, limits.coloursAlreadyMultiplied ? MODE_RGBA : MODE_rgbA, &deadline);
      !done) {
    return done.error();
  }
  // The picture's own size goes along with the pixels, since the buffer only tells the reduced
  // one.
  if (decoded == result) return ScaledImage{std::move(into), picture};
  // Premultiplied holds for both colour modes above: either libwebp has multiplied the colours or
  // they count as multiplied already.
  auto scaler = ImageRowScaler::create(decoded, result, RowAlpha::Premultiplied);
  if (!scaler) return scaler.error();
  (*scaler)->addRows(into->baseAddress(), into->bytesPerRow(), decoded.height);
  return (*scaler)->finish(picture);
}

}  // namespace platform::media
