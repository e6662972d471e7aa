#pragma once
// Lets a decoder of 8-bit RGB pictures write straight into the RGBA picture
// that keeps them, each row at the start of the picture's row; the rows are
// then spread to four bytes a pixel where they lie. This spares a second
// picture's memory, its page faults and a conversion pass.

#include <memory>

#include "platform/media/PixelBuffer.h"

extern "C" {
struct AVCodecContext;
struct AVFrame;
}

namespace platform::media {

class RgbPictureInPlace {
 public:
  // The buffer for `frame` when it is 8-bit RGB: the RGBA picture's memory, its
  // rows as the frame's lines. Answers 1 when `frame` is another layout (the
  // caller gives it a buffer of its own), 0 when the buffer was given, or a
  // negative error code.
  int giveBuffer(AVFrame* frame);

  // The picture the decoder wrote into `frame`, made RGBA with opaque alpha;
  // null when the frame is not in the picture's memory.
  std::shared_ptr<PixelBuffer> take(const AVFrame& frame);

 private:
  std::shared_ptr<PixelBuffer> picture_;
};

}  // namespace platform::media
