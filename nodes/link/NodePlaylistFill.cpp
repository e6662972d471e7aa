/*
 * Rebuilds a playlist document from what a connected node is currently playing. Each node entry is
 * matched to a catalogue clip, the node's values are written over that clip, and the clips become
 * the document's rows. The document's settings and rows are in place before thumbnails are
 * requested and the data source and observers are told. The early exits come before the first
 * change, so a false result leaves the document as it was.
 */
#include "nodes/link/NodePlaylistFill.h"

#include <optional>
#include <string>

#include "foundation/categories/NotificationCenterAdditions.h"
#include "nodes/media/ClipInfoKeys.h"
#include "nodes/link/DataSource.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
#include "platform/notifications/NotificationCenter.h"

namespace nodes {
namespace {

using platform::Value;

// The catalogue's clip for one node entry: by media item and folder on any
// node, else by path on this node; none when the catalogue has neither.
std::shared_ptr<PlaylistItem> catalogueClipForEntry(DataSource& dataSource, const Value& entry,
                                                    const std::string& nodeUniqueID) {
  // A missing key and a value of another type both become "" and are treated as not given.
  const std::string mediaItem = entry[clipinfo::kMediaItemUniqueID].stringOr("");
  const std::string folder = entry[clipinfo::kMediaFolderUniqueID].stringOr("");
  if (!mediaItem.empty()) {
    // An empty folder goes in as nullopt, so that "" is not taken for a folder ID to match.
    const auto clips = dataSource.clipsWithMediaItemUniqueID(
        mediaItem, std::nullopt, folder.empty() ? std::nullopt : std::optional<std::string>(folder));
    // Both no result and an empty result fall through to the path search; among several clips the
    // first is taken.
    if (clips && !clips->empty()) return clips->front();
  }
  const std::string path = entry[clipinfo::kAbsolutePathToMediaItem].stringOr("");
  if (path.empty()) return nullptr;
  // Tied to the node, because the same path can exist on several machines.
  const auto clips = dataSource.clipsWithMediaItemAbsolutePath(path, nodeUniqueID);
  return clips && !clips->empty() ? clips->front() : nullptr;
}

}  // namespace

// Changes the clip in place. A key that is absent or of the wrong type leaves the clip's value
// alone; the node ID is the exception, as it comes from the argument and is set regardless of the
// entry.
void takeNodeEntryFields(PlaylistItem& clip, const Value& entry, const std::string& nodeUniqueID) {
  const auto text = [&](const char* key) -> std::optional<std::string> {
    if (const std::string* value = entry[key].string()) return *value;
    return std::nullopt;
  };
  if (auto v = text(clipinfo::kMediaItemUniqueID)) clip.setMediaItemUniqueID(*v);
  if (auto v = text(clipinfo::kMediaFolderUniqueID)) clip.setMediaFolderUniqueID(*v);
  clip.setNodeUniqueID(nodeUniqueID);
  if (auto v = text(clipinfo::kUniqueID)) clip.setUniqueID(*v);
  if (auto v = text(clipinfo::kPlaybackUniqueID)) clip.setPlaybackUniqueID(*v);
  if (const auto* attributes = entry[clipinfo::kAttributes].dictionary()) clip.setAttributes(*attributes);
  if (auto v = entry[clipinfo::kInPointInSeconds].real()) clip.setInPointInSeconds(*v);
  if (auto v = entry[clipinfo::kOutPointInSeconds].real()) clip.setOutPointInSeconds(*v);
  if (auto v = entry[clipinfo::kDisplayVideoOriginX].real()) clip.setDisplayOriginX(static_cast<float>(*v));
  if (auto v = entry[clipinfo::kDisplayVideoOriginY].real()) clip.setDisplayOriginY(static_cast<float>(*v));
  if (auto v = entry[clipinfo::kDisplayVideoSizeHeight].real()) clip.setDisplaySizeHeight(static_cast<float>(*v));
  if (auto v = entry[clipinfo::kDisplayVideoSizeWidth].real()) clip.setDisplaySizeWidth(static_cast<float>(*v));
  if (auto v = entry[clipinfo::kOnline].boolean()) clip.setOnline(*v);
  // After the points: "no point" clears the seconds just taken.
  if (auto v = entry[clipinfo::kHasInPoint].boolean()) clip.setHasInPoint(*v);
  if (auto v = entry[clipinfo::kHasOutPoint].boolean()) clip.setHasOutPoint(*v);
}

// True means the document was rebuilt, not that every entry was found: if the catalogue knows none
// of them, the playlist is set to no rows and the result is still true.
bool fillDocumentWithCurrentPlaylistFromNode(DataSource& dataSource, VideoPlaylistDocument& document,
                                             std::string_view nodeUniqueID) {
  if (nodeUniqueID.empty()) return false;
  const NodeConnectionPtr connection = dataSource.nodeConnectionWithNodeUniqueID(nodeUniqueID);
  if (!connection) return false;
  const platform::Array entries = connection->currentPlaylist();
  // A node with nothing in its playlist does not empty the document.
  if (entries.empty()) return false;
  const std::string node(nodeUniqueID);
  const platform::Dictionary status = connection->currentStatus();
  // Wrapped for the same typed look-ups as the entries; the plain dictionary is still needed for
  // the data source calls at the end.
  const Value statusValue(status);

  const std::string playlistUniqueID = statusValue[kNodeStatusPlaylistUniqueIDKey].stringOr("");
  // Without an ID from the node, the document keeps its own.
  if (!playlistUniqueID.empty()) document.setUniqueID(playlistUniqueID);
  // A flag the node does not send is left alone, and the setter runs only for a real difference;
  // chain and cue mode work the same way.
  if (auto loop = statusValue[kNodeStatusLoopModeKey].boolean(); loop && *loop != document.loop())
    document.setLoop(*loop);
  if (auto chain = statusValue[kNodeStatusChainModeKey].boolean(); chain && *chain != document.chain())
    document.setChain(*chain);
  if (auto cue = statusValue[kNodeStatusCueModeKey].boolean(); cue && *cue != document.cueMode())
    document.setCueMode(*cue);

  VideoPlaylistDocument::Rows rows;
  for (const Value& entry : entries) {
    if (!entry.isDictionary()) continue;
    std::shared_ptr<PlaylistItem> clip = catalogueClipForEntry(dataSource, entry, node);
    // Unmatched entries leave no gap, so row and entry positions can differ: five entries with the
    // second unknown give four rows, and the third entry becomes row 1, counting from 0.
    if (!clip) continue;
    // Must come before the push, which moves the pointer out of clip.
    takeNodeEntryFields(*clip, entry, node);
    rows.push_back(std::move(clip));
  }

  // The rows come from one node, so A/B roll is switched off, node A is this node and the name of
  // node B is cleared.
  document.setAbRoll(false);
  document.setNodeAUniqueID(node);
  document.setNodeAName(connection->name());
  document.setNodeBName(std::nullopt);
  document.setPlaylist(rows);
  // One request per row: a repeat for the same position would be dropped as
  // pending anyway.
  for (const auto& row : rows) {
    // The IDs and position are read after takeNodeEntryFields has run, so the request uses the
    // values the node sent.
    dataSource.requestThumbnailForMediaItemWithUniqueID(row->mediaItemUniqueID().value_or(""),
                                                        row->mediaFolderUniqueID(), node,
                                                        row->fields().thumbnailPositionInSeconds());
  }
  // Follows setPlaylist so that the times are worked out from the new rows.
  document.updatePlaylistMovieAndStartTimes();
  document.updateChangeCount(VideoPlaylistDocument::DocumentChange::Done);

  // Passes on the same status that set the modes above rather than asking the node again, so
  // document and data source work from one snapshot.
  dataSource.nodeLockedClipsChanged(status, connection);
  dataSource.nodePlaybackStatusChanged(status, connection);
  foundation::postNotificationOnMainThreadWithName(platform::NotificationCenter::defaultCenter(),
                                                   kPlaybackAuthenticationDidChangeNotification, nullptr);
  return true;
}

}  // namespace nodes
