/*
 * Checks the two ways a live event is put to use: read directly through CVNZiraAssetReader, and
 * wrapped in a CVNDecompressionSession. The reader has to act as a still image that gives a single
 * transparent frame, with the frame duration it was told. The session has to report itself
 * initialised and valid, with video only.
 */
#include "media/live/CVNZiraAssetReader.h"

#include <gtest/gtest.h>

#include "media/sessions/CVNDecompressionSession.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/application/UserDefaults.h"
#include "platform/media/PixelFormat.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/media/live/LiveFakes.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace media {
namespace {

namespace pm = platform::media;

TEST(LiveEventReaderTest, AnswersAsAStillAndGivesOneTransparentFrame) {
  CVNZiraAssetReader reader(std::string("live event"));
  bool loaded = false;
  // loaded is checked right after the call without waiting, so the callback has to run before
  // loadInfoWithMetadata returns.
  reader.loadInfoWithMetadata(false, false, [&] { loaded = true; });
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(reader.isValid());
  EXPECT_EQ(reader.assetType(), kAssetTypeImage);
  EXPECT_EQ(reader.displaySize().width, 1920);
  EXPECT_EQ(reader.videoFormatDescription()->mediaSubType(), pm::fourCC("img "));
  // One setting drives two results: the rate, 30000 / 1001 or about 29.97, and the duration of the
  // frame pulled below.
  EXPECT_TRUE(reader.setFrameDuration(pm::MediaTime::make(1001, 30000)));
  EXPECT_NEAR(reader.framerate(), 29.97, 0.01);
  const auto frame = reader.nextSampleBufferForTrackIndex(nullptr);
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(frame->imageBuffer(), nullptr);
  EXPECT_EQ(frame->imageBuffer()->pixelFormatType(), pm::kPixelFormat32ARGB);
  // In 32ARGB the first byte of a pixel is its alpha.
  EXPECT_EQ(frame->imageBuffer()->baseAddress()[0], 0) << "transparent";
  EXPECT_EQ(frame->duration(), pm::MediaTime::make(1001, 30000));
  // The still is handed out once; a second pull finds the end.
  EXPECT_EQ(reader.nextSampleBufferForTrackIndex(nullptr), nullptr);
  reader.updatePlaybackDuration(2.0);
  EXPECT_DOUBLE_EQ(reader.duration().seconds(), 2.0);
}

TEST(LiveEventReaderTest, ADecompressionSessionForALiveEventInitialisesValid) {
  testing_support::TemporaryDirectory folder;
  platform::UserDefaults defaults(folder.path() / "defaults.plist");
  testing_support::CapturedTechnicalLog log(defaults);
  auto queue = std::make_shared<platform::SerialQueue>("test.live.event");
  auto delegate = std::make_shared<testing::CountingDelegate>();
  auto session = CVNDecompressionSession::createWithZiraEvent(delegate, queue, std::string("live event"));
  // The delegate's call may come later on the queue, so the test waits for it before it looks at
  // the session.
  ASSERT_TRUE(testing_support::waitForCondition([&] { return delegate->count("initialized") == 1; }));
  EXPECT_TRUE(session->isValid());
  EXPECT_EQ(session->content(), kContentVideoOnly);
  session->discard();
}

}  // namespace
}  // namespace media
