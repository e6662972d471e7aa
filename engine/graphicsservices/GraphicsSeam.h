#pragma once
// GraphicsSeam: the one object through which the engine reaches the graphics
// layer above it, handed in by the host when it makes the engine (none: the
// engine plays clips alone, on the CPU path). It gives the compositor the
// GPU path draws the output with and plays the graphics projects each clip
// asks for. Any thread.

#include <functional>
#include <memory>
#include <string>

#include "engine/graphicsservices/OutputCompositor.h"
#include "engine/items/ItemDictionary.h"

namespace engine {

class GraphicsSeam {
 public:
  virtual ~GraphicsSeam() = default;

  // The same compositor for the seam's whole life; none where the host has no GPU.
  virtual std::shared_ptr<OutputCompositor> outputCompositor() const = 0;
  // Whether what a clip's preparation began is ready (pictures decoded and
  // uploaded, or failed); any thread, cheap, asked until it holds.
  using PreparedSettings = std::function<bool()>;
  // A clip the main player took, or one of its clips edited before it
  // starts: what its dictionary (with "itemCGProjects") sets is made ready
  // beside what is on air, which does not change. Answers how to tell it is
  // ready; empty when there is nothing to wait for.
  virtual PreparedSettings prepareSettingsForPlayerItem(const items::ItemDictionary& itemDictionary) = 0;
  // The clip that just started (`clipID` its item's unique ID): the projects
  // it runs or stops start or stop now; its values go on air on the first
  // field whose clip layers name it (`ClipLayers::graphicsClipID`).
  virtual void applySettingsForPlayerItem(const std::string& clipID, const items::ItemDictionary& itemDictionary,
                                          double playbackDuration) = 0;
  // The engine stopped: every project stops.
  virtual void stopAllProjects() = 0;
};

}  // namespace engine
