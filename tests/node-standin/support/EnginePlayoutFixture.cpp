/*
 * Runs the node program as a child process, drives it through a DataSource and turns what it
 * reports and records into values a test can compare. SetUp starts the process first and then
 * opens the status link and the control link, because both need the port of the running node. A
 * test then builds rows, sends them with sendAndStart, gathers samples with pollUntil and ends
 * with stopNodeAfter, after which the recording and the log are read. The free functions use no
 * fixture state, so they work on samples and frames from elsewhere too.
 */
#include "tests/node-standin/support/EnginePlayoutFixture.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <regex>
#include <thread>

#include "node-standin/attributes/GraphicsClipAttributes.h"
#include "node-standin/media/MediaLibrary.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/text/AsciiCase.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/RunLoopWait.h"

namespace standin::testing_playout {

using platform::Value;

// Gives nothing unless all seven numbers are read, so a missing tag ends here as well. The digits
// after the point are taken as a count of microseconds and must be six: ".040000" is 40 ms.
std::optional<WallTime> recordingStart(const std::filesystem::path& recording) {
  const std::string text = testing_support::commandOutput(
      "ffprobe -v error -show_entries format_tags=START_TIME -of default=nw=1:nk=1 " +
      testing_support::shellQuoted(recording));
  std::tm utc{};
  long micros = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%ldZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                  &utc.tm_min, &utc.tm_sec, &micros) != 7)
    return std::nullopt;
  // std::tm counts years from 1900 and months from 0, so 2024-05 becomes 124 and 4. timegm reads
  // the fields as UTC, where mktime would apply the machine's time zone.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(timegm(&utc)) + std::chrono::microseconds(micros);
}

// Walks the recording once, comparing the frames ahead with the last one kept. For example a3 a3 -
// a4 keeps a3 and a4 and sets `late` to 2.
std::vector<FrameName> withoutLateFrames(const std::vector<FrameName>& recorded, int* late) {
  const auto same = [](const FrameName& a, const FrameName& b) { return a.clip == b.clip && a.frame == b.frame; };
  std::vector<FrameName> frames;
  *late = 0;
  std::size_t i = 0;
  while (i < recorded.size()) {
    // With nothing kept yet, or black kept last, there is no picture to repeat: black before the
    // first clip is copied as it is.
    if (!frames.empty() && frames.back().clip != '-') {
      const FrameName& last = frames.back();
      std::size_t next = i;
      bool repeated = false;
      // Passes over black and repeats of the last kept frame, up to the first frame that shows
      // something else or the end. `repeated` tells a gap with pictures in it from one of black
      // alone.
      while (next < recorded.size() && (recorded[next].clip == '-' || same(recorded[next], last))) {
        repeated = repeated || recorded[next].clip != '-';
        ++next;
      }
      const bool goesOn = next < recorded.size() && recorded[next].clip == last.clip && recorded[next].frame == last.frame + 1;
      // Waiting for the next clip: the last frame again, or black, then another clip or turn.
      const bool switches = next < recorded.size() && !goesOn && recorded[next].clip != '-';
      // A gap of black alone counts as late at whatever length if the clip then goes on with its
      // next number; one with repeats must be shorter than kLongestLateRepeat. Before a switch the
      // length does not matter. `next > i` keeps the walk moving: without it an ordinary a3 a4
      // would come in here and leave i where it was.
      if (next > i && ((goesOn && (!repeated || next - i < kLongestLateRepeat)) || switches)) {
        *late += static_cast<int>(next - i);
        i = next;
        continue;
      }
      // Stopping after the last frame: a few repeats of it just before the black are late frames.
      if (next == recorded.size() && recorded.back().clip == '-') {
        std::size_t repeats = i;
        while (repeats < next && same(recorded[repeats], last)) ++repeats;
        // Drops the repeats but not the black, which the next rounds copy: a49 a49 - - becomes a49
        // - - with one late frame.
        if (repeats > i && repeats - i < kLongestLateRepeat) {
          *late += static_cast<int>(repeats - i);
          i = repeats;
          continue;
        }
      }
    }
    frames.push_back(recorded[i++]);
  }
  return frames;
}

// Polls without a clip leave `last` as it was, so a gap between two equal reports does not show
// here; clipOnAirLost is what finds it.
std::string statusChanges(const std::vector<StatusSample>& samples) {
  std::string text;
  std::string last;
  for (const StatusSample& s : samples) {
    if (s.clip.empty()) continue;  // before the node reported a clip
    const std::string now = s.status + " " + s.clip;
    if (now == last) continue;
    text += (text.empty() ? "" : ", ") + now;
    last = now;
  }
  return text;
}

