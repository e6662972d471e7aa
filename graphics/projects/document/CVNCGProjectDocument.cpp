// The project document's plumbing and its lists: items, smiles, published
// items, sources, metadata, closed captions, preview and display mode.
#include "graphics/projects/document/CVNCGProjectDocument.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <utility>

#include "foundation/digests/GenerateUniqueID.h"
#include "foundation/log/CVNLogController.h"
#include "graphics/items/base/ItemRoles.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/items/text/CVNCGSource.h"
#include "platform/dispatch/Clock.h"
#include "platform/files/Files.h"
#include "platform/media/FourCharCode.h"
#include "platform/media/ImageSource.h"

namespace graphics::projects {

namespace fs = std::filesystem;

namespace {

// Drops only what follows the last dot: "News.v2.gfx" gives "News.v2", and a name without a dot
// comes back as it was.
std::string stripExtension(const std::string& name) { return fs::path(name).replace_extension().string(); }

// Gives the undo menu its text: one item shown as Clock makes "Insert 'Clock'", two make "Insert
// Multiple Items". Both callers return early on an empty list, so the plural form is not reached
// with no items.
std::string insertOrRemoveActionName(const char* verb, const ItemList& items) {
  if (items.size() == 1) return std::string(verb) + " '" + items.front()->displayName() + "'";
  return std::string(verb) + " Multiple Items";
}

// Goes through the platform's current clock and drops what is finer than a microsecond.
platform::Date wallNow() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(platform::Clock::current().wallNow());
}

}  // namespace

// Two steps, because weak_from_this() is empty until a shared_ptr owns the document, and
// onMainQueue depends on it. A document built without this function also lacks its first
// conditions and the undo checkpoint observer that init sets up.
std::shared_ptr<CVNCGProjectDocument> CVNCGProjectDocument::create() {
  auto document = std::make_shared<CVNCGProjectDocument>();
  document->init();
  return document;
}

// Until a renderer is set there is no output display mode and the output pixel format is ARGB. The
// project attribute is the root under which published items get their nodes; it is given the plain
// project pointer.
CVNCGProjectDocument::CVNCGProjectDocument()
    : uniqueID_(foundation::GenerateUniqueID::generateUniqueID()),
      displayMode_(pluginframework::CVNDisplayMode::defaultDisplayMode()),
      outputPixelFormat_(platform::media::fourCC("ARGB")),
      creationDate_(std::chrono::system_clock::now()),
      projectAttribute_(std::make_shared<items::CVNCGAttribute>(this, nullptr, items::CVNCGAttribute::kProject)),
      previewImageCreationDate_(wallNow()) {}

void CVNCGProjectDocument::init() {
  // Both lists start with the none condition as the one possible choice and as the selected one,
  // so there is a selection before the first item brings conditions.
  for (ConditionList* list : {&startConditions_, &stopConditions_}) {
    list->possible = {items::CVNCondition::noneCondition()};
    list->selected = items::CVNCondition::noneCondition();
  }
  updateStatusString();
  // The handler captures a plain `this`, so the token must not outlive the document; the
  // destructor resets it near its start.
  checkpointObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      platform::kUndoManagerCheckpointNotification, &undoManager(),
      [this](const platform::Notification&) { observeUndoManagerCheckpoint(); });
}

// Ends what can call back before taking the lists apart: the package watch, the checkpoint
// observer, the pending preview redraw and the item observations. Several of those handlers hold a
// plain pointer to the document. Items, smiles and sources are shared and may live on elsewhere,
// so each has its project pointer cleared.
CVNCGProjectDocument::~CVNCGProjectDocument() {
  packageWatch_.reset();
  checkpointObserver_.reset();
  previewRedraw_.cancel();
  itemObservations_.clear();
  for (const ItemRef& item : items_) {
    item->cleanup();
    item->setDelegate(nullptr);
    item->setProject(nullptr);
  }
  for (const ItemRef& smile : smiles_) smile->setProject(nullptr);
  // Whoever still holds a node finds no item or project behind it.
  std::vector<std::size_t> attributes(projectAttribute_->children().size());
  // Fills in 0, 1, 2 and so on, so with three children the indexes are {0, 1, 2} and a single call
  // removes them together.
  std::iota(attributes.begin(), attributes.end(), std::size_t{0});
  projectAttribute_->removeChildrenAtIndexes(attributes);
  for (const auto& source : sources_) source->setCGProject(nullptr);
}

// The task is queued even when the caller is already on the main queue, so its effects can't be
// relied on after this returns. It holds the document weakly: if the document is gone by then the
// task is dropped, else the locked pointer keeps it alive until the task ends.
void CVNCGProjectDocument::onMainQueue(std::function<void(CVNCGProjectDocument&)> task) {
  platform::DispatchQueue::main().async([weak = weak_from_this(), task = std::move(task)] {
    if (auto self = weak.lock()) task(*self);
  });
}

// --- Document plumbing ---

void CVNCGProjectDocument::setDisplayName(std::string name) {
  // The old value has to be read before the base class changes it. The new one is read back rather
  // than taken from the argument, since the extension was cut off on the way.
  const platform::Value old(displayName());
  DocumentBase::setDisplayName(stripExtension(name));
  didChangeValueForKey("displayName", old, platform::Value(displayName()));
}

std::string CVNCGProjectDocument::displayNameWithoutExtension() const { return stripExtension(displayName()); }

