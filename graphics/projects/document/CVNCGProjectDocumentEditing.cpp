// The project editor's operations: selection, stacking order, natural and
// project size, pause frames, and the coalescing of item property changes
// into one named undo action per undo group.
#include <algorithm>
#include <array>
#include <cmath>

#include "graphics/projects/document/CVNCGProjectDocument.h"

namespace graphics::projects {

namespace {

// Applies the editor's changes to the selection, the stacking order and the pause frames, and
// groups item property changes for undo. Items have two numberings: their place in items_, where
// the last is in front, and the arranged one, which counts from the front; selectionIndexes
// converts between them. Stacking moves take the items out and insert them again inside one undo
// group. Pause frames are kept in time order under their own lock, and the searches depend on that
// order. Property changes collect in a shared map of old values until observeUndoManagerCheckpoint
// ends the group.
inline constexpr double kPauseFrameToggleReach = 0.5;
inline constexpr auto kPreviewRedrawDelay = std::chrono::milliseconds(500);
// A change to one of these item keys makes itemPropertyDidChange recompute the project's duration.
inline constexpr std::array<std::string_view, 6> kTimingKeys{
    "beginTime", "stayForever", "stayForeverDelay", "holdDuration", "inAnimation.duration", "outAnimation.duration"};

}  // namespace

// --- Selection ---

ItemList CVNCGProjectDocument::selectedItems() const {
  ItemList selected;
  // The indexes are arranged ones in ascending order, so the result runs from the frontmost item
  // to the rearmost.
  for (std::size_t index : selectionIndexes()) selected.push_back(itemAtIndex(index));
  return selected;
}

void CVNCGProjectDocument::setSelectedItems(const ItemList& selected) {
  selection_.clear();
  for (const ItemRef& item : selected) {
    // Nulls and repeats are dropped here, so callers such as selectItem can append without
    // checking.
    if (item && std::find(selection_.begin(), selection_.end(), item) == selection_.end()) selection_.push_back(item);
  }
}

std::vector<std::size_t> CVNCGProjectDocument::selectionIndexes() const {
  std::vector<std::size_t> arranged;
  const std::size_t count = items().size();
  // Turns a place in items_ into one counted from the front. With five items, place 4 becomes 0
  // and place 0 becomes 4. The order is reversed by this, hence the sort.
  for (std::size_t index : selectedItemsIndexes()) arranged.push_back(count - 1 - index);
  std::sort(arranged.begin(), arranged.end());
  return arranged;
}

void CVNCGProjectDocument::setSelectionIndexes(const std::vector<std::size_t>& indexes) {
  ItemList selected;
  for (std::size_t index : indexes) {
    if (ItemRef item = itemAtIndex(index)) selected.push_back(item);
  }
  setSelectedItems(selected);
}

std::vector<std::size_t> CVNCGProjectDocument::selectedItemsIndexes() const { return indexesOfItems(selection_); }

void CVNCGProjectDocument::setSelectedItemsIndexes(const std::vector<std::size_t>& indexes) {
  std::lock_guard guard(itemsLock_);
  ItemList selected;
  for (std::size_t index : indexes) {
    // Places past the end are ignored, so an outdated index cannot read outside items_.
    if (index < items_.size()) selected.push_back(items_[index]);
  }
  setSelectedItems(selected);
}

void CVNCGProjectDocument::selectItem(const ItemRef& item, bool keepPreviousSelection) {
  ItemList selected = keepPreviousSelection ? selection_ : ItemList{};
  selected.push_back(item);
  setSelectedItems(selected);
}

void CVNCGProjectDocument::deselectItem(const ItemRef& item) { std::erase(selection_, item); }

void CVNCGProjectDocument::selectAll() { setSelectedItems(items()); }

void CVNCGProjectDocument::selectNone() { selection_.clear(); }

void CVNCGProjectDocument::selectPrevious() {
  const std::vector<std::size_t> arranged = selectionIndexes();
  // Moves to the item just in front of the frontmost selected one and drops the rest of the
  // selection. With nothing selected, or the front item selected, nothing changes.
  if (!arranged.empty() && arranged.front() > 0) setSelectionIndexes({arranged.front() - 1});
}

void CVNCGProjectDocument::selectNext() {
  const std::vector<std::size_t> arranged = selectionIndexes();
  // Also starts from the frontmost selected item: with 1 and 3 selected, the new selection is 2
  // alone.
  if (!arranged.empty() && arranged.front() + 1 < items().size()) setSelectionIndexes({arranged.front() + 1});
}

void CVNCGProjectDocument::deleteSelectedItems() { removeItems(selectedItems()); }

// --- Stacking order ---

void CVNCGProjectDocument::bringItemsAtPosition(const ItemList& moved, std::size_t position) {
  std::lock_guard guard(itemsLock_);
  const std::vector<std::size_t> indexes = indexesOfItems(moved);
  if (indexes.empty() || items_.empty()) return;
  // The position is given as a place in items_ before anything is taken out, so each moved item
  // below it lowers the target by one. Moving B of A, B, C, D to position 3 gives target 2, and
  // the result is A, C, B, D.
  std::size_t target = std::min(position, items_.size());
  for (std::size_t index : indexes) {
    if (index < position) --target;
  }
  ItemList frontToBack;
  for (auto index = indexes.rbegin(); index != indexes.rend(); ++index) frontToBack.push_back(items_[*index]);
  // Kept so that the selection can be set again once the items have been removed and reinserted.
  const ItemList previousSelection = selection_;

  // One group makes the removal, the insertion and the selection a single undo step.
  undoManager().beginUndoGrouping();
  // Registered first, so an undo restores the selection after the items are back.
  undoManager().registerUndo([this, previousSelection] { setSelectedItems(previousSelection); });
  removeItemsAtIndexes(indexes, true);
  insertItems(frontToBack, target, true);
  undoManager().setActionName("Reorder Items");
  undoManager().endUndoGrouping();
  setSelectedItems(previousSelection);
}

void CVNCGProjectDocument::bringSelectedItemsAtPosition(std::size_t position) {
  bringItemsAtPosition(selectedItems(), position);
}

// The position past the last item, less the moved items below it, is the top of what remains.
void CVNCGProjectDocument::bringToFrontAction() { bringSelectedItemsAtPosition(items().size()); }

void CVNCGProjectDocument::bringForwardAction() {
  const std::vector<std::size_t> selected = selectedItemsIndexes();
  // The position still counts the moved item, so one step up is its place plus 2: from place 1
  // that is position 3, which becomes target 2. Several selected items end up side by side; those
  // at 0 and 2 of five land at 2 and 3.
  if (!selected.empty()) bringSelectedItemsAtPosition(selected.back() + 2);
}

void CVNCGProjectDocument::sendBackwardAction() {
  const std::vector<std::size_t> selected = selectedItemsIndexes();
  // No moved item lies below this position, so it needs no correction. Place 0 is kept as it is
  // because subtracting 1 from an unsigned 0 would wrap to a huge value.
  if (!selected.empty()) bringSelectedItemsAtPosition(selected.front() == 0 ? 0 : selected.front() - 1);
}

void CVNCGProjectDocument::sendToBackAction() { bringSelectedItemsAtPosition(0); }

void CVNCGProjectDocument::revertToItemsNaturalSize() {
  for (const ItemRef& item : selectedItems()) item->revertToNaturalSize();
}

void CVNCGProjectDocument::resizeSelectedItemsToProjectSize() {
  auto mode = displayMode();
  if (!mode) return;
  const foundation::Rect projectRect{{0, 0}, {static_cast<double>(mode->width()), static_cast<double>(mode->height())}};
  for (const ItemRef& item : selectedItems()) item->setFrame(projectRect);
}

// --- Pause frames ---

std::vector<CVNPauseFrame> CVNCGProjectDocument::pauseFrames() const {
  std::lock_guard guard(pauseFramesLock_);
  return pauseFrames_;
}

std::optional<CVNPauseFrame> CVNCGProjectDocument::lastPauseFrame() const {
  std::lock_guard guard(pauseFramesLock_);
  if (pauseFrames_.empty()) return std::nullopt;
  return pauseFrames_.back();
}

std::optional<CVNPauseFrame> CVNCGProjectDocument::pauseFrameGreaterThanTime(double time) const {
  std::lock_guard guard(pauseFramesLock_);
  for (const CVNPauseFrame& pauseFrame : pauseFrames_) {
    // The frames are in time order, so the first hit is the nearest. The comparison is strict:
    // from a time exactly on a pause frame, the search moves on to the next one.
    if (pauseFrame.timeInSeconds() > time) return pauseFrame;
  }
  return std::nullopt;
}

std::optional<CVNPauseFrame> CVNCGProjectDocument::pauseFrameLessThanTime(double time) const {
  std::lock_guard guard(pauseFramesLock_);
  for (auto pauseFrame = pauseFrames_.rbegin(); pauseFrame != pauseFrames_.rend(); ++pauseFrame) {
    if (pauseFrame->timeInSeconds() < time) return *pauseFrame;
  }
  return std::nullopt;
}

void CVNCGProjectDocument::addPauseFrame(CVNPauseFrame pauseFrame) {
  std::size_t index;
  {
    std::lock_guard guard(pauseFramesLock_);
    // Finds the first frame later than the new one, so a frame with an equal time goes after those
    // already there. With frames at 2, 5 and 8 seconds, a new one at 5 gets index 2.
    auto later = std::find_if(pauseFrames_.begin(), pauseFrames_.end(), [&](const CVNPauseFrame& existing) {
      return existing.timeInSeconds() > pauseFrame.timeInSeconds();
    });
    index = static_cast<std::size_t>(later - pauseFrames_.begin());
  }
  // The lock is released by now, as insertPauseFrames takes it itself.
  insertPauseFrames({std::move(pauseFrame)}, {index});
}

void CVNCGProjectDocument::insertPauseFrames(const std::vector<CVNPauseFrame>& inserted,
                                             const std::vector<std::size_t>& indexes) {
  if (inserted.empty() || inserted.size() != indexes.size()) return;
  {
    std::lock_guard guard(pauseFramesLock_);
    // Each index is a place in the finished list, so they must ascend and fit the time order,
    // which is not checked here. Frames removed from 1 and 3 return to exactly those places when 1
    // is filled before 3.
    for (std::size_t i = 0; i < inserted.size(); ++i)
      pauseFrames_.insert(pauseFrames_.begin() + std::min(indexes[i], pauseFrames_.size()), inserted[i]);
  }
  undoManager().registerUndo([this, indexes] { removePauseFramesAtIndexes(indexes); });
  undoManager().setActionName(inserted.size() == 1 ? "Insert " + inserted.front().description()
                                                   : std::string("Insert Multiple Pause Frames"));
}

void CVNCGProjectDocument::removePauseFramesAtIndexes(const std::vector<std::size_t>& unsortedIndexes) {
  std::vector<std::size_t> indexes = unsortedIndexes;
  std::sort(indexes.begin(), indexes.end());
  // Repeats would record a frame twice and erase a neighbour. Sorting also gives the undo the
  // ascending indexes insertPauseFrames needs.
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  std::vector<CVNPauseFrame> removed;
  {
    std::lock_guard guard(pauseFramesLock_);
    for (std::size_t index : indexes) {
      // One index out of range cancels the whole request, before a single frame is erased.
      if (index >= pauseFrames_.size()) return;
      removed.push_back(pauseFrames_[index]);
    }
    // Erased from the back, so the places still to be erased do not shift.
    for (auto index = indexes.rbegin(); index != indexes.rend(); ++index)
      pauseFrames_.erase(pauseFrames_.begin() + *index);
  }
  if (removed.empty()) return;
  undoManager().registerUndo([this, removed, indexes] { insertPauseFrames(removed, indexes); });
  undoManager().setActionName(removed.size() == 1
                                  ? "Remove '" + removed.front().displayName().value_or("") + "'"
                                  : std::string("Remove Multiple Items"));
}

void CVNCGProjectDocument::removeAllPauseFrames() {
  std::vector<std::size_t> all(pauseFrames().size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  removePauseFramesAtIndexes(all);
}

void CVNCGProjectDocument::addOrRemovePauseFrameAtCurrentTime() {
  const double time = currentTime();
  if (time <= 0) return;
  std::optional<std::size_t> near;
  {
    std::lock_guard guard(pauseFramesLock_);
    for (std::size_t i = 0; i < pauseFrames_.size(); ++i) {
      // Only the first frame later than half a second before the current time is tested; in time
      // order, if that one is too late, so are the rest. At 10 seconds, frames at 9.7 and 10.1
      // lead to 9.7 being removed, while one at 10.6 is out of reach and a new frame is added.
      if (pauseFrames_[i].timeInSeconds() > time - kPauseFrameToggleReach) {
        if (std::fabs(pauseFrames_[i].timeInSeconds() - time) <= kPauseFrameToggleReach) near = i;
        break;
      }
    }
  }
  if (near) {
    removePauseFramesAtIndexes({*near});
  } else {
    addPauseFrame(CVNPauseFrame("Pause Frame", time));
  }
}

// --- Undo ---

void CVNCGProjectDocument::itemPropertyDidChange(const ItemRef& item, const std::string& key,
                                                 const platform::Value& old, const platform::Value& now) {
  if (!item || old == now) return;
  // Remote clients are told before the undo checks below, so they also hear of changes that leave
  // no undo step.
  sendPublishedItemChange(*item, key, now);
  // The published list follows every change, undoable or not.
  if (key == "isPublished") publicationStateDidChangeForItem(item, old.booleanOr(false), now.booleanOr(false));
  // Undoing the insertion of an item takes its properties away with it, so an item inserted in
  // this group needs no old values. The duration update and the text rebuild below are skipped for
  // it too.
  if (item->ignoreUndoChanges() || undoGroupInsertedItems_.contains(item)) return;
  if (std::find(kTimingKeys.begin(), kTimingKeys.end(), key) != kTimingKeys.end()) updateProjectDuration();
  if (key == "baselineOffset" || key == "alignUsingBaseline")
    rebuildTextFieldsForSmilesContainingStrings({item->displayName()});

  platform::UndoManager& undo = undoManager();
  // The undo action shares this map, so old values added later in the group still reach it, even
  // after the member pointer has been reset.
  std::shared_ptr<std::map<ItemRef, platform::Dictionary>> oldProperties = undoGroupOldProperties_;
  if (!oldProperties) {
    oldProperties = std::make_shared<std::map<ItemRef, platform::Dictionary>>();
    undoGroupOldProperties_ = oldProperties;
    // Registered once per group, at its first recorded change.
    undo.registerUndo([this, oldProperties] { setGraphicProperties(*oldProperties); });
  }
  // The group's first old value of a key is the one an undo restores.
  (*oldProperties)[item].try_emplace(key, old);
  // While an undo or redo runs, the old values above are still recorded, but the action keeps its
  // name.
  if (undo.isUndoing() || undo.isRedoing() || undoGroupHasChangesToMultipleProperties_) return;

  const std::string name = item->presentablePropertyName(key).value_or("");
  if (undoGroupPresentablePropertyName_.empty()) {
    undoGroupPresentablePropertyName_ = name;
    undo.setActionName(name);
  } else if (undoGroupPresentablePropertyName_ == name) {
    return;
  } else if (item->isPresentablePropertyWithNameCausingChangeForPresentablePropertyWithName(
                 name, undoGroupPresentablePropertyName_)) {
    undoGroupPresentablePropertyName_ = name;
    undo.setActionName(name);
  } else {
    // Unrelated properties share the general name, and the flag stops further naming until the
    // next checkpoint.
    undo.setActionName("Change");
    undoGroupHasChangesToMultipleProperties_ = true;
    undoGroupPresentablePropertyName_.clear();
  }
}

// Ends the current group. Dropping the map pointer makes the next change start a new map with its
// own undo, while the finished map lives on in the action that holds it.
void CVNCGProjectDocument::observeUndoManagerCheckpoint() {
  undoGroupInsertedItems_.clear();
  undoGroupOldProperties_.reset();
  undoGroupPresentablePropertyName_.clear();
  undoGroupHasChangesToMultipleProperties_ = false;
  // The thumbnail is redrawn once editing pauses.
  previewRedraw_.cancel();
  // Each checkpoint restarts the wait: checkpoints at 0, 300 and 600 milliseconds give one redraw
  // at 1100. The weak pointer lets the document go away while a redraw is pending.
  previewRedraw_ = platform::DispatchQueue::main().after(kPreviewRedrawDelay, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->setPreviewNeedsRedraw();
  });
}

void CVNCGProjectDocument::setGraphicProperties(const std::map<ItemRef, platform::Dictionary>& properties) {
  for (const auto& [item, values] : properties) item->setValuesForKeysWithDictionary(values);
}

void CVNCGProjectDocument::clearUndoStack() {
  undoManager().removeAllActions();
  // The action that held this map is gone. Adding to it further would store old values no undo
  // could restore, so the next change has to register a new one.
  undoGroupOldProperties_.reset();
}

}  // namespace graphics::projects
