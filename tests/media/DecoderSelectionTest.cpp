/*
 * Checks which decoder class CVNDecoder picks for a reader, how its pixel buffer pool cache
 * answers, and how CVNMutex treats holders and waiters. The selection tests use described readers,
 * which supply a format description, an asset type and in some cases a codec context, so no media
 * file is needed. The cache and mutex tests run first on one thread and then with several threads
 * at once, where joining the threads has to come before their results are read.
 */
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "media/decoders/CVNDecoder.h"
#include "media/decoders/CodecCodes.h"
#include "media/decoders/CVNFFmpegDecoder.h"
#include "media/decoders/CVNMutex.h"
#include "media/decoders/CVNPixelFormatDecoder.h"
#include "media/decoders/CVNVideoToolboxDecoder.h"
#include "tests/media/PacketSource.h"
#include "tests/common/CapturedDiagnostics.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace media {
namespace {

namespace pm = platform::media;
using testing::DescribedCodecReader;
using testing::DescribedReader;

enum class Expect { None, VideoToolbox, FFmpeg, PixelFormat };

// None covers both a null decoder and a class that is not listed here. A dynamic_cast also accepts
// derived classes, so a new subclass of one of these would be counted as its base.
Expect kindOf(const CVNDecoderProtocol* decoder) {
  if (!decoder) return Expect::None;
  if (dynamic_cast<const CVNVideoToolboxDecoder*>(decoder)) return Expect::VideoToolbox;
  if (dynamic_cast<const CVNFFmpegDecoder*>(decoder)) return Expect::FFmpeg;
  if (dynamic_cast<const CVNPixelFormatDecoder*>(decoder)) return Expect::PixelFormat;
  return Expect::None;
}

TEST(DecoderSelectionTest, CodeAssetTypeAndReaderClassChooseTheDecoder) {
  struct Row {
    const char* code;
    std::int32_t assetType;
    Expect withMovieReader;
    Expect withOtherReader;
  };
  // Code and asset type count together: avc1 goes to the VideoToolbox class in a QuickTime movie
  // but to the FFmpeg class in MKV. In each row that expects FFmpeg the other reader gets no
  // decoder, while the remaining rows give the same answer for both readers.
  const Row rows[] = {
      {"apch", kAssetTypeQuickTimeMovie, Expect::VideoToolbox, Expect::VideoToolbox},
      {"ap4x", kAssetTypeMXF, Expect::VideoToolbox, Expect::VideoToolbox},
      {"hvc1", kAssetTypeMKV, Expect::VideoToolbox, Expect::VideoToolbox},
      {"dvcp", kAssetTypeDV, Expect::VideoToolbox, Expect::VideoToolbox},
      {"avc1", kAssetTypeQuickTimeMovie, Expect::VideoToolbox, Expect::VideoToolbox},
      {"avc1", kAssetTypeMKV, Expect::FFmpeg, Expect::None},
      {"avc1", kAssetTypeMPEG2Movie, Expect::FFmpeg, Expect::None},
      {"mp2v", kAssetTypeMPEG2Movie, Expect::FFmpeg, Expect::None},
      {"mp2v", kAssetTypeMXF, Expect::VideoToolbox, Expect::VideoToolbox},
      {"mp4v", kAssetTypeQuickTimeMovie, Expect::FFmpeg, Expect::None},
      {"FFVH", kAssetTypeAVI, Expect::FFmpeg, Expect::None},
      {"jpeg", kAssetTypeImage, Expect::PixelFormat, Expect::PixelFormat},
      {"jpeg", kAssetTypeQuickTimeMovie, Expect::VideoToolbox, Expect::VideoToolbox},
      {"png ", kAssetTypeImage, Expect::PixelFormat, Expect::PixelFormat},
      {"v210", kAssetTypeQuickTimeMovie, Expect::PixelFormat, Expect::PixelFormat},
      {"AVdn", kAssetTypeMXF, Expect::FFmpeg, Expect::None},
      {"vp09", kAssetTypeMKV, Expect::FFmpeg, Expect::None},
      {"ai5q", kAssetTypeMXF, Expect::FFmpeg, Expect::None},
      {"dvhq", kAssetTypeMXF, Expect::FFmpeg, Expect::None},
      {"wxyz", kAssetTypeQuickTimeMovie, Expect::None, Expect::None},
  };
  // One unopened context serves every row and is freed once at the end, when the decoders made
  // from it are gone.
  AVCodecContext* context = avcodec_alloc_context3(nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.code) + " type " + std::to_string(row.assetType));
    const pm::FourCharCode code = codeOf(row.code);
    auto video = pm::FormatDescription::createVideo(code, {320, 240});
    DescribedCodecReader movieReader(video, row.assetType, context);
    DescribedReader otherReader(video, row.assetType);
    // The returned decoder is a temporary that lives until the end of the full expression, so the
    // raw pointer stays valid inside kindOf().
    EXPECT_EQ(kindOf(CVNDecoder::copyDecoderForAsset(movieReader).get()), row.withMovieReader);
    EXPECT_EQ(kindOf(CVNDecoder::copyDecoderForAsset(otherReader).get()), row.withOtherReader);
  }
  // The 32-bit ARGB code is a number, not text.
  DescribedReader argb(pm::FormatDescription::createVideo(pm::kPixelFormat32ARGB, {8, 8}), kAssetTypeQuickTimeMovie);
  EXPECT_EQ(kindOf(CVNDecoder::copyDecoderForAsset(argb).get()), Expect::PixelFormat);
  // Audio only: no decoder.
  DescribedReader audioOnly(nullptr, kAssetTypeSound);
  EXPECT_EQ(CVNDecoder::copyDecoderForAsset(audioOnly), nullptr);
  avcodec_free_context(&context);
}

