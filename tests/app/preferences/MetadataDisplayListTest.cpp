// The metadata display list: first-run and stored loading, show and hide,
// add and remove, row moves, restore, export and import. Every change the
// clip inspector must follow rewrites both defaults and is announced.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/preferences/MetadataRowDrag.h"
#include "platform/plist/PropertyList.h"
#include "tests/app/preferences/PreferencesFixture.h"

namespace app::preferences {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// An entry whose key is missing or not text becomes "?", so the result keeps one element per entry
// and a bad entry shows up in the comparison at its own position.
std::vector<std::string> keysOf(const platform::Array& entries) {
  std::vector<std::string> keys;
  for (const platform::Value& entry : entries) keys.push_back(entry["key"].stringOr("?"));
  return keys;
}

// Adds ways to seed and read the stored order. storedOrder() reads the defaults while list() reads
// the controller, so a test can check the stored and the live list separately.
class MetadataListTest : public PreferencesFixture {
 protected:
  // Six entries "k0" ... "k5", stored in that order.
  void storeSixEntries() {
    // The order default is a dictionary from decimal position to key, so this stores {"0": "k0",
    // ... "5": "k5"}. None of these keys occurs in smallMetadataTables().
    platform::Dictionary order;
    for (int i = 0; i < 6; ++i) order[std::to_string(i)] = "k" + std::to_string(i);
    defaults.setObject(order, kMetadataOrderDictKey);
  }
  // Rebuilds the order by looking up "0", "1" and so on up to the size, since text keys would sort
  // "10" before "2". The positions must therefore run from 0 without a gap. An absent dictionary
  // gives an empty list.
  std::vector<std::string> storedOrder() const {
    const platform::Dictionary order = defaults.dictionaryForKey(kMetadataOrderDictKey).value_or(platform::Dictionary{});
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < order.size(); ++i) keys.push_back(order.at(std::to_string(i)).stringOr("?"));
    return keys;
  }
  MetadataDisplayList& list() { return controller->metadata(); }
};

// With nothing stored, the order comes from the first table of smallMetadataTables() and the show
// values from the second. Loading writes the order back but neither the show values nor a
// notification.
TEST_F(MetadataListTest, FirstRunWritesTheOrderOnly) {
  load();
  EXPECT_THAT(keysOf(list().metadataArray()), ElementsAre("artist", "encoder", "title"));
  EXPECT_THAT(storedOrder(), ElementsAre("artist", "encoder", "title"));
  EXPECT_FALSE(defaults.objectForKey(kMetadataShowDictKey).isDictionary());
  // "artist" has no entry in the show table, so a missing value counts as hidden. Comparing the
  // whole dictionary also rules out extra fields.
  EXPECT_EQ(list().metadataArray()[0], platform::Value(platform::Dictionary{
                                           {"key", "artist"}, {"description", "Artist"}, {"show", false}}));
  EXPECT_EQ(list().metadataArray()[2]["show"], platform::Value(true));
  EXPECT_EQ(metadataChanges, 0);
}

// Stored values win over the tables: "title" is stored as hidden although the first-run table
// shows it. "unknown" is in no table and has no stored show value, so its entry keeps its place
// but holds nothing except the key.
TEST_F(MetadataListTest, StoredListKeepsItsOrderAndShowValues) {
  defaults.setObject(platform::Dictionary{{"0", "title"}, {"1", "unknown"}, {"2", "artist"}}, kMetadataOrderDictKey);
  defaults.setObject(platform::Dictionary{{"title", false}, {"artist", true}}, kMetadataShowDictKey);
  load();
  EXPECT_THAT(keysOf(list().metadataArray()), ElementsAre("title", "unknown", "artist"));
  EXPECT_EQ(list().metadataArray()[1], platform::Value(platform::Dictionary{{"key", "unknown"}}));
  EXPECT_EQ(list().metadataArray()[2]["show"], platform::Value(true));
  EXPECT_EQ(controller->tableValue(kMetadataTableViewOutlet, 0, "description"), platform::Value("Title"));
  EXPECT_TRUE(controller->tableValue(kMetadataTableViewOutlet, 0, "").isNone());
}

// Row 2 is "title", which starts as shown, so writing false is a real change. Only the show column
// is announced: the new description reaches the live entry but leaves the count at 1.
TEST_F(MetadataListTest, HidingAnEntryWritesNoAndAnnouncesIt) {
  load();
  controller->setTableValue(kMetadataTableViewOutlet, 2, "show", false);
  EXPECT_EQ(defaults.dictionaryForKey(kMetadataShowDictKey)->at("title"), platform::Value(false));
  EXPECT_EQ(metadataChanges, 1);
  controller->setTableValue(kMetadataTableViewOutlet, 2, "description", "Name");
  EXPECT_EQ(list().metadataArray()[2]["description"], platform::Value("Name"));
  EXPECT_EQ(metadataChanges, 1);
}

