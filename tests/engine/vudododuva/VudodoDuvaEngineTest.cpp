// The VudodoDuva output as every engine holds it: the engine on the headless
// host plays a clip item whose session makes distinct pictures and a 1 kHz
// sine, a test output pulls the frames, and the reference receiver reads what
// the engine forwarded.
#include <signal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>

#include "engine/CVNDozirIvizurLib.h"
#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "engine/vudododuva/PortMessages.h"
#include "engine/vudododuva/VudodoDuvaProtocol.h"
#include "platform/application/Bundle.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/PixelFormat.h"
#include "tests/engine/lib/EngineHarness.h"
#include "tests/engine/vudododuva/VudodoDuvaTestSupport.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/engine/HeadlessHost.h"
#include "tests/common/engine/ReadyClipSession.h"

namespace vudododuva_test {
namespace {

namespace pm = platform::media;
namespace vd = engine::vudododuva;
using testing_support::waitForCondition;

inline constexpr const char* kServerName = "VZPlayout";
inline constexpr std::int32_t kFramesPerSecond = 50;
inline constexpr std::uint32_t kSineHz = 1000;
inline constexpr std::uint32_t kSamplesPerCycle = 48000 / kSineHz;
inline constexpr std::int16_t kSineAmplitude = 12000;

std::int16_t sineSample(std::uint64_t sample) {
  return static_cast<std::int16_t>(
      std::lround(kSineAmplitude * std::sin(2 * M_PI * static_cast<double>(sample % kSamplesPerCycle) / kSamplesPerCycle)));
}

// Made as the item asks: picture n filled from n, and a stereo 16-bit 1 kHz
// sine that runs on from call to call.
class SineClipSession final : public engine_host::ReadyClipSession {
 public:
  SineClipSession(DelegateRef delegate, std::shared_ptr<platform::DispatchQueue> queue)
      : engine_host::ReadyClipSession(std::move(delegate), std::move(queue), media::kContentVideoAndAudio,
                                      kFramesPerSecond) {}
  pm::SampleBufferRef nextVideoSampleBuffer() override {
    // Global surfaces when the item asks for them, as a decoder makes them.
    pm::PixelBufferAttributes attributes;
    attributes.shareable = shouldProduceGlobalIOSurface();
    std::shared_ptr<pm::PixelBuffer> image;
    pm::PixelBuffer::create(64, 36, pm::kPixelFormat422YpCbCr8, attributes, &image);
    std::memset(image->baseAddress(), static_cast<int>(0x20 + picture_ % 0xC0), image->dataSize());
    return pictureSample(std::move(image), picture_++);
  }
  const std::uint8_t* nextAudioSamples(std::uint32_t n) override {
    audio_.resize(std::size_t{n} * 2);
    for (std::uint32_t i = 0; i < n; ++i) audio_[2 * i] = audio_[2 * i + 1] = sineSample(sample_++);
    return reinterpret_cast<const std::uint8_t*>(audio_.data());
  }
  std::int64_t numberOfAudioChannels() const override { return 2; }

 private:
  std::int64_t picture_ = 0;
  std::uint64_t sample_ = 0;
  std::vector<std::int16_t> audio_;
};

// True when `audio` (stereo) is the 1 kHz sine at some phase, on both channels.
bool isTheSine(const std::vector<std::int16_t>& audio) {
  for (std::uint64_t phase = 0; phase < kSamplesPerCycle; ++phase) {
    bool matches = true;
    for (std::size_t i = 0; matches && 2 * i + 1 < audio.size(); ++i)
      matches = audio[2 * i] == sineSample(phase + i) && audio[2 * i + 1] == audio[2 * i];
    if (matches) return true;
  }
  return false;
}

struct PulledFrame {
  std::shared_ptr<pm::PixelBuffer> picture;  // held: its surface is read again after the receiver read it
  std::vector<std::int16_t> audio;
};

class VudodoDuvaEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    bus_ = PrivateSessionBus::start(&reason);
    if (!bus_) GTEST_SKIP() << reason;
    std::ofstream(bundleFolder_.path() / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleName</key>\n\t<string>"
        << kServerName << "</string>\n</dict>\n</plist>\n";
    engine_ = engine::CVNDozirIvizurLib::initWithBundle(std::make_shared<platform::Bundle>(bundleFolder_.path()));
    const auto sessions = engine_host::readyClipSessionFactory([](auto delegate, auto queue) {
      return std::make_shared<SineClipSession>(std::move(delegate), std::move(queue));
    });
    engine_->videoMixer()->setItemFactory(
        [sessions] { return engine::items::CVNMediaQueuePlayerItem::create(sessions); });
    engine_->setEngineASBD(engine_lib_tests::pcm16(2));
    host_.setRepeat(engine::items::ItemDictionary{{"itemURL", platform::Value("/clips/sine.mov")}});
    engine_->setDelegate(&host_);
    output_->audioFormat = engine_lib_tests::pcm16(2);
    engine_->setSelectedOutput(output_);
  }
  void TearDown() override {
    if (engine_) engine_->stopEngine();
  }

