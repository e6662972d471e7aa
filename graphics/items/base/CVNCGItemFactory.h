#pragma once
// The seam through which items are made from their elements: the project
// file reader, the pasteboard and item copies pick the class from the
// element's name here. "item" (the base) is known from the start; each item
// class registers its own type word. Any thread (one lock).

#include <functional>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "graphics/items/base/CVNCGItem.h"
#include "platform/Error.h"

namespace graphics::items {

inline constexpr const char* kItemFactoryErrorDomain = "CVNCGItemFactory";

class CVNCGItemFactory {
 public:
  using Maker = std::function<platform::Result<std::shared_ptr<CVNCGItem>>(const pugi::xml_node&, ItemProject*)>;

  // Replaces a maker registered before for the same name.
  static void registerItemClass(std::string elementName, Maker maker);
  template <typename Item>
  static void registerItemClass(std::string elementName) {
    registerItemClass(std::move(elementName), [](const pugi::xml_node& element, ItemProject* project) {
      auto made = CVNCGItem::createWithXMLElement<Item>(element, project);
      if (!made) return platform::Result<std::shared_ptr<CVNCGItem>>(made.error());
      return platform::Result<std::shared_ptr<CVNCGItem>>(std::shared_ptr<CVNCGItem>(std::move(*made)));
    });
  }

  // The item of the element's class; an unknown name is an error (code 1,
  // "Unknown item type '<name>'").
  static platform::Result<std::shared_ptr<CVNCGItem>> itemFromXMLElement(const pugi::xml_node& element,
                                                                          ItemProject* project);
};

}  // namespace graphics::items
