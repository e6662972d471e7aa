/*
 * Wires an item to a scripted session, a recording delegate and a captured log, with helpers that
 * step it through its life. A test calls make() first, after which session_ can be used, then
 * initializeAndPlay(), then pull(). Work on the item goes through onQueue(), which waits for the
 * task, so its results can be read on the test's thread straight after.
 */
#pragma once
// A clip item on a scripted session, its settings applied on the recording
// delegate's queue, with a technical log that keeps level-3 lines.

#include <gtest/gtest.h>

#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "platform/application/UserDefaults.h"
#include "tests/control/support/CapturedTechnicalLog.h"
#include "tests/engine/items/ItemFakes.h"
#include "tests/engine/items/ScriptedSession.h"
#include "tests/common/TemporaryDirectory.h"

namespace engine::items {

namespace pm = platform::media;
using item_fakes::ScriptedSession;

inline constexpr std::uint32_t k2vuy = pm::kPixelFormat422YpCbCr8;

class MediaItemTest : public ::testing::Test {
 protected:
  void make(ItemDictionary settings, ScriptedSession::Script script = {}) {
    item_ = CVNMediaQueuePlayerItem::create(item_fakes::scriptedFactory(script, &session_, &live_));
    item_->setDelegate(&delegate_);
    item_->setOutputDisplayMode(mode_);
    item_->setSharedPixelBufferPool(item_fakes::outputPool(k2vuy, std::size_t(mode_->width()), std::size_t(mode_->height())));
    // Delegate, mode and pool are in place before the settings are applied, which happens on the
    // delegate's queue.
    onQueue([&] { item_->applySettingsFromDictionary(settings); });
  }
  // A clip at 25 fps whose pictures arrive in '2vuy'.
  static ItemDictionary clip(ItemDictionary extra = {}) {
    ItemDictionary settings{{"itemURL", platform::Value("/media/news/clip.mov")},
                            {"itemTimeScale", platform::Value(25000)},
                            {"itemFrameDuration", platform::Value(1000)},
                            {"itemOutputBufferFormat", platform::Value(std::int64_t{k2vuy})}};
    // insert_or_assign lets a test's extra entry replace a default as well as add a new one.
    for (auto& [key, value] : extra) settings.insert_or_assign(key, value);
    return settings;
  }
  void onQueue(const std::function<void()>& task) { delegate_.runOnQueue(task); }
  void initializeAndPlay() {
    onQueue([&] {
      session_->initialize();
      item_->startReading();
      // Picture 0 goes in before the item is told it is ready, so the first pull() has one to
      // take.
      session_->push(item_fakes::picture(1920, 1080, k2vuy, 0));
      item_->decompressionSessionIsReadyForPlayback(*session_);
    });
  }
  std::shared_ptr<pm::PixelBuffer> pull(bool allowDequeue = true) {
    std::shared_ptr<pm::PixelBuffer> picture;
    onQueue([&] { picture = item_->nextPixelBufferByAllowingItemToDequeue(allowDequeue, kPlaybackStatusPlaying); });
    return picture;
  }

  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults defaults_{folder_.path() / "defaults.plist"};
  // The comma expression stores the level while the members are being built, after defaults_ and
  // before log_, so it is already set when the log is created. The order of these declarations
  // matters.
  bool levelSet_ = (defaults_.setObject(platform::Value(3), "technicalLogLevel"), true);
  testing_support::CapturedTechnicalLog log_{defaults_};
  item_fakes::RecordingItemDelegate delegate_;
  CVNQueuePlayerItem::DisplayModeRef mode_ = item_fakes::displayMode(1920, 1080);
  // Declared after delegate_, so this reference is dropped before the delegate that the item
  // points to is destroyed.
  std::shared_ptr<CVNMediaQueuePlayerItem> item_;
  std::shared_ptr<ScriptedSession> session_;
  std::shared_ptr<item_fakes::ScriptedLiveControls> live_;
};

}  // namespace engine::items
