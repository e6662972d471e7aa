/*
 * Keeps a video playlist's rows, modes and target nodes, and derives from them start times, block
 * durations, A/B positions and the row to play next. Methods that need many rows copy the list
 * first and then work on the shared row objects. A block is a run of rows in which each chains
 * into the next; timing, A/B alternation and backward search all depend on it. The optional data
 * source matches rows to the clips known on a node, and the optional delegate performs playback
 * and redraws the table. Changes feed a counter whose edited state is announced to observers.
 */
#include "nodes/playlist/VideoPlaylistDocument.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "foundation/digests/FileUniqueIDHash.h"
#include "foundation/digests/GenerateUniqueID.h"
#include "platform/Diagnostics.h"

namespace nodes {
namespace {

using Fields = PlaylistItemFields;

// An offline row never matches, even when it still carries the ID of the node.
bool isOnNode(const PlaylistItem& row, std::string_view nodeUniqueID) {
  return row.online() && row.nodeUniqueID() == nodeUniqueID;
}

// Any position other than A, None included, gives A.
ABRollClipPosition otherPosition(ABRollClipPosition position) {
  return position == ABRollClipPosition::NodeA ? ABRollClipPosition::NodeB : ABRollClipPosition::NodeA;
}

}  // namespace

VideoPlaylistDocument::VideoPlaylistDocument() {
  state_.uniqueID = foundation::GenerateUniqueID::generateUniqueID();
  // A recorded edit is counted where the playlist makes it; only undo and redo count here.
  undoManager_.setEventHandler([this](platform::UndoManager::Event event) {
    // Skipping recorded edits prevents counting them twice.
    if (event == platform::UndoManager::Event::Recorded) return;
    updateChangeCount(event == platform::UndoManager::Event::Undone ? DocumentChange::Undone : DocumentChange::Redone);
  });
}

// Fills only the nodes that are not set yet, so a document that already names its nodes keeps
// them. For node B, the stored "no node" ID is treated like a missing default and B stays unset.
void VideoPlaylistDocument::adoptDefaultNodes(const platform::UserDefaults& defaults) {
  if (!nodeAUniqueID()) {
    const platform::Value nodeA = defaults.objectForKey(kDefaultNodeAUniqueIDKey);
    if (const std::string* id = nodeA.string()) setNodeAUniqueID(*id);
  }
  if (!nodeBUniqueID()) {
    const platform::Value nodeB = defaults.objectForKey(kDefaultNodeBUniqueIDKey);
    if (const std::string* id = nodeB.string(); id && *id != kNoNodeUniqueID) setNodeBUniqueID(*id);
  }
}

platform::ObservationToken VideoPlaylistDocument::observeKey(std::string key,
                                                             platform::ObservableObject::KeyCallback callback) {
  return observers_.observeKey(std::move(key), std::move(callback));
}

std::size_t VideoPlaylistDocument::clipCount() const {
  std::lock_guard guard(lock_);
  return state_.playlist.size();
}

std::shared_ptr<PlaylistItem> VideoPlaylistDocument::clipAtIndex(std::int64_t index) const {
  std::lock_guard guard(lock_);
  // The sign is tested before the cast, because a negative index would turn into a huge unsigned
  // one.
  if (index < 0 || static_cast<std::size_t>(index) >= state_.playlist.size()) return nullptr;
  return state_.playlist[static_cast<std::size_t>(index)];
}

std::optional<std::size_t> VideoPlaylistDocument::indexOfClip(const std::shared_ptr<PlaylistItem>& item) const {
  std::lock_guard guard(lock_);
  // Compares pointers: it finds this very row object, not another row with equal contents.
  auto found = std::find(state_.playlist.begin(), state_.playlist.end(), item);
  if (found == state_.playlist.end()) return std::nullopt;
  return static_cast<std::size_t>(found - state_.playlist.begin());
}

bool VideoPlaylistDocument::hasNodeB() const {
  const std::optional<std::string> nodeB = nodeBUniqueID();
  // Node B can be absent in three ways: unset, empty, or set to the "no node" ID. All three count
  // as no node B.
  return nodeB && !nodeB->empty() && *nodeB != kNoNodeUniqueID;
}

// Shared setter for the mode flags, with the flag chosen by a member pointer. Setting the value it
// already has does nothing further. A real change counts as an edit only when the playlist has
// rows, so switching modes in an empty document does not mark it edited. Observers are told after
// the lock is released.
void VideoPlaylistDocument::setMode(bool State::*field, const char* key, bool value) {
  bool old = false;
  bool hasRows = false;
  {
    std::lock_guard guard(lock_);
    old = std::exchange(state_.*field, value);
    hasRows = !state_.playlist.empty();
  }
  if (old == value) return;
  if (hasRows) updateChangeCount(DocumentChange::Done);
  observers_.didChangeValueForKey(key, platform::Value(old), platform::Value(value));
}

// ---- Sending to nodes ----

void VideoPlaylistDocument::setDirtyOnNode(PlaylistNode node, bool dirty) {
  set(node == PlaylistNode::A ? &State::dirtyOnNodeA : &State::dirtyOnNodeB, dirty);
}

bool VideoPlaylistDocument::takeDirtyFlag(PlaylistNode node) {
  std::lock_guard guard(lock_);
  // Reading and clearing happen under one lock, so a flag set by another thread cannot fall
  // between the two and be lost.
  return std::exchange(node == PlaylistNode::A ? state_.dirtyOnNodeA : state_.dirtyOnNodeB, false);
}

std::optional<PlaylistNode> VideoPlaylistDocument::nodeForStartClip(
    const std::optional<std::string>& playbackUniqueID) const {
  // Without an ID the start clip is the first row; an ID that is not in the playlist gives no node
  // at all. In an empty playlist the row below is null and the answer is node A.
  std::int64_t index = 0;
  if (playbackUniqueID) {
    index = clipIndexWithUniqueID(*playbackUniqueID);
    if (index == kNoClipIndex) return std::nullopt;
  }
  if (!abRoll() || !hasNodeB()) return PlaylistNode::A;
  const std::shared_ptr<PlaylistItem> row = clipAtIndex(index);
  return row && row->abRollClipPosition() == ABRollClipPosition::NodeB ? PlaylistNode::B : PlaylistNode::A;
}

// ---- Queries ----

PlaylistItemAccessor VideoPlaylistDocument::playlistItemAccessorForClipAtIndex(std::int64_t index) {
  std::lock_guard guard(lock_);
  const bool inRange = index >= 0 && static_cast<std::size_t>(index) < state_.playlist.size();
  // The state holds one accessor that is pointed at a new row on each call; an index out of range
  // points it at null.
  state_.playlistItemAccessor.setPlaylistItem(inRange ? state_.playlist[static_cast<std::size_t>(index)] : nullptr);
  return state_.playlistItemAccessor;
}

std::int64_t VideoPlaylistDocument::clipIndexWithUniqueID(std::string_view playbackUniqueID) const {
  // Searches a copy of the list, so the document's lock is not held while the rows are read. The
  // first match wins.
  const Rows rows = playlist();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i]->playbackUniqueID() == playbackUniqueID) return static_cast<std::int64_t>(i);
  }
  return kNoClipIndex;
}

