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
// Each field is described before it is drawn, and goes out as the
// description allows: nothing drawn on a Y'CbCr output as black; the main
// player's picture alone (in the output's format and size) as that picture;
// items over it within some regions, on a '2vuy', 'BGRA' or 'RGBA' output,
// drawn alone there in 8 bits over transparent, read back and composed on the
// processor over its picture's rows; anything else drawn whole. A field's
// items are drawn again only where one differs (by its stamp or rectangles)
// from those its rows of the items' texels hold. A frame whose fields
// all go out undrawn alike is their picture (or none: black) itself; one
// with a field drawn whole runs the final pass and is read back whole, the
// other fields' rows then written from their pictures; any other is made on
// the processor from its fields' pictures and items. Frames are committed
// without waiting, so the GPU may be making up to three (one per final
// texture) while the next is encoded; each is handed over, in order, once
// read back. Every target is written once before the first frame, so that
// the first frame drawn whole (a transition's) does not also pay for touching
// their storage; an undrawn frame waits only for the frames ahead of it,
// never for that work.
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
  using Regions = std::vector<platform::gpu::ScissorRect>;
  // How a field goes out, decided from its description before it is drawn.
  enum class FieldKind {
    // Nothing drawn on a Y'CbCr output: black rows, nothing recorded.
    Black,
    // The main player's picture alone: its rows, nothing recorded.
    Picture,
    // Items over the picture within regions: drawn alone into the field's
    // items target (or kept there), composed over the picture's rows.
    Items,
    // Drawn whole into the field's texture, for the final pass.
    Whole,
  };
  struct PlannedField {
    FieldKind kind = FieldKind::Whole;
    PictureRef picture;  // Picture and Items
    platform::gpu::DrawingRows rows = platform::gpu::DrawingRows::All;  // the frame's rows it holds
    Regions regions;  // Items: output pixels
    std::vector<OutputCompositor::DrawingOver> drawingsOver;  // Items
    // Items: the composed frame whose read-back its rows of the texels hold.
    std::uint64_t itemsFrom = 0;
  };
  // What goes out for a frame, decided as its fields are encoded.
  enum class FrameOutcome {
    // The main player's picture alone, in the output's format and size: sent undrawn.
    Picture,
    // Nothing drawn on a Y'CbCr output: none is sent (black), undrawn.
    Black,
    // Made on the processor from its fields' pictures (or black rows), with
    // their items read back now or kept from an earlier frame over them.
    Composed,
    // The final pass read back whole, its fields not drawn whole then written
    // as Composed writes them.
    DrawnWhole,
  };
  struct EncodedFrame {
    FrameOutcome outcome = FrameOutcome::DrawnWhole;
    std::vector<PlannedField> fields;
    // Fields whose items this frame draws and reads back (their index in `fields`).
    std::vector<std::size_t> itemsDrawn;
  };
  // What each field's rows of itemTexels_ hold, as the rendering queue last
  // had them drawn: its items' drawings and regions, by composed frame
  // `frame` (0: nothing kept).
  struct KeptItems {
    std::vector<OutputCompositor::DrawingOver> drawingsOver;
    Regions regions;
    std::uint64_t frame = 0;
  };
  // Where a field's items alone are drawn: `items` in 8 bits, read back into
  // its rows of itemTexels_.
  struct ItemsTarget {
    std::shared_ptr<platform::gpu::Texture> items;
    std::shared_ptr<platform::gpu::TextureMemory> readInto;
  };
  // Steps the clips, describes and encodes the frame's fields, decides its
  // outcome, and encodes the final pass when it needs one.
  bool encodeFrame(platform::gpu::CommandBuffer& buffer, const std::shared_ptr<platform::gpu::Texture>& final,
                   double seconds, EncodedFrame* frame, std::string* error);
  // How field `index` of the frame (holding `rows`) goes out, from its description.
  PlannedField planField(const OutputCompositor::FieldOverlay& overlay, std::size_t index,
                         platform::gpu::DrawingRows rows, bool drawnWhole) const;
  // Records the field as planned, into `into` when drawn whole; false, with
  // the reason, when the compositor cannot draw it.
  bool encodeField(platform::gpu::CommandBuffer& buffer, PlannedField& field, std::size_t index,
                   const std::shared_ptr<platform::gpu::Texture>& into, bool drawnWhole, EncodedFrame* frame,
                   std::string* error);
  // Where field `index`'s items must be drawn again: where their drawings
  // differ from those its texels hold (nowhere when none does), or all their
  // regions when the texels hold nothing of some of them.
  Regions regionsToDraw(const PlannedField& field, std::size_t index) const;
  static FrameOutcome outcomeOf(const std::vector<PlannedField>& fields, bool itemsDrawn);
  // Records the copy of `into`'s rows from wholeFieldTexture_.
  void copyFieldRows(platform::gpu::CommandBuffer& buffer, const std::shared_ptr<platform::gpu::Texture>& into);
  // The final pass from the field (or progressive) textures into `final`.
  void encodeFinalPass(platform::gpu::CommandBuffer& buffer, const std::shared_ptr<platform::gpu::Texture>& final);
  // Writes every target once, ahead of the first frame.
  void warmUp();
  // Hands over what `finish` gives once the frames ahead of it are handed
  // over: at once when none are queued, else behind them, on the GPU's thread.
  void handOverAfterFramesAhead(std::function<PictureRef()> finish, FrameMade made);
  // Writes the rows of the fields not drawn whole from their pictures (black rows without one).
  static bool writeUndrawnFields(platform::media::PixelBuffer& picture, const std::vector<PlannedField>& fields);
  // `picture` with its fields' items composed over their rows; none when the
  // GPU lost them or they could not be composed.
  PictureRef withItemsOver(PictureRef picture, const std::vector<PlannedField>& fields);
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
  // A field each; none on a 'v210' output. Read into on the GPU's thread, one frame at a time.
  std::vector<ItemsTarget> itemsTargets_;
  std::shared_ptr<render::ItemTexels> itemTexels_;
  std::array<KeptItems, 2> keptItems_;  // a field each; rendering queue
  // Composed frames drawn, never reset: no two ever share a number. Rendering queue.
  std::uint64_t composedFrames_ = 0;
  // The composed frame whose items each field's rows of itemTexels_ hold once
  // read back (0: none), and whether a failed frame lost them since the
  // rendering queue last looked: written on the GPU's thread.
  std::array<std::atomic<std::uint64_t>, 2> itemTexelsFrom_{};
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
