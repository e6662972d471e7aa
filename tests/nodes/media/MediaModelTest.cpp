// Media items, folders, attributes and local folder equivalents: new values,
// dictionary forms with good and bad input, archives, copies and locks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "nodes/media/Attribute.h"
#include "nodes/media/MediaFolder.h"
#include "nodes/media/MediaFolderLocalEquivalent.h"
#include "nodes/media/MediaItem.h"
#include "nodes/media/NodeModelErrors.h"
#include "nodes/media/Plugin.h"
#include "platform/plist/KeyedArchive.h"
#include "platform/application/UserDefaults.h"

namespace nodes {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The keys an error names as refused.
std::vector<std::string> refusedKeys(const platform::Status& status) {
  // Gives an empty list for an OK status. Otherwise the error has to carry an array of strings
  // under kNodeModelErrorKeysKey, because the lookup and both dereferences are unchecked. The keys
  // keep the error's own order, so callers can test that order with ElementsAre.
  std::vector<std::string> keys;
  if (status.ok()) return keys;
  for (const Value& key : *status.error().userInfo.at(kNodeModelErrorKeysKey).array()) keys.push_back(*key.string());
  return keys;
}

// Values here differ from the defaults that NewItemHasDocumentedValues pins, such as "H.264"
// against "Unknown" and 4 against -1, so a field lost in a round trip shows up as a difference.
// nodeUniqueID and initialized stay unset; the archive test sets them itself to show that they are
// dropped.
MediaItemInfo filledInfo() {
  MediaItemInfo info;
  info.uniqueID = "ITEM-1";
  info.mediaFolderPath = "/media/news";
  info.mediaFolderUniqueID = "FOLDER-1";
  info.absolutePath = "/media/news/a/clip.mov";
  info.relativePath = "/a/clip.mov";
  info.nodeName = "Node A";
  info.lastModificationDate = platform::Date(std::chrono::seconds(1'700'000'000));
  info.languagesArray = {"en", "fr"};
  info.displayName = "Clip";
  info.startTimeCode = "10:00:00:00";
  info.nodeMetadataDict = Dictionary{{"title", "News"}, {"rating", 3}};
  info.validationStatus = 2;
  info.durationInSeconds = 12.5;
  info.framesPerSecond = 29.97;
  info.dropFrame = true;
  info.videoCodec = 0x61766331;
  info.videoCodecDescription = "H.264";
  info.invalidReason = 4;
  info.finderLabelIndex = 3;
  info.finderLabelName = "Red";
  info.online = true;
  info.naturalVideoSizeWidth = 1920;
  info.naturalVideoSizeHeight = 1080;
  return info;
}

// Two kinds of empty are told apart here: uniqueID starts as none, while finderLabelName and
// nodeUniqueID start as empty strings. The dictionary form depends on this, since it leaves out
// fields that are none.
TEST(MediaItem, NewItemHasDocumentedValues) {
  const MediaItemInfo info = MediaItem().info();
  EXPECT_EQ(info.videoCodecDescription, "Unknown");
  EXPECT_EQ(info.startTimeCode, "00:00:00:00");
  EXPECT_EQ(info.invalidReason, -1);
  EXPECT_EQ(info.videoCodec, 0x3F3F3F3Fu);
  EXPECT_FALSE(info.uniqueID.has_value());
  EXPECT_EQ(info.finderLabelName, "");
  EXPECT_EQ(info.nodeUniqueID, "");
}

// "Red" is set first so that the final empty string must come from the nullopt call and not from
// the default.
TEST(MediaItem, FinderLabelNameNoneStoresEmptyString) {
  MediaItem item;
  item.setFinderLabelName("Red");
  item.setFinderLabelName(std::nullopt);
  EXPECT_EQ(item.finderLabelName(), "");
}

// Comparing the complete info structs, not single getters, makes the round trip fail for whichever
// field is lost or altered on the way through dictionary() and fromDictionary().
TEST(MediaItem, DictionaryRoundTripsAndLeavesOutNoneFields) {
  MediaItem item(filledInfo());
  const Dictionary dict = item.dictionary();
  EXPECT_EQ(dict.at("clipInfoVideoCodec"), Value(0x61766331u));
  EXPECT_EQ(dict.at("clipInfoNaturalVideoSizeWidth"), Value(1920.0));

  auto restored = MediaItem::fromDictionary(dict);
  EXPECT_EQ(restored->info(), item.info());

  // A new item writes no key for these optional fields, so a reader can tell "not set" from an
  // empty string. The start time code has a real default text and is therefore still written.
  const Dictionary empty = MediaItem().dictionary();
  for (const char* key : {"clipInfoMediaItemUniqueID", "clipInfoMediaFolderPath", "clipInfoNodeName",
                          "clipInfoAbsolutePathToMediaItem", "clipInfoDisplayName", "clipInfoLastModificationDate"}) {
    EXPECT_FALSE(empty.contains(key)) << key;
  }
  EXPECT_EQ(empty.at("clipInfoStartTimeCode"), Value("00:00:00:00"));
}

// One refused input: the dictionary key, the value given for it and the error code expected.
// WrongType covers values of an unusable kind, OutOfRange covers numbers that the field cannot
// accept.
struct BadField {
  const char* key;
  Value value;
  NodeModelErrorCode code;
};

TEST(MediaItem, BadDictionaryValuesKeepDefaultsAndAreNamed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The range rows sit outside what the fields accept: 1 << 40 is 1099511627776, too big for a
  // 32-bit integer, and 1 << 32 is 4294967296, one more than the largest unsigned 32-bit value.
  // 1e300 is a finite double and still refused as a width. In the languages row a single number
  // among the strings refuses the whole list.
  const BadField cases[] = {
      {"clipInfoMediaItemUniqueID", Value(5), NodeModelErrorCode::WrongType},
      {"clipInfoValidationStatus", Value("3"), NodeModelErrorCode::WrongType},
      {"clipInfoValidationStatus", Value(std::int64_t{1} << 40), NodeModelErrorCode::OutOfRange},
      {"clipInfoInvalidReason", Value(1e12), NodeModelErrorCode::OutOfRange},
      {"clipInfoVideoCodec", Value(-1), NodeModelErrorCode::OutOfRange},
      {"clipInfoVideoCodec", Value(std::int64_t{1} << 32), NodeModelErrorCode::OutOfRange},
      {"clipInfoDurationInSeconds", Value(nan), NodeModelErrorCode::OutOfRange},
      {"clipInfoDurationInSeconds", Value(-1.0), NodeModelErrorCode::OutOfRange},
      {"clipInfoFramesPerSecond", Value("25"), NodeModelErrorCode::WrongType},
      {"clipInfoNaturalVideoSizeWidth", Value(1e300), NodeModelErrorCode::OutOfRange},
      {"clipInfoDropFrame", Value("YES"), NodeModelErrorCode::WrongType},
      {"clipInfoLanguages", Value(Array{"en", 3}), NodeModelErrorCode::WrongType},
      {"clipInfoLanguages", Value("en"), NodeModelErrorCode::WrongType},
      {"clipInfoMetadata", Value(Array{}), NodeModelErrorCode::WrongType},
      {"clipInfoLastModificationDate", Value("2024-01-01"), NodeModelErrorCode::WrongType},
      {"clipInfoStartTimeCode", Value(platform::Data{1, 2}), NodeModelErrorCode::WrongType},
  };
  for (const BadField& bad : cases) {
    SCOPED_TRACE(std::string(bad.key) + " = " + bad.value.describe());
    // A fresh item for each case lets the last check compare against a default MediaItemInfo,
    // which proves that the refused value changed no field.
    MediaItem item;
    platform::Status status = item.setValuesFromDictionary(Dictionary{{bad.key, bad.value}});
    // This has to be an ASSERT because the following lines read status.error(). A failure here
    // ends the whole test, so later cases do not run; the trace above tells which case it was.
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().domain, kNodeModelErrorDomain);
    EXPECT_EQ(status.error().code, static_cast<std::int64_t>(bad.code));
    EXPECT_THAT(refusedKeys(status), ElementsAre(bad.key));
    EXPECT_NE(status.error().localizedDescription.find(bad.key), std::string::npos);
    EXPECT_EQ(item.info(), MediaItemInfo());
  }
}

TEST(MediaItem, GoodKeysApplyBesideBadOnesAndNumbersConvert) {
  MediaItem item;
  platform::Status status = item.setValuesFromDictionary(Dictionary{
      {"clipInfoDisplayName", "Good"},
      {"clipInfoDurationInSeconds", 10},  // an integer for a double
      {"clipInfoValidationStatus", 7.0},  // an integral real for an int
      {"clipInfoDropFrame", 1},
      {"clipInfoOnline", "no"},
      {"clipInfoFinderLabelName", Dictionary{}},
  });
  // The matcher ignores order, so this test does not tie the error to a particular sequence of
  // keys.
  EXPECT_THAT(refusedKeys(status), UnorderedElementsAre("clipInfoOnline", "clipInfoFinderLabelName"));
  EXPECT_EQ(item.displayName(), "Good");
  EXPECT_EQ(item.durationInSeconds(), 10.0);
  EXPECT_EQ(item.validationStatus(), 7);
  EXPECT_TRUE(item.dropFrame());
  // The text "no" is refused, not read as a boolean; online is false because it kept its default.
  EXPECT_FALSE(item.online());
  EXPECT_TRUE(MediaItem().setValuesFromDictionary({}).ok());
}

// Google Test builds a new fixture object for each test, so the registry starts out fresh and
// SetUp registers MediaItem before the test body runs. The unarchiving calls below are handed this
// registry to rebuild the item.
class MediaItemArchive : public ::testing::Test {
 protected:
  void SetUp() override { MediaItem::registerArchiveClass(registry_); }
  platform::KeyedArchiveRegistry registry_;
};

TEST_F(MediaItemArchive, RoundTripsEveryFieldButNodeIDAndInitialized) {
  MediaItemInfo info = filledInfo();
  info.nodeUniqueID = "NODE-1";
  info.initialized = true;
  // The item is built after both extra fields are set, so the archive is made from an item that
  // really holds "NODE-1" and true.
  MediaItem item(info);

  platform::Result<std::string> bytes = platform::archivedData(item);
  ASSERT_TRUE(bytes.ok()) << bytes.error().describe();
  auto restored = platform::unarchiveAs<MediaItem>(*bytes, registry_);
  ASSERT_TRUE(restored.ok()) << restored.error().describe();

  // The same struct now becomes the expected result: the two fields that do not survive archiving
  // go back to their defaults, and the rest must come back unchanged.
  info.nodeUniqueID = "";
  info.initialized = false;
  EXPECT_EQ((*restored)->info(), info);
}

// Archives are stricter than dictionaries. setValuesFromDictionary keeps the default for a
// mistyped key and applies the rest, whereas here one mistyped key makes unarchiving fail and no
// item is returned.
TEST_F(MediaItemArchive, MistypedKeyRefusesTheArchiveWithItsLocation) {
  platform::Result<Value> archive = platform::archive(MediaItem(filledInfo()));
  ASSERT_TRUE(archive.ok());
  // The fields of the archived item sit directly under "$top", so replacing one entry there gives
  // a well-formed archive with text where a number belongs.
  Value tampered = *archive;
  (*(*tampered.dictionary())["$top"].dictionary())["clipInfoDurationInSeconds"] = "long";

  auto restored = platform::unarchiveAs<MediaItem>(tampered, registry_);
  ASSERT_FALSE(restored.ok());
  EXPECT_EQ(restored.error().domain, platform::kKeyedArchiveErrorDomain);
  EXPECT_NE(restored.error().localizedDescription.find("clipInfoDurationInSeconds"), std::string::npos);
}

TEST(MediaItem, CopySharesNothingWithItsSource) {
  MediaItem source(filledInfo());
  auto copy = source.copy();
  // The edits are made in place on the array and the dictionary, which would reach the source if
  // the copy shared either container with it.
  copy->update([](MediaItemInfo& info) {
    info.languagesArray.push_back("de");
    info.nodeMetadataDict["title"] = "Changed";
  });
  EXPECT_THAT(source.languagesArray(), ElementsAre("en", "fr"));
  EXPECT_EQ(source.nodeMetadataDict().at("title"), Value("News"));
}

// The result is exactly -1, 0 or 1. An item without a path sorts before one that has a path, as
// the last check shows.
TEST(MediaItem, ComparesByAbsolutePath) {
  MediaItem a, b, none;
  a.setAbsolutePath("/media/a.mov");
  b.setAbsolutePath("/media/b.mov");
  EXPECT_EQ(a.compareByAbsolutePath(b), -1);
  EXPECT_EQ(b.compareByAbsolutePath(a), 1);
  EXPECT_EQ(a.compareByAbsolutePath(a), 0);
  EXPECT_EQ(none.compareByAbsolutePath(a), -1);
}

// Makes a new object on each call, so two items with the same unique ID are still different
// pointers. The removal and replacement tests below rely on that.
std::shared_ptr<MediaItem> itemWithID(const std::string& uniqueID) {
  auto item = std::make_shared<MediaItem>();
  item->setUniqueID(uniqueID);
  return item;
}

TEST(MediaFolder, NewFolderAndDictionaryRoundTrip) {
  MediaFolder folder;
  EXPECT_FALSE(folder.uniqueID().has_value());
  EXPECT_EQ(folder.lastChangeNumber(), 0u);
  EXPECT_FALSE(folder.initialized());
  EXPECT_EQ(folder.mediaItemsCount(), 0u);
  // A new folder writes just its three non-optional fields; the unique ID and the path are none
  // and leave no key behind.
  EXPECT_EQ(folder.dictionary(), (Dictionary{{"mediaFolderLastChangeNumber", 0},
                                             {"mediaFolderInitialized", false},
                                             {"mediaFolderIsCaseSensitive", false}}));

  folder.setUniqueID("F1");
  folder.setPath("/media/news");
  folder.setLastChangeNumber(42);
  folder.setInitialized(true);
  folder.setCaseSensitive(true);
  auto restored = MediaFolder::fromDictionary(folder.dictionary());
  // Comparing the two dictionary forms covers the five fields set above in one step.
  EXPECT_EQ(restored->dictionary(), folder.dictionary());
  EXPECT_EQ(restored->lastChangeNumber(), 42u);
}

TEST(MediaFolder, BadDictionaryValuesKeepFieldValues) {
  MediaFolder folder;
  // 9 is set beforehand so that the test can tell "keeps the current value" from "goes back to the
  // default 0" when -5 is refused.
  folder.setLastChangeNumber(9);
  platform::Status status = folder.setValuesFromDictionary(Dictionary{
      {"mediaFolderUniqueID", "F1"},
      {"mediaFolderPath", 3},
      {"mediaFolderLastChangeNumber", -5},
      {"mediaFolderInitialized", "YES"},
  });
  // ElementsAre fixes the order of the refused keys too: path, change number, initialized.
  // Reordering the checks in the loading code can therefore break this test.
  EXPECT_THAT(refusedKeys(status),
              ElementsAre("mediaFolderPath", "mediaFolderLastChangeNumber", "mediaFolderInitialized"));
  EXPECT_EQ(folder.uniqueID(), "F1");
  EXPECT_FALSE(folder.path().has_value());
  EXPECT_EQ(folder.lastChangeNumber(), 9u);
  EXPECT_FALSE(folder.initialized());
}

// first and twin are different objects with the same ID "A". Removing by pointer takes out first
// and leaves other and twin; removing by ID takes out both and leaves just other.
TEST(MediaFolder, RemovesItemsByIdentityAndByUniqueID) {
  MediaFolder folder;
  auto first = itemWithID("A");
  auto twin = itemWithID("A");
  auto other = itemWithID("B");
  folder.setMediaItems({first, other, twin});

  folder.removeMediaItem(first);
  EXPECT_EQ(folder.mediaItems(), (MediaFolder::MediaItems{other, twin}));
  folder.setMediaItems({first, other, twin});
  folder.removeMediaItemWithUniqueID("A");
  EXPECT_EQ(folder.mediaItems(), (MediaFolder::MediaItems{other}));
}

// The queue of items to save holds one item per unique ID, so an item without an ID is refused
// with false. Traced through: b and a give 2 entries, a second "A" replaces the first and the
// count stays 2, removing b leaves 1, and taking the items leaves 0.
TEST(MediaFolder, ItemsToSaveAreKeyedByUniqueIDAndTakenAtOnce) {
  MediaFolder folder;
  EXPECT_FALSE(folder.addMediaItemToSave(std::make_shared<MediaItem>()));  // no unique ID
  auto a = itemWithID("A");
  auto b = itemWithID("B");
  EXPECT_TRUE(folder.addMediaItemToSave(b));
  EXPECT_TRUE(folder.addMediaItemToSave(a));
  EXPECT_TRUE(folder.addMediaItemToSave(itemWithID("A")));  // replaces
  EXPECT_EQ(folder.mediaItemsToSaveCount(), 2u);
  folder.removeMediaItemToSave(*b);
  EXPECT_EQ(folder.mediaItemsToSaveCount(), 1u);
  auto taken = folder.takeMediaItemsToSave();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0]->uniqueID(), "A");
  // The item handed out is the later "A", not the object a that was queued first: adding the same
  // ID again swaps the object and does not keep the old one.
  EXPECT_NE(taken[0], a);
  EXPECT_EQ(folder.mediaItemsToSaveCount(), 0u);
}

