// CVNCGItem: where the drawing puts the item: its matrix, whether its
// scissor box applies, and the editor's outline moved ahead of the frame.
#include <atomic>

#include "graphics/items/base/CVNCGItem.h"

namespace graphics::items {

namespace {

std::atomic<int> overriddenScissorValue{-1};

}  // namespace

void CVNCGItem::setOverriddenScissor(int value) { overriddenScissorValue.store(value); }

int CVNCGItem::overriddenScissor() { return overriddenScissorValue.load(); }

bool CVNCGItem::shouldApplyScissor() const {
  const int overridden = overriddenScissor();
  if (overridden == 1) return true;
  if (overridden != -1) return false;
  const foundation::Rect box = scissorBox();
  return !(box == kNoScissorBox || box == frame());
}

foundation::Matrix4x4 CVNCGItem::modelViewMatrix() const {
  // The parent's lock under the child's: wherever a parent takes its
  // children's locks (a text and its words), a child is drawn only with the
  // parent's lock already held, so the order stays parent first.
  std::lock_guard guard(itemPropertyLock_);
  const foundation::Matrix4x4 parent = superItem_ ? superItem_->modelViewMatrix() : foundation::kMatrix4x4Identity;
  return parent * localMatrix();
}

foundation::Matrix4x4 CVNCGItem::localMatrix() const {
  std::lock_guard guard(itemPropertyLock_);
  const Transform& t = transform_;
  return foundation::Matrix4x4Translation(t.translationX, t.translationY, t.translationZ) *
         foundation::Matrix4x4Scale(t.scalingX, t.scalingY, t.scalingZ) *
         foundation::Matrix4x4Rotation(t.rotationX, 1, 0, 0) * foundation::Matrix4x4Rotation(t.rotationY, 0, 1, 0) *
         foundation::Matrix4x4Rotation(t.rotationZ, 0, 0, 1);
}

bool CVNCGItem::shouldRenderTextureWhenRenderingSelection() const { return frame() != selectionRect(); }

foundation::Point CVNCGItem::selectionTranslation() const {
  if (superItem_ != nullptr) return superItem_->selectionTranslation();
  std::lock_guard guard(itemPropertyLock_);
  return {geometry_.selectionRect.origin.x - geometry_.frame.origin.x,
          geometry_.selectionRect.origin.y - geometry_.frame.origin.y};
}

foundation::Rect CVNCGItem::selectionScissorBox() const {
  foundation::Rect box = scissorBox();
  if (box == kNoScissorBox) return box;
  const foundation::Point translation = selectionTranslation();
  box.origin.x += translation.x;
  box.origin.y += translation.y;
  return box;
}

}  // namespace graphics::items
