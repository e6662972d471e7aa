/*
 * Tests a playlist document from its file format to its undo history. The fixture gives each test
 * a document wired to a fake window, its own user defaults and a log whose console lines are
 * captured; tests that need media add a fake catalogue as the data source. Rows mostly come from
 * one helper that derives every ID and path from the row's name, so an expected value can be read
 * off the name. File tests write to a temporary folder, damage the text where needed, read it back
 * and compare rows, reported losses and bytes. The later tests cover start times, the split of
 * rows over two nodes, index queries, scripts and editing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/log/ScopedSharedLog.h"
#include "nodes/media/ClipInfoKeys.h"
#include "nodes/playlist/PlaylistDocumentErrors.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
#include "platform/application/Bundle.h"
#include "platform/application/UserDefaults.h"
#include "platform/plist/PropertyList.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/SilentNotificationCenter.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/nodes/TestFileBytes.h"

namespace nodes {
namespace {

using platform::Dictionary;
using platform::Value;
using Names = std::vector<std::string>;
using Positions = std::vector<ABRollClipPosition>;
constexpr auto kType = kVideoPlaylistDocumentType;
constexpr auto A = ABRollClipPosition::NodeA;
constexpr auto B = ABRollClipPosition::NodeB;
constexpr auto None = ABRollClipPosition::None;

// Stands in for the document's window. Tests set the public fields to choose what the window
// answers and read back the table update count and the buttons pressed. Its elapsed and remaining
// times are fixed, so the script queries have known results.
class FakeWindow : public VideoPlaylistDocumentDelegate {
 public:
  void updateTableView() override { ++tableUpdates; }
  std::optional<WindowFrame> windowFrame() const override { return frame; }
  std::int64_t lastClickedRow() const override { return clickedRow; }
  void playButtonPushed() override { pressed.push_back("play"); }
  void stopButtonPushed() override { pressed.push_back("stop"); }
  void pauseButtonPushed() override { pressed.push_back("pause"); }
  bool isPlaying() const override { return playing; }
  std::int64_t currentlyPlayingClipIndex() const override { return playingIndex; }
  double elapsedTimeInSeconds() const override { return 12.5; }
  double remainingTimeInSeconds() const override { return 7.5; }

  int tableUpdates = 0;
  // Without a value the window reports no frame. The layout test sets one and expects the document
  // to keep it.
  std::optional<WindowFrame> frame;
  std::int64_t clickedRow = kNoClipIndex;
  std::vector<std::string> pressed;
  bool playing = false;
  std::int64_t playingIndex = 0;
};

// The catalogue of one node: clips by media path and by media item ID.
class FakeDocumentCatalogue : public PlaylistDocumentDataSource {
 public:
  // A clip is found when both its node and its path match, so the same path on another node is no
  // match. Paths without a clip are simply absent from the result, which is still a value and not
  // nullopt.
  std::optional<PlaylistItemsByKey> playlistItemsWithAbsolutePaths(const std::vector<std::string>& paths,
                                                                   const std::string& node) override {
    PlaylistItemsByKey found;
    for (const auto& clip : clips) {
      for (const auto& path : paths) {
        if (clip->nodeUniqueID() == node && clip->absolutePathToMediaItem() == path) found.emplace(path, clip);
      }
    }
    return found;
  }
  // The same search by media item ID. It lets a row be found whose file lies at another path on
  // the node asked.
  std::optional<PlaylistItemsByKey> playlistItemsWithMediaItemUniqueIDs(const std::vector<std::string>& ids,
                                                                        const std::string& node) override {
    PlaylistItemsByKey found;
    for (const auto& clip : clips) {
      for (const auto& id : ids) {
        if (clip->nodeUniqueID() == node && clip->mediaItemUniqueID() == id) found.emplace(id, clip);
      }
    }
    return found;
  }
  // Both clip searches answer with an empty list, not with nullopt, so the document sees a search
  // that worked and found nothing.
  std::optional<PlaylistItems> clipsWithMediaItemUniqueID(const std::string&, const std::optional<std::string>&,
                                                          const std::optional<std::string>&) override {
    return PlaylistItems{};
  }
  std::optional<PlaylistItems> clipsWithMediaItemAbsolutePath(const std::string&,
                                                              const std::optional<std::string>&) override {
    return PlaylistItems{};
  }
  void requestThumbnailForMediaItemWithUniqueID(std::string_view item, std::string_view, std::string_view node,
                                                double position) override {
    thumbnailRequests.push_back(std::string(item) + "@" + std::string(node) + "@" + std::to_string(position));
  }
  // Stands in for the conversion of a legacy list. It keeps the node and the number of root keys
  // it was given, so a test can check that the whole root arrived, and answers with rows prepared
  // beforehand.
  std::optional<PlaylistItems> playlistItemsArrayFromDict(const Dictionary& root, const std::string& node) override {
    legacyNode = node;
    legacyRootKeys = root.size();
    return legacyRows;
  }

  PlaylistItems clips;
  PlaylistItems legacyRows;
  std::vector<std::string> thumbnailRequests;
  std::string legacyNode;
  std::size_t legacyRootKeys = 0;
};

// Builds an online row on NODE-A at 25 frames per second. For "One" the IDs are MEDIA-One,
// CLIP-One and PLAY-One, and the path is /media/One.mov, so two rows of one name share all their
// IDs. Without an end behaviour the attribute is left out altogether, which is a case of its own
// in the timing and A/B roll tables.
std::shared_ptr<PlaylistItem> makeRow(const std::string& name, double seconds,
                                      std::optional<std::string> endBehaviour = std::nullopt) {
  PlaylistItemFields f;
  f.displayName = name;
  f.mediaItemDurationInSeconds = seconds;
  f.framesPerSecond = 25.0;
  f.online = true;
  f.nodeName = "Studio A";
  f.nodeUniqueID = "NODE-A";
  f.mediaItemUniqueID = "MEDIA-" + name;
  f.uniqueID = "CLIP-" + name;
  f.playbackUniqueID = "PLAY-" + name;
  f.absolutePathToMediaItem = "/media/" + name + ".mov";
  f.relativePathToMediaItem = name + ".mov";
  f.mediaFolderPath = "/media";
  f.mediaFolderUniqueID = "FOLDER-1";
  if (endBehaviour) f.attributes = Dictionary{{kClipEndBehaviourAttribute, Value(*endBehaviour)}};
  return std::make_shared<PlaylistItem>(std::move(f));
}

// Gives the rows by name in playlist order, so one comparison checks the count, the order and the
// identity of the rows.
Names namesOf(const VideoPlaylistDocument& document) {
  Names names;
  for (const auto& row : document.playlist()) names.push_back(row->displayName());
  return names;
}

std::string fileBytes(const std::filesystem::path& path) {
  // Binary mode keeps line ends untranslated, since the tests compare files byte for byte.
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string plistText(const Dictionary& root) {
  platform::Result<std::string> text = platform::writePropertyList(Value(root));
  // A failed write is recorded as a test failure here, and the empty string returned afterwards
  // keeps the caller from reading a result without a value.
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

// The order of the members matters, as they are destroyed from last to first. The document goes
// before the window it points to, the log before the console list, the mutex and the defaults it
// uses, and the override of the standard defaults before the object it refers to.
class VideoPlaylistDocumentTest : public ::testing::Test {
 protected:
  // The log gets the fixture's defaults, a bundle in a temporary folder and a silent notification
  // center. Its console lines land in console_, where a test can count them.
  VideoPlaylistDocumentTest() {
    foundation::CVNLogController::Environment environment;
    environment.defaults = &defaults_;
    environment.bundle = std::make_shared<platform::Bundle>(bundleFolder_.path());
    environment.notificationCenter = std::make_shared<testing_support::SilentNotificationCenter>();
    environment.console = [this](std::string_view line) {
      // The lock is shared with consoleLinesWith, so a line may arrive from another thread while a
      // test counts.
      std::lock_guard guard(consoleMutex_);
      console_.emplace_back(line);
    };
    log_.emplace(std::move(environment));
    document_.setDelegate(&window_);
  }

  std::size_t consoleLinesWith(std::string_view text) {
    std::lock_guard guard(consoleMutex_);
    std::size_t count = 0;
    // The comparison adds 0 or 1, so a line that holds the text twice still counts once.
    for (const auto& line : console_) count += line.find(text) != std::string::npos;
    return count;
  }

  // Appends through insertClip, so each row leaves an undo step and marks the document as edited,
  // unlike setPlaylist. A failed assertion leaves only this helper; the calling test runs on.
  void addRows(VideoPlaylistDocument& document, const std::vector<std::shared_ptr<PlaylistItem>>& rows) {
    for (const auto& row : rows) ASSERT_TRUE(document.insertClip(row, document.clipCount()));
  }

  // A document of `count` rows, written to `path`.
  std::string savedDocument(const std::filesystem::path& path, int count) {
    // This local document has no window and is separate from document_, so the test's own document
    // stays unedited and without a file. The rows are named R0, R1 and so on, and the bytes on
    // disk are returned for the caller to cut or damage.
    VideoPlaylistDocument document;
    for (int i = 0; i < count; ++i) addRows(document, {makeRow("R" + std::to_string(i), 10.0)});
    EXPECT_TRUE(document.writeToURL(path, kType, VideoPlaylistDocument::SaveOperation::Save).ok());
    return fileBytes(path);
  }

  testing_support::TemporaryDirectory folder_;
  testing_support::TemporaryDirectory bundleFolder_;
  testing_support::CapturedDiagnostics diagnostics_;
  platform::UserDefaults defaults_{std::filesystem::path()};
  platform::ScopedStandardUserDefaultsOverride defaultsOverride_{defaults_};
  std::mutex consoleMutex_;
  std::vector<std::string> console_;
  std::optional<foundation::ScopedSharedLog> log_;
  FakeWindow window_;
  VideoPlaylistDocument document_;
};

// ---- The file ----

TEST_F(VideoPlaylistDocumentTest, WritesTheExactLayoutOfASmallDocument) {
  // The expected text pins down the whole file. Keys are sorted by byte value, so
  // "absoluteStartTime" follows "WindowFrameSizeWidth" because lower case sorts after upper case.
  // Whole numbers of type real appear without decimals, points that are not set are written as -1,
  // and node B, which is not set here, has no keys at all.
  auto row = makeRow("News", 10.0, "Normal");
  document_.setPlaylist({row});
  document_.setUniqueID("PLAYLIST-1");
  document_.setNodeAName("Studio A");
  document_.setNodeAUniqueID("NODE-A");
  document_.setAbsoluteStartTime(3600.0);
  window_.frame = WindowFrame{10.0, 20.0, 800.0, 600.5};

  platform::Result<std::string> data = document_.dataOfType(kType);
  ASSERT_TRUE(data.ok()) << data.error().describe();
  // The platform's fixed prologue, as the writer makes it for any list.
  const std::string empty = plistText({});
  // Everything before "<plist" is taken from the list just written, so the test holds the document
  // to its own content and not to the wording of the XML header.
  const std::string prologue = empty.substr(0, empty.find("<plist"));
  const std::string expected = prologue +
                               "<plist version=\"1.0\">\n"
                               "<dict>\n"
                               "\t<key>Clip 0</key>\n"
                               "\t<dict>\n"
                               "\t\t<key>clipInfoAbsolutePathToMediaItem</key>\n\t\t<string>/media/News.mov</string>\n"
                               "\t\t<key>clipInfoAttributes</key>\n"
                               "\t\t<dict>\n"
                               "\t\t\t<key>Clip End Behaviour</key>\n\t\t\t<string>Normal</string>\n"
                               "\t\t</dict>\n"
                               "\t\t<key>clipInfoDisplayName</key>\n\t\t<string>News</string>\n"
                               "\t\t<key>clipInfoDisplayVideoOriginX</key>\n\t\t<real>0</real>\n"
                               "\t\t<key>clipInfoDisplayVideoOriginY</key>\n\t\t<real>0</real>\n"
                               "\t\t<key>clipInfoDisplayVideoSizeHeight</key>\n\t\t<real>0</real>\n"
                               "\t\t<key>clipInfoDisplayVideoSizeWidth</key>\n\t\t<real>0</real>\n"
                               "\t\t<key>clipInfoDropFrame</key>\n\t\t<false/>\n"
                               "\t\t<key>clipInfoDurationInSeconds</key>\n\t\t<real>10</real>\n"
                               "\t\t<key>clipInfoFinderLabelIndex</key>\n\t\t<integer>0</integer>\n"
                               "\t\t<key>clipInfoFinderLabelName</key>\n\t\t<string></string>\n"
                               "\t\t<key>clipInfoFramesPerSecond</key>\n\t\t<real>25</real>\n"
                               "\t\t<key>clipInfoHasInPoint</key>\n\t\t<false/>\n"
                               "\t\t<key>clipInfoHasOutPoint</key>\n\t\t<false/>\n"
                               "\t\t<key>clipInfoInPointInSeconds</key>\n\t\t<real>-1</real>\n"
                               "\t\t<key>clipInfoInvalidReason</key>\n\t\t<integer>-1</integer>\n"
                               "\t\t<key>clipInfoLanguages</key>\n\t\t<array/>\n"
                               "\t\t<key>clipInfoLanguagesDescription</key>\n\t\t<string></string>\n"
                               "\t\t<key>clipInfoMediaFileDurationInSeconds</key>\n\t\t<real>10</real>\n"
                               "\t\t<key>clipInfoMediaFolderPath</key>\n\t\t<string>/media</string>\n"
                               "\t\t<key>clipInfoMediaFolderUniqueID</key>\n\t\t<string>FOLDER-1</string>\n"
                               "\t\t<key>clipInfoMediaItemUniqueID</key>\n\t\t<string>MEDIA-News</string>\n"
                               "\t\t<key>clipInfoNaturalVideoSizeHeight</key>\n\t\t<real>0</real>\n"
                               "\t\t<key>clipInfoNaturalVideoSizeWidth</key>\n\t\t<real>0</real>\n"
                               "\t\t<key>clipInfoNodeName</key>\n\t\t<string>Studio A</string>\n"
                               "\t\t<key>clipInfoNodeUniqueID</key>\n\t\t<string>NODE-A</string>\n"
                               "\t\t<key>clipInfoOnline</key>\n\t\t<true/>\n"
                               "\t\t<key>clipInfoOutPointInSeconds</key>\n\t\t<real>-1</real>\n"
                               "\t\t<key>clipInfoPlaybackUniqueID</key>\n\t\t<string>PLAY-News</string>\n"
                               "\t\t<key>clipInfoRelativePathToMediaItem</key>\n\t\t<string>News.mov</string>\n"
                               "\t\t<key>clipInfoStartTimeCode</key>\n\t\t<string>00:00:00:00</string>\n"
                               "\t\t<key>clipInfoUniqueID</key>\n\t\t<string>CLIP-News</string>\n"
                               "\t\t<key>clipInfoValidationStatus</key>\n\t\t<integer>0</integer>\n"
                               "\t\t<key>clipInfoVideoCodecDescription</key>\n\t\t<string></string>\n"
                               "\t</dict>\n"
                               "\t<key>Document Settings</key>\n"
                               "\t<dict>\n"
                               "\t\t<key>ABRoll</key>\n\t\t<false/>\n"
                               "\t\t<key>Chain</key>\n\t\t<true/>\n"
                               "\t\t<key>Cue</key>\n\t\t<false/>\n"
                               "\t\t<key>Loop</key>\n\t\t<false/>\n"
                               "\t\t<key>NodeAUniqueID</key>\n\t\t<string>NODE-A</string>\n"
                               "\t\t<key>NodeNameA</key>\n\t\t<string>Studio A</string>\n"
                               "\t\t<key>PlaylistUniqueID</key>\n\t\t<string>PLAYLIST-1</string>\n"
                               "\t\t<key>WindowFrameOriginX</key>\n\t\t<real>10</real>\n"
                               "\t\t<key>WindowFrameOriginY</key>\n\t\t<real>20</real>\n"
                               "\t\t<key>WindowFrameSizeHeight</key>\n\t\t<real>600.5</real>\n"
                               "\t\t<key>WindowFrameSizeWidth</key>\n\t\t<real>800</real>\n"
                               "\t\t<key>absoluteStartTime</key>\n\t\t<real>3600</real>\n"
                               "\t</dict>\n"
                               "</dict>\n"
                               "</plist>\n";
  EXPECT_EQ(*data, expected);
  EXPECT_EQ(document_.windowFrame(), *window_.frame);  // the frame at saving is kept

  // The type is checked on writing too: an unknown one gives an error of the playlist domain
  // instead of data.
  EXPECT_TRUE(document_.dataOfType("Other").error().is(kPlaylistDocumentErrorDomain,
                                                       PlaylistDocumentErrorCode::WrongDocumentType));
}

TEST_F(VideoPlaylistDocumentTest, ReadsBackWhatItWrote) {
  addRows(document_, {makeRow("One", 10.0, "Chain"), makeRow("Two", 4.0, "Loop")});
  document_.setLoop(true);
  document_.setCueMode(true);
  document_.setAbRoll(true);
  document_.setNodeBName("Studio B");
  document_.setNodeBUniqueID("NODE-B");
  // 45296 seconds is 12:34:56, since 12 * 3600 + 34 * 60 + 56 = 45296. With an absolute start, the
  // rows' start times are counted from it.
  document_.setAbsoluteStartTime(45296.0);
  document_.setWindowFrame(WindowFrame{-12.0, 30.5, 1024.0, 700.25});
  const auto path = folder_ / "show.playlist";
  ASSERT_TRUE(document_.writeToURL(path, kType, VideoPlaylistDocument::SaveOperation::Save).ok());
  // A successful save clears the edited state that the inserted rows and the mode setters had
  // left.
  EXPECT_FALSE(document_.isDocumentEdited());

  document_.setDelegate(nullptr);  // read without a window: the frame comes from the file
  VideoPlaylistDocument read;
  ASSERT_TRUE(read.readFromURL(path, kType).ok());
  EXPECT_FALSE(read.wasReadWithLosses());
  EXPECT_FALSE(read.needDefaultValues());
  EXPECT_FALSE(read.isDocumentEdited());
  EXPECT_EQ(read.fileURL(), path);
  EXPECT_EQ(read.settingsDictionary(), document_.settingsDictionary());
  // This has to stop the test on a mismatch, as the loop below indexes both playlists up to row 1.
  ASSERT_EQ(read.clipCount(), 2u);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(read.playlist()[i]->dictionary(), document_.playlist()[i]->dictionary());
  EXPECT_EQ(read.playlistDurationInSeconds(), 14.0);  // start times are computed after reading
  // The first row starts at 45296 and lasts 10 seconds, so the second starts at 45306.
  EXPECT_EQ(read.playlist()[1]->relativeStartTimeInSeconds(), 45306.0);

  // A plain save writes the same file again, byte for byte.
  const std::string first = fileBytes(path);
  ASSERT_TRUE(read.writeToURL(path, kType, VideoPlaylistDocument::SaveOperation::Save).ok());
  EXPECT_EQ(fileBytes(path), first);
}

// A plain save keeps the playlist ID and the rows' playback IDs, while Save As gives new ones so
// that the copy is a playlist of its own. The new IDs may take effect only once the file is
// written.
TEST_F(VideoPlaylistDocumentTest, SaveAsRenewsThePlaylistAndPlaybackIDsOnlyWhenItWrites) {
  addRows(document_, {makeRow("One", 10.0), makeRow("Two", 10.0)});
  const std::string playlistID = document_.uniqueID();
  const auto original = folder_ / "original.playlist";
  ASSERT_TRUE(document_.writeToURL(original, kType, VideoPlaylistDocument::SaveOperation::Save).ok());
  EXPECT_EQ(document_.uniqueID(), playlistID);
  EXPECT_EQ(document_.playlist()[0]->playbackUniqueID(), "PLAY-One");

  // A Save As that cannot write leaves the identities the nodes know.
  EXPECT_FALSE(
      document_.writeToURL(folder_ / "missing" / "copy.playlist", kType, VideoPlaylistDocument::SaveOperation::SaveAs)
          .ok());
  // The failed write has to leave three things alone: the playlist ID, the playback IDs and the
  // file URL. Otherwise the document would no longer match the file it was last saved to.
  EXPECT_EQ(document_.uniqueID(), playlistID);
  EXPECT_EQ(document_.playlist()[1]->playbackUniqueID(), "PLAY-Two");
  EXPECT_EQ(document_.fileURL(), original);

  const auto copy = folder_ / "copy.playlist";
  ASSERT_TRUE(document_.writeToURL(copy, kType, VideoPlaylistDocument::SaveOperation::SaveAs).ok());
  EXPECT_NE(document_.uniqueID(), playlistID);
  EXPECT_EQ(document_.fileURL(), copy);
  VideoPlaylistDocument written;
  ASSERT_TRUE(written.readFromURL(copy, kType).ok());
  // The IDs in the file must be those the document now holds in memory, so the renewal has to be
  // part of what is written.
  EXPECT_EQ(written.uniqueID(), document_.uniqueID());
  // A set drops duplicates, so a size of 2 shows that each row got a playback ID of its own. A
  // missing ID would count as an empty string.
  std::set<std::string> ids;
  for (const auto& row : written.playlist()) ids.insert(row->playbackUniqueID().value_or(""));
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_FALSE(ids.contains("PLAY-One"));
  EXPECT_FALSE(ids.contains("PLAY-Two"));
  EXPECT_EQ(written.playlist()[0]->uniqueID(), "CLIP-One");  // the clip stays the same clip

  // The first file still has the old IDs: Save As changes the document and the new file, not the
  // one it came from.
  VideoPlaylistDocument old;
  ASSERT_TRUE(old.readFromURL(original, kType).ok());
  EXPECT_EQ(old.uniqueID(), playlistID);
  EXPECT_EQ(old.playlist()[0]->playbackUniqueID(), "PLAY-One");
}

TEST_F(VideoPlaylistDocumentTest, ReadsWhatIsLeftOfATruncatedFileAndWillNotOverwriteItUnasked) {
  const auto path = folder_ / "cut.playlist";
  // Twelve rows are enough for the key order of the file to differ from the number order of the
  // rows, as "Clip 10" sorts before "Clip 2".
  const std::string whole = savedDocument(path, 12);
  // Entries are written in key order: Clip 0, 1, 10, 11, 2, ...; cut inside "Clip 2".
  const std::string cut = whole.substr(0, whole.find("<string>PLAY-R2</string>"));
  writeBytes(path, cut);

  ASSERT_TRUE(document_.readFromURL(path, kType).ok());
  // The four whole entries come back sorted by number, although the file had them before "Clip 2".
  // The row that was cut is left out, not read in part.
  EXPECT_EQ(namesOf(document_), (Names{"R0", "R1", "R10", "R11"}));
  ASSERT_TRUE(document_.wasReadWithLosses());
  const platform::Error& losses = *document_.readLosses();
  EXPECT_TRUE(losses.is(kPlaylistDocumentErrorDomain, PlaylistDocumentErrorCode::ReadWithLosses));
  // The skipped parts are also listed one by one in the error's user info. There are three: the
  // entry that was cut, the missing numbers from 2 to 9, and the missing settings.
  const platform::Array* skipped = losses.userInfo.at(kPlaylistDocumentSkippedKey).array();
  ASSERT_NE(skipped, nullptr);
  const std::string all = losses.localizedDescription;
  EXPECT_NE(all.find("cut short inside the entry \"Clip 2\""), std::string::npos) << all;
  EXPECT_NE(all.find("\"Clip 2\" to \"Clip 9\""), std::string::npos) << all;
  EXPECT_NE(all.find("Document Settings"), std::string::npos) << all;
  EXPECT_EQ(skipped->size(), 3u) << all;
  // The loss is logged once for the whole read, not once for each part left out.
  EXPECT_EQ(consoleLinesWith("read with parts left out"), 1u);
  EXPECT_EQ(fileBytes(path), cut);  // reading never writes

  // Saving over the damaged file would lose what could not be read, so an unconfirmed save is
  // refused and the bytes stay as they were.
  platform::Status refused = document_.writeToURL(path, kType, VideoPlaylistDocument::SaveOperation::Save);
  EXPECT_TRUE(refused.error().is(kPlaylistDocumentErrorDomain, PlaylistDocumentErrorCode::SaveNeedsConfirmation));
  EXPECT_EQ(fileBytes(path), cut);
  // Elsewhere the damaged original stays as it is: no confirmation needed.
  const auto elsewhere = folder_ / "rescued.playlist";
  EXPECT_FALSE(document_.saveNeedsConfirmation(elsewhere));
  ASSERT_TRUE(document_.writeToURL(elsewhere, kType, VideoPlaylistDocument::SaveOperation::SaveAs).ok());
  // After the save the document matches a whole file, so the losses are forgotten and later saves
  // need no confirmation on their account.
  EXPECT_FALSE(document_.wasReadWithLosses());

  // A fresh document reads the cut file again, because the first one has just dropped its losses.
  // With the confirmation given, the same save goes through and overwrites the file.
  VideoPlaylistDocument again;
  ASSERT_TRUE(again.readFromURL(path, kType).ok());
  ASSERT_TRUE(again
                  .writeToURL(path, kType, VideoPlaylistDocument::SaveOperation::Save,
                              VideoPlaylistDocument::SaveConfirmation::Confirmed)
                  .ok());
  EXPECT_NE(fileBytes(path), cut);
  EXPECT_FALSE(again.wasReadWithLosses());
}

TEST_F(VideoPlaylistDocumentTest, LeavesOutAnUnreadableEntryAndReadsThoseAfterIt) {
  const auto path = folder_ / "damaged.playlist";
  std::string text = savedDocument(path, 3);
  const std::size_t clip1 = text.find("<key>Clip 1</key>");
  // Searching from the key of "Clip 1" makes sure that this row is damaged and not row 0. The
  // first integer of -1 after it is clipInfoInvalidReason, as the in and out points are written as
  // reals.
  const std::size_t number = text.find("<integer>-1</integer>", clip1);
  // 21 is the length of "<integer>-1</integer>": 9 + 2 + 10. The new text leaves the tags well
  // formed and spoils only the number.
  text.replace(number, 21, "<integer>minus one</integer>");

  ASSERT_TRUE(document_.readFromData(text, kType).ok());
  EXPECT_EQ(namesOf(document_), (Names{"R0", "R2"}));
  EXPECT_TRUE(document_.chain());  // the settings after the damage are read
  // The damage is told twice, once as an entry that cannot be read and once as a gap in the
  // numbering, because without row 1 the numbers run from 0 to 2.
  const std::string losses = document_.readLosses()->localizedDescription;
  EXPECT_NE(losses.find("\"Clip 1\" cannot be read"), std::string::npos) << losses;
  EXPECT_NE(losses.find("no entry \"Clip 1\""), std::string::npos) << losses;
}

TEST_F(VideoPlaylistDocumentTest, ReadsAFileCutAnywhereWithoutFault) {
  const std::string whole = savedDocument(folder_ / "whole.playlist", 3);
  // Steps of 37 bytes try cuts in tags, keys and values alike, beginning with an empty file. Each
  // cut must end in one of two ways: a document that reports its losses, or the Unreadable error.
  for (std::size_t length = 0; length < whole.size(); length += 37) {
    VideoPlaylistDocument document;
    platform::Status status = document.readFromData(whole.substr(0, length), kType);
    if (status.ok()) {
      // Once the root's end tag has begun, every entry is whole.
      const bool wholeRoot = length >= whole.rfind("</dict>") + 2;
      EXPECT_EQ(document.wasReadWithLosses(), !wholeRoot) << "cut at " << length;
      EXPECT_LE(document.clipCount(), 3u) << "cut at " << length;
    } else {
      EXPECT_TRUE(status.error().is(kPlaylistDocumentErrorDomain, PlaylistDocumentErrorCode::Unreadable));
    }
  }
}

TEST_F(VideoPlaylistDocumentTest, ReadsEveryRowAcrossAGapInTheNumbering) {
  Dictionary root{{"Document Settings", Dictionary{{"PlaylistUniqueID", Value("P")}}}};
  // The numbers leave out 2 and then 4 to 6, so the report has to word both a single missing entry
  // and a range. The rows after each gap are read all the same and move up to close it.
  for (int index : {0, 1, 3, 7}) {
    root.emplace("Clip " + std::to_string(index), makeRow("R" + std::to_string(index), 5.0)->dictionary());
  }
  ASSERT_TRUE(document_.readFromData(plistText(root), kType).ok());
  EXPECT_EQ(namesOf(document_), (Names{"R0", "R1", "R3", "R7"}));
  ASSERT_TRUE(document_.wasReadWithLosses());
  const std::string text = document_.readLosses()->localizedDescription;
  EXPECT_NE(text.find("no entry \"Clip 2\""), std::string::npos) << text;
  EXPECT_NE(text.find("no entries \"Clip 4\" to \"Clip 6\""), std::string::npos) << text;
  EXPECT_TRUE(document_.saveNeedsConfirmation(folder_ / "any.playlist"));  // no file known: every save asks
}

TEST_F(VideoPlaylistDocumentTest, LeavesOutEntriesOfTheWrongTypeAndKeepsTheRest) {
  Dictionary badRow = makeRow("Bad", 5.0)->dictionary();
  // A string where a number belongs costs the row only this field. The row itself stays in the
  // playlist, while "Clip 1", which is no dictionary at all, is left out.
  badRow[clipinfo::kInPointInSeconds] = Value("soon");
  badRow[clipinfo::kHasInPoint] = Value(true);
  Dictionary root{
      {"Document Settings", Dictionary{{"PlaylistUniqueID", Value("P")},
                                       {"Loop", Value("YES")},
                                       {"Chain", Value(false)},
                                       {"absoluteStartTime", Value(-5.0)},
                                       {"NodeAUniqueID", Value(std::int64_t{7})}}},
      {"Clip 0", makeRow("Good", 5.0)->dictionary()},
      {"Clip 1", Value("not a clip")},
      {"Clip 2", badRow},
      {"Clip 02", makeRow("Odd", 5.0)->dictionary()},
  };
  ASSERT_TRUE(document_.readFromData(plistText(root), kType).ok());
  EXPECT_EQ(namesOf(document_), (Names{"Good", "Bad"}));
  // The string "YES" is not taken for a boolean, so loop keeps its default of false.
  EXPECT_FALSE(document_.loop());
  EXPECT_FALSE(document_.chain());  // sound keys beside refused ones are read
  // A negative start time is refused and the value stays at 0. The numeric node ID below is
  // refused for its type and leaves node A unset.
  EXPECT_EQ(document_.absoluteStartTime(), 0.0);
  EXPECT_EQ(document_.nodeAUniqueID(), std::nullopt);
  const std::string text = document_.readLosses()->localizedDescription;
  for (const char* expected : {"\"Loop\"", "\"absoluteStartTime\"", "\"NodeAUniqueID\"", "\"Clip 1\" is left out",
                               "\"Clip 2\"", "clipInfoInPointInSeconds", "\"Clip 02\" is not part of a playlist"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
  }
}

// Reading must take all or nothing when it fails: whatever the reason for the refusal, the rows
// already in the document stay.
TEST_F(VideoPlaylistDocumentTest, RefusesWhatIsNoPlaylistAndKeepsTheDocument) {
  addRows(document_, {makeRow("Kept", 5.0)});
  // This list is a valid property list, so the last case can fail only on its document type. The
  // third case breaks off before any entry is whole, and with nothing to rescue it is an error and
  // not an empty playlist.
  const std::string list = plistText({{"Document Settings", Dictionary{}}});
  struct Case {
    std::string data;
    std::string type;
    PlaylistDocumentErrorCode code;
  } cases[] = {
      {"not a property list", kType, PlaylistDocumentErrorCode::Unreadable},
      {"<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>", kType,
       PlaylistDocumentErrorCode::Unreadable},
      {"<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Clip 0</key><dict>", kType,
       PlaylistDocumentErrorCode::Unreadable},
      {list, "OtherDocument", PlaylistDocumentErrorCode::WrongDocumentType},
  };
  for (const Case& c : cases) {
    platform::Status status = document_.readFromData(c.data, c.type);
    ASSERT_FALSE(status.ok()) << c.data;
    EXPECT_TRUE(status.error().is(kPlaylistDocumentErrorDomain, c.code)) << c.data << ": " << status.error().describe();
  }
  EXPECT_EQ(namesOf(document_), Names{"Kept"});
  // A refused read does not count as a read, so the document still asks for default values.
  EXPECT_TRUE(document_.needDefaultValues());
}

TEST_F(VideoPlaylistDocumentTest, ConvertsALegacyPlaylistForTheDefaultNodeA) {
  FakeDocumentCatalogue catalogue;
  catalogue.legacyRows = {makeRow("Old", 8.0)};
  document_.setDataSource(&catalogue);
  // defaults_ stands in for the standard user defaults through the fixture's override, so the
  // document finds this node without being handed the defaults.
  defaults_.setObject(Value("NODE-DEFAULT"), kDefaultNodeAUniqueIDKey);
  // These settings hold no PlaylistUniqueID and the clip is an empty dictionary. The list goes to
  // the data source for conversion, and the rows come from there.
  const Dictionary root{{"Document Settings", Dictionary{{"Loop", Value(true)}}}, {"Clip 0", Dictionary{}}};

  ASSERT_TRUE(document_.readFromData(plistText(root), kType).ok());
  EXPECT_EQ(catalogue.legacyNode, "NODE-DEFAULT");
  // Both root keys arrive, so the data source is given the whole list and not just its clips.
  EXPECT_EQ(catalogue.legacyRootKeys, 2u);
  EXPECT_EQ(document_.nodeAUniqueID(), "NODE-DEFAULT");
  // The settings of the legacy list are still read by the document itself, and the duration is
  // computed for the converted rows.
  EXPECT_TRUE(document_.loop());
  EXPECT_EQ(namesOf(document_), Names{"Old"});
  EXPECT_EQ(document_.playlistDurationInSeconds(), 8.0);
  // A conversion is no loss, so saving needs no confirmation on its account.
  EXPECT_FALSE(document_.wasReadWithLosses());
}

// ---- Timing ----

struct TimingCase {
  const char* name;
  bool chain;
  double absoluteStartTime;
  std::vector<std::pair<double, std::optional<std::string>>> rows;  // duration, end behaviour
  // The expected results have one value for each row: its start time, and the length of the block
  // it belongs to, which all rows of a block share.
  std::vector<double> starts;
  std::vector<double> blocks;
};

class StartTimeTable : public VideoPlaylistDocumentTest, public ::testing::WithParamInterface<TimingCase> {};

// Fills the document from one table row, runs the computation and compares the start time and
// block length of every row.
TEST_P(StartTimeTable, ComputesStartTimesBlocksAndDuration) {
  const TimingCase& c = GetParam();
  document_.setChain(c.chain);
  document_.setAbsoluteStartTime(c.absoluteStartTime);
  double total = 0.0;
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    // The list is copied, extended and set anew for each row. setPlaylist leaves no undo step and
    // does not depend on an index.
    document_.setPlaylist([&] {
      auto rows = document_.playlist();
      rows.push_back(makeRow("R" + std::to_string(i), c.rows[i].first, c.rows[i].second));
      return rows;
    }());
    // The playlist's duration is the plain sum of its rows, whether they are split into blocks or
    // not.
    total += c.rows[i].first;
  }
  // The count is taken just before the call, because setting up the rows may have updated the
  // table too. One computation must cause exactly one update.
  const int updatesBefore = window_.tableUpdates;
  document_.updatePlaylistMovieAndStartTimes();
  EXPECT_EQ(window_.tableUpdates, updatesBefore + 1);
  std::vector<double> starts;
  std::vector<double> blocks;
  for (const auto& row : document_.playlist()) {
    starts.push_back(row->relativeStartTimeInSeconds());
    blocks.push_back(row->blockDurationInSeconds());
  }
  EXPECT_EQ(starts, c.starts);
  EXPECT_EQ(blocks, c.blocks);
  EXPECT_EQ(document_.playlistDurationInSeconds(), total);
}

// Shared by the timing and A/B roll tables. They stand above both, so they are initialised before
// anything further down in this file.
const std::string kNormal = kClipEndBehaviourNormal;
const std::string kChain = kClipEndBehaviourChain;
// Start times count from the start of the block. Without chain mode, rows of 10 (Normal), 20
// (Chain) and 30 start at 0, 0 and 20, in blocks of 10 and 50. In chain mode a Loop, Stop At End
// or Hold Last Frame row still belongs to its block but ends it: 10 + 20 = 30, then the next row
// starts at 0. With an absolute start, times run on across blocks: from 82800 come 82800, 86400
// and then 90000 - 86400 = 3600, so exactly 86400 is not yet wrapped.
INSTANTIATE_TEST_SUITE_P(
    Rows, StartTimeTable,
    ::testing::Values(
        TimingCase{"ChainModeNormalRowsAreOneBlock",
                   true,
                   0.0,
                   {{10, kNormal}, {20, kNormal}, {30, kNormal}},
                   {0, 10, 30},
                   {60, 60, 60}},
        TimingCase{"ChainModeRowsWithoutEndBehaviourChain", true, 0.0, {{10, {}}, {20, {}}}, {0, 10}, {30, 30}},
        TimingCase{"WithoutChainModeEachNormalRowIsABlock", false, 0.0, {{10, kNormal}, {20, {}}}, {0, 0}, {10, 20}},
        TimingCase{"WithoutChainModeAChainRowJoinsTheNext",
                   false,
                   0.0,
                   {{10, kNormal}, {20, kChain}, {30, kNormal}},
                   {0, 0, 20},
                   {10, 50, 50}},
        TimingCase{"LoopStopAndHoldEndABlock",
                   true,
                   0.0,
                   {{10, kNormal}, {20, "Loop"}, {5, "Stop At End"}, {7, "Hold Last Frame"}, {3, kNormal}},
                   {0, 10, 0, 0, 0},
                   {30, 30, 5, 7, 3}},
        TimingCase{"AbsoluteStartWrapsPastMidnight",
                   true,
                   82800.0,
                   {{3600, {}}, {3600, {}}, {3600, {}}},
                   {82800, 86400, 3600},
                   {10800, 10800, 10800}},
        TimingCase{"AbsoluteStartRunsOnAcrossBlocks",
                   false,
                   82800.0,
                   {{3600, {}}, {3600, {}}, {3600, {}}},
                   {82800, 86400, 3600},
                   {3600, 3600, 3600}}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

// The rows before the clicked one are subtracted from the wanted start. For row 2 they last 3600 +
// 1800 = 5400 seconds, so 7200 gives 1800, and 3600 gives -1800, which becomes 84600 by adding a
// day of 86400.
TEST_F(VideoPlaylistDocumentTest, FindsThePlaylistStartForAStartTimeAtTheClickedRow) {
  addRows(document_, {makeRow("One", 3600.0), makeRow("Two", 1800.0), makeRow("Three", 60.0)});
  window_.clickedRow = 2;
  EXPECT_EQ(document_.playlistAbsoluteStartTimeWithStartTime(7200.0), 1800.0);
  EXPECT_EQ(document_.playlistAbsoluteStartTimeWithStartTime(3600.0), 84600.0);  // the day before
  // A wanted start of 0 comes back as 0 and is not counted back to the day before.
  EXPECT_EQ(document_.playlistAbsoluteStartTimeWithStartTime(0.0), 0.0);
  // No row comes before the first, so the wanted start is the playlist's own start.
  window_.clickedRow = 0;
  EXPECT_EQ(document_.playlistAbsoluteStartTimeWithStartTime(3600.0), 3600.0);
}

// ---- A/B roll ----

struct ABCase {
  const char* name;
  bool abRoll;
  std::optional<std::string> nodeB;
  std::vector<std::optional<std::string>> endBehaviours;
  Positions positions;
};

class ABRollTable : public VideoPlaylistDocumentTest, public ::testing::WithParamInterface<ABCase> {};

TEST_P(ABRollTable, AssignsRowsToNodes) {
  const ABCase& c = GetParam();
  document_.setAbRoll(c.abRoll);
  document_.setNodeAUniqueID("NODE-A");
  // The table passes nullopt or "<None>" here for a playlist without a second node.
  document_.setNodeBUniqueID(c.nodeB);
  VideoPlaylistDocument::Rows rows;
  for (std::size_t i = 0; i < c.endBehaviours.size(); ++i) {
    rows.push_back(makeRow("R" + std::to_string(i), 10.0, c.endBehaviours[i]));
    // Starting every row at B shows that the update writes each position anew, including None, and
    // does not just fill in those not yet set.
    rows.back()->setAbRollClipPosition(B);  // whatever it was before
  }
  document_.setPlaylist(rows);
  document_.updateBubbleDirections();
  Positions positions;
  for (const auto& row : document_.playlist()) positions.push_back(row->abRollClipPosition());
  EXPECT_EQ(positions, c.positions);
}

// The first row goes to node A, and a row's end behaviour decides about the row after it. Normal,
// Chain, Normal, Normal gives A, B, B, A: the node changes after row 0, stays after the Chain row
// 1 and changes again after row 2. A Loop row also hands over to the other node. Without A/B roll
// or a usable node B, no row has a position.
INSTANTIATE_TEST_SUITE_P(
    Rows, ABRollTable,
    ::testing::Values(ABCase{"NormalRowsAlternate", true, "NODE-B", {kNormal, kChain, kNormal, kNormal}, {A, B, B, A}},
                      ABCase{"ChainedRowsStayOnTheirNode", true, "NODE-B", {kChain, kChain, "Loop", {}}, {A, A, A, B}},
                      ABCase{"WithoutNodeBEveryRowIsUnassigned", true, std::nullopt, {kNormal, kNormal}, {None, None}},
                      ABCase{"NoneNodeBIsNoNodeB", true, "<None>", {kNormal, kNormal}, {None, None}},
                      ABCase{"WithoutABRollEveryRowIsUnassigned", false, "NODE-B", {kNormal, kNormal}, {None, None}}),
    [](const ::testing::TestParamInfo<ABCase>& info) { return std::string(info.param.name); });

// Each node has its own dirty flag, and taking one returns it and clears it. Sending to one node
// must therefore leave the other node's flag standing, or that node would keep an outdated list.
TEST_F(VideoPlaylistDocumentTest, SendingToNodeBTakesNodeBsDirtyFlag) {
  document_.setAbRoll(true);
  document_.setNodeAUniqueID("NODE-A");
  document_.setNodeBUniqueID("NODE-B");
  addRows(document_, {makeRow("One", 10.0, kNormal), makeRow("Two", 10.0, kNormal)});
  document_.setDirtyOnNodeA(true);
  document_.setDirtyOnNodeB(true);

  // Without a start clip, playback begins on node A. "PLAY-Two" is the row after a Normal row and
  // so lies on node B, and an ID that is in no row gives no node at all.
  EXPECT_EQ(document_.nodeForStartClip(std::nullopt), PlaylistNode::A);
  EXPECT_EQ(document_.nodeForStartClip("PLAY-Two"), PlaylistNode::B);
  EXPECT_EQ(document_.nodeForStartClip("PLAY-Elsewhere"), std::nullopt);
  EXPECT_TRUE(document_.takeDirtyFlag(PlaylistNode::B));
  EXPECT_FALSE(document_.dirtyOnNodeB());
  EXPECT_TRUE(document_.dirtyOnNodeA());  // node A still has to be sent its copy
  // The second take finds the flag already cleared.
  EXPECT_FALSE(document_.takeDirtyFlag(PlaylistNode::B));
  EXPECT_TRUE(document_.takeDirtyFlag(PlaylistNode::A));

  // With A/B roll off, the same row that belonged to node B is started on node A.
  document_.setAbRoll(false);
  EXPECT_EQ(document_.nodeForStartClip("PLAY-Two"), PlaylistNode::A);
}

// The three rows cover the three outcomes of a refresh: found by path, found by media item ID
// only, and not found. Each row is looked up on the node of its position.
TEST_F(VideoPlaylistDocumentTest, RefreshesRowsFromTheirNodesCatalogue) {
  FakeDocumentCatalogue catalogue;
  document_.setDataSource(&catalogue);
  document_.setAbRoll(true);
  document_.setNodeAUniqueID("NODE-A");
  document_.setNodeBUniqueID("NODE-B");
  auto found = makeRow("Found", 10.0, kNormal);
  auto moved = makeRow("Moved", 10.0, kNormal);
  auto gone = makeRow("Gone", 10.0, kNormal);
  document_.setPlaylist({found, moved, gone});  // positions A, B, A

  // The catalogue's clips are objects of their own, so the changes expected in the rows below can
  // only come from the refresh.
  auto foundClip = makeRow("Found", 10.0);
  foundClip->update([](PlaylistItemFields& f) {
    f.finderLabelName = "Red";
    f.uniqueID = "CATALOGUE-1";
  });
  auto movedClip = makeRow("Moved", 10.0);  // on node B at another path, found by its media item ID
  movedClip->update([](PlaylistItemFields& f) {
    f.nodeUniqueID = "NODE-B";
    f.nodeName = "Studio B";
    // The path differs from the row's, so the search by path fails for this clip and the one by
    // media item ID has to find it.
    f.absolutePathToMediaItem = "/other/Moved.mov";
    f.online = false;
  });
  catalogue.clips = {foundClip, movedClip};

  document_.updateBubbleDirections();
  // The row objects given to setPlaylist are updated in place, which is why the test can check
  // them through its own pointers.
  EXPECT_EQ(found->finderLabelName(), "Red");
  EXPECT_EQ(found->uniqueID(), "CATALOGUE-1");
  EXPECT_EQ(found->playbackUniqueID(), "PLAY-Found");  // the entry keeps its own identity
  EXPECT_EQ(moved->nodeName(), "Studio B");
  EXPECT_EQ(moved->absolutePathToMediaItem(), "/other/Moved.mov");
  // The online state comes from the catalogue too. The row that is missing there is set offline,
  // and no thumbnail is asked for it.
  EXPECT_FALSE(moved->online());
  EXPECT_FALSE(gone->online());
  // Thumbnails at the middle of what the row plays (no in point: from 0), the
  // position the window matches replies by.
  EXPECT_EQ(catalogue.thumbnailRequests,
            (std::vector<std::string>{"MEDIA-Found@NODE-A@5.000000", "MEDIA-Moved@NODE-B@5.000000"}));
}

// ---- Queries ----

TEST_F(VideoPlaylistDocumentTest, AnswersTheIndexQueriesOfWindowAndDataSource) {
  auto one = makeRow("One", 10.0, kNormal);
  auto two = makeRow("Two", 10.0, kChain);
  auto three = makeRow("Three", 10.0, kNormal);
  auto offline = makeRow("Offline", 10.0, kNormal);
  // The last row is offline so that the searches for a next or previous clip have something to
  // skip.
  offline->setOnline(false);
  document_.setPlaylist({one, two, three, offline});
  document_.setNodeAUniqueID("NODE-A");
  document_.setNodeBUniqueID("NODE-B");

  // The ID matched here is the playback ID, not the clip's own unique ID, so copies of one clip in
  // the playlist can be told apart.
  EXPECT_EQ(document_.clipIndexWithUniqueID("PLAY-Three"), 2);
  EXPECT_EQ(document_.clipIndexWithUniqueID("PLAY-None"), kNoClipIndex);
  EXPECT_EQ(document_.clipIndexWithMediaItemUniqueID("MEDIA-Two"), 1);
  // kNoClipIndex as the starting point means before the first row, so the search begins at row 0.
  EXPECT_EQ(document_.nextClipIndexAfterIndex(kNoClipIndex, "NODE-A"), 0);
  EXPECT_EQ(document_.nextClipIndexAfterIndex(2, "NODE-A"), kNoClipIndex);  // the last row is offline
  EXPECT_EQ(document_.nextClipAfterIndex(0, "NODE-A"), two);
  // Row 2 follows a "Chain" row and so starts no block.
  EXPECT_EQ(document_.previousClipIndexBeforeIndex(4, "NODE-A"), 1);
  EXPECT_EQ(document_.previousClipBeforeIndex(1, "NODE-A"), one);
  EXPECT_EQ(document_.previousClipIndexBeforeIndex(0, "NODE-A"), kNoClipIndex);

  one->setPlaybackStatus(kPlaybackStatusEndedOrWaiting);
  three->setPlaybackStatus(kPlaybackStatusEndedOrWaiting);
  three->setAbRollClipPosition(B);
  two->setPlaybackStatus(kPlaybackStatusEndedOrWaiting);
  // Rows 0, 1 and 2 all have the waiting status now, and the last of them is the answer for node
  // A.
  EXPECT_EQ(document_.holdLastFrameClipIndexForNodeUniqueID("NODE-A"), 2);
  two->setAbRollClipPosition(B);
  three->setAbRollClipPosition(A);
  // Row 1 is the only row at position B at this point, so node B gets row 1 although row 2 has the
  // same status. A node the document does not use gets no row.
  EXPECT_EQ(document_.holdLastFrameClipIndexForNodeUniqueID("NODE-B"), 1);
  EXPECT_EQ(document_.holdLastFrameClipIndexForNodeUniqueID("NODE-C"), kNoClipIndex);

  EXPECT_EQ(document_.playlistItemAccessorForClipAtIndex(1).playlistItem(), two);
  // Without an index the accessor still answers for row 1, the row asked for just before, so the
  // order of these calls matters. An index past the end gives an accessor without an item.
  EXPECT_EQ(document_.playlistItemAccessor().playlistItem(), two);
  EXPECT_EQ(document_.playlistItemAccessorForClipAtIndex(9).playlistItem(), nullptr);

  // The words are matched by exact case: "playing" gives 0, as an unknown word does, and that is
  // the same value as for STOPPED.
  for (auto [word, status] : std::vector<std::pair<const char*, int>>{
           {"PLAYING", 3}, {"PAUSED", 1}, {"CUED", 2}, {"STOPPED", 0}, {"NOT_INITIALIZED", 0}, {"playing", 0}}) {
    EXPECT_EQ(VideoPlaylistDocument::statusWithString(word), status) << word;
  }
  EXPECT_EQ(VideoPlaylistDocument::preferenceNameForLabel(7), "Gray");
  EXPECT_EQ(VideoPlaylistDocument::preferenceNameForLabel(8), "");
  // Separate defaults are passed in here, so a user's own label name is found without touching
  // those of the fixture. The label's number is the end of the key.
  platform::UserDefaults labels{std::filesystem::path()};
  labels.setObject(Value("Urgent"), "Label_Name_1");
  EXPECT_EQ(VideoPlaylistDocument::preferenceNameForLabel(1, &labels), "Urgent");
}

TEST_F(VideoPlaylistDocumentTest, TakesTheDefaultNodesForItsWindow) {
  defaults_.setObject(Value("<None>"), kDefaultNodeAUniqueIDKey);
  defaults_.setObject(Value("<None>"), kDefaultNodeBUniqueIDKey);
  // The two nodes treat "<None>" differently: node A takes it as its ID, while node B stays unset.
  document_.adoptDefaultNodes(defaults_);
  EXPECT_EQ(document_.nodeAUniqueID(), "<None>");
  EXPECT_EQ(document_.nodeBUniqueID(), std::nullopt);
  defaults_.setObject(Value("NODE-B"), kDefaultNodeBUniqueIDKey);
  document_.setNodeAUniqueID("NODE-A");
  document_.adoptDefaultNodes(defaults_);
  // A node already chosen is kept. The default for node A is still "<None>" and does not replace
  // "NODE-A", while the unset node B takes its new default.
  EXPECT_EQ(document_.nodeAUniqueID(), "NODE-A");
  EXPECT_EQ(document_.nodeBUniqueID(), "NODE-B");
}

// ---- Modes and scripts ----

TEST_F(VideoPlaylistDocumentTest, ModeSettersNotifyAndMarkChangesOnlyWithRows) {
  std::vector<std::string> heard;
  auto token = document_.observeKey(
      "loop", [&](const Value& old, const Value& now) { heard.push_back(old.describe() + "->" + now.describe()); });
  document_.setLoop(true);
  EXPECT_FALSE(document_.isDocumentEdited());  // no rows yet
  // Setting the rows this way does not mark the document as edited, so the checks below see the
  // effect of the setter alone.
  document_.setPlaylist({makeRow("One", 1.0)});
  document_.setLoop(true);  // unchanged
  EXPECT_FALSE(document_.isDocumentEdited());
  document_.setLoop(false);
  EXPECT_TRUE(document_.isDocumentEdited());
  // Two of the three calls changed the value: to true, then to false. Setting true a second time
  // told nothing.
  EXPECT_EQ(heard.size(), 2u);
}

TEST_F(VideoPlaylistDocumentTest, ScriptCommandsReachTheWindow) {
  document_.handlePushPlaybackButton();
  document_.handleStartPlayback();
  document_.handlePausePlayback();
  document_.handleStopPlayback();
  // Pushing the playback button and starting playback both press play, so it appears twice.
  EXPECT_EQ(window_.pressed, (std::vector<std::string>{"play", "play", "pause", "stop"}));
  EXPECT_EQ(diagnostics_.count(kScriptStopMessage), 1u);

  // Scripts count clips from 1, and 0 means that nothing is playing. The window's index 0 is
  // therefore answered with 0 while stopped and with 1 while playing.
  EXPECT_EQ(document_.asPlayingClipIndex(), 0);
  window_.playing = true;
  window_.playingIndex = 0;
  EXPECT_TRUE(document_.asIsPlaying());
  EXPECT_EQ(document_.asPlayingClipIndex(), 1);
  EXPECT_EQ(document_.asElapsedTime(), 12.5);
  EXPECT_EQ(document_.asRemainingTime(), 7.5);

  // Without a window the commands do nothing and the queries give the answers of a stopped
  // playlist.
  document_.setDelegate(nullptr);
  document_.handlePushPlaybackButton();  // no window: nothing to press
  EXPECT_FALSE(document_.asIsPlaying());
  EXPECT_EQ(document_.asPlayingClipIndex(), 0);
}

// ---- Editing ----

TEST_F(VideoPlaylistDocumentTest, UndoesAndRedoesInsertRemoveMoveAndEdit) {
  platform::UndoManager& undo = document_.undoManager();
  auto one = makeRow("One", 10.0);
  addRows(document_, {one, makeRow("Two", 20.0), makeRow("Three", 30.0)});
  EXPECT_EQ(undo.undoActionName(), kUndoActionAdd);
  ASSERT_TRUE(document_.removeClipAtIndex(1));
  EXPECT_EQ(undo.undoActionName(), kUndoActionDelete);
  ASSERT_TRUE(document_.moveClip(0, 1));
  EXPECT_EQ(undo.undoActionName(), kUndoActionMove);
  ASSERT_TRUE(document_.editClipAtIndex(
      1, [](PlaylistItemFields& f) { f.inPointInSeconds = 4.0; }, "Mark In"));
  ASSERT_TRUE(document_.replaceClipAtIndex(0, makeRow("Four", 5.0)));
  EXPECT_EQ(namesOf(document_), (Names{"Four", "One"}));
  // The in point at 4 shortens the row of 10 seconds to 6, and with the 5 seconds of the new row
  // the playlist lasts 11.
  EXPECT_EQ(one->durationInSeconds(), 6.0);
  EXPECT_EQ(document_.playlistDurationInSeconds(), 11.0);

  // The row plays meanwhile: undoing the edit leaves that alone.
  one->setPlaybackStatus(kPlaybackStatusPlaying);
  // Each entry pairs the name of the next action to undo with the rows expected once it is undone,
  // newest first. Undoing "Mark In" changes a field only, so the names stay the same there.
  const std::vector<std::pair<std::string, Names>> steps = {
      {"Replace", {"Three", "One"}},
      {"Mark In", {"Three", "One"}},
      {"Move Clip", {"One", "Three"}},
      {"Delete/Cut", {"One", "Two", "Three"}},
  };
  for (const auto& [name, names] : steps) {
    EXPECT_EQ(undo.undoActionName(), name);
    undo.undo();
    EXPECT_EQ(namesOf(document_), names) << "after undoing " << name;
  }
  EXPECT_EQ(one->inPointInSeconds(), kNoPoint);
  // The status was set after the edit, so an undo that put back the whole row as it was before
  // would lose it.
  EXPECT_EQ(one->playbackStatus(), kPlaybackStatusPlaying);
  EXPECT_EQ(document_.playlistDurationInSeconds(), 60.0);  // start times follow every undo

  // There are as many redos as undos, so the rows end where the edits had left them.
  for (std::size_t i = 0; i < steps.size(); ++i) undo.redo();
  EXPECT_EQ(namesOf(document_), (Names{"Four", "One"}));
  EXPECT_EQ(one->inPointInSeconds(), 4.0);
  // With nothing left to redo, the menu title has no action name after it.
  EXPECT_EQ(undo.redoMenuItemTitle(), "Redo");

  // Two rows are left here, so each index lies past the end: 5 for the removal, 2 as a target for
  // the move and 3 for the insert, where 2 would still append.
  EXPECT_FALSE(document_.removeClipAtIndex(5));
  EXPECT_FALSE(document_.moveClip(0, 2));
  EXPECT_FALSE(document_.insertClip(makeRow("Far", 1.0), 3));
  EXPECT_EQ(undo.undoActionName(), kUndoActionReplace);  // refused edits leave no history
}

// The edited state follows the number of steps since the clean state, not the last thing done.
// After two inserts it takes two undos to get back, and a single redo leaves it again.
TEST_F(VideoPlaylistDocumentTest, UndoingEveryEditLeavesTheDocumentUnedited) {
  std::vector<bool> edited;
  auto token = document_.observeKey("documentEdited",
                                    [&](const Value&, const Value& now) { edited.push_back(now.booleanOr(false)); });
  addRows(document_, {makeRow("One", 1.0), makeRow("Two", 1.0)});
  EXPECT_TRUE(document_.isDocumentEdited());
  document_.undoManager().undo();
  document_.undoManager().undo();
  EXPECT_FALSE(document_.isDocumentEdited());
  document_.undoManager().redo();
  EXPECT_TRUE(document_.isDocumentEdited());
  // Observers hear only changes of the state: the second insert and the first undo leave the
  // document edited and tell nothing.
  EXPECT_EQ(edited, (std::vector<bool>{true, false, true}));
}

TEST_F(VideoPlaylistDocumentTest, OneUndoOfAGroupedActionLeavesTheDocumentUnedited) {
  // A paste of three rows is one action: one undo takes the document back
  // to unedited, and the next action counts again.
  for (int round = 0; round < 2; ++round) {
    // The three inserts fall into one group, so the single undo below has to remove all of them.
    document_.undoManager().beginUndoGrouping();
    for (const char* name : {"One", "Two", "Three"}) {
      ASSERT_TRUE(document_.insertClip(makeRow(name, 1.0), document_.clipCount()));
    }
    document_.undoManager().endUndoGrouping();
    EXPECT_TRUE(document_.isDocumentEdited());
    document_.undoManager().undo();
    EXPECT_FALSE(document_.isDocumentEdited()) << "round " << round;
    EXPECT_EQ(document_.clipCount(), 0u);
  }
}

}  // namespace
}  // namespace nodes
