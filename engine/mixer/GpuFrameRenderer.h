#pragma once
// The video mixer's GPU path: each frame (each field of an interlaced
// output) the renderer steps the main queue player once for the field's clip
// layers and hands them to the composition renderer, which draws them with
// the graphics over them into an RGB target, which a
// final pass weaves ("Interlace") or converts ("RGBA to YUV") into one of
// three final textures in rotation; progressive 'BGRA' and 'RGBA' draw
// straight into the final texture. The final texture is read back into a
// buffer of the mixer's pool.
//
// The texture a field is drawn into holds that field's rows alone, each
// drawn at its own place in the frame, so nothing is drawn that the weave
// would drop; a field whose drawing reads its own target (a filter of what
// lies beneath) is drawn whole and its rows then copied.
//
// The compositor draws in the mixer's graphic context, which outlives the
// renderer's frames and changes only under the compositor's rendering lock.
//
// A frame that is the main player's picture alone, in the output's format and
// size, goes out as that picture, and one where nothing was drawn as none
// (black): their drawing is never run. Where items are drawn over it within
// some regions on a '2vuy', 'BGRA' or 'RGBA' output, they alone are drawn
// there, in 8 bits over transparent, read back and composed on the processor
// over a copy of the picture; on a 'v210' output, or while a field is drawn
// whole, the picture is drawn under them and converted in those regions.
// When the compositor names the same drawing over each field as the frame
// whose items were last read back, in the same regions, nothing is drawn or
// read back: those items are composed again over the new picture, once the
// frames ahead are handed over. Frames are committed without waiting,
// so the GPU may be making up to three (one per final texture) while the next
// is encoded; each is handed over, in order, once read back. Every target is
// written once before the first frame, so that the first frame drawn whole (a
// transition's) does not also pay for touching their storage; an undrawn
// frame waits only for the frames ahead of it, never for that work.
//
// A frame the GPU fails is answered with none (the mixer sends black), with
// one log line a second at most. Rendering queue only, but for the handler
// each frame is handed over by, on the GPU's thread; release() ends that
// thread after the work already committed.

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/graphicsservices/OutputCompositor.h"
#include "engine/render/FrameRenderer.h"
#include "engine/render/Device.h"
#include "engine/render/ItemsOverPicture.h"
#include "platform/dispatch/Clock.h"
#include "platform/gpu/CommandQueue.h"

namespace engine::mixer {

class GpuFrameRenderer final : public render::FrameRenderer {
 public:
  // `clips` (the main queue player; none: no clips) is stepped once per field.
  GpuFrameRenderer(std::shared_ptr<render::Device> device, std::shared_ptr<ClipLayerSource> clips,
                   std::shared_ptr<OutputCompositor> compositor, const CVNGraphicContext& graphicContext);
  ~GpuFrameRenderer() override;
  GpuFrameRenderer(const GpuFrameRenderer&) = delete;
  GpuFrameRenderer& operator=(const GpuFrameRenderer&) = delete;

  bool prepare(const render::RenderTarget& target, std::string* error) override;
  // Waits for the frame (at most 2 s).
  std::shared_ptr<platform::media::PixelBuffer> renderFrame(std::int64_t frameNumber) override;
  // Encodes and commits the frame; `made` runs on the GPU's thread once it is
  // read back, or at once for an undrawn frame with none ahead of it.
  void renderFrameAsync(std::int64_t frameNumber, FrameMade made) override;
  void release() override;

  // The final texture's width for an output of `width` pixels in `format`.
  static std::size_t finalTextureWidth(platform::media::FourCharCode format, std::size_t width);

