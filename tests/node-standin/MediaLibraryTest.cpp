/*
 * Tests of the media library and the thumbnailer against real files on disk. The suite has the
 * ffmpeg command make its clips once, and each test copies them into a folder of its own, which it
 * may then add to, overwrite or delete from. A library scans its folder as it is constructed, so
 * the files a test wants in the first listing are written before that. From then on tests compare
 * change numbers, item IDs, log lines and counts of probes before and after a rescan or an applied
 * listing. Time is moved by a manual clock where the rescan interval matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "node-standin/media/MediaLibrary.h"
#include "node-standin/media/Thumbnailer.h"
#include "platform/dispatch/Clock.h"
#include "tests/common/TemporaryDirectory.h"

namespace standin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two tiny clips made once for the whole suite: one second of 64x36 test
// picture at 25 fps (H.264 in QuickTime), and two seconds of MPEG-4 video
// with English audio in Matroska.
class MediaLibraryTest : public ::testing::Test {
 protected:
  // Leaves made_ false when the ffmpeg command is absent or either clip fails, and SetUp then
  // skips each test. The second clip is tried only if the first succeeded.
  static void SetUpTestSuite() {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return;
    clips_ = std::make_unique<testing_support::TemporaryDirectory>();
    // The path goes through a shell inside single quotes, so spaces in it do no harm.
    const std::string folder = clips_->path().string();
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x36:rate=25 ";
    // The generated picture and sound have no end of their own; the -t given for each output is
    // what stops ffmpeg, after one second and after two.
    made_ = std::system((make + "-t 1 -pix_fmt yuv420p '" + folder + "/clip.mov'").c_str()) == 0 &&
            std::system((make + "-f lavfi -i sine -t 2 -metadata:s:a language=eng -c:v mpeg4 '" + folder +
                         "/other.mkv'")
                            .c_str()) == 0;
  }
  // Drops the directory when the suite ends instead of at the program's static destruction. If
  // ffmpeg was absent the pointer is still null and the reset does nothing.
  static void TearDownTestSuite() { clips_.reset(); }

  void SetUp() override {
    // The skip returns from SetUp at once, before clips_ is dereferenced, which may be null here;
    // the test body is then not run.
    if (!made_) GTEST_SKIP() << "the ffmpeg command is needed to make test clips";
    fs::copy_file(clips_->path() / "clip.mov", folder_ / "clip.mov");
    fs::create_directory(folder_ / "sub");
    fs::copy_file(clips_->path() / "other.mkv", folder_ / "sub" / "other.mkv");
    // The stream is a temporary, so the file is flushed and closed by the end of the statement,
    // before a library can scan it.
    std::ofstream(folder_ / "notes.txt") << "not a movie";
    std::ofstream(folder_ / ".hidden.mov") << "skipped";
  }

  // The log callback keeps a pointer to the fixture, so a library made with these options must not
  // outlive the test. Those below are locals of the test bodies and end before the fixture does.
  MediaLibrary::Options options() {
    MediaLibrary::Options result;
    result.firstChangeNumber = 1000;
    result.log = [this](const std::string& line) { log_.push_back(line); };
    return result;
  }

  // Finds an item by its path relative to the folder, with "/" between parts as in
  // "sub/other.mkv". A missing item fails the test but still yields an empty record, so the caller
  // can go on to its other checks. Copy the ID out before a rescan that may delete the item, as
  // the rescan test does.
  const MediaItemRecord& itemNamed(const MediaFolderIndex& folder, const std::string& relativePath) {
    for (const auto& [id, record] : folder.items()) {
      if (record.relativePath == relativePath) return record;
    }
    ADD_FAILURE() << "no item " << relativePath;
    static const MediaItemRecord none;
    return none;
  }

  // Static, so shared by the suite; the members below belong to the fixture object, which is new
  // for each test.
  static inline std::unique_ptr<testing_support::TemporaryDirectory> clips_;
  static inline bool made_ = false;
  testing_support::TemporaryDirectory media_;
  // Must stay declared after media_, since members are initialised in the order of declaration and
  // this one reads media_.
  fs::path folder_ = media_.path();
  std::vector<std::string> log_;
};

TEST_F(MediaLibraryTest, ScanProbesEachFileAndKeepsUnplayableOnes) {
  MediaLibrary library({folder_}, options());
  ASSERT_EQ(library.folders().size(), 1u);
  const MediaFolderIndex& folder = library.folders().front();
  EXPECT_EQ(folder.path(), folder_);
  ASSERT_EQ(folder.items().size(), 3u);  // the hidden file is not listed
  // Numbering goes on from the option's 1000 with one number for each of the three items listed:
  // 1000 + 3 = 1003.
  EXPECT_EQ(folder.lastChangeNumber(), 1003u);

  const MediaItemRecord& clip = itemNamed(folder, "clip.mov");
  EXPECT_TRUE(clip.probe.isValid());
  // The tolerance of 0.05 s is a little more than one frame at 25 fps, which lasts 0.04 s.
  EXPECT_NEAR(clip.probe.durationInSeconds, 1.0, 0.05);
  EXPECT_DOUBLE_EQ(clip.probe.framesPerSecond, 25.0);
  EXPECT_EQ(clip.probe.width, 64);
  EXPECT_EQ(clip.probe.height, 36);
  EXPECT_EQ(clip.probe.videoCodec, 0x61766331u);  // 'avc1'
  EXPECT_EQ(clip.probe.videoCodecDescription, "H.264");
  EXPECT_EQ(clip.absolutePath, folder_ / "clip.mov");

  const MediaItemRecord& other = itemNamed(folder, "sub/other.mkv");
  EXPECT_TRUE(other.probe.isValid());
  EXPECT_NEAR(other.probe.durationInSeconds, 2.0, 0.05);
  EXPECT_EQ(other.probe.languages, std::vector<std::string>{"eng"});
  EXPECT_EQ(other.probe.videoCodec, 0x6D703476u);  // 'mp4v', from the QuickTime tags: Matroska has none

  const MediaItemRecord& notes = itemNamed(folder, "notes.txt");
  EXPECT_FALSE(notes.probe.isValid());
  EXPECT_EQ(notes.probe.invalidReason, InvalidReason::NotAMovieFile);
  // One line in all: the two playable clips and the hidden file leave nothing in the log.
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("notes.txt is not playable"), std::string::npos);

  // The same folder gives the same IDs to a node started again.
  MediaLibrary again({folder_ / "sub" / ".."}, options());
  // The second library is given the folder as "sub/..", and nothing is handed over from the first,
  // so the IDs depend neither on the spelling of the path nor on a library's history.
  EXPECT_EQ(again.folders().front().uniqueID(), folder.uniqueID());
  EXPECT_TRUE(again.findItem(folder.uniqueID(), clip.uniqueID).has_value());
  EXPECT_EQ(again.findItemAtPath((folder_ / "sub" / "other.mkv").string())->item->uniqueID, other.uniqueID);
}

TEST_F(MediaLibraryTest, RescanJournalsChangesUnderNewNumbersOnceDue) {
  // The clock is replaced before the library is constructed, so that its rescan interval is
  // measured on the manual clock from the start.
  platform::ManualClock clock;
  platform::ScopedClockOverride override(clock);
  std::ofstream(folder_ / "copying.mov") << "a copy just begun";
  MediaLibrary library({folder_}, options());
  const MediaFolderIndex& folder = library.folders().front();
  const std::uint64_t first = folder.lastChangeNumber();
  // Copied as strings now, because the item of otherID is gone from the folder after the rescan.
  const std::string copyingID = itemNamed(folder, "copying.mov").uniqueID;
  const std::string otherID = itemNamed(folder, "sub/other.mkv").uniqueID;

  fs::copy_file(clips_->path() / "clip.mov", folder_ / "later.mov");
  fs::remove(folder_ / "sub" / "other.mkv");
  fs::copy_file(clips_->path() / "clip.mov", folder_ / "copying.mov",
                fs::copy_options::overwrite_existing);  // now a playable file

  // The interval is five seconds: at 4 s the call does nothing although three files have changed,
  // and one second later the same call takes them in.
  clock.advance(4s);
  library.rescanIfDue();  // not yet due
  EXPECT_EQ(folder.lastChangeNumber(), first);
  clock.advance(1s);
  library.rescanIfDue();

  const std::vector<MediaItemChange> changes = folder.changesSince(first);
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].mediaItemUniqueID, copyingID);
  // The overwritten file keeps its ID, so it is journalled as one change of validity and not as a
  // deletion and an addition.
  EXPECT_EQ(changeTypeName(changes[0].type), "mediaItemChangeTypeBecameValid");
  EXPECT_EQ(changes[1].mediaItemUniqueID, itemNamed(folder, "later.mov").uniqueID);
  EXPECT_EQ(changeTypeName(changes[1].type), "mediaItemChangeTypeAdded");
  EXPECT_EQ(changes[2].mediaItemUniqueID, otherID);
  EXPECT_EQ(changeTypeName(changes[2].type), "mediaItemChangeTypeDeleted");
  EXPECT_EQ(changes[2].changeNumber, first + 3);
  EXPECT_EQ(folder.lastChangeNumber(), first + 3);
  // changesSince leaves out the number it is given: after first + 2 only the deletion, numbered
  // first + 3, remains.
  EXPECT_EQ(folder.changesSince(first + 2).size(), 1u);
  EXPECT_EQ(folder.item(otherID), nullptr);

  // An asked-for rescan does not wait for the interval, as the clock has not moved. True means
  // that the folder is known, even when nothing in it changed; an unknown ID gives false.
  EXPECT_TRUE(library.rescanFolder(folder.uniqueID()));  // nothing changed since
  EXPECT_EQ(folder.lastChangeNumber(), first + 3);
  EXPECT_FALSE(library.rescanFolder("no such folder"));
}

// Only what a reader of the players plays is listed playable, as their reader factory takes files: by the
// name's extension, then by what the file holds. A text file FFmpeg's text-art demuxer opens (any ".txt", a
// 640 × 400 "clip"), subtitles beside their clip and data files are listed not playable, with why; so is a
// real clip renamed ".txt", which no player opens under that name.
TEST_F(MediaLibraryTest, OnlyWhatThePlayersReadIsListedPlayable) {
  std::string scans;
  for (int i = 0; i < 200; ++i) scans += "scan " + std::to_string(i) + ": 24 pages, all legible, filed\n";
  std::ofstream(folder_ / "scans.txt") << scans;
  std::ofstream(folder_ / "clip.srt") << "1\n00:00:00,000 --> 00:00:01,000\nHello\n";
  std::ofstream(folder_ / "rundown.json") << R"({"show": "news", "clips": ["clip.mov"]})";
  fs::copy_file(clips_->path() / "clip.mov", folder_ / "renamed clip.txt");
  // The extension passes here and the content does not, so the reason differs from that of the
  // files refused by name.
  std::ofstream(folder_ / "photo.jpg") << "a half-written upload";
  // Asserted, since the table below expects this still to be there and playable.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x36 -frames:v 1 '" +
                         (folder_ / "still.png").string() + "'")
                            .c_str()),
            0);
  struct Row {
    const char* name;
    bool playable;
    std::string why;  // the start of the reason logged
  };
  const std::string byName = "not a movie, still or sound file: the players know media by the name's extension, and ";
  const Row rows[] = {
      {"clip.mov", true, ""},
      {"still.png", true, ""},
      {"scans.txt", false, byName + ".txt is none of theirs"},
      {"clip.srt", false, byName + ".srt is none of theirs"},
      {"rundown.json", false, byName + ".json is none of theirs"},
      {"renamed clip.txt", false, byName + ".txt is none of theirs"},
      {"notes.txt", false, byName + ".txt is none of theirs"},
      {"photo.jpg", false, "not a picture of a type the players show"},
  };
  // Constructed only after the files above are written, because its first scan is the one being
  // checked.
  MediaLibrary library({folder_}, options());
  const MediaFolderIndex& folder = library.folders().front();
  for (const Row& row : rows) {
    const MediaItemRecord& item = itemNamed(folder, row.name);
    EXPECT_EQ(item.probe.isValid(), row.playable) << row.name;
    if (row.playable) continue;
    EXPECT_EQ(item.probe.invalidReason, InvalidReason::NotAMovieFile) << row.name;
    // Position 0 means that the problem starts with the expected reason; what follows it is left
    // open.
    EXPECT_EQ(item.probe.problem.find(row.why), 0u) << row.name << ": " << item.probe.problem;
    // The inner parentheses make a std::string first; adding the name to the literal directly
    // would add two pointers and not compile.
    const std::string logged = row.name + (" is not playable (" + row.why);
    EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                            [&](const std::string& line) { return line.find(logged) != std::string::npos; }),
              1)
        << row.name;
  }
}

// Listings are made off the thread that applies them: each probes only new
// and changed files, and one applied after a later one changes nothing.
TEST_F(MediaLibraryTest, ListingsProbeOnlyNewAndChangedFilesAndAnOlderOneIsLeftOut) {
  int probes = 0;
  MediaLibrary::Options counted = options();
  // Counts the calls and passes them on to the real prober, so that validity is judged as usual.
  counted.prober = [&probes](const fs::path& path) {
    ++probes;
    return probeMediaFile(path);
  };
  MediaLibrary library({folder_}, counted);
  const MediaFolderIndex& folder = library.folders().front();
  const std::uint64_t first = folder.lastChangeNumber();
  // The first scan probes the three listed files; the hidden one is not probed.
  EXPECT_EQ(probes, 3);

  fs::copy_file(clips_->path() / "clip.mov", folder_ / "later.mov");
  // Listing does the probing and applies nothing: the count is already 4 here, while the folder
  // still has its three items.
  const MediaLibrary::Listings older = library.list(std::nullopt);
  EXPECT_EQ(probes, 4) << "only the new file is probed";
  fs::remove(folder_ / "later.mov");
  const MediaLibrary::Listings newer = library.list(folder.uniqueID());
  EXPECT_EQ(probes, 4);

  // Applied in reverse order. Were the older listing taken, later.mov, which is no longer on disk,
  // would be added as a fourth item under a new change number.
  library.apply(newer);
  library.apply(older);
  EXPECT_EQ(folder.items().size(), 3u) << "the older listing's file came back";
  EXPECT_EQ(folder.lastChangeNumber(), first);
}

TEST_F(MediaLibraryTest, ThumbnailIsASmallTIFFOfTheClip) {
  const platform::Result<platform::Data> tiff = makeThumbnail(folder_ / "clip.mov", 0.5);
  ASSERT_TRUE(tiff.ok()) << tiff.error().describe();
  const platform::Data& bytes = tiff.value();
  // 160 × 90 pixels at three bytes each are 43,200 bytes, and the header and directory come on
  // top.
  ASSERT_GT(bytes.size(), 160u * 90u * 3u);
  // "II" marks a little-endian TIFF, which is why the readers below put the low byte first. The
  // explicit length of 4 keeps the closing zero byte in the expected string.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("II*\0", 4));

  // Reads the picture size from the first directory.
  auto read16 = [&](std::size_t at) { return bytes[at] | (bytes[at + 1] << 8); };
  auto read32 = [&](std::size_t at) { return static_cast<std::uint32_t>(read16(at) | (read16(at + 2) << 16)); };
  // Bytes 4 to 7 of the header hold the offset of the first directory.
  const std::uint32_t directory = read32(4);
  std::uint32_t width = 0, height = 0;
  for (int i = 0; i < read16(directory); ++i) {
    // A directory is a two-byte count followed by entries of 12 bytes, each with its tag at the
    // start and its value at byte 8. The second entry (i = 1) thus starts at directory + 14 and
    // its value at directory + 22.
    const std::size_t field = directory + 2 + 12 * i;
    if (read16(field) == 256) width = read32(field + 8);
    if (read16(field) == 257) height = read32(field + 8);
  }
  EXPECT_EQ(width, 160u);  // 64x36 fits the 160x90 box exactly
  EXPECT_EQ(height, 90u);

  EXPECT_EQ(makeThumbnail(folder_ / "clip.mov", 60).ok(), true);  // past the end: the last picture
  const platform::Result<platform::Data> refused = makeThumbnail(folder_ / "notes.txt", 0);
  ASSERT_FALSE(refused.ok());
  // Compared by domain and code, so the wording of the message may change freely.
  EXPECT_TRUE(refused.error().is(kThumbnailErrorDomain, ThumbnailErrorCode::Unreadable));
}

}  // namespace
}  // namespace standin
