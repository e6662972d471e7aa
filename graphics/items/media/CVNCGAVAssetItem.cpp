/*
 * Plays a movie file as a graphics item through an engine queue player. Setting a file records its
 * path and date and asks the engine for its media information; the answer fills in size, duration
 * and validity, and may then prepare the player, which asks this item for a clip. Files named
 * ahead for coming clips are opened early, shared between clips by path and date, and handed to
 * the player when their clip starts. propertyMutex_ guards the file, the information and these
 * preparations, and calls that release or load movies are made after it is let go. Callbacks hold
 * the item weakly, as it may be gone when they run.
 */
#include "graphics/items/media/CVNCGAVAssetItem.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "engine/CVNEngineBase.h"
#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "engine/queueplayer/CVNQueuePlayer.h"
#include "engine/queueplayer/CVNQueuePlayerDelegate.h"
#include "engine/render/Device.h"
#include "foundation/media/CodecTypeDescription.h"
#include "foundation/digests/GenerateUniqueID.h"
#include "foundation/log/CVNLogController.h"
#include "graphics/items/base/ItemProject.h"
#include "graphics/items/media/EngineQueuePlayer.h"
#include "graphics/items/media/MoviePreparation.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/PixelFormat.h"

namespace graphics::items {

namespace fs = std::filesystem;

namespace {

// One switch for all items, read when media information arrives and when a prepared clip could be
// taken.
std::atomic<bool> gSyncStartTimeWithProject{false};

// These numbers index the messages in stringFromValidationStatus, whose bounds check relies on
// kStatusUnsupported being the highest.
constexpr std::uint64_t kStatusNotValidated = 0;
constexpr std::uint64_t kStatusValid = 1;
constexpr std::uint64_t kStatusOtherFrameRate = 2;
constexpr std::uint64_t kStatusOffline = 3;
constexpr std::uint64_t kStatusUnsupported = 4;

// The file's content modification date; none with the error when it cannot be read.
std::optional<fs::file_time_type> modificationDate(const fs::path& path, std::error_code& error) {
  const auto date = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  return date;
}

std::string orDefault(const std::string& value, const char* fallback) { return value.empty() ? fallback : value; }

// The player keeps a plain pointer to its data source and asks on its own
// queue; this one holds the item weakly, so an ask during the item's
// destruction finds nothing instead of a half-destroyed item.
class ClipSource final : public engine::queueplayer::CVNQueuePlayerDataSource {
 public:
  explicit ClipSource(std::weak_ptr<CVNCGItem> item) : item_(std::move(item)) {}
  std::shared_ptr<engine::items::CVNQueuePlayerItem> nextItemForQueuePlayer(
      engine::queueplayer::CVNQueuePlayer& player, const engine::items::ItemDictionary* afterItem,
      bool becauseOfError, platform::Dictionary* info) override {
    // The locked pointer keeps the item alive for the whole ask. The cast holds because init of
    // CVNCGAVAssetItem is where these sources are made.
    const auto item = std::static_pointer_cast<CVNCGAVAssetItem>(item_.lock());
    return item ? item->nextItemForQueuePlayer(player, afterItem, becauseOfError, info) : nullptr;
  }

 private:
  const std::weak_ptr<CVNCGItem> item_;
};

// What the player tells the item: only that a clip became ready matters, so
// that the project's play resumes the cued clip instead of starting anew.
// Holds the item weakly, as ClipSource does.
class ClipEvents final : public engine::queueplayer::CVNQueuePlayerDelegate {
 public:
  explicit ClipEvents(std::weak_ptr<CVNCGItem> item) : item_(std::move(item)) {}
  void itemsOrStatusChangedForQueuePlayer(engine::queueplayer::CVNQueuePlayer&, std::uint64_t, const ItemRef&,
                                          const ItemRef&, const ItemRef&) override {}
  void queuePlayerDidInitializeValidItem(engine::queueplayer::CVNQueuePlayer&, const ItemRef&) override {}
  void queuePlayerDidStartItem(engine::queueplayer::CVNQueuePlayer&, const ItemRef&) override {}
  void queuePlayerDidStopItem(engine::queueplayer::CVNQueuePlayer&, const ItemRef&) override {}
  void queuePlayerStatusDidChange(engine::queueplayer::CVNQueuePlayer&, std::uint64_t) override {}
  void queuePlayerLockedClipsChanged(engine::queueplayer::CVNQueuePlayer&,
                                     const std::vector<engine::items::ItemDictionary>&) override {}
  void queuePlayerDidBecomeReadyForPlaybackForItem(engine::queueplayer::CVNQueuePlayer&, const ItemRef&) override {
    if (const auto item = item_.lock()) item->setIsReadyForPlayback(true);
  }
  void queuePlayerFadeOutItemDidChange(engine::queueplayer::CVNQueuePlayer&, const ItemRef&) override {}
  void queuePlayerFadeInItemDidChange(engine::queueplayer::CVNQueuePlayer&, const ItemRef&) override {}
  void queuePlayerDidUpdateLogoURL(engine::queueplayer::CVNQueuePlayer&, const std::optional<media::MediaURL>&) override {}

