#include "platform/media/RgbPictureInPlace.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace platform::media {

namespace {

void releasePicture(void* opaque, std::uint8_t*) { delete static_cast<std::shared_ptr<PixelBuffer>*>(opaque); }

// Spreads the row's three-byte pixels to four, from its end: a pixel's four
// bytes never reach the three of a pixel before it.
void spreadRow(std::uint8_t* row, std::size_t width) {
  for (std::size_t x = width; x-- > 0;) {
    const std::uint8_t* from = row + x * 3;
    const std::uint32_t pixel = std::uint32_t(from[0]) | std::uint32_t(from[1]) << 8 | std::uint32_t(from[2]) << 16 |
                                0xFF000000u;
    std::memcpy(row + x * 4, &pixel, 4);
  }
}

}  // namespace

int RgbPictureInPlace::giveBuffer(AVFrame* frame) {
  if (frame->format != AV_PIX_FMT_RGB24 || picture_) return 1;
  // Rows keep the default alignment, as the decoder's vector code wants.
  std::shared_ptr<PixelBuffer> picture;
  if (PixelBuffer::create(static_cast<std::size_t>(frame->width), static_cast<std::size_t>(frame->height),
                          kPixelFormat32RGBA, {}, &picture) != kCVReturnSuccess) {
    return AVERROR(ENOMEM);
  }
  // The decoder's reference keeps the picture alive as long as it holds the frame.
  auto* held = new std::shared_ptr<PixelBuffer>(picture);
  frame->buf[0] = av_buffer_create(picture->baseAddress(), picture->bytesPerRow() * picture->height(),
                                   releasePicture, held, 0);
  if (!frame->buf[0]) {
    delete held;
    return AVERROR(ENOMEM);
  }
  frame->data[0] = picture->baseAddress();
  frame->linesize[0] = static_cast<int>(picture->bytesPerRow());
  frame->extended_data = frame->data;
  picture_ = std::move(picture);
  return 0;
}

std::shared_ptr<PixelBuffer> RgbPictureInPlace::take(const AVFrame& frame) {
  if (!picture_ || frame.data[0] != picture_->baseAddress()) return nullptr;
  for (std::size_t y = 0; y < picture_->height(); ++y) spreadRow(picture_->baseAddress() + y * picture_->bytesPerRow(), picture_->width());
  return std::move(picture_);
}

}  // namespace platform::media