// The copy goes deeper than the collections: the items in it are new objects as well. Renaming the
// copy's first item leaves the source's item without a display name, and emptying the copy's save
// queue leaves the source's entry in place.
TEST(MediaFolder, CopyHasItsOwnCollectionsAndItems) {
  MediaFolder source;
  auto item = itemWithID("A");
  source.addMediaItem(item);
  source.addMediaItemToSave(itemWithID("S"));

  auto copy = source.copy();
  copy->addMediaItem(itemWithID("B"));
  copy->firstMediaItem()->setDisplayName("changed");
  copy->takeMediaItemsToSave();

  EXPECT_EQ(source.mediaItems(), (MediaFolder::MediaItems{item}));
  EXPECT_FALSE(item->displayName().has_value());
  EXPECT_EQ(source.mediaItemsToSaveCount(), 1u);
}

// The polling thread fills a folder while the main thread reads it.
TEST(MediaFolder, CollectionsMayBeChangedAndReadFromTwoThreads) {
  MediaFolder folder;
  constexpr int kItems = 500;
  std::thread filler([&] {
    for (int i = 0; i < kItems; ++i) {
      auto item = itemWithID(std::to_string(i));
      folder.addMediaItem(item);
      // The item is changed after the folder already holds it, so the main thread may call
      // online() on it at the same moment. This exercises the locking of the item as well as that
      // of the folder.
      item->setOnline(true);
      folder.addMediaItemToSave(item);
      // Items leave the folder's list but stay queued for saving, which is why the final counts
      // are 0 and kItems.
      folder.removeMediaItem(item);
    }
  });
  // What the reader sees depends on thread timing, so this sum is not checked; it gives the reads
  // a result to feed into.
  std::size_t seen = 0;
  for (int i = 0; i < kItems; ++i) {
    for (const auto& item : folder.mediaItems()) seen += item->online() ? 1 : 0;
    seen += folder.mediaItemsToSave().size() > 0 ? 1 : 0;
  }
  // The exact counts below hold once the filler thread has finished, so the join must come before
  // them. The IDs run from "0" to "499" without repeats, so no queued item replaces another and
  // 500 remain.
  filler.join();
  EXPECT_EQ(folder.mediaItemsCount(), 0u);
  EXPECT_EQ(folder.takeMediaItemsToSave().size(), static_cast<std::size_t>(kItems));
  (void)seen;
}