std::string CVNCGProjectDocument::displayNameWithStartIfUnsaved() const {
  return displayNameWithoutExtension() + (isDocumentEdited() ? "*" : "");
}

// The edited mark is part of this name, so a change of the count can turn "News" into "News*" or
// back. The name is therefore read on both sides of the base call and announced here.
void CVNCGProjectDocument::updateChangeCount(ChangeKind kind) {
  const platform::Value old(displayNameWithStartIfUnsaved());
  DocumentBase::updateChangeCount(kind);
  didChangeValueForKey("displayNameWithStartIfUnsaved", old, platform::Value(displayNameWithStartIfUnsaved()));
}

// %f prints six decimals, so a project of 12.5 seconds ends in "12.500000s".
std::string CVNCGProjectDocument::description() const {
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%fs", duration());
  return "CVNCGProjectDocument " + title() + " " + uniqueID() + " " + seconds;
}

// The file URL wins; the stored path is only the answer while there is none, and "Unsaved
// Document" stands in when neither is set.
std::string CVNCGProjectDocument::filePath() const {
  if (fileURL()) return fileURL()->string();
  std::lock_guard guard(fieldsMutex_);
  return filePath_.value_or("Unsaved Document");
}

void CVNCGProjectDocument::setFilePath(std::string path) {
  const platform::Value old(filePath());
  {
    // The lock covers only the assignment: filePath() takes it again for the announcement, and
    // observers should not be called while it is held. On a document with a file URL the new path
    // is stored, but filePath() goes on giving the URL.
    std::lock_guard guard(fieldsMutex_);
    if (filePath_ != path) filePath_ = std::move(path);
  }
  didChangeValueForKey("filePath", old, platform::Value(filePath()));
}

void CVNCGProjectDocument::setFileURL(std::optional<fs::path> url) {
  // Path and display name can both change with the URL, so both are read before the base class
  // takes it.
  const platform::Value oldPath(filePath());
  const platform::Value oldDisplayName(displayName());
  DocumentBase::setFileURL(std::move(url));
  didChangeValueForKey("filePath", oldPath, platform::Value(filePath()));
  // Without a name of its own the project is called after its package.
  didChangeValueForKey("displayName", oldDisplayName, platform::Value(displayName()));
  announceFileModificationDate();
  // Pointing the assets at the package's new place must leave no undo steps. The pair has to stay
  // balanced, so the loop may skip an item but must not return from the method.
  undoManager().disableUndoRegistration();
  for (const ItemRef& item : items()) {
    auto* asset = dynamic_cast<items::CVNCGAssetItem*>(item.get());
    if (!asset || !asset->isFileAsset()) continue;
    // An asset whose file isn't found in the package keeps the URL it had.
    if (auto assetURL = assetURLForItem(*item)) asset->setFileURL(*assetURL);
  }
  undoManager().enableUndoRegistration();
}

std::uint64_t CVNCGProjectDocument::assetsBytesCount() const {
  std::uint64_t total = 0;
  for (const ItemRef& item : items()) total += item->assetsBytesCount();
  for (const ItemRef& smile : smiles_) total += smile->assetsBytesCount();
  return total;
}

std::optional<fs::path> CVNCGProjectDocument::assetURLForItem(const items::CVNCGItem& item) const {
  const auto* asset = dynamic_cast<const items::CVNCGAssetItem*>(&item);
  if (!asset || !asset->isFileAsset() || !fileURL()) return std::nullopt;
  const std::string name = asset->assetWrapperID();
  // The name comes from the project file: one plain file name, nothing that
  // leads elsewhere ("/", "..", a link out of the package).
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return std::nullopt;
  const fs::path path = *fileURL() / "Assets" / name;
  // symlink_status looks at the entry itself, not at what it points to, so a link doesn't count as
  // a regular file. With the error code passed in, a missing file ends in no URL rather than an
  // exception.
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return std::nullopt;
  return path;
}

void CVNCGProjectDocument::presentedItemDidChange() {
  if (!fileURL()) return;
  const auto date = PackageWatch::packageModificationDate(*fileURL());
  // An unchanged date means there is nothing to tell, so the delegate isn't called for it. The
  // delegate is looked at later, inside the main queue task, because it may have been cleared in
  // between.
  if (date == lastModificationDate_) return;
  onMainQueue([](CVNCGProjectDocument& self) {
    if (self.delegate_) self.delegate_->CGProjectDocumentContentDidChanged(self);
  });
}

void CVNCGProjectDocument::startWatchingPackage() {
  if (!fileURL()) return;
  // The watch's thread only hands the news over; the dates are compared on the main queue.
  auto watch = PackageWatch::start(*fileURL(), [weak = weak_from_this()] {
    platform::DispatchQueue::main().async([weak] {
      if (auto self = weak.lock()) self->presentedItemDidChange();
    });
  });
  if (!watch) {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(1, false,
                                                                             "GRV: Error: " + watch.error().describe());
    return;
  }
  // Replaced only once the new watch runs; when starting fails, the method has already returned
  // and an earlier watch stays in place.
  packageWatch_ = std::move(*watch);
}

void CVNCGProjectDocument::stopWatchingPackage() { packageWatch_.reset(); }

// --- Fields ---

std::string CVNCGProjectDocument::title() const {
  std::lock_guard guard(fieldsMutex_);
  return title_;
}

void CVNCGProjectDocument::setTitle(std::string title) {
  std::lock_guard guard(fieldsMutex_);
  title_ = std::move(title);
}

