#pragma once
// MoviePreparation: a movie made ready ahead by a movie or sound item for the
// clips that name it (one file as of one date): the file's media information
// and a clip of the file (made as the item's data source makes its clips) that
// reads only its first pictures, held until the item's player takes it or the
// last of those clips leaves.
// While held it is the clip's delegate: the player would discard a clip that
// starts reading outside its queue, and the clip's readiness is told here.
//
// Made by the item (make_shared; the clip holds it weakly) on any thread. The
// clip is made, held and let go on the item's player queue, where it calls
// back; the two flags are atomics, the rest is under the preparation's mutex.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "engine/items/CVNQueuePlayerItemDelegate.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/plist/Value.h"

namespace graphics::items {

class MoviePreparation final : public engine::items::CVNQueuePlayerItemDelegate,
                               public std::enable_shared_from_this<MoviePreparation> {
 public:
  using Clip = std::shared_ptr<engine::items::CVNMediaQueuePlayerItem>;
  using Date = std::optional<std::filesystem::file_time_type>;

  // `playerQueue`: the item's player queue, where the clip reads and calls back.
  MoviePreparation(std::filesystem::path url, Date date, std::shared_ptr<platform::DispatchQueue> playerQueue);

  const std::filesystem::path& url() const { return url_; }
  // The file's modification date when the preparation began; none for a missing file.
  const Date& date() const { return date_; }
  bool isOf(const std::filesystem::path& url, const Date& date) const { return url == url_ && date == date_; }
  const std::shared_ptr<platform::DispatchQueue>& playerQueue() const { return playerQueue_; }

  // The clip's first picture is decoded: it can go on air at once.
  bool isReady() const { return ready_.load(); }
  // Ready, or nothing is to come of it (a missing file, not a movie, no device): nothing to wait for.
  bool isSettled() const { return settled_.load(); }
  void settleWithNothing() { settled_ = true; }

  platform::Dictionary mediaFileInfo() const;
  void setMediaFileInfo(platform::Dictionary info);

  // On the player's queue: keeps `clip` (made with this as its delegate) reading its first pictures;
  // a clip made for a preparation let go meanwhile is stopped instead.
  void holdClip(Clip clip);
  // For the player to take: from now on the clip is told nothing here.
  Clip takeClip();
  // The clip leaves: its reading stops on the player's queue. Any thread.
  void release();

  // The clip's delegate while held.
  std::shared_ptr<platform::DispatchQueue> playerItemDelegateDispatchQueue() override { return playerQueue_; }
  std::int32_t fieldToRender() override { return 1; }
  void queuePlayerItemDidInitialize(engine::items::CVNQueuePlayerItem& item) override;
  void queuePlayerItemDidStartReadingFrames(engine::items::CVNQueuePlayerItem&) override {}
  void queuePlayerItemDidBecomeReadyForPlayback(engine::items::CVNQueuePlayerItem& item) override;
  void queuePlayerItemDidReadAllFrames(engine::items::CVNQueuePlayerItem&) override {}
  void queuePlayerItemDidDecompressAllFrames(engine::items::CVNQueuePlayerItem&) override {}
  void queuePlayerItemDidRenderAllFrames(engine::items::CVNQueuePlayerItem&) override {}
  void ziraSessionDidNotReceiveAnyFramesSinceForPlayerItem(media::CVNSessionBase&, double,
                                                           engine::items::CVNQueuePlayerItem&) override {}
  void queuePlayerItemChangedEndBehaviourFromTo(engine::items::CVNQueuePlayerItem&, std::int32_t,
                                                std::int32_t) override {}

 private:
  const std::filesystem::path url_;
  const Date date_;
  const std::shared_ptr<platform::DispatchQueue> playerQueue_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> settled_{false};

  mutable std::mutex mutex_;
  platform::Dictionary mediaFileInfo_;  // guarded by mutex_
  Clip clip_;                           // guarded by mutex_
  bool released_ = false;               // guarded by mutex_
};

}  // namespace graphics::items