 private:
  const std::weak_ptr<CVNCGItem> item_;
};

// The longest wait for the player's queue to run what was posted to it. When it passes, the caller
// goes on, so a stuck player can't hang it forever.
constexpr std::chrono::seconds kPlayerQueueWaitLimit{5};

}  // namespace

void CVNCGAVAssetItem::setShouldSyncMovieStartTimeWithCurrentProjectTimeWhenChangingURL(bool sync) {
  gSyncStartTimeWithProject = sync;
}

void CVNCGAVAssetItem::init() {
  CVNCGQueuePlayerItem::init();
  enginePlayer_ = engine::queueplayer::CVNQueuePlayer::create("MovieItem");
  enginePlayer_->setPreventFromNilCurrentItem(true);
  // weak_from_this gives a usable pointer only once a shared_ptr owns the item, which is why this
  // happens in init and not in a constructor.
  clipSource_ = std::make_unique<ClipSource>(weak_from_this());
  enginePlayer_->setDataSource(clipSource_.get());
  clipEvents_ = std::make_unique<ClipEvents>(weak_from_this());
  enginePlayer_->setDelegate(clipEvents_.get());
  setQueuePlayer(std::make_shared<EngineQueuePlayer>(enginePlayer_));
  // Named with its class so that the base version runs, whatever an override of this setter does.
  CVNCGQueuePlayerItem::setAllowSmartResize(false);
  setKeepAspectRatio(true);
  setStayForever(false);
  // Hidden until setValidityStatus has a first status to show and turns rendering on.
  setShouldRender(false);
  // Without a picture the item shows as an outline.
  renderer().setFragmentShaderOperation(0, false);
  renderer().setPrimitiveType(2);
}

CVNCGAVAssetItem::~CVNCGAVAssetItem() {
  // No player means init never ran, so there is nothing to detach.
  if (!enginePlayer_) return;
  // Detached before the wait below, so that no new ask can find the source while the queue is
  // being drained.
  enginePlayer_->setDataSource(nullptr);
  enginePlayer_->setDelegate(nullptr);
  // An ask already running on the player's queue still uses the data source: let it end first.
  const auto queue = enginePlayer_->playerItemDelegateDispatchQueue();
  // An empty block that is waited for runs after the work posted before it. On the player's own
  // queue the wait would be for itself, so it is left out.
  if (queue && !queue->isCurrent()) queue->sync([] {}, kPlayerQueueWaitLimit);
}

void CVNCGAVAssetItem::setupForMetalDevice() {
  CVNCGQueuePlayerItem::setupForMetalDevice();
  const auto device = renderer().device();
  {
    std::lock_guard guard(propertyMutex_);
    // The wrapper is replaced only when the underlying device is another one, so calling this
    // again with the same device keeps the wrapper that existing clips use.
    if (device && (!clipDevice_ || clipDevice_->device() != device))
      clipDevice_ = std::make_shared<engine::render::Device>(device);
  }
  // A preparation that came before the device runs now, and plays when the project already does.
  if (prepareMovieDelayedBecauseOfMissingInfo_.exchange(false)) {
    // The exchange clears the request as it reads it, so a preparation put off by prepare runs
    // once and not at each later device setup.
    std::weak_ptr<CVNCGItem> weak = weak_from_this();
    platform::DispatchQueue::main().async([weak] {
      if (const auto strong = std::static_pointer_cast<CVNCGAVAssetItem>(weak.lock())) strong->prepareAndFollowProject();
    });
  }
}

bool CVNCGAVAssetItem::hasClipDevice() const {
  std::lock_guard guard(propertyMutex_);
  return clipDevice_ != nullptr;
}

void CVNCGAVAssetItem::prepareAndFollowProject() {
  prepare();
  const ItemProject* owner = project();
  // Status 2 is the one on which projectChangedFromStatus also resumes. An item that becomes ready
  // while the project runs would otherwise wait for the next status change.
  if (owner && owner->playbackStatus() == 2) resumePlayback();
}

// --- The file ---

void CVNCGAVAssetItem::setURL(const std::optional<fs::path>& url) {
  // The original is stored separately: a later setFileURL alone changes what plays and leaves this
  // one as it was.
  setOriginalFileURL(url);
  setFileURL(url);
}

std::optional<fs::path> CVNCGAVAssetItem::fileURL() const {
  std::lock_guard guard(propertyMutex_);
  return fileURL_;
}

std::optional<fs::path> CVNCGAVAssetItem::defaultFileURL() const {
  std::lock_guard guard(propertyMutex_);
  return defaultFileURL_;
}

std::optional<fs::path> CVNCGAVAssetItem::originalFileURL() const {
  std::lock_guard guard(propertyMutex_);
  return originalFileURL_;
}

void CVNCGAVAssetItem::setOriginalFileURL(std::optional<fs::path> url) {
  std::lock_guard guard(propertyMutex_);
  originalFileURL_ = std::move(url);
}

std::string CVNCGAVAssetItem::moviePath() const {
  const auto url = fileURL();
  return url ? url->string() : std::string();
}

std::optional<std::string> CVNCGAVAssetItem::filePath() const {
  const auto url = fileURL();
  if (!url) return std::nullopt;
  return url->string();
}

std::string CVNCGAVAssetItem::assetWrapperID() const {
  std::lock_guard guard(propertyMutex_);
  return assetWrapperID_;
}

void CVNCGAVAssetItem::setAssetWrapperID(const std::optional<std::string>& assetWrapperID) {
  // None leaves the present ID alone, unlike setAssetUniqueID, where none clears it.
  if (!assetWrapperID) return;
  std::lock_guard guard(propertyMutex_);
  assetWrapperID_ = *assetWrapperID;
}

std::string CVNCGAVAssetItem::assetUniqueID() const {
  std::lock_guard guard(propertyMutex_);
  return assetUniqueID_;
}

void CVNCGAVAssetItem::setAssetUniqueID(std::optional<std::string> assetUniqueID) {
  std::lock_guard guard(propertyMutex_);
  assetUniqueID_ = assetUniqueID.value_or(std::string());
}

void CVNCGAVAssetItem::prepareFileForClip(const std::string& clipID, const fs::path& url) {
  // A live item has no file to make ready.
  if (isLiveItem() || url.empty()) return;
  std::error_code dateError;
  // A missing file has no date and is still recorded below, so the clip gets an entry that settles
  // with nothing.
  const auto date = modificationDate(url, dateError);
  ClipMovieChanges changes;
  {
    std::lock_guard guard(propertyMutex_);
    ClipMovie& held = clipMovies_[clipID];
    // Asking again for an unchanged file does no work. A new entry has an empty path and so never
    // matches here.
    if (held.url == url && held.date == date) return;
    held.url = url;
    held.date = date;
    changes = arrangeClipMovies();
  }
  // Called without the lock, since it releases movies and requests information whose handlers take
  // the lock themselves.
  applyClipMovieChanges(changes);
}

// Gives each clip the preparation it needs and reports which ones to open and which to let go. The
// caller must hold propertyMutex_ and pass the result to applyClipMovieChanges after releasing it.
// If clips A and B both name the same file with the same date, the first visited makes a
// preparation and the other finds and shares it, so `made` has one entry.
CVNCGAVAssetItem::ClipMovieChanges CVNCGAVAssetItem::arrangeClipMovies() {
  ClipMovieChanges changes;
  std::vector<std::shared_ptr<MoviePreparation>> before;
  for (auto& [clip, movie] : clipMovies_) {
    // Remembered before anything is reassigned, so that preparations no clip refers to afterwards
    // can be found and released.
    if (movie.preparation) before.push_back(movie.preparation);
    // The movie on air serves its clip as it is.
    if (movie.date && movie.url == fileURL_ && movie.date == fileLastModificationDate_) {
      // The date test above means that a missing file never passes for the movie on air, even when
      // the path is the same.
      movie.preparation = nullptr;
      continue;
    }
    // Still for the same path and date: it is kept, with whatever it has already opened.
    if (movie.preparation && movie.preparation->isOf(movie.url, movie.date)) continue;
    movie.preparation = nullptr;
    for (const auto& [other, shared] : clipMovies_) {
      if (shared.preparation && shared.preparation->isOf(movie.url, movie.date)) movie.preparation = shared.preparation;
    }
    if (movie.preparation) continue;
    movie.preparation =
        std::make_shared<MoviePreparation>(movie.url, movie.date, enginePlayer_->playerItemDelegateDispatchQueue());
    changes.made.push_back(movie.preparation);
  }
  for (const auto& preparation : before) {
    // A preparation handed to the player but not yet fetched belongs to no clip any more, so it
    // must be counted as held here or its movie would be released just before it plays.
    const bool held = preparation == handedOver_ ||
                      std::any_of(clipMovies_.begin(), clipMovies_.end(),
                                  [&](const auto& entry) { return entry.second.preparation == preparation; });
    // Clips that shared a preparation put it into `before` several times; the search keeps it from
    // being released more than once.
    if (!held && std::find(changes.unwanted.begin(), changes.unwanted.end(), preparation) == changes.unwanted.end())
      changes.unwanted.push_back(preparation);
  }
  return changes;
}

void CVNCGAVAssetItem::applyClipMovieChanges(const ClipMovieChanges& changes) {
  // Old movies are let go before new ones are opened, so both sets are not held longer than
  // needed.
  for (const auto& preparation : changes.unwanted) preparation->release();
  for (const auto& made : changes.made) {
    // Missing: the clip shows the item's error when it starts, as it always did.
    if (!made->date()) {
      // Settling it lets isFileReadyForClip answer yes; otherwise whoever waits for the file would
      // wait for a movie that can't come.
      made->settleWithNothing();
      continue;
    }
    std::weak_ptr<CVNCGItem> weakItem = weak_from_this();
    // Held weakly because the clip may be released or given another file before the answer comes,
    // which then has nothing to act on.
    std::weak_ptr<MoviePreparation> weakMade = made;
    requestEngineMediaInfo(made->url(), mediaInfoLoadDescription(),
                           [weakItem, weakMade](const platform::Dictionary& info) {
                             const auto item = std::static_pointer_cast<CVNCGAVAssetItem>(weakItem.lock());
                             const auto preparation = weakMade.lock();
                             if (item && preparation) item->openPreparedClip(*preparation, info);
                           });
  }
}

void CVNCGAVAssetItem::openPreparedClip(MoviePreparation& preparation, const platform::Dictionary& info) {
  // Stored even for an unusable file; takePreparedMovie later uses it in place of a second load.
  preparation.setMediaFileInfo(info);
  const auto valid = info.find("itemIsValidMediaFile");
  if (valid == info.end() || !valid->second.booleanOr(false) || !hasClipDevice() || !project()) {
    // An unusable file, no device or no project all end the same way: the preparation is finished
    // but has no clip, and the ordinary route through setFileURL is left to deal with the file.
    preparation.settleWithNothing();
    return;
  }
  std::weak_ptr<CVNCGItem> weakItem = weak_from_this();
  std::weak_ptr<MoviePreparation> weakPreparation = preparation.shared_from_this();
  // Made where the player makes its clips, so that they call back there.
  preparation.playerQueue()->async([weakItem, weakPreparation] {
    const auto item = std::static_pointer_cast<CVNCGAVAssetItem>(weakItem.lock());
    const auto preparation = weakPreparation.lock();
    // Looked up again on the player's queue, since the item or the preparation may have gone while
    // this block waited its turn.
    if (!item || !preparation) return;
    std::shared_ptr<engine::render::Device> device;
    {
      std::lock_guard guard(item->propertyMutex_);
      // Copied under the lock so that the wrapper stays alive while the clip is made, even if
      // setupForMetalDevice replaces it meanwhile.
      device = item->clipDevice_;
    }
    if (!device) {
      preparation->settleWithNothing();
      return;
    }
    // The preparation is the clip's first delegate, and passing it as the lifetime too ties the
    // callbacks to its existence. nextItemForQueuePlayer later puts the player in its place.
    preparation->holdClip(
        item->makeClip(item->nextItemDictionary(preparation->url()), *device, *preparation, preparation));
  });
}

bool CVNCGAVAssetItem::isFileReadyForClip(const std::string& clipID) {
  if (isLiveItem()) return true;
  ClipMovie movie;
  {
    std::lock_guard guard(propertyMutex_);
    const auto found = clipMovies_.find(clipID);
    // A clip that was never prepared, or was released, is not ready.
    if (found == clipMovies_.end()) return false;
    // Copied so that the file system is asked without holding the lock.
    movie = found->second;
  }
  std::error_code dateError;
  // A file that was missing and still is compares none with none and counts as unchanged; its
  // preparation has settled with nothing, so the answer is yes and the clip can start and show the
  // error.
  if (modificationDate(movie.url, dateError) != movie.date) {
    // Rewritten since it was opened: opened anew as it is now.
    prepareFileForClip(clipID, movie.url);
    return false;
  }
  // None while it is the movie on air, which plays on.
  return !movie.preparation || movie.preparation->isSettled();
}

void CVNCGAVAssetItem::releaseFileForClip(const std::string& clipID) {
  ClipMovieChanges changes;
  {
    std::lock_guard guard(propertyMutex_);
    // For a clip that holds nothing there is nothing to rearrange. Otherwise a movie shared with
    // another clip stays open for that one.
    if (clipMovies_.erase(clipID) == 0) return;
    changes = arrangeClipMovies();
  }
  applyClipMovieChanges(changes);
}

// Puts a clip's file on air in one of two ways. If its preparation is ready and still matches the
// path and date, the opened movie is handed to the player. If not, the file is loaded by
// setFileURL, and the item's pictures are held back until the new clip has one.
void CVNCGAVAssetItem::setFileURLForClip(const std::string& clipID, std::optional<fs::path> url) {
  std::shared_ptr<MoviePreparation> preparation;
  bool onAir = false;
  std::error_code dateError;
  const auto date = url ? modificationDate(*url, dateError) : std::nullopt;
  ClipMovieChanges changes;
  {
    std::lock_guard guard(propertyMutex_);
    if (const auto found = clipMovies_.find(clipID); found != clipMovies_.end()) {
      // Moved out before the entry is erased, so that this function decides what becomes of it.
      preparation = std::move(found->second.preparation);
      clipMovies_.erase(found);
    }
    // Compared under the lock, before the file changes: a movie already on air needs no hand-over.
    onAir = url == fileURL_ && date == fileLastModificationDate_;
    // Taken below, or let go when no other clip shares it.
    changes = arrangeClipMovies();
    const auto taken = std::find(changes.unwanted.begin(), changes.unwanted.end(), preparation);
    // Taken off the list so that applyClipMovieChanges does not release the movie that may be
    // about to play.
    if (taken != changes.unwanted.end()) changes.unwanted.erase(taken);
  }
  applyClipMovieChanges(changes);
  // A clip prepared to start elsewhere than the project's time is not what the sync asks for.
  if (preparation && url && !onAir && preparation->isReady() && preparation->isOf(*url, date) &&
      !gSyncStartTimeWithProject) {
    takePreparedMovie(preparation);
    return;
  }
  // Not usable after all: it is released here because it was taken off the unwanted list, unless
  // another clip still shares it.
  if (preparation && !isClipMovieHeld(preparation)) preparation->release();
  {
    std::lock_guard guard(propertyMutex_);
    // Waiting makes sense only for a different file; the same one already has its pictures on
    // screen. This must be set before setFileURL, which keeps a wait for its own file and ends one
    // for another.
    if (url && !url->empty() && url != fileURL_) {
      awaitedFile_ = url;
      awaitedClipIDs_.clear();
      awaitedSince_ = platform::Clock::current().now();
    }
  }
  setFileURL(std::move(url));
}

bool CVNCGAVAssetItem::isClipMovieHeld(const std::shared_ptr<MoviePreparation>& preparation) const {
  // Takes the lock itself, so it is called with propertyMutex_ free.
  std::lock_guard guard(propertyMutex_);
  return std::any_of(clipMovies_.begin(), clipMovies_.end(),
                     [&](const auto& entry) { return entry.second.preparation == preparation; });
}

void CVNCGAVAssetItem::takePreparedMovie(const std::shared_ptr<MoviePreparation>& preparation) {
  ClipMovieChanges changes;
  {
    std::lock_guard guard(propertyMutex_);
    // The movie already has decoded pictures, so there is nothing to hold back.
    awaitedFile_.reset();
    // Written directly and not through setFileURL, which would load the media information again
    // and stop the movie if it found no file.
    fileURL_ = preparation->url();
    fileLastModificationDate_ = preparation->date();
    // Set before the rearranging, which would otherwise list this preparation as unwanted.
    handedOver_ = preparation;
    // The clips sharing it have it on air now; the clip's own reads on for the player.
    changes = arrangeClipMovies();
  }
  applyClipMovieChanges(changes);
  shouldReturnNextItem_ = true;
  setAssetUniqueID(foundation::GenerateUniqueID::hashStringForFileAtURL(preparation->url()));
  // Size, duration and validity must be in place before the prepare below: nextClipSettings gives
  // no clip to an item that isn't valid.
  updatePropertiesWithEngineMediaFileInfo(preparation->mediaFileInfo());
  // Its first pictures are decoded: the project waits for nothing, and play resumes that clip.
  setIsReadyForPlayback(true);
  prepareAndFollowProject();
  // The player's prepare posts its switch to the next clip from its queue: once that queue has run what was
  // posted so far, the switch comes before the field's step, which then shows the clip.
  const auto queue = enginePlayer_->playerItemDelegateDispatchQueue();
  // Skipped on the player's own queue, where it would wait for itself. When the time runs out,
  // only the log tells; the hand-over still stands.
  if (!queue->isCurrent() && !queue->sync([] {}, kPlayerQueueWaitLimit))
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        1, false, "GRV: the item '" + displayName() + "' did not hear from its player in time");
}