std::string CVNCGProjectDocument::uniqueID() const {
  std::lock_guard guard(fieldsMutex_);
  return uniqueID_;
}

void CVNCGProjectDocument::setUniqueID(std::string uniqueID) {
  std::lock_guard guard(fieldsMutex_);
  uniqueID_ = std::move(uniqueID);
}

std::shared_ptr<const pluginframework::CVNDisplayMode> CVNCGProjectDocument::displayMode() const {
  std::lock_guard guard(fieldsMutex_);
  return displayMode_;
}

void CVNCGProjectDocument::setDisplayMode(std::shared_ptr<const pluginframework::CVNDisplayMode> mode) {
  auto previous = displayMode();
  // Undoing calls this setter again, which registers the way forward, so redo needs no code of its
  // own. It comes before the comparison, so setting an equal mode registers a step as well.
  undoManager().registerUndo([this, previous] { setDisplayMode(previous); });
  // Modes are equal by pointer or by content. Going from no mode to one, or back, counts as a
  // change; none to none does not.
  if (previous == mode || (previous && mode && previous->isEqualTo(*mode))) return;
  {
    std::lock_guard guard(fieldsMutex_);
    displayMode_ = std::move(mode);
  }
  // Heard as a change of name: observers compare values, not modes.
  didChangeValueForKey("displayMode", platform::Value(previous ? previous->name() : std::string()),
                       platform::Value(displayModeName()));
}

std::string CVNCGProjectDocument::displayModeName() const {
  auto mode = displayMode();
  return mode ? mode->name() : std::string();
}

std::shared_ptr<const pluginframework::CVNDisplayMode> CVNCGProjectDocument::outputDisplayMode() const {
  std::lock_guard guard(fieldsMutex_);
  return outputDisplayMode_;
}

std::uint32_t CVNCGProjectDocument::outputPixelFormat() const {
  std::lock_guard guard(fieldsMutex_);
  return outputPixelFormat_;
}

std::shared_ptr<const pluginframework::CVNDisplayMode> CVNCGProjectDocument::displayModeForMovies() const {
  // Movies follow the renderer's output mode and fall back to the project's own mode until an
  // output mode is known.
  auto output = outputDisplayMode();
  return output ? output : displayMode();
}

platform::media::AudioStreamBasicDescription CVNCGProjectDocument::rendererAudioStreamBasicDescription() const {
  // Without a renderer the caller gets a value-initialised description, so it has to check the
  // fields before using them.
  const auto renderer = CGRenderer();
  return renderer ? renderer->audioStreamBasicDescription() : platform::media::AudioStreamBasicDescription{};
}

bool CVNCGProjectDocument::displayModeMatchOutputDisplayMode() const {
  auto output = outputDisplayMode();
  auto mode = displayMode();
  // No output mode counts as a match, as there is nothing to differ from. An output mode with no
  // project mode does not.
  return !output || (mode && output->isEqualTo(*mode));
}

foundation::Size CVNCGProjectDocument::displaySize() const {
  auto mode = displayMode();
  // Without a mode the size is default made, so callers must cope with having no real dimensions.
  if (!mode) return {};
  return {static_cast<double>(mode->displayWidth()), static_cast<double>(mode->height())};
}

// --- Renderer ---

std::shared_ptr<ProjectRenderer> CVNCGProjectDocument::CGRenderer() const {
  std::lock_guard guard(fieldsMutex_);
  return renderer_;
}

void CVNCGProjectDocument::setCGCompositionRenderer(std::shared_ptr<ProjectRenderer> renderer) {
  if (renderer == CGRenderer()) return;
  // The renderer is asked before fieldsMutex_ is taken, so that its code doesn't run under this
  // lock.
  auto output = renderer ? renderer->outputDisplayMode() : nullptr;
  const std::uint32_t format = renderer ? renderer->outputPixelFormat() : 0;
  {
    std::lock_guard guard(fieldsMutex_);
    renderer_ = renderer;
    // Taking the renderer away keeps the last output mode and pixel format, so
    // displayModeMatchOutputDisplayMode() goes on comparing with them.
    if (!renderer_) return;
    outputDisplayMode_ = std::move(output);
    outputPixelFormat_ = format;
  }
  // Items draw with the renderer's device from now on: a movie makes its
  // clips for that device, so it must have it before its first clip.
  for (const ItemRef& item : items()) adoptRenderer(*item, *renderer);
}

void CVNCGProjectDocument::adoptRenderer(items::CVNCGItem& item, const ProjectRenderer& renderer) {
  item.renderer().setOutputPixelFormat(renderer.outputPixelFormat());
  // A renderer without a device leaves the item the device it already has.
  if (auto device = renderer.device()) item.renderer().setDevice(std::move(device));
}

void CVNCGProjectDocument::resetProjectsForNewOutputSettings() {
  if (auto renderer = CGRenderer()) {
    auto output = renderer->outputDisplayMode();
    const std::uint32_t format = renderer->outputPixelFormat();
    {
      std::lock_guard guard(fieldsMutex_);
      outputDisplayMode_ = std::move(output);
      outputPixelFormat_ = format;
    }
    // A renderer the project had before its output's format was set drew for another.
    for (const ItemRef& item : items()) item->renderer().setOutputPixelFormat(format);
  }
  // A separate pass after the formats, so a movie that resets already has the new pixel format,
  // and so do the items around it. It also runs when the project has no renderer.
  for (const ItemRef& item : items()) {
    if (auto* movie = dynamic_cast<items::ProjectMovieItem*>(item.get())) movie->reset();
  }
}

