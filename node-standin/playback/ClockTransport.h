#pragma once
// ClockTransport: a transport that plays nothing. It knows which entry would
// be on air and how far into it, following Clock::current(): while PLAYING
// the position grows with the clock and clip ends follow the playlist's
// rules; a stop at an end keeps the clip with the position at its end.
// Entries of zero length are passed at once; a loop that holds nothing else
// stops instead of spinning. A clip whose entry is removed, or whose playlist
// is cleared, plays on to its end; what follows it, at its end or on a skip,
// is the entry its place gives (PlaylistPlace). Every call first brings the
// state up to now.
//
// Used for --no-engine and the in-process protocol tests. Server thread only.

#include "node-standin/playback/PlaybackTransport.h"
#include "node-standin/playback/PlaylistPlace.h"
#include "platform/dispatch/Clock.h"

namespace standin {

class ClockTransport final : public PlaybackTransport {
 public:
  explicit ClockTransport(const Playlist& playlist);

  void playlistWillChange() override { advance(); }
  void entryInserted(std::size_t index) override;
  void entryRemoved(std::size_t index, const PlaylistEntry& removed) override;
  void playlistCleared() override;
  void playlistChanged() override;

  void initialize() override;
  void close() override;
  void playEntry(std::size_t index, double offset) override;
  void cueEntry(std::optional<std::size_t> index, double offset) override;
  void resume() override;
  void pause() override;
  void stop() override;
  void skipToNext() override;
  void scrubToTime(double seconds) override;
  TransportState state() override;

 private:
  void advance();
  void start(std::size_t index, double offset, PlaybackStatus status);
  void goTo(std::size_t index);
  void forgetClip();

  PlaybackStatus status_ = PlaybackStatus::Stopped;
  SharedPlaylistEntry clip_;             // the current clip, listed or not; null when none
  std::optional<std::size_t> current_;   // its entry while it is listed
  std::optional<PlaylistPlace> place_;   // where it stood once it is not
  double position_ = 0;                // at anchor_
  platform::Clock::TimePoint anchor_;  // when position_ was taken
};

}  // namespace standin
