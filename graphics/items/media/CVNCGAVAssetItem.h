#pragma once
// CVNCGAVAssetItem: a movie or sound file played inside a project. The item
// owns a queue player ("MovieItem") and is its data source: it hands the
// player one clip of its file at a time (a new clip per ask while it loops,
// else one per preparation). It loads the file's media information through
// the engine, keeps a validity status (0 not validated, 1 valid, 2 other
// frame rate, 3 offline, 4 unsupported) and follows the project's play, pause
// and stop. Base of the movie and sound items.
//
// A clip's movie (prepareFileForClip, by the engine's clip ID, on any thread)
// is made ready for that clip and held by it: its media information loaded and
// a clip of it opened beside the one on air, reading only its first pictures
// (MoviePreparation), until the clip goes on air (setFileURLForClip: once its
// first picture is decoded, the player takes that clip and shows it on that
// very field) or leaves (releaseFileForClip). A file is known by its path and
// modification date: clips naming the same one share one preparation, one
// rewritten since is opened anew, and one naming the movie on air opens none
// (it plays on), unless another movie goes on air before it. So the item holds
// at most one movie open for each file (and date) the clips the engine has
// taken name (its read-ahead, 10 s of clips by default), besides the one on air. A clip
// whose movie is not ready when it goes on air leaves the item out until its
// first picture, never the movie before in its place, and a line says for how
// long.
//
// Made by create(); the file is set on the main thread; the player asks for
// clips on its own queue, so every field it reads is an atomic or read under
// propertyMutex_. Media information may arrive on any queue.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/items/ItemDictionary.h"
#include "engine/queueplayer/CVNQueuePlayerDataSource.h"
#include "engine/queueplayer/CVNQueuePlayerDelegate.h"
#include "graphics/items/base/ItemRoles.h"
#include "graphics/items/media/CVNCGQueuePlayerItem.h"
#include "platform/Error.h"
#include "platform/plist/Value.h"

namespace engine::items {
class CVNMediaQueuePlayerItem;
class CVNQueuePlayerItemDelegate;
}
namespace engine::queueplayer {
class CVNQueuePlayer;
}
namespace engine::render {
class Device;
}

