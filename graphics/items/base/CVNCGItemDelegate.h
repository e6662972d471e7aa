#pragma once
// Told when a graphics item's readiness for playback changes. Not owned by
// the item; the delegate outlives it or is cleared first.

namespace graphics::items {

class CVNCGItem;

class CVNCGItemDelegate {
 public:
  virtual void itemReadyForPlaybackValueChangedTo(CVNCGItem& item, bool readyForPlayback) = 0;

 protected:
  ~CVNCGItemDelegate() = default;
};

}  // namespace graphics::items
