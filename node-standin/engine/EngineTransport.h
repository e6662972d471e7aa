#pragma once
// EngineTransport: the playlist played by the engine. Commands become engine
// calls that return at once:
//   play an entry   -> pending start (entry, offset), startPlayback
//   cue an entry    -> pending start, pausePlayback(true), forceNextItem
//   resume          -> pausePlayback(false) when paused or cued; else as play
//                      of the current entry (or the first) from its start
//   pause, stop     -> pausePlayback(true), stopPlayback
//   skip to next    -> pending start of the next entry, forceNextItem (cued
//                      first unless playing); past the last: stopPlayback
//   scrub           -> setCurrentItemTime
//   close           -> the items held lose their hold, stopPlayback: black
// The engine then asks the EngineItemSource for items. After every change of
// the playlist (an edit, a list loaded or cleared, a mode) the clips the
// engine holds after the one on air (EngineItemSource::heldItems, what it
// took since its last report included) are held against what the playlist
// now plays after it: from the first that differs (another entry, or its
// entry now makes another item: its transition, media, in point, ...) they
// are dropped and asked for again: the clip before it is told to stop and
// then to end as it would, which drops the items queued after it and has the
// engine ask anew. A clip before it that now stops asking drops them by its
// own end behaviour. Left alone: the clip on air (while a transition runs,
// the clip it leads into), the clip after it within the last moment of the
// one on air, counted from where the engine starts that clip's transition
// when it has one (the engine may be switching to it), and a clip a play, cue
// or skip brings on. A clip held whose entry was removed keeps its place in
// the playlist (PlaylistPlace): what follows it from there, at its end or on
// a skip from it, is what the engine is given. The clips kept take what an
// edit changed of their end behaviour, out point and graphics as attribute
// updates. When the engine had run out and an edit gives it something to
// play, it is told to ask again.
//
// Status from the moment a command is taken: the clip and state it asked for
// (a play, cue or skip names its clip at its start offset; resume, pause,
// scrub and stop keep the clip and set the state), until the engine's reports
// follow it: a report made after the command names the clip (or another one
// the engine went on to), or shows the state asked for or a stop. The engine
// takes a command at its next frame, which may be far off on a loaded machine.
// Then from the engine's reports (EngineStatusBoard): Playing "PLAYING";
// Paused "PAUSED", or "CUED" after a cue not yet played, and Hold First Frame
// "CUED"; anything else "STOPPED" with the clip still reported. The
// position is the item's elapsed time as the engine has it (while playing
// read once a report, then carried on by the clock; else the report's), 0
// after a stop command. A call the engine refuses is logged and reads as
// "STOPPED"; the node keeps serving.
//
// Server thread only. Engine, items and board: not owned, outlive this.

#include "node-standin/engine/EngineItemSource.h"
#include "node-standin/engine/EngineStatusBoard.h"
#include "node-standin/media/MediaFolderIndex.h"
#include "node-standin/playback/PlaybackTransport.h"
#include "node-standin/engine/PlayoutEngine.h"

namespace standin {

class EngineTransport final : public PlaybackTransport {
 public:
  struct Parts {
    PlayoutEngine& engine;
    EngineItemSource& items;
    const EngineStatusBoard& board;
    LogFunction log;
  };
  EngineTransport(const Playlist& playlist, Parts parts);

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
  enum class After { Play, Cue };
  // What the last command asked for, until the engine's reports follow it.
  struct Commanded {
    std::int32_t engineStatus;
    bool startsClip;             // play, cue or skip: the engine is to switch to `itemID`
    std::string itemID;
    double position;             // where the clip starts
    std::string onAirBefore;     // the item the engine reported on air when the command was taken
    std::uint64_t reportsBefore;
    bool clipReached(const EngineReport& report) const;   // a report after it shows the clip, or none
    bool stateReached(const EngineReport& report) const;  // a report after it shows the state, or a stop
  };
  // The engine's last report as the command it has not yet followed reads.
  EngineReport report();
  void commandClip(std::int32_t engineStatus, const std::string& itemID, double position);
  void commandStatus(std::int32_t engineStatus);
  std::optional<std::size_t> currentIndex();
  void playlistEdited(const EngineItemSource::PlaylistEdit& edit);
  void startEntry(std::size_t index, double offset, After after);
  void refused(const char* call);
  void updateHeldItems(bool& engineAsksAgain);
  // Sends the engine's items of `id` what an edit changed of them that they can take.
  void sendAttributeChanges(const std::string& id, bool& engineAsksAgain);
  // The entry the playlist plays after `held.items[i - 1]`, where the engine holds `held.items[i]`.
  std::optional<std::string> entryFollowing(const EngineItemSource::HeldItems& held, std::size_t i) const;
  // Has the engine drop what it holds from `held.items[i]` on (`follows` should be there, to log why) and ask for
  // it again.
  void readAgainFrom(const EngineItemSource::HeldItems& held, std::size_t i, const std::optional<std::string>& follows,
                     bool& engineAsksAgain);

  Parts parts_;
  bool initialized_ = false;
  bool cued_ = false;            // a cue not yet played
  std::optional<Commanded> commanded_;
  bool stoppedByCommand_ = false;
  bool refused_ = false;         // the engine refused the last command
};

}  // namespace standin