TEST(DecoderSelectionTest, MovieReaderHandsOverItsOneFieldPackets) {
  AVCodecContext* context = avcodec_alloc_context3(nullptr);
  DescribedCodecReader reader(pm::FormatDescription::createVideo(pm::fourCC("mp2v"), {720, 576}), kAssetTypeMPEG2Movie,
                              context, true);
  auto decoder = CVNDecoder::copyDecoderForAsset(reader);
  auto* ffmpeg = dynamic_cast<CVNFFmpegDecoder*>(decoder.get());
  ASSERT_NE(ffmpeg, nullptr);
  EXPECT_TRUE(ffmpeg->fieldBasedAVPacket());
  EXPECT_EQ(ffmpeg->framesNeededForPlayback(), 5);
  EXPECT_EQ(ffmpeg->sourceDescription(), "fixture");
  // The decoder has to go before the context that the reader handed to it.
  decoder.reset();
  avcodec_free_context(&context);
}

TEST(DecoderSelectionTest, PoolCacheAnswersOnePoolPerAttributesAndExplainsFailures) {
  pm::PixelBufferPoolAttributes attributes;
  attributes.pixelFormat = pm::kPixelFormat422YpCbCr8;
  attributes.width = 64;
  attributes.height = 32;
  auto first = CVNDecoder::pixelBufferPoolWithAttributes(attributes);
  auto second = CVNDecoder::pixelBufferPoolWithAttributes(attributes);
  ASSERT_NE(first, nullptr);
  // Both pointers are still held here, so equal addresses mean the same pool and not a reused
  // address.
  EXPECT_EQ(first, second);
  // The same attributes object is changed and passed again, so the cache has to compare values:
  // height 34 must not find the pool made for 32.
  attributes.height = 34;
  EXPECT_NE(CVNDecoder::pixelBufferPoolWithAttributes(attributes), first);

  attributes.width = 0;
  std::string error;
  EXPECT_EQ(CVNDecoder::pixelBufferPoolWithAttributes(attributes, &error), nullptr);
  // rfind() with position 0 tests for a prefix; the list of attributes after the brace is left
  // open.
  EXPECT_EQ(error.rfind("Failed to create PixelBufferPool (error: -6681), using attributes: {", 0), 0u) << error;
  testing_support::CapturedDiagnostics diagnostics;
  // Without a place for the error text the failure goes to the diagnostics. The capture starts
  // just above, so the single count belongs to this call.
  EXPECT_EQ(CVNDecoder::pixelBufferPoolWithAttributes(attributes), nullptr);
  EXPECT_EQ(diagnostics.count("Failed to create PixelBufferPool (error: -6681)"), 1u);
}

