// The editor's overlays: the current selection with its trackers, the
// rectangle being dragged out to select or to create an item, the anchor
// point of each selected item; and the main player's overlay item.
#include "graphics/projects/render/CVNCGCompositionRenderer.h"

namespace graphics::projects::render {

namespace {

std::shared_ptr<items::CVNSelectionItem> selectionItem(const char* name, bool renderTrackers) {
  auto item = items::CVNCGItem::createWithFrame<items::CVNSelectionItem>({});
  item->setDisplayName(name);
  // Trackers need their index lists, which the item makes when it gets its device.
  item->setRenderTrackers(renderTrackers);
  return item;
}

}  // namespace

void CVNCGCompositionRenderer::createAndAddCurrentSelection() {
  if (currentSelectionItem_) return;
  currentSelectionItem_ = selectionItem("Current SelectionItem", true);
  adopt(currentSelectionItem_);
  addForegroundItem(currentSelectionItem_);
}

void CVNCGCompositionRenderer::createAndAddDraggingSelection() {
  if (draggingSelectionItem_) return;
  draggingSelectionItem_ = selectionItem("Dragging Selection", false);
  adopt(draggingSelectionItem_);
  addForegroundItem(draggingSelectionItem_);
}

void CVNCGCompositionRenderer::createAndAddDraggingCreationItem() {
  if (draggingCreationItem_) return;
  draggingCreationItem_ = selectionItem("Dragging Creation Item", false);
  draggingCreationItem_->setFillColor(foundation::Color::calibratedRGB(231 / 255.0, 0.4, 39 / 255.0, 0.1));
  draggingCreationItem_->setStrokeColor(foundation::Color::calibratedRGB(231 / 255.0, 0.4, 39 / 255.0, 1.0));
  adopt(draggingCreationItem_);
  addForegroundItem(draggingCreationItem_);
}

void CVNCGCompositionRenderer::createMainQueuePlayerOverlayItem() {
  if (mainQueuePlayerOverlayItem_) return;
  // The mode's stored width, not its display width.
  foundation::Size size;
  if (displayMode_) size = {static_cast<double>(displayMode_->width()), static_cast<double>(displayMode_->height())};
  mainQueuePlayerOverlayItem_ = items::CVNCGItem::createWithFrame({{0, 0}, size});
  mainQueuePlayerOverlayItem_->setDisplayName("Main Queue Player Overlay");
  mainQueuePlayerOverlayItem_->setStayForever(true);
  mainQueuePlayerOverlayItem_->setShouldRender(false);
  adopt(mainQueuePlayerOverlayItem_);
}

bool CVNCGCompositionRenderer::isDrawnAfterSelections(const ItemRef& item) const {
  return item && (item == currentSelectionItem_ || item == draggingSelectionItem_);
}

bool CVNCGCompositionRenderer::isSelectionOverlay(const ItemRef& item) const {
  return isDrawnAfterSelections(item) || (item && item == draggingCreationItem_);
}

void CVNCGCompositionRenderer::renderSelections(const engine::CVNGraphicContext& context,
                                                items::ItemCommandBuffer& buffer,
                                                platform::gpu::RenderPassDescriptor& pass,
                                                const std::vector<ItemRef>& selected) {
  for (const auto& item : selected) {
    if (item->isHidden()) continue;
    item->renderSelection(&context, buffer, pass);
    if (anchorPointItem_) {
      const foundation::Point anchor = item->anchorPoint();
      anchorPointItem_->setTranslationX(static_cast<float>(anchor.x));
      anchorPointItem_->setTranslationY(static_cast<float>(anchor.y));
      anchorPointItem_->render(&context, buffer, pass);
    }
  }
  if (currentSelectionItem_) {
    // One selected item lends its own colour; several get the default.
    currentSelectionItem_->setStrokeColor(selected.size() == 1 ? selected.front()->selectionColor()
                                                               : items::CVNCGItem::defaultSelectionStrokeColor());
  }
  for (const auto& overlay : {currentSelectionItem_, draggingSelectionItem_}) {
    if (overlay) overlay->render(&context, buffer, pass);
  }
}

}  // namespace graphics::projects::render
