/*
 * Settles which matrix and code range a Y'CbCr picture uses, and writes and reads that choice as
 * attachments on its pixel buffer.
 */
#include "platform/media/YCbCrEncoding.h"

#include "platform/media/PixelBuffer.h"

namespace platform::media {

// Without a named matrix, 576 lines give BT.601 and 577 give BT.709.
YCbCrEncoding yCbCrEncoding(std::size_t height, std::optional<YCbCrMatrix> matrix, bool fullRange) {
  return {matrix.value_or(height > 576 ? YCbCrMatrix::BT709 : YCbCrMatrix::BT601), fullRange};
}

YCbCrEncoding yCbCrEncoding(const PixelBuffer& picture) {
  // A missing or unfamiliar name leaves the matrix empty, so the height decides.
  const std::string named = picture.attachment(kPixelBufferYCbCrMatrixKey).stringOr("");
  std::optional<YCbCrMatrix> matrix;
  if (named == kPixelBufferYCbCrMatrixITU_R_709) matrix = YCbCrMatrix::BT709;
  if (named == kPixelBufferYCbCrMatrixITU_R_601) matrix = YCbCrMatrix::BT601;
  return yCbCrEncoding(picture.height(), matrix, picture.attachment(kPixelBufferYCbCrFullRangeKey).booleanOr(false));
}

void attachYCbCrDescription(PixelBuffer& picture, std::optional<YCbCrMatrix> matrix, bool fullRange) {
  const char* named = matrix == YCbCrMatrix::BT709 ? kPixelBufferYCbCrMatrixITU_R_709 : kPixelBufferYCbCrMatrixITU_R_601;
  if (matrix) picture.setAttachment(kPixelBufferYCbCrMatrixKey, Value(named));
  else picture.removeAttachment(kPixelBufferYCbCrMatrixKey);
  // Video range is stored as no attachment, which reads back as false.
  if (fullRange) picture.setAttachment(kPixelBufferYCbCrFullRangeKey, Value(true));
  else picture.removeAttachment(kPixelBufferYCbCrFullRangeKey);
}

}  // namespace platform::media
