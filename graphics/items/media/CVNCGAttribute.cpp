/*
 * Stores a tree of attribute nodes with two locks in each: mutex_ for the node's own pointers and
 * values, childrenMutex_ for its list of children. Readers get copies made under the lock, so
 * deepCopy and flatArrayOfAllAttributes walk down a snapshot with the list unlocked. Where both
 * kinds are held, a parent's childrenMutex_ is taken before a child's mutex_; the other order
 * could deadlock. Children are removed by position, so removing those of an item starts with
 * looking up their indexes.
 */
#include "graphics/items/media/CVNCGAttribute.h"

#include <algorithm>

#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/ItemProject.h"
#include "graphics/items/base/ItemRoles.h"

namespace graphics::items {

ItemProject* CVNCGAttribute::project() const {
  std::lock_guard guard(mutex_);
  return project_;
}

CVNCGItem* CVNCGAttribute::item() const {
  std::lock_guard guard(mutex_);
  return item_;
}

platform::Value CVNCGAttribute::attributeValue() const {
  std::lock_guard guard(mutex_);
  return attributeValue_;
}

void CVNCGAttribute::setAttributeValue(platform::Value value) {
  std::lock_guard guard(mutex_);
  attributeValue_ = std::move(value);
}

platform::Value CVNCGAttribute::editedAttributeValue() const {
  std::lock_guard guard(mutex_);
  return editedAttributeValue_;
}

void CVNCGAttribute::setEditedAttributeValue(platform::Value value) {
  std::lock_guard guard(mutex_);
  editedAttributeValue_ = std::move(value);
}

std::shared_ptr<CVNCGAttribute> CVNCGAttribute::deepCopy() const {
  auto copy = std::make_shared<CVNCGAttribute>(project(), item(), attributeType_);
  copy->setAttributeValue(attributeValue());
  // Appended directly, as addChild would put each one first and reverse the order. The copy is not
  // yet known to another thread, so its list needs no lock.
  for (const auto& child : children()) copy->children_.push_back(child->deepCopy());
  return copy;
}

std::vector<std::shared_ptr<CVNCGAttribute>> CVNCGAttribute::children() const {
  std::lock_guard guard(childrenMutex_);
  return children_;
}

void CVNCGAttribute::addChild(std::shared_ptr<CVNCGAttribute> child) {
  std::lock_guard guard(childrenMutex_);
  children_.insert(children_.begin(), std::move(child));
}

// Each index counts the children inserted before it. Putting A and B into [x, y] at 1 and 3 gives
// [x, A, y] and then [x, A, y, B]. Surplus children or indexes are ignored.
void CVNCGAttribute::insertChildren(const std::vector<std::shared_ptr<CVNCGAttribute>>& children,
                                    const std::vector<std::size_t>& indexes) {
  std::lock_guard guard(childrenMutex_);
  for (std::size_t i = 0; i < children.size() && i < indexes.size(); ++i) {
    const std::size_t at = std::min(indexes[i], children_.size());
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(at), children[i]);
  }
}

// Indexes past the end are skipped, so the result can be shorter than the request and need not
// line up with it.
std::vector<std::shared_ptr<CVNCGAttribute>> CVNCGAttribute::childrenAtIndexes(
    const std::vector<std::size_t>& indexes) const {
  std::lock_guard guard(childrenMutex_);
  std::vector<std::shared_ptr<CVNCGAttribute>> found;
  for (std::size_t index : indexes) {
    if (index < children_.size()) found.push_back(children_[index]);
  }
  return found;
}

std::vector<std::size_t> CVNCGAttribute::indexesOfChildrenForItem(const CVNCGItem* item) const {
  std::lock_guard guard(childrenMutex_);
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (children_[i]->item() == item) indexes.push_back(i);
  }
  return indexes;
}

void CVNCGAttribute::removeAttributesForItem(const CVNCGItem* item) { removeChildrenAtIndexes(indexesOfChildrenForItem(item)); }

void CVNCGAttribute::removeChildrenAtIndexes(const std::vector<std::size_t>& indexes) {
  std::lock_guard guard(childrenMutex_);
  std::vector<std::size_t> sorted = indexes;
  // Highest first, so an erasure does not shift the positions still to come, and each once: {1, 3,
  // 1} becomes {3, 1}.
  std::sort(sorted.rbegin(), sorted.rend());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (std::size_t index : sorted) {
    if (index >= children_.size()) continue;
    auto& child = children_[index];
    {
      std::lock_guard childGuard(child->mutex_);
      // Cleared before the erasure because others may still hold the child and would otherwise
      // keep pointers to an item that may go away.
      child->item_ = nullptr;
      child->project_ = nullptr;
    }
    children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
  }
}

std::vector<std::shared_ptr<const CVNCGAttribute>> CVNCGAttribute::flatArrayOfAllAttributes() const {
  // The node itself is not shared-owned here: hand out an aliasing pointer that owns nothing.
  std::vector<std::shared_ptr<const CVNCGAttribute>> flat{std::shared_ptr<const CVNCGAttribute>(
      std::shared_ptr<const CVNCGAttribute>(), this)};
  for (const auto& child : children()) {
    const auto below = child->flatArrayOfAllAttributes();
    flat.push_back(child);
    // The first entry of a child's list is its own non-owning pointer; it is skipped, and the
    // owning one goes in above. So only the first entry of the result depends on its node being
    // kept alive elsewhere.
    flat.insert(flat.end(), below.begin() + 1, below.end());
  }
  return flat;
}

std::string CVNCGAttribute::displayName() const {
  if (attributeType_ == kProject) {
    const ItemProject* owner = project();
    return owner ? owner->projectDisplayName() : std::string();
  }
  const CVNCGItem* shown = item();
  return shown ? shown->displayName() : std::string();
}

std::optional<std::string> CVNCGAttribute::defaultStringValue() const {
  // A cleared node has a null item, which fails both casts and gives nullopt. An asset item
  // without a default file gives an empty string instead.
  CVNCGItem* shown = item();
  if (const auto* text = dynamic_cast<const ProjectTextItem*>(shown)) return text->defaultText();
  if (const auto* asset = dynamic_cast<const CVNCGAssetItem*>(shown)) {
    const auto url = asset->defaultFileURL();
    return url ? url->string() : std::string();
  }
  return std::nullopt;
}

}  // namespace graphics::items
