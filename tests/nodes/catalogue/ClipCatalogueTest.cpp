// The clip catalogue's set-up, its queue of write operations and their
// notifications: batch merges, deletes with their side rows, offline marks
// (from a change list and from a whole listing), failed saves and a store
// that cannot be opened.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "nodes/catalogue/ClipCatalogue.h"
#include "platform/plist/PropertyList.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/nodes/catalogue/ClipCatalogueFixture.h"

namespace nodes {
namespace {

using namespace clipinfo;
using catalogue_testing::ClipSample;
using catalogue_testing::makeClip;
using catalogue_testing::makeMediaItem;
using catalogue_testing::mediaItemID;
using catalogue_testing::MediaItemSample;
using catalogue_testing::strings;
using platform::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Opens a catalogue under the fixture's root for each test. Calls are wrapped in perform(), which
// runs the queued operations, and tests then check the rows in the store and the notifications
// collected in posted_.
class ClipCatalogueTest : public catalogue_testing::ClipCatalogueFixture {
 protected:
  // The failure message is built only when the assertion fails, so openError() is not dereferenced
  // for a catalogue that opened.
  void SetUp() override {
    catalogue_ = open();
    ASSERT_TRUE(catalogue_->isEnabled()) << catalogue_->openError()->describe();
  }

  // Passes all the samples in one call, so that they form a single batch and a single queued
  // operation. The cases on repeated and unsorted paths depend on that.
  void sync(const std::vector<MediaItemSample>& samples) {
    std::vector<std::shared_ptr<MediaItem>> items;
    for (const MediaItemSample& sample : samples) items.push_back(makeMediaItem(sample));
    perform([&] { catalogue_->addOrUpdateClipsWithMediaItems(items); });
  }

  // Reads straight from the store, past the queue, so it sees only what has been committed. A
  // failed read is recorded as a test failure and gives no rows.
  std::vector<CatalogueRow> rows(const ClipPredicate& predicate = {}) {
    auto fetched = catalogue_->store()->fetchClips(predicate);
    EXPECT_TRUE(fetched.ok());
    return fetched.ok() ? *fetched : std::vector<CatalogueRow>{};
  }