// --- Items ---

ItemList CVNCGProjectDocument::items() const {
  // Returns a copy, so callers loop over it without holding the lock and may change the project
  // meanwhile. The copy keeps its items alive, but one of them may have left the project by the
  // time it is looked at.
  std::lock_guard guard(itemsLock_);
  return items_;
}

void CVNCGProjectDocument::appendItems(ItemList& list) const {
  std::lock_guard guard(itemsLock_);
  list.insert(list.end(), items_.begin(), items_.end());
}

ItemRef CVNCGProjectDocument::itemWithUniqueID(std::string_view uniqueID) const {
  std::lock_guard guard(itemsLock_);
  for (const ItemRef& item : items_) {
    if (item->uniqueID() == uniqueID) return item;
  }
  return nullptr;
}

ItemRef CVNCGProjectDocument::itemWithDisplayName(std::string_view displayName) const {
  std::lock_guard guard(itemsLock_);
  for (const ItemRef& item : items_) {
    if (item->displayName() == displayName) return item;
  }
  return nullptr;
}

ItemRef CVNCGProjectDocument::itemAtIndex(std::size_t index) const {
  std::lock_guard guard(itemsLock_);
  if (index >= items_.size()) return nullptr;
  // items_ runs from back to front while this index counts from the front: with three items, index
  // 0 is items_[2] and index 2 is items_[0]. The indexes of indexesOfItems and of the insert and
  // remove methods are places in items_ itself, so the two must not be mixed.
  return items_[items_.size() - 1 - index];
}

std::vector<std::size_t> CVNCGProjectDocument::indexesOfItems(const ItemList& wanted) const {
  std::lock_guard guard(itemsLock_);
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // The result is ascending, in the project's order and not in that of `wanted`; items that
    // aren't in the project are left out without a word.
    if (std::find(wanted.begin(), wanted.end(), items_[i]) != wanted.end()) indexes.push_back(i);
  }
  return indexes;
}

void CVNCGProjectDocument::addItem(ItemRef item) {
  if (!item) return;
  // Held from reading the size to the end of the insertion, so the item does land at the end,
  // which is the front of the picture. The insertion takes the same lock again on this thread, so
  // it has to be a recursive one.
  std::lock_guard guard(itemsLock_);
  insertItem(std::move(item), items_.size());
}

void CVNCGProjectDocument::insertItem(ItemRef item, std::size_t index) { insertItems({std::move(item)}, index); }

// Front to back {A, B, C} at index 2 becomes C, B, A at 2, 3 and 4: the frontmost item gets the
// highest place, as items_ keeps its front last.
void CVNCGProjectDocument::insertItems(const ItemList& frontToBack, std::size_t index, bool forReorderingAction) {
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < frontToBack.size(); ++i) indexes.push_back(index + i);
  insertItemsAtIndexes(ItemList(frontToBack.rbegin(), frontToBack.rend()), indexes, forReorderingAction);
}

// The other ways of adding items end up here, and removeItemsAtIndexes is its counterpart: each
// registers the other as its undo with the same flag. Lists of different lengths are refused
// before anything changes.
void CVNCGProjectDocument::insertItemsAtIndexes(const ItemList& newItems, const std::vector<std::size_t>& indexes,
                                                bool forReorderingAction) {
  if (newItems.empty() || newItems.size() != indexes.size()) return;
  {
    std::lock_guard guard(itemsLock_);
    // Ascending indexes into the growing list, as an index set inserts.
    std::vector<std::pair<std::size_t, ItemRef>> placed;
    for (std::size_t i = 0; i < newItems.size(); ++i) placed.emplace_back(indexes[i], newItems[i]);
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // In ascending order each index is the item's place in the finished list: X at 0 and Y at 2
    // into {a, b} gives {X, a, b}, then {X, a, Y, b}. An index beyond the end appends.
    for (const auto& [index, item] : placed) items_.insert(items_.begin() + std::min(index, items_.size()), item);

    // An item that is only being reordered keeps its project, delegate, observers and publication.
    // The removal before it must have had the same flag, or these would be missing or set up
    // twice.
    if (!forReorderingAction) {
      for (const ItemRef& item : newItems) {
        item->setProject(this);
        item->setDelegate(this);
        // Items set up when the renderer was set got its device then; one that arrives later gets
        // it here.
        if (const auto renderer = CGRenderer()) adoptRenderer(*item, *renderer);
        if (!item->isReadyForPlayback()) {
          std::lock_guard notReady(notReadyLock_);
          notReadyItems_.push_back(item);
        }
        if (item->isPublishable() && item->isPublished()) addPublishedItem(item);
      }
      addConditionsOfItems(newItems);
      startObservingItems(newItems);
    }
  }
  undoManager().registerUndo(
      [this, indexes, forReorderingAction] { removeItemsAtIndexes(indexes, forReorderingAction); });
  if (!forReorderingAction) undoManager().setActionName(insertOrRemoveActionName("Insert", newItems));
  // Noted only while undo registration is on, so items inserted with it off don't appear in the
  // set.
  if (undoManager().isUndoRegistrationEnabled()) undoGroupInsertedItems_.insert(newItems.begin(), newItems.end());
  if (!forReorderingAction) restartExpressionsOfItems();
}

