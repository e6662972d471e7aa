// Conversion of playlist document entries into catalogue clips: the older
// entry layout, the path cache, attributes and in and out points, skipped
// entries and what is handed back to the catalogue.

#include <gtest/gtest.h>

#include <map>

#include "nodes/media/ClipInfoKeys.h"
#include "nodes/catalogue/PlaylistConversion.h"

namespace nodes {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// Answers a clip for the paths it knows; records every question and store.
class FakeConversionCatalogue final : public PlaylistConversionCatalogue {
 public:
  // Registers a clip under its path; a second call for the same path replaces the first. Both
  // identifiers are derived from the path, so two items built for one path start out with the same
  // uniqueID and the same playbackUniqueID.
  void addClip(const std::string& path, double durationInSeconds, Dictionary attributes = {}) {
    PlaylistItemFields fields;
    fields.uniqueID = "clip:" + path;
    fields.playbackUniqueID = "entry:" + path;
    fields.absolutePathToMediaItem = path;
    fields.mediaItemDurationInSeconds = durationInSeconds;
    fields.attributes = std::move(attributes);
    clips_[path] = fields;
  }

  // The question is noted before the lookup, so paths that turn out to be unknown are recorded
  // too. An unknown path gives null, which is how a test makes an entry unusable. The last
  // argument is neither used nor recorded.
  std::shared_ptr<PlaylistItem> playlistItemWithNodeUniqueID(const std::string& nodeUniqueID,
                                                             const std::string& absolutePath,
                                                             const std::optional<std::string>& mediaItemUniqueID,
                                                             const std::optional<std::string>&) override {
    // A missing media item identifier is written as "-", giving for example "NODE-A /media/a.mov
    // -".
    questions.push_back(nodeUniqueID + " " + absolutePath + " " + mediaItemUniqueID.value_or("-"));
    auto found = clips_.find(absolutePath);
    if (found == clips_.end()) return nullptr;
    // A new object is built for every question, so two entries can share an object only if the
    // conversion itself reuses it.
    return std::make_shared<PlaylistItem>(found->second);
  }
  // Keeps one element per call, not per clip, so tests can tell a call with an empty batch from no
  // call at all. The shared pointers are kept as handed over, which lets tests compare object
  // identity.
  void addOrUpdateClips(const std::vector<std::shared_ptr<PlaylistItem>>& clips) override { stored.push_back(clips); }

  std::vector<std::string> questions;
  std::vector<std::vector<std::shared_ptr<PlaylistItem>>> stored;