// The count goes up once for each opening of the sheet and once for each change that is stored: 1
// for the cancelled sheet, 2 for the second opening, 3 for the added entry and 4 for the removal.
TEST_F(MetadataListTest, AddSheetAnnouncesWhenOpenedAndStoresTheNewEntryAsHidden) {
  load();
  controller->segmentClicked(kMetadataSegmentedControlOutlet, kAddSegment);
  EXPECT_EQ(metadataChanges, 1) << "opening the sheet announces the list";
  EXPECT_TRUE(controller->sheetDidEnd(kMetadataPanelOutlet, kSheetCancel));
  EXPECT_EQ(list().metadataArray().size(), 3u);

  controller->segmentClicked(kMetadataSegmentedControlOutlet, kAddSegment);
  // A refused OK returns false and leaves the sheet in use, so the fields below are filled and
  // confirmed without another click on Add.
  EXPECT_FALSE(controller->sheetDidEnd(kMetadataPanelOutlet, kSheetOK)) << "no key";
  controller->fieldTextChanged(kMetadataKeyTextFieldOutlet, "date");
  controller->fieldTextChanged(kMetadataDescritionTextFieldOutlet, "Date");
  EXPECT_TRUE(controller->sheetDidEnd(kMetadataPanelOutlet, kSheetOK));
  EXPECT_THAT(storedOrder(), ElementsAre("artist", "encoder", "title", "date"));
  EXPECT_EQ(defaults.dictionaryForKey(kMetadataShowDictKey)->at("date"), platform::Value(false));
  EXPECT_EQ(metadataChanges, 3);

  // Rows 0 and 3 are "artist" and the new "date". Both go in one step with a single notification,
  // and their show values are removed too, which leaves two.
  controller->tableSelectionChanged(kMetadataTableViewOutlet, {0, 3});
  controller->segmentClicked(kMetadataSegmentedControlOutlet, kRemoveSegment);
  EXPECT_THAT(storedOrder(), ElementsAre("encoder", "title"));
  EXPECT_EQ(defaults.dictionaryForKey(kMetadataShowDictKey)->size(), 2u);
  EXPECT_EQ(metadataChanges, 4);
  EXPECT_FALSE(controller->control(kMetadataSegmentedControlOutlet).enabled);
}

// The drop row is counted in the list as it stood before the move, from 0 for the front to 6 for
// the end. Dragged rows above it no longer count once they are taken out: for {1, 5} dropped at 3,
// one row lies above, so both go in at position 2 of k0 k2 k3 k4, giving k0 k2 k1 k5 k3 k4.
// Dropping a row on itself keeps the order but is still written and announced.
TEST_F(MetadataListTest, DroppedRowsMoveBetweenRowsAndBothListsAreRewritten) {
  struct Row {
    std::vector<std::size_t> dragged;
    std::size_t dropRow;
    std::vector<std::string> order;
  };
  const Row rows[] = {
      {{1, 2}, 5, {"k0", "k3", "k4", "k1", "k2", "k5"}},
      {{4}, 0, {"k4", "k0", "k1", "k2", "k3", "k5"}},
      {{0}, 6, {"k1", "k2", "k3", "k4", "k5", "k0"}},
      {{1, 5}, 3, {"k0", "k2", "k1", "k5", "k3", "k4"}},  // a selection on both sides of the drop
      {{2}, 2, {"k0", "k1", "k2", "k3", "k4", "k5"}},
  };
  for (const Row& row : rows) {
    // The defaults outlive each pass, so the order is stored afresh; otherwise a row would start
    // from the previous row's result.
    storeSixEntries();
    // Cleared so that the six show values checked below must come from this drop and not from an
    // earlier pass.
    defaults.removeObjectForKey(kMetadataShowDictKey);
    load();
    // The counter is never reset between passes, so each one compares with its own starting value.
    const int before = metadataChanges;
    platform::Result<std::string> dragged = archivedRowIndexes(row.dragged);
    ASSERT_TRUE(dragged.ok());
    EXPECT_TRUE(controller->acceptMetadataDrop(*dragged, row.dropRow)) << row.dropRow;
    EXPECT_THAT(storedOrder(), ElementsAreArray(row.order)) << "drop at " << row.dropRow;
    EXPECT_EQ(defaults.dictionaryForKey(kMetadataShowDictKey).value_or(platform::Dictionary{}).size(), 6u);
    EXPECT_EQ(metadataChanges, before + 1);
  }
  EXPECT_FALSE(controller->acceptMetadataDrop("not an archive", 0));
  EXPECT_TRUE(PreferencesWindowController::validateMetadataDrop(true, false));
  EXPECT_FALSE(PreferencesWindowController::validateMetadataDrop(true, true));
  EXPECT_FALSE(PreferencesWindowController::validateMetadataDrop(false, false));
}

