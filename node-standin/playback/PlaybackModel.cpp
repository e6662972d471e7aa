/*
 * Guards the playlist and passes commands to a transport that reads the same playlist_. An edit
 * runs between two transport hooks, the first before anything changes and the second telling what
 * kind of change it was; edits to the entries or the playlist's ID then raise the change number,
 * which dates the shared array of clip dictionaries. A command is checked first, then its time is
 * noted, then it goes to the transport. snapshot() joins the model's own fields with what the
 * transport reports at that moment.
 */
#include "node-standin/playback/PlaybackModel.h"

#include "node-standin/playback/ClockTransport.h"
#include "node-standin/playback/DeletedOffThread.h"

namespace standin {
namespace {

platform::Error playbackError(PlaybackErrorCode code, std::string description) {
  return platform::Error(kPlaybackErrorDomain, code, std::move(description));
}

platform::Status indexBeyondPlaylist() {
  return playbackError(PlaybackErrorCode::IndexOutOfRange, "index beyond the playlist");
}

}  // namespace

std::string_view statusWord(PlaybackStatus status) {
  switch (status) {
    case PlaybackStatus::NotInitialized: return "NOT_INITIALIZED";
    case PlaybackStatus::Stopped: return "STOPPED";
    case PlaybackStatus::Cued: return "CUED";
    case PlaybackStatus::Playing: return "PLAYING";
    case PlaybackStatus::Paused: return "PAUSED";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn about a status added without a word.
  return "NOT_INITIALIZED";
}

// The transport keeps a reference to playlist_, so playlist_ must stay declared before transport_:
// members are built in that order and destroyed in reverse. Until the first command, the last
// command time is the time of construction.
PlaybackModel::PlaybackModel(const TransportFactory& makeTransport)
    : lastCommandTime_(platform::Clock::current().wallNow()),
      transport_(makeTransport ? makeTransport(playlist_) : std::make_unique<ClockTransport>(playlist_)) {}

// Commands that can be refused call this after their checks, so a refused one leaves the time as
// it was.
void PlaybackModel::noteCommand() { lastCommandTime_ = platform::Clock::current().wallNow(); }

platform::Status PlaybackModel::requireInitialized() const {
  if (!initialized_) return playbackError(PlaybackErrorCode::NotInitialized, "playback is not initialized");
  return platform::Status::success();
}

platform::Status PlaybackModel::requireEntries() const {
  if (platform::Status ready = requireInitialized(); !ready) return ready;
  if (playlist_.entries.empty()) return playbackError(PlaybackErrorCode::EmptyPlaylist, "the playlist is empty");
  return platform::Status::success();
}

// The index holds only until the next playlist edit, so callers hand it to the transport at once.
platform::Result<std::size_t> PlaybackModel::requireEntry(const std::string& playbackUniqueID) const {
  if (platform::Status ready = requireInitialized(); !ready) return ready.error();
  const std::optional<std::size_t> index = playlist_.indexOf(playbackUniqueID);
  if (!index) return playbackError(PlaybackErrorCode::UnknownClip, "no clip " + playbackUniqueID);
  return *index;
}

// The array kept for the playlist before is let go at once: a long one is as
// large as the playlist, and it is freed off this thread (makeClipInfos).
void PlaybackModel::countChange() {
  ++playlistChangeNumber_;
  clipInfos_.reset();
}

template <typename Edit>
void PlaybackModel::editPlaylist(Edit edit) {
  // The transport must see the old playlist here: ClockTransport uses this hook to play up to now
  // under the entries and modes that held until the edit.
  transport_->playlistWillChange();
  edit();
  transport_->playlistChanged();
}

void PlaybackModel::clearAll() {
  transport_->playlistWillChange();
  playlist_.entries.clear();
  playlist_.uniqueID.clear();
  // Not playlistChanged(), in which ClockTransport would look up its current index in a list that
  // is now empty. The loop, chain and cue modes are left as they are.
  transport_->playlistCleared();
  countChange();
}

void PlaybackModel::setPlaylistUniqueID(std::string uniqueID) {
  editPlaylist([&] { playlist_.uniqueID = std::move(uniqueID); });
  countChange();
}

void PlaybackModel::setLoopMode(bool on) {
  editPlaylist([&] { playlist_.loopMode = on; });
}

void PlaybackModel::setChainMode(bool on) {
  editPlaylist([&] { playlist_.chainMode = on; });
}

void PlaybackModel::setCueMode(bool on) {
  editPlaylist([&] { playlist_.cueMode = on; });
}

void PlaybackModel::appendEntries(std::vector<SharedPlaylistEntry> entries) {
  PlaylistEntries added;
  added.append(std::move(entries));
  appendEntries(added);
}

void PlaybackModel::appendEntries(const PlaylistEntries& entries) {
  // The whole batch is one edit, so the change number rises by one however many entries come.
  editPlaylist([&] { playlist_.entries.append(entries); });
  countChange();
}

platform::Status PlaybackModel::insertEntry(std::size_t index, SharedPlaylistEntry entry) {
  // An index equal to the size is accepted and adds at the end: with three entries, 0 to 3 may be
  // inserted at, but only 0 to 2 replaced or removed.
  if (index > playlist_.entries.size()) return indexBeyondPlaylist();
  transport_->playlistWillChange();
  playlist_.entries.insert(index, std::move(entry));
  // Tells the transport the index, so that it can move its own: an entry playing at 3 is at 4
  // after an insert at 3 or before.
  transport_->entryInserted(index);
  countChange();
  return platform::Status::success();
}

platform::Status PlaybackModel::replaceEntry(std::size_t index, SharedPlaylistEntry entry) {
  if (index >= playlist_.entries.size()) return indexBeyondPlaylist();
  editPlaylist([&] { playlist_.entries.replace(index, std::move(entry)); });
  countChange();
  return platform::Status::success();
}

platform::Status PlaybackModel::removeEntry(std::size_t index) {
  if (index >= playlist_.entries.size()) return indexBeyondPlaylist();
  transport_->playlistWillChange();
  // Holds the entry past the erase, since the hook below is given a reference to it.
  const SharedPlaylistEntry removed = playlist_.entries.shared(index);
  playlist_.entries.erase(index);
  transport_->entryRemoved(index, *removed);
  countChange();
  return platform::Status::success();
}

std::shared_ptr<const platform::Value> PlaybackModel::keptClipInfos() const {
  return clipInfosChangeNumber_ == playlistChangeNumber_ ? clipInfos_ : nullptr;
}

std::shared_ptr<const platform::Value> PlaybackModel::makeClipInfos() const {
  platform::Array clips;
  clips.reserve(playlist_.entries.size());
  playlist_.entries.forEach([&](const PlaylistEntry& entry) { clips.emplace_back(entry.clipInfo); });
  // Deleted off the thread that lets it go last: the reply of a long playlist is as costly to free as its entries.
  return makeDeletedOffThread<const platform::Value>(std::move(clips));
}

void PlaybackModel::keepClipInfos(std::shared_ptr<const platform::Value> clipInfos, std::uint64_t changeNumber) {
  // The number must be the one read before the array was begun. If it was made at 7 and an edit
  // has since raised the number to 8, the array describes the old entries and is dropped.
  if (changeNumber != playlistChangeNumber_) return;
  clipInfos_ = std::move(clipInfos);
  clipInfosChangeNumber_ = changeNumber;
}

void PlaybackModel::initialize() {
  noteCommand();
  // A repeated call counts as a command but does not reach the transport, so playback under way is
  // not disturbed.
  if (initialized_) return;
  initialized_ = true;
  transport_->initialize();
}

void PlaybackModel::close() {
  noteCommand();
  initialized_ = false;
  transport_->close();
}

platform::Status PlaybackModel::playItem(const std::optional<std::string>& playbackUniqueID, double offset) {
  // The offset is not used without an ID, and resume() does its own checks and notes the command
  // itself.
  if (!playbackUniqueID) return resume();
  const platform::Result<std::size_t> index = requireEntry(*playbackUniqueID);
  if (!index) return index.error();
  noteCommand();
  transport_->playEntry(*index, offset);
  return platform::Status::success();
}

platform::Status PlaybackModel::cueItem(const std::optional<std::string>& playbackUniqueID, double offset) {
  std::optional<std::size_t> target;
  if (playbackUniqueID) {
    const platform::Result<std::size_t> index = requireEntry(*playbackUniqueID);
    if (!index) return index.error();
    target = *index;
  } else if (platform::Status ready = requireEntries(); !ready) {
    return ready;
  }
  noteCommand();
  transport_->cueEntry(target, offset);
  return platform::Status::success();
}

platform::Status PlaybackModel::resume() {
  if (platform::Status ready = requireInitialized(); !ready) return ready;
  const PlaybackStatus status = transport_->state().status;
  const bool resumes = status == PlaybackStatus::Playing || status == PlaybackStatus::Paused ||
                       status == PlaybackStatus::Cued;
  // A clip that plays on after the playlist was cleared can still be paused and resumed. Only when
  // stopped would the transport have to start an entry, and an empty playlist has none.
  if (!resumes && playlist_.entries.empty()) {
    return playbackError(PlaybackErrorCode::EmptyPlaylist, "the playlist is empty");
  }
  noteCommand();
  transport_->resume();
  return platform::Status::success();
}

platform::Status PlaybackModel::pause() {
  if (platform::Status ready = requireInitialized(); !ready) return ready;
  noteCommand();
  transport_->pause();
  return platform::Status::success();
}

platform::Status PlaybackModel::stop() {
  if (platform::Status ready = requireInitialized(); !ready) return ready;
  noteCommand();
  transport_->stop();
  return platform::Status::success();
}

platform::Status PlaybackModel::skipToNext() {
  if (platform::Status ready = requireEntries(); !ready) return ready;
  noteCommand();
  transport_->skipToNext();
  return platform::Status::success();
}

platform::Status PlaybackModel::scrubToTime(double seconds) {
  if (platform::Status ready = requireInitialized(); !ready) return ready;
  // Asks for a current clip and not for entries, so a clip that outlived its entry can still be
  // scrubbed.
  if (transport_->state().clipPlaybackUniqueID.empty()) {
    return playbackError(PlaybackErrorCode::UnknownClip, "no clip is current");
  }
  noteCommand();
  transport_->scrubToTime(seconds);
  return platform::Status::success();
}

PlaybackSnapshot PlaybackModel::snapshot() {
  PlaybackSnapshot snapshot;
  snapshot.playlistUniqueID = playlist_.uniqueID;
  snapshot.loopMode = playlist_.loopMode;
  snapshot.chainMode = playlist_.chainMode;
  snapshot.cueMode = playlist_.cueMode;
  snapshot.lastCommandTime = lastCommandTime_;
  // The status keeps its default, NotInitialized, and the transport is not asked.
  if (!initialized_) return snapshot;
  const TransportState state = transport_->state();
  snapshot.status = state.status;
  snapshot.clipPlaybackUniqueID = state.clipPlaybackUniqueID;
  snapshot.position = state.position;
  // For a clip removed while it plays, the ID and position are still reported, but there is no
  // index and, below, no locked clip, since no entry is left to lock.
  if (!state.clipPlaybackUniqueID.empty()) snapshot.clipIndex = playlist_.indexOf(state.clipPlaybackUniqueID);
  const bool active = state.status == PlaybackStatus::Playing || state.status == PlaybackStatus::Paused ||
                      state.status == PlaybackStatus::Cued;
  if (active && snapshot.clipIndex) snapshot.lockedClips.push_back(snapshot.clipPlaybackUniqueID);
  return snapshot;
}

void PlaybackModel::keepClipsUntilProcessEnd() {
  struct Kept {
    PlaylistEntries entries;
    std::shared_ptr<const platform::Value> clipInfos;
  };
  // Never destroyed, and reachable, so a sanitized build's leak check passes it over.
  static auto& kept = *new std::vector<Kept>;
  // The entries are taken over before the clear, so the clips have another holder when the
  // playlist lets go of them.
  kept.push_back({playlist_.entries, std::move(clipInfos_)});
  playlist_.entries.clear();
}

}  // namespace standin
