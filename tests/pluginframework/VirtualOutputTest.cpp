// The virtual output plug-in loaded by the device controller and paced by a
// ManualClock: pull times and audio cadence, and what it records or previews
// read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/media/PixelBuffer.h"
#include "pluginframework/PluginVideoOutput.h"
#include "tests/pluginframework/support/ClockedDeviceController.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/RunLoopWait.h"

namespace pluginframework {
namespace {

namespace fs = std::filesystem;
namespace pm = platform::media;
using testing_support::shellQuoted;

// Variables of this process's environment set and unset for a scope, as they were again after it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::vector<std::pair<std::string, std::string>> set, std::vector<std::string> unset) {
    for (const auto& [name, value] : set) {
      keep(name);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    for (const std::string& name : unset) {
      keep(name);
      ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : kept_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void keep(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

// Records each pull (index, audio asked for, the clock's time) and answers it
// with a picture whose bytes depend on the frame and audio that ramps over the
// whole run; the pulls of `missingFrames` answer nothing.
class PatternPull final : public CVNVideoOutputDelegate {
 public:
  struct Pull {
    std::int64_t index;
    std::uint32_t audioFrames;
    platform::Clock::Duration at;
  };

  PatternPull(const platform::Clock& clock, std::size_t width, std::size_t height, pm::FourCharCode format,
              std::uint32_t channels, std::vector<std::int64_t> missingFrames = {})
      : clock_(clock), width_(width), height_(height), format_(format), channels_(channels),
        missingFrames_(std::move(missingFrames)) {}

  bool outputWantsFrame(std::int64_t frameIndex, std::uint32_t audioFrames, std::shared_ptr<pm::PixelBuffer>* picture,
                        std::int16_t* audio, std::string* timecode) override {
    std::lock_guard guard(mutex_);
    // As the engine gives them: each frame's, so the recording's streams all go on together.
    char text[16];
    std::snprintf(text, sizeof(text), "00:%02d:%02d:%02d", static_cast<int>(frameIndex / 1500 % 60),
                  static_cast<int>(frameIndex / 25 % 60), static_cast<int>(frameIndex % 25));
    *timecode = text;
    pulls_.push_back({frameIndex, audioFrames, clock_.now().time_since_epoch()});
    const bool answered = std::find(missingFrames_.begin(), missingFrames_.end(), frameIndex) == missingFrames_.end();
    std::vector<std::uint8_t> rows = answered            ? pictureBytes(frameIndex)
                                     : pictures_.empty() ? blackBytes()
                                                         : pictures_.back();
    if (answered) {
      pm::PixelBufferAttributes attributes;
      pm::PixelBuffer::create(width_, height_, format_, attributes, picture);
      const std::size_t rowBytes = rows.size() / height_;
      for (std::size_t y = 0; y < height_; ++y) {
        std::memcpy((*picture)->baseAddress() + y * (*picture)->bytesPerRow(), rows.data() + y * rowBytes, rowBytes);
      }
    }
    pictures_.push_back(std::move(rows));
    for (std::uint32_t i = 0; i < audioFrames * channels_; ++i) {
      const auto value = static_cast<std::int16_t>(answered ? (samples_.size() * 7 + 1) % 30011 : 0);
      if (answered) audio[i] = value;
      samples_.push_back(value);
    }
    return answered;
  }

  std::vector<Pull> pulls() const {
    std::lock_guard guard(mutex_);
    return pulls_;
  }
  // What a recording of the pulls holds: a missing frame repeats the picture before it (black before the
  // first), its audio is silent.
  std::vector<std::uint8_t> expectedVideo() const {
    std::lock_guard guard(mutex_);
    std::vector<std::uint8_t> all;
    for (const auto& rows : pictures_) all.insert(all.end(), rows.begin(), rows.end());
    return all;
  }
  std::vector<std::int16_t> expectedAudio() const {
    std::lock_guard guard(mutex_);
    return samples_;
  }

 private:
  // Rows without padding. v210 words hold three 10-bit values, kept inside
  // the legal range that 10-bit writers clip to.
  std::vector<std::uint8_t> pictureBytes(std::int64_t index) const {
    const bool v210 = format_ == pm::fourCC("v210");
    const std::size_t rowBytes = v210 ? (width_ + 47) / 48 * 128 : width_ * (format_ == pm::fourCC("2vuy") ? 2 : 4);
    std::vector<std::uint8_t> rows(rowBytes * height_);
    const auto shift = static_cast<std::size_t>(index) * 29;
    // Raw pointers and whole rows: checked element access made filling full HD frames most of the test's time
    // in the sanitizer build. 'v210' rows are whole words, all written below.
    std::uint8_t* const bytes = rows.data();
    for (std::size_t y = 0; !v210 && y < height_; ++y) {
      for (std::size_t x = 0; x < rowBytes; ++x) {
        const std::size_t i = y * rowBytes + x;
        bytes[i] = static_cast<std::uint8_t>((i * 7 + y * 13 + shift) & 0xff);
      }
    }
    const std::size_t words = v210 ? rows.size() / 4 : 0;
    for (std::size_t word = 0; word < words; ++word) {
      std::uint32_t packed = 0;
      for (std::uint32_t part = 0; part < 3; ++part) packed |= (64 + (word * 3 + part + shift) % 877) << (part * 10);
      std::memcpy(bytes + word * 4, &packed, 4);
    }
    return rows;
  }

  // Black as the output's format has it: luma 16 (64) and neutral chroma, all zero in RGB.
  std::vector<std::uint8_t> blackBytes() const {
    std::vector<std::uint8_t> rows = pictureBytes(0);
    const bool v210 = format_ == pm::fourCC("v210");
    if (!v210 && format_ != pm::fourCC("2vuy")) return std::vector<std::uint8_t>(rows.size(), 0);
    const std::uint32_t words[2] = {v210 ? 512u | 64u << 10 | 512u << 20 : 0x10801080u, 64u | 512u << 10 | 64u << 20};
    for (std::size_t at = 0; at < rows.size(); at += 4) std::memcpy(rows.data() + at, &words[v210 ? at / 4 % 2 : 0], 4);
    return rows;
  }

  const platform::Clock& clock_;
  const std::size_t width_, height_;
  const pm::FourCharCode format_;
  const std::uint32_t channels_;
  const std::vector<std::int64_t> missingFrames_;
  mutable std::mutex mutex_;
  std::vector<Pull> pulls_;                       // guarded by mutex_
  std::vector<std::vector<std::uint8_t>> pictures_;  // guarded by mutex_
  std::vector<std::int16_t> samples_;             // guarded by mutex_
};

// Answers every pull with one full HD '2vuy' colour.
class FlatPull final : public CVNVideoOutputDelegate {
 public:
  explicit FlatPull(const std::uint8_t (&pair)[4]) { std::memcpy(pair_, pair, sizeof(pair_)); }
  bool outputWantsFrame(std::int64_t, std::uint32_t, std::shared_ptr<pm::PixelBuffer>* picture, std::int16_t*,
                        std::string*) override {
    pm::PixelBufferAttributes attributes;
    pm::PixelBuffer::create(1920, 1080, pm::fourCC("2vuy"), attributes, picture);
    for (std::size_t y = 0; y < 1080; ++y) {
      std::uint8_t* row = (*picture)->baseAddress() + y * (*picture)->bytesPerRow();
      for (std::size_t x = 0; x < 1920 * 2; x += 4) std::memcpy(row + x, pair_, sizeof(pair_));
    }
    ++pulls_;
    return true;
  }
  std::size_t pullCount() const { return pulls_.load(); }

 private:
  std::uint8_t pair_[4];
  std::atomic<std::size_t> pulls_{0};
};

class VirtualOutputTest : public ::testing::Test {
 protected:
  // Pulls into `pull` while in scope. The output's thread pulls until stopped,
  // so it stops here also when an assertion ends the test early.
  struct Pulling {
    Pulling(PluginVideoOutput& output, CVNVideoOutputDelegate& pull) : output(output) {
      output.setDelegate(&pull);
      started = output.startPlayback(&error);
    }
    ~Pulling() {
      output.stopPlayback();
      output.setDelegate(nullptr);
    }
    Pulling(const Pulling&) = delete;
    Pulling& operator=(const Pulling&) = delete;

    PluginVideoOutput& output;
    platform::Error error;
    bool started = false;
  };

  void SetUp() override {
    controller_.loadPluginsFromFolder(VZ_PLUGINS);
    auto device = controller_.createVirtualOutputWithName("Virtual Output", "Virtual Output", true);
    ASSERT_NE(device, nullptr);
    output_ = std::dynamic_pointer_cast<PluginVideoOutput>(device->outputs().at(0));
    ASSERT_NE(output_, nullptr);
  }
  void TearDown() override {
    if (output_) {
      output_->stopPlayback();
      output_->setDelegate(nullptr);
    }
  }

  // Frame n is due at n × frameDuration / timeScale seconds after the first.
  static std::chrono::nanoseconds due(std::int64_t n, std::int64_t frameDuration, std::int64_t timeScale) {
    return std::chrono::nanoseconds(n * 1'000'000'000LL * frameDuration / timeScale);
  }
  // Starts playback and moves the clock to each due time of `frames` frames,
  // waiting for each pull.
  void play(PatternPull& pull, std::int64_t frames, std::int64_t frameDuration, std::int64_t timeScale) {
    output_->setDelegate(&pull);
    platform::Error error;
    ASSERT_TRUE(output_->startPlayback(&error)) << error.localizedDescription;
    ASSERT_TRUE(testing_support::waitForCondition([&] { return pull.pulls().size() == 1; }));
    const auto start = pull.pulls()[0].at;
    for (std::int64_t n = 1; n < frames; ++n) {
      clock_.advance(start + due(n, frameDuration, timeScale) - clock_.now().time_since_epoch());
      ASSERT_TRUE(testing_support::waitForCondition([&] { return pull.pulls().size() == static_cast<std::size_t>(n + 1); }));
    }
    output_->stopPlayback();
    EXPECT_FALSE(output_->isRunning());
  }
  std::string probe(const std::filesystem::path& file, const std::string& entries) const {
    return testing_support::commandOutput("ffprobe -v error -count_frames " + entries + " -of default=nw=1 " +
                                          shellQuoted(file));
  }

  testing_support::ClockedDeviceController host_;
  platform::ManualClock& clock_ = host_.clock;
  const std::filesystem::path folder_ = host_.folder.path();
  CVNDeviceController& controller_ = host_.controller;
  std::shared_ptr<PluginVideoOutput> output_;
};

TEST_F(VirtualOutputTest, PullsAtExactFrameTimesWithTheAudioCadenceOf2997) {
  EXPECT_EQ(controller_.outputNames(), std::vector<std::string>{"Virtual Output"});
  EXPECT_TRUE(output_->setSetting("displayModeName", "1080p2997"));
  EXPECT_FALSE(output_->setSetting("displayModeName", "4K"));
  output_->setBufferFormat(pm::fourCC("v210"));
  EXPECT_EQ(output_->bufferFormat(), pm::fourCC("v210"));
  output_->setNumberOfChannels(3);
  EXPECT_EQ(output_->audioStreamBasicDescription().channelsPerFrame, 2u) << "2, 8 or 16 channels only";

  constexpr std::int64_t kFrames = 30;
  PatternPull pull(clock_, 1920, 1080, pm::fourCC("v210"), 2);
  play(pull, kFrames, 1001, 30000);

  const auto pulls = pull.pulls();
  ASSERT_EQ(pulls.size(), static_cast<std::size_t>(kFrames));
  std::uint32_t fiveFrames = 0;
  for (std::int64_t n = 0; n < kFrames; ++n) {
    EXPECT_EQ(pulls[n].index, n);
    // Each due time from the start, never from the previous pull, so no error builds up.
    EXPECT_EQ(pulls[n].at, pulls[0].at + due(n, 1001, 30000)) << n;
    EXPECT_TRUE(pulls[n].audioFrames == 1601 || pulls[n].audioFrames == 1602) << pulls[n].audioFrames;
    fiveFrames += pulls[n].audioFrames;
    if (n % 5 == 4) {
      EXPECT_EQ(fiveFrames, 8008u) << "frames " << n - 4 << " to " << n;
      fiveFrames = 0;
    }
  }
}

TEST_F(VirtualOutputTest, OffersThe5994ModesAndTheir800And801Cadence) {
  const struct {
    const char* name;
    std::int64_t frameDuration;
    std::int32_t timeScale;
    FieldDominance dominance;
  } modes[] = {{"1080i5994", 1001, 30000, FieldDominance::TopFieldFirst},
               {"1080p5994", 1001, 60000, FieldDominance::Progressive},
               {"1080p2398", 1001, 24000, FieldDominance::Progressive},
               {"720p5994", 1001, 60000, FieldDominance::Progressive}};
  for (const auto& mode : modes) {
    ASSERT_TRUE(output_->setSetting("displayModeName", mode.name)) << mode.name;
    const auto selected = output_->selectedDisplayMode();
    EXPECT_EQ(selected->frameDuration(), mode.frameDuration) << mode.name;
    EXPECT_EQ(selected->timeScale(), mode.timeScale) << mode.name;
    EXPECT_EQ(selected->fieldDominance(), mode.dominance) << mode.name;
  }
  constexpr std::int64_t kFrames = 10;
  PatternPull pull(clock_, 1280, 720, pm::fourCC("2vuy"), 2);
  play(pull, kFrames, 1001, 60000);
  const auto pulls = pull.pulls();
  ASSERT_EQ(pulls.size(), static_cast<std::size_t>(kFrames));
  for (std::int64_t from = 0; from < kFrames; from += 5) {
    std::uint32_t fiveFrames = 0;
    for (std::int64_t n = from; n < from + 5; ++n) {
      EXPECT_TRUE(pulls[n].audioFrames == 800 || pulls[n].audioFrames == 801) << pulls[n].audioFrames;
      fiveFrames += pulls[n].audioFrames;
    }
    EXPECT_EQ(fiveFrames, 4004u) << "frames " << from << " on";
  }
}

// Like a card's, the output's buffer holds the fewest frames lasting 100 ms at
// its rate: a pull held back less than that catches up and makes its slot; held
// back longer (a slow sink), the slot went on air without its frame and is left
// out as a card does: the recording shows the picture before again there, and
// the missed slot is counted.
// UHD, and PAL shown 16:9 (the mode's name says so): the engine widens its display width for that one only.
TEST_F(VirtualOutputTest, OffersUHDAndPALShownWide) {
  const struct {
    const char* name;
    std::int32_t width, height;
    bool wide;
  } modes[] = {{"2160p25", 3840, 2160, false}, {"PALAnamorphic", 720, 576, true}, {"PAL", 720, 576, false}};
  for (const auto& mode : modes) {
    ASSERT_TRUE(output_->setSetting("displayModeName", mode.name)) << mode.name;
    const auto selected = output_->selectedDisplayMode();
    EXPECT_EQ(selected->width(), mode.width) << mode.name;
    EXPECT_EQ(selected->height(), mode.height) << mode.name;
    EXPECT_EQ(output_->force169(), mode.wide) << mode.name;
  }
}

TEST_F(VirtualOutputTest, APullHeldBackWithinTheBufferMakesItsSlotAndPastItTheSlotIsLeftOutAndCounted) {
  const struct {
    const char* mode;
    std::int64_t frameDuration, timeScale, buffered;
    bool recorded;  // the repeat in the recording, read back once
  } rows[] = {{"PAL", 1, 25, 3, true}, {"720p50", 1, 50, 5, false}, {"720p5994", 1001, 60000, 6, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    const auto file = folder_ / (std::string(row.mode) + ".mkv");
    ASSERT_TRUE(output_->setSetting("displayModeName", row.mode));
    ASSERT_TRUE(output_->setSetting("recordingPath", row.recorded ? file.string() : ""));
    const auto selected = output_->selectedDisplayMode();
    PatternPull pull(clock_, static_cast<std::size_t>(selected->width()), static_cast<std::size_t>(selected->height()),
                     pm::fourCC("2vuy"), 2);
    // Recorded, a wait may be the puller's for room in the recording's queue: a slot the clock passes then
    // is the recording's, not late.
    const auto counted = [&] { return output_->latePullCount() + output_->heldBackSlotCount(); };
    const std::uint64_t countedBefore = counted(), heldBefore = output_->heldBackSlotCount();
    Pulling pulling(*output_, pull);
    ASSERT_TRUE(pulling.started) << pulling.error.localizedDescription;
    ASSERT_TRUE(testing_support::waitForCondition([&] { return pull.pulls().size() == 1; }));
    const auto start = pull.pulls()[0].at;
    const auto frame = due(1, row.frameDuration, row.timeScale);
    // Each move once the output waits again: a pull still being answered would be answered late.
    const auto moveTo = [&](std::chrono::nanoseconds at, std::size_t pulls) {
      ASSERT_TRUE(testing_support::waitForCondition([&] { return clock_.waiterCount() > 0; }));
      clock_.advance(start + at - clock_.now().time_since_epoch());
      ASSERT_TRUE(testing_support::waitForCondition([&] { return pull.pulls().size() == pulls; })) << pulls;
    };
    const std::int64_t b = row.buffered;
    moveTo(due(1, row.frameDuration, row.timeScale), 2);
    // Frame 2's wait ends half a frame short of the buffer late: it and the frames due meanwhile go at once.
    moveTo(due(2, row.frameDuration, row.timeScale) + (b - 1) * frame + frame / 2, static_cast<std::size_t>(2 + b));
    EXPECT_EQ(counted(), countedBefore);
    // Frame b + 2's ends half a frame past it: its slot has gone, the next frame and those due since go.
    moveTo(due(b + 2, row.frameDuration, row.timeScale) + b * frame + frame / 2, static_cast<std::size_t>(2 + 2 * b));
    const auto pulls = pull.pulls();
    EXPECT_EQ(pulls[static_cast<std::size_t>(b + 1)].index, b + 1);
    EXPECT_EQ(pulls[static_cast<std::size_t>(b + 2)].index, b + 3);
    EXPECT_EQ(counted(), countedBefore + 1);
    if (!row.recorded) {
      EXPECT_EQ(output_->heldBackSlotCount(), heldBefore);
    }
    output_->stopPlayback();
    if (row.recorded) {
      EXPECT_EQ(probe(file, "-select_streams v -show_entries stream=nb_read_frames"),
                "nb_read_frames=" + std::to_string(3 + 2 * b) + "\n");
    }
  }
}

// Its sinks slow to open, a run's first pull may already be past slots: they
// were left out too (black), and counted in every run, not only the first; so
// is a frame answered after its slot.
TEST_F(VirtualOutputTest, SlotsPassedBeforeARunsFirstPullAreCounted) {
  PatternPull pull(clock_, 720, 576, pm::fourCC("2vuy"), 2, {0, 1, 2, 3});
  output_->setDelegate(&pull);
  std::vector<std::int16_t> audio(1920 * 2);
  // A slot goes on air `airIn` frames from now.
  const auto pullAt = [&](std::int64_t index, std::int64_t airIn = 3) {
    CVNPluginOutputFrame frame{};
    frame.size = sizeof(frame);
    frame.frameIndex = index;
    frame.dueNanoseconds = (clock_.now().time_since_epoch() + due(airIn, 1, 25)).count();
    frame.audio = audio.data();
    frame.audioFrames = 1920;
    frame.audioChannels = 2;
    output_->pull(frame);
  };
  pullAt(2);
  EXPECT_EQ(output_->latePullCount(), 2u) << "slots 0 and 1";
  pullAt(3);
  EXPECT_EQ(output_->latePullCount(), 2u);
  // A new run begins at 0 again; this one's first pull is at 1.
  pullAt(1);
  EXPECT_EQ(output_->latePullCount(), 3u) << "slot 0 of the second run";
  // Answered after its slot went on air, the frame missed it.
  pullAt(2, 0);
  EXPECT_EQ(output_->latePullCount(), 3u) << "answered as its slot goes";
  pullAt(3, -1);
  EXPECT_EQ(output_->latePullCount(), 4u) << "answered a frame after its slot";
}

// A recording to a pipe nobody reads until released: its writer blocks, and
// the output's puller waits for room in its queue until then.
class HeldRecording {
 public:
  HeldRecording(const std::filesystem::path& fifo, PluginVideoOutput& output) : output_(output) {
    if (::mkfifo(fifo.c_str(), 0600) == 0) fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    reader_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      released_.wait(lock, [this] { return isReleased_; });
      lock.unlock();
      ::fcntl(fd_, F_SETFL, 0);
      std::vector<char> buffer(1 << 16);
      while (::read(fd_, buffer.data(), buffer.size()) > 0) {
      }
    });
  }
  ~HeldRecording() {
    release();
    output_.stopPlayback();  // the recording ends, and the reader with it
    reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  HeldRecording(const HeldRecording&) = delete;
  HeldRecording& operator=(const HeldRecording&) = delete;

  bool made() const { return fd_ >= 0; }
  void release() {
    std::lock_guard guard(mutex_);
    isReleased_ = true;
    released_.notify_all();
  }

 private:
  PluginVideoOutput& output_;
  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable released_;
  bool isReleased_ = false;  // guarded by mutex_
  std::thread reader_;
};

// Slots that go on air while the recording cannot keep up (its queue full)
// are the recording's: counted apart from the frames the host answered late,
// which are the engine's.
TEST_F(VirtualOutputTest, SlotsTheRecordingHeldTheOutputBackPastAreCountedApartFromLateOnes) {
  ASSERT_TRUE(output_->setSetting("displayModeName", "PAL"));
  ASSERT_TRUE(output_->setSetting("recordingCodec", "rawvideo"));  // a frame fills the pipe
  ASSERT_TRUE(output_->setSetting("recordingPath", (folder_ / "held.mkv").string()));
  HeldRecording recording(folder_ / "held.mkv", *output_);
  ASSERT_TRUE(recording.made());
  PatternPull pull(clock_, 720, 576, pm::fourCC("2vuy"), 2);
  output_->setDelegate(&pull);
  platform::Error error;
  ASSERT_TRUE(output_->startPlayback(&error)) << error.localizedDescription;
  ASSERT_TRUE(testing_support::waitForCondition([&] { return pull.pulls().size() == 1; }));
  const auto start = pull.pulls()[0].at;
  // Frame 0's write fills the pipe and blocks the writer; frames 0 to 3 fill the queue and frame 4 waits for
  // room.
  for (std::size_t n = 1; n <= 4; ++n) {
    ASSERT_TRUE(testing_support::waitForCondition([&] { return clock_.waiterCount() > 0; }));
    clock_.advance(start + due(static_cast<std::int64_t>(n), 1, 25) - clock_.now().time_since_epoch());
    ASSERT_TRUE(testing_support::waitForCondition([&] { return pull.pulls().size() == n + 1; })) << n;
  }
  ASSERT_TRUE(testing_support::waitForCondition([&] { return clock_.waiterCount() > 0; }));
  // Held ten frames: the slots of frames 5 to 11 (on air 3 frames after they are due) go by.
  clock_.advance(due(10, 1, 25));
  recording.release();
  // Frames 12 to 14, due by now, are pulled at once.
  ASSERT_TRUE(testing_support::waitForCondition([&] { return pull.pulls().size() == 8; }));
  EXPECT_EQ(pull.pulls()[5].index, 12);
  EXPECT_EQ(output_->heldBackSlotCount(), 7u);
  EXPECT_EQ(output_->latePullCount(), 0u);
}

// Paced, a pull held back past its slot leaves nothing out and counts
// nothing late: the frames go on in order, each a frame after the one
// before, from the late one on.
TEST_F(VirtualOutputTest, PacedItPullsEveryFrameInOrderAndAfterALatePullGoesOnFromIt) {
  ASSERT_TRUE(output_->setSetting("displayModeName", "PAL"));
  ASSERT_TRUE(output_->setSetting("paced", "1"));
  PatternPull pull(clock_, 720, 576, pm::fourCC("2vuy"), 2);
  const std::uint64_t countedBefore = output_->latePullCount();
  const Pulling pulling(*output_, pull);
  ASSERT_TRUE(pulling.started) << pulling.error.localizedDescription;
  const auto frame = due(1, 1, 25);
  const auto advanceOnceWaiting = [&](platform::Clock::Duration by, std::size_t pulls) {
    ASSERT_TRUE(testing_support::waitForCondition([&] { return clock_.waiterCount() > 0; }));
    clock_.advance(by);
    ASSERT_TRUE(testing_support::waitForCondition([&] { return pull.pulls().size() == pulls; })) << pulls;
  };
  ASSERT_TRUE(testing_support::waitForCondition([&] { return pull.pulls().size() == 1; }));
  advanceOnceWaiting(frame, 2);
  // Held back ten frames, as a busy machine would: one pull, not the ten due since.
  advanceOnceWaiting(10 * frame, 3);
  ASSERT_TRUE(testing_support::waitForCondition([&] { return clock_.waiterCount() > 0; }));
  EXPECT_EQ(pull.pulls().size(), 3u) << "the next waits a frame from the late one";
  advanceOnceWaiting(frame, 4);
  output_->stopPlayback();
  const auto pulls = pull.pulls();
  for (std::size_t n = 0; n < pulls.size(); ++n) EXPECT_EQ(pulls[n].index, static_cast<std::int64_t>(n));
  EXPECT_EQ(pulls[3].at - pulls[2].at, frame);
  EXPECT_EQ(output_->latePullCount(), countedBefore);
}

// Running free, the output pulls without the clock; back on the clock it pulls
// on the next frame times from then on, not where its count of frames puts them.
TEST_F(VirtualOutputTest, BackOnItsClockAfterRunningFreeItPullsEachFrameDurationFromThen) {
  ASSERT_TRUE(output_->setSetting("displayModeName", "PAL"));
  PatternPull pull(clock_, 720, 576, pm::fourCC("2vuy"), 2);
  ASSERT_TRUE(output_->setSetting("freeRunning", "1"));
  const Pulling pulling(*output_, pull);
  ASSERT_TRUE(pulling.started) << pulling.error.localizedDescription;
  ASSERT_TRUE(testing_support::waitForCondition([&] { return pull.pulls().size() >= 10; })) << "the clock stands still";
  ASSERT_TRUE(output_->setSetting("freeRunning", "0"));
  const std::size_t switched = pull.pulls().size();
  for (std::size_t n = 1; n <= 3; ++n) {
    clock_.advance(due(1, 1, 25));
    ASSERT_TRUE(testing_support::waitForCondition([&] { return pull.pulls().size() >= switched + n; })) << n;
  }
  output_->stopPlayback();
  // One pull may be under way at the switch; then one a frame (the first due at once).
  EXPECT_LE(pull.pulls().size(), switched + 5);
}

// The plug-in keeps its outputs in its own memory: loading it again, by this
// controller or another, must neither reset nor stop the output made before.
TEST_F(VirtualOutputTest, LoadedAgainTheOutputMadeBeforeGoesOnPulling) {
  ASSERT_TRUE(output_->setSetting("displayModeName", "PAL"));
  PatternPull pull(clock_, 720, 576, pm::fourCC("2vuy"), 2);
  const Pulling pulling(*output_, pull);
  ASSERT_TRUE(pulling.started) << pulling.error.localizedDescription;
  ASSERT_TRUE(testing_support::waitForCondition([&] { return pull.pulls().size() == 1; }));

  controller_.loadPluginsFromFolder(VZ_PLUGINS);
  EXPECT_EQ(controller_.outputNames(), std::vector<std::string>{"Virtual Output"});
  {
    CVNDeviceController other{CVNDeviceController::Environment{&host_.center, &host_.mainQueue}};
    other.loadPluginsFromFolder(VZ_PLUGINS);
    ASSERT_NE(other.createVirtualOutputWithName("Second", "second", false), nullptr);
    EXPECT_EQ(output_->name(), "Virtual Output");
    EXPECT_EQ(controller_.outputWithUniqueID("Virtual Output"), output_);
  }
  EXPECT_TRUE(output_->isRunning()) << "the other controller's end stopped it";
  clock_.advance(due(1, 1, 25));
  EXPECT_TRUE(testing_support::waitForCondition([&] { return pull.pulls().size() == 2; }));
}

TEST_F(VirtualOutputTest, DeviceOutputsLeaveOutTheEnginesOwnVirtualOutput) {
  ASSERT_NE(controller_.createVirtualOutputWithName("Studio Monitor", "studio-monitor", false), nullptr);
  std::vector<std::string> uniqueIDs;
  for (const auto& output : controller_.availableOutputs()) uniqueIDs.push_back(output->uniqueID());
  EXPECT_EQ(uniqueIDs, (std::vector<std::string>{"studio-monitor", "Virtual Output"}));
  const auto deviceOutputs = controller_.availableDeviceOutputs();
  ASSERT_EQ(deviceOutputs.size(), 1u);
  EXPECT_EQ(deviceOutputs[0]->uniqueID(), "studio-monitor");
}

struct RecordingCase {
  const char* codec;
  const char* pixelFormat;
  pm::FourCharCode fourCC;
  std::uint32_t channels;
  const char* storedCodec;   // as ffprobe names it
  const char* unpackedAs;    // ffmpeg arguments giving back the output's own bytes
};

class VirtualOutputRecordingTest : public VirtualOutputTest, public ::testing::WithParamInterface<RecordingCase> {};

// A missing pull in the middle: the recording repeats the picture before it
// and is silent for that frame; one before any picture is black and silent.
// Picture and sound stay in step.
TEST_P(VirtualOutputRecordingTest, RecordsEveryPulledFrameAndItsSoundExactly) {
  const RecordingCase& row = GetParam();
  const auto file = folder_ / "out.mkv";
  ASSERT_TRUE(output_->setSetting("displayModeName", "PAL"));
  ASSERT_TRUE(output_->setSetting("pixelFormat", row.pixelFormat));
  ASSERT_TRUE(output_->setSetting("audioChannels", std::to_string(row.channels)));
  ASSERT_TRUE(output_->setSetting("recordingCodec", row.codec));
  ASSERT_TRUE(output_->setSetting("recordingPath", file.string()));

  constexpr std::int64_t kFrames = 6;
  PatternPull pull(clock_, 720, 576, row.fourCC, row.channels, {0, 2});
  play(pull, kFrames, 1, 25);
  EXPECT_EQ(host_.log.linesWith("Virtual output"), 0u) << "no frame left out, no write failed";

  EXPECT_EQ(probe(file, "-select_streams v -show_entries stream=codec_name,width,height,nb_read_frames"),
            std::string("codec_name=") + row.storedCodec + "\nwidth=720\nheight=576\nnb_read_frames=6\n");
  EXPECT_EQ(probe(file, "-select_streams a -show_entries stream=codec_name,sample_rate,channels,nb_read_frames"),
            "codec_name=pcm_s16le\nsample_rate=48000\nchannels=" + std::to_string(row.channels) +
                "\nnb_read_frames=" + std::to_string(kFrames) + "\n");
  EXPECT_NE(probe(file, "-show_entries format_tags=START_TIME").find("TAG:START_TIME=20"), std::string::npos);

  const auto video = folder_ / "video.raw";
  const auto audio = folder_ / "audio.raw";
  ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -i " + shellQuoted(file) + " -map 0:v " + row.unpackedAs +
                                          " -f rawvideo " + shellQuoted(video) + " -map 0:a -f s16le " +
                                          shellQuoted(audio)));
  EXPECT_TRUE(testing_support::readFileBytes(video) == pull.expectedVideo()) << "pictures differ";
  const auto expectedAudio = pull.expectedAudio();
  const auto audioBytes = testing_support::readFileBytes(audio);
  ASSERT_EQ(audioBytes.size(), expectedAudio.size() * 2);
  EXPECT_EQ(std::memcmp(audioBytes.data(), expectedAudio.data(), audioBytes.size()), 0) << "sound differs";
}

INSTANTIATE_TEST_SUITE_P(
    CodecsAndFormats, VirtualOutputRecordingTest,
    ::testing::Values(RecordingCase{"ffv1", "2vuy", pm::fourCC("2vuy"), 2, "ffv1", "-pix_fmt uyvy422"},
                      RecordingCase{"ffv1", "v210", pm::fourCC("v210"), 8, "ffv1", "-c:v v210"},
                      RecordingCase{"ffv1", "BGRA", pm::fourCC("BGRA"), 2, "ffv1", "-pix_fmt bgra"},
                      RecordingCase{"ffv1", "RGBA", pm::fourCC("RGBA"), 16, "ffv1", "-pix_fmt rgba"},
                      RecordingCase{"rawvideo", "2vuy", pm::fourCC("2vuy"), 2, "rawvideo", "-pix_fmt uyvy422"},
                      RecordingCase{"rawvideo", "v210", pm::fourCC("v210"), 2, "v210", "-c:v v210"},
                      RecordingCase{"rawvideo", "BGRA", pm::fourCC("BGRA"), 2, "rawvideo", "-pix_fmt bgra"}),
    [](const auto& info) { return std::string(info.param.codec) + "_" + info.param.pixelFormat; });

// Tagged with the colours the engine makes for the mode (BT.709 above 576
// lines, BT.601 with the 625 or 525 lines' primaries up to it; Y'CbCr in video
// range, RGB in full range), a recording reads back right without being told.
TEST_F(VirtualOutputTest, RecordingsCarryTheColoursOfTheirMode) {
  const struct {
    const char* mode;
    const char* pixelFormat;
    std::size_t width, height;
    const char* tags;  // as ffprobe gives them
  } rows[] = {
      {"1080p25", "2vuy", 1920, 1080,
       "color_range=tv\ncolor_space=bt709\ncolor_transfer=bt709\ncolor_primaries=bt709\n"},
      {"PAL", "v210", 720, 576, "color_range=tv\ncolor_space=bt470bg\ncolor_transfer=smpte170m\ncolor_primaries=bt470bg\n"},
      {"NTSC", "2vuy", 720, 486,
       "color_range=tv\ncolor_space=smpte170m\ncolor_transfer=smpte170m\ncolor_primaries=smpte170m\n"},
      {"720p50", "BGRA", 1280, 720, "color_range=pc\ncolor_space=gbr\ncolor_transfer=bt709\ncolor_primaries=bt709\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    const auto file = folder_ / (std::string(row.mode) + ".mkv");
    ASSERT_TRUE(output_->setSetting("displayModeName", row.mode));
    ASSERT_TRUE(output_->setSetting("pixelFormat", row.pixelFormat));
    ASSERT_TRUE(output_->setSetting("recordingPath", file.string()));
    const auto selected = output_->selectedDisplayMode();
    PatternPull pull(clock_, row.width, row.height, output_->bufferFormat(), 2);
    play(pull, 2, selected->frameDuration(), selected->timeScale());
    EXPECT_EQ(probe(file, "-select_streams v -show_entries stream=color_range,color_space,color_transfer,color_primaries"),
              row.tags);
  }
  // Full HD red, as BT.709 in video range gives it: read with BT.601 it would be 22 short of full red.
  const auto file = folder_ / "red.mkv";
  ASSERT_TRUE(output_->setSetting("displayModeName", "1080p25"));
  ASSERT_TRUE(output_->setSetting("pixelFormat", "2vuy"));
  ASSERT_TRUE(output_->setSetting("recordingPath", file.string()));
  const std::uint8_t red[4] = {102, 63, 240, 63};  // Cb Y Cr Y
  FlatPull flat(red);
  {
    const Pulling pulling(*output_, flat);
    ASSERT_TRUE(pulling.started) << pulling.error.localizedDescription;
    ASSERT_TRUE(testing_support::waitForCondition([&] { return flat.pullCount() > 0; }));
  }
  const auto rgb = folder_ / "red.rgb";
  ASSERT_TRUE(testing_support::runCommand("ffmpeg -v error -i " + shellQuoted(file) +
                                          " -frames:v 1 -pix_fmt rgb24 -f rawvideo " + shellQuoted(rgb)));
  const auto pixels = testing_support::readFileBytes(rgb);
  ASSERT_GE(pixels.size(), 3u);
  EXPECT_GE(int{pixels[0]}, 252);
  EXPECT_LE(int{pixels[1]}, 3);
  EXPECT_LE(int{pixels[2]}, 3);
}

TEST_F(VirtualOutputTest, APreviewPlayerGetsTheFramesAsNUTOnItsStandardInput) {
  // A stand-in player that keeps its arguments and what it reads.
  const auto player = folder_ / "player";
  const auto stream = folder_ / "preview.nut";
  const auto arguments = folder_ / "arguments";
  std::ofstream(player) << "#!/bin/sh\necho \"$@\" > " << shellQuoted(arguments) << "\nexec cat > "
                        << shellQuoted(stream) << "\n";
  ::chmod(player.c_str(), 0700);
  ASSERT_TRUE(output_->setSetting("displayModeName", "PAL"));
  ASSERT_TRUE(output_->setSetting("previewPlayer", player.string()));
  ASSERT_TRUE(output_->setSetting("preview", "1"));
  // Where the window opens; a place that is not two numbers is refused.
  for (const char* refused : {"40", "40,60,1", "-5,60", "left,top"}) {
    EXPECT_FALSE(output_->setSetting("previewOrigin", refused)) << refused;
  }
  ASSERT_TRUE(output_->setSetting("previewOrigin", "720,60"));

  PatternPull pull(clock_, 720, 576, pm::fourCC("2vuy"), 2);
  play(pull, 4, 1, 25);
  EXPECT_EQ(probe(stream, "-select_streams v -show_entries stream=codec_name,pix_fmt,nb_read_frames"),
            "codec_name=rawvideo\npix_fmt=uyvy422\nnb_read_frames=4\n");
  // An ordinary window, not one the size of the output.
  std::ifstream argumentsFile(arguments);
  const std::string given((std::istreambuf_iterator<char>(argumentsFile)), {});
  EXPECT_NE(given.find("-x 640 -y 360"), std::string::npos) << given;
  EXPECT_NE(given.find("-left 720 -top 60"), std::string::npos) << given;
}

// Where the preview's sound has nothing to play on (no sound card, no sound server), the player is told to
// leave it out, where its sound library wrote dozens of lines about each device it tried, and one line says
// so; with a sound server the player plays it.
TEST_F(VirtualOutputTest, APreviewWithNothingToPlayItsSoundOnLeavesItOutAndSaysSoInOneLine) {
  if (fs::exists("/dev/snd")) {
    for (const auto& device : fs::directory_iterator("/dev/snd")) {
      if (device.path().filename().string().starts_with("pcmC")) GTEST_SKIP() << "this machine has a sound card";
    }
  }
  const auto player = folder_ / "player";
  const auto arguments = folder_ / "arguments";
  std::ofstream(player) << "#!/bin/sh\necho \"$@\" > " << shellQuoted(arguments) << "\nexec cat > /dev/null\n";
  ::chmod(player.c_str(), 0700);
  ASSERT_TRUE(output_->setSetting("displayModeName", "PAL"));
  ASSERT_TRUE(output_->setSetting("previewPlayer", player.string()));
  ASSERT_TRUE(output_->setSetting("preview", "1"));
  const fs::path runtime = folder_ / "runtime";
  fs::create_directories(runtime / "pulse");
  const ScopedEnvironment environment({{"XDG_RUNTIME_DIR", runtime.string()}}, {"PULSE_SERVER"});
  for (const bool server : {false, true}) {
    if (server) std::ofstream(runtime / "pulse" / "native") << "";
    PatternPull pull(clock_, 720, 576, pm::fourCC("2vuy"), 2);
    play(pull, 2, 1, 25);
    std::ifstream argumentsFile(arguments);
    const std::string given((std::istreambuf_iterator<char>(argumentsFile)), {});
    EXPECT_EQ(given.find(" -an ") != std::string::npos, !server) << given;
    EXPECT_EQ(host_.log.linesWith("Virtual output: the preview plays no sound: this machine has no sound card or "
                                  "sound server"),
              1u)
        << (server ? "with" : "without") << " a sound server";
  }
}

TEST_F(VirtualOutputTest, WhatCannotBeMadeRefusesToStartWithTheReason) {
  struct Row {
    const char* key;
    std::string value;
    const char* reason;
  };
  const Row rows[] = {
      {"recordingPath", (folder_ / "missing" / "out.mkv").string(), "cannot create the recording"},
      {"previewPlayer", (folder_ / "no-player").string(), "did not start"},
  };
  EXPECT_FALSE(output_->setSetting("recordingCodec", "prores"));
  for (const Row& row : rows) {
    ASSERT_TRUE(output_->setSetting(row.key, row.value));
    if (std::string(row.key) == "previewPlayer") {
      ASSERT_TRUE(output_->setSetting("preview", "1"));
    }
    platform::Error error;
    EXPECT_FALSE(output_->startPlayback(&error)) << row.key;
    EXPECT_NE(error.localizedDescription.find(row.reason), std::string::npos) << error.localizedDescription;
    EXPECT_NE(error.localizedDescription.find(row.value), std::string::npos) << error.localizedDescription;
    EXPECT_FALSE(output_->isRunning());
    output_->setSetting("recordingPath", "");
  }
}

}  // namespace
}  // namespace pluginframework