TEST(Attribute, ValueFallsBackToDefaultWhichIsNotSentToTheNode) {
  Attribute attribute;
  attribute.setName("Audio Volume");
  attribute.setDefaultValue("1.0");
  EXPECT_EQ(attribute.value(), "1.0");
  // With just a default there is nothing to send, so the result is none and not an empty
  // dictionary.
  EXPECT_FALSE(attribute.dictionaryForNode().has_value());

  attribute.setValue("0.5");
  EXPECT_EQ(attribute.value(), "0.5");
  EXPECT_EQ(attribute.dictionaryForNode(), (Dictionary{{"Audio Volume", "0.5"}}));
  EXPECT_EQ(attribute.displayName(), "Audio Volume");  // the name when there is no display name
}

TEST(Attribute, PossibleValuesAreKeptSortedWithNumbers) {
  Attribute attribute;
  attribute.setPossibleValues(std::vector<std::string>{"Logo 10", "logo 2", "None", "Logo 1"});
  // The order ignores case and compares digits as numbers, so "logo 2" comes before "Logo 10".
  // Plain character order would give "Logo 1", "Logo 10", "None", "logo 2".
  EXPECT_THAT(*attribute.possibleValues(), ElementsAre("Logo 1", "logo 2", "Logo 10", "None"));
}