  std::shared_ptr<vd::CVNVudodoDuvaOutput> server() {
    std::shared_ptr<vd::CVNVudodoDuvaOutput> found;
    engine_->enumerateAuxiliaryOutputUsingBlock([&](const engine::AuxiliaryOutput& output, std::size_t, bool* stop) {
      if (const auto* video = std::get_if<std::shared_ptr<pluginframework::CVNVideoOutput>>(&output))
        found = std::dynamic_pointer_cast<vd::CVNVudodoDuvaOutput>(*video);
      *stop = found != nullptr;
    });
    return found;
  }
  PulledFrame pull() {
    PulledFrame frame;
    EXPECT_TRUE(output_->pull(kAudioFramesPerVideoFrame, &frame.picture, &frame.audio));
    return frame;
  }
  // One frame, then the receivers' answers to it: the pace of an output clock, which a burst would outrun.
  PulledFrame pullAnswered(vd::CVNVudodoDuvaOutput& server) {
    const std::uint64_t answered = server.sendingCounts().answered;
    PulledFrame frame = pull();
    EXPECT_TRUE(waitForCondition([&] { return server.sendingCounts().answered > answered; }, "the answer"));
    return frame;
  }
  std::unique_ptr<testing_support::ChildProcess> startReceiver(const std::string& port, int frames,
                                                               const std::filesystem::path& out) {
    std::string error;
    auto receiver = testing_support::ChildProcess::start(
        {VZ_VUDODODUVA_RECEIVER, "--server", kServerName, "--frames", std::to_string(frames), "--out", out.string(),
         "--port", port},
        bus_->environment(), &error);
    EXPECT_TRUE(receiver) << error;
    if (receiver) {
      EXPECT_TRUE(receiver->waitForOutput("listening " + port, false, std::chrono::seconds(10)));
    }
    return receiver;
  }

  // The mixer waits for each render on it rather than handing out black when the machine is busy.
  platform::ManualClock clock_;
  platform::ScopedClockOverride useClock_{clock_};
  std::unique_ptr<PrivateSessionBus> bus_;
  testing_support::TemporaryDirectory bundleFolder_;
  engine_host::ScriptedHostDelegate host_;
  // 64 x 36 at 50 frames a second: frame duration 1000 at 50000.
  std::shared_ptr<engine_host::TestOutput> output_ =
      std::make_shared<engine_host::TestOutput>(mixer_tests::mode(64, 36), mixer_tests::k2vuy);
  std::shared_ptr<engine::CVNDozirIvizurLib> engine_;
};

TEST_F(VudodoDuvaEngineTest, TheReceiverReadsWhatTheEnginesOutputPulled) {
  AnnouncementListener listener(kServerName);
  ASSERT_TRUE(engine_->startEngine());
  ASSERT_TRUE(engine_->startPlayback());
  const auto vudododuva = server();
  ASSERT_TRUE(vudododuva);
  const auto announced = listener.waitForAnnouncement();
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->at(pluginframework::CVNDisplayModeNameKey).stringOr(""), "test");
  EXPECT_EQ(announced->at(pluginframework::CVNDisplayModeFrameDurationKey).integer(), 1000);
  EXPECT_EQ(announced->at(vd::kNumberOfAudioChannelsKey).integer(), 2);
  EXPECT_EQ(announced->at(vd::kBitsPerAudioChannelKey).integer(), 16);

