// A clip item over the real session, reader and decoder, on a clip made with
// ffmpeg at test time: pulled like the output would, once a picture is due.
#include <gtest/gtest.h>

#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "engine/render/SystemGpuDevice.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/engine/items/ItemFakes.h"
#include "tests/engine/items/RealClipPlayback.h"

namespace engine::items {
namespace {

namespace pm = platform::media;

// Gives the item `clip` to play on a 25 fps output in `format`, on the delegate's queue.
void applyClipAt25Fps(item_fakes::RecordingItemDelegate& delegate, CVNMediaQueuePlayerItem& item,
                      const std::filesystem::path& clip, pm::FourCharCode format) {
  delegate.runOnQueue([&] {
    item.applySettingsFromDictionary({{"itemURL", platform::Value(clip.string())},
                                      {"itemTimeScale", platform::Value(25000)},
                                      {"itemFrameDuration", platform::Value(1000)},
                                      {"itemOutputBufferFormat", platform::Value(std::int64_t{format})}});
  });
}

TEST(MediaItemRealClipTest, PlaysEveryPictureOnceInOrderToTheEnd) {
  item_fakes::RealClipFolder clips;
  const auto clip = clips.make("testsrc2.mov", "-f lavfi -i testsrc2=size=640x360:rate=25 -t 3 -c:v mpeg2video -q:v 2");
  ASSERT_FALSE(clip.empty());

  item_fakes::RecordingItemDelegate delegate;
  const auto mode = item_fakes::displayMode(640, 360);
  auto item = CVNMediaQueuePlayerItem::create();
  item->setDelegate(&delegate);
  item->setOutputDisplayMode(mode);
  item->setSharedPixelBufferPool(item_fakes::outputPool(pm::kPixelFormat422YpCbCr8, 640, 360));
  applyClipAt25Fps(delegate, *item, clip, pm::kPixelFormat422YpCbCr8);
  ASSERT_TRUE(item_fakes::readUntilReady(delegate, *item, 8));
  EXPECT_EQ(item->type(), kClipTypeMovie);
  EXPECT_EQ(item->playbackDuration(), 3.0);

  const auto frames = item_fakes::playToTheEnd(delegate, *item, 640, 200);
  ASSERT_EQ(frames.size(), 75u);
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], frames[0] + std::int64_t(i)) << i;
  EXPECT_EQ(clips.log().linesWith("Start duplicating frames"), 0u);
  EXPECT_EQ(item->itemState(), kItemStateFinished);
  EXPECT_EQ(delegate.calls().back(), "rendered all");
  EXPECT_TRUE(delegate.allCallsOnQueue());
}

// A clip opened only after its predecessor's mix point is owed more than the
// whole read-ahead by the queue player: it must still be decoded and come
// ready, or the output holds its predecessor for good.
TEST(MediaItemRealClipTest, AClipAllowedMoreThanTheWholeReadAheadIsDecodedAndComesReady) {
  item_fakes::RealClipFolder clips;
  const auto clip = clips.make("late.mov", "-f lavfi -i testsrc2=size=320x180:rate=25 -t 2 -c:v mpeg2video -q:v 2");
  ASSERT_FALSE(clip.empty());

  item_fakes::RecordingItemDelegate delegate;
  auto item = CVNMediaQueuePlayerItem::create();
  item->setDelegate(&delegate);
  item->setOutputDisplayMode(item_fakes::displayMode(320, 180));
  item->setSharedPixelBufferPool(item_fakes::outputPool(pm::kPixelFormat422YpCbCr8, 320, 180));
  applyClipAt25Fps(delegate, *item, clip, pm::kPixelFormat422YpCbCr8);
  const double wholeReadAhead = item->readAheadBufferInSeconds();
  ASSERT_GT(wholeReadAhead, 0);
  EXPECT_TRUE(item_fakes::readUntilReady(delegate, *item, wholeReadAhead + 1.5));
}

// On the GPU path the picture is scaled where it is drawn, so a smaller clip
// is decoded at its own size; off it, the decoder scales it to the output's.
TEST(MediaItemRealClipTest, AClipIsDecodedAtItsOwnSizeForTheGpuElseAtTheOutputs) {
  std::string reason;
  const auto device = render::systemGpuDevice(&reason);
  if (!device) {
    if (testing_support::gpuIsRequired()) FAIL() << "No GPU: " << reason;
    GTEST_SKIP() << "No GPU: " << reason;
  }
  item_fakes::RealClipFolder clips;
  const auto clip = clips.make("small.mov", "-f lavfi -i testsrc2=size=320x180:rate=25 -t 1 -c:v mpeg2video -q:v 2");
  ASSERT_FALSE(clip.empty());
  for (const bool gpu : {true, false}) {
    SCOPED_TRACE(gpu ? "GPU" : "CPU");
    item_fakes::RecordingItemDelegate delegate;
    auto item = CVNMediaQueuePlayerItem::create();
    item->setDelegate(&delegate);
    item->setMetalAPIEnabled(gpu);
    if (gpu) item->setMetalDevice(device.get());
    item->setOutputDisplayMode(item_fakes::displayMode(640, 360));
    item->setSharedPixelBufferPool(item_fakes::outputPool(pm::kPixelFormat32BGRA, 640, 360));
    applyClipAt25Fps(delegate, *item, clip, pm::kPixelFormat32BGRA);
    ASSERT_TRUE(item_fakes::readUntilReady(delegate, *item, 8));
    EXPECT_EQ(item_fakes::playToTheEnd(delegate, *item, gpu ? 320 : 640, 60).size(), 25u);
  }
}

}  // namespace
}  // namespace engine::items