TEST(Attribute, DictionaryRoundTripsAndBadKeysAreRefused) {
  Attribute attribute;
  attribute.setName("Overlay Logo");
  attribute.setDisplayName("Logo");
  attribute.setDefaultValue("None");
  attribute.setPluginName("Logos");
  attribute.setValueType("MultipleValues");
  attribute.setPossibleValues(std::vector<std::string>{"None", "Big"});
  attribute.setIsWritable(true);
  attribute.setValue("Big");

  const Dictionary dict = attribute.dictionary();
  // The dictionary describes the attribute but not its chosen value, so "Big" is missing here
  // although it was set. That is why the next check compares dictionaries, which do not show the
  // lost value.
  EXPECT_FALSE(dict.contains("value"));
  auto restored = Attribute::fromDictionary(dict);
  EXPECT_EQ(restored->dictionary(), dict);
  EXPECT_EQ(Attribute().dictionary(), (Dictionary{{"isWritable", false}}));

  Attribute bad;
  // One element that is not text refuses the whole list of possible values, which then stays none.
  // The text "true" is not accepted as a boolean.
  platform::Status status = bad.setValuesFromDictionary(Dictionary{
      {"name", "Speed"}, {"attributePossibleValues", Array{"1", Dictionary{}}}, {"isWritable", "true"}});
  EXPECT_THAT(refusedKeys(status), ElementsAre("attributePossibleValues", "isWritable"));
  EXPECT_EQ(bad.name(), "Speed");
  EXPECT_FALSE(bad.possibleValues().has_value());
  EXPECT_FALSE(bad.isWritable());
}

