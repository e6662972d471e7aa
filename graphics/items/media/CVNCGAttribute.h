#pragma once
// CVNCGAttribute: a node of a project's tree of published attributes. The
// root stands for the project; each child for an item whose content can be
// replaced from outside (a text item's text, an asset item's file). The
// project builds the tree.
//
// The project and the item are not owned: they outlive their nodes or are
// cleared first (removeChildrenAtIndexes). Children change under a mutex of
// their own; the values are atomic.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/plist/Value.h"

namespace graphics::items {

class CVNCGItem;
class ItemProject;

class CVNCGAttribute {
 public:
  enum Type : std::uint64_t { kProject = 1, kTextItem = 2, kAssetItem = 3 };

  CVNCGAttribute() = default;
  CVNCGAttribute(ItemProject* project, CVNCGItem* item, std::uint64_t attributeType)
      : project_(project), item_(item), attributeType_(attributeType) {}

  ItemProject* project() const;
  CVNCGItem* item() const;
  std::uint64_t attributeType() const { return attributeType_; }
  platform::Value attributeValue() const;
  void setAttributeValue(platform::Value value);
  platform::Value editedAttributeValue() const;
  void setEditedAttributeValue(platform::Value value);

  // The same project, item, type and value (not the edited one), with deep
  // copies of the children in order.
  std::shared_ptr<CVNCGAttribute> deepCopy() const;

  std::vector<std::shared_ptr<CVNCGAttribute>> children() const;
  // The newest child comes first.
  void addChild(std::shared_ptr<CVNCGAttribute> child);
  // `indexes` ascending; an index past the end appends.
  void insertChildren(const std::vector<std::shared_ptr<CVNCGAttribute>>& children,
                      const std::vector<std::size_t>& indexes);
  std::vector<std::shared_ptr<CVNCGAttribute>> childrenAtIndexes(const std::vector<std::size_t>& indexes) const;
  std::vector<std::size_t> indexesOfChildrenForItem(const CVNCGItem* item) const;
  void removeAttributesForItem(const CVNCGItem* item);
  // The removed children forget their item and project.
  void removeChildrenAtIndexes(const std::vector<std::size_t>& indexes);
  bool isLeaf() const { return children().empty(); }
  // This node, then each child's flat list, depth first.
  std::vector<std::shared_ptr<const CVNCGAttribute>> flatArrayOfAllAttributes() const;

  std::string displayName() const;
  // A text item's text or an asset item's file path, as read from its file; none otherwise.
  std::optional<std::string> defaultStringValue() const;

 private:
  mutable std::mutex mutex_;
  ItemProject* project_ = nullptr;  // guarded by mutex_
  CVNCGItem* item_ = nullptr;       // guarded by mutex_
  std::uint64_t attributeType_ = kTextItem;
  platform::Value attributeValue_;        // guarded by mutex_
  platform::Value editedAttributeValue_;  // guarded by mutex_
  mutable std::mutex childrenMutex_;
  std::vector<std::shared_ptr<CVNCGAttribute>> children_;  // guarded by childrenMutex_
};

}  // namespace graphics::items
