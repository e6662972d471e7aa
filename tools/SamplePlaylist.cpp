/*
 * Connects to a node, waits until its media folders are listed, and turns the items it reports
 * into playlist rows. On the polling thread the hooks run the synchronisation, then post a flag to
 * the collector through the main queue. The fetch runs the main run loop until that flag is seen
 * or the time is up, which is also what lets the posted blocks run. The fetched media then goes as
 * a plain value to the document builder, which needs no connection.
 */
#include "tools/SamplePlaylist.h"

#include <algorithm>
#include <map>
#include <utility>

#include "nodes/catalogue/MediaSynchronisation.h"
#include "nodes/link/NodeConnection.h"
#include "nodes/link/NodeConnectionDelegate.h"
#include "nodes/link/NodePollingHooks.h"
#include "nodes/playlist/PlaylistItem.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"

namespace tools {
namespace {

// The connection's delegate: keeps the media items the synchronisation hands
// over, and whether every folder has been listed. Main thread.
class MediaCollector final : public nodes::NodeConnectionDelegate {
 public:
  void addOrUpdateClipsWithMediaItems(const std::vector<std::shared_ptr<nodes::MediaItem>>& items) override {
    for (const auto& item : items) {
      // An item that is null or has no unique ID is skipped. Keying by ID lets a later update of
      // an item replace the earlier one, so no item is listed twice.
      if (const auto uniqueID = item ? item->uniqueID() : std::nullopt) items_[*uniqueID] = item;
    }
  }
  void setListed() { listed_ = true; }
  bool listed() const { return listed_; }
  std::vector<std::shared_ptr<nodes::MediaItem>> items() const {
    std::vector<std::shared_ptr<nodes::MediaItem>> all;
    for (const auto& [uniqueID, item] : items_) all.push_back(item);
    // The map is ordered by unique ID, so path order has to be made here. The comparison may
    // dereference both sides because no null item is ever stored.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->compareByAbsolutePath(*b) < 0; });
    return all;
  }

 private:
  std::map<std::string, std::shared_ptr<nodes::MediaItem>> items_;
  bool listed_ = false;
};

// The application's media synchronisation, followed by a note to the
// collector once every folder is initialized. The note is posted on the main
// queue after the folders' fetched items, so when it arrives they have too.
// Polling thread.
class ListingHooks final : public nodes::NodePollingHooks {
 public:
  explicit ListingHooks(std::weak_ptr<MediaCollector> collector) : collector_(std::move(collector)) {}

  void checkForMediaFolderChanges(nodes::NodeConnection& connection) override {
    synchronisation_.checkForMediaFolderChanges(connection);
    const auto folders = connection.mediaFolders();
    // all_of is true for an empty range, so without the empty check a connection that knows no
    // folders yet would count as fully listed.
    const bool listed = !folders.empty() && std::all_of(folders.begin(), folders.end(), [](const auto& folder) {
      return folder && folder->initialized();
    });
    if (!listed) return;
    // The block captures the weak pointer rather than this, so it needs neither the hooks nor the
    // collector to be alive when it runs. Later polls may post it again, which changes nothing
    // once the flag is set.
    platform::DispatchQueue::main().async([collector = collector_] {
      if (const auto target = collector.lock()) target->setListed();
    });
  }
  // A playlist needs no clip attributes.
  void checkForAttributeChanges(nodes::NodeConnection&) override {}

 private:
  nodes::MediaSynchronisation synchronisation_;
  std::weak_ptr<MediaCollector> collector_;
};

platform::Error fetchError(SamplePlaylistError code, const std::string& what) {
  return platform::Error(kSamplePlaylistErrorDomain, code, what);
}

}  // namespace

platform::Result<NodeMedia> fetchNodeMedia(const std::string& host, int port, std::chrono::milliseconds realTimeLimit) {
  const auto collector = std::make_shared<MediaCollector>();
  const auto connection = nodes::NodeConnection::create(collector);
  connection->setAddress(host);
  connection->setPortNumber(std::to_string(port));
  // Set before the connection starts, so that polling has these hooks from its first round.
  connection->setPollingHooks(std::make_shared<ListingHooks>(collector));
  connection->startConnection();
  const bool listed = platform::RunLoop::main().runUntil([&] { return collector->listed(); }, realTimeLimit);
  // Read before the stop, so it tells how the link stood when the wait ended.
  const bool reached = connection->isConnected();
  connection->stopConnection();

  const std::string node = host + ":" + std::to_string(port);
  // The cast drops fractions: a limit of 2500 ms is reported as "2 s".
  const std::string seconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(realTimeLimit).count());
  // A finished listing counts as success even if the link has dropped since; the link state only
  // decides which error is returned.
  if (!listed && !reached) {
    return fetchError(SamplePlaylistError::NodeNotReached, "no link to the node at " + node + " within " + seconds + " s");
  }
  if (!listed) {
    return fetchError(SamplePlaylistError::MediaNotListed,
                      "the node at " + node + " did not list its media folders within " + seconds + " s");
  }
  return NodeMedia{connection->nodeUniqueID(), connection->name(), collector->items()};
}

std::shared_ptr<nodes::VideoPlaylistDocument> makeSamplePlaylistDocument(const NodeMedia& media,
                                                                         const RowAttributes& attributes) {
  auto document = std::make_shared<nodes::VideoPlaylistDocument>();
  document->setNodeAUniqueID(media.nodeUniqueID);
  document->setNodeAName(media.nodeName);
  document->setNeedDefaultValues(false);
  nodes::VideoPlaylistDocument::Rows rows;
  for (const auto& mediaItem : media.items) {
    auto row = nodes::PlaylistItem::initWithMediaItem(mediaItem);
    if (!row) continue;
    row->setOnline(true);  // the node has just listed it, as the clip catalogue takes it
    // rows.size() is the index this row is about to get, not the item's index. If the second of
    // three items gives no row, the third becomes row 1 and takes the attributes given for 1.
    if (const auto given = attributes.find(rows.size()); given != attributes.end()) row->setAttributes(given->second);
    rows.push_back(std::move(row));
  }
  document->setPlaylist(std::move(rows));
  // Comes after setPlaylist because the start times are worked out for the rows the document
  // holds.
  document->updatePlaylistMovieAndStartTimes();
  return document;
}

}  // namespace tools
