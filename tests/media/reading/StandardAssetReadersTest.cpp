/*
 * Checks that the reader factory answers by kind of file once the standard readers are registered.
 * The registry is shared by the whole process, so the order matters: the test first asks while it
 * is empty, then registers and asks again, and the tear-down empties it for whichever test comes
 * next.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "media/readers/AssetReaderRegistry.h"
#include "media/readers/StandardAssetReaders.h"
#include "media/readers/audio/CVNAudioAssetReader.h"
#include "media/readers/image/CVNImageAssetReader.h"
#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "tests/common/MediaFixtures.h"
#include "tests/media/FilesOfEachKind.h"

namespace media {
namespace {

class StandardAssetReadersTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too. It removes by kind, so a further standard reader needs its
  // kind added to this list.
  void TearDown() override {
    for (const auto kind : {AssetReaderKind::Movie, AssetReaderKind::Image, AssetReaderKind::Audio}) {
      AssetReaderRegistry::shared().unregisterReader(kind);
    }
  }
};

// What a host registers at start: each kind of file gets its own reader from
// the factory, and registering twice changes nothing.
TEST_F(StandardAssetReadersTest, TheFactoryGivesEachKindOfFileItsReader) {
  const testing_support::FilesOfEachKind files;
  ASSERT_TRUE(files.made());

  const auto readerFor = [](const std::filesystem::path& path) {
    return CVNAssetReader::assetReaderWithMediaURL(MediaURL::fileURLWithPath(path), "host");
  };
  EXPECT_EQ(readerFor(files.movie), nullptr) << "nothing is registered before the host does it";

  registerStandardAssetReaders();
  registerStandardAssetReaders();
  // A second call that added to the first would leave six.
  EXPECT_EQ(AssetReaderRegistry::shared().registrations().size(), 3u);
  EXPECT_TRUE(std::dynamic_pointer_cast<CVNFFmpegMovieAssetReader>(readerFor(files.movie)));
  EXPECT_TRUE(std::dynamic_pointer_cast<CVNImageAssetReader>(readerFor(files.still)));
  EXPECT_TRUE(std::dynamic_pointer_cast<CVNAudioAssetReader>(readerFor(files.sound)));
  // A kind of file that no reader takes gives null, even with everything registered.
  EXPECT_EQ(readerFor(files.text), nullptr);
}

}  // namespace
}  // namespace media