  // Frames before anyone connects still move the timestamps on; the last of them carries the clip.
  int pulledBefore = 0;
  for (bool playing = false; !playing && pulledBefore < 200; ++pulledBefore) playing = isTheSine(pull().audio);
  ASSERT_LT(pulledBefore, 200) << "the clip never played";

  const std::filesystem::path out = bus_->runtimeFolder() / "frames.jsonl";
  auto receiver = startReceiver("ref", 6, out);
  ASSERT_TRUE(receiver);
  ASSERT_TRUE(waitForCondition([&] { return vudododuva->connectedPortNames() == std::vector<std::string>{"ref"}; },
                               "the receiver's connection"));
  std::vector<PulledFrame> frames;
  for (int i = 0; i < 6; ++i) {
    frames.push_back(pull());
    // Paced by what is checked: the receiver writes a frame's line before it answers (its last
    // answer may never be taken: it says "stopSending" and goes at once).
    ASSERT_TRUE(waitForCondition([&] { return linesIn(out) == static_cast<std::size_t>(i + 1); }, "the frame's line"));
  }
  ASSERT_TRUE(waitForCondition([&] { return receiver->exitStatus().has_value(); }, "the receiver to finish"));
  EXPECT_EQ(receiver->exitStatus(), 0) << receiver->standardError();

  std::ifstream lines(out);
  std::string line;
  std::size_t index = 0;
  std::set<std::string> pictures;
  for (; std::getline(lines, line) && index < frames.size(); ++index) {
    SCOPED_TRACE(line);
    const auto frame = nlohmann::json::parse(line);
    const PulledFrame& pulled = frames[index];
    const auto& surface = *pulled.picture->surface();
    EXPECT_EQ(frame["vpts"], (pulledBefore + static_cast<int>(index)) * 1000);
    EXPECT_EQ(frame["apts"], (pulledBefore + static_cast<int>(index)) * 960);
    EXPECT_EQ(frame["samples"], 960);
    EXPECT_EQ(frame["number"], surface.id());
    EXPECT_EQ(frame["pictureSHA256"], vd::sha256Text({surface.data(), surface.size()}));
    pictures.insert(frame["pictureSHA256"]);
    EXPECT_TRUE(isTheSine(pulled.audio));
    EXPECT_EQ(frame["audioSHA256"],
              vd::sha256Text({reinterpret_cast<const std::uint8_t*>(pulled.audio.data()), pulled.audio.size() * 2}));
    EXPECT_EQ(frame["ccOffset"].get<std::uint64_t>(), vd::kNoCaptionOffset);
  }
  EXPECT_EQ(index, frames.size());
  EXPECT_GT(pictures.size(), 1u) << "the clip's pictures differ";
  ASSERT_TRUE(waitForCondition([&] { return vudododuva->connectedPortNames().empty(); }, "its stopSending"));

  // Killed without "stopSending": the next frame finds the port gone.
  auto killed = startReceiver("killed", 100, bus_->runtimeFolder() / "killed.jsonl");
  ASSERT_TRUE(killed);
  ASSERT_TRUE(waitForCondition([&] { return vudododuva->connectedPortNames() == std::vector<std::string>{"killed"}; },
                               "the second receiver's connection"));
  pullAnswered(*vudododuva);
  ASSERT_TRUE(killed->signalAndWaitForExit(SIGKILL, std::chrono::seconds(5)));
  pull();
  EXPECT_TRUE(waitForCondition([&] { return vudododuva->connectedPortNames().empty(); }, "the killed port dropped"));

  const std::filesystem::path audioFile = *vudododuva->serverInfo().at(vd::kMappedMemoryPathKey).string();
  EXPECT_TRUE(std::filesystem::exists(audioFile));
  engine_->stopEngine();
  EXPECT_FALSE(std::filesystem::exists(audioFile));
  EXPECT_FALSE(std::filesystem::exists(audioFile.string() + "-cc"));
}

}  // namespace
}  // namespace vudododuva_test
