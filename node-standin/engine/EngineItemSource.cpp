/*
 * Picks the entry the engine plays next and remembers what it was given, so that later playlist
 * edits can be compared with it. A question enters at nextItemAfter, which settles the pending
 * start, picks an entry directly or through answerAfter, and has answer build the item; the result
 * is then recorded in held_. The edit side reads the same state: takeAttributeChanges compares
 * with given_, heldItems with the items kept in held_. Public methods take the mutex, which is not
 * recursive, while the private helpers expect it to be held already and must not call back into
 * the public ones.
 */
#include "node-standin/engine/EngineItemSource.h"

#include "node-standin/engine/EngineItemDictionary.h"

namespace standin {
namespace {

// Why nothing follows the clip of entry `id` when it ends with `endBehaviour`.
std::string noEntryReason(const Playlist& playlist, const std::string& id, ClipEndBehaviour endBehaviour) {
  switch (endBehaviour) {
    case ClipEndBehaviour::StopAtEnd: return "'" + id + "' stops at its end";
    case ClipEndBehaviour::HoldLastFrame: return "'" + id + "' holds its last frame";
    case ClipEndBehaviour::Normal:
      // A chaining playlist leaves the switch here, because a Normal clip then has nothing after
      // it only where the list runs out.
      if (!playlist.chains()) return "'" + id + "' ends unchained";
      break;
    default: break;
  }
  return "end of the playlist";
}

// The item without what reaches a queued item (end behaviour, out point,
// graphics), where it starts and the node's numbers: what only asking for it
// again changes.
platform::Dictionary fixedPart(platform::Dictionary item) {
  // heldItem rebuilds an item at offset 0 and without numbers, so these keys would differ even
  // when nothing was edited. An item answered at offset 12.5 still compares equal to its rebuilt
  // form once they are gone.
  for (const char* key : {"itemEndBehaviour", "itemOutPoint", kEngineGraphicsKey, "itemStartPosition",
                          kEngineItemStartNumberKey, kEngineItemAnswerNumberKey}) {
    item.erase(key);
  }
  return item;
}

const platform::Value* valueFor(const platform::Dictionary& dictionary, const char* key) {
  const auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : &found->second;
}

// The clip the engine's current item is: itself, or the clip a transition leads into.
const platform::Dictionary* clipOf(const platform::Dictionary& current) {
  // Only transitions have a mix point, so its key tells them from clips. The result points into
  // `current` and is null for a transition that holds no next item.
  if (!current.contains(kEngineTransitionStartOffsetKey)) return &current;
  const platform::Value* next = valueFor(current, kEngineTransitionNextItemKey);
  return next ? next->dictionary() : nullptr;
}

}  // namespace

void EngineItemSource::publish(const Playlist& playlist, bool initialized) {
  publish(playlist, initialized, PlaylistEdit{});
}

void EngineItemSource::publish(const Playlist& playlist, bool initialized, const PlaylistEdit& edit) {
  // The copy shares the playlist's entries; the one it replaces lets its go
  // after the lock, where the last of a cleared playlist's may be freed.
  auto published = std::make_shared<const Playlist>(playlist);
  // `published` is declared before the guard and so destroyed after it: once swapped, it carries
  // the old playlist out of the locked section.
  const std::lock_guard lock(mutex_);
  playlist_.swap(published);
  initialized_ = initialized;
  // A start set before playback was shut down must not play when it is initialized again.
  if (!initialized) pending_.reset();
  switch (edit.kind) {
    case PlaylistEdit::Kind::Inserted: held_.entryInserted(edit.index); break;
    // For Removed, `edit.removed` must point to an entry that is still alive during this call; it
    // is dereferenced without a check.
    case PlaylistEdit::Kind::Removed: held_.entryRemoved(edit.index, *edit.removed); break;
    case PlaylistEdit::Kind::Cleared: held_.playlistCleared(); break;
    case PlaylistEdit::Kind::Other: break;
  }
}

std::shared_ptr<const Playlist> EngineItemSource::publishedForTesting() const {
  const std::lock_guard lock(mutex_);
  return playlist_;
}

void EngineItemSource::setPendingStart(std::string playbackUniqueID, double offset) {
  const std::lock_guard lock(mutex_);
  // A fresh number for each start keeps items answered for an earlier start, even one of the same
  // entry, from being taken for this one.
  pending_ = Pending{std::move(playbackUniqueID), offset, ++startsSet_, std::nullopt};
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
  // An answer without an item leaves answersGiven_ and lastAnswered_ alone, so together they still
  // name the last item really given, even after the engine ran out.
  return entryAfterClipEnd(*playlist_, *lastAnswered_, held_.placeOf(answersGiven_, *lastAnswered_)).has_value();
}

EngineItemAnswer EngineItemSource::answerAfter(const std::string& id, std::optional<std::int64_t> number) {
  const Playlist& playlist = *playlist_;
  std::optional<std::size_t> next;
  ClipEndBehaviour endBehaviour = ClipEndBehaviour::Normal;
  // The published playlist comes first; the remembered place serves only an entry that is no
  // longer listed, and the end behaviour is then the one kept with that place.
  if (const std::optional<std::size_t> index = playlist.indexOf(id)) {
    next = playlist.entryAfterEnd(*index);
    endBehaviour = playlist.entries[*index].endBehaviour;
  } else if (const PlaylistPlace* place = held_.placeOf(number, id); place && place->inPlaylist()) {
    next = place->entryAfterEnd(playlist);
    endBehaviour = place->endBehaviour();
  } else {
    return {std::nullopt, "'" + id + "' left the playlist"};
  }
  if (!next) return {std::nullopt, noEntryReason(playlist, id, endBehaviour)};
  // Stops the engine from circling through entries that all fail. With 3 entries, the first three
  // errors in a row still get an answer and the fourth gets none; a question not caused by an
  // error sets the count back to 0.
  if (errorsInARow_ > playlist.entries.size()) return {std::nullopt, "no entry of the playlist plays"};
  // `id` may refer to lastAnswered_, which answer() overwrites, so it must not be read after this
  // call.
  return answer(playlist.entries[*next], 0);
}

void EngineItemSource::forgetGivenNotHeld() {
  // Keeps given_ from growing with each entry ever played.
  std::erase_if(given_, [this](const auto& given) { return !held_.holds(given.first); });
}

EngineItemAnswer EngineItemSource::answer(const PlaylistEntry& entry, double offset) {
  lastAnswered_ = entry.playbackUniqueID;
  platform::Dictionary item = engineItemForEntry(entry, *playlist_, offset, attributeSettings_);
  given_[entry.playbackUniqueID] = engineQueuedItemAttributes(item);
  // Numbers start at 1, so answersGiven_ at 0 means that no item was given yet. Callers read
  // answersGiven_ right after this method as the number of the item it built.
  item[kEngineItemAnswerNumberKey] = platform::Value(++answersGiven_);
  return {std::move(item), {}};
}

EngineItemSource::QueuedItemChanges EngineItemSource::takeAttributeChanges(const std::string& playbackUniqueID) {
  const std::lock_guard lock(mutex_);
  const std::optional<std::size_t> index = playlist_->indexOf(playbackUniqueID);
  if (!index) return {};
  platform::Dictionary current =
      engineQueuedItemAttributes(engineItemForEntry(playlist_->entries[*index], *playlist_, 0, attributeSettings_));
  // An entry with no record gets an empty one here, so all its attributes but the transition count
  // as changed.
  platform::Dictionary& given = given_[playbackUniqueID];
  QueuedItemChanges changes;
  // Only keys present now are compared: a setting taken away is noticed only if it stays in the
  // dictionary with an empty value, as the graphics list does.
  for (const auto& [key, value] : current) {
    if (key == kEngineStartTransitionKey) continue;
    const auto found = given.find(key);
    if (found == given.end() || !(found->second == value)) changes.attributes.emplace(key, value);
  }
  // Replacing the record makes a second call without an edit in between return nothing.
  given = std::move(current);
  return changes;
}

EngineItemSource::HeldItem EngineItemSource::heldItem(const EngineHeldItems::Item& item) const {
  HeldItem held;
  held.answerNumber = item.answerNumber;
  held.playbackUniqueID = item.playbackUniqueID;
  held.passedBefore = item.passedBefore;
  held.place = item.place;
  held.transitionLead = engineTransitionLead(item.answered);
  const auto given = given_.find(item.playbackUniqueID);
  // given_ is preferred because takeAttributeChanges may have updated it since the item was
  // answered.
  const platform::Dictionary& engineHas = given != given_.end() ? given->second : item.answered;
  const platform::Value* endBehaviour = valueFor(engineHas, "itemEndBehaviour");
  held.endBehaviour = endBehaviour ? endBehaviour->integerOr(kEngineEndNormal) : kEngineEndNormal;
  // An entry that left the playlist has nothing to compare with, so asAnswered stays false.
  if (const std::optional<std::size_t> index = playlist_->indexOf(item.playbackUniqueID)) {
    held.asAnswered = fixedPart(engineItemForEntry(playlist_->entries[*index], *playlist_, 0, attributeSettings_)) ==
                      fixedPart(item.answered);
  }
  return held;
}

EngineItemSource::HeldItems EngineItemSource::heldItems(const platform::Dictionary* onAir) {
  const std::lock_guard lock(mutex_);
  HeldItems result;
  if (!initialized_) return result;
  // This comes before the test below, so that a start whose clip has come on air is reported with
  // the items behind it and no longer as under way.
  if (pending_ && pending_->answered && pendingIsOnAir(onAir)) pending_.reset();
  if (pending_) {
    // The switch drops what the engine holds before the start's clip, and nothing is answered after it yet.
    result.startUnderWay = true;
    if (pending_->answered) {
      HeldItem started;
      started.answerNumber = *pending_->answered;
      started.playbackUniqueID = pending_->playbackUniqueID;
      result.items.push_back(std::move(started));
    }
    return result;
  }
  const platform::Dictionary* clip = onAir ? clipOf(*onAir) : nullptr;
  if (!clip) return result;
  const platform::Value* id = valueFor(*clip, "playlistItemUniqueID");
  const platform::Value* number = valueFor(*clip, kEngineItemAnswerNumberKey);
  if (!id) return result;
  for (const EngineHeldItems::Item& item : held_.from(number ? number->integer() : std::nullopt, id->stringOr(""))) {
    result.items.push_back(heldItem(item));
  }
  forgetGivenNotHeld();
  return result;
}

void EngineItemSource::dropHeldItemsAfter(std::int64_t answerNumber) {
  const std::lock_guard lock(mutex_);
  held_.dropAfter(answerNumber);
}

std::optional<PlaylistPlace> EngineItemSource::placeOf(const std::string& playbackUniqueID) const {
  const std::lock_guard lock(mutex_);
  const PlaylistPlace* place = held_.placeOf(std::nullopt, playbackUniqueID);
  // Returns a copy, since the pointer leads into held_, which may change once the lock is
  // released.
  return place ? std::optional(*place) : std::nullopt;
}

std::vector<std::string> EngineItemSource::entriesGivenForTesting() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, given] : given_) ids.push_back(id);
  return ids;
}

