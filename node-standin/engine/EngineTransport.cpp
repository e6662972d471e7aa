#include "node-standin/engine/EngineTransport.h"

#include <algorithm>
#include <chrono>

#include "node-standin/engine/EngineItemDictionary.h"

namespace standin {
namespace {

// End behaviours after which the engine stops asking; a change from one of
// these to a playing one makes it ask again by itself.
bool stopsAsking(const platform::Value& endBehaviour) {
  const std::int64_t value = endBehaviour.integerOr(kEngineEndNormal);
  return value == kEngineEndStop || value == kEngineEndHold;
}

// The engine may switch to the next clip at any frame of the last moment of
// the one on air, before an edit's calls reach it: that clip is left alone
// then, so that the clip on air is never among those dropped. A few frames
// before the switch, which a start transition brings forward by its lead.
constexpr double kLastMomentSeconds = 0.2;

bool endsWithin(const platform::Dictionary& current, double seconds) {
  // A transition is on air with the clip it leads into, which has only started.
  if (current.contains(kEngineTransitionStartOffsetKey)) return false;
  const auto remaining = current.find("remainingTime");
  return remaining != current.end() && remaining->second.isNumber() && remaining->second.realOr(0) < seconds;
}

bool isPaused(std::int32_t status) { return status == kEngineStatusPaused || status == kEngineStatusHoldFirstFrame; }
bool isActive(std::int32_t status) { return status == kEngineStatusPlaying || isPaused(status); }
bool sameState(std::int32_t reported, std::int32_t asked) {
  return reported == asked || (isPaused(reported) && isPaused(asked));
}

}  // namespace

EngineTransport::EngineTransport(const Playlist& playlist, Parts parts)
    : PlaybackTransport(playlist), parts_(std::move(parts)) {
  parts_.items.publish(playlist, false);
}

bool EngineTransport::Commanded::clipReached(const EngineReport& report) const {
  if (report.reportCount <= reportsBefore) return false;
  // Nothing on air and not playing: the clip failed and nothing followed it, or it already ran out.
  if (!report.hasCurrentItem) return !isActive(report.engineStatus);
  // Reports of the item on air before may still be on their way. A
  // transition into the clip names it: the clip is on air with it.
  return report.itemID != onAirBefore || report.itemID == itemID;
}

bool EngineTransport::Commanded::stateReached(const EngineReport& report) const {
  return report.reportCount > reportsBefore &&
         (sameState(report.engineStatus, engineStatus) || !isActive(report.engineStatus));
}

EngineReport EngineTransport::report() {
  EngineReport report = parts_.board.report();
  if (commanded_ && commanded_->startsClip && commanded_->clipReached(report)) {
    // On air; the state asked for may be still to come (a play after a cue).
    commanded_->startsClip = false;
    commanded_->reportsBefore = report.reportCount - 1;
  }
  if (commanded_ && !commanded_->startsClip && commanded_->stateReached(report)) commanded_.reset();
  if (!commanded_) return report;
  report.engineStatus = commanded_->engineStatus;
  if (commanded_->startsClip) {
    report.itemID = commanded_->itemID;
    report.hasCurrentItem = true;
    report.elapsed = commanded_->position;
    report.duration = 0;
  }
  return report;
}

void EngineTransport::commandClip(std::int32_t engineStatus, const std::string& itemID, double position) {
  const EngineReport engine = parts_.board.report();
  commanded_ = Commanded{engineStatus, true, itemID, position, engine.hasCurrentItem ? engine.itemID : "",
                         engine.reportCount};
}

void EngineTransport::commandStatus(std::int32_t engineStatus) {
  report();
  // A clip not yet on air starts in the new state.
  if (commanded_ && commanded_->startsClip) {
    commanded_->engineStatus = engineStatus;
    return;
  }
  const EngineReport engine = parts_.board.report();
  commanded_ = Commanded{engineStatus, false, engine.itemID, 0, engine.itemID, engine.reportCount};
}

void EngineTransport::refused(const char* call) {
  refused_ = true;
  commanded_.reset();
  if (parts_.log) parts_.log(std::string("the engine refused ") + call);
}

std::optional<std::size_t> EngineTransport::currentIndex() {
  const std::string id = report().itemID;
  return id.empty() ? std::nullopt : playlist().indexOf(id);
}

void EngineTransport::sendAttributeChanges(const std::string& id, bool& engineAsksAgain) {
  EngineItemSource::QueuedItemChanges changes = parts_.items.takeAttributeChanges(id);
  if (changes.attributes.empty()) return;
  const auto endBehaviour = changes.attributes.find("itemEndBehaviour");
  if (endBehaviour != changes.attributes.end() && !stopsAsking(endBehaviour->second)) engineAsksAgain = true;
  parts_.engine.updateItemWithUniqueID(id, changes.attributes,
                                       [log = parts_.log, id](const std::optional<std::string>& error) {
                                         if (error && log) log("the engine did not take the edit of '" + id + "': " + *error);
                                       });
}

std::optional<std::string> EngineTransport::entryFollowing(const EngineItemSource::HeldItems& held,
                                                           std::size_t i) const {
  const Playlist& playlist = this->playlist();
  const EngineItemSource::HeldItem& before = held.items[i - 1];
  std::optional<std::size_t> next =
      entryAfterClipEnd(playlist, before.playbackUniqueID, before.place ? &*before.place : nullptr);
  // Entries the engine found invalid were passed on the way.
  for (const std::string& passed : held.items[i].passedBefore) {
    if (next && playlist.entries[*next].playbackUniqueID == passed) next = playlist.entryAfterEnd(*next);
  }
  return next ? std::optional(playlist.entries[*next].playbackUniqueID) : std::nullopt;
}

void EngineTransport::readAgainFrom(const EngineItemSource::HeldItems& held, std::size_t i,
                                    const std::optional<std::string>& follows, bool& engineAsksAgain) {
  const EngineItemSource::HeldItem& before = held.items[i - 1];
  const EngineItemSource::HeldItem& first = held.items[i];
  const std::optional<std::size_t> index = playlist().indexOf(before.playbackUniqueID);
  // The clip before as the engine has it now: the edit's changes were just sent.
  const platform::Value endBehaviour(index ? engineEndBehaviour(playlist().entries[*index], playlist())
                                           : before.endBehaviour);
  parts_.items.dropHeldItemsAfter(before.answerNumber);
  // A clip that stops asking drops what follows it by its own end behaviour, and no more is asked for.
  if (stopsAsking(endBehaviour)) return;
  parts_.engine.updateItemWithUniqueID(before.playbackUniqueID,
                                       {{"itemEndBehaviour", platform::Value(kEngineEndStop)}}, {});
  parts_.engine.updateItemWithUniqueID(before.playbackUniqueID, {{"itemEndBehaviour", endBehaviour}}, {});
  engineAsksAgain = true;
  if (!parts_.log) return;
  const std::string clip = "'" + first.playbackUniqueID + "'";
  std::string why;
  if (!playlist().indexOf(first.playbackUniqueID)) {
    why = clip + " left the playlist";
  } else if (follows == first.playbackUniqueID) {
    why = clip + " changed";
  } else {
    why = (follows ? "'" + *follows + "'" : std::string("nothing")) + " follows it, not " + clip;
  }
  parts_.log("the clips after '" + before.playbackUniqueID + "' are read again: " + why);
}

void EngineTransport::updateHeldItems(bool& engineAsksAgain) {
  const std::optional<platform::Dictionary> onAir = parts_.engine.currentItem();
  const EngineItemSource::HeldItems held = parts_.items.heldItems(onAir ? &*onAir : nullptr);
  if (held.items.empty()) return;
  std::size_t leftAlone = 1;
  if (!held.startUnderWay && held.items.size() > 1 && onAir &&
      endsWithin(*onAir, kLastMomentSeconds + held.items[1].transitionLead))
    leftAlone = 2;
  for (std::size_t i = 0; i < leftAlone; ++i) sendAttributeChanges(held.items[i].playbackUniqueID, engineAsksAgain);
  if (held.startUnderWay) return;
  for (std::size_t i = leftAlone; i < held.items.size(); ++i) {
    const EngineItemSource::HeldItem& item = held.items[i];
    const std::optional<std::string> follows = entryFollowing(held, i);
    if (follows != item.playbackUniqueID || !item.asAnswered) {
      readAgainFrom(held, i, follows, engineAsksAgain);
      return;
    }
    sendAttributeChanges(item.playbackUniqueID, engineAsksAgain);
  }
}

void EngineTransport::entryInserted(std::size_t index) {
  playlistEdited({EngineItemSource::PlaylistEdit::Kind::Inserted, index});
}

void EngineTransport::entryRemoved(std::size_t index, const PlaylistEntry& removed) {
  playlistEdited({EngineItemSource::PlaylistEdit::Kind::Removed, index, &removed});
}

void EngineTransport::playlistCleared() { playlistEdited({EngineItemSource::PlaylistEdit::Kind::Cleared}); }

void EngineTransport::playlistChanged() { playlistEdited({}); }

void EngineTransport::playlistEdited(const EngineItemSource::PlaylistEdit& edit) {
  parts_.items.publish(playlist(), initialized_, edit);
  if (!initialized_) return;
  bool engineAsksAgain = false;
  updateHeldItems(engineAsksAgain);
  if (!engineAsksAgain && parts_.items.hasItemAfterRunningOut()) parts_.engine.claimNextItem();
}

void EngineTransport::initialize() {
  initialized_ = true;
  parts_.items.publish(playlist(), true);
}

void EngineTransport::close() {
  initialized_ = false;
  cued_ = false;
  commanded_.reset();
  parts_.items.publish(playlist(), false);
  // A held last frame would stay on air; black is what an uninitialised node shows.
  for (const std::string& id : parts_.board.report().queuedIDs) {
    parts_.engine.updateItemWithUniqueID(id, {{"itemEndBehaviour", platform::Value(kEngineEndStop)}}, {});
  }
  if (!parts_.engine.stopPlayback()) refused("stopPlayback");
}

void EngineTransport::startEntry(std::size_t index, double offset, After after) {
  refused_ = false;
  stoppedByCommand_ = false;
  cued_ = after == After::Cue;
  const std::string& id = playlist().entries[index].playbackUniqueID;
  commandClip(after == After::Play ? kEngineStatusPlaying : kEngineStatusPaused, id, offset);
  parts_.items.setPendingStart(id, offset);
  if (after == After::Play) {
    if (!parts_.engine.startPlayback()) refused("startPlayback");
    return;
  }
  parts_.engine.pausePlayback(true);
  if (!parts_.engine.forceNextItem()) refused("forceNextItem");
}

void EngineTransport::playEntry(std::size_t index, double offset) { startEntry(index, offset, After::Play); }

void EngineTransport::cueEntry(std::optional<std::size_t> index, double offset) {
  if (!index) {
    index = currentIndex().value_or(0);
    offset = 0;
  }
  startEntry(*index, offset, After::Cue);
}

void EngineTransport::resume() {
  const std::int32_t status = report().engineStatus;
  if (status == kEngineStatusPlaying && !refused_) return;
  if (isPaused(status) && !refused_) {
    cued_ = false;
    commandStatus(kEngineStatusPlaying);
    parts_.engine.pausePlayback(false);
    return;
  }
  startEntry(currentIndex().value_or(0), 0, After::Play);
}

void EngineTransport::pause() {
  if (report().engineStatus != kEngineStatusPlaying || refused_) return;
  cued_ = false;
  commandStatus(kEngineStatusPaused);
  parts_.engine.pausePlayback(true);
}

void EngineTransport::stop() {
  cued_ = false;
  commandStatus(kEngineStatusStopped);
  stoppedByCommand_ = true;
  parts_.items.clearPendingStart();
  if (!parts_.engine.stopPlayback()) refused("stopPlayback");
}

void EngineTransport::skipToNext() {
  const std::string current = report().itemID;
  const std::optional<std::size_t> index = current.empty() ? std::nullopt : playlist().indexOf(current);
  // A clip on air that left the playlist skips to the entry at its place.
  const std::optional<PlaylistPlace> place = current.empty() || index ? std::nullopt : parts_.items.placeOf(current);
  const std::optional<std::size_t> next = place ? place->entryAfterSkip(playlist()) : playlist().entryAfterSkip(index);
  if (!next) {
    stop();
    return;
  }
  const bool playing = report().engineStatus == kEngineStatusPlaying && !refused_;
  refused_ = false;
  stoppedByCommand_ = false;
  cued_ = !playing;
  const std::string& id = playlist().entries[*next].playbackUniqueID;
  commandClip(playing ? kEngineStatusPlaying : kEngineStatusPaused, id, 0);
  parts_.items.setPendingStart(id, 0);
  if (!playing) parts_.engine.pausePlayback(true);
  if (!parts_.engine.forceNextItem()) refused("forceNextItem");
}

void EngineTransport::scrubToTime(double seconds) {
  const bool playing = report().engineStatus == kEngineStatusPlaying && !refused_;
  // The engine pauses to scrub; a playing clip plays on from there, and reads so throughout.
  if (playing) commandStatus(kEngineStatusPlaying);
  if (!parts_.engine.setCurrentItemTime(std::max(0.0, seconds))) return refused("setCurrentItemTime");
  if (playing) parts_.engine.pausePlayback(false);
}

TransportState EngineTransport::state() {
  const EngineReport report = this->report();
  // Until the engine has the commanded clip on air, it stays at its start.
  const bool clipAwaited = commanded_ && commanded_->startsClip;
  TransportState state;
  state.clipPlaybackUniqueID = report.itemID;
  state.position = stoppedByCommand_ ? 0 : report.elapsed;
  const std::int32_t status = refused_ ? kEngineStatusStopped : report.engineStatus;
  // The engine's own time of the item it shows, read at each question: a cue
  // at an offset, a pause or a scrub moves it in ways the reports do not
  // carry, and while the output repeats pictures for want of new ones it
  // falls behind the clock, which the position then shows.
  std::optional<double> engineTime;
  if (!clipAwaited && isActive(status)) {
    const std::optional<PlayoutEngine::ItemTime> now = parts_.engine.currentItemTime();
    if (now && now->uniqueID == report.itemID) engineTime = now->elapsedSeconds;
  }
  if (engineTime && !stoppedByCommand_) state.position = *engineTime;
  switch (status) {
    case kEngineStatusPlaying: {
      state.status = PlaybackStatus::Playing;
      cued_ = false;
      if (clipAwaited) break;
      // Without the engine's time of the reported clip (the engine is on another already), the report's runs
      // on by the clock.
      if (!engineTime) {
        const platform::Clock::TimePoint queriedAt = platform::Clock::current().now();
        state.position += std::max(0.0, std::chrono::duration<double>(queriedAt - report.reportedAt).count());
      }
      // A report made before the item knew its length carries none: the entry's length bounds it then.
      double length = report.duration;
      if (const std::optional<std::size_t> index = currentIndex(); length <= 0 && index)
        length = playlist().entries[*index].durationInSeconds;
      if (length > 0) state.position = std::min(state.position, length);
      break;
    }
    case kEngineStatusPaused:
      state.status = cued_ ? PlaybackStatus::Cued : PlaybackStatus::Paused;
      break;
    case kEngineStatusHoldFirstFrame:
      state.status = PlaybackStatus::Cued;
      break;
    default:
      state.status = PlaybackStatus::Stopped;
      break;
  }
  return state;
}

}  // namespace standin
