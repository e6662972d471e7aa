// A sound or movie item heard through the composition renderer as the video
// mixer asks for it: its file (made by ffmpeg) plays through the renderer's
// audio engine and comes out frame by frame at its level, with its samples in
// place, on progressive and interlaced outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "engine/render/SystemGpuDevice.h"
#include "graphics/items/media/CVNCGMovieItem.h"
#include "graphics/items/media/EngineQueuePlayer.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "media/readers/StandardAssetReaders.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/media/PixelFormat.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/projects/render/ItemsOnlyDataSource.h"
#include "tests/media/sessions/DecodedPictures.h"
#include "tests/graphics/items/render/ItemDrawingSupport.h"

namespace graphics::projects::render {
namespace {

namespace pm = platform::media;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFrameSamples = kRate / 25;

// The engine's format on the node: 32-bit signed stereo.
pm::AudioStreamBasicDescription engineFormat() {
  return {double(kRate), pm::kAudioFormatLinearPCM, pm::kAudioFormatFlagIsSignedInteger | pm::kAudioFormatFlagIsPacked,
          8, 1, 8, 2, 32, 0};
}

class SoundProject : public items::testing::FakeProject {
 public:
  explicit SoundProject(bool interlaced)
      : mode(pluginframework::CVNDisplayMode::displayModeWithWidth(64, 0, 36, 25, interlaced)) {}
  pm::AudioStreamBasicDescription rendererAudioStreamBasicDescription() const override { return engineFormat(); }
  std::shared_ptr<const pluginframework::CVNDisplayMode> displayMode() const override { return mode; }
  const std::shared_ptr<const pluginframework::CVNDisplayMode> mode;
};

// The left channel of 32-bit stereo bytes, in full scale.
void appendLeft(const std::uint8_t* bytes, std::uint32_t size, std::vector<double>* samples) {
  for (std::uint32_t at = 0; at + 8 <= size; at += 8) {
    std::int32_t left = 0;
    std::memcpy(&left, bytes + at, 4);
    samples->push_back(left / 2147483648.0);
  }
}

double rmsDecibels(const std::vector<double>& samples, std::size_t from, std::size_t count) {
  double sum = 0;
  for (std::size_t at = from; at < from + count; ++at) sum += samples[at] * samples[at];
  return 10 * std::log10(sum / count);
}

// A click on the first sample, silence to 0.4 s, a 1 kHz sine of amplitude
// 0.5 (-9 dBFS RMS) to 1.4 s, silence to 2 s: the click marks where the file
// starts, so the tone's place in the mix shows whether a sample went missing.
constexpr const char* kSignal = "if(lt(n,1),0.9,if(between(t,0.4,1.4-1/48000),0.5*sin(2*PI*1000*(t-0.4)),0))";

// A progressive output draws each frame once; an interlaced one draws its two
// fields and still asks for the sound once a frame. A movie's pictures are
// taken a field (50p) or a frame (25p, both fields from one picture).
struct Output {
  const char* name;
  bool interlaced;
  int movieRate;  // 0: a sound file
};

class ItemSoundTest : public ::testing::TestWithParam<Output> {};

// Whether the movie has its next `pictures` decoded, or its decoding is over.
// The test asks for frames faster than an output would; a picture not decoded
// in time is shown twice and the sound held back with it, by design, which
// would move the tone.
bool picturesDecoded(const items::CVNCGAVAssetItem& item, std::int64_t pictures) {
  const auto player = std::dynamic_pointer_cast<items::EngineQueuePlayer>(item.queuePlayer());
  const auto current = player ? player->player()->currentItem() : nullptr;
  const auto* clip = dynamic_cast<const engine::items::CVNMediaQueuePlayerItem*>(current.get());
  const auto session = clip ? clip->decompressionSession() : nullptr;
  return !session || testing_support::hasDecodedAhead(*session, pictures);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ItemSoundTest,
                         ::testing::Values(Output{"ProgressiveSound", false, 0}, Output{"InterlacedSound", true, 0},
                                           Output{"InterlacedMovie25p", true, 25},
                                           Output{"InterlacedMovie50p", true, 50}),
                         [](const ::testing::TestParamInfo<Output>& info) { return info.param.name; });

TEST_P(ItemSoundTest, AnItemsToneComesOutAtItsLevelAndInPlace) {
  VZ_GPU_DEVICE_OR_SKIP(anyDevice);
  const Output& row = GetParam();
  const bool interlaced = row.interlaced;
  const auto engineDevice = engine::render::systemGpuDevice();
  ASSERT_TRUE(engineDevice);
  const std::shared_ptr<platform::gpu::Device>& device = engineDevice->device();
  media::registerStandardAssetReaders();
  items::testing::ScopedItemDefaults defaults;
  testing_support::TemporaryDirectory folder;
  const auto path = folder.path() / (row.movieRate ? "tone.mov" : "tone.wav");
  const std::string picture = row.movieRate ? "-f lavfi -i testsrc2=s=64x36:r=" + std::to_string(row.movieRate) +
                                                     ":d=2 -c:v libx264 -pix_fmt yuv420p "
                                               : std::string();
  ASSERT_TRUE(testing_support::runCommand(
      "ffmpeg -v error -y -f lavfi -i \"aevalsrc='" + std::string(kSignal) + "|" + kSignal + "':s=48000:d=2\" " +
      picture + "-c:a pcm_s16le " + testing_support::shellQuoted(path)));

  CVNCGCompositionRenderer::setShouldMixAudio(true);
  graphics::testing::ItemsOnlyDataSource source;
  source.prepares = true;
  const auto renderer = CVNCGCompositionRenderer::makeOutputRenderer(device, &source);
  SoundProject project(interlaced);
  renderer->setOutputDisplayMode(project.mode, pm::kPixelFormat32BGRA, engineFormat());
  std::shared_ptr<items::CVNCGAVAssetItem> item;
  if (row.movieRate) {
    item = items::CVNCGItem::createWithFrame<items::CVNCGMovieItem>({{0, 0}, {64, 36}});
  } else {
    item = items::CVNCGItem::createWithFrame<items::CVNCGSoundItem>({{0, 0}, {10, 10}});
  }
  item->setProject(&project);
  item->setBeginTime(0);
  item->setURL(path);
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return item->isValid() && !item->loadingFileInfo(); },
                                                "the media information"));
  item->projectChangedFromStatus(0, 2);
  item->renderer().setDevice(device);
  source.items = {item};

  const auto queue = device->newCommandQueue("item sound");
  auto pass = items::testing::targetPass(*device, 64, 36, {0, 0, 0, 1});
  engine::CVNGraphicContext output;
  output.showWholeOutput({64, 36});
  std::vector<double> left;
  std::size_t click = 0;
  double seconds = 0;
  const std::int64_t picturesPerFrame = row.movieRate == 50 ? 2 : 1;
  const bool heard = testing_support::runMainLoopUntil(
      [&] {
        if (row.movieRate && !picturesDecoded(*item, picturesPerFrame)) return false;
        renderer->lockRendering();
        for (const std::int32_t field : interlaced ? std::vector<std::int32_t>{1, 2} : std::vector<std::int32_t>{0}) {
          const auto buffer = queue->commandBuffer();
          std::string error;
          const double fieldTime = seconds + (field == 2 ? 1.0 / 50 : 0.0);
          EXPECT_TRUE(renderer->renderAtTime(fieldTime, field, {}, output, *buffer, pass, &error)) << error;
          buffer->commit();
          buffer->waitUntilCompleted(testing_support::kGpuWorkLimit);
        }
        std::uint32_t size = 0;
        const std::uint8_t* bytes = renderer->nextAudioSamples(kFrameSamples, &size);
        renderer->unlockRendering();
        seconds += 1.0 / 25;
        if (!bytes) return false;
        EXPECT_EQ(size, kFrameSamples * 8);
        appendLeft(bytes, size, &left);
        if (click == 0) {
          const auto found = std::find_if(left.begin(), left.end(), [](double s) { return s > 0.8; });
          if (found == left.end()) return false;
          click = static_cast<std::size_t>(found - left.begin()) + 1;
        }
        return left.size() >= click + 2 * kRate;
      },
      "two seconds of the file in the mix", testing_support::kGpuWorkLimit);
  ASSERT_TRUE(heard) << left.size() << " samples, click at " << click;
  const std::size_t from = click - 1;
  // In place: silence up to the tone's first sample, the tone for one second, silence after.
  EXPECT_LT(rmsDecibels(left, from + 480, kRate * 4 / 10 - 480), -80);
  EXPECT_NEAR(rmsDecibels(left, from + kRate * 4 / 10, kRate), -9.03, 0.2);
  EXPECT_NEAR(left[from + kRate * 4 / 10 + 12], 0.5 * std::sin(2 * M_PI * 1000 * 12 / kRate), 0.002);
  EXPECT_LT(rmsDecibels(left, from + kRate * 14 / 10, kRate / 2), -80);
  CVNCGCompositionRenderer::setShouldMixAudio(false);
}

}  // namespace
}  // namespace graphics::projects::render