// With case ignored, plain text order would put "input 10" first because '1' sorts before '2'.
// Comparing the digits as the numbers 2 and 10 gives the order expected here. Only display names
// are set, so the comparison has to use those.
TEST(Attribute, CompareByNameIgnoresCaseAndOrdersNumbers) {
  Attribute a, b;
  a.setDisplayName("Input 2");
  b.setDisplayName("input 10");
  EXPECT_EQ(a.compareByName(b), -1);
  EXPECT_EQ(b.compareByName(a), 1);
}

TEST(Attribute, CopySharesNothingWithItsSource) {
  Attribute source;
  source.setPossibleValues(std::vector<std::string>{"A"});
  auto copy = source.copy();
  copy->setPossibleValues(std::vector<std::string>{"B", "C"});
  copy->setValue("B");
  EXPECT_THAT(*source.possibleValues(), ElementsAre("A"));
  // valueAsSet() reports just what was set, without the fallback to the default that value() has,
  // so none here proves that the copy's "B" did not reach the source.
  EXPECT_FALSE(source.valueAsSet().has_value());
}

// Attributes with a badge of their own show it when their value is not neutral. Others share the
// "Attribute" badge, as "Speed" does in the first row. For dark mode "Dark" is added to the names,
// and the vector comparison makes the order of the images count.
TEST(Attribute, BadgeImagesForAttributes) {
  struct Case {
    Dictionary attributes;
    bool dark;
    std::vector<std::string> images;
  };
  const Case cases[] = {
      {{{"Clip End Behaviour", "Loop"}, {"Speed", "2"}}, false, {"Loop", "Attribute"}},
      {{{"Clip End Behaviour", "Loop"}, {"Speed", "2"}}, true, {"LoopDark", "AttributeDark"}},
      {{{"Alpha Key", "On"}, {"Audio Source", "Input 1"}, {"Audio Volume", "0.5"}, {"Overlay Logo", "Big"},
        {"Reverse Field Order", "Reversed"}},
       false,
       {"Key", "AudioInput", "Volume", "Logo", "ReverseFieldsOrder"}},
      // Listed names at their neutral values show nothing, nor the other badge.
      {{{"Alpha Key", "Off"}, {"Audio Source", "Player"}, {"Audio Volume", "1.0"}, {"Clip End Behaviour", "Normal"},
        {"Overlay Logo", "None"}, {"Reverse Field Order", "Normal"}},
       false,
       {}},
      {{}, false, {}},
      {{{"Audio Volume", 1.0}}, false, {"Volume"}},  // not the text "1.0"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Attribute::imagesForAttributes(c.attributes, c.dark), c.images) << Value(c.attributes).describe();
  }
}

