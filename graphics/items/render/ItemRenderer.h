#pragma once
// ItemRenderer: how one item reaches the GPU. It owns the item's drawing
// state (device, texture and its pixel format, sampler and pipeline
// descriptors and the states built from them when marked dirty, shader
// choice, blend factors, primitive type and fill mode, the mask's render pass
// and the copy of its picture, the cairo surface and the queue it is drawn
// on) and the base bodies of the item's drawing operations. Callers reach it
// through the item's renderer(); it calls back the item's overridable hooks
// (render, setupForMetalDevice, getTextureSamplerStateRenderPipelineState…),
// so a subclass still changes how it draws by overriding the item.
//
// Made with its item and owned by it; guarded by the item's
// itemPropertyLock, as is the model's part the drawing reads.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "engine/render/shaders/ShaderBlocks.h"
#include "foundation/geometry/Geometry.h"
#include "foundation/geometry/MatrixMath.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/render/ItemDrawingDescription.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/GpuTypes.h"
#include "platform/gpu/PipelineState.h"
#include "platform/gpu/Texture.h"

typedef struct _cairo cairo_t;

namespace graphics::items {

class CVNCGDrawableObject;
class CVNCoreGraphicContext;
class ItemDrawingQueue;

// A closed quad: a triangle strip, and a line strip back to its start.
inline constexpr std::array<std::uint16_t, 4> kItemFillIndices{0, 1, 2, 3};
inline constexpr std::array<std::uint16_t, 5> kItemStrokeIndices{0, 1, 3, 2, 0};

// The size of the drawing colour attachment 0 of `pass` holds (the whole
// drawing's, for a target holding one field's rows); none without a target.
foundation::Size drawingSize(const platform::gpu::RenderPassDescriptor& pass);
// The scissor in target pixels: `box` through the context, out to whole
// pixels, cut to a target of `target`'s size. None when nothing of it is left.
std::optional<platform::gpu::ScissorRect> scissorInTarget(const engine::CVNGraphicContext* context,
                                                          foundation::Rect box, foundation::Size target);
// The fragment block of an item drawn through the base hooks, at `opacity`.
engine::render::ShaderFragmentBlock baseFragmentUniforms(const CVNCGItem& item, float opacity);

class ItemRenderer {
 public:
  // Colour attachment 0's blend factors, in the GPU's numbering: one over
  // one-minus-source-alpha (premultiplied colour) unless an item says otherwise.
  struct BlendFactors {
    std::uint64_t sourceRGB = 1;
    std::uint64_t sourceAlpha = 1;
    std::uint64_t destinationRGB = 5;
    std::uint64_t destinationAlpha = 5;
    friend bool operator==(const BlendFactors&, const BlendFactors&) = default;
  };

  explicit ItemRenderer(CVNCGItem& item);
  ~ItemRenderer();
  ItemRenderer(const ItemRenderer&) = delete;
  ItemRenderer& operator=(const ItemRenderer&) = delete;

  // Set-up and the states (ItemRenderer.cpp).
  std::shared_ptr<platform::gpu::Device> device() const;
  // A new device runs the item's setupForMetalDevice.
  void setDevice(std::shared_ptr<platform::gpu::Device> device);
  std::uint32_t outputPixelFormat() const { return outputPixelFormat_.load(); }
  // Crossing 'v210' switches the pipeline between RGB10A2 (90) and BGRA (80).
  void setOutputPixelFormat(std::uint32_t format);
  std::int32_t fragmentShaderOperation() const { return fragmentShaderOperation_.load(); }
  // Without a device only the operation is stored; the shaders are picked with one.
  void setFragmentShaderOperation(std::int32_t operation, bool forceUpdate);
  std::shared_ptr<platform::gpu::Texture> texture() const;
  std::uint32_t texturePixelFormat() const { return texturePixelFormat_.load(); }
  // A new pixel format (of the texture or the code) chooses the shaders again.
  void setTexture(std::shared_ptr<platform::gpu::Texture> texture, std::uint32_t pixelFormat);
  foundation::Size tileSize() const;
  // Repeat for a non-zero size, else clamp to the edge.
  void setTileSize(foundation::Size size);
  void setBlendingEnabled(bool enabled);
  BlendFactors blendFactors() const;
  // A change marks the pipeline for rebuilding.
  void setBlendFactors(BlendFactors factors);
  void setVertexFunction(std::shared_ptr<const platform::gpu::Function> function);
  void setFragmentFunction(std::shared_ptr<const platform::gpu::Function> function);
  void setMinFilter(platform::gpu::SamplerFilter filter);
  void setMagFilter(platform::gpu::SamplerFilter filter);
  platform::gpu::SamplerDescriptor samplerDescriptor() const;
  platform::gpu::RenderPipelineDescriptor renderPipelineDescriptor() const;
  bool samplerStateIsDirty() const { return samplerStateIsDirty_.load(); }
  bool renderPipelineStateIsDirty() const { return renderPipelineStateIsDirty_.load(); }
  // Built when dirty; a failed build logs, keeps the previous state and stays dirty.
  std::shared_ptr<platform::gpu::SamplerState> samplerState();
  std::shared_ptr<platform::gpu::RenderPipelineState> renderPipelineState();
  std::shared_ptr<platform::gpu::RenderPipelineState> renderPipelineStateForTransitions();
  std::shared_ptr<platform::gpu::RenderPipelineState> selectionRenderPipelineState();
  std::shared_ptr<platform::gpu::RenderPipelineState> thumbnailRenderPipelineState();