void CVNCGProjectDocument::removeItems(const ItemList& itemsToRemove) {
  removeItemsAtIndexes(indexesOfItems(itemsToRemove));
}

// Sorts the indexes and drops repeats, so callers may pass them in whatever order. The first loop
// only collects: an index out of range returns while the list is still whole, so either the full
// set goes or nothing does.
void CVNCGProjectDocument::removeItemsAtIndexes(const std::vector<std::size_t>& unsortedIndexes,
                                                bool forReorderingAction) {
  if (unsortedIndexes.empty()) return;
  std::vector<std::size_t> indexes = unsortedIndexes;
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  ItemList removed;
  {
    std::lock_guard guard(itemsLock_);
    for (std::size_t index : indexes) {
      if (index >= items_.size()) return;
      removed.push_back(items_[index]);
    }
    if (!forReorderingAction) {
      // Comes before the items are detached, so what the lines below change on an item no longer
      // reaches this project's handlers.
      stopObservingItems(removed);
      for (const ItemRef& item : removed) {
        if (item->isPublishable() && item->isPublished()) removePublishedItem(item);
        {
          std::lock_guard notReady(notReadyLock_);
          std::erase(notReadyItems_, item);
        }
        item->setDelegate(nullptr);
        item->setProject(nullptr);
        // Registers an undo step of its own, ahead of the one for the removal.
        if (closedCaptionItem() == item) setClosedCaptionItem(nullptr);
      }
      removeConditionsOfItems(removed);
    }
    // Erases from the highest index down so the remaining ones stay right: {1, 3} from {a, b, c,
    // d} takes d, then b. The other way round, b would go first and index 3 would lie past the
    // end.
    for (auto index = indexes.rbegin(); index != indexes.rend(); ++index) items_.erase(items_.begin() + *index);
  }
  for (const ItemRef& item : removed) std::erase(selection_, item);
  // The step holds the removed items by shared pointer, so they live as long as it can bring them
  // back.
  undoManager().registerUndo([this, removed, indexes, forReorderingAction] {
    insertItemsAtIndexes(removed, indexes, forReorderingAction);
  });
  if (!forReorderingAction) {
    undoManager().setActionName(insertOrRemoveActionName("Remove", removed));
    // Expressions of the remaining items that read a removed item stop
    // observing it and read it as 0.
    restartExpressionsOfItems();
  }
  setPreviewNeedsRedraw();
}

void CVNCGProjectDocument::restartExpressionsOfItems() {
  // Goes over the whole list and not just the items that came or went, because an expression on
  // one item can read another. It works on a copy of the list, so itemsLock_ isn't held while
  // expressions start.
  for (const ItemRef& item : items()) item->startExpressions();
}

void CVNCGProjectDocument::replaceItem(const ItemRef& oldItem, ItemRef newItem) {
  replaceItems({oldItem}, {std::move(newItem)});
}

void CVNCGProjectDocument::replaceItems(const ItemList& oldItems, const ItemList& newItems) {
  // New items are matched to places in the project's order, not to the order of `oldItems`. If one
  // of the old items isn't in the project the counts differ, and nothing is replaced.
  replaceItemsAtIndexes(indexesOfItems(oldItems), newItems);
}

void CVNCGProjectDocument::replaceItemsAtIndexes(const std::vector<std::size_t>& indexes, const ItemList& newItems) {
  if (indexes.empty() || indexes.size() != newItems.size()) return;
  // One undo group, so a single undo brings the old items back. The places hold after the removal:
  // {0, 2} of {a, b, c} leaves {b}; X at 0 gives {X, b} and Y at 2 gives {X, b, Y}.
  undoManager().beginUndoGrouping();
  removeItemsAtIndexes(indexes);
  insertItemsAtIndexes(newItems, indexes);
  undoManager().endUndoGrouping();
  // The removal took the old items out of the selection, so the places are selected again with the
  // new items in them.
  setSelectedItemsIndexes(indexes);
}

ItemList CVNCGProjectDocument::notReadyForPlaybackItems() const {
  std::lock_guard guard(notReadyLock_);
  return notReadyItems_;
}

void CVNCGProjectDocument::itemReadyForPlaybackValueChangedTo(items::CVNCGItem& item, bool readyForPlayback) {
  bool empty;
  {
    std::lock_guard guard(notReadyLock_);
    // Searched by address first, so that being told "not ready" twice doesn't list an item twice.
    auto found = std::find_if(notReadyItems_.begin(), notReadyItems_.end(),
                              [&](const ItemRef& entry) { return entry.get() == &item; });
    if (readyForPlayback && found != notReadyItems_.end()) notReadyItems_.erase(found);
    if (!readyForPlayback && found == notReadyItems_.end()) {
      // The list needs a shared pointer and only a reference came in, so the item is looked up by
      // its ID. One that isn't in the item list, a smile for instance, is not found and doesn't
      // hold the project in loading.
      if (ItemRef shared = itemWithUniqueID(item.uniqueID())) notReadyItems_.push_back(shared);
    }
    empty = notReadyItems_.empty();
  }
  // Decided under the lock but set after it: the project counts as loaded once the last waiting
  // item is ready.
  setLoadingStatus(empty ? ProjectLoadingStatus::Loaded : ProjectLoadingStatus::Loading);
}

// --- Smiles ---

ItemRef CVNCGProjectDocument::smileNamed(std::string_view displayName) const {
  auto found = smilesByName_.find(displayName);
  return found == smilesByName_.end() ? nullptr : found->second;
}

