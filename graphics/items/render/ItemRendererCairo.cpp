// ItemRenderer: content drawn with cairo into a surface shown as the item's
// texture, drawn on the item's own queue (or a global one).
#include "graphics/items/render/ItemRenderer.h"

#include <utility>

#include "foundation/log/CVNLogController.h"
#include "graphics/items/render/CVNCoreGraphicContext.h"
#include "graphics/items/render/ItemDrawingQueue.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/PixelFormat.h"

namespace graphics::items {

bool ItemRenderer::requiresCoreGraphicContext() const {
  std::lock_guard guard(lock());
  return requiresCoreGraphicContext_;
}

void ItemRenderer::setRequiresCoreGraphicContext(bool requiresContext, bool requiresDrawingOperationQueue) {
  std::lock_guard guard(lock());
  requiresCoreGraphicContext_ = requiresContext;
  if (!requiresContext) return;
  item_.setShouldRender(false);
  if (requiresDrawingOperationQueue && !drawingQueue_) {
    drawingQueue_ = std::make_shared<ItemDrawingQueue>("CVNCGItem drawing queue");
  }
}

std::shared_ptr<CVNCoreGraphicContext> ItemRenderer::coreGraphicContext() const {
  std::lock_guard guard(lock());
  return coreGraphicContext_;
}

void ItemRenderer::setDrawingBlock(std::function<void(cairo_t*)> block) {
  std::lock_guard guard(lock());
  drawingBlock_ = std::move(block);
}

void ItemRenderer::setDrawer(std::shared_ptr<CVNCGDrawableObject> drawer) {
  std::lock_guard guard(lock());
  drawer_ = std::move(drawer);
}

void ItemRenderer::updateTexture() {
  std::shared_ptr<CVNCoreGraphicContext> context;
  std::shared_ptr<ItemDrawingQueue> queue;
  foundation::Size size;
  std::function<void(cairo_t*)> block;
  std::shared_ptr<CVNCGDrawableObject> drawer;
  {
    std::lock_guard guard(lock());
    context = coreGraphicContext_;
    if (!requiresCoreGraphicContext_ || !device_ || !context) return;
    // The drawing works from these copies: it may run after the item changed or went.
    size = tileSize_.width != 0 || tileSize_.height != 0 ? tileSize_ : item_.frame().size;
    block = drawingBlock_;
    drawer = drawer_;
    queue = drawingQueue_;
  }
  // Bounded by the output before any pixel is reserved: sizes come from
  // project files and REST. The item the project lists carries the error,
  // also for the parts of a text drawn by sub-items.
  CVNCGItem* listed = &item_;
  while (listed->superItem() != nullptr) listed = listed->superItem();
  const ItemProject* project = listed->project();
  if (auto tooLarge = surfaceSizeErrorForOutput(size, project ? project->displaySize() : foundation::Size{})) {
    item_.setShouldRender(false);
    if (listed->drawingSurfaceError() != tooLarge) {
      foundation::CVNLogController::sharedLogController()->logMessageWithLevel(0, true,
                                                                               "GRV: CGItem: Error " + *tooLarge);
    }
    listed->setDrawingSurfaceError(std::move(tooLarge));
    return;
  }
  listed->setDrawingSurfaceError(std::nullopt);
  std::weak_ptr<CVNCGItem> weakItem = item_.weak_from_this();
  auto drawing = [weakItem, context, size, block = std::move(block), drawer = std::move(drawer)] {
    std::string error;
    if (!context->updateCGContextAndBufferWithSize(size, &error)) {
      foundation::CVNLogController::sharedLogController()->logMessageWithLevel(0, true, "GRV: CGItem: Error " + error);
      return;
    }
    if (auto item = weakItem.lock()) {
      item->renderer().setTexture(context->texture(), platform::media::kPixelFormat32RGBA);
    } else {
      return;
    }
    if (block) context->setDrawingBlock(block);
    context->setDrawer(drawer);
    context->performDrawing();
    if (auto item = weakItem.lock()) {
      item->setIsReadyForPlayback(true);
      item->setShouldRender(true);
    }
  };
  if (queue) {
    queue->replaceWaiting(std::move(drawing));
  } else {
    platform::DispatchQueue::global().async(std::move(drawing));
  }
}

}  // namespace graphics::items
