#pragma once
// CVNSelectionItem: the editor's selection overlay, a built-in item the
// renderer draws every frame. A translucent fill with an outline over its
// frame and, when asked, eight square resize trackers at the corners and edge
// midpoints that stay 9 pixels wide at any zoom. Its colours are set on the
// main thread while the renderer draws, so they are read and written under a
// lock of their own; the trackers are placed from the frame each frame.

#include <array>
#include <atomic>
#include <mutex>

#include "graphics/items/base/CVNCGItem.h"

namespace graphics::items {

inline constexpr std::size_t kSelectionTrackerCount = 8;

class CVNSelectionItem : public CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;

  foundation::Color strokeColor() const;
  void setStrokeColor(const foundation::Color& color);
  foundation::Color fillColor() const override;
  void setFillColor(const foundation::Color& color) override;
  bool renderTrackers() const { return renderTrackers_.load(); }
  // Takes effect for an item set up for its device afterwards: the trackers'
  // index lists are made only then.
  void setRenderTrackers(bool render) { renderTrackers_ = render; }

  void setupIndexBuffers() override;
  // The selection frame is not rounded.
  foundation::Rect validRectWithRect(foundation::Rect rect) const override { return rect; }
  // An editor's outline and handles: not described.
  void describe(ItemDrawingDescription& description) override;
  void render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
              platform::gpu::RenderPassDescriptor& pass) override;

 protected:
  void init() override;

 private:
  mutable std::mutex colorsMutex_;
  foundation::Color strokeColor_;  // guarded by colorsMutex_
  foundation::Color fillColor_;    // guarded by colorsMutex_
  std::atomic<bool> renderTrackers_{false};
  // Renderer's; four vertices a tracker square.
  std::array<ItemVertex, kSelectionTrackerCount * kItemQuadVertexCount> trackerVertices_{};
  std::atomic<bool> hasTrackerIndexBuffers_{false};
};

}  // namespace graphics::items
