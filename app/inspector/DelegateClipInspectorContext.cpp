/*
 * Answers the inspector's questions by forwarding them to the application delegate or, through it,
 * to the data source. Both are fetched anew on each call, so the object works from the moment it
 * is made and picks up the data source once it exists. Until then queries give empty or false
 * answers and commands do nothing. Alerts, defaults and notifications do not depend on the
 * delegate.
 */
#include "app/inspector/DelegateClipInspectorContext.h"

#include "app/shell/ApplicationDelegate.h"
#include "foundation/alerts/CVNAlertUtilities.h"
#include "nodes/link/DataSource.h"
#include "nodes/link/NodeConnection.h"

namespace app::inspector {

// The callable is only stored here, not run, so the delegate need not exist yet. It must not be
// empty, since calling an empty std::function throws; returning nullptr is fine.
DelegateClipInspectorContext::DelegateClipInspectorContext(std::function<ApplicationDelegate*()> delegate,
                                                           platform::UserDefaults& defaults,
                                                           platform::NotificationCenter& center)
    : delegate_(std::move(delegate)), defaults_(defaults), center_(center) {}

// Null when either the delegate or its data source is missing, so each caller checks this one
// result. The pointer is not owned and is used only within the call that fetched it.
nodes::DataSource* DelegateClipInspectorContext::dataSource() const {
  ApplicationDelegate* delegate = delegate_();
  return delegate ? delegate->dataSource().get() : nullptr;
}

PlaylistItems DelegateClipInspectorContext::mediaBrowserSelectedPlaylistItems() const {
  ApplicationDelegate* delegate = delegate_();
  return delegate ? delegate->mediaBrowserSelectedPlaylistItems() : PlaylistItems{};
}

std::shared_ptr<nodes::VideoPlaylistDocument> DelegateClipInspectorContext::currentPlaylistDocument() const {
  ApplicationDelegate* delegate = delegate_();
  return delegate ? delegate->currentPlaylistDocument() : nullptr;
}

std::optional<platform::Dictionary> DelegateClipInspectorContext::nodeControlStatus(std::string_view nodeUniqueID) const {
  nodes::DataSource* source = dataSource();
  return source ? source->nodeControlStatus(nodeUniqueID) : std::nullopt;
}

// Without a data source a node counts as locked, which is the answer that holds edits back.
bool DelegateClipInspectorContext::isNodeUnlocked(std::string_view nodeUniqueID) const {
  nodes::DataSource* source = dataSource();
  return source && source->isNodeUnlocked(nodeUniqueID);
}

std::vector<std::shared_ptr<nodes::Attribute>> DelegateClipInspectorContext::possibleClipAttributes(
    std::string_view nodeUniqueID) const {
  nodes::DataSource* source = dataSource();
  // Either step may come up empty: no data source or no connection for the node both end in an
  // empty list.
  const auto connection = source ? source->nodeConnectionWithNodeUniqueID(nodeUniqueID) : nullptr;
  return connection ? connection->possibleClipAttributes() : std::vector<std::shared_ptr<nodes::Attribute>>{};
}

bool DelegateClipInspectorContext::nodeHasMediaFile(std::string_view nodeUniqueID,
                                                   const std::string& absolutePath) const {
  nodes::DataSource* source = dataSource();
  // No result and an empty list both mean that the file was not found for this node.
  const auto clips = source ? source->clipsWithMediaItemAbsolutePath(absolutePath, std::string(nodeUniqueID)) : std::nullopt;
  return clips && !clips->empty();
}

void DelegateClipInspectorContext::nodeControlPlaylistReplaceItemsAtIndexes(const IndexedPlaylistItems& items,
                                                                            std::string_view nodeUniqueID) {
  if (nodes::DataSource* source = dataSource()) source->nodeControlPlaylistReplaceItemsAtIndexes(items, nodeUniqueID);
}

void DelegateClipInspectorContext::addOrUpdateClips(const PlaylistItems& items) {
  if (nodes::DataSource* source = dataSource()) source->addOrUpdateClips(items);
}

void DelegateClipInspectorContext::runWarningAlert(const std::string& title, const std::string& message) {
  foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(title, message, {"OK"});
}

}  // namespace app::inspector