// Tells whether the player's present layers may be drawn. While a clip's file is awaited the
// answer is no, so the last pictures of the movie before are not shown as the new clip's. The wait
// ends with the first texture of a clip that nextItemForQueuePlayer made for that file.
bool CVNCGAVAssetItem::showsOwnPlayersLayers(const engine::ClipLayers& layers) {
  std::chrono::milliseconds missing{};
  std::string file;
  {
    std::lock_guard guard(propertyMutex_);
    if (!awaitedFile_) return true;
    // Only the awaited file's clip, once it has a picture.
    if (std::find(awaitedClipIDs_.begin(), awaitedClipIDs_.end(), layers.graphicsClipID) == awaitedClipIDs_.end() ||
        !layers.layers[engine::ClipLayers::kCurrent].texture)
      return false;
    missing = std::chrono::duration_cast<std::chrono::milliseconds>(platform::Clock::current().now() - awaitedSince_);
    file = awaitedFile_->string();
    // Ends the wait, so later calls return at the top and the delay is logged once.
    awaitedFile_.reset();
  }
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
      0, false, "GRV: the item '" + displayName() + "' was left out for " + std::to_string(missing.count()) +
                    " ms: its clip's file '" + file + "' was not ready when the clip started");
  return true;
}

// Makes a file the one to play. The path and date are stored first, then the information is
// loaded, and its handler prepares the player if the item starts by itself. A missing file or none
// stops playback and shows the item as offline.
void CVNCGAVAssetItem::setFileURL(std::optional<fs::path> url) {
  std::error_code dateError;
  const auto date = url ? modificationDate(*url, dateError) : std::nullopt;
  ClipMovieChanges changes;
  {
    std::lock_guard guard(propertyMutex_);
    // Another file than a clip's awaited one: that one no longer comes.
    if (awaitedFile_ != url) awaitedFile_.reset();
    const bool urlChanged = fileURL_ != url;
    if (urlChanged) fileURL_ = url;
    // The same file with the same date has nothing new to load.
    if (date == fileLastModificationDate_ && !urlChanged) return;
    fileLastModificationDate_ = date;
    // A clip naming the movie now on air needs nothing more; one naming the movie before needs it opened.
    changes = arrangeClipMovies();
  }
  applyClipMovieChanges(changes);
  // Lets the player ask for the new file even if the one before was already handed over.
  shouldReturnNextItem_ = true;
  setAssetUniqueID(url ? foundation::GenerateUniqueID::hashStringForFileAtURL(*url) : std::nullopt);

  // Only a file that isn't there counts as missing. Another error, such as a refused permission,
  // still goes to the engine, whose answer decides the validity.
  const bool missing = dateError == std::errc::no_such_file_or_directory;
  if (url && !missing) {
    std::weak_ptr<CVNCGItem> weak = weak_from_this();
    loadMediaInfoWithCompletionHandler([weak](const platform::Dictionary&) {
      const auto strong = std::static_pointer_cast<CVNCGAVAssetItem>(weak.lock());
      if (!strong) return;
      ItemProject* project = strong->project();
      // The movie joins at the project's time: with the project at 12 s and the item beginning at
      // 10 s it starts 2 s in, and before the item's beginning it starts at 0.
      if (gSyncStartTimeWithProject && project)
        strong->setItemStartPosition(std::max(0.0, project->currentTime() - strong->beginTime()));
      if (strong->shouldAutoStartPlayback()) strong->prepareAndFollowProject();
    });
    return;
  }
  // The ready status is kept, since false is passed: a project should not wait for a file that
  // can't be played.
  stopPlaybackAndReadyStatus(false);
  setValidityStatus(kStatusOffline);
  if (!url) {
    std::weak_ptr<CVNCGItem> weak = weak_from_this();
    // Empty information clears size, duration and validity. It is posted to the main queue, so it
    // comes after this call when made from there.
    platform::DispatchQueue::main().async([weak] {
      if (const auto strong = std::static_pointer_cast<CVNCGAVAssetItem>(weak.lock()))
        strong->updatePropertiesWithEngineMediaFileInfo({});
    });
  } else {
    // No completion handler is given, so the information is refreshed but playback isn't started.
    loadMediaInfoWithCompletionHandler(nullptr);
  }
}