std::int64_t VideoPlaylistDocument::clipIndexWithMediaItemUniqueID(std::string_view mediaItemUniqueID) const {
  const Rows rows = playlist();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i]->mediaItemUniqueID() == mediaItemUniqueID) return static_cast<std::int64_t>(i);
  }
  return kNoClipIndex;
}

std::int64_t VideoPlaylistDocument::holdLastFrameClipIndexForNodeUniqueID(std::string_view nodeUniqueID) const {
  // If both nodes have the same ID, it is treated as node A.
  const bool nodeA = nodeAUniqueID() == nodeUniqueID;
  if (!nodeA && nodeBUniqueID() != nodeUniqueID) return kNoClipIndex;
  const Rows rows = playlist();
  // Runs from the end, so the last ended or waiting row wins. For node A any such row will do; for
  // node B it must also be placed on B.
  for (std::size_t i = rows.size(); i-- > 0;) {
    if (rows[i]->playbackStatus() != kPlaybackStatusEndedOrWaiting) continue;
    if (nodeA || rows[i]->abRollClipPosition() == ABRollClipPosition::NodeB) return static_cast<std::int64_t>(i);
  }
  return kNoClipIndex;
}

std::int64_t VideoPlaylistDocument::nextClipIndexAfterIndex(std::int64_t index, std::string_view nodeUniqueID) const {
  const Rows rows = playlist();
  // Any negative index starts the search at row 0, which makes it a way to ask for the first clip
  // on the node.
  for (std::int64_t i = std::max<std::int64_t>(index + 1, 0); i < static_cast<std::int64_t>(rows.size()); ++i) {
    if (isOnNode(*rows[static_cast<std::size_t>(i)], nodeUniqueID)) return i;
  }
  return kNoClipIndex;
}

