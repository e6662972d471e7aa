#include <gtest/gtest.h>

#include <fstream>

#include "platform/media/DeclaredImageSize.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/TemporaryDirectory.h"

namespace platform::media {
namespace {

namespace fs = std::filesystem;

// What a listing reads instead of decoding: the size in each type's header,
// whatever the file's name, and none where the header is cut short or the
// file is no picture.
TEST(DeclaredImageSizeTest, EachTypesHeaderGivesThePictureSize) {
  testing_support::TemporaryDirectory directory;
  using Size = std::pair<std::uint64_t, std::uint64_t>;
  struct Case {
    const char* name;
    const char* encoding;
  };
  for (const Case c :
       {Case{"still.png", ""}, Case{"still.gif", ""}, Case{"still.bmp", ""}, Case{"still.jpg", ""},
        Case{"still.tiff", ""}, Case{"lossy.webp", "-c:v libwebp"}, Case{"lossless.webp", "-c:v libwebp -lossless 1"},
        Case{"extended.webp", "-pix_fmt rgba -c:v libwebp_anim"}, Case{"named.txt", "-f image2 -c:v png"}}) {
    const fs::path file = directory.path() / c.name;
    ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=s=38x24 -frames:v 1 " +
                                            std::string(c.encoding) + " " + testing_support::shellQuoted(file)));
    EXPECT_EQ(declaredImageSizeOfFile(file), (Size{38, 24})) << c.name;
  }

  const fs::path text = directory.path() / "notes.png";
  std::ofstream(text) << "not a picture";
  EXPECT_EQ(declaredImageSizeOfFile(text), std::nullopt);
  EXPECT_EQ(declaredImageSizeOfFile(directory.path() / "missing.png"), std::nullopt);
  const fs::path cut = directory.path() / "cut.tiff";
  std::ofstream(cut, std::ios::binary) << std::string("II*\0\x40\0\0\0", 8);  // its directory past the end
  EXPECT_EQ(declaredImageSizeOfFile(cut), std::nullopt);
}

}  // namespace
}  // namespace platform::media
