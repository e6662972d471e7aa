#pragma once

// The text of one named child element, written and read the same way by
// every item's project-file form.

#include <string>

#include <pugixml.hpp>

namespace graphics::items {

inline void appendText(pugi::xml_node parent, const char* name, const char* text) {
  parent.append_child(name).text().set(text);
}

inline void appendText(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).text().set(text.c_str(), text.size());
}

// Empty when the child is missing.
inline std::string childText(const pugi::xml_node& element, const char* name) {
  return element.child(name).text().get();
}

}  // namespace graphics::items