// --- Media information ---

platform::Dictionary CVNCGAVAssetItem::mediaFileInfo() const {
  std::lock_guard guard(propertyMutex_);
  return mediaFileInfo_;
}

std::string CVNCGAVAssetItem::format() const {
  std::lock_guard guard(propertyMutex_);
  return format_;
}

bool CVNCGAVAssetItem::isValid() const {
  std::lock_guard guard(propertyMutex_);
  const auto found = mediaFileInfo_.find("itemIsValidMediaFile");
  // Both empty information and a missing key count as not valid.
  return found != mediaFileInfo_.end() && found->second.booleanOr(false);
}

bool CVNCGAVAssetItem::infoAvailable() const {
  std::lock_guard guard(propertyMutex_);
  return !mediaFileInfo_.empty();
}

void CVNCGAVAssetItem::requestEngineMediaInfo(const fs::path& url, const std::string& description,
                                              MediaInfoHandler handler) {
  engine::CVNEngineBase::loadInfoDictionaryForURL(media::MediaURL::fileURLWithPath(url), description,
                                                  std::move(handler));
}

std::string CVNCGAVAssetItem::mediaInfoLoadDescription() const {
  const std::string projectName = project() ? project()->projectDisplayName() : std::string();
  return "GRV - Load Info - Project: " + projectName + " - Clip: " + displayName();
}

