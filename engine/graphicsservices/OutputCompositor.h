#pragma once
// OutputCompositor: the graphics layer's compositor as the video mixer drives
// it on the GPU path. At each start the mixer names its main queue player (for
// its logo and captions) and the output's format; then, per field (or frame),
// it hands over the clip layers it stepped the player for, the compositor
// describes the field from its items, then draws them with the graphics over
// them as the mixer decided; it gives the sound of what it draws
// and the frame's captions; and it keeps the rendering lock, pause, stop and
// logo state the engine sets. The graphics layer implements it; the host hands
// it in with the engine's graphics seam. Any thread, except the fields,
// nextAudioSamples and the captions (the mixer's rendering queue).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/graphicsservices/CVNGraphicContext.h"
#include "engine/graphicsservices/ClipLayers.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/GpuTypes.h"
#include "platform/media/AudioFormat.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"
#include "pluginframework/CVNDisplayMode.h"

namespace engine::queueplayer {
class CVNQueuePlayer;
}  // namespace engine::queueplayer

namespace engine {

class OutputCompositor {
 public:
  virtual ~OutputCompositor() = default;

  // At each start of the mixer, before its first frame: the main queue
  // player whose clips it draws under everything, and the output's format and sound.
  virtual void setMainSource(std::shared_ptr<queueplayer::CVNQueuePlayer> player) = 0;
  virtual void setOutputDisplayMode(std::shared_ptr<const pluginframework::CVNDisplayMode> mode,
                                    std::uint32_t pixelFormat,
                                    const platform::media::AudioStreamBasicDescription& audioFormat) = 0;

  virtual void lockRendering() = 0;
  virtual void unlockRendering() = 0;
  virtual void updateOverlayLogo() = 0;
  virtual void setIsPaused(bool paused) = 0;
  virtual bool isPaused() const = 0;
  virtual void stop() = 0;

  // What one item draws over the main player's picture: the rectangles it
  // covers (output pixels, row 0 the top), and a stamp naming that drawing:
  // fields of the same number whose item at the same place in the drawing
  // order has the same stamp draw the same pixels there; a new drawing gets a
  // new stamp, and 0 names none.
  struct DrawingOver {
    std::vector<platform::gpu::ScissorRect> covered;
    std::uint64_t stamp = 0;
    friend bool operator==(const DrawingOver&, const DrawingOver&) = default;
  };
  // A field described, before it is drawn, for the mixer to decide how it goes out.
  // Whether anything at all is drawn. The main player's picture when its
  // clip alone lies under everything else, as decoded in
  // the output's format and size: no transition, untransformed, over the
  // whole output; none otherwise. When the main player's clip is drawn, the
  // items drawn over it, in drawing order (none drawn over it: empty; not
  // known, as for an effect reading what lies beneath: none).
  struct FieldOverlay {
    bool nothingDrawn = false;
    std::shared_ptr<platform::media::PixelBuffer> clipAlone;
    std::optional<std::vector<DrawingOver>> drawingsOver;
    // Every rectangle drawn over the picture, in order; none when not known.
    std::optional<std::vector<platform::gpu::ScissorRect>> covered() const {
      if (!drawingsOver) return std::nullopt;
      std::vector<platform::gpu::ScissorRect> all;
      for (const DrawingOver& drawing : *drawingsOver) all.insert(all.end(), drawing.covered.begin(), drawing.covered.end());
      return all;
    }
  };
  // Makes field `field` (1 or 2; 0 for a progressive frame) of the output at
  // `seconds` ready to draw in `context` (the mixer's), `clip` (the main
  // player's layers of this field) under the graphics, and describes it from
  // the items as they are now, before anything is recorded.
  virtual FieldOverlay describeField(double seconds, std::int32_t field, const ClipLayers& clip,
                                     const CVNGraphicContext& context) = 0;
  // Draws the field last described into colour attachment 0 of `pass` as the
  // mixer set it up (target, regions and their clear), cleared first to the
  // context's clear colour; the pass runs even when nothing is drawn. With
  // `clipLeftOut`, the main player's clip and what lies under it are not
  // drawn: the mixer puts its picture back under the rest. False, with the
  // reason, when it cannot.
  virtual bool drawField(const CVNGraphicContext& context, platform::gpu::CommandBuffer& buffer,
                         platform::gpu::RenderPassDescriptor& pass, bool clipLeftOut, std::string* error) = 0;
  // Both: the field described and drawn whole.
  bool renderAtTime(double seconds, std::int32_t field, const ClipLayers& clip, const CVNGraphicContext& context,
                    platform::gpu::CommandBuffer& buffer, platform::gpu::RenderPassDescriptor& pass,
                    std::string* error) {
    describeField(seconds, field, clip, context);
    return drawField(context, buffer, pass, false, error);
  }
  // Whether the fields about to be drawn may read their own target (an
  // effect filtering what lies beneath it): drawn into a target holding one
  // field's rows alone, it would filter those rows only.
  virtual bool drawingMayReadItsTarget() { return false; }

  // The sound of the graphics over the output for the frame just drawn:
  // `sampleCount` frames in the output's audio format, mixed, valid until the
  // next call. The main queue player's own sound is not in it: the mixer takes
  // that itself, fading its transitions. None when nothing draws sound.
  virtual const std::uint8_t* nextAudioSamples(std::uint32_t sampleCount, std::uint32_t* outSizeInBytes) = 0;

  // The closed captions of the frame just drawn (the mixer asks once its
  // fields are drawn, under the rendering lock), or none, given the main
  // queue player's for that frame (`mainPlayers`, none when it has none).
  virtual platform::media::SampleBufferRef nextClosedCaptionSampleBuffer(platform::media::SampleBufferRef mainPlayers) = 0;
};

}  // namespace engine
