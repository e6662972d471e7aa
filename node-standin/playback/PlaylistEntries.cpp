/*
 * Keeps a long sequence in shared, immutable chunks and finds an index by binary search over
 * running totals. An insert, replacement or removal copies the chunk it touches, changes the copy
 * and puts that in the old one's slot, so other copies of the sequence go on reading the old
 * chunk. A chunk's entries and hashes must stay in step, as must chunks_ and ends_; countFrom
 * restores the totals and size_ once lengths have changed.
 */
#include "node-standin/playback/PlaylistEntries.h"

#include <algorithm>
#include <functional>
#include <string>

#include "node-standin/playback/DeletedOffThread.h"
#include "node-standin/playback/Playlist.h"

namespace standin {
namespace {

// A chunk this short is joined with a neighbour that has room for it, so
// removals leave no trail of near-empty chunks to copy and scan.
constexpr std::size_t kShortChunkEntries = PlaylistEntries::kMaxChunkEntries / 4;

std::size_t idHash(std::string_view playbackUniqueID) { return std::hash<std::string_view>{}(playbackUniqueID); }

}  // namespace

// `other` must be another chunk: a vector cannot insert a range of its own elements.
void PlaylistEntries::Chunk::add(const Chunk& other, std::size_t from) {
  const auto start = [from](const auto& vector) { return vector.begin() + static_cast<std::ptrdiff_t>(from); };
  entries.insert(entries.end(), start(other.entries), other.entries.end());
  idHashes.insert(idHashes.end(), start(other.idHashes), other.idHashes.end());
}

void PlaylistEntries::Chunk::take(std::span<SharedPlaylistEntry> added) {
  entries.reserve(entries.size() + added.size());
  idHashes.reserve(idHashes.size() + added.size());
  for (SharedPlaylistEntry& entry : added) {
    // The ID is read before the move below leaves `entry` null.
    idHashes.push_back(idHash(entry->playbackUniqueID));
    entries.push_back(std::move(entry));
  }
}

const SharedPlaylistEntry& PlaylistEntries::shared(std::size_t index) const {
  const Place place = placeOf(index);
  return chunks_[place.chunk]->entries[place.offset];
}

// `start` counts the entries in the chunks already passed. Different IDs may share a hash, so a
// match is settled by the text.
std::optional<std::size_t> PlaylistEntries::indexOf(std::string_view playbackUniqueID) const {
  const std::size_t hash = idHash(playbackUniqueID);
  std::size_t start = 0;
  for (const SharedChunk& chunk : chunks_) {
    const std::vector<std::size_t>& hashes = chunk->idHashes;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      if (hashes[i] == hash && chunk->entries[i]->playbackUniqueID == playbackUniqueID) return start + i;
    }
    start += hashes.size();
  }
  return std::nullopt;
}

// Tops up the last chunk, then makes new ones: 300 entries added after a last chunk of 200 put 56
// into it and 244 into one new chunk.
void PlaylistEntries::append(std::vector<SharedPlaylistEntry> entries) {
  std::span<SharedPlaylistEntry> rest(entries);
  const auto fill = [&](Chunk& chunk) {
    const std::size_t taken = std::min(kMaxChunkEntries - chunk.entries.size(), rest.size());
    chunk.take(rest.first(taken));
    rest = rest.subspan(taken);
  };
  // The last chunk may grow, so the totals are recounted from it and not only from the first new
  // one.
  const std::size_t firstChanged = chunks_.empty() ? 0 : chunks_.size() - 1;
  if (!chunks_.empty() && chunks_.back()->entries.size() < kMaxChunkEntries) {
    Chunk last = *chunks_.back();
    fill(last);
    chunks_.back() = makeDeletedOffThread<const Chunk>(std::move(last));
  }
  while (!rest.empty()) {
    Chunk chunk;
    fill(chunk);
    chunks_.push_back(makeDeletedOffThread<const Chunk>(std::move(chunk)));
    // Only keeps ends_ as long as chunks_; countFrom writes the real total.
    ends_.push_back(0);
  }
  countFrom(firstChanged);
}

// The last chunk here is not topped up, so a short one may end up in the middle. Lookups go by
// ends_ and do not rely on full chunks.
void PlaylistEntries::append(const PlaylistEntries& added) {
  const std::size_t firstAdded = chunks_.size();
  chunks_.insert(chunks_.end(), added.chunks_.begin(), added.chunks_.end());
  ends_.resize(chunks_.size());
  countFrom(firstAdded);
}

