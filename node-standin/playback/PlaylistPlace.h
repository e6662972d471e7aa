#pragma once
// PlaylistPlace: where a clip stood once its entry left the playlist (the
// clip on air, its row deleted, plays on to its end), kept between the same
// neighbours through the edits that follow: the entry now at `index` stood
// after it (size(): it stood last). An entry inserted at the place stands
// after it too. A cleared playlist leaves it no place: nothing follows it.
//
// What follows the clip is read from its place by the playlist's rules and
// modes (Playlist) with the clip's own end behaviour; a Loop, which can no
// longer play it again, goes on as a Chain does.
//
// A plain value.

#include <cstddef>
#include <optional>
#include <string_view>

#include "node-standin/playback/Playlist.h"

namespace standin {

class PlaylistPlace {
 public:
  PlaylistPlace(std::size_t index, ClipEndBehaviour endBehaviour) : index_(index), endBehaviour_(endBehaviour) {}
  // The place of a clip whose playlist was cleared.
  static PlaylistPlace none() { return PlaylistPlace(); }

  void entryInserted(std::size_t index);
  void entryRemoved(std::size_t index);
  void playlistCleared() { index_.reset(); }

  // The entry that plays when the clip ends; none: playback stops there.
  std::optional<std::size_t> entryAfterEnd(const Playlist& playlist) const;
  // The entry a skip from the clip goes to; none: playback stops.
  std::optional<std::size_t> entryAfterSkip(const Playlist& playlist) const;
  bool inPlaylist() const { return index_.has_value(); }
  ClipEndBehaviour endBehaviour() const { return endBehaviour_; }

 private:
  PlaylistPlace() = default;

  std::optional<std::size_t> index_;
  ClipEndBehaviour endBehaviour_ = ClipEndBehaviour::Normal;
};

// The entry that plays when clip `playbackUniqueID` ends: by the playlist
// while it is listed, else from its `place` (nullptr: not known, nothing).
std::optional<std::size_t> entryAfterClipEnd(const Playlist& playlist, std::string_view playbackUniqueID,
                                             const PlaylistPlace* place);

}  // namespace standin