// The first five faults are spelled out and the rest just counted, so a long run of bad polls
// stays readable: seven faults give five texts and "7 in all".
std::string clipOnAirLost(const std::vector<StatusSample>& samples, const std::set<std::string>& clipsGoingBack) {
  std::string faults;
  int count = 0;
  const auto fault = [&](const std::string& text) {
    if (++count <= 5) faults += text + "; ";
  };
  const StatusSample* named = nullptr;
  for (const StatusSample& s : samples) {
    if (s.clip.empty()) {
      if (named) fault(s.status + " with no clip after " + named->clip + " at " + std::to_string(named->position));
      continue;
    }
    // The comparison is with the last poll that named a clip, even across polls that named none. A
    // change of clip starts afresh, and an equal position is no fault.
    if (named && named->clip == s.clip && s.position < named->position && !clipsGoingBack.contains(s.clip))
      fault(s.clip + " back from " + std::to_string(named->position) + " to " + std::to_string(s.position));
    named = &s;
  }
  return count > 5 ? faults + std::to_string(count) + " in all" : faults;
}

void EnginePlayoutFixture::SetUp() {
  platform::RunLoop::main().attachCurrentThread();
  const auto program = testing_support::standInNodeProgram();
  if (!program) GTEST_SKIP() << "the stand-in node program is not built (target node-standin)";
  std::filesystem::create_directories(media_);
  for (const RampClip& clip : kRampClips) {
    ASSERT_TRUE(makeRampClip(clip, media_ / (std::string(1, clip.name) + ".mov")));
  }
  std::string error;
  // Paced: every frame reaches the recording however busy the machine.
  std::vector<std::string> arguments{"--output", recording_.string(), "--display-mode", "PAL", "--paced"};
  for (std::string& argument : extraNodeArguments()) arguments.push_back(std::move(argument));
  auto node = testing_support::startStandInNode(*program, media_, "Playout Node", kNodeUniqueID, 0, arguments, {},
                                                &error);
  ASSERT_TRUE(node) << error;
  node_ = std::move(*node);
  statusClient_ = std::make_unique<testing_support::NodeLineClient>(static_cast<std::uint16_t>(node_.port));
  ASSERT_TRUE(statusClient_->connected());

  dataSource_ = nodes::DataSource::create();
  nodes::StaticNodeInfo info;
  info.setIpAdress("127.0.0.1");
  info.setPortNumber(std::to_string(node_.port));
  dataSource_->addStaticNodeInfoInCache(info);
  // The data source is new and the node was added just now, so its last entry is taken as this
  // node.
  connection_ = dataSource_->nodes().back();
  connection_->startConnection();
  // Rows name the node by its ID: the link knows it once it asked.
  ASSERT_TRUE(advanceUntil([&] { return connection_->isRunning() && connection_->nodeUniqueID() == kNodeUniqueID; }));
}

void EnginePlayoutFixture::TearDown() {
  // TearDown also runs when SetUp skipped or failed, and then there may be no connection yet.
  if (connection_) connection_->stopConnection();
}

bool EnginePlayoutFixture::advanceUntil(const std::function<bool()>& done) {
  // The 400 steps bound the wait, so a condition that stays false returns false instead of hanging
  // the test.
  return testing_support::advanceClockUntil(clock_, nodes::NodeConnection::kPollingTick, done, 400);
}

std::shared_ptr<nodes::PlaylistItem> EnginePlayoutFixture::row(char name, const char* endBehaviour,
                                                               const char* transition) const {
  // Indexes the media folder here in the test to learn the IDs of the folder and the clip. The
  // clip's file must therefore exist before the row is made.
  const MediaLibrary library({media_}, {});
  const MediaFolderIndex& folder = library.folders().front();
  auto row = std::make_shared<nodes::PlaylistItem>();
  row->setPlaybackUniqueID(std::string(1, platform::asciiLowerCased(name)));
  row->setUniqueID(std::string("clip-") + name);
  for (const auto& [id, item] : folder.items()) {
    if (item.relativePath == std::string(1, name) + ".mov") row->setMediaItemUniqueID(id);
  }
  row->setMediaFolderUniqueID(folder.uniqueID());
  row->setNodeUniqueID(kNodeUniqueID);
  // The length of one turn of a ramp clip, see makeRampClip.
  row->setMediaItemDurationInSeconds(2.0);
  platform::Dictionary attributes{{nodes::kClipEndBehaviourAttribute, Value(endBehaviour)}};
  // An empty transition leaves the attribute out altogether; the pointer itself must not be null.
  if (*transition) attributes[kTransitionAttribute] = Value(transition);
  row->setAttributes(std::move(attributes));
  return row;
}