TEST(Plugin, HoldsItsAttributes) {
  Plugin plugin;
  EXPECT_TRUE(plugin.attributes().empty());
  plugin.setName("Logos");
  plugin.addAttribute(std::make_shared<Attribute>());
  // A null attribute is ignored, so the size below is 1 and readers of the list do not meet this
  // null pointer.
  plugin.addAttribute(nullptr);
  EXPECT_EQ(plugin.attributes().size(), 1u);
  EXPECT_EQ(plugin.name(), "Logos");
}

TEST(MediaFolderLocalEquivalent, DictRoundTripAndLoadKeepsMissingAndMistypedKeys) {
  MediaFolderLocalEquivalent equivalent;
  // Unlike the optional fields of items and folders, an unset node name is written as an empty
  // string and its key is present.
  EXPECT_EQ(equivalent.dict().at("nodeName"), Value(""));
  equivalent.setNodeName("Node A");
  equivalent.setNodeUniqueID("N1");
  equivalent.setMediaFolderPath("/media/news");
  equivalent.setEquivalentLocalPath("/mnt/news");
  equivalent.setMediaFolderUniqueID("F1");
  MediaFolderLocalEquivalent restored;
  ASSERT_TRUE(restored.loadFromDict(equivalent.dict()).ok());
  EXPECT_EQ(restored, equivalent);

  // Loading into an object that is already filled shows the three outcomes together: the mistyped
  // path keeps "/mnt/news", the good node name becomes "B", and the keys that are missing are not
  // reported as errors.
  platform::Status status = restored.loadFromDict(Dictionary{{"equivalentLocalPath", 7}, {"nodeName", "B"}});
  EXPECT_THAT(refusedKeys(status), ElementsAre("equivalentLocalPath"));
  EXPECT_EQ(restored.equivalentLocalPath(), "/mnt/news");
  EXPECT_EQ(restored.nodeName(), "B");
}

