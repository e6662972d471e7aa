// CVNCGItem: content drawn with cairo into a surface shown as the item's
// texture, drawn on the item's own queue (or a global one).
#include "graphics/items/base/CVNCGItem.h"

#include <utility>

#include "foundation/log/CVNLogController.h"
#include "graphics/items/render/CVNCoreGraphicContext.h"
#include "graphics/items/render/ItemDrawingQueue.h"
#include "graphics/items/render/ItemGpuState.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/PixelFormat.h"

namespace graphics::items {

// With requiresContext false only the flag changes: an existing queue stays and the render flag is
// left alone. With true the item stops rendering until a drawing finishes and updateTexture()'s
// task turns it on again.
void CVNCGItem::setRequiresCoreGraphicContext(bool requiresContext, bool requiresDrawingOperationQueue) {
  std::lock_guard guard(itemPropertyLock_);
  requiresCoreGraphicContext_ = requiresContext;
  if (!requiresContext) return;
  setShouldRender(false);
  // A queue is made once and kept, so repeated calls don't swap it while drawings wait on it.
  // Without one, updateTexture() uses the global queue.
  if (requiresDrawingOperationQueue && !drawingQueue_) {
    drawingQueue_ = std::make_shared<ItemDrawingQueue>("CVNCGItem drawing queue");
  }
}

std::shared_ptr<CVNCoreGraphicContext> CVNCGItem::coreGraphicContext() const {
  std::lock_guard guard(itemPropertyLock_);
  return gpu_ ? gpu_->coreGraphicContext : nullptr;
}

// Storing a block draws nothing by itself; the next updateTexture() copies it.
void CVNCGItem::setDrawingBlock(std::function<void(cairo_t*)> block) {
  std::lock_guard guard(itemPropertyLock_);
  drawingBlock_ = std::move(block);
}

void CVNCGItem::setDrawer(std::shared_ptr<CVNCGDrawableObject> drawer) {
  std::lock_guard guard(itemPropertyLock_);
  drawer_ = std::move(drawer);
}

std::optional<std::string> CVNCGItem::drawingSurfaceError() const {
  std::lock_guard guard(identityMutex_);
  return drawingSurfaceError_;
}

void CVNCGItem::setDrawingSurfaceError(std::optional<std::string> error) {
  std::optional<std::string> old;
  {
    std::lock_guard guard(identityMutex_);
    if (drawingSurfaceError_ == error) return;
    // The old value is kept so that observers can be told after identityMutex_ is released; one
    // that calls drawingSurfaceError() would otherwise lock it twice.
    old = std::exchange(drawingSurfaceError_, error);
  }
  const auto value = [](const std::optional<std::string>& text) {
    return text ? platform::Value(*text) : platform::Value();
  };
  didChangeValueForKey("errorDescription", value(old), value(error));
}

void CVNCGItem::updateTexture() {
  std::shared_ptr<CVNCoreGraphicContext> context;
  std::shared_ptr<ItemDrawingQueue> queue;
  foundation::Size size;
  std::function<void(cairo_t*)> block;
  std::shared_ptr<CVNCGDrawableObject> drawer;
  {
    std::lock_guard guard(itemPropertyLock_);
    // coreGraphicContext() takes itemPropertyLock_ again on this thread, so the lock has to be
    // recursive.
    context = coreGraphicContext();
    if (!requiresCoreGraphicContext_ || !gpuDevice() || !context) return;
    // The drawing works from these copies: it may run after the item changed or went.
    size = tileSize_.width != 0 || tileSize_.height != 0 ? tileSize_ : geometry_.frame.size;
    block = drawingBlock_;
    drawer = drawer_;
    queue = drawingQueue_;
  }
  // Bounded by the output before any pixel is reserved: sizes come from
  // project files and REST. The item the project lists carries the error,
  // also for the parts of a text drawn by sub-items.
  CVNCGItem* listed = this;
  while (listed->superItem() != nullptr) listed = listed->superItem();
  const ItemProject* project = listed->project();
  // Without a project the check gets an empty output size.
  if (auto tooLarge = surfaceSizeErrorForOutput(size, project ? project->displaySize() : foundation::Size{})) {
    setShouldRender(false);
    // Logged only when the text differs from the error already held, so repeated updates at the
    // same bad size don't fill the log.
    if (listed->drawingSurfaceError() != tooLarge) {
      foundation::CVNLogController::sharedLogController().logMessageWithLevel(0, true,
                                                                              "GRV: CGItem: Error " + *tooLarge);
    }
    listed->setDrawingSurfaceError(std::move(tooLarge));
    return;
  }
  listed->setDrawingSurfaceError(std::nullopt);
  std::weak_ptr<CVNCGItem> weakItem = weak_from_this();
  // The context is held strongly but the item weakly, so a waiting drawing doesn't keep the item
  // alive.
  auto drawing = [weakItem, context, size, block = std::move(block), drawer = std::move(drawer)] {
    std::string error;
    // A failure here is only logged: drawingSurfaceError() stays empty and the item's render flags
    // stay as they were.
    if (!context->updateCGContextAndBufferWithSize(size, &error)) {
      foundation::CVNLogController::sharedLogController().logMessageWithLevel(0, true, "GRV: CGItem: Error " + error);
      return;
    }
    // The strong reference ends with this if, so the item may go away during the drawing and has
    // to be locked again afterwards.
    if (auto item = weakItem.lock()) {
      item->setTextureTexturePixelFormat(context->texture(), platform::media::kPixelFormat32RGBA);
    } else {
      return;
    }
    // An empty block leaves the one the context already has, whereas the drawer is always
    // replaced, even by null.
    if (block) context->setDrawingBlock(block);
    context->setDrawer(drawer);
    context->performDrawing();
    if (auto item = weakItem.lock()) {
      // Set only after performDrawing() returns, so the item isn't shown before its content has
      // been drawn.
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