namespace graphics::items {

class MoviePreparation;

class CVNCGAVAssetItem : public CVNCGQueuePlayerItem,
                         public CVNCGAssetItem,
                         public ProjectMovieItem {
 public:
  using MediaInfoHandler = std::function<void(const platform::Dictionary&)>;

  explicit CVNCGAVAssetItem(ConstructionKey key) : CVNCGQueuePlayerItem(key) {}
  ~CVNCGAVAssetItem() override;

  std::string CGItemTypeKey() const override { return "asset"; }
  CVNCGAVAssetItem* playedAsset() override { return this; }
  // Before each field the renderer draws: whether the item's player steps on
  // (the output draws, not a preview) and, for pictures, the field it is
  // stepped for.
  virtual void prepareForField(bool requestNextFrame, std::int32_t) { setRequestNextFrame(requestNextFrame); }
  // The word in the validity messages.
  virtual std::string type() const { return "file"; }
  // The media-information key of the file's codec.
  virtual std::string formatDictionaryKey() const { return "itemVideoCodec"; }
  virtual std::string filePathDictionaryKey() const { return "filePath"; }

  // Class-wide: after a file change the next clip starts at the project's time.
  static void setShouldSyncMovieStartTimeWithCurrentProjectTimeWhenChangingURL(bool sync);

  // The file.
  void setURL(const std::optional<std::filesystem::path>& url);
  std::optional<std::filesystem::path> fileURL() const override;
  std::optional<std::filesystem::path> defaultFileURL() const override;
  void setFileURL(std::optional<std::filesystem::path> url) override;
  // A clip's movie, made ready for it (see above). The same file on air
  // already (a looping reel set again) plays on; any other without a ready
  // preparation is opened now, the item left out until its first picture.
  void prepareFileForClip(const std::string& clipID, const std::filesystem::path& url) override;
  void setFileURLForClip(const std::string& clipID, std::optional<std::filesystem::path> url) override;
  // Its first picture decoded, or nothing to wait for (missing, not a movie,
  // no device); a clip given nothing, or that left, is never ready.
  bool isFileReadyForClip(const std::string& clipID) override;
  void releaseFileForClip(const std::string& clipID) override;
  std::optional<std::filesystem::path> originalFileURL() const;
  void setOriginalFileURL(std::optional<std::filesystem::path> url);
  std::string assetWrapperID() const override;
  void setAssetWrapperID(const std::optional<std::string>& assetWrapperID);
  std::string assetUniqueID() const override;
  void setAssetUniqueID(std::optional<std::string> assetUniqueID);
  std::optional<std::string> filePath() const override;
  // The path of the file, or empty.
  std::string moviePath() const;
  // Why the project file named no usable file ("Invalid URL"); none otherwise.
  const std::optional<platform::Error>& fileReadError() const { return fileReadError_; }

  // Media information.
  platform::Dictionary mediaFileInfo() const;
  bool loadingFileInfo() const { return loadingFileInfo_.load(); }
  virtual void loadMediaInfoWithCompletionHandler(MediaInfoHandler completion);
  virtual void updatePropertiesWithEngineMediaFileInfo(const platform::Dictionary& info);
  virtual bool isValid() const;
  virtual bool infoAvailable() const;
  std::string format() const;
  double assetDuration() const { return assetDuration_.load(); }

  // Validity.
  virtual void updateValidityStatus();
  std::uint64_t validityStatus() const { return validityStatus_.load(); }
  void setValidityStatus(std::uint64_t status);
  std::int32_t validationErrorReason() const { return validationErrorReason_.load(); }
  virtual void setValidationErrorReason(std::int32_t reason) { validationErrorReason_ = reason; }
  std::string stringFromValidationStatus(std::uint64_t status) const;
  static foundation::Color colorFromValidationStatus(std::uint64_t status);
  // "Valid", "ErrorBlack12x12" or empty.
  static std::string imageFromValidationStatus(std::uint64_t status);
  std::string validityString() const { return stringFromValidationStatus(validityStatus()); }
  std::string validityImage() const { return imageFromValidationStatus(validityStatus()); }
  std::optional<std::string> errorDescription() const override;
  std::optional<std::string> warningDescription() const override;

  // Playback.
  bool loop() const { return loop_.load(); }
  void setLoop(bool loop);
  bool continueOnPause() const { return continueOnPause_.load(); }
  void setContinueOnPause(bool value) { continueOnPause_ = value; }
  double itemStartPosition() const { return itemStartPosition_.load(); }
  void setItemStartPosition(double seconds) { itemStartPosition_ = seconds; }
  bool shouldReturnNextItem() const { return shouldReturnNextItem_.load(); }
  bool shouldAutoStartPlayback() const { return shouldAutoStartPlayback_.load(); }
  void setShouldAutoStartPlayback(bool value) { shouldAutoStartPlayback_ = value; }
  virtual bool shouldDequeueFirstFrame() const { return false; }
  virtual bool readyToUseQueuePlayer() const;
  virtual void prepare();
  void startPlayback() override;
  virtual void resumePlayback();
  virtual void pausePlayback();
  void stop() override;
  void stopPlayback() override { stopPlaybackAndReadyStatus(true); }
  void stopPlaybackAndReadyStatus(bool resetReadyStatus);
  void reset() override;
  // A NaN time is ignored.
  void scrubToProjectTime(double time) override;
  void projectChangedFromStatus(std::int32_t fromStatus, std::int32_t toStatus) override;

  // The data source: the settings of the next clip, or none.
  std::optional<engine::items::ItemDictionary> nextClipSettings();
  // The settings of a clip of `url` (none: no file), without a start position.
  virtual engine::items::ItemDictionary nextItemDictionary(const std::optional<std::filesystem::path>& url) const;
  std::shared_ptr<engine::items::CVNQueuePlayerItem> nextItemForQueuePlayer(
      engine::queueplayer::CVNQueuePlayer& player, const engine::items::ItemDictionary* afterItem, bool becauseOfError,
      platform::Dictionary* playbackControllerInfo);
  // Clips decode into textures of the item's device once it has one.
  void setupForMetalDevice() override;
  // Live items keep handing out clips.
  virtual bool isLiveItem() const { return false; }

  // Forms (CVNCGAVAssetItemForms.cpp).
  void writeXMLChildren(pugi::xml_node element) const override;
  platform::Dictionary dictionaryRepresentation() const override;
  platform::Dictionary JSONDictionary() const override;
  bool isPublishable() const override { return true; }
  std::vector<std::string> publishedKeys() const override { return {"moviePath"}; }
  bool canApplyValuesFromRESTDictionary(const platform::Dictionary& values,
                                        std::string* outErrorString) const override;
  bool applyValuesFromRESTDictionary(const platform::Dictionary& values) override;
  const std::vector<std::string>& keysForValuesToObserveForUndo() const override;
  // The undo keys of its own, set through the table (as undo restores them) with their announcements.
  const platform::KeyTable& keyTable() const override;
  static std::optional<std::string> presentablePropertyNameForKey(std::string_view key);
  std::optional<std::string> presentablePropertyName(std::string_view key) const override {
    return presentablePropertyNameForKey(key);
  }

 protected:
  void init() override;
  std::optional<platform::Error> initWithXMLElement(const pugi::xml_node& element, ItemProject* project) override;
  // Reads the children after the base's; a live item reads no file.
  virtual bool readsFileFromXML() const { return true; }
  // The engine's media information and the project's playing status.
  virtual void requestEngineMediaInfo(const std::filesystem::path& url, const std::string& description,
                                      MediaInfoHandler handler);

 protected:
  // The item's device reached its clips' side: clips are made only then.
  bool hasClipDevice() const;
  bool showsOwnPlayersLayers(const engine::ClipLayers& layers) override;
  // Stores the status without the colours and texts of setValidityStatus().
  void storeValidityStatus(std::uint64_t status) { validityStatus_ = status; }
  void setShouldReturnNextItem(bool value) { shouldReturnNextItem_ = value; }

 private:
  void markNotReadyForPlayback() { setIsReadyForPlayback(false); }
  // prepare(), then playing on when the project already plays.
  void prepareAndFollowProject();
  // How the engine's log names a media-information load of the item.
  std::string mediaInfoLoadDescription() const;
  // A clip made as the player takes its clips, announcing itself to `delegate`.
  std::shared_ptr<engine::items::CVNMediaQueuePlayerItem> makeClip(
      const engine::items::ItemDictionary& settings, engine::render::Device& device,
      engine::items::CVNQueuePlayerItemDelegate& delegate, std::weak_ptr<const void> delegateLifetime) const;
  // With a prepared file's media information: its clip is opened on the player's queue, or nothing is to come.
  void openPreparedClip(MoviePreparation& preparation, const platform::Dictionary& info);
  // The clip's prepared movie becomes the item's file, and its clip the player's next one.
  void takePreparedMovie(const std::shared_ptr<MoviePreparation>& preparation);
  // The prepared clip handed over for the player's next ask, if it is still of the item's file.
  std::shared_ptr<engine::items::CVNMediaQueuePlayerItem> takeHandedOverClip();

  // A clip's movie: the file and date it names, and the preparation it shares with every clip naming the
  // same; none while that is the movie on air.
  struct ClipMovie {
    std::filesystem::path url;
    std::optional<std::filesystem::file_time_type> date;
    std::shared_ptr<MoviePreparation> preparation;
  };
  struct ClipMovieChanges {
    std::vector<std::shared_ptr<MoviePreparation>> made;      // to open
    std::vector<std::shared_ptr<MoviePreparation>> unwanted;  // to let go
  };
  // Under propertyMutex_, after the clips' movies or the movie on air changed: none for a clip naming the
  // movie on air, else the preparation a clip naming the same file and date holds, else a new one.
  ClipMovieChanges arrangeClipMovies();
  // Without the lock: the new preparations opened, the unwanted let go.
  void applyClipMovieChanges(const ClipMovieChanges& changes);
  bool isClipMovieHeld(const std::shared_ptr<MoviePreparation>& preparation) const;

  mutable std::mutex propertyMutex_;
  platform::Dictionary mediaFileInfo_;                    // guarded by propertyMutex_
  std::optional<std::filesystem::path> fileURL_;          // guarded by propertyMutex_
  std::optional<std::filesystem::path> originalFileURL_;  // guarded by propertyMutex_
  std::optional<std::filesystem::path> defaultFileURL_;   // guarded by propertyMutex_
  std::optional<std::filesystem::file_time_type> fileLastModificationDate_;  // guarded by propertyMutex_
  std::string format_;                                    // guarded by propertyMutex_
  std::string errorDescription_;                          // guarded by propertyMutex_
  std::string warningDescription_;                        // guarded by propertyMutex_
  std::string assetWrapperID_;                            // guarded by propertyMutex_
  std::string assetUniqueID_;                             // guarded by propertyMutex_
  // A clip's file not shown yet: the file, the player items made of it since, and since when.
  std::optional<std::filesystem::path> awaitedFile_;          // guarded by propertyMutex_
  std::vector<std::string> awaitedClipIDs_;                   // guarded by propertyMutex_
  std::chrono::steady_clock::time_point awaitedSince_;        // guarded by propertyMutex_
  // Each clip's movie, by clip ID, and the preparation handed to the player's next ask.
  std::map<std::string, ClipMovie> clipMovies_;    // guarded by propertyMutex_
  std::shared_ptr<MoviePreparation> handedOver_;  // guarded by propertyMutex_

  std::atomic<bool> loadingFileInfo_{false};
  std::atomic<bool> shouldReturnNextItem_{true};
  std::atomic<double> assetDuration_{0};
  std::atomic<bool> loop_{false};
  std::atomic<double> itemStartPosition_{-1.0};
  std::atomic<bool> shouldAutoStartPlayback_{true};
  std::atomic<bool> continueOnPause_{false};
  std::atomic<bool> prepareMovieDelayedBecauseOfMissingInfo_{false};
  std::atomic<std::uint64_t> validityStatus_{0};
  std::atomic<std::int32_t> validationErrorReason_{0};
  std::shared_ptr<engine::queueplayer::CVNQueuePlayer> enginePlayer_;
  std::shared_ptr<engine::render::Device> clipDevice_;  // guarded by propertyMutex_
  // The player's data source: asks reach the item only while it lives.
  std::unique_ptr<engine::queueplayer::CVNQueuePlayerDataSource> clipSource_;
  // The player's delegate: a clip that became ready makes the item ready.
  std::unique_ptr<engine::queueplayer::CVNQueuePlayerDelegate> clipEvents_;
  std::optional<platform::Error> fileReadError_;
};

}  // namespace graphics::items