void CVNCGProjectDocument::addSmile(ItemRef smile) {
  if (!smile) return;
  smile->setProject(this);
  insertSmilesArray({smile}, {smiles_.size()});
}

// Places the smiles one after another in the order given, so the indexes should ascend, as those
// from a removal do. When two smiles share a display name, the one inserted last is the one found
// by it.
void CVNCGProjectDocument::insertSmilesArray(const ItemList& newSmiles, const std::vector<std::size_t>& indexes) {
  if (newSmiles.empty() || newSmiles.size() != indexes.size()) return;
  for (std::size_t i = 0; i < newSmiles.size(); ++i) {
    smiles_.insert(smiles_.begin() + std::min(indexes[i], smiles_.size()), newSmiles[i]);
    newSmiles[i]->setProject(this);
    smilesByName_[newSmiles[i]->displayName()] = newSmiles[i];
  }
  startObservingItems(newSmiles);
  // Comes after the name map is filled, so a text that looks its smiles up by name while being
  // rebuilt finds the new ones.
  reloadTextFieldsForSmiles(newSmiles);
  undoManager().registerUndo([this, indexes] { removeSmilesArrayAtIndexes(indexes); });
}

void CVNCGProjectDocument::removeSmilesArrayAtIndexes(const std::vector<std::size_t>& unsortedIndexes) {
  std::vector<std::size_t> indexes = unsortedIndexes;
  std::sort(indexes.begin(), indexes.end());
  ItemList removed;
  for (std::size_t index : indexes) {
    // As with items, this loop only collects, so an index out of range returns before a smile has
    // been removed.
    if (index >= smiles_.size()) return;
    removed.push_back(smiles_[index]);
  }
  for (auto index = indexes.rbegin(); index != indexes.rend(); ++index) smiles_.erase(smiles_.begin() + *index);
  // Done before the texts are rebuilt, so that the removed names no longer lead to a smile.
  for (const ItemRef& smile : removed) smilesByName_.erase(smile->displayName());
  stopObservingItems(removed);
  reloadTextFieldsForSmiles(removed);
  undoManager().registerUndo([this, removed, indexes] { insertSmilesArray(removed, indexes); });
}

void CVNCGProjectDocument::removeSmile(const ItemRef& smile) {
  auto found = std::find(smiles_.begin(), smiles_.end(), smile);
  if (found != smiles_.end()) removeSmilesArrayAtIndexes({static_cast<std::size_t>(found - smiles_.begin())});
}

void CVNCGProjectDocument::replaceSmile(const ItemRef& oldSmile, ItemRef newSmile) {
  auto found = std::find(smiles_.begin(), smiles_.end(), oldSmile);
  // A null replacement is turned away here, before the group opens, because the old smile would
  // otherwise be gone with nothing to put in its place.
  if (found == smiles_.end() || !newSmile) return;
  const std::vector<std::size_t> indexes{static_cast<std::size_t>(found - smiles_.begin())};
  undoManager().beginUndoGrouping();
  removeSmilesArrayAtIndexes(indexes);
  insertSmilesArray({std::move(newSmile)}, indexes);
  undoManager().endUndoGrouping();
}

void CVNCGProjectDocument::setAliasForSmile(std::string alias, const ItemRef& smile) {
  if (!smile) return;
  const std::string oldName = smile->displayName();
  // The display name is the map's key, so the old entry goes before the rename; afterwards the
  // smile no longer knows it.
  smilesByName_.erase(oldName);
  smile->setDisplayName(alias);
  smilesByName_[alias] = smile;
  // Both names matter: texts with the old one must stop showing the smile, texts with the new one
  // may start to. Renaming "smile" to "lol" rebuilds texts with either word, and the undo renames
  // "lol" back the same way.
  rebuildTextFieldsForSmilesContainingStrings({oldName, alias});
  undoManager().registerUndo([this, oldName, smile] { setAliasForSmile(oldName, smile); });
}

ItemList CVNCGProjectDocument::textFieldsContainingStrings(const std::vector<std::string>& strings) const {
  ItemList found;
  for (const ItemRef& item : items()) {
    auto* text = dynamic_cast<items::ProjectTextItem*>(item.get());
    if (!text) continue;
    const std::string content = text->text();
    // A plain search for the characters, not for whole words: the name "cat" also finds
    // "concatenate". Such a text is merely rebuilt for nothing.
    if (std::any_of(strings.begin(), strings.end(),
                    [&](const std::string& s) { return content.find(s) != std::string::npos; }))
      found.push_back(item);
  }
  return found;
}

void CVNCGProjectDocument::rebuildTextFieldsForSmilesContainingStrings(const std::vector<std::string>& strings) {
  // The cast to a reference would throw for another kind of item, but the list holds only items
  // that passed the same cast.
  for (const ItemRef& item : textFieldsContainingStrings(strings))
    dynamic_cast<items::ProjectTextItem&>(*item).rebuildTextField();
}

void CVNCGProjectDocument::reloadTextFieldsForSmiles(const ItemList& smiles) {
  std::vector<std::string> names;
  for (const ItemRef& smile : smiles) names.push_back(smile->displayName());
  rebuildTextFieldsForSmilesContainingStrings(names);
}

// --- Published items ---

std::map<std::string, ItemRef> CVNCGProjectDocument::publishedItems() const {
  std::lock_guard guard(publishedLock_);
  return publishedItems_;
}

