#include "node-standin/engine/EngineItemSource.h"

#include "node-standin/engine/EngineItemDictionary.h"

namespace standin {
namespace {

std::string noEntryReason(const Playlist& playlist, std::size_t index) {
  const PlaylistEntry& entry = playlist.entries[index];
  switch (entry.endBehaviour) {
    case ClipEndBehaviour::StopAtEnd: return "'" + entry.playbackUniqueID + "' stops at its end";
    case ClipEndBehaviour::HoldLastFrame: return "'" + entry.playbackUniqueID + "' holds its last frame";
    case ClipEndBehaviour::Normal:
      if (!playlist.chains()) return "'" + entry.playbackUniqueID + "' ends unchained";
      break;
    default: break;
  }
  return "end of the playlist";
}

}  // namespace

void EngineItemSource::publish(const Playlist& playlist, bool initialized) {
  // The copy shares the playlist's entries; the one it replaces lets its go
  // after the lock, where the last of a cleared playlist's may be freed.
  auto published = std::make_shared<const Playlist>(playlist);
  const std::lock_guard lock(mutex_);
  playlist_.swap(published);
  initialized_ = initialized;
  if (!initialized) pending_.reset();
}

std::shared_ptr<const Playlist> EngineItemSource::publishedForTesting() const {
  const std::lock_guard lock(mutex_);
  return playlist_;
}

void EngineItemSource::setPendingStart(std::string playbackUniqueID, double offset) {
  const std::lock_guard lock(mutex_);
  pending_ = Pending{std::move(playbackUniqueID), offset, ++startsSet_};
}

void EngineItemSource::clearPendingStart() {
  const std::lock_guard lock(mutex_);
  pending_.reset();
}

void EngineItemSource::setClipAttributeSettings(const ClipAttributeSettings* settings) {
  const std::lock_guard lock(mutex_);
  attributeSettings_ = settings;
}

bool EngineItemSource::hasItemAfterRunningOut() const {
  const std::lock_guard lock(mutex_);
  if (!ranOut_ || !initialized_ || !lastAnswered_) return false;
  const std::optional<std::size_t> index = playlist_->indexOf(*lastAnswered_);
  return index && playlist_->entryAfterEnd(*index);
}

EngineItemAnswer EngineItemSource::answerAfter(std::size_t index, std::size_t errorsInARow) {
  const Playlist& playlist = *playlist_;
  const std::optional<std::size_t> next = playlist.entryAfterEnd(index);
  if (!next) return {std::nullopt, noEntryReason(playlist, index)};
  if (errorsInARow > playlist.entries.size()) return {std::nullopt, "no entry of the playlist plays"};
  return answer(playlist.entries[*next], 0);
}

EngineItemAnswer EngineItemSource::answer(const PlaylistEntry& entry, double offset) {
  lastAnswered_ = entry.playbackUniqueID;
  platform::Dictionary item = engineItemForEntry(entry, *playlist_, offset, attributeSettings_);
  given_[entry.playbackUniqueID] = engineQueuedItemAttributes(item);
  return {std::move(item), {}};
}

EngineItemSource::QueuedItemChanges EngineItemSource::takeAttributeChanges(const std::string& playbackUniqueID) {
  const std::lock_guard lock(mutex_);
  const std::optional<std::size_t> index = playlist_->indexOf(playbackUniqueID);
  if (!index) return {};
  platform::Dictionary current =
      engineQueuedItemAttributes(engineItemForEntry(playlist_->entries[*index], *playlist_, 0, attributeSettings_));
  const bool wasGiven = given_.contains(playbackUniqueID);
  platform::Dictionary& given = given_[playbackUniqueID];
  QueuedItemChanges changes;
  const auto valueOf = [](const platform::Dictionary& attributes, const char* key) {
    const auto found = attributes.find(key);
    return found == attributes.end() ? platform::Value() : found->second;
  };
  changes.transitionChanged =
      wasGiven && !(valueOf(given, kEngineStartTransitionKey) == valueOf(current, kEngineStartTransitionKey));
  for (const auto& [key, value] : current) {
    if (key == kEngineStartTransitionKey) continue;
    const auto found = given.find(key);
    if (found == given.end() || !(found->second == value)) changes.attributes.emplace(key, value);
  }
  given = std::move(current);
  return changes;
}

bool EngineItemSource::answeredForPending(const platform::Dictionary& item) const {
  const auto number = item.find(kEngineItemStartNumberKey);
  return number != item.end() && number->second.integerOr(0) == pending_->number;
}

bool EngineItemSource::pendingIsOnAir(const platform::Dictionary* onAir) const {
  if (!onAir) return false;
  if (answeredForPending(*onAir)) return true;
  // A clip with a transition comes on air behind it (from black, or from the
  // clip before); while it runs the transition is the current item, and the
  // read-ahead asking meanwhile must be given what follows the clip.
  const auto next = onAir->find(kEngineTransitionNextItemKey);
  const platform::Dictionary* ledInto = next != onAir->end() ? next->second.dictionary() : nullptr;
  return ledInto && answeredForPending(*ledInto);
}

EngineItemAnswer EngineItemSource::nextItemAfter(const std::string* afterID, bool becauseOfError,
                                                 const platform::Dictionary* onAir) {
  const std::lock_guard lock(mutex_);
  const Playlist& playlist = *playlist_;
  errorsInARow_ = becauseOfError ? errorsInARow_ + 1 : 0;
  // Answered and on air, or answered and invalid: the start is done.
  if (pending_ && pending_->answered && (becauseOfError || pendingIsOnAir(onAir))) pending_.reset();
  EngineItemAnswer result;
  if (!initialized_) {
    result.noItemReason = "playback is not initialized";
  } else if (pending_) {
    const std::optional<std::size_t> index = playlist.indexOf(pending_->playbackUniqueID);
    if (index) {
      result = answer(playlist.entries[*index], pending_->offset);
      (*result.item)[kEngineItemStartNumberKey] = platform::Value(pending_->number);
      pending_->answered = true;
    } else {
      result.noItemReason = "'" + pending_->playbackUniqueID + "' left the playlist";
      pending_.reset();
    }
  } else {
    // After an invalid item the engine names the item before it: go on from the one answered.
    const std::string* base = becauseOfError && lastAnswered_ ? &*lastAnswered_ : afterID;
    const std::optional<std::size_t> index = base ? playlist.indexOf(*base) : std::nullopt;
    if (index) {
      result = answerAfter(*index, errorsInARow_);
    } else {
      result.noItemReason = base ? "'" + *base + "' left the playlist" : "nothing was started";
    }
  }
  ranOut_ = !result.item;
  return result;
}

}  // namespace standin
