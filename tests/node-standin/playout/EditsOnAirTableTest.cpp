// Edits of the playlist while the second of eight 1 s clips is on air, sent
// as the application sends them (a row drag is a removal, then an insertion
// of the same row where it is dropped), once the engine has read the clips
// after it ahead: the recording, read frame by frame, shows every clip in
// the playlist's order as it stands after the edit, each whole.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/node-standin/support/EnginePlayoutFixture.h"

namespace standin {
namespace {

using namespace testing_playout;

// The playlist: ramp clips A to H as rows a to h, each cut to its first second,
// the last stopping at its end.
constexpr char kClips[] = "ABCDEFGH";

struct EditRow {
  const char* name;
  // The edit, given through the node's link while b plays.
  std::function<void(nodes::DataSource&, const std::function<std::shared_ptr<nodes::PlaylistItem>(char)>& rowOf)>
      edit;
  // What airs, one second of each clip (late frames set aside): see describeRuns.
  const char* frames;
  // The clips the node reported, each once.
  const char* statuses;
};

void PrintTo(const EditRow& row, std::ostream* out) { *out << row.name; }

class EditsOnAirTableTest : public EnginePlayoutFixture, public ::testing::WithParamInterface<EditRow> {
 protected:
  // Row `clip` of the playlist as the application holds it, one second long.
  std::shared_ptr<nodes::PlaylistItem> oneSecondRow(char clip) const {
    auto made = row(clip, clip == 'H' ? nodes::kClipEndBehaviourStopAtEnd : nodes::kClipEndBehaviourNormal);
    made->setOutPointInSeconds(1.0);
    return made;
  }
};

TEST_P(EditsOnAirTableTest, EveryClipAirsInThePlaylistsOrderAfterTheEdit) {
  const EditRow& edit = GetParam();
  std::vector<std::shared_ptr<nodes::PlaylistItem>> rows;
  for (const char* clip = kClips; *clip; ++clip) rows.push_back(oneSecondRow(*clip));
  ASSERT_TRUE(sendAndStart(rows, true));

  // b on air, the clips after it read ahead. At once: a busy node may report b late, and an edit in its last
  // moment leaves the next clip as it is.
  std::vector<StatusSample> samples = pollUntil([](const StatusSample& s) { return s.status == "PLAYING" && s.clip == "b"; });
  ASSERT_EQ(samples.back().clip, "b") << node_.process->standardError();
  edit.edit(*dataSource_, [this](char clip) { return oneSecondRow(clip); });
  expectPlaysOutAs(samples, edit.frames);
  EXPECT_EQ(statusChanges(samples), edit.statuses);
}

// A row of clip `clip` new to the playlist, as a drop or a paste makes it: a playback ID of its own.
std::shared_ptr<nodes::PlaylistItem> newRow(const std::function<std::shared_ptr<nodes::PlaylistItem>(char)>& rowOf,
                                            char clip, const char* playbackID) {
  auto made = rowOf(clip);
  made->setPlaybackUniqueID(playbackID);
  return made;
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EditsOnAirTableTest,
    ::testing::Values(
        EditRow{"InsertNext",
                [](nodes::DataSource& link, const auto& rowOf) {
                  link.nodeControlPlaylistInsertItem(*newRow(rowOf, 'E', "x"), 2, kNodeUniqueID);
                },
                "A0-24 B0-24 E0-24 C0-24 D0-24 E0-24 F0-24 G0-24 H0-24",
                "PLAYING a, PLAYING b, PLAYING x, PLAYING c, PLAYING d, PLAYING e, PLAYING f, PLAYING g, "
                "PLAYING h, STOPPED h"},
        // Row 5 dragged above row 2.
        EditRow{"MoveUpToNext",
                [](nodes::DataSource& link, const auto& rowOf) {
                  link.nodeControlPlaylistRemoveItemAtIndex(5, kNodeUniqueID);
                  link.nodeControlPlaylistInsertItem(*rowOf('F'), 2, kNodeUniqueID);
                },
                "A0-24 B0-24 F0-24 C0-24 D0-24 E0-24 G0-24 H0-24",
                "PLAYING a, PLAYING b, PLAYING f, PLAYING c, PLAYING d, PLAYING e, PLAYING g, PLAYING h, "
                "STOPPED h"},
        // Row 2 dragged above row 6: it lands at 5.
        EditRow{"MoveDown",
                [](nodes::DataSource& link, const auto& rowOf) {
                  link.nodeControlPlaylistRemoveItemAtIndex(2, kNodeUniqueID);
                  link.nodeControlPlaylistInsertItem(*rowOf('C'), 5, kNodeUniqueID);
                },
                "A0-24 B0-24 D0-24 E0-24 F0-24 C0-24 G0-24 H0-24",
                "PLAYING a, PLAYING b, PLAYING d, PLAYING e, PLAYING f, PLAYING c, PLAYING g, PLAYING h, "
                "STOPPED h"},
        EditRow{"ReplaceNext",
                [](nodes::DataSource& link, const auto& rowOf) {
                  link.nodeControlPlaylistReplaceItemAtIndex(2, *newRow(rowOf, 'G', "y"), kNodeUniqueID);
                },
                "A0-24 B0-24 G0-24 D0-24 E0-24 F0-24 G0-24 H0-24",
                "PLAYING a, PLAYING b, PLAYING y, PLAYING d, PLAYING e, PLAYING f, PLAYING g, PLAYING h, "
                "STOPPED h"},
        EditRow{"RemoveNext",
                [](nodes::DataSource& link, const auto&) { link.nodeControlPlaylistRemoveItemAtIndex(2, kNodeUniqueID); },
                "A0-24 B0-24 D0-24 E0-24 F0-24 G0-24 H0-24",
                "PLAYING a, PLAYING b, PLAYING d, PLAYING e, PLAYING f, PLAYING g, PLAYING h, STOPPED h"}),
    [](const ::testing::TestParamInfo<EditRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace standin