std::shared_ptr<PlaylistItem> VideoPlaylistDocument::nextClipAfterIndex(std::int64_t index,
                                                                        std::string_view nodeUniqueID) const {
  return clipAtIndex(nextClipIndexAfterIndex(index, nodeUniqueID));
}

std::int64_t VideoPlaylistDocument::previousClipIndexBeforeIndex(std::int64_t index,
                                                                 std::string_view nodeUniqueID) const {
  if (index < 1) return kNoClipIndex;
  const Rows rows = playlist();
  // Goes back to the start of a block, not merely to the row before. If row 0 chains into row 1
  // and the index is 2, row 1 is passed over and row 0 is returned, provided it is on the node. An
  // index past the end is first cut to the number of rows.
  for (std::int64_t c = std::min<std::int64_t>(index, static_cast<std::int64_t>(rows.size())) - 1; c >= 0; --c) {
    const bool startsBlock =
        c == 0 || rows[static_cast<std::size_t>(c - 1)]->clipEndBehaviour() != ClipEndBehaviour::Chain;
    if (startsBlock && isOnNode(*rows[static_cast<std::size_t>(c)], nodeUniqueID)) return c;
  }
  return kNoClipIndex;
}

std::shared_ptr<PlaylistItem> VideoPlaylistDocument::previousClipBeforeIndex(std::int64_t index,
                                                                             std::string_view nodeUniqueID) const {
  return clipAtIndex(previousClipIndexBeforeIndex(index, nodeUniqueID));
}

std::int32_t VideoPlaylistDocument::statusWithString(std::string_view status) {
  if (status == "PLAYING") return kPlaybackStatusPlaying;
  if (status == "PAUSED") return kPlaybackStatusPaused;
  if (status == "CUED") return kPlaybackStatusCued;
  // Any other text, including a known status in lower case, counts as stopped.
  return kPlaybackStatusStopped;
}

PlaylistDocumentDataSource::PlaylistItems VideoPlaylistDocument::clipsWithMediaItemAtPath(
    const std::filesystem::path& path) const {
  if (!dataSource_) return {};
  // Looks up the path on node A first. Only when that finds nothing is the file hashed and looked
  // up by its ID, this time without naming a node, so a file known under another path can still be
  // found. A file that cannot be hashed gives an empty list.
  std::optional<PlaylistDocumentDataSource::PlaylistItems> clips =
      dataSource_->clipsWithMediaItemAbsolutePath(path.string(), nodeAUniqueID().value_or(""));
  if (clips && !clips->empty()) return std::move(*clips);
  const std::optional<std::string> hash = foundation::FileUniqueIDHash::hashStringForFileAtPath(path);
  if (!hash) return {};
  return dataSource_->clipsWithMediaItemUniqueID(*hash, std::nullopt, std::nullopt)
      .value_or(PlaylistDocumentDataSource::PlaylistItems{});
}

std::string VideoPlaylistDocument::preferenceNameForLabel(std::int64_t labelIndex,
                                                          const platform::UserDefaults* labelPreferences) {
  if (labelPreferences) {
    // The longest key is 11 characters of prefix, 20 for the lowest 64-bit number and the
    // terminator, 32 in all, so it fits.
    char key[48];
    std::snprintf(key, sizeof key, "Label_Name_%lld", static_cast<long long>(labelIndex));
    const platform::Value name = labelPreferences->objectForKey(key);
    if (const std::string* text = name.string()) return *text;
  }
  static constexpr std::array<const char*, 7> kNames = {"Red", "Orange", "Yellow", "Green", "Blue", "Purple", "Gray"};
  // The built-in names start at 1: 1 is Red, 7 is Gray, and 0 or 8 gives an empty string. A stored
  // name was already returned above, whatever its index.
  if (labelIndex < 1 || labelIndex > static_cast<std::int64_t>(kNames.size())) return "";
  return kNames[static_cast<std::size_t>(labelIndex - 1)];
}

