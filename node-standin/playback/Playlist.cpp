/*
 * Picks the entry that follows another, at a clip's end or on a skip. The end behaviour and the
 * modes decide whether playback goes on; entryAt then turns the place after the entry into an
 * index.
 */
#include "node-standin/playback/Playlist.h"

namespace standin {

ClipEndBehaviour clipEndBehaviourNamed(std::string_view name) {
  if (name == "Chain") return ClipEndBehaviour::Chain;
  if (name == "Loop") return ClipEndBehaviour::Loop;
  if (name == "Stop At End") return ClipEndBehaviour::StopAtEnd;
  if (name == "Hold Last Frame") return ClipEndBehaviour::HoldLastFrame;
  return ClipEndBehaviour::Normal;
}

bool Playlist::playsOnAfter(ClipEndBehaviour endBehaviour) const {
  switch (endBehaviour) {
    case ClipEndBehaviour::Loop:
    case ClipEndBehaviour::Chain:
      return true;
    case ClipEndBehaviour::Normal:
      return chains();
    case ClipEndBehaviour::StopAtEnd:
    case ClipEndBehaviour::HoldLastFrame:
      return false;
  }
  return false;
}

// With three entries, place 3 gives 0 in loop mode and none without it. An empty playlist gives
// none even in loop mode, so a returned index has an entry behind it.
std::optional<std::size_t> Playlist::entryAt(std::size_t place) const {
  if (place < entries.size()) return place;
  if (loopMode && !entries.empty()) return 0;
  return std::nullopt;
}

std::optional<std::size_t> Playlist::entryAfterEnd(std::size_t index) const {
  const ClipEndBehaviour endBehaviour = entries[index].endBehaviour;
  if (!playsOnAfter(endBehaviour)) return std::nullopt;
  // A Loop clip repeats itself even with the playlist's loop mode off.
  return endBehaviour == ClipEndBehaviour::Loop ? index : entryAt(index + 1);
}

std::optional<std::size_t> Playlist::entryAfterSkip(std::optional<std::size_t> current) const {
  return entryAt(current ? *current + 1 : 0);
}

}  // namespace standin