ItemList CVNCGProjectDocument::publishedItemList() const {
  std::lock_guard guard(publishedLock_);
  ItemList items;
  items.reserve(publishedItems_.size());
  // The map is sorted by unique ID, so this order says nothing about front and back;
  // publishedItemsOrderedByItemIndex() follows the item list instead.
  for (const auto& [uniqueID, item] : publishedItems_) items.push_back(item);
  return items;
}

ItemList CVNCGProjectDocument::publishedItemsOrderedByItemIndex() const {
  ItemList published;
  // Reads the item list and not the map of published items, which keeps the order from back to
  // front and doesn't need publishedLock_.
  for (const ItemRef& item : items()) {
    if (item->isPublished()) published.push_back(item);
  }
  return published;
}

ItemRef CVNCGProjectDocument::publishedItemWithUniqueID(std::string_view uniqueID) const {
  std::lock_guard guard(publishedLock_);
  auto found = publishedItems_.find(std::string(uniqueID));
  return found == publishedItems_.end() ? nullptr : found->second;
}

ItemRef CVNCGProjectDocument::publishedItemWithIndex(std::size_t index) const {
  std::lock_guard guard(publishedLock_);
  if (index >= publishedItems_.size()) return nullptr;
  // Counts in the order of unique IDs. Publishing or withdrawing another item can shift the index,
  // so it shouldn't be kept across such changes.
  return std::next(publishedItems_.begin(), static_cast<std::ptrdiff_t>(index))->second;
}

void CVNCGProjectDocument::addPublishedItem(const ItemRef& item) {
  if (!item) return;
  std::lock_guard guard(publishedLock_);
  // Publishing an item again overwrites its entry and sends the message once more. The lock is
  // held to the end, so map, attribute node and message are handled as one step for other threads.
  publishedItems_[item->uniqueID()] = item;
  addAttributesForPublishedItem(item);
  sendPublishedItemMessage(item, true);
}

void CVNCGProjectDocument::removePublishedItem(const ItemRef& item) {
  if (!item) return;
  std::lock_guard guard(publishedLock_);
  // The node is removed even when the item isn't in the map, but the message goes out only if an
  // entry was really erased.
  removeAttributesForItem(item);
  if (publishedItems_.erase(item->uniqueID()) != 0) sendPublishedItemMessage(item, false);
}

void CVNCGProjectDocument::addAttributesForPublishedItem(const ItemRef& item) {
  std::uint64_t type = 0;
  if (dynamic_cast<const items::ProjectTextItem*>(item.get())) {
    type = items::CVNCGAttribute::kTextItem;
  } else if (dynamic_cast<const items::CVNCGAssetItem*>(item.get())) {
    type = items::CVNCGAttribute::kAssetItem;
  }
  // An item that is neither text nor asset stays published but has no node. The text check comes
  // first, so an item that is both would get a text node.
  if (type == 0) return;
  // Published again (a reload, an undo): one node per item.
  projectAttribute_->removeAttributesForItem(item.get());
  projectAttribute_->addChild(std::make_shared<items::CVNCGAttribute>(item->project(), item.get(), type));
}

void CVNCGProjectDocument::removeAttributesForItem(const ItemRef& item) {
  projectAttribute_->removeAttributesForItem(item.get());
}

void CVNCGProjectDocument::publicationStateDidChangeForItem(const ItemRef& item, bool, bool newValue) {
  if (newValue) {
    addPublishedItem(item);
  } else {
    removePublishedItem(item);
  }
}

// --- Sources ---

void CVNCGProjectDocument::addSource(std::shared_ptr<items::CVNCGSource> source) {
  if (!source) return;
  // The source gets a plain pointer to the project, so removeSource, removeAllSources and the
  // destructor each clear it; a source held elsewhere would otherwise point at a project that is
  // gone.
  source->setCGProject(this);
  sources_.push_back(std::move(source));
}

void CVNCGProjectDocument::removeSource(const std::shared_ptr<items::CVNCGSource>& source) {
  auto found = std::find(sources_.begin(), sources_.end(), source);
  if (found == sources_.end()) return;
  (*found)->setCGProject(nullptr);
  sources_.erase(found);
}

void CVNCGProjectDocument::removeAllSources() {
  for (const auto& source : sources_) source->setCGProject(nullptr);
  sources_.clear();
}

// --- Metadata ---

platform::Dictionary CVNCGProjectDocument::metadata() const {
  std::lock_guard guard(metadataLock_);
  return metadata_;
}

platform::Value CVNCGProjectDocument::metadataForKey(std::string_view key) const {
  std::lock_guard guard(metadataLock_);
  auto found = metadata_.find(key);
  return found == metadata_.end() ? platform::Value() : found->second;
}

bool CVNCGProjectDocument::setMetadataObject(const platform::Value& value, std::string_view key) {
  // An empty value is refused and not taken as a wish to delete, so a key can only be dropped by
  // replacing the whole dictionary with setMetadata.
  if (value.isNone() || key.empty()) return false;
  std::lock_guard guard(metadataLock_);
  metadata_[std::string(key)] = value;
  // The message is built from the whole dictionary, not just the changed key, and under the lock,
  // so it matches what was just stored.
  sendWebSocketMessage(webSocketInfoDictionaryForMetadataUpdate(metadata_), webSocketPath());
  return true;
}

void CVNCGProjectDocument::setMetadata(platform::Dictionary metadata) {
  std::lock_guard guard(metadataLock_);
  metadata_ = std::move(metadata);
  sendWebSocketMessage(webSocketInfoDictionaryForMetadataUpdate(metadata_), webSocketPath());
}

