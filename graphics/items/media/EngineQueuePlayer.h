/*
 * Adapts the engine's queue player to the interface the items draw and play through. Nearly every
 * call is forwarded unchanged to one shared player, with no state, locking or checks added here,
 * so the rules on threads and call order are those of the wrapped player. Only the logo lookup
 * converts its result.
 */
#pragma once
// The engine's queue player as a queue-player item sees it: a field's clip
// layers, transport, audio, captions and logo.

#include <memory>

#include "engine/queueplayer/CVNQueuePlayer.h"
#include "graphics/items/media/ItemQueuePlayer.h"

namespace graphics::items {

class EngineQueuePlayer final : public ItemQueuePlayer {
 public:
  // The player must not be null, as the forwarding methods dereference it without a check.
  // Ownership is shared, so the wrapped player lives at least as long as this adapter.
  explicit EngineQueuePlayer(std::shared_ptr<engine::queueplayer::CVNQueuePlayer> player)
      : player_(std::move(player)) {}

  // The returned reference is to the member and ends with this adapter; copy the pointer to keep
  // the player longer.
  const std::shared_ptr<engine::queueplayer::CVNQueuePlayer>& player() const { return player_; }

  void setRenderingSize(foundation::Size size) override { player_->setRenderingSize(size); }
  void setAllowSmartResize(bool allow) override { player_->setAllowSmartResize(allow); }
  void stepForward() override { player_->stepForward(); }
  void stopPlayback() override { player_->stopPlayback(); }
  void prepare() override { player_->prepare(); }
  void startPlayback() override { player_->startPlayback(); }
  void play() override { player_->play(); }
  void pause() override { player_->pause(); }
  bool setCurrentItemTime(double seconds, bool precisely) override {
    return player_->setCurrentItemTime(seconds, precisely);
  }
  std::uint64_t requestedPlaybackStatus() override { return player_->requestedPlaybackStatus(); }
  void setShouldPremultiplyByAlpha(bool premultiply) override { player_->setShouldPremultiplyByAlpha(premultiply); }
  void setExplicitInvertFieldOrder(bool invert) override { player_->setExplicitInvertFieldOrder(invert); }
  engine::ClipLayers nextClipLayers(std::int32_t field, engine::render::CommandBuffer* buffer) override {
    return player_->nextClipLayers(field, buffer);
  }
  const std::uint8_t* nextAudioSamples(std::uint32_t sampleCount, std::uint32_t* outSizeInBytes, int index) override {
    return player_->nextAudioSamples(sampleCount, outSizeInBytes, index);
  }
  platform::media::SampleBufferRef nextClosedCaptionSampleBuffer() override {
    return player_->nextClosedCaptionSampleBuffer();
  }
  std::optional<std::string> staticOverlayLogoPath() const override;

 private:
  std::shared_ptr<engine::queueplayer::CVNQueuePlayer> player_;
};

}  // namespace graphics::items
