/*
 * Packs the state of a node connection into reports and queues them for its delegate. Each report
 * function gathers or takes over its values on the calling thread, moves them into a closure and
 * passes that to postToDelegate, the one place here that deals with the main queue. The closures
 * hold no reference to the connection, so they can still run after it has gone.
 */
#include "nodes/catalogue/MediaSynchronisationReports.h"

#include <utility>

#include "nodes/link/NodeConnection.h"
#include "platform/Diagnostics.h"
#include "platform/dispatch/DispatchQueue.h"

namespace nodes::detail {

void postToDelegate(NodeConnection& connection, std::function<void(NodeConnectionDelegate&)> call) {
  // The delegate is held weakly while the call waits and is locked only when the call runs, so a
  // queued report does not keep it alive. Once locked, it stays alive until the call returns.
  const bool queued = platform::DispatchQueue::main().async([delegate = connection.delegate(), call = std::move(call)] {
    if (const auto target = delegate.lock()) call(*target);
  });
  // A refused report is lost: it is logged but not queued again, and the caller is not told.
  if (!queued) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Error,
                               connection.description() + ": a media report was refused by the main queue");
  }
}

void reportMediaFoldersDidChange(NodeConnection& connection) {
  NodeMediaFoldersInfo info;
  // New objects with the saved fields only: the live folders go on changing
  // on the polling thread, and their pending items are no business of the
  // saved node list.
  for (const auto& folder : connection.mediaFolders()) {
    if (folder) info.mediaFoldersArray.push_back(MediaFolder::fromDictionary(folder->dictionary()));
  }
  info.nodeUniqueID = connection.nodeUniqueID();
  info.nodeName = connection.name();
  postToDelegate(connection, [info = std::move(info)](NodeConnectionDelegate& delegate) {
    delegate.mediaFoldersDidChange(info);
  });
}

// Only the pointers are moved, so the delegate sees the very objects the caller fetched. The
// caller must not change them after this call.
void reportFetchedMediaItems(NodeConnection& connection, std::vector<std::shared_ptr<MediaItem>> items) {
  postToDelegate(connection, [items = std::move(items)](NodeConnectionDelegate& delegate) {
    delegate.addOrUpdateClipsWithMediaItems(items);
  });
}

void reportOfflineMediaItems(NodeConnection& connection, platform::Array entries) {
  postToDelegate(connection, [entries = std::move(entries)](NodeConnectionDelegate& delegate) {
    delegate.markClipsAsOfflineForMediaItemsUniqueIDs(entries);
  });
}

void reportMediaFolderListing(NodeConnection& connection, MediaFolderListing listing) {
  postToDelegate(connection, [listing = std::move(listing)](NodeConnectionDelegate& delegate) {
    delegate.markClipsAsOfflineForMediaItemsNotListed(listing);
  });
}

void reportPossibleClipAttributes(NodeConnection& connection) {
  platform::Array attributes;
  // Each attribute is turned into a dictionary here, on the calling thread, so the main thread
  // gets values and not the attribute objects in the connection's list.
  for (const auto& attribute : connection.possibleClipAttributes()) {
    if (attribute) attributes.emplace_back(attribute->dictionary());
  }
  // Kept and sent as a 32-bit number.
  const auto changeNumber = static_cast<std::uint32_t>(connection.clipAttributesLastChangeNumber());
  // The unsigned number is widened to a signed 64-bit value, so 4294967295 arrives as that and not
  // as a negative number.
  platform::Dictionary info{
      {"possibleClipAttributes", platform::Value(std::move(attributes))},
      {"nodeUniqueID", platform::Value(connection.nodeUniqueID())},
      {"nodeName", platform::Value(connection.name())},
      {"clipAttributesLastChangeNumber", platform::Value(static_cast<std::int64_t>(changeNumber))},
  };
  postToDelegate(connection, [info = std::move(info)](NodeConnectionDelegate& delegate) {
    delegate.possibleClipAttributeDidChange(info);
  });
}

// The change is taken by value, so the two keys go into this function's own copy. They replace
// entries of the same name that came with the change.
void reportAttributeChange(NodeConnection& connection, platform::Dictionary change) {
  change["nodeName"] = platform::Value(connection.name());
  change["nodeUniqueID"] = platform::Value(connection.nodeUniqueID());
  postToDelegate(connection, [change = std::move(change)](NodeConnectionDelegate& delegate) {
    delegate.possibleClipAttributeDidChange(change);
  });
}

}  // namespace nodes::detail
