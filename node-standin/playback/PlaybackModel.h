#pragma once
// PlaybackModel: the node's playlist, its modes and change numbers, and the
// checks every transport command passes before its transport plays it.
//
// Statuses: NOT_INITIALIZED until initialize(); then what the transport
// reports (STOPPED, CUED, PLAYING or PAUSED). Transport commands other than
// initialize() and close() are refused while NOT_INITIALIZED, on an empty
// playlist and for an unknown playback ID. Positions are seconds from the
// clip's in point.
//
// Owned by the node; not thread-safe: used on the server thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node-standin/playback/PlaybackTransport.h"
#include "node-standin/playback/Playlist.h"
#include "platform/dispatch/Clock.h"
#include "platform/Error.h"
#include "platform/plist/Value.h"

namespace standin {

// "NOT_INITIALIZED", "STOPPED", "CUED", "PLAYING", "PAUSED".
std::string_view statusWord(PlaybackStatus status);

inline constexpr const char* kPlaybackErrorDomain = "PlaybackErrorDomain";
enum class PlaybackErrorCode { NotInitialized = 1, EmptyPlaylist = 2, UnknownClip = 3, IndexOutOfRange = 4 };

struct PlaybackSnapshot {
  PlaybackStatus status = PlaybackStatus::NotInitialized;
  std::string playlistUniqueID;
  std::string clipPlaybackUniqueID;  // empty when no clip is current
  std::optional<std::size_t> clipIndex;
  double position = 0;
  bool loopMode = false;
  bool chainMode = false;
  bool cueMode = false;
  std::vector<std::string> lockedClips;  // the current clip while cued, playing or paused
  platform::Clock::WallTime lastCommandTime;
};

// Makes the transport over the model's playlist (which outlives it).
using TransportFactory = std::function<std::unique_ptr<PlaybackTransport>(const Playlist& playlist)>;

class PlaybackModel {
 public:
  explicit PlaybackModel(const TransportFactory& makeTransport = {});  // empty: ClockTransport

  // Playlist. Every change raises the playlist change number.
  void clearAll();
  void setPlaylistUniqueID(std::string uniqueID);
  void setLoopMode(bool on);
  void setChainMode(bool on);
  void setCueMode(bool on);
  void appendEntries(std::vector<SharedPlaylistEntry> entries);
  void appendEntries(const PlaylistEntries& entries);
  platform::Status insertEntry(std::size_t index, SharedPlaylistEntry entry);
  platform::Status replaceEntry(std::size_t index, SharedPlaylistEntry entry);
  platform::Status removeEntry(std::size_t index);
  const PlaylistEntries& entries() const { return playlist_.entries; }
  std::uint64_t playlistChangeNumber() const { return playlistChangeNumber_; }
  // The entries' clip dictionaries as one array, made again only after the
  // playlist changed: every client asking for the playlist shares it. Null
  // when the playlist changed since it was last kept.
  std::shared_ptr<const platform::Value> keptClipInfos() const;
  // Makes the array anew. It only reads the entries, so another thread may
  // make it while this one leaves the playlist unchanged.
  std::shared_ptr<const platform::Value> makeClipInfos() const;
  // Keeps `clipInfos`, made at playlist change number `changeNumber`, for the
  // clients that ask next, unless the playlist changed since. It is let go
  // at the playlist's next change, and freed on another thread once no one
  // holds it (DeletedOffThread).
  void keepClipInfos(std::shared_ptr<const platform::Value> clipInfos, std::uint64_t changeNumber);

  // Transport.
  void initialize();
  void close();  // back to NOT_INITIALIZED; the playlist stays
  // Plays the clip with that playback unique ID from `offset`; without an ID
  // the same as resume().
  platform::Status playItem(const std::optional<std::string>& playbackUniqueID, double offset);
  // Cues the clip at `offset`; without an ID the current clip (else the first) at its start.
  platform::Status cueItem(const std::optional<std::string>& playbackUniqueID, double offset);
  // Paused or cued: plays on. Stopped: plays the current clip (else the first) from its start.
  platform::Status resume();
  platform::Status pause();
  platform::Status stop();
  // Goes to the next entry (the first after the last, in loop mode): playing
  // on when playing, cued otherwise; stops after the last without loop mode.
  platform::Status skipToNext();
  platform::Status scrubToTime(double seconds);

  PlaybackSnapshot snapshot();

  // At the process's end only: the playlist's clips and the reply kept for
  // them are handed to a holder that is never destroyed, so the model's end
  // frees none of them one by one (50,000 clips held a stop for half a
  // second); the system takes the memory back with the process. The playlist
  // is empty after.
  void keepClipsUntilProcessEnd();

 private:
  platform::Status requireInitialized() const;
  platform::Status requireEntries() const;
  platform::Result<std::size_t> requireEntry(const std::string& playbackUniqueID) const;
  // Runs a playlist edit between the transport's before and after hooks.
  template <typename Edit>
  void editPlaylist(Edit edit);
  void noteCommand();
  void countChange();  // raises the playlist change number

  Playlist playlist_;
  std::uint64_t playlistChangeNumber_ = 0;
  std::shared_ptr<const platform::Value> clipInfos_;  // as of clipInfosChangeNumber_
  std::uint64_t clipInfosChangeNumber_ = 0;
  bool initialized_ = false;
  platform::Clock::WallTime lastCommandTime_;
  std::unique_ptr<PlaybackTransport> transport_;  // borrows playlist_
};

}  // namespace standin
