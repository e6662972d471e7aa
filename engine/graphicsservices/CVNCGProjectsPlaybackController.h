#pragma once
// The graphics projects' player as the engine drives it. The graphics layer
// implements it; the host installs one in the engine before starting it
// (none: the engine plays without graphics projects). Any thread.

#include <memory>

#include "engine/graphicsservices/CVNCGCompositionRenderer.h"
#include "engine/items/ItemDictionary.h"

namespace engine {

class CVNCGProjectsPlaybackController {
 public:
  virtual ~CVNCGProjectsPlaybackController() = default;

  // The mixer's renderer, given at start; none on the CPU path.
  virtual void setCompositionRenderer(std::shared_ptr<CVNCGCompositionRenderer> renderer) = 0;
  // The clip that just went on air: its dictionary (with "itemCGProjects")
  // and its playback duration.
  virtual void applySettingsForPlayerItem(const items::ItemDictionary& itemDictionary, double playbackDuration) = 0;
  virtual void stopAllProjects() = 0;
};

}  // namespace engine
