#pragma once
// GraphicsSeam: the one object through which the engine reaches the graphics
// layer above it, handed in by the host when it makes the engine (none: the
// engine plays clips alone, on the CPU path). It gives the compositor the
// GPU path draws the output with and plays the graphics projects each clip
// asks for. Any thread.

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
  // A clip the main player took (`clipID` its item's unique ID), or one of
  // its clips edited before it starts: what its dictionary (with
  // "itemCGProjects") sets is made ready for that clip beside what is on
  // air, which does not change, and held by it until it has gone on air or
  // left. An edit replaces what the clip holds.
  virtual void prepareSettingsForClip(const std::string& clipID, const items::ItemDictionary& itemDictionary) = 0;
  // Whether what the clip's preparation began is ready (pictures decoded and
  // uploaded, or failed; texts laid out); any thread, cheap, asked until it holds.
  virtual bool areSettingsReadyForClip(const std::string& clipID) = 0;
  // The clip left the player (played, skipped, removed, replaced, stopped): what it holds is let go, or
  // handed to the clip the engine takes again for its playlist entry ("playlistItemUniqueID"; the
  // engine drops what it read ahead at an edit and asks for it again) once the change has settled.
  virtual void clipLeft(const std::string& clipID) = 0;
  // The clip that just started (`clipID` its item's unique ID): the projects
  // it runs or stops start or stop now; its values go on air on the first
  // field whose clip layers name it (`ClipLayers::graphicsClipID`).
  virtual void applySettingsForPlayerItem(const std::string& clipID, const items::ItemDictionary& itemDictionary,
                                          double playbackDuration) = 0;
  // The main player stopped (a stop, a close, a playlist that ran out): it holds no clip any more, so what
  // every clip held is let go now, a left clip's too (none is taken again for its entry); the projects
  // play on. Called on the main queue after every clip preparation posted before the stop.
  virtual void mainPlayerStopped() = 0;
  // The engine stopped: every project stops, and what any clip held is let go. Called after the mixer's
  // stop, which no clip's preparation outlasts.
  virtual void stopAllProjects() = 0;
};

}  // namespace engine