// Decoders set up on several queues at once ask the cache together: each
// attributes set still gets one pool, and failures keep their own text.
TEST(DecoderSelectionTest, PoolCacheGivesOnePoolPerAttributesToConcurrentCallers) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  constexpr std::size_t kShapes = 6;
  constexpr std::size_t kFailingShape = kShapes - 1;
  auto attributesOf = [](std::size_t shape) {
    pm::PixelBufferPoolAttributes attributes;
    attributes.pixelFormat = pm::kPixelFormat422YpCbCr8;
    // The last shape has width 0 and cannot become a pool; the other five differ only in height,
    // 20 to 24.
    attributes.width = shape == kFailingShape ? 0 : 48;
    attributes.height = 20 + shape;
    return attributes;
  };
  // Holds every thread until all eight have started, so that their first requests fall together.
  std::latch start(kThreads);
  // Per thread: the pools it got for each shape, and its failure texts.
  std::vector<std::vector<std::set<pm::PixelBufferPool*>>> seen(kThreads, std::vector<std::set<pm::PixelBufferPool*>>(kShapes));
  std::vector<std::vector<std::string>> errors(kThreads);
  // Keeps each pool alive until the comparison. A pool freed in between could lend its address to
  // a new one, and the pointer sets would then show one pool where there were two.
  std::vector<std::shared_ptr<pm::PixelBufferPool>> keep;
  std::mutex keepMutex;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t step = 0; step < kShapes; ++step) {
          // Thread 2, for example, asks for shapes 2, 3, 4, 5, 0, 1, so different shapes are first
          // requested by different threads at the same moment.
          const std::size_t shape = (step + static_cast<std::size_t>(t)) % kShapes;  // different orders
          std::string error;
          auto pool = CVNDecoder::pixelBufferPoolWithAttributes(attributesOf(shape), &error);
          // Each thread writes only to its own slot, and the outer vectors keep their size while
          // the threads run, so this needs no lock; the shared list below does.
          seen[t][shape].insert(pool.get());
          if (!error.empty()) errors[t].push_back(error);
          std::lock_guard lock(keepMutex);
          keep.push_back(std::move(pool));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<pm::PixelBufferPool*> distinct;
  for (std::size_t shape = 0; shape < kShapes; ++shape) {
    SCOPED_TRACE(shape);
    std::set<pm::PixelBufferPool*> pools;
    for (int t = 0; t < kThreads; ++t) pools.insert(seen[t][shape].begin(), seen[t][shape].end());
    ASSERT_EQ(pools.size(), 1u);
    // The failing shape has a set too, holding just the null pointer, which is why its size is
    // also 1.
    EXPECT_EQ(*pools.begin() == nullptr, shape == kFailingShape);
    distinct.insert(*pools.begin());
  }
  // Five pools and the one null pointer make six different values, so no two shapes share a pool.
  EXPECT_EQ(distinct.size(), kShapes);
  for (const auto& texts : errors) {
    // A thread meets the failing shape once a round, which makes 50 texts. One more would mean
    // that an error reached a request that should have succeeded.
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kRounds));
    for (const auto& text : texts) EXPECT_EQ(text.rfind("Failed to create PixelBufferPool (error: -6681), using attributes: {", 0), 0u) << text;
  }
}

TEST(CVNMutexTest, OnlyTheHolderReleasesAndTheFlagMeansHeld) {
  CVNMutex mutex;
  EXPECT_FALSE(mutex.isLocked());
  testing_support::CapturedDiagnostics diagnostics;
  // Unlike std::mutex, where this would be undefined behaviour, an unlock by a thread that does
  // not hold the lock is refused and reported.
  EXPECT_FALSE(mutex.unlock());  // not held by anyone
  mutex.lock();
  EXPECT_TRUE(mutex.isLocked());
  bool otherReleased = true;
  // The join comes before the flag is read, so a plain bool is enough here.
  std::thread([&] { otherReleased = mutex.unlock(); }).join();
  EXPECT_FALSE(otherReleased);
  EXPECT_TRUE(mutex.isLocked());

  // A waiter gets the lock only once the holder lets go, and holds it then.
  std::atomic<bool> waiterHeld{false};
  // Started while this thread holds the lock. Whether the waiter reaches lock() before or after
  // the release below, it ends up as the holder, so the test does not depend on timing.
  std::thread waiter([&] {
    mutex.lock();
    waiterHeld = mutex.isHeldByCurrentThread();
    mutex.unlock();
  });
  EXPECT_TRUE(mutex.isHeldByCurrentThread());
  EXPECT_TRUE(mutex.unlock());
  waiter.join();
  EXPECT_TRUE(waiterHeld);
  EXPECT_FALSE(mutex.isLocked());
  // The two refusals are the unlock before any lock and the one from the other thread; the
  // successful unlocks add none.
  EXPECT_EQ(diagnostics.count("unlock refused"), 2u);
  EXPECT_EQ(&CVNMutex::sharedMutex(), &CVNMutex::sharedMutex());
}

TEST(CVNMutexTest, KeepsThreadsApart) {
  CVNMutex mutex;
  // A plain int on purpose: only the mutex keeps increments from being lost, so 4 threads of 10000
  // rounds must give exactly 40000.
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        CVNMutexHold hold(mutex);
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
}  // namespace media