void CVNCGAVAssetItem::loadMediaInfoWithCompletionHandler(MediaInfoHandler completion) {
  const auto url = fileURL();
  // The exchange lets one load run at a time. The flag is cleared when the information is stored,
  // and until then readyToUseQueuePlayer answers no.
  if (loadingFileInfo_.exchange(true)) {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        2, false, "GRV: Loading clip ignored (" + (url ? url->string() : std::string()) + ") as already loading info");
    return;
  }
  if (!url) {
    // No answer will come to clear the flag, so it is put back here.
    loadingFileInfo_ = false;
    return;
  }
  std::weak_ptr<CVNCGItem> weak = weak_from_this();
  requestEngineMediaInfo(*url, mediaInfoLoadDescription(),
                         [weak, completion = std::move(completion)](const platform::Dictionary& info) {
                           const auto strong = std::static_pointer_cast<CVNCGAVAssetItem>(weak.lock());
                           if (!strong) return;
                           // Comes before the completion handler, which may prepare the player:
                           // that needs the validity stored and the loading flag cleared.
                           strong->updatePropertiesWithEngineMediaFileInfo(info);
                           if (completion) completion(info);
                         });
}

void CVNCGAVAssetItem::updatePropertiesWithEngineMediaFileInfo(const platform::Dictionary& info) {
  // A missing key counts as 0, so empty information gives a size of 0 by 0 and no duration.
  const auto number = [&](const char* key) {
    const auto found = info.find(key);
    return found == info.end() ? 0.0 : found->second.realOr(0);
  };
  std::string format = "Unsupported Format";
  if (const auto found = info.find(formatDictionaryKey()); found != info.end())
    format = foundation::CodecTypeDescription::videoCodecTypeDescriptionWith(
        static_cast<std::int32_t>(found->second.integerOr(0)));
  {
    std::lock_guard guard(propertyMutex_);
    mediaFileInfo_ = info;
    format_ = format;
  }
  setNaturalSize({number("itemMediaFileDisplayWidth"), number("itemMediaFileDisplayHeight")});
  const double duration = number("itemDuration");
  // An endless or undefined duration is kept as 0, which scrubToProjectTime takes to mean that
  // there is no position to seek to.
  assetDuration_ = std::isfinite(duration) ? duration : 0.0;
  // Reads the information stored above, so it can't come earlier.
  updateValidityStatus();
  // An unusable file never yields a first picture; calling it ready keeps the project from waiting
  // for one.
  if (!isValid()) setIsReadyForPlayback(true);
  loadingFileInfo_ = false;
  // Observers are told last, when size, duration and validity already agree with the new
  // information.
  willChangeValueForKey("mediaFileInfo");
  didChangeValueForKey("mediaFileInfo");
}

