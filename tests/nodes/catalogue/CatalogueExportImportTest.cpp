// Export of the clip catalogue to an export folder and import back: the
// folder layout, progress, never touching what the export did not create,
// reported write failures, and imports that refuse bad folders and values
// without changing the catalogue.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include "nodes/catalogue/CatalogueExportFolder.h"
#include "nodes/catalogue/CatalogueTransfer.h"
#include "nodes/catalogue/CatalogueTransferErrors.h"
#include "nodes/catalogue/ClipCatalogue.h"
#include "nodes/catalogue/ClipCatalogueSchema.h"
#include "nodes/catalogue/ClipExportRecord.h"
#include "nodes/media/ClipInfoKeys.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/nodes/TestFileBytes.h"

namespace nodes {
namespace {

namespace fs = std::filesystem;
using platform::Array;
using platform::Dictionary;
using platform::Value;
using Progress = std::vector<std::pair<double, bool>>;

// Whole seconds: export files keep dates to the second.
const platform::Date kModified = platform::Date(std::chrono::sys_days{std::chrono::year{2021} / 6 / 30} +
                                                std::chrono::hours{14} + std::chrono::minutes{5});

// A row with a value of every kind.
CatalogueRow sampleRow(const std::string& uniqueID, const std::string& displayName) {
  using namespace clipinfo;
  // Holds only part of the attributes a clip can have, which lets the round trip show what an
  // absent one reads back as. The ID also goes into the path, so rows made with different IDs
  // differ in the path as well. The numbers are compared exactly after a round trip, so 29.97 must
  // come back as the very same double.
  return {{kUniqueID, Value(uniqueID)},
          {kNodeUniqueID, Value("NODE-A")},
          {kDisplayName, Value(displayName)},
          {kAbsolutePathToMediaItem, Value("/media/" + uniqueID + ".mov")},
          {kValidationStatus, Value(1)},
          {kFinderLabelIndex, Value(3)},
          {kOnline, Value(true)},
          {kFramesPerSecond, Value(29.97)},
          {kDisplayVideoSizeWidth, Value(1920.0)},
          {kInPointInSeconds, Value(1.25)},
          {kHasInPoint, Value(true)},
          {kLastModificationDate, Value(kModified)},
          {kLastModificationDateString, Value("2021-06-30 14:05")},
          {catalogue::kVideoCodec, Value(0x61706368)}};
}

// Dereferences the written result without a check, so pass only values the property list writer
// accepts. A string with a control character does not qualify; the write failure test hands such a
// row to the export instead.
std::string plistBytes(const Value& value) { return *platform::writePropertyList(value); }

// Directory iteration has no defined order, so the paths are sorted before they are compared.
// Subfolders are listed as well as files, but not `folder` itself, and each path starts with
// `folder`, so expectations must be built on that same prefix.
std::vector<fs::path> listing(const fs::path& folder) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// ---------------------------------------------------------------- the folder

TEST(CatalogueExportFolderTest, WritesTheLayoutWithProgressAndReadsItBack) {
  testing_support::TemporaryDirectory temp;
  const fs::path folder = temp / "Export";
  Progress progress;
  // Every call is kept in order, so the comparisons below catch a missing, repeated or swapped
  // report as well as a wrong percentage.
  auto record = [&](double percent, bool indeterminate) { progress.emplace_back(percent, indeterminate); };

  ASSERT_TRUE(
      exportAllDataToFolder(folder, {sampleRow("A1", "News"), sampleRow("B2", "Weather")}, kModified, record).ok());

  // With two clips each one is worth 50 percent: 0 at the start, 50 after the first, 100 after the
  // second. The last pair switches the indicator to open-ended, with its value back at 0.
  EXPECT_EQ(progress, (Progress{{0, false}, {50, false}, {100, false}, {0, true}}));
  EXPECT_EQ(exportInfosFromFolder(folder), std::optional<Dictionary>(Dictionary{{"Creation Date", Value(kModified)}}));
  // 100 is the one export version of those tried here that an import accepts; the table of
  // malformed folders below has 99 and 101 refused.
  EXPECT_EQ(*platform::readPropertyListFile(folder / "Clips" / "version.plist"),
            Value(Dictionary{{"version", Value(100)}}));
  platform::Result<std::vector<CatalogueRow>> rows = readExportFolder(folder);
  ASSERT_TRUE(rows.ok()) << rows.error().describe();
  // Stops the test unless there are exactly two rows, because the lines below index the second one
  // directly.
  ASSERT_EQ(rows->size(), 2u);
  // Every attribute comes back; those the row lacked as their empty value.
  EXPECT_EQ((*rows)[1].size(), catalogue::clipAttributes().size());
  // B2 was passed second and is looked for at index 1, so this also checks that the rows keep
  // their order through the files.
  for (const auto& [key, value] : sampleRow("B2", "Weather")) EXPECT_EQ((*rows)[1].at(key), value) << key;
  EXPECT_EQ((*rows)[1].at(clipinfo::kNodeName), Value(""));
  EXPECT_EQ((*rows)[1].at(clipinfo::kDropFrame), Value(false));

  // An empty catalogue: an empty array, progress only at 0 and then open-ended.
  progress.clear();
  ASSERT_TRUE(exportAllDataToFolder(temp / "Empty", {}, kModified, record).ok());
  EXPECT_EQ(progress, (Progress{{0, false}, {0, true}}));
  // The clips file has to exist even for an empty catalogue, since an import takes a folder
  // without it as malformed.
  EXPECT_EQ(*platform::readPropertyListFile(temp / "Empty" / "Clips" / "clips.plist"), Value(Array{}));
}

TEST(CatalogueExportFolderTest, NeverDeletesOrOverwritesWhatItDidNotCreate) {
  testing_support::TemporaryDirectory temp;
  const fs::path occupied = temp / "Documents";
  fs::create_directory(occupied);
  writeBytes(occupied / "notes.txt", "keep me");
  writeBytes(temp / "file", "a file");

  // Two ways for the destination to be taken: a folder that already has something in it, and a
  // plain file. An empty folder does not count as occupied; the next test exports into one and
  // gets as far as writing the clips file.
  for (const fs::path& path : {occupied, temp / "file"}) {
    SCOPED_TRACE(path.string());
    platform::Status exported = exportAllDataToFolder(path, {sampleRow("A1", "News")}, kModified);
    ASSERT_FALSE(exported.ok());
    EXPECT_TRUE(exported.error().is(kCatalogueTransferErrorDomain, CatalogueTransferErrorCode::ExportPathOccupied));
  }
  // The full listing shows that nothing was removed and also that no half-made "Clips" folder was
  // left behind. "Documents" sorts before "file" because upper case letters come first in the byte
  // order.
  EXPECT_EQ(listing(temp.path()), (std::vector<fs::path>{temp / "Documents", occupied / "notes.txt", temp / "file"}));

  // The export makes its own folder but not the parents of it, so a mistyped path fails instead of
  // growing a new tree. The row list is empty, so no clip value can be the cause of the failure.
  platform::Status noParent = exportAllDataToFolder(temp / "missing" / "Export", {}, kModified);
  ASSERT_FALSE(noParent.ok());
  EXPECT_TRUE(noParent.error().is(kCatalogueTransferErrorDomain, CatalogueTransferErrorCode::ExportFolderUncreatable));
}

TEST(CatalogueExportFolderTest, ReportsAWriteFailureAndRemovesOnlyItsOwnFiles) {
  testing_support::TemporaryDirectory temp;
  const fs::path emptyFolder = temp / "Chosen";
  fs::create_directory(emptyFolder);
  // XML cannot carry this control character, so "clips.plist" cannot be written.
  const std::vector<CatalogueRow> rows = {sampleRow("A1", "News\x01")};

  // The same failing export runs once into a folder that exists and is empty, and once into one
  // the export has to make. Both must report the same error, but they clean up differently, which
  // the listing after the loop checks.
  for (const fs::path& path : {emptyFolder, temp / "New"}) {
    SCOPED_TRACE(path.string());
    platform::Status exported = exportAllDataToFolder(path, rows, kModified);
    ASSERT_FALSE(exported.ok());
    EXPECT_TRUE(exported.error().is(kCatalogueTransferErrorDomain, CatalogueTransferErrorCode::ExportWriteFailed));
    // The error carries the full path of the file that failed, not just the folder, so a message
    // can name it.
    EXPECT_EQ(exported.error().userInfo.at(kCatalogueTransferPathKey),
              Value((path / "Clips" / "clips.plist").string()));
  }
  // The folder that was there stays (empty); the one the export made is gone.
  EXPECT_EQ(listing(temp.path()), std::vector<fs::path>{emptyFolder});
}

TEST(CatalogueExportFolderTest, RefusesTruncatedOrMalformedFolders) {
  const Dictionary good = exportDictionaryFromClipRow(sampleRow("A1", "News"));
  // Puts an untouched clip at index 0 and the changed copy at index 1, so an error that names clip
  // 1 proves the reader tells them apart. insert_or_assign is needed because the key may already
  // be in `good`, and insert would then keep the old value.
  auto withValue = [&](const char* key, Value value) {
    Dictionary clip = good;
    clip.insert_or_assign(key, std::move(value));
    return plistBytes(Value(Array{Value(good), Value(clip)}));
  };
  const std::string version100 = plistBytes(Value(Dictionary{{"version", Value(100)}}));
  const std::string goodClips = plistBytes(Value(Array{Value(good)}));
  using Code = CatalogueTransferErrorCode;
  // Each case spoils one file and gives valid bytes for the other, so the expected code can come
  // from one cause only. A truncated version file counts as missing, while a readable one with
  // another number counts as unsupported. The case beyond 32 bits uses 1 << 40, which is
  // 1099511627776, against a largest signed 32-bit value of 2147483647.
  struct Case {
    const char* name;
    std::optional<std::string> version;  // nullopt: no file
    std::optional<std::string> clips;
    Code code;
  } cases[] = {
      {"no version file", std::nullopt, goodClips, Code::ImportVersionMissing},
      {"truncated version file", version100.substr(0, version100.size() / 2), goodClips, Code::ImportVersionMissing},
      {"version 99", plistBytes(Value(Dictionary{{"version", Value(99)}})), goodClips, Code::ImportVersionUnsupported},
      {"version 101", plistBytes(Value(Dictionary{{"version", Value(101)}})), goodClips,
       Code::ImportVersionUnsupported},
      {"no clips file", version100, std::nullopt, Code::ImportClipsMalformed},
      {"truncated clips file", version100, goodClips.substr(0, goodClips.size() - 20), Code::ImportClipsMalformed},
      {"clips not an array", version100, plistBytes(Value(good)), Code::ImportClipsMalformed},
      {"clip not a dictionary", version100, plistBytes(Value(Array{Value(good), Value("clip")})),
       Code::ImportClipsMalformed},
      {"text in a number", version100, withValue(clipinfo::kFramesPerSecond, Value("25")), Code::ImportValueWrongType},
      {"text in a flag", version100, withValue(clipinfo::kOnline, Value("YES")), Code::ImportValueWrongType},
      {"text in a date", version100, withValue(clipinfo::kLastModificationDate, Value("2021-06-30")),
       Code::ImportValueWrongType},
      {"number in a text", version100, withValue(clipinfo::kDisplayName, Value(7)), Code::ImportValueWrongType},
      {"beyond 32 bits", version100, withValue(clipinfo::kValidationStatus, Value(std::int64_t{1} << 40)),
       Code::ImportValueWrongType},
      {"fraction in an integer", version100, withValue(clipinfo::kFinderLabelIndex, Value(2.5)),
       Code::ImportValueWrongType},
      {"array as codec", version100, withValue(catalogue::kVideoCodec, Value(Array{})), Code::ImportValueWrongType},
      {"no unique ID", version100, withValue(clipinfo::kUniqueID, Value("")), Code::ImportValueWrongType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TemporaryDirectory folder;
    // The files are written by hand, not by an export, so the folder that holds them must be made
    // first.
    fs::create_directory(folder / "Clips");
    if (c.version) writeBytes(folder / "Clips" / "version.plist", *c.version);
    if (c.clips) writeBytes(folder / "Clips" / "clips.plist", *c.clips);

    platform::Result<std::vector<CatalogueRow>> rows = readExportFolder(folder.path());

    ASSERT_FALSE(rows.ok());
    EXPECT_TRUE(rows.error().is(kCatalogueTransferErrorDomain, c.code)) << rows.error().describe();
    // Wrong values are the errors tied to one clip. Index 1 is the changed clip from withValue;
    // the valid one before it must not be blamed.
    if (c.code == Code::ImportValueWrongType) {
      EXPECT_EQ(rows.error().userInfo.at(kCatalogueTransferClipIndexKey), Value(1));
    }
  }
}

// ---------------------------------------------------------------- with the catalogue

class RecordingTransferDelegate final : public CatalogueTransferDelegate {
 public:
  // Stores the calls in the same form as the expected Progress lists, so the whole sequence can be
  // compared at once.
  void updateExportProgressIndicatorWithDoubleValue(double percent, bool indeterminate) override {
    progress.emplace_back(percent, indeterminate);
  }
  // Only the number of calls is kept; the flag passed in is ignored.
  void stopImportProgressionPanelEndModalSession(bool) override { ++panelsClosed; }
  void showMessageVantelioWillQuit() override { ++quits; }

  Progress progress;
  int panelsClosed = 0;
  int quits = 0;
};

class CatalogueTransferTest : public ::testing::Test {
 protected:
  // Each catalogue needs its own base folder, as a test opens a source and a target side by side.
  // The notification centre is passed by address; it belongs to the fixture and so outlives the
  // catalogues, which are locals of the test bodies.
  std::unique_ptr<ClipCatalogue> makeCatalogue(const fs::path& base) {
    ClipCatalogue::Options options;
    options.notificationCenter = &center_;
    options.bundleName = "Test";
    std::unique_ptr<ClipCatalogue> catalogue = ClipCatalogue::create(base, std::move(options));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has to return one.
    EXPECT_TRUE(catalogue->isEnabled());
    return catalogue;
  }

  // Inserts all rows in one transaction. A failed assertion here leaves only this helper, not the
  // test that called it.
  static void insert(ClipCatalogue& catalogue, const std::vector<CatalogueRow>& rows) {
    ClipCatalogueStore& store = *catalogue.store();
    ASSERT_TRUE(store
                    .performTransaction([&]() -> platform::Status {
                      for (const CatalogueRow& row : rows) {
                        // The first row that fails ends the loop, and its error becomes the result
                        // of the transaction block.
                        if (platform::Status inserted = store.insertClip(row); !inserted.ok()) return inserted;
                      }
                      return {};
                    })
                    .ok());
  }

  // Ordering by unique ID makes two catalogues comparable whatever order their clips were inserted
  // in.
  static std::vector<CatalogueRow> rowsOf(ClipCatalogue& catalogue) {
    ClipPredicate all;
    all.orderBy = ClipPredicate::Order::UniqueID;
    return *catalogue.store()->fetchClips(all);
  }

  platform::NotificationCenter center_;
  testing_support::TemporaryDirectory temp_;
  RecordingTransferDelegate delegate_;
};

TEST_F(CatalogueTransferTest, ExportThenImportRestoresEveryClip) {
  auto source = makeCatalogue(temp_ / "source");
  insert(*source, {sampleRow("A1", "News"), sampleRow("B2", "Weather")});
  CatalogueTransfer exporter(*source, &delegate_);
  ASSERT_TRUE(exporter.exportAllDataToFolder(temp_ / "Export").ok());
  EXPECT_EQ(delegate_.progress, (Progress{{0, false}, {50, false}, {100, false}, {0, true}}));
  // The counter is back at 0 once the export is over, in step with the last progress report.
  EXPECT_EQ(exporter.exportProgressCounter(), 0.0);

  auto target = makeCatalogue(temp_ / "target");
  // The target already holds A1 under another name, so the import meets one clip it must update
  // and one, B2, it must add.
  insert(*target, {sampleRow("A1", "Old name")});
  ClipCatalogueStore& store = *target->store();
  // Attributes are set apart from the row and are not part of the export made from the source, so
  // they show whether an update replaces the clip outright or only its exported values.
  ASSERT_TRUE(store.performTransaction([&] {
                     return store.setAttributes("A1", {{"Audio Volume", Value("0.5")}});
                   })
                  .ok());
  CatalogueTransfer importer(*target, &delegate_);
  platform::Status imported = importer.importAllDataFromFolder(temp_ / "Export", false);

  ASSERT_TRUE(imported.ok()) << imported.error().describe();
  // Comparing whole row lists covers both the values and the count: A1 must now be "News", and
  // there must be no second A1.
  EXPECT_EQ(rowsOf(*target), rowsOf(*source));
  // The clip already there took the imported values and kept its attributes.
  EXPECT_EQ(target->attributesForClipWithUniqueID("A1"), (Dictionary{{"Audio Volume", Value("0.5")}}));
  // The same delegate served the export and the import, so these totals cover both runs: one panel
  // closed and one quit message in all.
  EXPECT_EQ(delegate_.panelsClosed, 1);
  EXPECT_EQ(delegate_.quits, 1);
}

TEST_F(CatalogueTransferTest, EraseExistingKeepsOnlyTheImportedClips) {
  auto source = makeCatalogue(temp_ / "source");
  insert(*source, {sampleRow("A1", "News")});
  ASSERT_TRUE(CatalogueTransfer(*source, nullptr).exportAllDataToFolder(temp_ / "Export").ok());
  auto target = makeCatalogue(temp_ / "target");
  insert(*target, {sampleRow("Z9", "Local only")});

  // The last argument asks for the existing clips to be erased. Z9 is not in the export, so it
  // would survive without that and the comparison below would fail. Both transfers run without a
  // delegate.
  ASSERT_TRUE(CatalogueTransfer(*target, nullptr).importAllDataFromFolder(temp_ / "Export", true).ok());

  EXPECT_EQ(rowsOf(*target), rowsOf(*source));
}

TEST_F(CatalogueTransferTest, FailedImportChangesNothingKeepsPendingWritesAndDoesNotQuit) {
  auto target = makeCatalogue(temp_ / "target");
  insert(*target, {sampleRow("A1", "News")});
  // Taken before the two writes below are queued. The main loop is not run in this test, and the
  // stored rows are expected to match this copy at the end.
  const std::vector<CatalogueRow> before = rowsOf(*target);
  target->removeClipsWithUniqueIDs({"A1"});
  target->markAllClipsAsOffline();
  const std::size_t pending = target->pendingOperationCount() + (target->isBusy() ? 1 : 0);
  // Without a pending write the later comparison would be 0 against 0 and would prove nothing.
  ASSERT_GT(pending, 0u);

  // A valid new clip first, then one whose rate is text.
  const fs::path folder = temp_ / "Export";
  fs::create_directories(folder / "Clips");
  writeBytes(folder / "Clips" / "version.plist", plistBytes(Value(Dictionary{{"version", Value(100)}})));
  // The faulty clip comes second on purpose: an import that stored clips as it read them would
  // have added B2 before it met the error.
  Dictionary bad = exportDictionaryFromClipRow(sampleRow("C3", "Sport"));
  bad[clipinfo::kFramesPerSecond] = Value("25");
  writeBytes(folder / "Clips" / "clips.plist",
             plistBytes(Value(Array{Value(exportDictionaryFromClipRow(sampleRow("B2", "Weather"))), Value(bad)})));

  // Asks for erasing too, so A1 staying in place shows that a refused import does not get as far
  // as removing the existing clips.
  platform::Status imported = CatalogueTransfer(*target, &delegate_).importAllDataFromFolder(folder, true);

  ASSERT_FALSE(imported.ok());
  EXPECT_TRUE(imported.error().is(kCatalogueTransferErrorDomain, CatalogueTransferErrorCode::ImportValueWrongType));
  EXPECT_EQ(imported.error().userInfo.at(kCatalogueTransferKeyKey), Value(clipinfo::kFramesPerSecond));
  EXPECT_EQ(rowsOf(*target), before);
  EXPECT_EQ(target->pendingOperationCount() + (target->isBusy() ? 1 : 0), pending);
  // The progress panel must close after a failure as well, or the modal session would stay open.
  // The quit message belongs to a successful import and must not appear.
  EXPECT_EQ(delegate_.panelsClosed, 1);
  EXPECT_EQ(delegate_.quits, 0);
}

}  // namespace
}  // namespace nodes
