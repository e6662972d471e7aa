#pragma once
// A queue player that hands out what the test scripts: the clip layers of
// each step, and audio per clip index.

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graphics/items/media/ItemQueuePlayer.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Texture.h"

namespace graphics::testing {

inline engine::render::TextureRef solidTexture(platform::gpu::Device& device, std::uint8_t red, std::uint8_t green,
                                               std::uint8_t blue);

class ScriptedQueuePlayer : public items::ItemQueuePlayer {
 public:
  using Info = engine::ClipLayers;

  // Layers with a black texture of `device` at the given z-orders; none where `present` is false.
  static Info layers(platform::gpu::Device& device, std::array<bool, 3> present, std::array<std::int32_t, 3> zOrders) {
    Info info;
    for (std::size_t i = 0; i < 3; ++i) {
      if (present[i]) info.layers[i].texture = solidTexture(device, 0, 0, 0);
      info.layers[i].zOrder = zOrders[i];
    }
    return info;
  }

  Info nextClipLayers(std::int32_t field, engine::render::CommandBuffer*) override {
    ++pulls;
    fields.push_back(field);
    return info;
  }
  void setName(const std::string& value) override { name = value; }
  void setRenderingSize(foundation::Size size) override { renderingSize = size; }
  void startPlayback() override { calls.push_back("start"); }
  void play() override { calls.push_back("play"); }
  void pause() override { calls.push_back("pause"); }
  void stopPlayback() override { calls.push_back("stop"); }
  platform::media::SampleBufferRef nextClosedCaptionSampleBuffer() override { return captions; }
  const std::uint8_t* nextAudioSamples(std::uint32_t sampleCount, std::uint32_t* outSizeInBytes,
                                       int index) override {
    *outSizeInBytes = 0;
    if (!audioIndexes.count(index)) return nullptr;
    audio.assign(std::size_t{sampleCount} * 4, static_cast<std::uint8_t>(index + 2));
    *outSizeInBytes = static_cast<std::uint32_t>(audio.size());
    return audio.data();
  }

  std::optional<std::string> staticOverlayLogoPath() const override { return logoPath; }

  Info info;  // the clip layers of every step
  std::optional<std::string> logoPath;
  std::map<int, bool> audioIndexes;  // the clip indexes that play sound
  std::vector<std::uint8_t> audio;
  std::string name;
  foundation::Size renderingSize;
  std::vector<std::int32_t> fields;
  std::vector<std::string> calls;  // the transport, in order
  platform::media::SampleBufferRef captions;
  int pulls = 0;
};

// A GPU texture of one colour; 64 × 36,
// so the linear sampling at its edges stays within a few pixels of a frame.
inline engine::render::TextureRef solidTexture(platform::gpu::Device& device, std::uint8_t red, std::uint8_t green,
                                               std::uint8_t blue) {
  platform::gpu::TextureDescriptor descriptor;
  descriptor.pixelFormat = platform::gpu::PixelFormat::BGRA8Unorm;
  descriptor.width = 64;
  descriptor.height = 36;
  auto texture = device.newTexture(descriptor).value();
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < descriptor.width * descriptor.height; ++i)
    bytes.insert(bytes.end(), {blue, green, red, 255});
  texture->replaceRegion(bytes.data(), descriptor.width * 4);
  return texture;
}

}  // namespace graphics::testing