  // What the shaders are handed besides the texture; under the item's lock,
  // as a loading queue changes them while the renderer draws.
  bool invertRB() const { return invertRB_.load(); }
  void setInvertRB(bool invert) { invertRB_ = invert; }
  double cutOff() const { return cutOff_.load(); }
  void setCutOff(double cutOff) { cutOff_ = cutOff; }
  std::uint64_t primitiveType() const;
  void setPrimitiveType(std::uint64_t type);
  std::uint64_t triangleFillMode() const;
  void setTriangleFillMode(std::uint64_t mode);

  // The drawing (ItemRendererDrawing.cpp).
  // The quad as the item's render draws it, through `pipeline` (the item's own when null).
  void renderQuad(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                  platform::gpu::RenderPassDescriptor& pass,
                  std::shared_ptr<platform::gpu::RenderPipelineState> pipeline);
  // The one place an item encodes a draw: `indices` into `vertices` (the fill
  // or stroke list when empty), clipped to `scissorBox` when it applies.
  void renderUsingVertices(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                           platform::gpu::RenderPassDescriptor& pass, std::span<const ItemVertex> vertices,
                           std::span<const std::uint16_t> indices, platform::gpu::TriangleFillMode fillMode,
                           platform::gpu::PrimitiveType primitiveType, float opacity,
                           std::shared_ptr<platform::gpu::RenderPipelineState> overriddenPipelineState,
                           const foundation::Matrix4x4& matrix, foundation::Rect scissorBox);
  // The same draw described, not encoded: where it lands and what it takes.
  void describeUsingVertices(ItemDrawingDescription& description, std::span<const ItemVertex> vertices,
                             std::span<const std::uint16_t> indices, platform::gpu::TriangleFillMode fillMode,
                             platform::gpu::PrimitiveType primitiveType, float opacity,
                             std::shared_ptr<platform::gpu::RenderPipelineState> overriddenPipelineState,
                             const foundation::Matrix4x4& matrix, foundation::Rect scissorBox);
  void clearDidPerformLastDrawRequest() { didPerformLastDrawRequest_ = false; }
  bool shouldRenderInMaskingTexture() const { return shouldRenderInMaskingTexture_.load(); }
  void setShouldRenderInMaskingTexture(bool flag) { shouldRenderInMaskingTexture_ = flag; }

  // Content drawn with cairo (ItemRendererCairo.cpp): the item is not drawn
  // until its first drawing is done; with a queue of its own each drawing
  // cancels those still waiting.
  bool requiresCoreGraphicContext() const;
  void setRequiresCoreGraphicContext(bool requiresContext, bool requiresDrawingOperationQueue);
  std::shared_ptr<CVNCoreGraphicContext> coreGraphicContext() const;
  void setDrawingBlock(std::function<void(cairo_t*)> block);
  void setDrawer(std::shared_ptr<CVNCGDrawableObject> drawer);