 private:
  using PictureRef = std::shared_ptr<platform::media::PixelBuffer>;
  // What goes out for a frame, decided as its fields are encoded.
  enum class FrameOutcome {
    // The main player's picture alone, in the output's format and size: sent undrawn.
    Picture,
    // Nothing drawn on a Y'CbCr output: none is sent (black), undrawn.
    Black,
    // Items within regions over the picture: drawn alone in 8 bits over
    // transparent, read back and composed on the processor over a copy of it.
    ItemsComposed,
    // The same items in the same regions as the frame whose items were last
    // read back: composed again over a copy of the picture, nothing drawn.
    ItemsKept,
    // Items within regions over the picture on a 'v210' output, or in a field
    // drawn whole: the picture drawn under them there, converted and read
    // back into those regions of a copy of it.
    DrawnInRegions,
    // Drawn whole and read back whole.
    DrawnWhole,
  };
  struct EncodedFrame {
    FrameOutcome outcome = FrameOutcome::DrawnWhole;
    // What is sent (Picture), or drawn over (the items and regions outcomes).
    PictureRef picture;
    // Drawn and read back: output pixels for items, final texels for DrawnInRegions.
    std::vector<platform::gpu::ScissorRect> regions;
    // The composed frame whose items go over the picture (items outcomes).
    std::uint64_t itemsFrom = 0;
  };
  // What itemTexels_ hold, as the rendering queue last had them drawn: the
  // compositor's drawings over each field's picture (their stamps), within
  // `regions`, by composed frame `frame` (0: nothing kept).
  struct KeptItems {
    std::vector<std::uint64_t> stamps;
    std::vector<platform::gpu::ScissorRect> regions;
    std::uint64_t frame = 0;
  };
  // Where a field's items alone are drawn: instead of `drawnInto` (none: the
  // final texture), `items` in 8 bits, read back into its rows of itemTexels_.
  struct ItemsTarget {
    std::shared_ptr<platform::gpu::Texture> drawnInto;
    std::shared_ptr<platform::gpu::Texture> items;
    std::shared_ptr<platform::gpu::TextureMemory> readInto;
  };
  // Encodes the frame's fields, decides its outcome, and encodes the final
  // pass when it needs one; where the drawing over the main player's picture
  // lies within regions, only they are drawn.
  bool encodeFrame(platform::gpu::CommandBuffer& buffer, const std::shared_ptr<platform::gpu::Texture>& final,
                   double seconds, EncodedFrame* frame, std::string* error);
  // Limits the frame's drawing to `regions` of the output (pixels) over
  // frame->picture, deciding between the items and regions outcomes; a
  // Picture still when the regions leave nothing to draw.
  void limitToRegions(platform::gpu::CommandBuffer& buffer, const std::shared_ptr<platform::gpu::Texture>& final,
                      std::vector<platform::gpu::ScissorRect> regions,
                      const std::vector<std::shared_ptr<platform::gpu::Texture>>& sampled,
                      const std::vector<std::uint64_t>& stamps, bool drawnWhole, EncodedFrame* frame);
  // Draws the items alone within `regions` (output pixels), leaving out the `sampled` pictures under them.
  void drawItemsAlone(platform::gpu::CommandBuffer& buffer, const std::shared_ptr<platform::gpu::Texture>& final,
                      const std::vector<platform::gpu::ScissorRect>& regions,
                      const std::vector<std::shared_ptr<platform::gpu::Texture>>& sampled);
  // Records the copy of `into`'s rows from wholeFieldTexture_.
  void copyFieldRows(platform::gpu::CommandBuffer& buffer, const std::shared_ptr<platform::gpu::Texture>& into);
  // The final pass from the field (or progressive) textures into `final`,
  // within `regions` (final texels) when given.
  void encodeFinalPass(platform::gpu::CommandBuffer& buffer, const std::shared_ptr<platform::gpu::Texture>& final,
                       std::optional<std::vector<platform::gpu::ScissorRect>> regions = std::nullopt);
  // Writes every target once, ahead of the first frame.
  void warmUp();
  // Hands over what `finish` gives once the frames ahead of it are handed
  // over: at once when none are queued, else behind them, on the GPU's thread.
  void handOverAfterFramesAhead(std::function<PictureRef()> finish, FrameMade made);
  // The picture with the items of composed frame `from` over it within
  // `regions`; none when the GPU lost them.
  PictureRef withItemsOver(PictureRef picture, const std::vector<platform::gpu::ScissorRect>& regions,
                           std::uint64_t from);
  // Counts off a frame of framesQueued_, once its handler has handed it over.
  void frameHandedOver();
  void logFailure(const std::string& reason);

  std::shared_ptr<render::Device> device_;
  std::shared_ptr<ClipLayerSource> clips_;
  std::shared_ptr<OutputCompositor> compositor_;
  const CVNGraphicContext& graphicContext_;
  render::RenderTarget target_;
  std::shared_ptr<platform::gpu::CommandQueue> commandQueue_;
  std::array<std::shared_ptr<platform::gpu::Texture>, 3> finalTextures_;
  std::uint64_t nextTextureIndex_ = 0;
  // Each holds its field's rows alone.
  std::shared_ptr<platform::gpu::Texture> firstFieldTexture_;
  std::shared_ptr<platform::gpu::Texture> secondaryFieldTexture_;
  // A field whose drawing may read its target is drawn whole here (its
  // storage is made when first drawn into), and its rows then copied into
  // the field's texture.
  std::shared_ptr<platform::gpu::Texture> wholeFieldTexture_;
  std::shared_ptr<platform::gpu::RenderPipelineState> fieldRowsPipeline_;
  std::shared_ptr<platform::gpu::Texture> progressiveRGBATexture_;
  // None on a 'v210' output. Read into on the GPU's thread, one frame at a time.
  std::vector<ItemsTarget> itemsTargets_;
  std::shared_ptr<render::ItemTexels> itemTexels_;
  KeptItems keptItems_;  // rendering queue
  // Composed frames drawn, never reset: no two ever share a number. Rendering queue.
  std::uint64_t composedFrames_ = 0;
  // The composed frame whose items itemTexels_ hold once read back (0: none),
  // and whether a failed frame lost them since the rendering queue last
  // looked: written on the GPU's thread.
  std::atomic<std::uint64_t> itemTexelsFrom_{0};
  std::atomic<bool> itemTexelsLost_{false};
  std::shared_ptr<platform::gpu::RenderPipelineState> finalPipeline_;
  std::shared_ptr<platform::gpu::SamplerState> sampler_;
  std::mutex inFlightMutex_;
  std::condition_variable inFlightChanged_;
  std::size_t framesInFlight_ = 0;  // committed and not read back; guarded by inFlightMutex_
  // Frames, drawn or not, committed and not yet handed over: an undrawn frame
  // queues behind them, and with none is handed over at once. Guarded by inFlightMutex_.
  std::size_t framesQueued_ = 0;
  std::mutex failureLogMutex_;  // failures are noted on the rendering queue and the GPU's thread
  platform::Clock::TimePoint lastFailureLog_{};  // guarded by failureLogMutex_
  std::uint64_t failuresSinceLog_ = 0;           // guarded by failureLogMutex_
};

}  // namespace engine::mixer
