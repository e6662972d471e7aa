/*
 * Keeps the entry list and project pointer under one lock for its subclasses; the base itself
 * delivers no entries and writes no XML.
 */
#include "graphics/items/text/CVNCGSource.h"

namespace graphics::items {

void CVNCGSource::setSourceItems(SourceItems items) {
  // mutex_ isn't recursive: a subclass already holding it must use sourceItemsLocked() instead.
  std::lock_guard guard(mutex_);
  sourceItems_ = std::move(items);
}

CVNCGSource::SourceItems CVNCGSource::sourceItems() const {
  std::lock_guard guard(mutex_);
  return sourceItems_;
}

bool CVNCGSource::contentAvailable() const {
  std::lock_guard guard(mutex_);
  return !sourceItems_.empty();
}

std::shared_ptr<CVNCGSourceItem> CVNCGSource::nextSourceItem(std::optional<platform::Error>*) { return nullptr; }

pugi::xml_node CVNCGSource::XMLElement(pugi::xml_node) const { return {}; }

projects::CVNCGProjectDocument* CVNCGSource::CGProject() const {
  std::lock_guard guard(mutex_);
  return CGProject_;
}

void CVNCGSource::setCGProject(projects::CVNCGProjectDocument* project) {
  std::lock_guard guard(mutex_);
  CGProject_ = project;
}

}  // namespace graphics::items
