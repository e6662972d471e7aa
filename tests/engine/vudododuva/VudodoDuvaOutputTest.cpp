/*
 * Drives the VudodoDuva output over a private session bus and checks what receivers get from it. A
 * receiver listens on a socket named after its port and posts a request; the output connects to
 * that socket, sends one message per frame and takes a one-byte answer for each. Some tests use
 * the reference receiver as a child process, the others a TestReceiver in this process, which can
 * stay silent or misbehave. The fixture starts the bus before anything else, because the output
 * and the receivers find the bus and the private folder through the environment.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/vudododuva/PortMessages.h"
#include "engine/vudododuva/VudodoDuvaProtocol.h"
#include "platform/dispatch/Clock.h"
#include "tests/engine/vudododuva/VudodoDuvaTestSupport.h"
#include "tests/common/RunLoopWait.h"

namespace vudododuva_test {
namespace {

namespace vd = engine::vudododuva;
using testing_support::waitForCondition;

// Keeps the output's log messages as text. The mutex lets a test read the lines while the output
// may still be logging from another thread.
class RecordingLog final : public pluginframework::CVNVideoOutputDelegate {
 public:
  void logMessage(const std::string& message, std::int32_t level, bool show) override {
    std::lock_guard lock(mutex_);
    // Level 0 with show set gives "0 shown text", without it "0 text", so a test can check the
    // level and the flag by searching the line.
    lines_.push_back(std::to_string(level) + (show ? " shown " : " ") + message);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Counts regular files only, so a receiver's socket in the same folder does not show up. The
// folder must exist, or the iterator throws.
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  return files;
}

// Uses lstat, so a symbolic link would be judged itself and not its target. The mask leaves the
// permission bits: 0100600 becomes 0600. A path that cannot be read gives 0, which matches no
// expected mode.
unsigned modeOf(const std::filesystem::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 0777;
}

// Owns the bus, the log and the output of one test. The log and the bus are declared before the
// output, so they outlive it.
class VudodoDuvaOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    bus_ = PrivateSessionBus::start(&reason);
    if (!bus_) GTEST_SKIP() << reason;
  }
  // Runs after a skipped SetUp too, when there is no output yet. The output is stopped and
  // released here while its bus is still running.
  void TearDown() override {
    if (output_) output_->stopPlayback();
    output_.reset();
  }

  vd::CVNVudodoDuvaOutput& startOutput(const std::string& name = "VZServer") {
    output_ = makeOutput(name);
    // Set before playback starts, so that messages logged during the start are recorded as well.
    output_->setDelegate(&log_);
    EXPECT_TRUE(output_->startPlayback(nullptr));
    return *output_;
  }
  std::filesystem::path folder() const { return bus_->runtimeFolder() / "vudododuva"; }
  // Connects and waits until the output lists the port, so the next frame goes to it.
  bool connect(TestReceiver& receiver) {
    if (!receiver.connectTo("VZServer")) return false;
    return waitForCondition([&] {
      const auto names = output_->connectedPortNames();
      return std::find(names.begin(), names.end(), receiver.portName()) != names.end();
    }, "the port in the output's list");
  }
  // Compares the whole list, order included, so names must be given in the order the output lists
  // them. An empty list waits until every port is gone.
  bool connectedExactly(const std::vector<std::string>& names) {
    return waitForCondition([&] { return output_->connectedPortNames() == names; }, "the connected ports");
  }

  std::unique_ptr<PrivateSessionBus> bus_;
  RecordingLog log_;
  std::shared_ptr<vd::CVNVudodoDuvaOutput> output_;
};

TEST_F(VudodoDuvaOutputTest, ReferenceReceiverSeesEveryFrameAsSent) {
  // Listens before the output starts, or the announcement made at the start could be missed.
  AnnouncementListener listener("VZServer");
  vd::CVNVudodoDuvaOutput& output = startOutput();
  const auto announced = listener.waitForAnnouncement();
  ASSERT_TRUE(announced);
  const platform::Dictionary info = *announced;
  EXPECT_EQ(info.size(), 15u);
  EXPECT_EQ(*info.at(pluginframework::CVNDisplayModeNameKey).string(), "1080p50");
  EXPECT_EQ(info.at(pluginframework::CVNDisplayModeFrameDurationKey).integer(), 1000);
  EXPECT_EQ(info.at(pluginframework::CVNDisplayModeTimeScaleKey).integer(), 50000);
  EXPECT_EQ(info.at(pluginframework::CVNDisplayModeFieldDominance).integer(), 3);
  EXPECT_EQ(info.at("force169").boolean(), false);
  EXPECT_EQ(info.at("protocolVersion").integer(), 1);
  EXPECT_EQ(info.at("pid").integer(), ::getpid());
  const std::filesystem::path audioPath = *info.at("mappedMemoryPath").string();
  const std::filesystem::path ccPath = *info.at("ccMappedMemoryPath").string();
  EXPECT_EQ(ccPath.string(), audioPath.string() + "-cc");
  EXPECT_EQ(audioPath.parent_path(), folder());
  // 1440000 audio frames of two 16-bit channels, 4 bytes each, make 5760000 bytes. That is 30
  // seconds at 48 kHz.
  EXPECT_EQ(std::filesystem::file_size(audioPath), 1440000u * 4);
  EXPECT_EQ(std::filesystem::file_size(ccPath), 365400u);

  // Time runs on before anyone connects.
  for (int i = 0; i < 3; ++i) send(output, makeFrame(i, i * 960));

  const std::filesystem::path out = bus_->runtimeFolder() / "frames.jsonl";
  std::string error;
  auto receiver = testing_support::ChildProcess::start(
      {VZ_VUDODODUVA_RECEIVER, "--server", "VZServer", "--frames", "6", "--out", out.string(), "--port", "ref"},
      bus_->environment(), &error);
  ASSERT_TRUE(receiver) << error;
  ASSERT_TRUE(receiver->waitForOutput("listening ref", false, std::chrono::seconds(10))) << receiver->standardError();
  ASSERT_TRUE(connectedExactly({"ref"}));

  // A second request of the same port connects once; another server's name is ignored.
  // The server answers requests in order: once the asked-for announcement
  // comes, both requests before it were handled.
  TestReceiver other("other");
  const platform::Dictionary same{{vd::kServerNameKey, platform::Value("VZServer")}};
  const platform::Dictionary otherServer{{vd::kServerNameKey, platform::Value("OtherServer")}};
  // Read before the three posts, so the announcement asked for by the last one must raise it.
  const int seen = listener.count();
  (void)listener.center().post(vd::kStartSendingNotification, "ref", &same, true);
  (void)listener.center().post(vd::kStartSendingNotification, "other", &otherServer, true);
  (void)listener.center().post(vd::kPostServerAnnouncementNotification, "test", nullptr, true);
  ASSERT_TRUE(waitForCondition([&] { return listener.count() > seen; }, "the asked-for announcement"));
  EXPECT_EQ(output.connectedPortNames(), std::vector<std::string>{"ref"});

  // Keeps each picture alive after sending, because its surface id and bytes are compared with the
  // receiver's lines further down.
  std::vector<TestFrame> frames;
  for (int i = 0; i < 6; ++i) {
    // Three frames went out before the receiver came, so the first one it sees is number 3, with
    // video time 3000 and audio time 2880.
    frames.push_back(makeFrame(10 + i, (3 + i) * 960));
    send(output, frames.back(), i % 2 == 0 ? captionSample(0x63363038, 20) : nullptr);  // 'c608'
    // Paced by what is checked: the receiver writes a frame's line before it
    // answers, so at most one answer is outstanding and the two-frame window
    // never skips. (Its last answer may never be taken: it says "stopSending"
    // and goes at once.)
    ASSERT_TRUE(waitForCondition([&] { return linesIn(out) == static_cast<std::size_t>(i + 1); }, "the frame's line"));
  }
  ASSERT_TRUE(waitForCondition([&] { return receiver->exitStatus().has_value(); }, "the receiver to finish"));
  EXPECT_EQ(receiver->exitStatus(), 0) << receiver->standardError();

  std::ifstream lines(out);
  std::string line;
  int index = 0;
  // Starts at the no-caption value, so the check for offset 0 below fails if no caption was
  // reported.
  std::uint64_t firstCaption = vd::kNoCaptionOffset;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    const auto frame = nlohmann::json::parse(line);
    // at() throws on a line too many instead of reading past the sent frames.
    const TestFrame& sent = frames.at(static_cast<std::size_t>(index));
    EXPECT_EQ(frame["vpts"], (3 + index) * 1000);
    EXPECT_EQ(frame["apts"], (3 + index) * 960);
    EXPECT_EQ(frame["samples"], 960);
    EXPECT_EQ(frame["number"], *sent.picture->surfaceID());
    EXPECT_EQ(frame["pictureSHA256"], vd::sha256Text({sent.picture->surface()->data(), sent.picture->surface()->size()}));
    // 960 audio frames of 4 bytes, thus 3840 bytes.
    EXPECT_EQ(frame["audioSHA256"], vd::sha256Text({reinterpret_cast<const std::uint8_t*>(sent.audio.data()), 960 * 4}));
    if (index % 2 == 0) {
      EXPECT_EQ(frame["captionType"], "cdat");
      // The 20 payload bytes plus an 8-byte header.
      EXPECT_EQ(frame["captionSize"], 28);
      if (index == 0) firstCaption = frame["ccOffset"].get<std::uint64_t>();
    } else {
      EXPECT_EQ(frame["ccOffset"].get<std::uint64_t>(), vd::kNoCaptionOffset);
    }
    ++index;
  }
  EXPECT_EQ(index, 6);
  ASSERT_EQ(firstCaption, 0u);
  // Read before stopPlayback, which removes the file.
  std::ifstream ccFile(ccPath, std::ios::binary);
  char header[8] = {};
  ccFile.read(header, 8);
  // The header is the record's size, 28 or 0x1c, as four big-endian bytes, then the type. The
  // length 8 is given because the text begins with zero bytes, and the literal is split so that
  // the "c" of "cdat" is not read as another hex digit.
  EXPECT_EQ(std::string(header, 8), std::string("\x00\x00\x00\x1c" "cdat", 8));

  ASSERT_TRUE(connectedExactly({}));  // the receiver said "stopSending"
  output.stopPlayback();
  EXPECT_TRUE(filesIn(folder()).empty());
}

// Audio is never split across the end of the file: a block that would run past it starts again at
// 0.
TEST_F(VudodoDuvaOutputTest, AudioThatDoesNotFitIsWrittenAtZero) {
  vd::CVNVudodoDuvaOutput& output = startOutput();
  TestReceiver receiver("wrap");
  ASSERT_TRUE(connect(receiver));
  std::vector<std::uint64_t> offsets;
  for (int i = 0; i < 4; ++i) {
    // Three blocks end at 4800000. A fourth would end at 6400000, past the 5760000 bytes of the
    // file, so its offset is 0.
    send(output, makeFrame(i, 0, 400000));  // 1.6 MB each in a 5.76 MB file
    auto message = receiver.receive();
    ASSERT_TRUE(message);
    offsets.push_back(message->offset);
    receiver.answer();
  }
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 1600000, 3200000, 0}));
}

// One receiver answers every frame and one answers none, which shows that a full window holds back
// only the receiver it belongs to.
TEST_F(VudodoDuvaOutputTest, SilentReceiverGetsTwoFramesAndHoldsPicturesOneSecond) {
  // The override is in place before the output starts, so the one-second hold follows this clock
  // and the test need not really wait.
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  vd::CVNVudodoDuvaOutput& output = startOutput();
  TestReceiver fast("fast"), silent("silent");
  ASSERT_TRUE(connect(fast));
  ASSERT_TRUE(connect(silent));
  ASSERT_TRUE(connectedExactly({"fast", "silent"}));
  for (int i = 0; i < 5; ++i) {
    send(output, makeFrame(i, 0));
    ASSERT_TRUE(fast.receive()) << "frame " << i;
    fast.answer();
  }
  ASSERT_TRUE(silent.receive());
  ASSERT_TRUE(silent.receive());
  // Answers arrive on their own time. Only when all five are counted are the pictures held for the
  // fast receiver let go, which the held count below relies on.
  ASSERT_TRUE(waitForCondition([&] { return output.sendingCounts().answered == 5; }, "the fast receiver's answers"));
  const auto counts = output.sendingCounts();
  // Five frames to the fast receiver and two to the silent one make 7 sent. The other three for
  // the silent one are skipped.
  EXPECT_EQ(counts.sent, 7u);
  EXPECT_EQ(counts.skipped, 3u);
  // The two pictures the silent receiver has not answered.
  EXPECT_EQ(output.heldPictures(), 2u);

  // Letting the pictures go does not open the window again; the silent receiver still owes two
  // answers.
  clock.advance(std::chrono::milliseconds(1000));
  EXPECT_TRUE(waitForCondition([&] { return output.heldPictures() == 0; }, "pictures let go after 1 s"));

  // Its answers make room again.
  silent.answer();
  silent.answer();
  // The five answers from before plus these two.
  ASSERT_TRUE(waitForCondition([&] { return output.sendingCounts().answered == 7; }, "the late answers"));
  send(output, makeFrame(9, 0));
  bool descriptor = false;
  EXPECT_TRUE(silent.receive(&descriptor));
  EXPECT_TRUE(descriptor);  // a picture it never saw
}

// A caption that cannot fit costs only the caption: the frame still goes out, marked as having
// none.
TEST_F(VudodoDuvaOutputTest, CaptionRecordLargerThanTheFileIsRefused) {
  vd::CVNVudodoDuvaOutput& output = startOutput();
  TestReceiver receiver("captions");
  ASSERT_TRUE(connect(receiver));
  send(output, makeFrame(0, 0), captionSample(0x6f703437, vd::kCaptionRingSize));  // 'op47', 8 bytes too many
  auto refused = receiver.receive();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->ccOffset, vd::kNoCaptionOffset);
  receiver.answer();
  send(output, makeFrame(1, 0), captionSample(0x6f703437, 100));
  auto written = receiver.receive();
  ASSERT_TRUE(written);
  // Still offset 0, so the refused record did not move the write position.
  EXPECT_EQ(written->ccOffset, 0u);
  // Exactly one line: the refusal is logged and the record that fits is not.
  const auto lines = log_.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("does not fit the VudodoDuva caption file") != std::string::npos; }),
            1);
}

TEST_F(VudodoDuvaOutputTest, FilesArePrivateAndRemovedAtStop) {
  vd::CVNVudodoDuvaOutput& output = startOutput();
  EXPECT_EQ(modeOf(folder()), 0700u);
  const auto files = filesIn(folder());
  // The audio file and the caption file.
  ASSERT_EQ(files.size(), 2u);
  for (const auto& file : files) EXPECT_EQ(modeOf(file), 0600u) << file;
  output.stopPlayback();
  EXPECT_TRUE(filesIn(folder()).empty());
}

// The folder exists with mode 0777 before the output starts. The output still starts, but it puts
// no file there, announces an empty path and logs the reason as its first message.
TEST_F(VudodoDuvaOutputTest, FolderOpenToOthersIsNotUsed) {
  std::filesystem::create_directory(folder());
  ::chmod(folder().c_str(), 0777);
  startOutput();
  EXPECT_TRUE(filesIn(folder()).empty());
  EXPECT_EQ(*output_->serverInfo().at("mappedMemoryPath").string(), "");
  const auto lines = log_.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("0 shown VudodoDuva has no private folder"), std::string::npos) << lines.front();
}

TEST_F(VudodoDuvaOutputTest, RequestsOfTheWrongShapeAreIgnored) {
  startOutput();
  // The padding alone is as long as the limit, so with its key and the server name the user info
  // is over it.
  const std::string big(vd::kMaxUserInfoSize, 'x');
  const struct {
    const char* what;
    std::optional<platform::Dictionary> userInfo;
  } cases[] = {
      {"another server", platform::Dictionary{{"serverName", platform::Value("Else")}}},
      {"server name not text", platform::Dictionary{{"serverName", platform::Value(7)}}},
      {"user info over 64 KiB",
       platform::Dictionary{{"serverName", platform::Value("VZServer")}, {"padding", platform::Value(big)}}},
  };
  // Gives each accepted receiver a new name, so that a port still listed from the case before
  // cannot satisfy the wait.
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // It really listens on its port, so a request wrongly accepted could connect and would appear
    // in the list.
    TestReceiver ignored("ignored");
    ignored.postStartSending(&*c.userInfo);
    // Requests are handled in the order the bus got them: once a right one
    // after it connected, the wrong one was seen and passed over.
    TestReceiver accepted("accepted-" + std::to_string(index++));
    ASSERT_TRUE(connect(accepted));
    const auto names = output_->connectedPortNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "ignored"), 0);
  }
}

// Each case connects, gets one frame and then misbehaves. All use the same port name, which works
// because each case ends by waiting for an empty list.
TEST_F(VudodoDuvaOutputTest, ReceiverThatBreaksTheRulesOrGoesIsDropped) {
  vd::CVNVudodoDuvaOutput& output = startOutput();
  // The second case sends three bytes for one frame, so at least two answer nothing. Its send
  // results are ignored because the output may already have closed the connection.
  const struct {
    const char* what;
    std::function<void(TestReceiver&)> misbehave;
  } cases[] = {
      {"two bytes", [](TestReceiver& r) { EXPECT_TRUE(r.sendRaw("xx")); }},
      {"more answers than frames", [](TestReceiver& r) { for (int i = 0; i < 3; ++i) (void)r.sendRaw("\x01"); }},
      {"killed without stopSending", [](TestReceiver& r) { r.closeConnection(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestReceiver receiver("rules");
    ASSERT_TRUE(connect(receiver));
    send(output, makeFrame(0, 0));
    ASSERT_TRUE(receiver.receive());
    c.misbehave(receiver);
    // A connection closed without a word may first be noticed when the output sends to it, so
    // another frame follows the misbehaviour.
    send(output, makeFrame(1, 0));
    EXPECT_TRUE(connectedExactly({}));
  }
}

// The name becomes a socket file name, so path parts and hidden names are refused. 64 characters
// pass and 65 do not. The last name is built with its length so that the zero byte stays inside
// it.
TEST(VudodoDuvaPortNameTest, OnlyPlainShortFileNames) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"receiver-1", true},  {std::string(64, 'a'), true}, {std::string(65, 'a'), false}, {"", false},
      {".hidden", false},    {"../up", false},             {"a/b", false},                 {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(vd::isValidPortName(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace vudododuva_test
