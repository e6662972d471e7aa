#pragma once
// CVNCGZiraItem ("Vovi Item"): a live input shown inside a project. It plays
// through the movie item's queue player, but its clip is a live source of the
// registry, found by name: it picks the source up when one of that name is
// added and drops it (keeping the name) when it is removed. Its validity
// follows whether the source is there, enabled and running, and whether its
// frame rate matches the project's. It stays for the whole project and, when
// alwaysActive, renders at every time.
//
// Made by create(); notices of the registry and the source arrive on any
// thread and are handled on the main queue. The name and the source are
// guarded by sourceMutex_.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "graphics/items/media/CVNCGMovieItem.h"
#include "media/live/CVNZiraSourceController.h"
#include "platform/notifications/Observable.h"

namespace graphics::items {

class CVNCGZiraItem : public CVNCGMovieItem {
 public:
  explicit CVNCGZiraItem(ConstructionKey key) : CVNCGMovieItem(key) {}
  ~CVNCGZiraItem() override;

  // The registry items follow: the shared one unless a host or a test sets another (not owned).
  static void setZiraSourceController(media::CVNZiraSourceController* controller);
  static media::CVNZiraSourceController& ziraSourceController();

  std::string CGItemTypeKey() const override { return "live"; }
  std::string defaultDisplayName() const override { return "Vovi Item"; }
  bool isFileAsset() const override { return false; }
  bool isLiveItem() const override { return true; }

  // The source's display name while one is attached, else the stored name.
  std::string ziraSourceName() const;
  void setZiraSourceName(const std::string& name);
  std::shared_ptr<media::CVNZiraSource> ziraSource() const;
  void setZiraSource(std::shared_ptr<media::CVNZiraSource> source);
  bool alwaysActive() const { return alwaysActive_.load(); }
  void setAlwaysActive(bool value) { alwaysActive_ = value; }
  std::string videoCodecDescription() const { return "Vovi Input"; }
  std::string audioCodecDescription() const { return "PCM"; }
  std::string contentDescription() const;

  std::optional<std::string> errorDescription() const override;
  bool online() const { return validityStatus() != 3; }
  bool isValid() const override;
  bool infoAvailable() const override;
  bool readyToUseQueuePlayer() const override;
  void updateValidityStatus() override;
  void updateFrameRateAndNaturalSizeBasedOnDisplayMode();

  void prepare() override;
  void startPlayback() override;
  void resumePlayback() override;
  void pausePlayback() override {}
  void loadMediaInfoWithCompletionHandler(MediaInfoHandler completion) override;
  bool shouldRenderAtTime(double time) const override;
  // An input that became valid before the device starts now.
  void setupForMetalDevice() override;
  engine::items::ItemDictionary nextItemDictionary(const std::optional<std::filesystem::path>& url) const override;

  void writeXMLChildren(pugi::xml_node element) const override;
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
  bool readsFileFromXML() const override { return false; }

 private:
  void ziraSourcesChanged(const media::ZiraSourcesChange& change);
  void inputChanged();

  mutable std::mutex sourceMutex_;
  std::string ziraSourceName_ = "Untitled Source";           // guarded by sourceMutex_
  std::shared_ptr<media::CVNZiraSource> ziraSource_;         // guarded by sourceMutex_
  std::optional<platform::ObservationToken> runningObservation_;   // guarded by sourceMutex_
  std::optional<platform::ObservationToken> displayModeObservation_;  // guarded by sourceMutex_
  std::optional<platform::ObservationToken> registryObservation_;
  std::atomic<bool> alwaysActive_{false};
  std::atomic<bool> startPlaybackWhenDeviceIsSet_{false};
};

}  // namespace graphics::items
