#pragma once
// CVNTextSubItem: the graphics item that shows one text component. Its
// texture is the component drawn with cairo on one of a few strands shared by
// all words (a word's drawings in order, no queue per word); it stays hidden
// until that drawing is done (the base class then marks it ready), unless a
// smile item stands in for the text.
//
// cairo's surfaces reach the GPU as BGRA already, so unlike other drawn
// textures no red/blue swap is asked for.
//
// Threads: the component is set once by the text item's layout; the linked
// item is read and written under the item property lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/CVNCGItemDelegate.h"
#include "graphics/items/text/layout/CVNTextComponent.h"
#include "platform/dispatch/StrandQueue.h"

namespace graphics::items {

class CVNTextSubItem : public CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;

  // A sub item drawn with cairo on a queue of its own, showing `component`,
  // its frame anchored at `anchorPoint` (else as setTextComponent anchors it).
  static std::shared_ptr<CVNTextSubItem> createWithComponent(std::shared_ptr<CVNTextComponent> component,
                                                             std::optional<foundation::Point> anchorPoint = {});

  std::shared_ptr<CVNTextComponent> textComponent() const;
  // Frame at the component's texture frame (anchor at its minimum corner),
  // its linked item and animations, hidden without a smile, redrawn.
  void setTextComponent(std::shared_ptr<CVNTextComponent> component);
  std::shared_ptr<CVNCGItem> linkedItem() const;
  void setLinkedItem(std::shared_ptr<CVNCGItem> item);
  // A delegate the sub item keeps alive: a drawing that ends after the text
  // item went still reports to something that exists.
  void setOwnedDelegate(std::shared_ptr<CVNCGItemDelegate> delegate);
  // Move the component's origin and the frame with it.
  void setStringMinX(double x);
  void setStringMinY(double y);

  foundation::Rect validRectWithRect(foundation::Rect rect) const override { return rect; }
  // Draws the component on the sub item's strand. A surface cairo refuses is
  // logged and reported ready undrawn, so a layout waiting for it still switches.
  void updateTexture() override;
  void prepareForTime(double time) override;
  bool isReadyForPlayback() const override;
  void setIsReadyForPlayback(bool ready) override;
  bool shouldRenderAtTime(double time) const override;
  void render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
              platform::gpu::RenderPassDescriptor& pass) override;
  // A smile shows its item's picture: the item is prepared for the time the
  // sub item is ready for, then its texture, sampler and pipeline are drawn.
  void getTextureSamplerStateRenderPipelineState(std::shared_ptr<platform::gpu::Texture>* texture,
                                                 std::shared_ptr<platform::gpu::SamplerState>* sampler,
                                                 std::shared_ptr<platform::gpu::RenderPipelineState>* pipeline,
                                                 const engine::CVNGraphicContext* context) override;
  bool shouldInvertRB() const override;
  std::string defaultDisplayName() const override { return "TextSubItem"; }

  // Counts, across all sub items, the changes to what a word shows: a
  // drawing done, a component, smile or visibility set. Unchanged, nothing a
  // word shows has changed since it was read (read it before looking).
  static std::uint64_t showingChanges();
  // A drawing of its component is queued and not done yet: what the word
  // shows is about to change.
  bool isDrawing() const { return drawingsQueued_.load() > 0; }

 private:
  // Runs the drawing asked for and not yet done on this thread, so the frame
  // being prepared shows it.
  void finishDrawing();
  void showComponent(std::shared_ptr<CVNTextComponent> component, std::optional<foundation::Point> anchorPoint);
  static void noteShowingChange();

  std::shared_ptr<CVNTextComponent> component_;  // guarded by itemPropertyLock()
  std::shared_ptr<CVNCGItem> linkedItem_;        // guarded by itemPropertyLock()
  std::shared_ptr<CVNCGItemDelegate> ownedDelegate_;  // set once, before drawing
  // A redraw asked for by prepareForTime and not yet done: one at a time.
  std::atomic<bool> redrawPending_{false};
  // Drawings queued on the strand and not done.
  std::atomic<int> drawingsQueued_{0};
  // One of the shared drawing strands, picked by the first drawing.
  platform::StrandQueue* strand_ = nullptr;  // guarded by itemPropertyLock()
};

// The sub items of one line and how far they reach (largest maximum x and y)
// before the line was placed.
class CVNCGTextLine {
 public:
  // Reaches at least as far as `frame`, where a texture of the line sits
  // before the line is placed.
  void extendTo(const foundation::Rect& frame);
  void addItem(std::shared_ptr<CVNTextSubItem> item) { items_.push_back(std::move(item)); }
  const std::vector<std::shared_ptr<CVNTextSubItem>>& items() const { return items_; }
  double width() const { return width_; }
  double height() const { return height_; }

 private:
  std::vector<std::shared_ptr<CVNTextSubItem>> items_;
  double width_ = 0;
  double height_ = 0;
};

}  // namespace graphics::items
