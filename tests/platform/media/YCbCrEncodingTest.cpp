#include "platform/media/YCbCrEncoding.h"

#include <gtest/gtest.h>

#include "platform/media/PixelBuffer.h"

namespace platform::media {
namespace {

using enum YCbCrMatrix;

TEST(YCbCrEncodingTest, AMatrixOfItsOwnWinsElseTheSizeChooses) {
  const struct Case {
    std::size_t height;
    std::optional<YCbCrMatrix> own;
    bool fullRange;
    YCbCrMatrix expected;
  } cases[] = {{480, {}, false, BT601},  {576, {}, false, BT601},   {577, {}, false, BT709}, {720, {}, false, BT709},
               {1080, {}, false, BT709}, {1080, BT601, false, BT601}, {576, BT709, true, BT709}, {480, {}, true, BT601}};
  for (const Case& c : cases)
    EXPECT_EQ(yCbCrEncoding(c.height, c.own, c.fullRange), (YCbCrEncoding{c.expected, c.fullRange})) << c.height;
}

// A decoder writes what it knows onto a pool buffer; the passes read it back.
TEST(YCbCrEncodingTest, APictureCarriesItsDescriptionInItsAttachments) {
  std::shared_ptr<PixelBuffer> picture;
  ASSERT_EQ(PixelBuffer::create(64, 1080, kPixelFormat422YpCbCr8, {}, &picture), kCVReturnSuccess);
  EXPECT_EQ(yCbCrEncoding(*picture), (YCbCrEncoding{BT709, false}));
  attachYCbCrDescription(*picture, BT601, true);
  EXPECT_EQ(yCbCrEncoding(*picture), (YCbCrEncoding{BT601, true}));
  // The next picture names nothing: what the last one carried goes.
  attachYCbCrDescription(*picture, std::nullopt, false);
  EXPECT_EQ(yCbCrEncoding(*picture), (YCbCrEncoding{BT709, false}));
  picture->setAttachment(kPixelBufferYCbCrMatrixKey, platform::Value("ITU_R_2020"));
  EXPECT_EQ(yCbCrEncoding(*picture), (YCbCrEncoding{BT709, false}));
}

}  // namespace
}  // namespace platform::media