::testing::AssertionResult EnginePlayoutFixture::sendAndStart(std::vector<std::shared_ptr<nodes::PlaylistItem>> rows,
                                                              bool chain, bool cue, double startOffset) {
  auto document = std::make_shared<nodes::VideoPlaylistDocument>();
  document->setUniqueID("playout-playlist");
  document->setNodeAUniqueID(kNodeUniqueID);
  document->setChain(chain);
  // Read before the rows are moved into the document, since `rows` is not to be used after that.
  // There must be at least one row.
  const std::string first = rows.front()->playbackUniqueID().value_or("");
  document->setPlaylist(std::move(rows));
  // The first row is named as the starting point just when there is an offset into it; otherwise
  // no row is named.
  auto transfer = dataSource_->nodeControlSendAndStartPlaylistDocument(
      document, startOffset > 0 ? std::optional<std::string>(first) : std::nullopt, startOffset, cue);
  if (!transfer) return ::testing::AssertionFailure() << "nothing was sent";
  if (!advanceUntil([&] { return transfer->outcome().has_value(); }))
    return ::testing::AssertionFailure() << "the transfer did not end";
  if (transfer->outcome() != nodes::PlaylistTransfer::Outcome::Started)
    return ::testing::AssertionFailure() << "the transfer ended with outcome " << static_cast<int>(*transfer->outcome());
  return ::testing::AssertionSuccess();
}

StatusSample EnginePlayoutFixture::sample() {
  const WallTime before = std::chrono::system_clock::now();
  const std::optional<Value> status = statusClient_->query("pbstatus");
  const WallTime after = std::chrono::system_clock::now();
  StatusSample taken;
  // The node answered at some moment between the two readings, so the middle is off by at most
  // half the round trip: 8 ms between them means 4 ms at worst.
  taken.at = before + (after - before) / 2;
  // Without an answer the sample has its time but an empty status and clip, which statusChanges
  // skips and clipOnAirLost reports once a clip has been named.
  if (!status) return taken;
  taken.status = (*status)["status"].stringOr("");
  taken.clip = (*status)["clipPlaybackUniqueID"].stringOr("");
  taken.position = (*status)["position"].realOr(0);
  return taken;
}

// Reaching the limit is not reported as a failure: the samples so far come back, and the caller's
// checks on them must show that `done` never held.
std::vector<StatusSample> EnginePlayoutFixture::pollUntil(const std::function<bool(const StatusSample&)>& done) {
  std::vector<StatusSample> samples;
  // The steady clock, so that a change of the system time cannot shorten or stretch the limit.
  const auto giveUpAt = std::chrono::steady_clock::now() + kPlayoutLimit;
  while (std::chrono::steady_clock::now() < giveUpAt) {
    samples.push_back(sample());
    if (done(samples.back())) break;
    // The poll's pace (one step of about 20 ms), not a wait for an event.
    testing_support::advanceClockUntil(clock_, nodes::NodeConnection::kPollingTick, [] { return false; }, 1);
  }
  return samples;
}

void EnginePlayoutFixture::stopNodeAfter(std::chrono::milliseconds tail) {
  // A sleep in real time, because the node is a separate process that the test's clock does not
  // move.
  std::this_thread::sleep_for(tail);
  EXPECT_TRUE(node_.process->signalAndWaitForExit(SIGTERM, std::chrono::seconds(60))) << node_.process->standardError();
}

// `frames` is pasted between the two patterns for black, so alternatives in it need their own
// parentheses. With "a0-49" the text "-x12 a0-49 -x10" matches, and so does one without the
// leading black.
void EnginePlayoutFixture::expectPlaysOutAs(std::vector<StatusSample>& samples, const std::string& frames) {
  for (const StatusSample& s : pollUntil([](const StatusSample& s) { return s.status == "STOPPED"; }))
    samples.push_back(s);
  // 400 ms are about ten PAL frames of black. The pattern needs at least two at the end, because
  // describeRuns writes a single black frame as "-0" and not as "-x1".
  stopNodeAfter(std::chrono::milliseconds(400));
  const std::vector<FrameName> recorded = nameRecordedFrames(recording_);
  int late = 0;
  const std::string runs = describeRuns(withoutLateFrames(recorded, &late));
  EXPECT_TRUE(std::regex_match(runs, std::regex("(-x\\d+ )?" + frames + " -x\\d+")))
      << runs << " (as recorded: " << describeRuns(recorded) << ")\n" << node_.process->standardError();
}

// Gives 0 when the log has no such line. Call it after stopNodeAfter, or later losses may be
// missing from the log.
int EnginePlayoutFixture::countedLostFrames() const {
  const std::string log = node_.process->standardError();
  // The repeated pictures count the late ones and the recording's too.
  const std::regex line(R"(output lost frames so far: (\d+) black, (\d+) repeated \(\d+ of them late, )");
  int lost = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    // Assigned, not added up, because the counts run on from line to line. "1 black, 3 repeated (2
    // of them late" makes 4: the late ones are already among the repeated.
    lost = std::stoi((*it)[1]) + std::stoi((*it)[2]);  // the last line holds the totals
  }
  return lost;
}

}  // namespace standin::testing_playout
