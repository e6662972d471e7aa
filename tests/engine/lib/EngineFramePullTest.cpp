/*
 * Checks what the engine base class does with a frame between pulling it and handing it out.
 * ScriptedEngine supplies fixed captions and audio through copyNextPixelBuffer, and the tests call
 * copyNextPixelBufferV2, or pull through an output whose delegate is the engine. On that path
 * captions are conformed or replaced, audio is brought to the output's format, and auxiliaries
 * receive the frame and its packets. OutputAudioConversion is also tested alone, where ring
 * offsets and channel values can be read directly.
 */
#include <cstring>
#include <numeric>

#include "captions/CVNCCUtilities.h"
#include "engine/OutputAudioConversion.h"
#include "tests/engine/lib/EngineHarness.h"

namespace engine_lib_tests {
namespace {

using platform::media::SampleBufferRef;

// An engine whose frames come from the test: the same captions and audio every pull.
class ScriptedEngine final : public engine::CVNEngineBase {
 public:
  ScriptedEngine() : CVNEngineBase(nullptr) {}
  // Reads a plain field, so a test can change outputs between pulls without going through the
  // engine's own selection.
  std::shared_ptr<pluginframework::CVNVideoOutput> selectedOutput() const override { return output; }
  // Hands out a pointer into the audio vector, not a copy, so the vector must not be resized while
  // a pulled frame is in use. No picture is written.
  bool copyNextPixelBuffer(std::shared_ptr<platform::media::PixelBuffer>*, const std::uint8_t** audioSamples,
                           std::uint32_t, SampleBufferRef* closedCaptionBuffer, SampleBufferRef*, bool,
                           std::int64_t) override {
    *audioSamples = audio.data();
    *closedCaptionBuffer = captions;
    return true;
  }

  std::shared_ptr<engine_host::TestOutput> output;
  SampleBufferRef captions;
  std::vector<std::uint8_t> audio;
};

// Keeps the audio buffers themselves, so a test can compare them by identity across auxiliaries,
// but only the number of packets in each frame.
class RecordingAuxiliary final : public engine::CVNAuxiliaryOutput {
 public:
  void engineWillStart(engine::CVNEngineBase&) override { calls.push_back("start"); }
  void engineWillStop(engine::CVNEngineBase&) override { calls.push_back("stop"); }
  void engineWillSendPixelBuffer(engine::CVNEngineBase&, const std::shared_ptr<platform::media::PixelBuffer>&,
                                 const SampleBufferRef& audioBuffer, const SampleBufferRef&, const SampleBufferRef&,
                                 const pluginframework::VANCPackets& packets) override {
    audio.push_back(audioBuffer);
    vancPackets.push_back(packets.size());
  }
  std::vector<std::string> calls;
  std::vector<SampleBufferRef> audio;
  std::vector<std::size_t> vancPackets;
};

class EngineFramePullTest : public ::testing::Test {
 protected:
  EngineFramePullTest() {
    engine.setEngineASBD(pcm16(2));
    // Four bytes a frame (two channels of 16 bits) for 2002 frames, which is more than the 1601 or
    // 1602 the tests pull. The scripted pull ignores the requested count, so this room is what
    // keeps reads inside the vector.
    engine.audio.resize(4 * 2002);
    engine.captions = captions::CVNCCUtilities::createEmptyCEA608SampleBufferWithPTS(
        platform::media::MediaTime::zero(), frameDuration(), 0);
  }
  // Gives the output the engine's own stereo format. A test that wants a conversion changes
  // audioFormat afterwards.
  void useOutput(std::int32_t width, std::int32_t height) {
    engine.output = std::make_shared<engine_host::TestOutput>(mixer_tests::mode(width, height, 1001, 30000),
                                                              mixer_tests::k2vuy);
    engine.output->audioFormat = pcm16(2);
  }
  // At 48 kHz this lasts 1601.6 samples, which is why the tests pull 1601 or 1602.
  static platform::media::MediaTime frameDuration() { return platform::media::MediaTime::make(1001, 30000); }
  // Asks for the captions alone. The null arguments are results this caller does not want.
  SampleBufferRef pullCaptions() {
    SampleBufferRef captions;
    engine.copyNextPixelBufferV2(nullptr, nullptr, 1601, &captions, nullptr, nullptr, false, 0);
    return captions;
  }