// placeOf has no chunk for index size(), so an insert at the end gets its place separately.
void PlaylistEntries::insert(std::size_t index, SharedPlaylistEntry entry) {
  if (chunks_.empty()) return append({std::move(entry)});
  // At the end: into the last chunk.
  const Place place = index < size_ ? placeOf(index) : Place{chunks_.size() - 1, chunks_.back()->entries.size()};
  Chunk edited = *chunks_[place.chunk];
  // Taken while `entry` still holds its pointer; the next line moves it away.
  const std::size_t hash = idHash(entry->playbackUniqueID);
  edited.entries.insert(edited.entries.begin() + static_cast<std::ptrdiff_t>(place.offset), std::move(entry));
  edited.idHashes.insert(edited.idHashes.begin() + static_cast<std::ptrdiff_t>(place.offset), hash);
  store(place.chunk, std::move(edited));
}

void PlaylistEntries::replace(std::size_t index, SharedPlaylistEntry entry) {
  const Place place = placeOf(index);
  Chunk edited = *chunks_[place.chunk];
  edited.idHashes[place.offset] = idHash(entry->playbackUniqueID);
  edited.entries[place.offset] = std::move(entry);
  // The chunk keeps its length, so the totals stay right and store() is not needed.
  chunks_[place.chunk] = makeDeletedOffThread<const Chunk>(std::move(edited));
}

void PlaylistEntries::erase(std::size_t index) {
  const Place place = placeOf(index);
  Chunk edited = *chunks_[place.chunk];
  edited.entries.erase(edited.entries.begin() + static_cast<std::ptrdiff_t>(place.offset));
  edited.idHashes.erase(edited.idHashes.begin() + static_cast<std::ptrdiff_t>(place.offset));
  store(place.chunk, std::move(edited));
}

void PlaylistEntries::clear() {
  chunks_.clear();
  ends_.clear();
  size_ = 0;
}

// The chunk is the first whose total exceeds `index`, which must be below size(). With ends_ at
// 256 and 300, index 256 passes over the first total and gives chunk 1, offset 0.
PlaylistEntries::Place PlaylistEntries::placeOf(std::size_t index) const {
  const auto chunk = static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), index) - ends_.begin());
  return {chunk, index - (chunk == 0 ? 0 : ends_[chunk - 1])};
}

void PlaylistEntries::store(std::size_t at, Chunk edited) {
  const auto position = [](std::size_t chunk) { return static_cast<std::ptrdiff_t>(chunk); };
  const auto dropChunk = [&](std::size_t chunk) {
    chunks_.erase(chunks_.begin() + position(chunk));
    ends_.erase(ends_.begin() + position(chunk));
  };
  const std::size_t length = edited.entries.size();
  if (length == 0) {
    dropChunk(at);
  } else if (length > kMaxChunkEntries) {
    // One insert takes a full chunk to 257 entries: 128 stay in front and 129 go to the back,
    // which leaves both room to grow.
    Chunk back;
    back.add(edited, length / 2);
    edited.entries.resize(length / 2);
    edited.idHashes.resize(length / 2);
    chunks_[at] = makeDeletedOffThread<const Chunk>(std::move(edited));
    chunks_.insert(chunks_.begin() + position(at + 1), makeDeletedOffThread<const Chunk>(std::move(back)));
    ends_.insert(ends_.begin() + position(at + 1), 0);
  } else {
    // Short means under 64 entries. A chunk of 60 joins a next one of 196, making 256; if the next
    // holds 197, the previous one is tried instead.
    if (length < kShortChunkEntries && at + 1 < chunks_.size() &&
        length + chunks_[at + 1]->entries.size() <= kMaxChunkEntries) {
      edited.add(*chunks_[at + 1]);
      dropChunk(at + 1);
    } else if (length < kShortChunkEntries && at > 0 &&
               chunks_[at - 1]->entries.size() + length <= kMaxChunkEntries) {
      // The previous chunk's entries come first, so the join starts from a copy of it. The result
      // belongs in its slot, hence the step back of `at`.
      Chunk joined = *chunks_[at - 1];
      joined.add(edited);
      dropChunk(at);
      edited = std::move(joined);
      --at;
    }
    chunks_[at] = makeDeletedOffThread<const Chunk>(std::move(edited));
  }
  countFrom(at == 0 ? 0 : at - 1);
}

// Each total builds on the one before it, so those ahead of `chunk` must already be right.
void PlaylistEntries::countFrom(std::size_t chunk) {
  for (std::size_t c = chunk; c < chunks_.size(); ++c) {
    ends_[c] = (c == 0 ? 0 : ends_[c - 1]) + chunks_[c]->entries.size();
  }
  size_ = ends_.empty() ? 0 : ends_.back();
}

}  // namespace standin
