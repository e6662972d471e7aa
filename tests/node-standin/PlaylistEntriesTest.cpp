// The playlist's entries as a persistent sequence: every edit against a plain
// vector of the same entries, copies taken along the way unchanged by later
// edits, and copies read on another thread while the original is edited.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "node-standin/playback/Playlist.h"

namespace standin {
namespace {

// Two calls with the same ID still give two distinct objects, which the pointer comparisons below
// tell apart.
SharedPlaylistEntry entryWithID(std::string id) {
  PlaylistEntry entry;
  entry.playbackUniqueID = std::move(id);
  return std::make_shared<const PlaylistEntry>(std::move(entry));
}

// The caller's counter runs on across calls, so IDs made with one counter never repeat: E0, E1 and
// so on.
std::vector<SharedPlaylistEntry> newEntries(std::size_t count, int& made) {
  std::vector<SharedPlaylistEntry> entries;
  for (std::size_t i = 0; i < count; ++i) entries.push_back(entryWithID("E" + std::to_string(made++)));
  return entries;
}

// The same entries in the same order, and IDs (every eleventh) found at their first place.
void expectSame(const PlaylistEntries& entries, const std::vector<SharedPlaylistEntry>& expected) {
  // Must end the check on a mismatch, because the code below indexes both sequences by the same
  // positions.
  ASSERT_EQ(entries.size(), expected.size());
  EXPECT_EQ(entries.empty(), expected.empty());
  std::size_t visited = 0;
  entries.forEach([&](const PlaylistEntry& entry) { EXPECT_EQ(&entry, expected[visited++].get()) << visited; });
  std::unordered_map<std::string, std::size_t> firsts;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(entries.shared(i), expected[i]) << "entry " << i;
    // try_emplace keeps the index stored first, so an ID listed at 3 and 8 is expected at 3 both
    // times.
    const std::size_t first = firsts.try_emplace(expected[i]->playbackUniqueID, i).first->second;
    if (i % 11 == 0) EXPECT_EQ(entries.indexOf(expected[i]->playbackUniqueID), first) << expected[i]->playbackUniqueID;
  }
  EXPECT_FALSE(entries.indexOf("absent"));
}

// One random edit mix. A roll from 0 to 99 picks the edit: with 90 and 5, rolls below 90 insert,
// 90 to 94 erase, and the last five replace four times in five or else append.
struct EditRun {
  const char* name;
  std::size_t startSize;  // appended at once
  int edits;
  int insertPercent, erasePercent;  // the rest mostly replace, else append a few
  bool duplicates;                  // replacements may take an ID already listed
};

TEST(PlaylistEntriesTest, EditsMatchAPlainVectorAndLeaveEarlierCopiesAsTheyWere) {
  const EditRun runs[] = {
      {"growing from empty by single inserts", 0, 1200, 90, 5, false},
      {"a long list shrinking to nothing", 1000, 1300, 5, 90, false},
      {"a long list edited evenly", 1200, 1200, 35, 35, true},
      {"a short list edited evenly", 5, 600, 40, 40, true},
  };
  for (const EditRun& run : runs) {
    SCOPED_TRACE(run.name);
    // The fixed seed makes a failure repeatable.
    std::mt19937 random(7);
    int made = 0;
    PlaylistEntries entries;
    std::vector<SharedPlaylistEntry> expected = newEntries(run.startSize, made);
    entries.append(expected);
    std::vector<std::pair<PlaylistEntries, std::vector<SharedPlaylistEntry>>> copies;
    for (int edit = 0; edit < run.edits; ++edit) {
      // Gives an index below the bound, or 0 for a bound of 0, where the remainder would be
      // undefined.
      const auto pick = [&](std::size_t bound) { return bound == 0 ? 0 : random() % bound; };
      const int kind = static_cast<int>(random() % 100);
      if (kind < run.insertPercent) {
        // Ends and chunk edges as often as anywhere.
        const std::size_t at = random() % 3 == 0 ? (random() % 2 ? 0 : expected.size()) : pick(expected.size() + 1);
        SharedPlaylistEntry entry = newEntries(1, made).front();
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), entry);
        entries.insert(at, entry);
      } else if (kind < run.insertPercent + run.erasePercent) {
        // Also skips the copy and the check at the end of this turn.
        if (expected.empty()) continue;
        const std::size_t at = pick(expected.size());
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
        entries.erase(at);
      } else if (!expected.empty() && random() % 5) {
        const std::size_t at = pick(expected.size());
        // Reuses an ID in a new object, so indexOf must still find the first holder after later
        // edits move or remove it.
        SharedPlaylistEntry entry = run.duplicates && random() % 2
                                        ? entryWithID(expected[pick(expected.size())]->playbackUniqueID)
                                        : newEntries(1, made).front();
        expected[at] = entry;
        entries.replace(at, entry);
      } else {
        // The count may be 0, which also tries appending nothing.
        std::vector<SharedPlaylistEntry> added = newEntries(pick(PlaylistEntries::kMaxChunkEntries / 2), made);
        expected.insert(expected.end(), added.begin(), added.end());
        entries.append(std::move(added));
      }
      if (edit % 197 == 0) copies.emplace_back(entries, expected);
      if (edit % 401 == 0) expectSame(entries, expected);
    }
    expectSame(entries, expected);
    // Compared only after all the edits, so a change that reached storage shared with an earlier
    // copy shows here.
    for (const auto& [copy, then] : copies) expectSame(copy, then);
    entries.clear();
    expectSame(entries, {});
  }
}

// The engine reads the copy it was given while the node edits its own.
TEST(PlaylistEntriesTest, ACopyIsReadOnAnotherThreadWhileTheOriginalIsEdited) {
  int made = 0;
  PlaylistEntries entries;
  entries.append(newEntries(2000, made));
  std::mutex mutex;
  auto published = std::make_shared<const PlaylistEntries>(entries);
  std::atomic<bool> done = false;
  std::thread reader([&] {
    while (!done) {
      std::shared_ptr<const PlaylistEntries> copy;
      {
        const std::lock_guard lock(mutex);
        // The lock covers just the pointer. Holding this reference keeps the list alive after the
        // writer publishes the next one, so it is read unlocked.
        copy = published;
      }
      std::size_t seen = 0;
      copy->forEach([&](const PlaylistEntry& entry) { seen += entry.playbackUniqueID.empty() ? 0 : 1; });
      EXPECT_EQ(seen, copy->size());
      if (!copy->empty()) EXPECT_TRUE(copy->indexOf(copy->shared(copy->size() / 2)->playbackUniqueID));
    }
  });
  std::mt19937 random(3);
  for (int edit = 0; edit < 3000; ++edit) {
    // May equal the size: an odd turn then inserts at the end and an even turn erases nothing.
    // Inserts and erasures alternate, so the list stays near 2000 entries.
    const std::size_t at = random() % (entries.size() + 1);
    if (edit % 2) {
      entries.insert(at, newEntries(1, made).front());
    } else if (at < entries.size()) {
      entries.erase(at);
    }
    // Copied before taking the lock, since no other thread touches the original.
    auto copy = std::make_shared<const PlaylistEntries>(entries);
    const std::lock_guard lock(mutex);
    published = std::move(copy);
  }
  // Must come before the join, or the reader would never leave its loop.
  done = true;
  reader.join();
}

}  // namespace
}  // namespace standin
