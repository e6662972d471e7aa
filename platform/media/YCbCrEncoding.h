#pragma once
// The one colour rule: how a Y'CbCr picture's codes and RGB map, by its own description where it carries
// one, else by its size. The decoder's conversion, the GPU passes (through their parameter block) and the
// processor's blend all ask here.

#include <cstddef>
#include <optional>

namespace platform::media {

class PixelBuffer;

enum class YCbCrMatrix { BT601, BT709 };

struct YCbCrEncoding {
  YCbCrMatrix matrix = YCbCrMatrix::BT601;
  bool fullRange = false;  // codes without foot or head room
  bool operator==(const YCbCrEncoding&) const = default;
};

// `matrix` where the picture names one, else BT.709 above 576 lines and BT.601 up to it.
YCbCrEncoding yCbCrEncoding(std::size_t height, std::optional<YCbCrMatrix> matrix = std::nullopt,
                            bool fullRange = false);
// The same from the picture's attachments, which a decoder writes with attachYCbCrDescription.
YCbCrEncoding yCbCrEncoding(const PixelBuffer& picture);
// Sets those attachments to what a new picture says, clearing what the last one of a pool buffer said.
void attachYCbCrDescription(PixelBuffer& picture, std::optional<YCbCrMatrix> matrix, bool fullRange);

}  // namespace platform::media