// ---- Computations ----

void VideoPlaylistDocument::updatePlaylistMovieAndStartTimes() {
  // Takes the rows and settings in one locked step, computes without the lock, then locks again to
  // store the total. The copied list shares its row objects with the document, so the setters
  // below change the real rows.
  Rows rows;
  bool chainMode = true;
  double start = 0.0;
  {
    std::lock_guard guard(lock_);
    rows = state_.playlist;
    chainMode = state_.chain;
    start = state_.absoluteStartTime;
  }
  double t = start;
  double total = 0.0;
  double block = 0.0;
  std::size_t blockBegin = 0;
  // Example: rows of 10, 20 and 5 seconds, where only the first chains on. With no start time they
  // start at 0, 10 and 0; with a start of 3600 they start at 3600, 3610 and 3630. The block
  // durations are 30, 30 and 5 either way, and the total is 35.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    PlaylistItem& row = *rows[i];
    if (i == blockBegin) {
      if (start == 0.0) t = 0.0;  // without a start time every block counts from zero
      block = 0.0;
    }
    // Takes off a day once the clock passes midnight: after a 20 second row that starts at
    // 23:59:50, the next row starts at 10 seconds.
    if (t > kSecondsPerDay) t -= kSecondsPerDay;
    row.setRelativeStartTime(t);
    const double duration = row.durationInSeconds();
    t += duration;
    block += duration;
    total += duration;
    // The last row closes its block even if it is set to chain. A block's duration is known only
    // here, so it is written back to all of its rows at once.
    if (i + 1 == rows.size() || !row.chainsIntoNextItem(chainMode)) {
      for (std::size_t j = blockBegin; j <= i; ++j) rows[j]->setBlockDurationInSeconds(block);
      blockBegin = i + 1;
    }
  }
  {
    std::lock_guard guard(lock_);
    state_.playlistDurationInSeconds = total;
    if (!rows.empty()) state_.playlistDurationAsString = rows.front()->timeCodeFormatter().stringForObjectValue(t);
  }
  if (delegate_) delegate_->updateTableView();
}

void VideoPlaylistDocument::updateBubbleDirections() {
  const Rows rows = playlist();
  // Two nodes are used only when A/B roll is on and a node B is set; otherwise every row loses its
  // position and is looked up on node A.
  const bool twoNodes = abRoll() && hasNodeB();
  Rows listA;
  Rows listB;
  ABRollClipPosition position = ABRollClipPosition::NodeA;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!twoNodes) {
      rows[i]->setAbRollClipPosition(ABRollClipPosition::None);
      listA.push_back(rows[i]);
      continue;
    }
    // The side changes only where a block ends, so chained rows stay on one node. If the first of
    // three rows chains and the second does not, the positions are A, A, B.
    if (i > 0 && rows[i - 1]->clipEndBehaviour() != ClipEndBehaviour::Chain) position = otherPosition(position);
    rows[i]->setAbRollClipPosition(position);
    (position == ABRollClipPosition::NodeB ? listB : listA).push_back(rows[i]);
  }
  // Positions are set even without a data source; only the lookup needs one.
  if (!dataSource_) return;
  refreshRowsFromCatalogue(listA, nodeAUniqueID().value_or(""));
  refreshRowsFromCatalogue(listB, nodeBUniqueID().value_or(""));
}