class LocalEquivalentDefaults : public ::testing::Test {
 protected:
  platform::UserDefaults defaults_{std::filesystem::path()};
};

TEST_F(LocalEquivalentDefaults, SavedListSkipsEntriesThatAreNotDictionaries) {
  defaults_.setObject(Array{Dictionary{{"mediaFolderUniqueID", "F1"}, {"equivalentLocalPath", "/mnt/a"}}, "junk", 3,
                            Dictionary{{"mediaFolderUniqueID", 9}}},
                      kMediaFoldersLocalEquivalentPathsKey);
  auto saved = MediaFolderLocalEquivalent::savedEquivalents(defaults_);
  // Four entries were stored. The text and the number are skipped, and both dictionaries are kept,
  // even the one whose folder ID is a number: that entry loads with an empty ID and does not drop
  // out.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].equivalentLocalPath(), "/mnt/a");
  EXPECT_EQ(saved[1].mediaFolderUniqueID(), "");

  defaults_.setObject("not a list", kMediaFoldersLocalEquivalentPathsKey);
  EXPECT_TRUE(MediaFolderLocalEquivalent::savedEquivalents(defaults_).empty());
}

// Candidates for a folder ID come from the saved entries with that ID, in saved order. "/mnt/a/"
// and "/news/clip.mov" meet with a single slash although both bring one. The "F2" entry does not
// match, and noPath matches but has no local path, so it yields no candidate.
TEST_F(LocalEquivalentDefaults, CandidatesFollowTheSavedOrderAndJoinPathComponents) {
  MediaFolderLocalEquivalent first, other, second, noPath;
  first.setMediaFolderUniqueID("F1");
  first.setEquivalentLocalPath("/mnt/a/");
  other.setMediaFolderUniqueID("F2");
  other.setEquivalentLocalPath("/mnt/other");
  second.setMediaFolderUniqueID("F1");
  second.setEquivalentLocalPath("/mnt/b");
  noPath.setMediaFolderUniqueID("F1");
  MediaFolderLocalEquivalent::saveEquivalents({first, other, second, noPath}, defaults_);

  // The entry without a path is still saved and loaded; it is left out when candidates are built,
  // not when the list is stored.
  EXPECT_EQ(MediaFolderLocalEquivalent::savedEquivalents(defaults_).size(), 4u);
  EXPECT_THAT(MediaFolderLocalEquivalent::candidateLocalPaths(defaults_, "F1", "/news/clip.mov"),
              ElementsAre("/mnt/a/news/clip.mov", "/mnt/b/news/clip.mov"));
  EXPECT_TRUE(MediaFolderLocalEquivalent::candidateLocalPaths(defaults_, "F9", "clip.mov").empty());
}

}  // namespace
}  // namespace nodes