 private:
  std::map<std::string, PlaylistItemFields> clips_;
};

// Builds a document in the current layout, with the entries keyed by their position from 0 without
// gaps. An empty list leaves only the settings. A test that needs a gap adds a further key to the
// result.
Dictionary currentDocument(std::vector<Value> entries) {
  Dictionary document{{"Document Settings", Value(Dictionary{{"PlaylistUniqueID", Value("PL-1")}})}};
  for (std::size_t i = 0; i < entries.size(); ++i) document[documentClipKey(static_cast<int>(i))] = entries[i];
  return document;
}

// An item without attributes is treated as having an empty dictionary. The result is returned by
// value because the dictionary it is read from is a temporary.
Value attributeOf(const PlaylistItem& item, const char* name) {
  return Value(item.attributes().value_or(Dictionary{}))[name];
}

// Each row gives an older entry and the full dictionary expected from it. The in and out flags are
// written even when there is no point, while the path and the point values appear only when the
// entry has them. A mode given as the text "4" counts like the number 4, but a point given as the
// text "3" does not count. Volume becomes text with one decimal: 0.25 gives "0.2" and "1.25" gives
// "1.2". Only a logo setting of false leaves an attribute; true adds none.
TEST(PlaylistConversionTest, ConvertsOlderEntries) {
  struct Case {
    const char* name;
    Dictionary older;
    Dictionary expected;
  } cases[] = {
      {"empty entry",
       {},
       {{clipinfo::kHasInPoint, Value(false)},
        {clipinfo::kHasOutPoint, Value(false)},
        {clipinfo::kAttributes,
         Value(Dictionary{{"Clip End Behaviour", Value("Normal")}, {"Reverse Field Order", Value("Normal")}})}}},
      {"looping clip with points, logo off and volume",
       {{"File Path", Value("/media/a.mov")},
        {"Playback Mode", Value(4)},
        {"Should Overlay Logo", Value(false)},
        {"Reverse Field Order", Value(true)},
        {"In Point", Value(1.5)},
        {"Out Point", Value(9)},
        {"Volume", Value(0.25)}},
       {{clipinfo::kAbsolutePathToMediaItem, Value("/media/a.mov")},
        {clipinfo::kInPointInSeconds, Value(1.5)},
        {clipinfo::kHasInPoint, Value(true)},
        {clipinfo::kOutPointInSeconds, Value(9)},
        {clipinfo::kHasOutPoint, Value(true)},
        {clipinfo::kAttributes, Value(Dictionary{{"Clip End Behaviour", Value("Loop")},
                                                 {"Overlay Logo", Value("None")},
                                                 {"Reverse Field Order", Value("Reversed")},
                                                 {"Audio Volume", Value("0.2")}})}}},
      {"logo on, mode given as text, points not numbers",
       {{"Should Overlay Logo", Value(true)},
        {"Playback Mode", Value("4")},
        {"In Point", Value("3")},
        {"Out Point", Value(Array{})},
        {"Volume", Value("1.25")}},
       {{clipinfo::kHasInPoint, Value(false)},
        {clipinfo::kHasOutPoint, Value(false)},
        {clipinfo::kAttributes, Value(Dictionary{{"Clip End Behaviour", Value("Loop")},
                                                 {"Reverse Field Order", Value("Normal")},
                                                 {"Audio Volume", Value("1.2")}})}}},
  };
  for (const Case& c : cases) {
    // Puts the row's name into any failure message, as the comparison below is the same line for
    // all rows.
    SCOPED_TRACE(c.name);
    // Whole dictionaries are compared, so a key too many fails as well as a missing one. EXPECT
    // lets the remaining rows run after a failure.
    EXPECT_EQ(Value(zrxlItemDictWithZRXVItemDict(c.older)), Value(c.expected));
  }
}

// Takes an older document through the whole way: layout detection, entry conversion and the
// building of items.
TEST(PlaylistConversionTest, OlderDocumentGivesLoopingClipWithoutZeroInPoint) {
  FakeConversionCatalogue catalogue;
  // With a length of 20 seconds the out point at 12 lies inside the file and is kept.
  catalogue.addClip("/media/a.mov", 20.0);
  const Dictionary document{
      {"Document Settings", Value(Dictionary{{"Loop", Value(true)}})},
      {"Clip 0", Value(Dictionary{{"File Path", Value("/media/a.mov")},
                                  {"Playback Mode", Value(4)},
                                  {"In Point", Value(0)},
                                  {"Out Point", Value(12.0)}})},
  };
  // Checked first, because the results below mean something only if the document is recognised as
  // the older layout.
  ASSERT_TRUE(isOlderPlaylistLayout(document));

  const auto items = playlistItemsArrayFromDict(document, "NODE-A", catalogue);

  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(attributeOf(*items[0], kClipEndBehaviourAttribute), Value("Loop"));
  EXPECT_FALSE(items[0]->hasInPoint());  // 0 is not after the start
  EXPECT_EQ(items[0]->outPointInSeconds(), 12.0);
  // The path stored under the older "File Path" key reached the catalogue, and no media item
  // identifier went with it.
  EXPECT_EQ(catalogue.questions, std::vector<std::string>{"NODE-A /media/a.mov -"});
}

// Two entries name one file but carry different points. The catalogue is asked once; the second
// item must be a separate object, so that setting its points leaves the first item and the stored
// clip alone.
TEST(PlaylistConversionTest, SamePathGivesCopiesOfOneClipAndStoresOnlyTheFirst) {
  FakeConversionCatalogue catalogue;
  catalogue.addClip("/media/a.mov", 30.0);
  auto entry = [](double in, double out) {
    return Value(Dictionary{{clipinfo::kAbsolutePathToMediaItem, Value("/media/a.mov")},
                            {clipinfo::kInPointInSeconds, Value(in)},
                            {clipinfo::kHasInPoint, Value(true)},
                            {clipinfo::kOutPointInSeconds, Value(out)},
                            {clipinfo::kHasOutPoint, Value(true)}});
  };

  // The points 2 to 10 and 4 to 20 all lie inside the 30 seconds of the clip, so none is dropped
  // for being out of bounds.
  const auto items = playlistItemsArrayFromDict(currentDocument({entry(2, 10), entry(4, 20)}), "NODE-A", catalogue);

  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(catalogue.questions.size(), 1u);  // the second entry came from the cache
  EXPECT_EQ(items[0]->uniqueID(), items[1]->uniqueID());
  // The fake would give "entry:/media/a.mov" to both, so the difference has to come from the
  // conversion giving the copy an identifier of its own.
  EXPECT_NE(items[0]->playbackUniqueID(), items[1]->playbackUniqueID());
  EXPECT_EQ(items[0]->inPointInSeconds(), 2.0);
  EXPECT_EQ(items[1]->inPointInSeconds(), 4.0);
  EXPECT_EQ(items[1]->outPointInSeconds(), 20.0);
  ASSERT_EQ(catalogue.stored.size(), 1u);
  ASSERT_EQ(catalogue.stored[0].size(), 1u);
  // Compares pointers: the catalogue receives the very object that is returned as the first item,
  // not a copy.
  EXPECT_EQ(catalogue.stored[0][0], items[0]);
  // Still 10, so the out point of 20 from the second entry was not written into the stored object.
  EXPECT_EQ(catalogue.stored[0][0]->outPointInSeconds(), 10.0);
}

// Positions 0 to 2 each fail in their own way: a path the catalogue does not know, a value that is
// no dictionary, and a path that is a number. They are passed over without ending the walk, so
// position 3 is still converted.
TEST(PlaylistConversionTest, SkipsUnusableEntriesAndStopsAtTheFirstMissingKey) {
  FakeConversionCatalogue catalogue;
  catalogue.addClip("/media/a.mov", 30.0);
  // This clip is known to the catalogue, so its absence from the result can only come from the
  // walk ending before its entry.
  catalogue.addClip("/media/b.mov", 30.0);
  Dictionary document = currentDocument({
      Value(Dictionary{{clipinfo::kAbsolutePathToMediaItem, Value("/media/unknown.mov")}}),
      Value("not an entry"),
      Value(Dictionary{{clipinfo::kAbsolutePathToMediaItem, Value(42)}}),
      Value(Dictionary{{clipinfo::kAbsolutePathToMediaItem, Value("/media/a.mov")}}),
  });
  // Positions 0 to 3 are filled and 4 is missing, so the entry at 5 is never reached.
  document["Clip 5"] = Value(Dictionary{{clipinfo::kAbsolutePathToMediaItem, Value("/media/b.mov")}});

  const auto items = playlistItemsArrayFromDict(document, "NODE-A", catalogue);

  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->absolutePathToMediaItem(), "/media/a.mov");
  ASSERT_EQ(catalogue.stored.size(), 1u);
  EXPECT_EQ(catalogue.stored[0].size(), 1u);