// --- Validity ---

void CVNCGAVAssetItem::updateValidityStatus() {
  const auto url = fileURL();
  std::error_code error;
  // Asked of the disk each time, so a file deleted after its information was loaded becomes
  // offline. A folder counts as offline too.
  if (!url || !fs::exists(*url, error) || fs::is_directory(*url, error)) {
    setValidityStatus(kStatusOffline);
  } else if (!infoAvailable()) {
    setValidityStatus(kStatusNotValidated);
  } else {
    setValidityStatus(isValid() ? kStatusValid : kStatusUnsupported);
  }
}

std::string CVNCGAVAssetItem::stringFromValidationStatus(std::uint64_t status) const {
  static const char* const kMessages[] = {
      "The %@ Info is not yet validated", "The %@ is Valid", "The %@ uses a different fps than the project",
      "The %@ file can not be found (offline)", "The %@ is in an unsupported format"};
  if (status > kStatusUnsupported) return {};
  std::string message = kMessages[status];
  // The placeholder is two characters long and occurs in every message; for a type of "Movie",
  // status 1 gives "The Movie is Valid".
  message.replace(message.find("%@"), 2, type());
  return message;
}

foundation::Color CVNCGAVAssetItem::colorFromValidationStatus(std::uint64_t status) {
  switch (status) {
    case kStatusNotValidated: return foundation::Color::calibratedRGB(0.4117647, 0.4117647, 0.4117647, 1);
    case kStatusOtherFrameRate: return foundation::Color::calibratedRGB(0.9921569, 0.7215686, 0.0005844, 1);
    case kStatusOffline:
    case kStatusUnsupported: return foundation::Color::calibratedRGB(1, 0, 0, 1);
    // Covers the valid status, and also any number outside the known ones.
    default: return foundation::Color::calibratedRGB(0.1921569, 0.8039216, 0.1882353, 1);
  }
}

std::string CVNCGAVAssetItem::imageFromValidationStatus(std::uint64_t status) {
  if (status == kStatusValid || status == kStatusOtherFrameRate) return "Valid";
  if (status == kStatusOffline || status == kStatusUnsupported) return "ErrorBlack12x12";
  return {};
}

void CVNCGAVAssetItem::setValidityStatus(std::uint64_t status) {
  willChangeValueForKey("validityStatus");
  validityStatus_ = status;
  const foundation::Color colour = colorFromValidationStatus(status);
  setSelectionColor(colour);
  setColor(colour);
  const bool failed = status == kStatusOffline || status == kStatusUnsupported;
  // A failed file has no picture, so the outline that init set up is brought back.
  if (failed) {
    renderer().setFragmentShaderOperation(0, false);
    renderer().setPrimitiveType(2);
  }
  setShouldRender(true);
  {
    std::lock_guard guard(propertyMutex_);
    // Each status rewrites both texts, so an old error or warning does not outlive its cause.
    errorDescription_ = failed ? stringFromValidationStatus(status) : std::string();
    warningDescription_ = status == kStatusOtherFrameRate ? stringFromValidationStatus(status) : std::string();
  }
  didChangeValueForKey("validityStatus");
}

std::optional<std::string> CVNCGAVAssetItem::errorDescription() const {
  std::lock_guard guard(propertyMutex_);
  // Stored as empty text and reported as none.
  if (errorDescription_.empty()) return std::nullopt;
  return errorDescription_;
}

