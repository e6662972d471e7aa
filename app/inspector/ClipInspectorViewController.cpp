/*
 * Works out which clips a pane inspects, decides from the nodes' state whether the playlist may be
 * edited, and sends edited rows to the nodes that play it. The source hangs on the playlist
 * document reached through the delegate: its selected rows when there is one, the media browser's
 * selection when there is none. Node ids and statuses are read again at each call, so no answer is
 * kept between calls.
 */
#include "app/inspector/ClipInspectorViewController.h"

#include "app/inspector/ClipInspectorWindowController.h"
#include "nodes/link/NodeConnection.h"
#include "nodes/playlist/VideoPlaylistDocument.h"
#include "platform/Diagnostics.h"

namespace app::inspector {
namespace {

// The status must hold a string playlist id equal to the document's. An unset node, an unknown
// node and a missing or non-string entry all count as not playing.
bool playsDocument(const ClipInspectorContext& context, const std::optional<std::string>& node,
                   const nodes::VideoPlaylistDocument& document) {
  if (!node) return false;
  const auto status = context.nodeControlStatus(*node);
  if (!status) return false;
  const auto found = status->find(nodes::kNodeStatusPlaylistUniqueIDKey);
  return found != status->end() && found->second.isString() && *found->second.string() == document.uniqueID();
}

bool isUnlocked(const ClipInspectorContext& context, const std::optional<std::string>& node) {
  return node && context.isNodeUnlocked(*node);
}

}  // namespace

std::shared_ptr<nodes::VideoPlaylistDocument> ClipInspectorViewController::playlistDocument() const {
  return delegate_ ? delegate_->playlistDocument() : nullptr;
}

// A pane without a delegate follows the media browser, so selectedPlaylistItems reaches its
// playlist branch only with a document to read.
bool ClipInspectorViewController::lastUpdateComeFromInspector() const {
  return !delegate_ || delegate_->lastUpdateComeFromInspector();
}

PlaylistItems ClipInspectorViewController::selectedPlaylistItems(std::set<std::size_t>* indexes) const {
  if (indexes) indexes->clear();
  if (lastUpdateComeFromInspector()) return context_.mediaBrowserSelectedPlaylistItems();
  const auto document = playlistDocument();
  PlaylistItems items;
  for (const std::size_t index : document->selectedClipIndexes()) {
    // An index without a clip is left out of both results, so `indexes` names only rows that are
    // in `items`.
    if (auto item = document->clipAtIndex(static_cast<std::int64_t>(index))) {
      items.push_back(std::move(item));
      if (indexes) indexes->insert(index);
    }
  }
  return items;
}

bool ClipInspectorViewController::canModifyCurrentPlaylist() const {
  const auto document = playlistDocument();
  if (!document) return false;
  const auto nodeA = document->nodeAUniqueID();
  const auto nodeB = document->nodeBUniqueID();
  const bool mineA = playsDocument(context_, nodeA, *document);
  const bool mineB = playsDocument(context_, nodeB, *document);
  // In A/B roll one playing node is enough to require both unlocked, and an unset node counts as
  // locked: A playing and unlocked with no node B gives false. Outside A/B roll node B has no say.
  if (document->abRoll()) {
    if (!mineA && !mineB) return true;
    return isUnlocked(context_, nodeA) && isUnlocked(context_, nodeB);
  }
  return !mineA || isUnlocked(context_, nodeA);
}

std::size_t ClipInspectorViewController::replaceSelectedClipsOnNodes(const nodes::VideoPlaylistDocument& document,
                                                                     bool logReplacements) {
  const std::optional<std::string> nodes[] = {document.nodeAUniqueID(), document.nodeBUniqueID()};
  const char* const logLines[] = {"Replacing clip on Node A", "Replacing clip on Node B"};
  const bool plays[] = {playsDocument(context_, nodes[0], document), playsDocument(context_, nodes[1], document)};
  // Each node's rows go in one batch, so a large selection reaches the
  // node at one tick instead of being split as it is queued.
  IndexedPlaylistItems rows[2];
  for (const std::size_t index : document.selectedClipIndexes()) {
    const auto item = document.clipAtIndex(static_cast<std::int64_t>(index));
    if (!item) continue;
    for (int node = 0; node < 2; ++node) {
      // `plays[node]` is true only for a set id, so it is tested before the id is dereferenced.
      // With rows 1 and 4 on A and row 6 on B, both playing, the batches hold two and one and the
      // method returns 3.
      if (!plays[node] || item->nodeUniqueID() != *nodes[node]) continue;
      if (logReplacements) platform::reportDiagnostic(platform::DiagnosticLevel::Info, logLines[node]);
      rows[node].emplace_back(index, item.get());  // the document keeps the row
    }
  }
  for (int node = 0; node < 2; ++node) {
    if (!rows[node].empty()) context_.nodeControlPlaylistReplaceItemsAtIndexes(rows[node], *nodes[node]);
  }
  return rows[0].size() + rows[1].size();
}

void ClipInspectorViewController::postInspectorDidChangeClips(const nodes::VideoPlaylistDocument& document) {
  platform::Dictionary userInfo;
  userInfo[kPlaylistUniqueIDKey] = platform::Value(document.uniqueID());
  context_.notificationCenter().post(platform::Notification{kInspectorDidChangeClipsNotification, this, {}, userInfo});
}

}  // namespace app::inspector
