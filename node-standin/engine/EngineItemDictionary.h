#pragma once
// The item dictionary the engine plays a playlist entry from: "itemURL" (the
// media file's path), "itemDisplayName", "playlistItemUniqueID" (the entry's
// playback unique ID), "itemInPoint"/"itemOutPoint" when the clip flags
// them inside its file (clipPoints), "itemStartPosition", "itemEndBehaviour"
// and "itemOutputVolume" (the "Audio Volume" attribute, when it holds a
// number). A clip the application
// shows as resized (its "clipInfoDisplayVideo..." origin and size against its
// natural size, foundation::ClipDisplayRectangle; both sides above zero) gets
// "itemResizeMode" 4 and that rectangle as "itemContentRect", so the engine
// places it there on the output; any other fills the output.
//
// With the node's clip attribute settings, the clip's transition and
// graphics attributes become "itemStartTransition" and "itemCGProjects"
// (ClipAttributeSettings); the clip's info may hold "itemCGProjects" too.
//
// End behaviours: "Normal" 0, "Stop At End" 1, "Hold Last Frame" 2, "Chain"
// 3, "Loop" 4. "Normal" plays on only while the modes chain; otherwise the
// engine is given the stop it means, so a mode change reaches queued items as
// a change of end behaviour.
//
// Stateless functions; reentrant.

#include <cstdint>

#include "engine/items/ItemDictionary.h"
#include "node-standin/playback/Playlist.h"
#include "platform/plist/Value.h"

namespace standin {

inline constexpr std::int64_t kEngineEndNormal = 0;
inline constexpr std::int64_t kEngineEndStop = 1;
inline constexpr std::int64_t kEngineEndHold = 2;
inline constexpr std::int64_t kEngineEndChain = 3;
inline constexpr std::int64_t kEngineEndLoop = 4;

// What the engine's report of a transition carries besides a clip's keys:
// its mix points (only transitions have them) and the settings of the clip it
// leads into.
inline constexpr const char* kEngineTransitionStartOffsetKey = "transitionStartOffset";
inline constexpr const char* kEngineTransitionNextItemKey = "transitionNextItemDictionary";

std::int64_t engineEndBehaviour(const PlaylistEntry& entry, const Playlist& playlist);

class ClipAttributeSettings;

platform::Dictionary engineItemForEntry(const PlaylistEntry& entry, const Playlist& playlist,
                                        double startPositionInSeconds,
                                        const ClipAttributeSettings* attributeSettings = nullptr);
// The item as the engine takes it: the rectangle, kept in the property list
// as a dictionary of "x", "y", "width" and "height", becomes a rectangle.
engine::items::ItemDictionary engineItemDictionary(const platform::Dictionary& item);

// Its end behaviour and, when flagged, its out point.
platform::Dictionary engineUpdatableAttributes(const PlaylistEntry& entry, const Playlist& playlist);

inline constexpr const char* kEngineStartTransitionKey = "itemStartTransition";
inline constexpr const char* kEngineGraphicsKey = "itemCGProjects";
// What an edit of an entry can change on the item the engine has queued for
// it, of the engine item `item`: the end behaviour, the out point, the
// graphics settings (an empty list for none, so that settings taken away
// are taken away there too) and the transition into it (when any). The
// engine's queued item takes all but the transition, which it has built.
platform::Dictionary engineQueuedItemAttributes(const platform::Dictionary& item);
// How long before the end of the clip before it the engine switches to the
// start transition of engine item `item`: the transition's mix point into it
// ("itemAEndOffset", else its length); 0 without a transition.
double engineTransitionLead(const platform::Dictionary& item);

}  // namespace standin