std::optional<std::string> CVNCGAVAssetItem::warningDescription() const {
  std::lock_guard guard(propertyMutex_);
  if (warningDescription_.empty()) return std::nullopt;
  return warningDescription_;
}

// --- Playback ---

bool CVNCGAVAssetItem::readyToUseQueuePlayer() const {
  // Clips show only as textures of the item's device: none is made before it.
  return fileURL().has_value() && !loadingFileInfo_ && project() != nullptr && hasClipDevice();
}

void CVNCGAVAssetItem::prepare() {
  if (!readyToUseQueuePlayer()) {
    // Remembered so that setupForMetalDevice can prepare later, as a missing device is one of the
    // reasons to be here.
    prepareMovieDelayedBecauseOfMissingInfo_ = true;
    return;
  }
  prepareMovieDelayedBecauseOfMissingInfo_ = false;
  // Must come before the player's prepare, which leads it to ask for a clip; with the flag still
  // false, a file already handed over would give none.
  shouldReturnNextItem_ = true;
  if (const auto player = queuePlayer()) player->prepare();
  // An invalid file yields no clip and so no ready event; without this the project would wait for
  // it.
  if (!isValid()) setIsReadyForPlayback(true);
}

void CVNCGAVAssetItem::startPlayback() {
  if (!readyToUseQueuePlayer()) return;
  if (const auto player = queuePlayer()) player->startPlayback();
}

void CVNCGAVAssetItem::resumePlayback() {
  if (!readyToUseQueuePlayer()) return;
  // Ready means a clip is already cued, so play goes on from it. Otherwise playback has to be
  // started from the beginning.
  if (!isReadyForPlayback()) {
    startPlayback();
  } else if (const auto player = queuePlayer()) {
    player->play();
  }
}

void CVNCGAVAssetItem::pausePlayback() {
  // Items set to continue keep playing while the project is paused.
  if (continueOnPause_ || !readyToUseQueuePlayer()) return;
  if (const auto player = queuePlayer()) player->pause();
}

void CVNCGAVAssetItem::stop() {
  if (readyToUseQueuePlayer()) stopPlayback();
}

void CVNCGAVAssetItem::stopPlaybackAndReadyStatus(bool resetReadyStatus) {
  if (const auto player = queuePlayer()) player->stopPlayback();
  // A non-looping file has been used up by now; this lets the next start fetch it again.
  shouldReturnNextItem_ = true;
  if (resetReadyStatus) markNotReadyForPlayback();
}

void CVNCGAVAssetItem::projectChangedFromStatus(std::int32_t fromStatus, std::int32_t toStatus) {
  // Stopping is followed at once by a new prepare, so that the first clip is cued when the project
  // plays again.
  if (toStatus == 0) {
    stopPlayback();
    prepare();
  } else if (toStatus == 2) {
    resumePlayback();
  } else if (toStatus == 3) {
    pausePlayback();
  }
  CVNCGQueuePlayerItem::projectChangedFromStatus(fromStatus, toStatus);
}

void CVNCGAVAssetItem::reset() {
  const auto player = queuePlayer();
  // A player that was asked for nothing has nothing to begin again.
  if (!player || player->requestedPlaybackStatus() == 0) return;
  // An item that shows its first frame while waiting must be cued at the start, whatever position
  // was left over.
  if (shouldDequeueFirstFrame()) itemStartPosition_ = 0.0;
  // Held off while the validity is refreshed, then put back as it was.
  const bool autoStart = shouldAutoStartPlayback_.exchange(false);
  updateValidityStatus();
  shouldAutoStartPlayback_ = autoStart;
  shouldReturnNextItem_ = true;
  player->prepare();
}

void CVNCGAVAssetItem::scrubToProjectTime(double time) {
  const double duration = assetDuration_;
  if (!(duration > 0) || std::isnan(time)) return;
  double t = time - beginTime();
  // With a duration of 10 s and a beginning at 5 s, project time 28 gives 23, which a loop turns
  // into 3 and a single run clamps to 10.
  if (loop_) t = std::fmod(t, duration);
  // Also catches times before the item begins: fmod keeps the sign, so a negative value reaches
  // this line and becomes 0.
  t = std::clamp(t, 0.0, duration);
  const auto player = queuePlayer();
  // If the player refuses the seek, the cued clip no longer fits, and marking the item not ready
  // makes resumePlayback start anew.
  if (player && !player->setCurrentItemTime(t, true)) markNotReadyForPlayback();
}

void CVNCGAVAssetItem::setLoop(bool loop) {
  if (loop) {
    // A file played once may already have been handed over; a loop needs it to be given again.
    shouldReturnNextItem_ = true;
    if (project()) scrubToProjectTime(project()->currentTime());
  }
  willChangeValueForKey("loop");
  loop_ = loop;
  didChangeValueForKey("loop");
}

// --- The data source ---

