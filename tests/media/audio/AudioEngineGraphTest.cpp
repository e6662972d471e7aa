/*
 * Checks how the audio engine decides, mixes, stretches and counts when it renders into a
 * callback, without asking for a sound device. Most tests set an output format, add inputs, start
 * the engine, feed sample buffers by input index and compare the callback's output with values
 * worked out by hand. Output appears once the inputs that are needed have data, and finishing
 * flushes what is left. The rate arithmetic is checked on its own, as a plain function whose
 * remainder the caller keeps between calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "media/audio/AudioEngineSupport.h"
#include "media/audio/CVNAudioEngine.h"
#include "platform/application/UserDefaults.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/media/audio/AudioPacketSource.h"
#include "tests/common/TemporaryDirectory.h"

namespace media {
namespace {

namespace pm = platform::media;
using testing::floatFormat;
using testing::floatSampleBuffer;

// Output and slice sizes accumulate in the fixture, so a test that runs several engines or phases
// clears them before measuring again.
class AudioEngineGraphTest : public ::testing::Test {
 protected:
  // Every rendered slice, in frames, and the interleaved float output.
  void capture(CVNAudioEngine& engine) {
    // The callback holds references to the fixture and the engine, so both must outlive the
    // rendering. It reads the frame size on delivery: in stereo float a frame is 8 bytes, so 16384
    // bytes are recorded as one slice of 2048 frames and 4096 floats.
    engine.setOutputCallback([this, &engine](const std::uint8_t* bytes, std::size_t count) {
      const std::size_t frameBytes = engine.outputFormat().bytesPerFrame;
      slices_.push_back(count / frameBytes);
      const auto* values = reinterpret_cast<const float*>(bytes);
      output_.insert(output_.end(), values, values + count / sizeof(float));
    });
  }

  // Declaration order matters: the defaults file lies in this folder and the log capture is built
  // on those defaults, so each member needs the one before it and is destroyed ahead of it.
  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_.path() / "defaults.plist"};
  testing_support::CapturedTechnicalLog log_{defaults_};
  std::vector<std::size_t> slices_;
  std::vector<float> output_;
};

TEST_F(AudioEngineGraphTest, GraphDecisionAtStart) {
  struct Row {
    const char* name;
    std::vector<double> volumes;
    double outputVolume;
    bool graph;
  };
  // Any one of three things calls for the graph: a second input, an input volume other than 1, or
  // an output volume other than 1. The inputs run at 44100 Hz against a 48000 Hz output, so the
  // second row also shows that a rate difference alone does not.
  const Row rows[] = {
      {"no input", {}, 1.0, false},          {"one unity input", {1.0}, 1.0, false},
      {"one input at 0.5", {0.5}, 1.0, true}, {"two unity inputs", {1.0, 1.0}, 1.0, true},
      {"output volume 0.8", {1.0}, 0.8, true},
  };
  for (const Row& row : rows) {
    CVNAudioEngine engine;
    engine.setOutputFormat(floatFormat(48000, 2, true));
    engine.setOutputVolume(row.outputVolume);
    for (double volume : row.volumes) {
      engine.addInputWithAudioStreamBasicDescription(floatFormat(44100, 2, true), volume, 0);
    }
    EXPECT_TRUE(engine.start()) << row.name;
    EXPECT_EQ(engine.shouldUseGraph(), row.graph) << row.name;
    EXPECT_EQ(engine.graphString().empty(), !row.graph) << row.name;
    for (const auto& input : engine.inputs()) {
      // With the graph, an interleaved stereo input is held as one ring per channel, 4 bytes a
      // sample and 576000 bytes each. Without it, a single ring holds whole 8-byte frames in
      // 768000 bytes.
      const std::size_t rings = row.graph ? 2 : 1;
      EXPECT_EQ(input->circularBuffers().size(), rings) << row.name;
      EXPECT_EQ(input->circularBuffers().front()->byteCapacity(), row.graph ? 4u * 144000 : 8u * 96000) << row.name;
    }
  }
}

TEST_F(AudioEngineGraphTest, UnityInputInTheOutputFormatPassesStraightThrough) {
  CVNAudioEngine engine;
  engine.setOutputFormat(floatFormat(48000, 2, true));
  engine.addInputWithAudioStreamBasicDescription(floatFormat(48000, 2, true), 1.0, 0);
  ASSERT_TRUE(engine.start());
  // Input and output formats are equal and no graph is needed, so there is nothing to convert.
  EXPECT_EQ(engine.inputs()[0]->audioConverter(), nullptr);
  const std::vector<float> values{0.1f, 0.2f, 0.3f, 0.4f};
  const auto buffer = floatSampleBuffer(values, 2, 48000, 0);
  // Only the address is kept and compared; the local buffer stays alive past the comparison, so
  // its memory cannot be reused for something else meanwhile.
  const std::uint8_t* seen = nullptr;
  engine.setOutputCallback([&](const std::uint8_t* bytes, std::size_t) { seen = bytes; });
  engine.processBuffer(buffer, 0, false);
  EXPECT_EQ(seen, buffer->dataBuffer()->data());  // no copy
}

TEST_F(AudioEngineGraphTest, VolumesAreClampedAndRefusedFormatsAreLogged) {
  CVNAudioEngine engine;
  struct Row {
    double set;
    double stored;
  };
  // Volumes are held to the range 0 to 2, for the output and for inputs alike: 3.0 is stored as
  // 2.0, -1.0 as 0.0, and 0.7 is kept exactly.
  for (const Row& row : {Row{3.0, 2.0}, Row{-1.0, 0.0}, Row{0.7, 0.7}}) {
    engine.setOutputVolume(row.set);
    EXPECT_EQ(engine.outputVolume(), row.stored) << row.set;
    engine.addInputWithAudioStreamBasicDescription(floatFormat(48000, 1, true), row.set, 0);
    EXPECT_EQ(engine.inputs().back()->volume(), row.stored) << row.set;
  }
  engine.setVarispeed(100);
  EXPECT_EQ(engine.varispeed(), 1.0);  // ignored while varispeed is off
  engine.setEnableVarispeed(true);
  engine.setVarispeed(100);
  EXPECT_EQ(engine.varispeed(), 32.0);

  // Each format breaks one rule and is otherwise valid: no channels, no rate, 65 channels, or no
  // bytes per packet. A refusal leaves the input list as it was and writes one line, hence four
  // lines at the end.
  pm::AudioStreamBasicDescription noChannels = floatFormat(48000, 0, true);
  pm::AudioStreamBasicDescription noRate = floatFormat(0, 2, true);
  pm::AudioStreamBasicDescription tooWide = floatFormat(48000, 65, true);
  pm::AudioStreamBasicDescription noPacketBytes = floatFormat(48000, 2, true);
  noPacketBytes.bytesPerPacket = 0;
  for (const auto& format : {noChannels, noRate, tooWide, noPacketBytes}) {
    const std::size_t before = engine.inputs().size();
    engine.addInputWithAudioStreamBasicDescription(format, 1.0, 0);
    EXPECT_EQ(engine.inputs().size(), before);
  }
  EXPECT_EQ(log_.linesWith("audio input refused"), 4u);
}

TEST_F(AudioEngineGraphTest, EffectUnitsAreLeftOutWithTheirLine) {
  // No effect units here: logged and left out; the graph still runs.
  CVNAudioEngine effect;
  effect.setOutputFormat(floatFormat(48000, 2, true));
  effect.setAudioEffectComponentSubType(pm::fourCC("dely"));
  effect.setAudioEffectComponentManufacturer(pm::fourCC("appl"));
  // The volume of 0.5 is what makes this single input need the graph, the place where an effect
  // would be added.
  effect.addInputWithAudioStreamBasicDescription(floatFormat(48000, 2, false), 0.5, 0);
  EXPECT_TRUE(effect.start());
  EXPECT_EQ(log_.linesWith("Could add effect audio unit. Error: "), 1u);
  // The test sets only the subtype and the manufacturer; the component type comes from the engine.
  EXPECT_EQ(effect.audioEffectComponentDescription().componentType, pm::fourCC("aufx"));
  EXPECT_EQ(effect.audioEffectView(), nullptr);
  EXPECT_EQ(effect.vuMeterLevels(), std::vector<double>(2, -120.0));  // nothing is metered offline
}

// The time stretch keeps the pitch: a 440 Hz tone at 2.0 and 0.5 lasts half
// and twice as long and still crosses zero 880 times a second.
TEST_F(AudioEngineGraphTest, VarispeedChangesTheLengthAndKeepsThePitch) {
  for (const double rate : {2.0, 0.5}) {
    output_.clear();
    CVNAudioEngine engine;
    engine.setOutputFormat(floatFormat(48000, 1, true));
    engine.setEnableVarispeed(true);
    engine.setVarispeed(rate);  // before start: taken at start
    engine.addInputWithAudioStreamBasicDescription(floatFormat(48000, 1, true), 1.0, 0);
    capture(engine);
    ASSERT_TRUE(engine.start());
    for (std::int64_t start = 0; start < 48000; start += 4800) {
      std::vector<float> values;
      // The index runs on over the whole second instead of restarting per buffer, so the sine has
      // no phase jump at buffer edges that would add false crossings.
      for (std::int64_t i = start; i < start + 4800; ++i) {
        values.push_back(static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * i / 48000.0)));
      }
      engine.processBuffer(floatSampleBuffer(values, 1, 48000, start), 0, false);
    }
    engine.finish();
    // Allows 3 percent: 24000 frames give or take 720 at rate 2.0, and 96000 give or take 2880 at
    // 0.5.
    EXPECT_NEAR(static_cast<double>(output_.size()), 48000.0 / rate, 48000.0 / rate * 0.03) << rate;
    // Zero crossings over the middle of the output, away from the stretch's ramps.
    const std::size_t from = output_.size() / 10, to = output_.size() * 9 / 10;
    std::size_t crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) crossings += (output_[i - 1] < 0) != (output_[i] < 0);
    // Scales the count to one second of output. At rate 2.0 about 19200 samples are examined, so
    // 352 crossings give 880; plain resampling would double the pitch and give 1760.
    EXPECT_NEAR(crossings * 48000.0 / static_cast<double>(to - from), 880.0, 880.0 * 0.02) << rate;

    // A value that is not a number is refused with error -50 and the earlier rate stays. This
    // happens once per rate, which makes the two log lines expected below.
    engine.setVarispeed(std::nan(""));
    EXPECT_EQ(engine.varispeed(), rate);
  }
  EXPECT_EQ(log_.linesWith("Could not set varispeed. Error: -50"), 2u);
}

// 441 buffers of 100 frames at 44100 Hz into 48000 Hz: 108 frames each plus
// carries; the last whole frame stays in the remainder (equal to the time
// scale, not above it) until the next buffer.
TEST_F(AudioEngineGraphTest, OutputFramesCarryTheRateRemainder) {
  struct Row {
    std::int64_t frames;
    std::int32_t rate;
    int buffers;
    std::uint64_t total;
  };
  // One buffer of 100 frames is worth 4800000 / 44100, that is 108 frames with 37200 left over.
  // Dropping that each time would give 441 x 108 = 47628 frames instead of nearly 48000. Equal
  // rates leave no remainder, and 1152 frames alone give 1253.
  for (const Row& row : {Row{100, 44100, 441, 47999}, Row{100, 44100, 442, 48108}, Row{1024, 48000, 10, 10240},
                         Row{1152, 44100, 1, 1253}}) {
    // Starts at zero for each row but lives across the row's buffers, since the carry is what is
    // being tested.
    std::uint64_t remainder = 0;
    std::uint64_t total = 0;
    for (int i = 0; i < row.buffers; ++i) {
      total += outputFramesForDuration(pm::MediaTime::make(row.frames, row.rate), 48000, &remainder);
    }
    EXPECT_EQ(total, row.total) << row.frames << " x " << row.buffers << " at " << row.rate;
  }
}

TEST_F(AudioEngineGraphTest, RendersSlicesOfAtMost2048Frames) {
  CVNAudioEngine engine;
  engine.setOutputFormat(floatFormat(48000, 2, true));
  engine.addInputWithAudioStreamBasicDescription(floatFormat(48000, 2, false), 1.0, 0);
  engine.addInputWithAudioStreamBasicDescription(floatFormat(48000, 2, false), 1.0, 0);
  ASSERT_TRUE(engine.start());
  capture(engine);
  const std::vector<float> planes(5000 * 2, 0.25f);
  engine.processBuffer(floatSampleBuffer(planes, 2, 48000, 0), 0, false);
  EXPECT_TRUE(slices_.empty());  // the second input has nothing yet
  EXPECT_EQ(engine.samplesAvailableForProcessing(), 0u);
  // The last argument picks the second input. Now both inputs hold 5000 frames, which are rendered
  // within this call as 2048 + 2048 + 904, each sample being 0.25 + 0.25.
  engine.processAudioBuffer(planes.data(), 5000, 1);  // caller memory, planes one after the other
  EXPECT_EQ(slices_, (std::vector<std::size_t>{2048, 2048, 904}));
  EXPECT_FLOAT_EQ(output_.front(), 0.5f);

  // Finishing renders what only one input still has, padding the other with silence.
  slices_.clear();
  engine.processBuffer(floatSampleBuffer(std::vector<float>(300 * 2, 0.25f), 2, 48000, 0), 0, false);
  EXPECT_TRUE(slices_.empty());
  engine.finish();
  EXPECT_EQ(slices_, (std::vector<std::size_t>{300}));
  EXPECT_FLOAT_EQ(output_.back(), 0.25f);  // the first input alone
}

// Two stereo sine inputs mixed through the level matrix: every output sample
// is the weighted sum of the inputs' samples on the channels they map to.
TEST_F(AudioEngineGraphTest, LevelMatrixGivesEachInputItsVolume) {
  // The offset is the first output channel that the second input's channels map to.
  struct Row {
    const char* name;
    std::uint64_t secondOffset;
    std::uint32_t outputChannels;
  };
  for (const Row& row : {Row{"both at offset 0 (composition sources)", 0, 2}, Row{"offsets 0 and 2", 2, 4}}) {
    output_.clear();
    CVNAudioEngine engine;
    engine.setOutputFormat(floatFormat(48000, row.outputChannels, true));
    engine.addInputWithAudioStreamBasicDescription(floatFormat(48000, 2, false), 0.5, 0);
    engine.addInputWithAudioStreamBasicDescription(floatFormat(48000, 2, false), 2.0, row.secondOffset);
    ASSERT_TRUE(engine.start()) << row.name;
    capture(engine);
    constexpr std::size_t kFrames = 4800;
    std::vector<float> first(kFrames * 2);
    std::vector<float> second(kFrames * 2);
    for (std::size_t i = 0; i < kFrames; ++i) {
      for (std::size_t c = 0; c < 2; ++c) {
        // Every channel of both inputs has its own frequency, so a swapped channel or input cannot
        // pass as the right one. Samples are planar: channel c starts at c * kFrames.
        first[c * kFrames + i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * (440.0 + 110 * c) * i / 48000));
        second[c * kFrames + i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * (1000.0 + 50 * c) * i / 48000));
      }
    }
    engine.processBuffer(floatSampleBuffer(first, 2, 48000, 0), 0, false);
    engine.processBuffer(floatSampleBuffer(second, 2, 48000, 0), 1, false);
    // Must hold before the loop below, which indexes the output by frame and channel.
    ASSERT_EQ(output_.size(), kFrames * row.outputChannels) << row.name;
    double worst = 0;
    for (std::size_t i = 0; i < kFrames; ++i) {
      for (std::size_t c = 0; c < row.outputChannels; ++c) {
        double expected = 0;
        if (c < 2) expected += 0.5 * first[c * kFrames + i];
        // The lower bound is tested first because the subtraction is unsigned and would wrap. With
        // offset 2, channel 3 takes the second input's plane 1 at gain 2.0 and nothing from the
        // first; with offset 0, both inputs add up on each channel.
        if (c >= row.secondOffset && c - row.secondOffset < 2) expected += 2.0 * second[(c - row.secondOffset) * kFrames + i];
        worst = std::max(worst, std::fabs(output_[i * row.outputChannels + c] - expected));
      }
    }
    EXPECT_LT(worst, 1e-6) << row.name;
  }
}

}  // namespace
}  // namespace media
