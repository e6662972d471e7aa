// The catalogue's SQLite file: rows keep their values and types, writes only
// happen inside a transaction, and a refused row takes the whole transaction
// back with it.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "nodes/catalogue/ClipCatalogueStore.h"
#include "tests/common/TemporaryDirectory.h"

namespace nodes {
namespace {

using namespace clipinfo;
using platform::Status;
using platform::Value;

// A row holding every Clip attribute.
CatalogueRow fullRow(const std::string& uniqueID) {
  // The mix of values matters more than any one of them: non-ASCII paths, a negative integer,
  // whole and fractional doubles, a negative double, both booleans, and a date 123,456
  // microseconds past the second. A column that rounds, truncates or re-encodes its value breaks
  // the comparison in the reopening test.
  return {
      {kUniqueID, Value(uniqueID)},
      {kNodeUniqueID, Value("node-1")},
      {kNodeName, Value("Studio")},
      {kMediaItemUniqueID, Value("ITEM-0000-0000-0000-0001-A")},
      {kMediaFolderUniqueID, Value("folder-1")},
      {kMediaFolderPath, Value("/media")},
      {kAbsolutePathToMediaItem, Value("/media/news/été.mov")},
      {kRelativePathToMediaItem, Value("/news/été.mov")},
      {kDisplayName, Value("News")},
      {kStartTimeCode, Value("10:00:00:00")},
      {kValidationStatus, Value(std::int64_t{3})},
      {kInvalidReason, Value(std::int64_t{-1})},
      {kOnline, Value(true)},
      {catalogue::kZira, Value(false)},
      {kFinderLabelIndex, Value(std::int64_t{6})},
      {kFinderLabelName, Value("Red")},
      {kFramesPerSecond, Value(29.97)},
      {kDropFrame, Value(true)},
      {kLastModificationDate, Value(platform::Date(std::chrono::microseconds(1'700'000'000'123'456)))},
      {kLastModificationDateString, Value("2023-11-14 22:13")},
      {catalogue::kVideoCodec, Value(std::int64_t{0x61766331})},
      {kVideoCodecDescription, Value("H.264")},
      {kLanguagesDescription, Value("en-fr")},
      {kNaturalVideoSizeWidth, Value(1920.0)},
      {kNaturalVideoSizeHeight, Value(1080.0)},
      {kDisplayVideoSizeWidth, Value(960.0)},
      {kDisplayVideoSizeHeight, Value(540.0)},
      {kDisplayVideoOriginX, Value(12.5)},
      {kDisplayVideoOriginY, Value(-4.0)},
      {kMediaFileDurationInSeconds, Value(61.5)},
      {kDurationInSeconds, Value(30.25)},
      {kHasInPoint, Value(true)},
      {kHasOutPoint, Value(false)},
      {kInPointInSeconds, Value(1.5)},
      {kOutPointInSeconds, Value(0.0)},
  };
}

// Gives each test its own folder with one open store in it. Tests write through insert() or their
// own performTransaction call, because the store refuses writes made outside a transaction.
class ClipCatalogueStoreTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests use store_ without
  // checking it for null.
  void SetUp() override {
    auto opened = ClipCatalogueStore::open(folder_ / "store.sql");
    ASSERT_TRUE(opened.ok()) << opened.error().describe();
    store_ = std::move(*opened);
  }

  // The status that insertClip returns inside the lambda decides whether the transaction is kept,
  // and a refusal comes back to the caller as the status of the whole transaction.
  Status insert(const CatalogueRow& row) {
    return store_->performTransaction([&] { return store_->insertClip(row); });
  }

  // Declared before store_ so that it is destroyed after it: members go in reverse order, and the
  // database must be closed before its folder object goes away.
  testing_support::TemporaryDirectory folder_;
  std::unique_ptr<ClipCatalogueStore> store_;
};

TEST_F(ClipCatalogueStoreTest, RowsKeepEveryValueAndTypeAcrossReopening) {
  const CatalogueRow row = fullRow("clip-1");
  ASSERT_TRUE(insert(row).ok());
  // Closes the first connection, so that the row read below can only come from the file.
  store_.reset();
  auto reopened = ClipCatalogueStore::open(folder_ / "store.sql");
  ASSERT_TRUE(reopened.ok()) << reopened.error().describe();
  // An empty predicate selects every row, so the size check also shows that reopening added none.
  auto rows = (*reopened)->fetchClips({});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  // Compares whole rows, so an attribute that is lost, added or changed in type or value fails
  // here without being named.
  EXPECT_EQ(rows->front(), row);
}

// Covers two ways of having no value: the display name is given as null, while the other
// attributes are not given at all. Text, flags and numbers then read as "", false and 0.0.
TEST_F(ClipCatalogueStoreTest, MissingAttributesReadAsTheirEmptyValues) {
  ASSERT_TRUE(insert({{kUniqueID, Value("clip-1")}, {kDisplayName, Value()}}).ok());
  auto rows = store_->fetchClips({.uniqueID = "clip-1"});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  const CatalogueRow& row = rows->front();
  EXPECT_EQ(row.at(kDisplayName), Value(""));
  EXPECT_EQ(row.at(kOnline), Value(false));
  EXPECT_EQ(row.at(kDurationInSeconds), Value(0.0));
  // The date and the codec have no empty value to stand in for them, so their keys are left out of
  // the row. A reader has to look for the key before calling at() on it.
  EXPECT_FALSE(row.count(kLastModificationDate));
  EXPECT_FALSE(row.count(catalogue::kVideoCodec));
}

TEST_F(ClipCatalogueStoreTest, WritesOutsideATransactionAreRefused) {
  // The writes return different types. Those of updateClip and deleteClips are reduced to their
  // error, so that one loop can check all five. The table is empty throughout, which shows that
  // the missing transaction is reported even when there is no row to change.
  const std::vector<std::pair<const char*, std::function<Status()>>> writes = {
      {"insertClip", [&] { return store_->insertClip(fullRow("clip-1")); }},
      {"updateClip",
       [&]() -> Status {
         auto r = store_->updateClip("clip-1", {{kOnline, Value(false)}});
         return r.ok() ? Status() : r.error();
       }},
      {"deleteClips",
       [&]() -> Status {
         auto r = store_->deleteClips({});
         return r.ok() ? Status() : r.error();
       }},
      {"setAttributes",
       [&] {
         return store_->setAttributes("clip-1", {{"a", Value("b")}});
       }},
      {"insertMetadata", [&] { return store_->insertMetadata({}); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    Status status = write();
    ASSERT_FALSE(status.ok());
    // The code is checked as well as the failure, since a write could also fail for another
    // reason, such as an incomplete row.
    EXPECT_TRUE(status.error().is(kClipCatalogueErrorDomain, ClipCatalogueErrorCode::NotInTransaction));
  }
}

// Each case runs a good insert, a good update and then a bad insert in one transaction, and
// expects the store to be back at the single "existing" row afterwards.
TEST_F(ClipCatalogueStoreTest, ARefusedRowTakesTheWholeTransactionBack) {
  ASSERT_TRUE(insert(fullRow("existing")).ok());
  // spoil changes one attribute of a row that is otherwise complete, so the expected code can only
  // come from that change.
  struct Case {
    const char* name;
    std::function<void(CatalogueRow&)> spoil;
    ClipCatalogueErrorCode code;
  };
  // The out-of-range status is 1 << 31 = 2147483648, one more than the largest signed 32-bit
  // value, 2147483647. It is still an integer, so it breaks a constraint and is not a wrong type.
  const std::vector<Case> cases = {
      {"empty unique ID", [](CatalogueRow& r) { r[kUniqueID] = Value(""); },
       ClipCatalogueErrorCode::ConstraintViolated},
      {"no unique ID", [](CatalogueRow& r) { r.erase(kUniqueID); }, ClipCatalogueErrorCode::ConstraintViolated},
      {"taken unique ID", [](CatalogueRow& r) { r[kUniqueID] = Value("existing"); },
       ClipCatalogueErrorCode::ConstraintViolated},
      {"32-bit status out of range", [](CatalogueRow& r) { r[kValidationStatus] = Value(std::int64_t{1} << 31); },
       ClipCatalogueErrorCode::ConstraintViolated},
      {"text in a number", [](CatalogueRow& r) { r[kDurationInSeconds] = Value("long"); },
       ClipCatalogueErrorCode::WrongType},
      {"number in a text", [](CatalogueRow& r) { r[kDisplayName] = Value(5); }, ClipCatalogueErrorCode::WrongType},
      {"text in a flag", [](CatalogueRow& r) { r[kOnline] = Value("YES"); }, ClipCatalogueErrorCode::WrongType},
      {"array as a codec", [](CatalogueRow& r) { r[catalogue::kVideoCodec] = Value(platform::Array{}); },
       ClipCatalogueErrorCode::WrongType},
      {"unknown attribute", [](CatalogueRow& r) { r["clipInfoColour"] = Value("red"); },
       ClipCatalogueErrorCode::UnknownAttribute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogueRow bad = fullRow("bad");
    c.spoil(bad);
    // The good writes come first so that there is something to undo. If the bad row were inserted
    // first, the case would pass even without a rollback.
    Status status = store_->performTransaction([&]() -> Status {
      if (Status good = store_->insertClip(fullRow("good")); !good.ok()) return good;
      if (auto changed = store_->updateClip("existing", {{kDisplayName, Value("Changed")}}); !changed.ok()) {
        return changed.error();
      }
      // Returning the refusal from the lambda is what makes performTransaction roll back the two
      // writes before it.
      return store_->insertClip(bad);
    });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, static_cast<std::int64_t>(c.code)) << status.error().describe();
    // Only "existing" may remain. A "good" row left behind would also collide with the insert of
    // the same ID in the next case.
    EXPECT_EQ(*store_->countClips(), 1);
    EXPECT_EQ(store_->fetchClips({.uniqueID = "existing"})->front().at(kDisplayName), Value("News"));
  }
}

TEST_F(ClipCatalogueStoreTest, ANonDatabaseFileIsRefusedAndLeftAsItWas) {
  const auto file = folder_ / "notes.sql";
  // 4096 bytes of 'x' lack the header that SQLite looks for at the start of a database file.
  const std::string contents(4096, 'x');
  // The temporary stream is destroyed at the end of this statement, so the contents are flushed
  // and the file closed before the store tries to open it.
  std::ofstream(file, std::ios::binary) << contents;
  auto opened = ClipCatalogueStore::open(file);
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().is(kClipCatalogueErrorDomain, ClipCatalogueErrorCode::CannotOpen))
      << opened.error().describe();
  std::ifstream in(file, std::ios::binary);
  // Comparing the whole file catches a header written over the start as well as a change in
  // length.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), contents);
}

}  // namespace
}  // namespace nodes
