#pragma once
// The "clipInfo" dictionaries a node sends and receives.
//
// - mediaItemClipInfo: what "fmmediaiteminfo" answers for a file of a media
//   folder.
// - playlistEntryFromClipInfo: turns a clip dictionary a client sends with
//   "pladditems" and its relatives into a playlist entry: the clip's media
//   is looked up by folder and item ID (else by absolute path) to learn its
//   length; in and out points count only with their flags (clipPoints). The entry takes the client's dictionary and adds what
//   the node knows ("clipInfoDurationInSeconds", "clipInfoOnline", the node's
//   name and ID, and the file's details where the client left them out).
//   A clip without "clipInfoPlaybackUniqueID" gets a new one. A clip whose
//   media the node does not have stays in the playlist, offline, with the
//   length its points give (none without an out point). A clip holding a
//   real that is not finite (anywhere, nested values too), a negative
//   "clipInfoMediaFileDurationInSeconds", or a "Transition Duration" or "Audio Volume"
//   text that reads as such a number is refused, the key named.
// - clipPoints: the points a clip plays between. Points past the clip count
//   as none, as the application's final points do: an in point counts when
//   0 <= in < the file's length, an out point when 0 < out < the length (without
//   an upper bound when the length is not known).
//
// Stateless functions; reentrant. playlistEntryFromClipInfo runs on any
// thread: it reads the library through MediaLibrary::withItem.

#include "node-standin/media/MediaLibrary.h"
#include "node-standin/NodeState.h"
#include "node-standin/playback/PlaybackModel.h"
#include "platform/Error.h"
#include "platform/plist/Value.h"

namespace standin {

platform::Dictionary mediaItemClipInfo(const MediaFolderIndex& folder, const MediaItemRecord& item,
                                       const NodeIdentity& node);

struct ClipPoints {
  std::optional<double> inPoint;   // none: the file's start
  std::optional<double> outPoint;  // none: the file's end
};

ClipPoints clipPoints(const platform::Value& clipInfo, std::optional<double> fileLength);

platform::Result<PlaylistEntry> playlistEntryFromClipInfo(platform::Value clipInfo, const MediaLibrary& library,
                                                          const NodeIdentity& node);

}  // namespace standin
