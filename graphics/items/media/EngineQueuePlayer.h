#pragma once
// The engine's queue player as a queue-player item sees it: its rendering
// information, its current clip's kind, audio, captions and logo.

#include <memory>

#include "engine/queueplayer/CVNQueuePlayer.h"
#include "graphics/items/media/ItemQueuePlayer.h"

namespace graphics::items {

class EngineQueuePlayer final : public ItemQueuePlayer {
 public:
  explicit EngineQueuePlayer(std::shared_ptr<engine::queueplayer::CVNQueuePlayer> player)
      : player_(std::move(player)) {}

  const std::shared_ptr<engine::queueplayer::CVNQueuePlayer>& player() const { return player_; }

  void setRenderingSize(foundation::Size size) override { player_->setRenderingSize(size); }
  void setFieldToRender(std::int32_t field) override { player_->setFieldToRender(field); }
  void setAllowSmartResize(bool allow) override { player_->setAllowSmartResize(allow); }
  void stepForward() override { player_->stepForward(); }
  void stopPlayback() override { player_->stopPlayback(); }
  engine::queueplayer::CVNQueuePlayerRenderingInfo nextQueuePlayerRenderingInfo(
      engine::render::CommandBuffer* buffer) override {
    return player_->nextQueuePlayerRenderingInfoUsingCommandBuffer(buffer);
  }
  QueuePlayerClip currentClip() const override;
  const std::uint8_t* nextAudioSamples(std::uint32_t sampleCount, std::uint32_t* outSizeInBytes, int index) override {
    return player_->nextAudioSamples(sampleCount, outSizeInBytes, index);
  }
  platform::media::SampleBufferRef nextClosedCaptionSampleBuffer() override {
    return player_->nextClosedCaptionSampleBuffer();
  }
  platform::media::SampleBufferRef nextTimecodeSampleBuffer() override { return player_->nextTimecodeSampleBuffer(); }
  std::optional<std::string> staticOverlayLogoPath() const override;

 private:
  std::shared_ptr<engine::queueplayer::CVNQueuePlayer> player_;
};

}  // namespace graphics::items