engine::items::ItemDictionary CVNCGAVAssetItem::nextItemDictionary(const std::optional<fs::path>& url) const {
  using engine::items::ItemDictionary;
  ItemDictionary settings;
  if (url) settings["itemURL"] = media::MediaURL::fileURLWithPath(*url);
  const std::string projectName = project() ? project()->projectDisplayName() : std::string();
  const std::string fileName = url ? url->stem().string() : std::string();
  // For project "Show", item "Logo" and the file intro.mov this gives "Show/Logo/intro"; an empty
  // part is filled by its fallback word, so there are always three parts unless a name has a slash
  // itself.
  settings["itemDisplayName"] = platform::Value(orDefault(projectName, "Project") + "/" +
                                                orDefault(displayName(), "Item") + "/" +
                                                orDefault(fileName, "FileName"));
  settings["itemIsZiraEvent"] = platform::Value(0);
  settings["itemIsStillImage"] = platform::Value(0);
  // New for each clip, even of the same file, so that awaitedClipIDs_ can tell one clip from
  // another.
  settings["uniqueID"] = platform::Value(foundation::GenerateUniqueID::generateUniqueID());
  settings["itemHoldFirstFrame"] = platform::Value(0);
  settings["itemIgnoreOutputFrameRate"] = platform::Value(0);
  settings["itemResizeMode"] = platform::Value(0);
  settings["itemAllowSmartResize"] = platform::Value(allowSmartResize());
  const auto mode = project() ? project()->displayModeForMovies() : nullptr;
  // Without a project or a display mode both timing values are 0.
  settings["itemTimeScale"] = platform::Value(static_cast<std::int64_t>(mode ? mode->timeScale() : 0));
  settings["itemFrameDuration"] = platform::Value(static_cast<std::int64_t>(mode ? mode->frameDuration() : 0));
  const std::int64_t readAhead = defaultValueForKey("overlayMoviesReadAhead").integerOr(0);
  // A default that is missing or 0 becomes 3.
  settings["itemReadAheadBuffer"] = platform::Value(readAhead == 0 ? std::int64_t{3} : readAhead);
  return settings;
}

std::optional<engine::items::ItemDictionary> CVNCGAVAssetItem::nextClipSettings() {
  std::optional<engine::items::ItemDictionary> settings;
  const auto url = fileURL();
  if (isValid() && shouldReturnNextItem_) {
    // A non-looping file is handed over once per preparation.
    shouldReturnNextItem_ = loop_ || isLiveItem();
    settings = nextItemDictionary(url);
    // The exchange uses the position up: -1 stands for none, so the next clip of a loop starts at
    // its beginning.
    const double start = itemStartPosition_.exchange(-1.0);
    // A single run can't start at or past its end: 9 s into a movie of 8 s is dropped, and the
    // clip starts without a position.
    if (start >= 0 && (loop_ || start < assetDuration_)) {
      (*settings)["itemStartPosition"] = platform::Value(start);
      (*settings)["itemDequeueOneFrameRequestedKey"] = platform::Value(shouldDequeueFirstFrame());
    }
  }
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
      3, false, "QueuePlayer '" + displayName() + "', nextItem " + (settings && url ? url->string() : "(null)"));
  return settings;
}

// Makes a clip for either of two delegates: the player, for a clip it asked for, or a preparation
// that opens the file ahead of time. Both get the same output format, display mode and sound
// format, so a prepared clip can take the place of an ordinary one.
std::shared_ptr<engine::items::CVNMediaQueuePlayerItem> CVNCGAVAssetItem::makeClip(
    const engine::items::ItemDictionary& settings, engine::render::Device& device,
    engine::items::CVNQueuePlayerItemDelegate& delegate, std::weak_ptr<const void> delegateLifetime) const {
  auto clip = engine::items::CVNMediaQueuePlayerItem::create();
  clip->setMetalAPIEnabled(true);
  clip->setOutputBufferFormat(platform::media::kPixelFormat32BGRA);
  if (const auto mode = project() ? project()->displayModeForMovies() : nullptr) clip->setOutputDisplayMode(mode);
  // The clip hands its sound in the format of the renderer that mixes it.
  if (project()) clip->setOutputAudioStreamBasicDescription(project()->rendererAudioStreamBasicDescription());
  clip->setDelegate(&delegate, std::move(delegateLifetime));
  clip->setMetalDevice(&device);
  clip->applySettingsFromDictionary(settings);
  return clip;
}

std::shared_ptr<engine::items::CVNMediaQueuePlayerItem> CVNCGAVAssetItem::takeHandedOverClip() {
  std::shared_ptr<MoviePreparation> handed;
  {
    std::lock_guard guard(propertyMutex_);
    // Emptied as it is read, so the prepared clip goes to the player once; a later ask, as from a
    // loop, makes a new clip.
    handed = std::exchange(handedOver_, nullptr);
  }
  if (!handed) return nullptr;
  // Another file set since the hand-over: that clip no longer plays.
  if (fileURL() != handed->url()) {
    // Nothing else refers to this preparation now, so its movie is let go here.
    handed->release();
    return nullptr;
  }
  return handed->takeClip();
}

std::shared_ptr<engine::items::CVNQueuePlayerItem> CVNCGAVAssetItem::nextItemForQueuePlayer(
    engine::queueplayer::CVNQueuePlayer& player, const engine::items::ItemDictionary*, bool, platform::Dictionary*) {
  std::shared_ptr<engine::render::Device> clipDevice;
  {
    std::lock_guard guard(propertyMutex_);
    // Copied under the lock, so that the wrapper can't be replaced while the clip is being made.
    clipDevice = clipDevice_;
  }
  // Asked before the device came: the clip waits for the preparation the device brings.
  if (!clipDevice) return nullptr;
  // Asked for even when a prepared clip follows, because this uses up the hand-over flag and the
  // start position. Otherwise a single run would be offered to the player a second time.
  auto settings = nextClipSettings();
  if (!settings) return nullptr;
  if (auto prepared = takeHandedOverClip()) {
    // Until now the preparation received the clip's callbacks; from here on the player must.
    prepared->setDelegate(&player);
    return prepared;
  }
  // The device lives as long as the item's player, which outlives its clips.
  auto clip = makeClip(*settings, *clipDevice, player, {});
  {
    std::lock_guard guard(propertyMutex_);
    // Noted so that showsOwnPlayersLayers recognises the awaited file's pictures. It is a list
    // because a looping file can be asked for several times before one of its clips shows.
    if (awaitedFile_ && awaitedFile_ == fileURL_) awaitedClipIDs_.push_back(clip->uniqueID());
  }
  return clip;
}

}  // namespace graphics::items