// The third table of smallMetadataTables() is the restored list. Each answer is queued before the
// call because the alert is shown and answered inside restoreMetadata().
TEST_F(MetadataListTest, RestoreAsksThenReplacesTheListAndAnnouncesIt) {
  storeSixEntries();
  load();
  alerts->queueResponse(foundation::kAlertFirstButtonReturn);  // Cancel
  controller->restoreMetadata();
  ASSERT_EQ(alerts->alerts().size(), 1u);
  EXPECT_EQ(alerts->alerts()[0].title, kRestoreMetadataTitle);
  EXPECT_EQ(alerts->alerts()[0].message, kRestoreMetadataMessage);
  EXPECT_THAT(alerts->alerts()[0].buttonTitles, ElementsAre("Cancel", "Restore"));
  EXPECT_EQ(storedOrder().size(), 6u);
  EXPECT_EQ(metadataChanges, 0);

  alerts->queueResponse(foundation::kAlertSecondButtonReturn);
  controller->restoreMetadata();
  EXPECT_THAT(storedOrder(), ElementsAre("comment", "title"));
  // Restored entries are stored as hidden, even "title", which the first-run table shows.
  // Comparing the whole dictionary also rules out values left over for k0 to k5.
  EXPECT_EQ(*defaults.dictionaryForKey(kMetadataShowDictKey),
            (platform::Dictionary{{"comment", false}, {"title", false}}));
  EXPECT_EQ(metadataChanges, 1);
}

TEST_F(MetadataListTest, ExportedListImportsBackAndHostileFilesChangeNothing) {
  load();
  // Makes the exported list differ from the first-run one, so the import at the end can only pass
  // if the show value really travels through the file.
  controller->setTableValue(kMetadataTableViewOutlet, 0, "show", true);
  const std::filesystem::path exported = home / "list.plist";
  controller->exportMetadata(exported);
  const platform::Array saved = list().metadataArray();

  // The temporary stream is destroyed at the end of its statement, so the file is flushed and
  // closed before the path is handed on. Binary mode keeps the bytes as given.
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(home / name, std::ios::binary) << bytes;
    return home / name;
  };
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
  struct Row {
    const char* what;
    std::filesystem::path path;
  };
  // Each row breaks one condition. The last is a well-formed empty array whose padding alone
  // equals the limit, so the markup around it pushes the file over.
  const Row hostile[] = {
      {"missing", home / "absent.plist"},
      {"not a property list", write("text.plist", "key=title\n")},
      {"truncated", write("cut.plist", head + "<array><dict><key>key</key>")},
      {"a dictionary", write("dict.plist", head + "<dict><key>key</key><string>x</string></dict></plist>")},
      {"an entry that is text", write("text-entry.plist", head + "<array><string>title</string></array></plist>")},
      {"an entry without key", write("no-key.plist", head + "<array><dict><key>show</key><true/></dict></array></plist>")},
      {"a key that is a number",
       write("number-key.plist", head + "<array><dict><key>key</key><integer>3</integer></dict></array></plist>")},
      {"larger than 1 MiB", write("large.plist", head + "<array>" + std::string(kMaxMetadataImportBytes, ' ') +
                                                      "</array></plist>")},
  };
  // Already 1 here, from the show value set before the export.
  const int before = metadataChanges;
  for (const Row& row : hostile) {
    const std::size_t alertsBefore = alerts->alerts().size();
    controller->importMetadata(row.path);
    // Asserted rather than expected, because back() on the next line needs at least one alert.
    ASSERT_EQ(alerts->alerts().size(), alertsBefore + 1) << row.what;
    EXPECT_EQ(alerts->alerts().back().title, kMetadataImportFailedTitle) << row.what;
    EXPECT_EQ(list().metadataArray(), saved) << row.what;
  }
  EXPECT_EQ(metadataChanges, before);

  // An import replaces the list instead of merging into it. The unknown "extra" field is dropped,
  // and "date", which is in no table, gets neither a description nor a show value.
  controller->importMetadata(write("other.plist", head + "<array><dict><key>key</key><string>date</string>"
                                                         "<key>extra</key><data>AAAA</data></dict></array></plist>"));
  EXPECT_THAT(storedOrder(), ElementsAre("date"));
  EXPECT_EQ(list().metadataArray()[0], platform::Value(platform::Dictionary{{"key", "date"}}));
  controller->importMetadata(exported);
  EXPECT_EQ(list().metadataArray(), saved);
  EXPECT_THAT(storedOrder(), ElementsAre("artist", "encoder", "title"));
  EXPECT_EQ(defaults.dictionaryForKey(kMetadataShowDictKey)->at("artist"), platform::Value(true));
  // One notification for each of the two accepted files and none for the refused ones.
  EXPECT_EQ(metadataChanges, before + 2);
}

}  // namespace
}  // namespace app::preferences
