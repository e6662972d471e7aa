#pragma once
// PlaylistEntries: a playlist's entries in order, each a shared, immutable
// value. The sequence is persistent: a copy shares the entries and the
// chunks of up to kMaxChunkEntries that hold them, so a copy of a long
// playlist (the engine's, after every edit) costs a pointer per chunk, and
// an edit copies only the chunk it changes (and the chunk counts after it).
// A lookup by playback unique ID compares the hash of each entry's ID, kept
// beside it, before its text. A chunk no longer held is deleted on another
// thread (DeletedOffThread), with the entries only it held: a playlist
// cleared or replaced costs the thread that lets it go a message per chunk.
//
// A value: a copy may be read on another thread while this one is edited.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace standin {

struct PlaylistEntry;
using SharedPlaylistEntry = std::shared_ptr<const PlaylistEntry>;

class PlaylistEntries {
 public:
  static constexpr std::size_t kMaxChunkEntries = 256;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const PlaylistEntry& operator[](std::size_t index) const { return *shared(index); }
  const SharedPlaylistEntry& shared(std::size_t index) const;
  // The first entry with that ID.
  std::optional<std::size_t> indexOf(std::string_view playbackUniqueID) const;
  // Calls `visit` with each entry, in order.
  template <typename Visit>
  void forEach(Visit visit) const {
    for (const SharedChunk& chunk : chunks_) {
      for (const SharedPlaylistEntry& entry : chunk->entries) visit(*entry);
    }
  }

  void append(std::vector<SharedPlaylistEntry> entries);
  // Shares `added`'s chunks as they are: a long list made into chunks on
  // another thread costs this one a pointer per chunk.
  void append(const PlaylistEntries& added);
  void insert(std::size_t index, SharedPlaylistEntry entry);  // index up to size()
  void replace(std::size_t index, SharedPlaylistEntry entry);
  void erase(std::size_t index);
  void clear();

 private:
  struct Chunk {
    std::vector<SharedPlaylistEntry> entries;
    std::vector<std::size_t> idHashes;  // of the entries' IDs, in their order

    void add(const Chunk& other, std::size_t from = 0);  // other's entries from `from` on
    void take(std::span<SharedPlaylistEntry> added);      // moves them in
  };
  using SharedChunk = std::shared_ptr<const Chunk>;
  struct Place {
    std::size_t chunk;
    std::size_t offset;
  };
  Place placeOf(std::size_t index) const;
  // Puts the edited copy of chunk `at` in its place: halved when it grew too
  // long, dropped when empty, joined with a neighbour when both are short.
  void store(std::size_t at, Chunk edited);
  void countFrom(std::size_t chunk);

  std::vector<SharedChunk> chunks_;
  std::vector<std::size_t> ends_;  // ends_[c]: the entries in chunks 0 … c
  std::size_t size_ = 0;
};

}  // namespace standin