void VideoPlaylistDocument::refreshRowsFromCatalogue(const Rows& rows, const std::string& nodeUniqueID) {
  // The caller must have checked that there is a data source. Rows are looked up in two batches
  // instead of one by one: all of them by path, then the unmatched ones by media item ID.
  if (rows.empty()) return;
  std::vector<std::string> paths;
  for (const auto& row : rows) paths.push_back(row->absolutePathToMediaItem());
  const PlaylistDocumentDataSource::PlaylistItemsByKey byPath =
      dataSource_->playlistItemsWithAbsolutePaths(paths, nodeUniqueID)
          .value_or(PlaylistDocumentDataSource::PlaylistItemsByKey{});
  auto onlineByPath = [&byPath](const PlaylistItem& row) -> std::shared_ptr<PlaylistItem> {
    auto found = byPath.find(row.absolutePathToMediaItem());
    // A clip found by path but offline counts as not found, which gives the row a second chance
    // through its media item ID.
    return found != byPath.end() && found->second && found->second->online() ? found->second : nullptr;
  };

  std::vector<std::string> mediaItemUniqueIDs;
  for (const auto& row : rows) {
    if (onlineByPath(*row)) continue;
    if (std::optional<std::string> id = row->mediaItemUniqueID()) mediaItemUniqueIDs.push_back(std::move(*id));
  }
  PlaylistDocumentDataSource::PlaylistItemsByKey byMediaItem;
  if (!mediaItemUniqueIDs.empty()) {
    byMediaItem = dataSource_->playlistItemsWithMediaItemUniqueIDs(mediaItemUniqueIDs, nodeUniqueID)
                      .value_or(PlaylistDocumentDataSource::PlaylistItemsByKey{});
  }

  for (const auto& row : rows) {
    std::shared_ptr<PlaylistItem> clip = onlineByPath(*row);
    if (!clip) {
      const std::optional<std::string> id = row->mediaItemUniqueID();
      auto found = id ? byMediaItem.find(*id) : byMediaItem.end();
      // Unlike the path match, this one may be offline; the row then takes over that state along
      // with the other fields.
      if (found != byMediaItem.end()) clip = found->second;
    }
    if (!clip) {
      row->setOnline(false);
      continue;
    }
    takeCatalogueClip(*row, *clip);
  }
}

void VideoPlaylistDocument::takeCatalogueClip(PlaylistItem& row, const PlaylistItem& clip) {
  // Copies the clip's fields up front, so the update of the row does not have to call into the
  // clip. The update replaces what describes the media and where it lies; fields not listed, such
  // as the row's A/B position, stay as they are.
  const Fields c = clip.fields();
  row.update([&c](Fields& f) {
    f.nodeUniqueID = c.nodeUniqueID;
    f.nodeName = c.nodeName;
    f.mediaItemUniqueID = c.mediaItemUniqueID;
    f.online = c.online;
    f.absolutePathToMediaItem = c.absolutePathToMediaItem;
    f.relativePathToMediaItem = c.relativePathToMediaItem;
    f.finderLabelIndex = c.finderLabelIndex;
    f.finderLabelName = c.finderLabelName;
    f.uniqueID = c.uniqueID;
    f.invalidReason = c.invalidReason;
    f.languages = c.languages;
    f.mediaFolderPath = c.mediaFolderPath;
    f.mediaFolderUniqueID = c.mediaFolderUniqueID;
    f.languagesDescription = c.languagesDescription;
    f.naturalSizeHeight = c.naturalSizeHeight;
    f.naturalSizeWidth = c.naturalSizeWidth;
    f.validationStatus = c.validationStatus;
  });
  // A row that already has a thumbnail keeps it. Otherwise the row's fields are read again after
  // the update, so the request carries the new node and media IDs.
  if (row.thumbnail() || !dataSource_) return;
  const Fields f = row.fields();
  dataSource_->requestThumbnailForMediaItemWithUniqueID(f.mediaItemUniqueID.value_or(""), f.mediaFolderUniqueID,
                                                        f.nodeUniqueID, f.thumbnailPositionInSeconds());
}

