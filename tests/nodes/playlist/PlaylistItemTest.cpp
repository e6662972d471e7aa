/*
 * Exercises PlaylistItem through its setters, its key observers and the PlaylistItemFields
 * snapshots that fields() returns, and then the PlaylistItemAccessor that refers to an item. Rules
 * with several cases are tables whose rows hold the inputs next to the expected answers, with a
 * new item built per row so that no state leaks between them. Tests of copying, updating and
 * loading compare snapshots, which lets them check both what changed and what had to stay. The
 * date tests select a time zone that dateToString then reads without being passed it, so they call
 * the zone setter once more before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "nodes/media/MediaFolderLocalEquivalent.h"
#include "nodes/playlist/PlaylistItem.h"
#include "nodes/playlist/PlaylistItemAccessor.h"
#include "platform/text/DateFormatter.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/nodes/TestUtcDate.h"

namespace nodes {
namespace {

using namespace std::chrono_literals;

// An item in the state a playlist row typically has.
std::shared_ptr<PlaylistItem> sampleItem() {
  auto item = std::make_shared<PlaylistItem>();
  // Values such as volume 0.5, invalid reason 3 and start time code 10:00:00:00 differ from a new
  // item's 1.0, -1 and 00:00:00:00. A copy that lost one of them would therefore fail the
  // comparison instead of matching by default.
  item->update([](PlaylistItemFields& f) {
    f.attributes = platform::Dictionary{{kClipEndBehaviourAttribute, platform::Value("Loop")}};
    f.mediaItemUniqueID = "MEDIA-1";
    f.inPointInSeconds = 2.0;
    f.outPointInSeconds = 8.0;
    f.online = true;
    f.audioVolume = 0.5;
    f.nodeName = "Node 1";
    f.nodeUniqueID = "NODE-1";
    f.playbackNodeName = "Node 2";
    f.displayName = "News";
    f.absolutePathToMediaItem = "/media/news/news.mov";
    f.relativePathToMediaItem = "news/news.mov";
    f.framesPerSecond = 25.0;
    f.mediaItemDurationInSeconds = 10.0;
    f.creationDate = utc(2015, 6, 1, 8, 0);
    f.lastModificationDate = utc(2015, 6, 30, 12, 5);
    // The text is a field of its own beside the date. It shows 12:05 UTC as a clock two hours
    // ahead reads it.
    f.lastModificationDateAsString = "2015-06-30 14:05";
    f.finderLabelIndex = 2;
    f.finderLabelName = "Red";
    f.blockDurationInSeconds = 20.0;
    f.mediaItemStartTimeCode = "10:00:00:00";
    f.invalidReason = 3;
    f.languages = {"en", "fr"};
    f.mediaFolderPath = "/media";
    f.mediaFolderUniqueID = "FOLDER-1";
    f.videoCodecDescription = "H.264";
    f.languagesDescription = "en-fr";
    f.displayOriginX = 10;
    f.displaySizeWidth = 960;
    f.displaySizeHeight = 540;
    f.naturalSizeWidth = 1920;
    f.naturalSizeHeight = 1080;
    f.validationStatus = 2;
  });
  return item;
}

TEST(PlaylistItemTest, NewItemHasTheDocumentedDefaults) {
  PlaylistItem item;
  EXPECT_FALSE(item.hasInPoint());
  EXPECT_FALSE(item.hasOutPoint());
  EXPECT_EQ(item.durationInSeconds(), 0.0);
  EXPECT_EQ(item.itemType(), ClipItemType::Movie);
  EXPECT_FALSE(item.isResized());
  EXPECT_FALSE(item.resizeIsEffective());
  EXPECT_EQ(item.audioVolume(), 1.0);
  EXPECT_EQ(item.invalidReason(), -1);
  EXPECT_EQ(item.mediaItemStartTimeCode(), "00:00:00:00");
  EXPECT_EQ(item.attributes(), platform::Dictionary{});
  EXPECT_EQ(item.mediaItemUniqueID(), std::nullopt);
  // Both optionals are dereferenced on the next line, so the test has to stop here if either is
  // unset.
  ASSERT_TRUE(item.uniqueID() && item.playbackUniqueID());
  EXPECT_NE(*item.uniqueID(), *item.playbackUniqueID());
  EXPECT_EQ(item.timeCodeFormatter().format(), kTimeFormatTimeCode);
}

// The plain duration is the out point, or the file's end without one, minus the in point, or 0
// without one. It is not clamped: media 10 with points 2 and 12 gives 12 - 2 = 10. The final
// points do respect the file: an in point of 12 falls back to 0 and an out point of 12 falls back
// to 10.
TEST(PlaylistItemTest, DurationsAndFinalPoints) {
  struct Case {
    double media, in, out;
    double duration, finalIn, finalOut;
  } cases[] = {
      {10, 2, 8, 6, 2, 8},
      {10, 2, 12, 10, 2, 10},       // out beyond the file: unclamped duration, final out at the end
      {10, -1, -1, 10, 0, 10},      // no points
      {10, -0.5, -1, 10.5, 0, 10},  // -0.5 is an in point, but not a final one
      {10, 12, -1, -2, 0, 10},      // in beyond the file
      {10, 8, 2, -6, 8, 2},         // in after out: negative duration
      {10, 0, 10, 10, 0, 10},       // out at the very end is the end
      {10, 3, 0, -3, 3, 10},        // out point 0 is not a final out point
      {0, -1, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.media << " / " << c.in << " / " << c.out);
    PlaylistItem item;
    item.setMediaItemDurationInSeconds(c.media);
    item.setInPointInSeconds(c.in);
    item.setOutPointInSeconds(c.out);
    EXPECT_DOUBLE_EQ(item.durationInSeconds(), c.duration);
    // Both duration getters have to agree on each row, including the negative ones, so callers of
    // either must be ready for a value below zero.
    EXPECT_DOUBLE_EQ(item.realDurationInSeconds(), c.duration);
    EXPECT_DOUBLE_EQ(item.finalInPointInSeconds(), c.finalIn);
    EXPECT_DOUBLE_EQ(item.finalOutPointInSeconds(), c.finalOut);
  }
}

// The seconds decide whether a point exists. Raising a flag cannot invent a position, while
// lowering it erases the stored one.
TEST(PlaylistItemTest, PointFlagsFollowTheSeconds) {
  PlaylistItem item;
  item.setHasInPoint(true);  // a flag alone makes no in point
  EXPECT_FALSE(item.hasInPoint());
  item.setInPointInSeconds(3.0);
  item.setOutPointInSeconds(4.0);
  EXPECT_TRUE(item.hasInPoint());
  // Raising the flag on an item that already has a point must leave the 3.0 as it is.
  item.setHasInPoint(true);
  EXPECT_EQ(item.inPointInSeconds(), 3.0);
  // Lowering the flags discards the seconds for good: both fields go back to kNoPoint, and the
  // earlier 3.0 and 4.0 cannot be brought back by raising the flags again.
  item.setHasInPoint(false);
  item.setHasOutPoint(false);
  EXPECT_EQ(item.inPointInSeconds(), kNoPoint);
  EXPECT_EQ(item.outPointInSeconds(), kNoPoint);
}

// The text is cut to whole frames, not rounded. The duration is 10 - 2.5 = 7.5 s, and at 25 frames
// per second the half second is 12.5 frames, shown as 12.
TEST(PlaylistItemTest, DurationTextUsesTheItemsRate) {
  PlaylistItem item;
  item.setMediaItemDurationInSeconds(10.0);
  item.setInPointInSeconds(2.5);
  item.setFramesPerSecond(25.0);
  EXPECT_EQ(item.durationToDisplay(), "00:00:07:12");
  item.setFramesPerSecond(30000.0 / 1001.0);
  item.setDropFrame(true);
  EXPECT_EQ(item.timeCodeFormatter().framesPerSeconds(), 30000.0 / 1001.0);
  EXPECT_TRUE(item.timeCodeFormatter().dropFrame());
  // 7.5 s at 30000/1001 is 224.8 frames, cut to 224, which is 7 × 30 + 14. The semicolon marks
  // drop-frame counting; no numbers are skipped yet, as the first skip comes at minute 1.
  EXPECT_EQ(item.durationAsString(), "00:00:07;14");
  item.setRelativeStartTime(65.0);
  EXPECT_EQ(item.relativeStartTimeInSeconds(), 65.0);
  // 65 s is 1948 whole frames at this rate. Minute 1 skips two frame numbers, so the label is that
  // of 1950, which is exactly 65 × 30. Setting the relative start time also has to refresh its
  // text, using the rate and drop-frame flag set above.
  EXPECT_EQ(item.relativeStartTimeAsString(), "00:01:05;00");
}

// The extension is matched case-sensitively against a fixed set, so "JPG" and "tiff" count as
// movies although "jpg" and "tif" are stills. A dot in a folder name does not count: "/m.jpg/clip"
// has no extension.
TEST(PlaylistItemTest, ItemTypeByExactExtension) {
  struct Case {
    const char* path;
    ClipItemType type;
  } cases[] = {
      {"/m/a.jpg", ClipItemType::StillImage}, {"/m/a.jpeg", ClipItemType::StillImage},
      {"/m/a.png", ClipItemType::StillImage}, {"/m/a.tif", ClipItemType::StillImage},
      {"/m/a.psd", ClipItemType::StillImage}, {"/m/a.tga", ClipItemType::StillImage},
      {"/m/a.JPG", ClipItemType::Movie},      {"/m/a.tiff", ClipItemType::Movie},
      {"/m/a.mov", ClipItemType::Movie},      {"/m/noextension", ClipItemType::Movie},
      {"/m.jpg/clip", ClipItemType::Movie},   {"", ClipItemType::Movie},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PlaylistItem item;
    item.setAbsolutePathToMediaItem(c.path);
    EXPECT_EQ(item.itemType(), c.type);
  }
}

// The two flags answer different questions. An item is resized when its display rectangle differs
// from the natural size at the origin, with the all-zero rectangle counting as not set. The resize
// is effective when width and height are both non-zero, so 1920x0 is resized but not effective,
// and the full 1920x1080 is effective but not resized.
TEST(PlaylistItemTest, ResizeFlags) {
  struct Case {
    float x, y, width, height;
    bool resized, effective;
  } cases[] = {
      {0, 0, 0, 0, false, false},   {0, 0, 1920, 1080, false, true},  // the natural size at the origin
      {0, 0, 960, 540, true, true}, {10, 0, 1920, 1080, true, true}, {0, 0, 1920, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
    PlaylistItem item;
    // The natural size is the same for each row, so the display rectangle alone decides the
    // result.
    item.setNaturalSizeWidth(1920);
    item.setNaturalSizeHeight(1080);
    item.setDisplayOriginX(c.x);
    item.setDisplayOriginY(c.y);
    item.setDisplaySizeWidth(c.width);
    item.setDisplaySizeHeight(c.height);
    EXPECT_EQ(item.isResized(), c.resized);
    EXPECT_EQ(item.resizeIsEffective(), c.effective);
  }
}

// An explicitly unset start time code differs from the default of a new item: it reads with a
// semicolon before the frames, where the default has a colon. Code that compares these strings
// must expect both forms of zero.
TEST(PlaylistItemTest, UnsetStartTimeCodeReadsAsDropFrameZero) {
  PlaylistItem item;
  item.setMediaItemStartTimeCode(std::nullopt);
  EXPECT_EQ(item.mediaItemStartTimeCode(), "00:00:00;00");
}

// In chain mode an item runs into the next one when its behaviour is absent, Normal or Chain;
// outside that mode it takes an explicit Chain. The attribute is matched by exact text, so "chain"
// in lower case and the number 1 both parse as Other, which does not chain in either mode.
TEST(PlaylistItemTest, EndBehaviourAndChaining) {
  struct Case {
    std::optional<platform::Value> behaviour;
    ClipEndBehaviour parsed;
    bool chainsInChainMode, chainsOtherwise;
  } cases[] = {
      {std::nullopt, ClipEndBehaviour::Absent, true, false},
      {platform::Value("Normal"), ClipEndBehaviour::Normal, true, false},
      {platform::Value("Chain"), ClipEndBehaviour::Chain, true, true},
      {platform::Value("Loop"), ClipEndBehaviour::Loop, false, false},
      {platform::Value("Stop At End"), ClipEndBehaviour::StopAtEnd, false, false},
      {platform::Value("Hold Last Frame"), ClipEndBehaviour::HoldLastFrame, false, false},
      {platform::Value("chain"), ClipEndBehaviour::Other, false, false},
      {platform::Value(1), ClipEndBehaviour::Other, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour ? c.behaviour->describe() : "absent");
    PlaylistItem item;
    // The absent row leaves the key out of the dictionary altogether, so it tests a missing key
    // and not a stored null.
    if (c.behaviour) item.setAttributeValue(kClipEndBehaviourAttribute, *c.behaviour);
    EXPECT_EQ(item.clipEndBehaviour(), c.parsed);
    EXPECT_EQ(item.chainsIntoNextItem(true), c.chainsInChainMode);
    EXPECT_EQ(item.chainsIntoNextItem(false), c.chainsOtherwise);
  }
  // Here the whole dictionary is missing, not just the key, and the lookup must still answer
  // Absent.
  PlaylistItem withoutAttributes;
  withoutAttributes.setAttributes(std::nullopt);
  EXPECT_EQ(withoutAttributes.clipEndBehaviour(), ClipEndBehaviour::Absent);
}

TEST(PlaylistItemTest, CopyIsTheSameClipAsANewEntryAndSharesNothing) {
  auto source = sampleItem();
  // These are the fields a copy must reset. They get non-default values first, since otherwise the
  // checks for reset values would pass even if copy() carried them over.
  source->update([](PlaylistItemFields& f) {
    f.locked = true;
    f.playbackStatus = kPlaybackStatusPlaying;
    f.abRollClipPosition = ABRollClipPosition::NodeB;
    f.relativeStartTimeInSeconds = 12.0;
    f.relativeStartTimeAsString = "00:00:12:00";
    f.thumbnail = std::make_shared<const RGBAImage>(RGBAImage{1, 1, {1, 2, 3, 4}});
    f.metadataArray = {Metadata::fromRow({{"Key", platform::Value("Title")}})};
    f.resized = true;
  });
  // The snapshot is taken before copy() runs, so the later checks can also tell whether the source
  // was altered.
  const PlaylistItemFields before = source->fields();
  auto copy = source->copy();
  PlaylistItemFields copied = copy->fields();

  // uniqueID names the clip and is carried over, while playbackUniqueID names the entry and must
  // be new. Two rows made from one clip therefore share the first and differ in the second.
  EXPECT_EQ(copied.uniqueID, before.uniqueID);
  EXPECT_NE(copied.playbackUniqueID, before.playbackUniqueID);
  EXPECT_FALSE(copied.locked);
  EXPECT_EQ(copied.playbackStatus, kPlaybackStatusStopped);
  EXPECT_EQ(copied.abRollClipPosition, ABRollClipPosition::None);
  EXPECT_EQ(copied.relativeStartTimeInSeconds, 0.0);
  EXPECT_EQ(copied.relativeStartTimeAsString, std::nullopt);
  EXPECT_EQ(copied.thumbnail, nullptr);
  EXPECT_TRUE(copied.metadataArray.empty());
  EXPECT_FALSE(copied.resized);

  // Everything else is the source's.
  PlaylistItemFields expected = before;
  // The new playback ID cannot be predicted, so it is taken from the copy; its being different was
  // checked above. The other lines repeat the resets, and the comparison of whole structs then
  // catches a field that copy() forgot or reset without being listed here. A field added to
  // PlaylistItemFields and reset by copy() needs a line here.
  expected.playbackUniqueID = copied.playbackUniqueID;
  expected.locked = false;
  expected.playbackStatus = kPlaybackStatusStopped;
  expected.abRollClipPosition = ABRollClipPosition::None;
  expected.relativeStartTimeInSeconds = 0.0;
  expected.relativeStartTimeAsString.reset();
  expected.thumbnail.reset();
  expected.metadataArray.clear();
  expected.resized = false;
  EXPECT_EQ(copied, expected);

  // Changing the copy's attributes leaves the source's alone.
  copy->setAttributeValue(kClipEndBehaviourAttribute, platform::Value("Chain"));
  // The first write replaced an existing key and this one adds a new key. Neither may show in the
  // source, whose behaviour must still be Loop.
  copy->setAttributeValue("Audio Volume", platform::Value("0.5"));
  EXPECT_EQ(source->attributes(), before.attributes);
  EXPECT_EQ(source->clipEndBehaviour(), ClipEndBehaviour::Loop);
}

// Updating a row from a clip refreshes what describes the file, while the row's identity,
// attributes, lock, A/B position, playback status, volume and languages stay its own.
TEST(PlaylistItemTest, UpdateWithClipTakesFileFieldsAndKeepsTheEntry) {
  auto row = std::make_shared<PlaylistItem>();
  // The row's values are chosen to differ from the clip's: Chain against Loop, volume 0.25 against
  // 0.5, "de" against "en" and "fr". If a kept field were overwritten, the comparison below would
  // show it.
  row->setAttributeValue(kClipEndBehaviourAttribute, platform::Value("Chain"));
  row->setLocked(true);
  row->setAbRollClipPosition(ABRollClipPosition::NodeA);
  row->setPlaybackStatus(kPlaybackStatusCued);
  row->setAudioVolume(0.25);
  row->setLanguages({"de"});
  const PlaylistItemFields rowBefore = row->fields();

  auto clip = sampleItem();
  row->updateWithClip(*clip);
  const PlaylistItemFields after = row->fields();
  const PlaylistItemFields source = clip->fields();

  EXPECT_EQ(after.uniqueID, rowBefore.uniqueID);
  EXPECT_EQ(after.playbackUniqueID, rowBefore.playbackUniqueID);
  EXPECT_EQ(after.attributes, rowBefore.attributes);
  EXPECT_TRUE(after.locked);
  EXPECT_EQ(after.abRollClipPosition, ABRollClipPosition::NodeA);
  EXPECT_EQ(after.playbackStatus, kPlaybackStatusCued);
  EXPECT_EQ(after.audioVolume, 0.25);
  // Languages stay with the row even though they also describe the file, so a caller that wants
  // the clip's languages has to set them separately.
  EXPECT_EQ(after.languages, rowBefore.languages);

  EXPECT_EQ(after.displayName, source.displayName);
  // The in and out points are taken from the clip, so the row ends up with 2 and 8 here. Points
  // set on a row do not survive this call.
  EXPECT_EQ(after.inPointInSeconds, source.inPointInSeconds);
  EXPECT_EQ(after.outPointInSeconds, source.outPointInSeconds);
  EXPECT_EQ(after.mediaItemDurationInSeconds, source.mediaItemDurationInSeconds);
  EXPECT_EQ(after.mediaItemUniqueID, source.mediaItemUniqueID);
  EXPECT_EQ(after.creationDate, source.creationDate);
  EXPECT_EQ(after.lastModificationDate, source.lastModificationDate);
  EXPECT_EQ(after.displayOriginX, source.displayOriginX);
  EXPECT_EQ(after.nodeUniqueID, source.nodeUniqueID);
  EXPECT_EQ(after.mediaItemStartTimeCode, source.mediaItemStartTimeCode);
}

// Building an item from a media item copies the file's description, gives the entry an ID of its
// own and leaves playback settings such as volume at their defaults. A null media item yields a
// null result, which callers must check.
TEST(PlaylistItemTest, InitWithMediaItem) {
  EXPECT_EQ(PlaylistItem::initWithMediaItem(nullptr), nullptr);

  MediaItemInfo info;
  info.uniqueID = "MEDIA-7";
  info.mediaFolderPath = "/media";
  info.mediaFolderUniqueID = "FOLDER-1";
  info.absolutePath = "/media/clip.mov";
  info.relativePath = "clip.mov";
  info.nodeName = "Node 1";
  info.nodeUniqueID = "NODE-1";
  info.displayName = "clip";
  info.lastModificationDate = utc(2020, 1, 2, 3, 4);
  info.languagesArray = {"en", "fr"};
  info.startTimeCode = "01:00:00:00";
  info.durationInSeconds = 12.5;
  info.framesPerSecond = 50.0;
  info.naturalVideoSizeWidth = 1280;
  info.naturalVideoSizeHeight = 720;
  info.validationStatus = 1;
  info.invalidReason = 4;
  auto item = PlaylistItem::initWithMediaItem(std::make_shared<const MediaItem>(info));
  ASSERT_NE(item, nullptr);
  const PlaylistItemFields f = item->fields();
  EXPECT_EQ(f.mediaItemUniqueID, "MEDIA-7");
  EXPECT_NE(f.uniqueID, f.mediaItemUniqueID);
  EXPECT_EQ(f.absolutePathToMediaItem, "/media/clip.mov");
  EXPECT_EQ(f.relativePathToMediaItem, "clip.mov");
  EXPECT_EQ(f.nodeName, "Node 1");
  EXPECT_EQ(f.mediaItemDurationInSeconds, 12.5);
  EXPECT_EQ(f.mediaItemStartTimeCode, "01:00:00:00");
  // The display size starts out equal to the natural 1280x720, which is why isResized() is false
  // just below.
  EXPECT_EQ(f.displaySizeWidth, 1280);
  EXPECT_EQ(f.displaySizeHeight, 720);
  EXPECT_FALSE(item->isResized());
  EXPECT_EQ(f.languagesDescription, "en-fr");
  EXPECT_EQ(f.lastModificationDate, info.lastModificationDate);
  // Just the presence of the text is checked, because its content depends on the time zone of the
  // machine running the test.
  EXPECT_TRUE(f.lastModificationDateAsString.has_value());
  EXPECT_FALSE(item->hasInPoint());
  EXPECT_FALSE(f.online);
  EXPECT_EQ(f.audioVolume, 1.0);
  EXPECT_EQ(f.invalidReason, 4);
  EXPECT_EQ(item->timeCodeFormatter().framesPerSeconds(), 50.0);

  // Capturing starts only now, so a message from the first item would not be counted. A media item
  // without a node name still produces an item and logs exactly one message.
  testing_support::CapturedDiagnostics diagnostics;
  info.nodeName.reset();
  ASSERT_NE(PlaylistItem::initWithMediaItem(std::make_shared<const MediaItem>(info)), nullptr);
  EXPECT_EQ(diagnostics.count("nodeName is nil"), 1u);
}

// Codes are joined with hyphens. A lone one-letter code keeps a trailing hyphen, "e-", whereas
// "en" and "e-f" end without one.
TEST(PlaylistItemTest, LanguagesDescription) {
  struct Case {
    std::vector<std::string> languages;
    const char* text;
  } cases[] = {
      {{}, ""}, {{"en"}, "en"}, {{"en", "fr"}, "en-fr"}, {{"e"}, "e-"}, {{"e", "f"}, "e-f"},
  };
  for (const Case& c : cases) EXPECT_EQ(languagesDescriptionFromLanguages(c.languages), c.text);
}

// The text follows the selected zone with its daylight saving: Zurich in June is two hours ahead,
// so 12:05 UTC reads 14:05. New York in January is five hours behind, which moves 03:59 on 1
// January back into the previous year.
TEST(PlaylistItemTest, DateToStringIsLocalYearMonthDayHourMinute) {
  ASSERT_TRUE(platform::setCurrentTimeZoneForTesting("Europe/Zurich").ok());
  EXPECT_EQ(PlaylistItem::dateToString(utc(2015, 6, 30, 12, 5)), "2015-06-30 14:05");
  ASSERT_TRUE(platform::setCurrentTimeZoneForTesting("America/New_York").ok());
  EXPECT_EQ(PlaylistItem::dateToString(utc(2015, 1, 1, 3, 59)), "2014-12-31 22:59");
  PlaylistItem item;
  item.setLastModificationDate(utc(2015, 6, 30, 12, 5));
  // The zone is still New York, now in summer and four hours behind, so 12:05 becomes 08:05. The
  // text is derived when the date is set, and clearing the date clears it too.
  EXPECT_EQ(item.lastModificationDateAsString(), "2015-06-30 08:05");
  item.setLastModificationDate(std::nullopt);
  EXPECT_EQ(item.lastModificationDateAsString(), std::nullopt);
  ASSERT_TRUE(platform::setCurrentTimeZoneForTesting("").ok());
}

// Dates from a node or a file may lie anywhere a property-list date reaches,
// far outside the years a nanosecond clock can hold.
TEST(PlaylistItemTest, DateToStringFormatsDatesFarFromToday) {
  ASSERT_TRUE(platform::setCurrentTimeZoneForTesting("UTC").ok());
  const struct {
    platform::Date date;
    const char* text;
  } cases[] = {
      {utc(1601, 6, 30, 14, 5), "1601-06-30 14:05"},
      {utc(1677, 9, 21, 0, 0), "1677-09-21 00:00"},
      {utc(2262, 4, 12, 0, 0), "2262-04-12 00:00"},
      {utc(2300, 1, 2, 3, 4), "2300-01-02 03:04"},
      {utc(9999, 12, 31, 23, 59), "9999-12-31 23:59"},
  };
  // A signed 64-bit count of nanoseconds from 1970 runs from a few minutes into 21 September 1677
  // until late on 11 April 2262. The 1677 and 2262 rows lie just beyond those two ends, where a
  // conversion through such a clock would overflow and give a wrong year.
  for (const auto& c : cases) EXPECT_EQ(PlaylistItem::dateToString(c.date), c.text) << c.text;
  // The extremes of the date type have no agreed text, so the test asks just for some output
  // without a failure.
  for (platform::Date extreme : {platform::Date::min(), platform::Date::max()}) {
    EXPECT_FALSE(PlaylistItem::dateToString(extreme).empty());
  }
  ASSERT_TRUE(platform::setCurrentTimeZoneForTesting("").ok());
}

// Dates of one UTC minute in a row, as a file's clips often are: each still
// reads as its own local minute, also where the zone's offset was not whole
// minutes (Monrovia, 44 min 30 s behind until 1972), and after a zone change.
TEST(PlaylistItemTest, DateToStringOfDatesInOneMinuteGivesEachItsLocalMinute) {
  using std::chrono::seconds;
  const struct {
    const char* zone;
    platform::Date date;
    const char* text;
  } rows[] = {
      {"Europe/Zurich", utc(2015, 6, 30, 12, 5) + seconds(10), "2015-06-30 14:05"},
      {"Europe/Zurich", utc(2015, 6, 30, 12, 5) + seconds(50), "2015-06-30 14:05"},
      {"Europe/Zurich", utc(2015, 6, 30, 12, 5) + seconds(59), "2015-06-30 14:05"},
      {"Europe/Zurich", utc(2015, 6, 30, 12, 6), "2015-06-30 14:06"},
      {"America/New_York", utc(2015, 6, 30, 12, 6) + seconds(1), "2015-06-30 08:06"},
      {"Africa/Monrovia", utc(1960, 1, 15, 12, 0) + seconds(10), "1960-01-15 11:15"},
      {"Africa/Monrovia", utc(1960, 1, 15, 12, 0) + seconds(40), "1960-01-15 11:16"},
      {"Africa/Monrovia", utc(1960, 1, 15, 12, 0) + seconds(20), "1960-01-15 11:15"},
  };
  // Row order matters. The 12:06:01 row shares its UTC minute with the Zurich row before it but
  // needs another hour, so a result remembered per minute must not outlive a zone change. In
  // Monrovia 12:00:10 UTC is 11:15:40 and 12:00:40 is 11:16:10, so one UTC minute spans two local
  // ones; the last row steps back to 11:15:50 to check the return as well.
  for (const auto& row : rows) {
    ASSERT_TRUE(platform::setCurrentTimeZoneForTesting(row.zone).ok()) << row.zone;
    EXPECT_EQ(PlaylistItem::dateToString(row.date), row.text) << row.zone << " " << row.text;
  }
  ASSERT_TRUE(platform::setCurrentTimeZoneForTesting("").ok());
}

TEST(PlaylistItemTest, SmallSetterRules) {
  PlaylistItem item;
  item.setFinderLabelName("Red");
  item.setFinderLabelName(std::nullopt);
  EXPECT_EQ(item.finderLabelName(), "");

  testing_support::CapturedDiagnostics diagnostics;
  const PlaylistItemFields before = item.fields();
  // The generic keyed setter is refused even for a real field name. It must leave the fields
  // untouched and log the message once, so values have to go through the named setters or
  // update().
  item.setObject(platform::Value("x"), "displayName");
  EXPECT_EQ(item.fields(), before);
  EXPECT_EQ(diagnostics.count("**** setObject:forKey called for PlaylistItem ****"), 1u);
}

// These getters answer with constants whatever was set before, and the setters accept their values
// without effect on them.
TEST(PlaylistItemTest, PreviewInterfaceAnswersAreFixed) {
  PlaylistItem item;
  item.setLocked(true);
  item.setZira(true);
  item.setNextItemMixPointInSeconds(3.0);
  item.setPreviousItemMixPointInSeconds(1.0);
  item.clearNextItemMixPoint();
  EXPECT_TRUE(item.locked());
  // locked() reports the stored flag while isLocked() is a fixed answer, so the two disagree once
  // an item is locked. Code that needs the real state has to ask locked().
  EXPECT_FALSE(item.isLocked());
  EXPECT_FALSE(item.zira());
  EXPECT_FALSE(item.isRemote());
  EXPECT_FALSE(item.hasOverridenInOutPoint());
  EXPECT_EQ(item.overridenInPointInSeconds(), -1.0);
  EXPECT_EQ(item.overridenOutPointInSeconds(), -1.0);
  EXPECT_FALSE(item.hasNextItemMixPoint());
  EXPECT_FALSE(item.hasPreviousItemMixPoint());
  EXPECT_EQ(item.nextItemMixPointInSeconds(), 0.0);
  EXPECT_EQ(item.previousItemMixPointInSeconds(), 0.0);
  EXPECT_EQ(item.ziraSourceName(), "");
  EXPECT_EQ(item.validationErrorReason(), std::nullopt);
  EXPECT_TRUE(item.objectSpecifier().isNone());
  EXPECT_TRUE(item.handleStartPlayback(platform::Value()).isNone());
}

TEST(PlaylistItemTest, DurationObserversHearOfEachOfItsThreeInputs) {
  EXPECT_EQ(PlaylistItem::keyPathsForValuesAffectingValueForKey("durationInSeconds"),
            (std::vector<std::string>{"inPointInSeconds", "outPointInSeconds", "mediaItemDurationInSeconds"}));
  EXPECT_TRUE(PlaylistItem::keyPathsForValuesAffectingValueForKey("displayName").empty());

  PlaylistItem item;
  EXPECT_EQ(item.keyPathsForValueAffectingItemDuration(),
            PlaylistItem::keyPathsForValuesAffectingValueForKey("durationInSeconds"));
  std::vector<std::pair<double, double>> changes;
  auto token = item.observeKey("durationInSeconds", [&](const platform::Value& old, const platform::Value& now) {
    // The fallback -99 cannot occur as a duration here, so a notification carrying something other
    // than a number would stand out in the list.
    changes.emplace_back(old.realOr(-99), now.realOr(-99));
  });
  item.setMediaItemDurationInSeconds(10.0);
  item.setInPointInSeconds(2.0);
  item.setOutPointInSeconds(8.0);
  item.setDisplayName("unrelated");
  item.setOutPointInSeconds(8.0);  // no change, no call
  item.setHasOutPoint(false);
  // The pairs trace the steps: the media length gives 10, the in point 10 - 2 = 8, the out point 8
  // - 2 = 6, and removing the out point returns to 8. The display name and the repeated 8.0 add
  // nothing.
  EXPECT_EQ(changes, (std::vector<std::pair<double, double>>{{0, 10}, {10, 8}, {8, 6}, {6, 8}}));

  // Releasing the token ends the observation. The in point set next changes the duration from 8 to
  // 9, yet the list keeps its four entries.
  token.reset();
  item.setInPointInSeconds(1.0);
  EXPECT_EQ(changes.size(), 4u);
}

TEST(PlaylistItemTest, ObserversMayReadTheItemAndSeeEveryChangedKeyOfAnUpdate) {
  PlaylistItem item;
  std::vector<std::string> heard;
  // The returned token has to be kept in a variable, as the observation lasts only as long as the
  // token does.
  auto volume = item.observeKey("audioVolume", [&](const platform::Value&, const platform::Value& now) {
    heard.push_back("audioVolume " + now.describe());
    EXPECT_EQ(item.audioVolume(), now.realOr(-1));  // the lock is not held
  });
  auto locked =
      item.observeKey("locked", [&](const platform::Value&, const platform::Value&) { heard.push_back("locked"); });
  auto isLocked =
      item.observeKey("isLocked", [&](const platform::Value&, const platform::Value&) { heard.push_back("isLocked"); });
  item.update([](PlaylistItemFields& f) {
    f.audioVolume = 0.5;
    f.locked = true;
  });
  // Both changed keys are heard once; the fixed "isLocked" never changes.
  ASSERT_EQ(heard.size(), 2u);
  // The entries are counted and not compared in sequence, so the order in which one update reports
  // its keys is left open.
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "locked"), 1);
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "isLocked"), 0);
}

// Candidates are tried in order: the item's absolute path, then each entry with the item's folder
// ID joined to the relative path. The first one with a file wins; if none has a file, the last
// candidate is returned, so a result does not prove that the file exists.
TEST(PlaylistItemTest, ResolvedAbsolutePath) {
  testing_support::TemporaryDirectory folder;
  std::filesystem::create_directories(folder / "first");
  std::filesystem::create_directories(folder / "second");
  const auto touch = [](const std::filesystem::path& path) { std::ofstream(path) << "x"; };
  platform::UserDefaults defaults("");
  auto entry = [](const std::string& folderID, const std::filesystem::path& local) {
    return platform::Value(platform::Dictionary{{"mediaFolderUniqueID", platform::Value(folderID)},
                                                {"equivalentLocalPath", platform::Value(local.string())}});
  };
  // The "OTHER" entry comes first to show that entries for a different folder are skipped, and the
  // two "FOLDER-1" entries show that their order in the array counts.
  defaults.setObject(platform::Array{entry("OTHER", folder / "elsewhere"), entry("FOLDER-1", folder / "first"),
                                     entry("FOLDER-1", folder / "second")},
                     kMediaFoldersLocalEquivalentPathsKey);

  PlaylistItem item;
  item.setAbsolutePathToMediaItem((folder / "node" / "clip.mov").string());
  item.setRelativePathToMediaItem("clip.mov");
  item.setMediaFolderUniqueID("FOLDER-1");

  // Two matching entries and no file at either: the second candidate.
  EXPECT_EQ(item.resolvedAbsolutePath(defaults), folder / "second" / "clip.mov");
  touch(folder / "first" / "clip.mov");
  EXPECT_EQ(item.resolvedAbsolutePath(defaults), folder / "first" / "clip.mov");
  // The folder of the absolute path is created only at this point, so the checks above ran without
  // a file there. Once the file exists, it takes precedence over the copy in "first".
  std::filesystem::create_directories(folder / "node");
  touch(folder / "node" / "clip.mov");
  EXPECT_EQ(item.resolvedAbsolutePath(defaults), folder / "node" / "clip.mov");
  EXPECT_EQ(item.resolvedURL(defaults), folder / "node" / "clip.mov");

  // No matching entry: the absolute path, found or not.
  item.setMediaFolderUniqueID("NONE");
  item.setAbsolutePathToMediaItem("/nowhere/clip.mov");
  EXPECT_EQ(item.resolvedAbsolutePath(defaults), "/nowhere/clip.mov");
  item.setAbsolutePathToMediaItem("");
  EXPECT_EQ(item.resolvedURL(defaults), std::nullopt);
}

TEST(PlaylistItemTest, AccessorRefersWithoutOwning) {
  PlaylistItemAccessor empty;
  EXPECT_EQ(empty.playlistItem(), nullptr);

  auto item = std::make_shared<PlaylistItem>();
  PlaylistItemAccessor accessor;
  accessor.setPlaylistItem(item);
  PlaylistItemAccessor copy = accessor;
  EXPECT_EQ(copy.playlistItem(), item);
  // A count of one shows that neither the accessor nor its copy holds a share of the item.
  EXPECT_EQ(item.use_count(), 1);

  auto other = std::make_shared<PlaylistItem>();
  accessor.setPlaylistItem(other);  // re-pointing the one does not move the copy
  EXPECT_EQ(accessor.playlistItem(), other);
  EXPECT_EQ(copy.playlistItem(), item);
  // This releases the only owner, so the item is destroyed and the copy must answer null instead
  // of a dangling pointer. Callers have to check the result each time they ask.
  item.reset();
  EXPECT_EQ(copy.playlistItem(), nullptr);
}

}  // namespace
}  // namespace nodes