bool EngineItemSource::answeredForPending(const platform::Dictionary& item) const {
  const auto number = item.find(kEngineItemStartNumberKey);
  // pending_ must be set here. The fallback 0 matches no start, as their numbers begin at 1.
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
                                                 const platform::Dictionary* onAir,
                                                 std::optional<std::int64_t> afterAnswerNumber) {
  const std::lock_guard lock(mutex_);
  const Playlist& playlist = *playlist_;
  errorsInARow_ = becauseOfError ? errorsInARow_ + 1 : 0;
  // The answer before turned out invalid: the engine does not hold it, and the next answer passes its entry.
  const std::optional<std::int64_t> invalid =
      becauseOfError && answersGiven_ > 0 ? std::optional(answersGiven_) : std::nullopt;
  // Gathers the entries that failed before a playable one. If A and then B turn out invalid, the
  // answer C is recorded with A and B as passed. The push reads lastAnswered_ before answer()
  // replaces it.
  if (!becauseOfError) passedSinceValid_.clear();
  if (becauseOfError && lastAnswered_) passedSinceValid_.push_back(*lastAnswered_);
  // Answered and on air, or answered and invalid: the start is done.
  if (pending_ && pending_->answered && (becauseOfError || pendingIsOnAir(onAir))) pending_.reset();
  EngineItemAnswer result;
  if (!initialized_) {
    result.noItemReason = "playback is not initialized";
  } else if (pending_) {
    // Until the start is on air, each question gets the same entry and start number again, but a
    // new answer number.
    const std::optional<std::size_t> index = playlist.indexOf(pending_->playbackUniqueID);
    if (index) {
      result = answer(playlist.entries[*index], pending_->offset);
      (*result.item)[kEngineItemStartNumberKey] = platform::Value(pending_->number);
      // Must follow answer(), which raises answersGiven_ to the number of this item.
      pending_->answered = answersGiven_;
    } else {
      result.noItemReason = "'" + pending_->playbackUniqueID + "' left the playlist";
      pending_.reset();
    }
  } else if (becauseOfError && lastAnswered_) {
    // After an invalid item the engine names the item before it: go on from the one answered.
    result = answerAfter(*lastAnswered_, invalid);
  } else if (afterID) {
    result = answerAfter(*afterID, afterAnswerNumber);
  } else {
    result.noItemReason = "nothing was started";
  }
  ranOut_ = !result.item;
  if (result.item) {
    held_.answered({answersGiven_, lastAnswered_.value_or(""), *result.item, passedSinceValid_, false, std::nullopt},
                   afterAnswerNumber, afterID, invalid);
  }
  // Must come after held_.answered: before it, the new item is not yet known as held, and the
  // settings answer() just stored for it could be erased.
  forgetGivenNotHeld();
  return result;
}

}  // namespace standin
