/*
 * Each override passes its arguments to the wrapped compositor and returns that one's answer,
 * keeping no state here beyond the pointer to it. A test derives from the class, overrides the
 * call it cares about and calls the base version to reach the wrapped one. Calls the wrapped
 * compositor makes on itself do not pass through such an override.
 */
#pragma once
// A compositor that hands every call on to another, for tests that change or
// watch one of them and leave the rest as the other does it.

#include <memory>
#include <string>

#include "engine/graphicsservices/OutputCompositor.h"

namespace mixer_tests {

class ForwardingCompositor : public engine::OutputCompositor {
 public:
  // The pointer must not be null, since the overrides use it unchecked. Ownership is shared, so a
  // test may keep its own reference and set the wrapped compositor up directly.
  explicit ForwardingCompositor(std::shared_ptr<engine::OutputCompositor> to) : to_(std::move(to)) {}

  void setMainSource(std::shared_ptr<engine::queueplayer::CVNQueuePlayer> player) override {
    to_->setMainSource(std::move(player));
  }
  void setOutputDisplayMode(std::shared_ptr<const pluginframework::CVNDisplayMode> mode, std::uint32_t pixelFormat,
                            const platform::media::AudioStreamBasicDescription& audioFormat) override {
    to_->setOutputDisplayMode(std::move(mode), pixelFormat, audioFormat);
  }
  void lockRendering() override { to_->lockRendering(); }
  void unlockRendering() override { to_->unlockRendering(); }
  void updateOverlayLogo() override { to_->updateOverlayLogo(); }
  void setIsPaused(bool paused) override { to_->setIsPaused(paused); }
  bool isPaused() const override { return to_->isPaused(); }
  void stop() override { to_->stop(); }
  FieldOverlay describeField(double seconds, std::int32_t field, const engine::ClipLayers& clip,
                             const engine::CVNGraphicContext& context) override {
    return to_->describeField(seconds, field, clip, context);
  }
  bool drawField(const engine::CVNGraphicContext& context, platform::gpu::CommandBuffer& buffer,
                 platform::gpu::RenderPassDescriptor& pass, bool clipLeftOut, std::string* error) override {
    return to_->drawField(context, buffer, pass, clipLeftOut, error);
  }
  bool drawingMayReadItsTarget() override { return to_->drawingMayReadItsTarget(); }
  // The samples are not copied: the returned pointer stays valid only as long as the wrapped
  // compositor keeps it so.
  const std::uint8_t* nextAudioSamples(std::uint32_t sampleCount, std::uint32_t* outSizeInBytes) override {
    return to_->nextAudioSamples(sampleCount, outSizeInBytes);
  }
  platform::media::SampleBufferRef nextClosedCaptionSampleBuffer(platform::media::SampleBufferRef mainPlayers) override {
    return to_->nextClosedCaptionSampleBuffer(std::move(mainPlayers));
  }

 private:
  std::shared_ptr<engine::OutputCompositor> to_;
};

}  // namespace mixer_tests