  // Without entries the result is empty and the catalogue gets no store call, not even one with an
  // empty batch.
  FakeConversionCatalogue empty;
  EXPECT_TRUE(playlistItemsArrayFromDict(currentDocument({}), "NODE-A", empty).empty());
  EXPECT_TRUE(empty.stored.empty());
}

// The catalogue's attributes form the base and the entry's are laid over them. A point needs both
// its flag and a position inside the file.
TEST(PlaylistConversionTest, EntryAttributesWinAndPointsAreBoundedByTheFile) {
  FakeConversionCatalogue catalogue;
  catalogue.addClip("/media/a.mov", 30.0, {{"Audio Volume", Value("0.5")}, {"Overlay Logo", Value("Top")}});
  catalogue.addClip("/media/b.mov", 30.0);
  const auto items = playlistItemsArrayFromDict(
      currentDocument({
          Value(Dictionary{{clipinfo::kAbsolutePathToMediaItem, Value("/media/a.mov")},
                           {clipinfo::kAttributes,
                            Value(Dictionary{{"Audio Volume", Value("0.8")}, {"Clip End Behaviour", Value("Rewind")}})},
                           {clipinfo::kOutPointInSeconds, Value(30.0)},  // not inside the file
                           {clipinfo::kHasOutPoint, Value(true)}}),
          Value(Dictionary{{clipinfo::kAbsolutePathToMediaItem, Value("/media/b.mov")},
                           {clipinfo::kAttributes, Value(Dictionary{{"Clip End Behaviour", Value("Hold Last Frame")}})},
                           {clipinfo::kInPointInSeconds, Value(5.0)},
                           {clipinfo::kHasInPoint, Value(false)}}),  // flag off: no point
      }),
      "NODE-A", catalogue);

  ASSERT_EQ(items.size(), 2u);
  // "0.8" from the entry replaces the catalogue's "0.5", and "Top" stays because the entry does
  // not mention the logo. The end behaviour "Rewind" is absent from the result, whereas "Hold Last
  // Frame" on the second item is kept.
  EXPECT_EQ(items[0]->attributes(),
            std::optional<Dictionary>(Dictionary{{"Audio Volume", Value("0.8")}, {"Overlay Logo", Value("Top")}}));
  EXPECT_FALSE(items[0]->hasOutPoint());
  EXPECT_EQ(attributeOf(*items[1], kClipEndBehaviourAttribute), Value("Hold Last Frame"));
  EXPECT_FALSE(items[1]->hasInPoint());
}

}  // namespace
}  // namespace nodes