  std::unique_ptr<ClipCatalogue> catalogue_;
};

TEST_F(ClipCatalogueTest, ANewInstallationHasItsFoldersFilesAndAnEmptyStore) {
  EXPECT_EQ(catalogue_->rootPath(), root());
  EXPECT_TRUE(std::filesystem::is_regular_file(root() / "Private" / "MediaPrivateDataStore.sql"));
  EXPECT_TRUE(catalogue_->storeWasCreated());
  auto categories = platform::readPropertyListFile(root() / "Categories");
  ASSERT_TRUE(categories.ok());
  EXPECT_EQ((*categories)["dataBaseRoot"], Value(root().string()));
  auto version = platform::readPropertyListFile(root() / "Versions" / "MediaDatabaseVersion.plist");
  ASSERT_TRUE(version.ok());
  EXPECT_EQ((*version)["version"], Value(101));

  // The reset of a new installation marks nothing offline.
  perform([&] { catalogue_->markAllClipsAsOffline(); });
  EXPECT_THAT(changeNames(), IsEmpty());
  // The operation did run, as its started notification shows. It had no clips to change, so it
  // announced no change.
  EXPECT_EQ(count(catalogue::kStartedCoreDataOperationNotification), 1u);

  // The first catalogue is closed, then a second one finds the store file in place and must not
  // report it as new. An owner that trusts this flag would otherwise list every folder again.
  catalogue_.reset();
  EXPECT_FALSE(open()->storeWasCreated());
}

TEST_F(ClipCatalogueTest, AnOlderPreferencesFileBecomesTheCategoriesFileUnchanged) {
  catalogue_.reset();
  // SetUp has already written a Categories file. It has to go, so that the older Preferences file
  // is the only source of settings when the catalogue opens.
  std::filesystem::remove(root() / "Categories");
  const Value older(platform::Dictionary{{"dataBaseRoot", Value("/elsewhere")}, {"kept", Value(1)}});
  ASSERT_TRUE(platform::writePropertyListFile(root() / "Preferences", older).ok());
  catalogue_ = open();
  EXPECT_FALSE(std::filesystem::exists(root() / "Preferences"));
  // The root in the older file differs from the real one and it has an extra key. Comparing the
  // whole dictionary shows that neither was rewritten or dropped.
  EXPECT_EQ(*platform::readPropertyListFile(root() / "Categories"), older);
}

// A file is identified by its node and path together. The media item ID does not take part: two
// samples with one path and different IDs end up in one row.
TEST_F(ClipCatalogueTest, ABatchMakesOneClipPerFileWhateverItsOrderAndRepeats) {
  // stored is synced first and batch second. clips is the number of rows at the end, while added
  // and changed count the clip IDs in the batch's notifications.
  struct Case {
    const char* name;
    std::vector<MediaItemSample> stored;
    std::vector<MediaItemSample> batch;
    std::size_t clips;
    std::size_t added;
    std::size_t changed;
  };
  // For a stored path given twice, both samples land on the one existing row, so the result is 1
  // clip, 0 added and 1 changed: its ID is announced once. The mixed-case paths matter to a merge
  // over sorted lists. By bytes "B" (0x42) comes before "a" (0x61), and "é" (0xC3 0xA9) after
  // both, so sorting the batch and the stored rows by different rules would miss matches and
  // insert second rows.
  const std::vector<Case> cases = {
      {"a new path twice in one batch", {}, {{"/m/x.mov", mediaItemID(1)}, {"/m/x.mov", mediaItemID(2)}}, 1, 1, 0},
      {"a stored path twice in one batch",
       {{"/m/x.mov"}},
       {{"/m/x.mov", mediaItemID(1)}, {"/m/x.mov", mediaItemID(2)}},
       1,
       0,
       1},
      {"an unsorted batch over stored rows",
       {{"/m/b.mov"}, {"/m/a.mov"}, {"/m/\xC3\xA9t\xC3\xA9.mov"}, {"/m/B.mov"}},
       {{"/m/B.mov"}, {"/m/\xC3\xA9t\xC3\xA9.mov"}, {"/m/a.mov"}, {"/m/b.mov"}},
       4,
       0,
       4},
      {"paths that sort apart by case",
       {{"/m/a.mov"}, {"/m/B.mov"}},
       {{"/m/c.mov"}, {"/m/a.mov"}, {"/m/B.mov"}},
       3,
       1,
       2},
      {"the same path on another node", {{"/m/x.mov"}}, {{"/m/x.mov", mediaItemID(1), "node-2"}}, 2, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty store, and the catalogue has to be closed before its files are
    // deleted.
    catalogue_.reset();
    std::filesystem::remove_all(root());
    catalogue_ = open();
    if (!c.stored.empty()) sync(c.stored);
    // Drops the notifications of the first sync, so that only those of the batch are counted.
    posted_.clear();
    sync(c.batch);
    EXPECT_EQ(rows().size(), c.clips);
    const auto added = postedNamed(catalogue::kClipsAddedNotification);
    const auto changed = postedNamed(catalogue::kClipsDidChangeNotification);
    // A notification that was not posted counts as 0 clips. The check for empty also guards
    // front().
    EXPECT_EQ(added.empty() ? 0 : strings(added.front().object).size(), c.added);
    EXPECT_EQ(changed.empty() ? 0 : strings(changed.front().object).size(), c.changed);
    for (const CatalogueRow& row : rows()) EXPECT_EQ(row.at(kOnline), Value(true));
  }
}

TEST_F(ClipCatalogueTest, ASyncKeepsTheOperatorsEditsUnlessTheFileChangedLength) {
  sync({{"/m/x.mov"}});
  std::shared_ptr<PlaylistItem> clip = catalogue_->clipWithUniqueID(rows().front().at(kUniqueID).stringOr(""));
  ASSERT_TRUE(clip);
  clip->setInPointInSeconds(2.0);
  clip->setDisplayName("Morning news");
  // The edits are made on an object in memory and reach the store only through this operation.
  perform([&] { catalogue_->addOrUpdateClips({clip}); });

  // The last field is the duration in seconds. At 10.0 the file counts as unchanged in length, so
  // the in point at 2.0 stays.
  sync({{"/m/x.mov", mediaItemID(1), "node-1", "folder-1", 10.0}});
  std::shared_ptr<PlaylistItem> same = catalogue_->clipWithUniqueID(clip->uniqueID());
  EXPECT_EQ(same->inPointInSeconds(), 2.0);
  EXPECT_EQ(same->displayName(), "Morning news");

  // At 12.0 the length differs from the stored one, so the in point is dropped and the new
  // duration stored. The display name does not depend on the length and survives.
  sync({{"/m/x.mov", mediaItemID(1), "node-1", "folder-1", 12.0}});
  std::shared_ptr<PlaylistItem> longer = catalogue_->clipWithUniqueID(clip->uniqueID());
  EXPECT_FALSE(longer->hasInPoint());
  EXPECT_EQ(longer->mediaItemDurationInSeconds(), 12.0);
  EXPECT_EQ(longer->displayName(), "Morning news");
}

TEST_F(ClipCatalogueTest, AddOrUpdateClipsInsertsNewClipsAndLeavesTheFileOfKnownOnes) {
  perform([&] { catalogue_->addOrUpdateClips({makeClip({"clip-1", "/m/x.mov"})}); });
  // Has the ID of the stored clip but another path, which together with the new start time code
  // tests what an update may overwrite.
  std::shared_ptr<PlaylistItem> edited = makeClip({"clip-1", "/m/elsewhere.mov"});
  edited->setDisplayName("Renamed");
  edited->setMediaItemStartTimeCode("01:00:00:00");
  // One call with a known and a new clip makes one operation with two notifications, each holding
  // only its own clip's ID.
  perform([&] { catalogue_->addOrUpdateClips({edited, makeClip({"clip-2", "/m/y.mov"})}); });

  // Index 1 is the second call's notification, since the first call already announced "clip-1" as
  // added. The first call changed nothing, so the change is at index 0.
  EXPECT_THAT(strings(postedNamed(catalogue::kClipsAddedNotification).at(1).object), ElementsAre("clip-2"));
  EXPECT_THAT(strings(postedNamed(catalogue::kClipsDidChangeNotification).at(0).object), ElementsAre("clip-1"));
  // An update takes the display name from the clip passed in, but the path and start time code
  // describe the file and keep their stored values.
  const CatalogueRow row = rows({.uniqueID = "clip-1"}).at(0);
  EXPECT_EQ(row.at(kDisplayName), Value("Renamed"));
  EXPECT_EQ(row.at(kAbsolutePathToMediaItem), Value("/m/x.mov"));
  EXPECT_EQ(row.at(kStartTimeCode), Value("00:00:00:00"));
}

// Two clips, each with an attribute, a language and a metadata row.
class ClipCatalogueDeleteTest : public ClipCatalogueTest {
 protected:
  // The base has to open the catalogue first, since fill() writes to it.
  void SetUp() override {
    ClipCatalogueTest::SetUp();
    fill();
  }

  // A fresh catalogue holding the two clips.
  void restart() {
    // The order matters: close the store, delete its files, then open an empty one, into which
    // fill() can insert the same IDs again.
    catalogue_.reset();
    std::filesystem::remove_all(root());
    catalogue_ = open();
    fill();
  }

  // The side rows are written directly through the store in one transaction, so they need no
  // queued operation. Both clips get the same rows, which lets a test notice a delete that takes
  // too many as well as one that takes too few.
  void fill() {
    // The clips differ in media item, node and folder, so whichever of these a delete selects by,
    // it can match only "gone".
    storeClips(*catalogue_, {makeClip({"gone", "/m/a.mov", mediaItemID(1), "node-1", "folder-1"}),
                             makeClip({"kept", "/m/b.mov", mediaItemID(2), "node-2", "folder-2"})});
    ClipCatalogueStore& store = *catalogue_->store();
    ASSERT_TRUE(
        store
            .performTransaction([&]() -> platform::Status {
              for (const char* id : {"gone", "kept"}) {
                // Returning the first refusal rolls the transaction back and fails the assertion
                // around it, so no test starts from a partly filled store.
                if (auto s = store.setAttributes(id, {{"Clip End Behaviour", Value("Loop")}}); !s.ok()) return s;
                if (auto s = store.setLanguages(id, {"en"}); !s.ok()) return s;
                if (auto s = store.insertMetadata({{"ClipInfoUniqueID", Value(id)}, {"Key", Value("Title")}}); !s.ok())
                  return s;
              }
              return {};
            })
            .ok());
  }

  // Gives one entry for each side row and keeps repeats. Expecting exactly "kept" therefore checks
  // both the owner and that a single row is left.
  std::vector<std::string> owners(const std::vector<CatalogueRow>& sideRows, const char* key) {
    std::vector<std::string> ids;
    for (const CatalogueRow& row : sideRows) ids.push_back(row.at(key).stringOr(""));
    return ids;
  }
};

TEST_F(ClipCatalogueDeleteTest, DeletingAClipDeletesItsAttributeLanguageAndMetadataRows) {
  struct Case {
    const char* name;
    std::function<void()> remove;
    std::vector<std::string> announced;  // name, then its object's text
  };
  // The unknown ID is skipped without failing the delete of "gone". The media item is given with
  // the suffix "-other", which the stored ID does not have, so the match must ignore that part.
  // Deleting a folder announces the folder's ID as plain text, not a list of clips.
  const std::vector<Case> cases = {
      {"by unique ID",
       [&] {
         catalogue_->removeClipsWithUniqueIDs({"gone", "unknown"});
       },
       {"clipsDidChange", "gone"}},
      {"by media item",
       [&] { catalogue_->removeClipsWithMediaItemsUniqueIDs({mediaItemID(1, "-other")}); },
       {"clipsDidChange", "gone"}},
      {"by media folder",
       [&] { catalogue_->removeClipsWithMediaFolderUniqueID("folder-1"); },
       {"mediaFolderDeleted", "folder-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case uses what SetUp stored. Later ones need a new catalogue because the case
    // before them deleted "gone".
    if (&c != &cases.front()) restart();
    posted_.clear();
    perform(c.remove);
    // Fatal on a mismatch, because the next line indexes into posted_.
    ASSERT_THAT(changeNames(), ElementsAre(c.announced[0]));
    // posted_ also holds the notification that the operation started, which comes first, so the
    // change is at index 1.
    const Value& object = posted_.at(1).object;
    EXPECT_EQ(object.isString() ? object.stringOr("") : strings(object).at(0), c.announced[1]);
    EXPECT_THAT(owners(catalogue_->clipsAttributes(), "toClipInfoUniqueID"), ElementsAre("kept"));
    EXPECT_THAT(owners(catalogue_->clipsLanguages(), "toClipInfoUniqueID"), ElementsAre("kept"));
    // The clip itself is gone too, so this also shows that asking for the metadata of an unknown
    // clip gives an empty list.
    EXPECT_THAT(catalogue_->metadataArrayWithClipWithUniqueID("gone"), IsEmpty());
    EXPECT_THAT(catalogue_->metadataArrayWithClipWithUniqueID("kept"), ::testing::SizeIs(1));
  }
}

TEST_F(ClipCatalogueDeleteTest, DeletesThatMatchNothingAnnounceNothing) {
  perform([&] { catalogue_->removeClipsWithMediaFolderUniqueID("folder-9"); });
  // Neither an empty nor a short media item ID stands for a group of files.
  perform([&] { catalogue_->removeClipsWithMediaItemsUniqueIDs({"", "ITEM"}); });
  // Checked once for both operations. It relies on fill() leaving no change notifications behind
  // in posted_.
  EXPECT_THAT(changeNames(), IsEmpty());
  EXPECT_EQ(rows().size(), 2u);
}

TEST_F(ClipCatalogueDeleteTest, ErasingANodeDeletesItsClipsAtOnce) {
  // Called without perform(): the delete does not wait in the queue, so its status is returned and
  // the rows are gone as soon as the call returns.
  ASSERT_TRUE(catalogue_->eraseClipsForNodeWithUniqueID("node-1").ok());
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_THAT(owners(catalogue_->clipsAttributes(), "toClipInfoUniqueID"), ElementsAre("kept"));
}

TEST_F(ClipCatalogueTest, OfflineMarksAnnounceTheClipsTheyChanged) {
  // "a" and "b" share a media item but not a folder, and "a" and "c" share a folder but not a
  // media item. A match on only one of the two would mark too many clips.
  storeClips(*catalogue_, {makeClip({"a", "/m/a.mov", mediaItemID(1), "node-1", "folder-1"}),
                           makeClip({"b", "/m/b.mov", mediaItemID(1), "node-1", "folder-2"}),
                           makeClip({"c", "/m/c.mov", mediaItemID(3), "node-1", "folder-1"})});
  // The two keys end differently, in "Id" and "ID", and have to be spelled exactly like this.
  const platform::Dictionary deleted{{"mediaItemUniqueId", Value(mediaItemID(1))},
                                     {"mediaFolderUniqueID", Value("folder-1")}};
  perform([&] { catalogue_->markClipsAsOfflineForMediaItemsUniqueIDs({Value(deleted)}); });
  EXPECT_THAT(strings(posted_.at(1).object), ElementsAre("a"));
  EXPECT_EQ(rows({.uniqueID = "a"}).at(0).at(kOnline), Value(false));
  EXPECT_EQ(rows({.uniqueID = "b"}).at(0).at(kOnline), Value(true));

  posted_.clear();
  perform([&] { catalogue_->markAllClipsAsOffline(); });
  // "a" is announced again although it was already offline: marking all clips does not leave out
  // those that are offline, unlike the listing in the next test.
  EXPECT_THAT(strings(posted_.at(1).object), UnorderedElementsAre("a", "b", "c"));
  for (const CatalogueRow& row : rows()) EXPECT_EQ(row.at(kOnline), Value(false));
}

TEST_F(ClipCatalogueTest, AWholeListingSetsOfflineTheFoldersOnlineClipsItLeftOut) {
  // Each clip but "gone" has one reason to be left alone: it is listed, listed under another
  // version, already offline, in another folder or on another node.
  storeClips(*catalogue_, {makeClip({"listed", "/m/a.mov", mediaItemID(1), "node-1", "folder-1"}),
                           makeClip({"other version", "/m/b.mov", mediaItemID(2, "-B"), "node-1", "folder-1"}),
                           makeClip({"gone", "/m/c.mov", mediaItemID(3), "node-1", "folder-1"}),
                           makeClip({"offline", "/m/d.mov", mediaItemID(4), "node-1", "folder-1", false}),
                           makeClip({"other folder", "/n/e.mov", mediaItemID(5), "node-1", "folder-2"}),
                           makeClip({"other node", "/m/f.mov", mediaItemID(6), "node-2", "folder-1"})});
  // Reads the store at every call, so the same check serves after each listing.
  const auto online = [&] {
    std::vector<std::string> ids;
    for (const CatalogueRow& row : rows()) {
      if (row.at(kOnline).booleanOr(false)) ids.push_back(row.at(kUniqueID).stringOr(""));
    }
    return ids;
  };
  // The node lists the second file under another version of its media item.
  const MediaFolderListing listing{"node-1", "folder-1", {mediaItemID(1), mediaItemID(2, "-C")}};
  // The listing holds items 1 and 2, so items 3 and 4 are left out of the folder. Item 4 is
  // already offline, which leaves "gone" as the only clip to change and announce.
  perform([&] { catalogue_->markClipsAsOfflineForMediaItemsNotListed(listing); });
  EXPECT_THAT(changeNames(), ElementsAre("clipsDidChange"));
  EXPECT_THAT(strings(postedNamed("clipsDidChange").at(0).object), ElementsAre("gone"));
  EXPECT_THAT(online(), UnorderedElementsAre("listed", "other version", "other folder", "other node"));

  // An empty folder is listed at every check: only a listing that can change
  // something runs.
  posted_.clear();
  // A listing with no items means that the folder is empty, so its one online clip goes offline.
  // It must not be taken for a missing listing and ignored.
  perform([&] { catalogue_->markClipsAsOfflineForMediaItemsNotListed({"node-1", "folder-2", {}}); });
  EXPECT_THAT(strings(postedNamed("clipsDidChange").at(0).object), ElementsAre("other folder"));
  posted_.clear();
  // Called without perform() so that the queue is not run before it is counted. folder-2 has no
  // online clip left, so nothing may be queued at all.
  catalogue_->markClipsAsOfflineForMediaItemsNotListed({"node-1", "folder-2", {}});
  EXPECT_EQ(catalogue_->pendingOperationCount(), 0u);
  EXPECT_THAT(changeNames(), IsEmpty());
  EXPECT_THAT(online(), UnorderedElementsAre("listed", "other version", "other node"));
}

TEST_F(ClipCatalogueTest, AQueuedOperationWritesTheValuesOfItsCall) {
  std::shared_ptr<MediaItem> item = makeMediaItem({"/m/x.mov"});
  std::shared_ptr<PlaylistItem> clip = makeClip({"clip-1", "/m/y.mov"});
  // Only queued here. The operation has to hold the values as they are now, not refer to objects
  // that their owners go on changing.
  catalogue_->addOrUpdateClipsWithMediaItems({item});
  catalogue_->addOrUpdateClips({clip});
  // Changed by their owners before the queue runs.
  item->setAbsolutePath(std::string("/m/changed.mov"));
  clip->setDisplayName("Changed");
  // An empty body queues nothing new and just runs the two waiting operations.
  perform([] {});
  // Finding the row under "/m/x.mov" shows that the path was taken when the call was made, before
  // it became "/m/changed.mov".
  EXPECT_EQ(rows({.absolutePath = "/m/x.mov"}).size(), 1u);
  EXPECT_EQ(rows({.uniqueID = "clip-1"}).at(0).at(kDisplayName), Value("Clip"));
  // Operations run in order, each announced after its own save.
  EXPECT_THAT(changeNames(), ElementsAre("clipsAdded", "clipsAdded"));
}

TEST_F(ClipCatalogueTest, ARefusedClipRollsBackItsWholeOperationAndAnnouncesNothing) {
  // The valid clip comes first, so it has been inserted by the time the empty ID is refused and
  // has to be rolled back with it.
  perform([&] { catalogue_->addOrUpdateClips({makeClip({"clip-1", "/m/x.mov"}), makeClip({"", "/m/y.mov"})}); });
  EXPECT_THAT(rows(), IsEmpty());
  EXPECT_THAT(changeNames(), IsEmpty());
  ASSERT_EQ(alerts_->errors().size(), 1u);
  EXPECT_EQ(alerts_->errors().front().code, static_cast<std::int64_t>(ClipCatalogueErrorCode::ConstraintViolated));

  // The same clip goes in at the second try, so the failure neither left its row behind nor
  // stopped the queue.
  perform([&] { catalogue_->addOrUpdateClips({makeClip({"clip-1", "/m/x.mov"})}); });
  EXPECT_THAT(changeNames(), ElementsAre("clipsAdded"));
}

// With no busy timeout, a locked database fails at once instead of being waited for. The lock in
// this test is released only after the operation has ended, so waiting could never help.
class ClipCatalogueBusyTest : public ClipCatalogueTest {
 protected:
  ClipCatalogue::Options options() override {
    ClipCatalogue::Options options = ClipCatalogueTest::options();
    options.store.busyTimeout = std::chrono::milliseconds(0);
    return options;
  }
};

TEST_F(ClipCatalogueBusyTest, AnOperationThatCannotCommitStoresAndAnnouncesNothing) {
  storeClips(*catalogue_, {makeClip({"clip-1", "/m/x.mov"})});
  auto other = ClipCatalogueStore::open(catalogue_->mediaStoreURL());
  ASSERT_TRUE(other.ok());
  // Another connection holds the write lock while the operation runs.
  platform::Status held = (*other)->performTransaction([&]() -> platform::Status {
    // Runs inside the other connection's transaction, so the delete meets a lock that is held from
    // its start to its end.
    perform([&] { catalogue_->removeClipsWithUniqueIDs({"clip-1"}); });
    // Returning an error ends the other transaction with a rollback, which releases the lock
    // without writing anything. That is why held is expected to fail.
    return platform::Error("test", 1, "released");
  });
  EXPECT_FALSE(held.ok());
  EXPECT_THAT(changeNames(), IsEmpty());
  ASSERT_EQ(alerts_->errors().size(), 1u);
  EXPECT_EQ(alerts_->errors().front().code, static_cast<std::int64_t>(ClipCatalogueErrorCode::Busy));
  // Read after the lock is released: the clip that the operation was to delete is still stored.
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(ClipCatalogueTest, AStoreThatCannotBeOpenedIsOneErrorAndADisabledCatalogue) {
  catalogue_.reset();
  const auto storeFile = root() / "Private" / "MediaPrivateDataStore.sql";
  const std::string contents = "Operator notes, not a catalogue\n";
  // Truncates the store, so the file holds only this text and no trace of a database. The
  // temporary stream closes it before the catalogue opens again.
  std::ofstream(storeFile, std::ios::binary | std::ios::trunc) << contents;

  catalogue_ = open();
  EXPECT_FALSE(catalogue_->isEnabled());
  ASSERT_TRUE(catalogue_->openError());
  EXPECT_EQ(catalogue_->openError()->code, static_cast<std::int64_t>(ClipCatalogueErrorCode::CannotOpen));
  // Opening reports the error once. The count is checked again at the end to show that the calls
  // on the disabled catalogue add no more.
  EXPECT_EQ(alerts_->errors().size(), 1u);

  // The calls are made directly, so that the pending count below shows whether any of them was
  // queued. Erasing a node is the one that returns a status, so it has to report the failure
  // itself.
  catalogue_->addOrUpdateClipsWithMediaItems({makeMediaItem({"/m/x.mov"})});
  catalogue_->addOrUpdateClips({makeClip({"clip-1", "/m/x.mov"})});
  catalogue_->markAllClipsAsOffline();
  catalogue_->duplicateClip(*makeClip({"clip-1", "/m/x.mov"}));
  EXPECT_FALSE(catalogue_->eraseClipsForNodeWithUniqueID("node-1").ok());
  EXPECT_EQ(catalogue_->pendingOperationCount(), 0u);
  // Gives any task that was scheduled after all a chance to run before the notifications are
  // checked.
  platform::RunLoop::main().drainReadyTasks();
  EXPECT_THAT(posted_, IsEmpty());
  EXPECT_THAT(catalogue_->clipsForNodeUniqueID("node-1"), IsEmpty());
  EXPECT_EQ(alerts_->errors().size(), 1u);
  // The file may hold something the operator needs, so a failed open must leave every byte in
  // place.
  std::ifstream in(storeFile, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), contents);
}

// Garbage inside a catalogue once let it open and then failed every write, in
// this run and every later one.
TEST_F(ClipCatalogueTest, ADamagedStoreIsKeptAsideAndAFreshOneStartedWithOneAlert) {
  std::vector<std::shared_ptr<PlaylistItem>> clips;
  // 300 clips are enough to spread the store over more than 16 pages of 4096 bytes, which the size
  // check below confirms before the file is damaged.
  for (int i = 0; i < 300; ++i) clips.push_back(makeClip({"clip-" + std::to_string(i), "/m/" + std::to_string(i) + ".mov"}));
  storeClips(*catalogue_, clips);
  catalogue_.reset();
  const auto storeFile = root() / "Private" / "MediaPrivateDataStore.sql";
  ASSERT_GT(std::filesystem::file_size(storeFile), 16u * 4096u);
  {
    // Opening for both reading and writing keeps the contents. Writing alone would truncate the
    // file and leave nothing to damage.
    std::fstream file(storeFile, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(2 * 4096);  // the header page stays: the file still opens as a database
    // Writes 32768 bytes from offset 8192, so the damage ends at 40960, well inside the 65536
    // bytes that the size check guarantees, and the file keeps its length.
    const std::string garbage(8 * 4096, '\xAB');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  std::ifstream damagedFile(storeFile, std::ios::binary);
  // Taken before the catalogue opens again, to be compared with the copy that is set aside.
  const std::string damaged(std::istreambuf_iterator<char>(damagedFile), {});

  catalogue_ = open();
  ASSERT_TRUE(catalogue_->isEnabled()) << catalogue_->openError()->describe();
  EXPECT_TRUE(catalogue_->storeWasCreated()) << "the owner enumerates every folder again";
  EXPECT_THAT(rows(), IsEmpty());
  std::vector<std::filesystem::path> kept;
  // Only the start of the set-aside name is fixed here, so the file is found by its prefix.
  // Exactly one must exist.
  for (const auto& entry : std::filesystem::directory_iterator(root() / "Private")) {
    if (entry.path().filename().string().starts_with("MediaPrivateDataStore.sql.corrupt-")) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  std::ifstream keptFile(kept[0], std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keptFile), {}), damaged);
  ASSERT_EQ(alerts_->alerts().size(), 1u);
  EXPECT_EQ(alerts_->alerts()[0].title, catalogue::kDatabaseDamagedTitle);
  // The alert has to name the full path of the kept file, so that the operator can find it.
  EXPECT_NE(alerts_->alerts()[0].message.find(kept[0].string()), std::string::npos) << alerts_->alerts()[0].message;

  perform([&] { catalogue_->addOrUpdateClips({makeClip({"clip-new", "/m/new.mov"})}); });
  EXPECT_EQ(rows().size(), 1u);
  // Opens the replacement once more: the new clip was really stored in it, and a healthy store
  // raises no second alert.
  catalogue_.reset();
  catalogue_ = open();
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(alerts_->alerts().size(), 1u) << "told once";
}

// Damage that appears while the catalogue is open is found by the write it
// breaks: the store is replaced and the operation still stored, with one alert.
TEST_F(ClipCatalogueTest, DamageFoundByAWriteReplacesTheStoreAndTheWriteIsStillStored) {
  std::vector<std::shared_ptr<PlaylistItem>> clips;
  for (int i = 0; i < 300; ++i) clips.push_back(makeClip({"clip-" + std::to_string(i), "/m/" + std::to_string(i) + ".mov"}));
  storeClips(*catalogue_, clips);
  const auto storeFile = root() / "Private" / "MediaPrivateDataStore.sql";

  // A second connection moves every page into the file, then changes the
  // log, so the catalogue's connection drops its cached pages before its
  // next write and reads them from the file again.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(storeFile.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA user_version = 1", nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(other);
  // The catalogue's own connection is still open, so this close is not the last one and the log,
  // with the version change in it, stays.
  sqlite3_close(other);
  // Measured after the checkpoint, when the main file holds all the pages, so that the garbage
  // covers each page after the first without changing the length.
  const auto size = std::filesystem::file_size(storeFile);
  ASSERT_GT(size, 16u * 4096u);
  {
    std::fstream file(storeFile, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(4096);  // everything but the header page, which the log holds anyway
    const std::string garbage(size - 4096, '\xAB');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  // Nothing has noticed the damage yet, so the alert checked below must come from the write.
  ASSERT_THAT(alerts_->alerts(), IsEmpty());

  perform([&] { catalogue_->addOrUpdateClips({makeClip({"clip-new", "/m/new.mov"})}); });
  ASSERT_EQ(alerts_->alerts().size(), 1u);
  EXPECT_EQ(alerts_->alerts()[0].title, catalogue::kDatabaseDamagedTitle);
  EXPECT_THAT(alerts_->errors(), IsEmpty()) << "the retried write was stored";
  EXPECT_TRUE(catalogue_->storeWasCreated());
  // Counts the files set aside. A retry that replaced the store twice would leave two.
  std::size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root() / "Private")) {
    kept += entry.path().filename().string().starts_with("MediaPrivateDataStore.sql.corrupt-") ? 1 : 0;
  }
  EXPECT_EQ(kept, 1u);
  // Only the new clip is there: the 300 older ones stay in the file set aside and are not carried
  // over.
  const std::vector<CatalogueRow> stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.front().at(kUniqueID).stringOr(""), "clip-new");
}

TEST_F(ClipCatalogueTest, DuplicatesTakeTheNextFreeCopyName) {
  struct Case {
    std::string name;
    std::vector<std::string> existing;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"News", {}, "News copy"},
      {"News copy", {"News copy"}, "News copy 2"},
      {"News copy 2", {"News copy", "News copy 2"}, "News copy 3"},
      {"copy", {}, "copy copy"},
      {"News", {"News copyright"}, "News copy"},
  };
  // Runs on across the cases, so that no two clips made here share an ID.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<PlaylistItem>> existing;
    for (const std::string& name : c.existing) {
      existing.push_back(makeClip({"existing-" + std::to_string(++n), "/m/x.mov"}));
      existing.back()->setDisplayName(name);
    }
    storeClips(*catalogue_, existing);
    // Never stored itself: the duplicate is made from the object passed in, and only the names in
    // existing count as taken.
    std::shared_ptr<PlaylistItem> original = makeClip({"original-" + std::to_string(++n), "/m/x.mov"});
    original->setDisplayName(c.name);
    posted_.clear();
    perform([&] { catalogue_->duplicateClip(*original); });
    const std::vector<std::string> added = strings(postedNamed(catalogue::kClipsAddedNotification).at(0).object);
    ASSERT_EQ(added.size(), 1u);
    // The duplicate needs an ID of its own, since unique IDs may not repeat in the store.
    EXPECT_NE(added.front(), original->uniqueID());
    EXPECT_EQ(catalogue_->clipWithUniqueID(added.front())->displayName(), c.expected);
    // Clears the existing clips and the duplicate, so their names are free in the next case. This
    // relies on "folder-1" being the folder that makeClip gives when none is named.
    perform([&] { catalogue_->removeClipsWithMediaFolderUniqueID("folder-1"); });
  }
}

TEST(ClipCatalogueNames, OriginalDisplayNameDropsTheCopySuffix) {
  // The suffix is a space, "copy" and perhaps a number, and one is removed. "News  copy" loses
  // only one of its two spaces and leaves "News ". Characters after the number do not matter, so
  // "News copy 3x" gives "News", but 0 is not a copy number and "News copy 0" stays. "copy" stays
  // whole, whereas "copy 2" leaves an empty name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"News", "News"},         {"News copy", "News"},          {"Big News copy 12", "Big News"},
      {"News copy 3x", "News"}, {"News copy 0", "News copy 0"}, {"copy 2", ""},
      {"copy", "copy"},         {"News  copy", "News "},
  };
  for (const auto& [name, base] : cases) {
    EXPECT_EQ(ClipCatalogue::originalDisplayNameWithString(name), base) << name;
  }
}

}  // namespace
}  // namespace nodes
