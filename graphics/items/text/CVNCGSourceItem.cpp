/*
 * Stores an entry's display times and describes the entry as text or a dictionary.
 */
#include "graphics/items/text/CVNCGSourceItem.h"

#include <cstdio>

namespace graphics::items {

void CVNCGSourceItem::setStartTime(double seconds) {
  // Only the unset mark -1.0 is replaced: storing 3 and later 50 leaves firstStartTime_ at 3 and
  // startTime_ at 50.
  if (firstStartTime_ == -1.0) firstStartTime_ = seconds;
  startTime_ = seconds;
}

void CVNCGSourceItem::setEndTime(double seconds) {
  if (firstEndTime_ == -1.0) firstEndTime_ = seconds;
  endTime_ = seconds;
}

std::string CVNCGSourceItem::description() const {
  char object[64];
  std::snprintf(object, sizeof object, "<CVNCGSourceItem: %p>", static_cast<const void*>(this));
  return std::string(object) + " - " + string_;
}

platform::Dictionary CVNCGSourceItem::dictionaryRepresentation() const {
  return platform::Dictionary{{"Title", platform::Value(title_)},
                              {"Played", platform::Value(played_)},
                              {"Playing", platform::Value(playing_)}};
}

}  // namespace graphics::items