// --- Closed captions ---

ItemRef CVNCGProjectDocument::closedCaptionItem() const {
  std::lock_guard guard(closedCaptionLock_);
  return closedCaptionItem_;
}

void CVNCGProjectDocument::setClosedCaptionItem(ItemRef item) {
  ItemRef previous;
  {
    std::lock_guard guard(closedCaptionLock_);
    // Setting the same item again leaves no undo step, and this check also covers clearing what is
    // already clear.
    if (closedCaptionItem_ == item) return;
    previous = std::exchange(closedCaptionItem_, std::move(item));
  }
  // Registered after the lock is released. The step holds the previous item, so it can be restored
  // even after it has left the project.
  undoManager().registerUndo([this, previous] { setClosedCaptionItem(previous); });
}

// --- Preview ---

platform::Data CVNCGProjectDocument::previewData() const {
  std::lock_guard guard(previewLock_);
  return previewData_;
}

void CVNCGProjectDocument::setPreviewData(platform::Data data) {
  if (data.empty()) return;
  std::optional<std::pair<std::size_t, std::size_t>> size;
  // The image is examined before previewLock_ is taken, so readers of the preview don't wait for
  // it.
  if (auto source = platform::media::ImageSource::createWithData(data); source.ok()) {
    if (auto properties = (*source)->properties(); properties.ok()) {
      const platform::Value info(*properties);
      const std::int64_t width = info[platform::media::kImagePropertyPixelWidth].integerOr(0);
      const std::int64_t height = info[platform::media::kImagePropertyPixelHeight].integerOr(0);
      if (width > 0 && height > 0) size.emplace(static_cast<std::size_t>(width), static_cast<std::size_t>(height));
    }
  }
  platform::Date before;
  platform::Date made;
  {
    std::lock_guard guard(previewLock_);
    previewData_ = std::move(data);
    // Data that yields no width and height above zero is kept as the preview, but the size and
    // date stay those of the last readable image and observers hear nothing.
    if (!size) return;
    previewImageSize_ = *size;
    // Old and new date are both taken out under the lock, so the announcement after it reports
    // exactly this change even if another preview arrives meanwhile.
    before = std::exchange(previewImageCreationDate_, wallNow());
    made = previewImageCreationDate_;
  }
  didChangeValueForKey("previewImageCreationDate", platform::Value(before), platform::Value(made));
}

platform::Date CVNCGProjectDocument::previewImageCreationDate() const {
  std::lock_guard guard(previewLock_);
  return previewImageCreationDate_;
}

std::pair<std::size_t, std::size_t> CVNCGProjectDocument::previewImageSize() const {
  std::lock_guard guard(previewLock_);
  return previewImageSize_;
}

// --- Observation ---

void CVNCGProjectDocument::startObservingItems(const ItemList& observed) {
  for (const ItemRef& item : observed) {
    static const std::vector<std::string> kProblemKeys{"errorDescription", "warningDescription"};
    // Tokens are kept by item address and erasing the entry ends the observation, so it has to be
    // erased when the item leaves. A second call for the same item adds tokens to the same entry,
    // which means its handlers would run twice.
    std::vector<platform::ObservationToken>& tokens = itemObservations_[item.get()];
    tokens.reserve(tokens.size() + 3);
    // The handlers hold the item weakly, so being observed doesn't keep an item alive.
    std::weak_ptr<items::CVNCGItem> weakItem = item;
    const std::vector<std::string>& undoKeys = item->keysForValuesToObserveForUndo();
    std::vector<std::string> publishedKeys;
    // A key in both lists is left to the undo handler, so one change isn't handled twice. With
    // undo keys {x, text} and published keys {text, duration}, only duration is observed
    // separately.
    for (const std::string& key : item->publishedKeys()) {
      if (std::find(undoKeys.begin(), undoKeys.end(), key) == undoKeys.end()) publishedKeys.push_back(key);
    }
    tokens.push_back(item->observeLastingKeys(
        undoKeys, [this, weakItem](std::string_view key, const platform::Value& old, const platform::Value& now) {
          if (ItemRef changed = weakItem.lock()) itemPropertyDidChange(changed, std::string(key), old, now);
        }));
    if (!publishedKeys.empty()) {
      tokens.push_back(item->observeKeys(
          std::move(publishedKeys),
          [this, weakItem](std::string_view key, const platform::Value&, const platform::Value& now) {
            if (ItemRef changed = weakItem.lock()) sendPublishedItemChange(*changed, std::string(key), now);
          }));
    }
    // The handler may run on the thread that changed the item, so it only passes the work on to
    // the main queue.
    tokens.push_back(item->observeLastingKeys(kProblemKeys,
                                       [this](std::string_view, const platform::Value&, const platform::Value&) {
                                         onMainQueue(
                                             [](CVNCGProjectDocument& self) { self.updateErrorsAndWarnings(); });
                                       }));
  }
  // Once for the whole batch, to take in errors and warnings the items already had, since
  // observing reports only later changes. It is queued, so it runs after an insertion that called
  // this.
  onMainQueue([](CVNCGProjectDocument& self) { self.updateErrorsAndWarnings(); });
}

void CVNCGProjectDocument::stopObservingItems(const ItemList& observed) {
  for (const ItemRef& item : observed) itemObservations_.erase(item.get());
}

}  // namespace graphics::projects
