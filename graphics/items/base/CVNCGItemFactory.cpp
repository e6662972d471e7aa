/*
 * Keeps one process-wide table from element names to maker functions and builds an item by looking
 * up its element's name. The base class is entered when the table is first used. Registration and
 * lookup share one mutex, which is released before a maker runs.
 */
#include "graphics/items/base/CVNCGItemFactory.h"

#include <map>
#include <mutex>

namespace graphics::items {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, CVNCGItemFactory::Maker, std::less<>> makers;  // guarded by mutex
};

Registry& registry() {
  static Registry* shared = [] {
    auto* made = new Registry;  // never destroyed: items may be made during exit
    made->makers.emplace("item", [](const pugi::xml_node& element, ItemProject* project) {
      auto item = CVNCGItem::createWithXMLElement(element, project);
      if (!item) return platform::Result<std::shared_ptr<CVNCGItem>>(item.error());
      return platform::Result<std::shared_ptr<CVNCGItem>>(std::move(*item));
    });
    return made;
  }();
  return *shared;
}

}  // namespace

void CVNCGItemFactory::registerItemClass(std::string elementName, Maker maker) {
  Registry& shared = registry();
  std::lock_guard guard(shared.mutex);
  shared.makers[std::move(elementName)] = std::move(maker);
}

platform::Result<std::shared_ptr<CVNCGItem>> CVNCGItemFactory::itemFromXMLElement(const pugi::xml_node& element,
                                                                                   ItemProject* project) {
  Maker maker;
  {
    Registry& shared = registry();
    std::lock_guard guard(shared.mutex);
    // The maker is copied out, so replacing it meanwhile cannot destroy it while it runs. Calling
    // it unlocked also lets it make child items through this factory without deadlock.
    if (auto it = shared.makers.find(element.name()); it != shared.makers.end()) maker = it->second;
  }
  if (!maker)
    return platform::Error(kItemFactoryErrorDomain, 1, "Unknown item type '" + std::string(element.name()) + "'");
  return maker(element, project);
}

}  // namespace graphics::items
