// The row of the clip on air deleted while it plays, as the application
// sends Delete on the playing row with A/B roll off: alone, with the rows
// after it, or followed by a skip. The clip plays on to its end (or to the
// skip), then the entry now at its place, whether or not the engine had read
// anything after it ahead: the recording, read frame by frame, shows what
// the playlist then says.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/text/AsciiCase.h"
#include "tests/node-standin/support/EnginePlayoutFixture.h"

namespace standin {
namespace {

using namespace testing_playout;

// L is ramp clip A's ramp seven times over: 14 s, of which the engine, reading
// 10 s ahead, has read nothing after it in its first 4 s. M is B's twice
// over: 4 s, time for a few edits on a busy machine while it is on air.
constexpr int kLongClipTurns = 7;
constexpr int kMiddleClipTurns = 2;

struct Clip {
  char name;
  double seconds;  // 1: cut to its first second; else the whole clip
};

struct DeletionRow {
  const char* name;
  std::vector<Clip> playlist;  // chained; the last stops at its end
  char onAir;                  // the clip whose row is deleted once it is on air
  // The edit, given through the node's link, with the row on air.
  std::function<void(nodes::DataSource&, std::uint64_t row)> edit;
  const char* frames;    // what airs (late frames set aside), as a pattern of describeRuns
  const char* statuses;  // the clips the node reported, each once
};

void PrintTo(const DeletionRow& row, std::ostream* out) { *out << row.name; }

class RowOnAirDeletedTableTest : public EnginePlayoutFixture, public ::testing::WithParamInterface<DeletionRow> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(media_);
    ASSERT_TRUE(makeRampClip(kRampClips[0], media_ / "L.mov", kLongClipTurns));
    ASSERT_TRUE(makeRampClip(kRampClips[1], media_ / "M.mov", kMiddleClipTurns));
    EnginePlayoutFixture::SetUp();
  }

  std::shared_ptr<nodes::PlaylistItem> rowOf(const Clip& clip, bool last) const {
    auto made = row(clip.name, last ? nodes::kClipEndBehaviourStopAtEnd : nodes::kClipEndBehaviourNormal);
    if (clip.seconds < 2) {
      made->setOutPointInSeconds(clip.seconds);
    } else {
      made->setMediaItemDurationInSeconds(clip.seconds);
    }
    return made;
  }
};

TEST_P(RowOnAirDeletedTableTest, TheEntryAtItsPlaceFollowsTheClipOnAir) {
  const DeletionRow& edit = GetParam();
  std::vector<std::shared_ptr<nodes::PlaylistItem>> rows;
  std::uint64_t onAirRow = 0;
  for (const Clip& clip : edit.playlist) {
    if (clip.name == edit.onAir) onAirRow = rows.size();
    rows.push_back(rowOf(clip, &clip == &edit.playlist.back()));
  }
  ASSERT_TRUE(sendAndStart(rows, true));

  // On air: the engine's own time of the clip runs.
  const std::string onAir(1, platform::asciiLowerCased(edit.onAir));
  std::vector<StatusSample> samples =
      pollUntil([&](const StatusSample& s) { return s.status == "PLAYING" && s.clip == onAir && s.position > 0.1; });
  ASSERT_EQ(samples.back().clip, onAir) << node_.process->standardError();
  edit.edit(*dataSource_, onAirRow);
  expectPlaysOutAs(samples, edit.frames);
  EXPECT_EQ(statusChanges(samples), edit.statuses);
  EXPECT_EQ(clipOnAirLost(samples, {}), "");
}

void deleteRow(nodes::DataSource& link, std::uint64_t row) {
  link.nodeControlPlaylistRemoveItemAtIndex(row, kNodeUniqueID);
}

INSTANTIATE_TEST_SUITE_P(
    Deletions, RowOnAirDeletedTableTest,
    ::testing::Values(
        // Nothing read after it yet: the engine asks after a clip no longer listed.
        DeletionRow{"LongClip", {{'L', 14}, {'B', 1}, {'C', 1}}, 'L', deleteRow, "(A0-49 ){7}B0-24 C0-24",
                    "PLAYING l, PLAYING b, PLAYING c, STOPPED c"},
        // The clip after it read ahead already.
        DeletionRow{"ShortClip", {{'A', 2}, {'B', 1}, {'C', 1}}, 'A', deleteRow, "A0-49 B0-24 C0-24",
                    "PLAYING a, PLAYING b, PLAYING c, STOPPED c"},
        // Each sent as the one before is answered, before the engine asks again.
        DeletionRow{"WithTheNextTwo",
                    {{'A', 1}, {'M', 4}, {'C', 2}, {'D', 2}, {'E', 2}, {'F', 2}},
                    'M',
                    [](nodes::DataSource& link, std::uint64_t row) {
                      for (int i = 0; i < 3; ++i) deleteRow(link, row);
                    },
                    "A0-24 B0-49 B0-49 E0-49 F0-49", "PLAYING a, PLAYING m, PLAYING e, PLAYING f, STOPPED f"},
        DeletionRow{"ThenASkip",
                    {{'A', 1}, {'M', 4}, {'C', 2}, {'D', 2}, {'E', 2}},
                    'M',
                    [](nodes::DataSource& link, std::uint64_t row) {
                      deleteRow(link, row);
                      link.nodeControlPlaybackSkipToNext(kNodeUniqueID);
                    },
                    "A0-24 B0-\\d+ C0-49 D0-49 E0-49",
                    "PLAYING a, PLAYING m, PLAYING c, PLAYING d, PLAYING e, STOPPED e"}),
    [](const ::testing::TestParamInfo<DeletionRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace standin