 private:
  // The base bodies of the item's drawing hooks: only the item calls them, so
  // a caller always reaches a subclass's override through the item.
  friend class CVNCGItem;
  void setupForMetalDevice();
  void render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
              platform::gpu::RenderPassDescriptor& pass);
  void describe(ItemDrawingDescription& description);
  void getTextureSamplerStateRenderPipelineState(std::shared_ptr<platform::gpu::Texture>* texture,
                                                 std::shared_ptr<platform::gpu::SamplerState>* sampler,
                                                 std::shared_ptr<platform::gpu::RenderPipelineState>* pipeline,
                                                 const engine::CVNGraphicContext* context);
  void setVerticesDataInRenderCommandEncoder(platform::gpu::RenderCommandEncoder& encoder,
                                             std::span<const ItemVertex> vertices);
  void setFragmentUniformsInRenderCommandEncoder(platform::gpu::RenderCommandEncoder& encoder, float opacity);
  void renderSelection(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                       platform::gpu::RenderPassDescriptor& pass);
  bool didPerformLastDrawRequest() const { return didPerformLastDrawRequest_.load(); }
  // Whether render draws the item's own quad: shown, on air, not drawn by its mask.
  bool drawsOwnQuad() const;
  // The pipeline a masked item is drawn with into its mask's picture; none otherwise.
  std::shared_ptr<platform::gpu::RenderPipelineState> ownQuadPipeline();
  // What a draw through renderUsingVertices takes, under the item's lock;
  // none when it draws nothing. A cairo drawing waiting is uploaded first.
  std::optional<ItemDrawingDescription::Draw> drawOf(const engine::CVNGraphicContext* context, foundation::Size target,
                                                     std::span<const ItemVertex> vertices,
                                                     std::span<const std::uint16_t> indices,
                                                     platform::gpu::TriangleFillMode fillMode,
                                                     platform::gpu::PrimitiveType primitiveType, float opacity,
                                                     std::shared_ptr<platform::gpu::RenderPipelineState> overridden,
                                                     const foundation::Matrix4x4& matrix, foundation::Rect scissorBox);
  void updateTexture();

  // "Draw item <name> (<type>)", made again only when the item's name stamp changes.
  const std::string& drawLabel();
  // The mask's picture copied into a texture of its own (ItemRendererDrawing.cpp).
  std::shared_ptr<platform::gpu::Texture> copiedForMasking(const std::shared_ptr<platform::gpu::Texture>& picture,
                                                           ItemCommandBuffer& buffer);
  std::recursive_mutex& lock() const { return item_.itemPropertyLock(); }

  CVNCGItem& item_;  // the owner

  std::shared_ptr<platform::gpu::Device> device_;
  std::shared_ptr<platform::gpu::Texture> texture_;
  std::atomic<std::uint32_t> texturePixelFormat_{0};
  std::atomic<std::uint32_t> outputPixelFormat_{0};
  std::atomic<std::int32_t> fragmentShaderOperation_{1};
  foundation::Size tileSize_;
  platform::gpu::SamplerDescriptor sampler_;
  std::shared_ptr<platform::gpu::SamplerState> samplerState_;
  std::atomic<bool> samplerStateIsDirty_{true};
  // Blend factors come from blendFactors_ when built.
  platform::gpu::RenderPipelineDescriptor pipeline_;
  BlendFactors blendFactors_;
  std::shared_ptr<platform::gpu::RenderPipelineState> pipelineState_;
  std::shared_ptr<platform::gpu::RenderPipelineState> transitionsState_;
  std::shared_ptr<platform::gpu::RenderPipelineState> selectionState_;
  std::shared_ptr<platform::gpu::RenderPipelineState> thumbnailState_;
  std::atomic<bool> renderPipelineStateIsDirty_{true};
  std::atomic<bool> invertRB_{false};
  std::atomic<double> cutOff_{1.0};
  std::uint64_t primitiveType_ = 4;  // triangle strip
  std::uint64_t triangleFillMode_ = 0;

  std::atomic<bool> didPerformLastDrawRequest_{false};
  std::atomic<bool> shouldRenderInMaskingTexture_{false};
  // The item's name stamp drawLabel_ was made at; none before the first draw.
  std::optional<std::uint64_t> drawLabelStamp_;
  std::string drawLabel_;
  std::unique_ptr<platform::gpu::RenderPassDescriptor> maskingPass_;
  // A mask draws its item into a copy of its picture, never into the picture itself.
  std::shared_ptr<platform::gpu::Texture> maskingTexture_;
  std::shared_ptr<platform::gpu::SamplerState> maskCopySampler_;

  bool requiresCoreGraphicContext_ = false;
  std::shared_ptr<CVNCoreGraphicContext> coreGraphicContext_;
  std::function<void(cairo_t*)> drawingBlock_;
  std::shared_ptr<CVNCGDrawableObject> drawer_;
  // Joined when the item goes; its drawings reach the item only weakly.
  std::shared_ptr<ItemDrawingQueue> drawingQueue_;
};

}  // namespace graphics::items
