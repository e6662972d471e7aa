/*
 * Keeps the index where a removed clip stood in step with later edits, and reads from it what
 * plays next.
 */
#include "node-standin/playback/PlaylistPlace.h"

namespace standin {

// With the place at 3, an insert at 2 moves it to 4; one at 3 leaves it, so the new entry comes
// next.
void PlaylistPlace::entryInserted(std::size_t index) {
  if (index_ && index < *index_) ++*index_;
}

void PlaylistPlace::entryRemoved(std::size_t index) {
  if (index_ && index < *index_) --*index_;
}

std::optional<std::size_t> PlaylistPlace::entryAfterEnd(const Playlist& playlist) const {
  if (!index_ || !playlist.playsOnAfter(endBehaviour_)) return std::nullopt;
  // No step forward: the entry at this index already stood after the clip.
  return playlist.entryAt(*index_);
}

std::optional<std::size_t> PlaylistPlace::entryAfterSkip(const Playlist& playlist) const {
  return index_ ? playlist.entryAt(*index_) : std::nullopt;
}

std::optional<std::size_t> entryAfterClipEnd(const Playlist& playlist, std::string_view playbackUniqueID,
                                             const PlaylistPlace* place) {
  const std::optional<std::size_t> index = playlist.indexOf(playbackUniqueID);
  if (index) return playlist.entryAfterEnd(*index);
  return place ? place->entryAfterEnd(playlist) : std::nullopt;
}

}  // namespace standin