void VideoPlaylistDocument::setAbRollClipPosition(ABRollClipPosition position,
                                                  const std::shared_ptr<PlaylistItem>& clip) {
  if (!clip) return;
  clip->setAbRollClipPosition(position);
  if (!dataSource_) return;
  // Every position except B looks on node A.
  const std::string node = (position == ABRollClipPosition::NodeB ? nodeBUniqueID() : nodeAUniqueID()).value_or("");
  const PlaylistDocumentDataSource::PlaylistItems candidates =
      dataSource_->clipsWithMediaItemUniqueID(clip->mediaItemUniqueID().value_or(""), node, std::nullopt)
          .value_or(PlaylistDocumentDataSource::PlaylistItems{});
  // The first online candidate is taken; if there is none, the row goes offline but keeps its new
  // position.
  for (const auto& candidate : candidates) {
    if (candidate && candidate->online()) {
      takeCatalogueClip(*clip, *candidate);
      return;
    }
  }
  clip->setOnline(false);
}

double VideoPlaylistDocument::playlistAbsoluteStartTimeWithStartTime(double startTime) const {
  return playlistAbsoluteStartTimeWithStartTime(startTime, delegate_ ? delegate_->lastClickedRow() : kNoClipIndex);
}

double VideoPlaylistDocument::playlistAbsoluteStartTimeWithStartTime(double startTime, std::int64_t clickedRow) const {
  // Zero stands for no start time and is passed through. For the first row, or no row, the given
  // time already is the start of the playlist.
  if (startTime == 0.0) return 0.0;
  if (clickedRow <= 0) return startTime;
  const Rows rows = playlist();
  double s = startTime;
  // The given time belongs to the clicked row, so the durations of all rows before it are taken
  // off. For 100 seconds at row 2 after rows of 30 and 50, this goes to 50 and then 20.
  for (std::size_t i = std::min(static_cast<std::size_t>(clickedRow), rows.size()); i-- > 0;) {
    s -= rows[i]->durationInSeconds();
    // Adding a day until the time is not negative, in one step: a damaged
    // row may last far longer than a day.
    if (s < 0.0) {
      // fmod keeps the sign of a negative time, so the sum lies above 0 and at most one day. With
      // 86400 seconds in a day, -10 becomes 86390, while -86400 becomes 86400 and is brought to 0
      // by the next line.
      s = std::fmod(s, kSecondsPerDay) + kSecondsPerDay;
      if (s >= kSecondsPerDay) s -= kSecondsPerDay;  // a whole number of days back is 0
    }
  }
  return s;
}

// ---- Change count ----

void VideoPlaylistDocument::updateChangeCount(DocumentChange change) {
  // The edited state is compared before and after, so observers hear only of a flip and not of
  // each further edit.
  const bool wasEdited = isDocumentEdited();
  switch (change) {
    case DocumentChange::Done:
    case DocumentChange::Redone:
      ++changeCount_;
      break;
    case DocumentChange::Undone:
      --changeCount_;
      break;
    case DocumentChange::Cleared:
      changeCount_ = 0;
      break;
  }
  if (wasEdited != isDocumentEdited()) {
    observers_.didChangeValueForKey("documentEdited", platform::Value(wasEdited), platform::Value(!wasEdited));
  }
}

// ---- Script commands ----

void VideoPlaylistDocument::handlePushPlaybackButton() {
  if (delegate_) delegate_->playButtonPushed();
}

void VideoPlaylistDocument::handleStopPlayback() {
  // The message is reported before the delegate is checked, so it appears even when there is
  // nothing to stop.
  platform::reportDiagnostic(platform::DiagnosticLevel::Info, kScriptStopMessage);
  if (delegate_) delegate_->stopButtonPushed();
}

void VideoPlaylistDocument::handlePausePlayback() {
  if (delegate_) delegate_->pauseButtonPushed();
}

bool VideoPlaylistDocument::asIsPlaying() const { return delegate_ && delegate_->isPlaying(); }

std::int64_t VideoPlaylistDocument::asPlayingClipIndex() const {
  // Scripts count clips from 1, so row 0 is reported as 1 and 0 means nothing is playing.
  // asIsPlaying() is true only with a delegate, which makes the call through it valid.
  return asIsPlaying() ? delegate_->currentlyPlayingClipIndex() + 1 : 0;
}

double VideoPlaylistDocument::asElapsedTime() const { return delegate_ ? delegate_->elapsedTimeInSeconds() : 0.0; }

double VideoPlaylistDocument::asRemainingTime() const { return delegate_ ? delegate_->remainingTimeInSeconds() : 0.0; }

}  // namespace nodes