  ScriptedEngine engine;
};

// The limit is tried from both sides: 720 wide passes the captions through, and 721 is already
// conformed although the height stays at 486.
TEST_F(EngineFramePullTest, CaptionsAreConformedOnlyBeyondStandardDefinition) {
  const struct {
    std::int32_t width;
    std::int32_t height;
    bool conformed;
  } cases[] = {{720, 486, false}, {721, 486, true}, {1280, 720, true}};
  for (const auto& c : cases) {
    useOutput(c.width, c.height);
    const auto captions = pullCaptions();
    ASSERT_TRUE(captions) << c.width;
    // Compares the buffers by identity: unconformed captions are the very buffer the engine
    // supplied, conformed ones a new buffer of another subtype.
    EXPECT_EQ(captions != engine.captions, c.conformed) << c.width;
    EXPECT_EQ(captions->formatDescription()->mediaSubType(),
              c.conformed ? captions::kCEA708SubType : captions::kCEA608SubType)
        << c.width;
  }
}

// The scripted captions are the same buffer on every pull, so any other buffer means that the live
// subtitles supplied the frame.
TEST_F(EngineFramePullTest, LiveSubtitlesReplaceCaptionsUntilTenFramesAfterTheyStop) {
  useOutput(720, 486);  // standard definition: the pulled captions go out as they are
  engine.startEngine();
  EXPECT_FALSE(engine.displaySubtitleRecord(nullptr)) << "not shown while live subtitling is off";
  engine.setZiraSubtitlingEnabled(true);
  EXPECT_TRUE(engine.output->vancOverride);
  EXPECT_TRUE(engine.displaySubtitleRecord(nullptr));
  for (int i = 0; i < 5; ++i) EXPECT_NE(pullCaptions(), engine.captions) << "frame " << i << " while on";

  engine.setZiraSubtitlingEnabled(false);
  EXPECT_FALSE(engine.output->vancOverride);
  EXPECT_FALSE(engine.ziraSubtitlingEnabled());
  // Uses up the tail exactly, so the pull after the loop is the first that may return the engine's
  // captions. The output's override is already off during the tail.
  for (std::uint64_t i = 0; i < engine::kZiraSubtitlingStoppingFrames; ++i)
    EXPECT_NE(pullCaptions(), engine.captions) << "tail frame " << i;
  EXPECT_EQ(pullCaptions(), engine.captions) << "the pulled captions return";
  engine.stopEngine();
}

TEST(OutputAudioConversion, AFrameThatWouldPassTheRingEndIsWrittenAtItsStart) {
  const auto conversion = engine::OutputAudioConversion::create(pcm16(2), pcm16(4));
  ASSERT_TRUE(conversion);
  const std::vector<std::uint8_t> silence(4 * 1602, 0);
  const std::uint8_t* start = conversion->convert(silence.data(), 1000);
  // Starts at 1 because the call above was the first: 47 calls of 1000 frames reach offset 47000.
  for (int i = 1; i < 47; ++i) conversion->convert(silence.data(), 1000);
  ASSERT_EQ(conversion->sampleOffset(), 47000u);
  // These 1602 frames would run to 48602, past the end. The block is not split: it goes whole to
  // the first address, and the offset becomes 1602, not a remainder. The caller can therefore read
  // each result as one contiguous run.
  EXPECT_EQ(conversion->convert(silence.data(), 1602), start);
  EXPECT_EQ(conversion->sampleOffset(), 1602u);
}

// The map spans the wider layout: an engine with more channels than the
// output keeps channel i on channel i, not a down-mix.
TEST(OutputAudioConversion, AWiderEngineKeepsEachChannelOnItsOwn) {
  const auto conversion = engine::OutputAudioConversion::create(pcm16(4), pcm16(2));
  ASSERT_TRUE(conversion);
  std::vector<std::int16_t> quad(4 * 100);
  // Each channel holds its own constant: 7, 1007, 2007 and 3007. Mixing channels 2 or 3 into the
  // first two would change the 7 and 1007 expected below.
  for (std::size_t i = 0; i < quad.size(); ++i) quad[i] = static_cast<std::int16_t>(1000 * (i % 4) + 7);
  const auto* stereo =
      reinterpret_cast<const std::int16_t*>(conversion->convert(reinterpret_cast<const std::uint8_t*>(quad.data()), 100));
  // Samples frames 0, 33, 66 and 99, so the first and last are both covered.
  for (std::size_t frame = 0; frame < 100; frame += 33) {
    EXPECT_EQ(stereo[2 * frame], 7) << frame;
    EXPECT_EQ(stereo[2 * frame + 1], 1007) << frame;
  }
}

TEST_F(EngineFramePullTest, TheOutputGetsEngineAudioInItsOwnFormat) {
  useOutput(1920, 1080);
  engine.output->audioFormat = pcm16(4);
  std::vector<std::int16_t> stereo(2 * 1602);
  // One channel rises while the other falls, so a swapped channel or a shifted frame gives a
  // different value.
  for (std::size_t i = 0; i < 1602; ++i) {
    stereo[2 * i] = static_cast<std::int16_t>(i);
    stereo[2 * i + 1] = static_cast<std::int16_t>(-static_cast<int>(i));
  }
  std::memcpy(engine.audio.data(), stereo.data(), stereo.size() * 2);
  engine.startEngine();
  // From here the output pulls from the engine itself, so the test sees the audio as a device
  // would receive it.
  engine.output->setDelegate(&engine);

  std::vector<std::int16_t> quad;
  ASSERT_TRUE(engine.output->pull(1602, nullptr, &quad));
  ASSERT_EQ(quad.size(), 4u * 1602);
  for (std::size_t i = 0; i < 1602; i += 401) {
    EXPECT_EQ(quad[4 * i], stereo[2 * i]) << i;
    EXPECT_EQ(quad[4 * i + 1], stereo[2 * i + 1]) << i;
    EXPECT_EQ(quad[4 * i + 2], 0) << "a channel the engine lacks is silent";
    EXPECT_EQ(quad[4 * i + 3], 0);
  }
  // The output was given a plain pointer to the fixture's engine, so it is cleared while that
  // engine still exists.
  engine.output->setDelegate(nullptr);
  engine.stopEngine();
}

TEST_F(EngineFramePullTest, AuxiliariesStartGetEveryFrameAndStop) {
  useOutput(1920, 1080);
  // Made without a mode or pixel format. The check after the start shows that it takes the mode of
  // the engine's selected output.
  const auto device = std::make_shared<engine_host::TestOutput>(nullptr, 0);
  const auto first = std::make_shared<RecordingAuxiliary>();
  const auto second = std::make_shared<RecordingAuxiliary>();
  engine.addAuxiliaryOuput(device);
  engine.addAuxiliaryOuput(first);
  engine.addAuxiliaryOuput(second);
  engine.startEngine();
  EXPECT_TRUE(device->isRunning());
  EXPECT_EQ(device->selectedDisplayMode(), engine.output->selectedDisplayMode());

  engine.addVANCPacket(std::make_shared<captions::CVNVANCPacket>(9, 0x41, 0x07, std::vector<std::uint8_t>{1, 2}));
  pluginframework::VANCPackets handedOut;
  // The last argument is the frame's time in nanoseconds: 2000000000 appears below as a
  // presentation time of 2.0 s.
  engine.copyNextPixelBufferV2(nullptr, nullptr, 1601, nullptr, nullptr, &handedOut, false, 2000000000);
  EXPECT_EQ(handedOut.size(), 1u);
  // Passes the same vector again, so an empty result also shows that the pull clears what the
  // caller left in it.
  engine.copyNextPixelBufferV2(nullptr, nullptr, 1601, nullptr, nullptr, &handedOut, false, 0);
  EXPECT_TRUE(handedOut.empty()) << "each packet goes out once";

  EXPECT_EQ(device->framesSent(), 2u);
  ASSERT_EQ(first->audio.size(), 2u);
  EXPECT_EQ(first->vancPackets, (std::vector<std::size_t>{1, 0}));
  ASSERT_TRUE(first->audio[0]);
  EXPECT_EQ(first->audio[0], second->audio[0]) << "one audio sample buffer serves every auxiliary";
  EXPECT_EQ(first->audio[0]->numSamples(), 1601u);
  // The sample buffer points into the engine's own audio, so an auxiliary that holds on to it does
  // not hold a private copy of the samples.
  EXPECT_EQ(first->audio[0]->dataBuffer()->data(), engine.audio.data()) << "the engine's audio, not a copy";
  EXPECT_EQ(first->audio[0]->sampleTimingInfoArray().at(0).presentationTimeStamp.seconds(), 2.0);

  // Removed while the engine runs, so the second auxiliary hears nothing of the stop and its calls
  // end at "start".
  engine.removeAuxiliaryOutput(second);
  engine.stopEngine();
  EXPECT_EQ(device->stopReasons(), std::vector<std::string>{"Engine stopped"});
  EXPECT_EQ(first->calls, (std::vector<std::string>{"start", "stop"}));
  EXPECT_EQ(second->calls, std::vector<std::string>{"start"});
}

TEST(EngineAudioSampleBuffer, FailuresSayWhichBufferCouldNotBeMade) {
  std::string error;
  // A null sample pointer makes the block buffer step fail. The caller gets an empty result, and
  // the text says which step it was and its code.
  EXPECT_FALSE(engine::CVNEngineBase::createAudioSampleBufferFromAudioPtr(
      nullptr, 10, platform::media::FormatDescription::createAudio(pcm16(2)), 0, &error));
  EXPECT_EQ(error, "Failed to create blockBuffer (Error: -12701)");
}

}  // namespace
}  // namespace engine_lib_tests
