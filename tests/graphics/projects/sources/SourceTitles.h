#pragma once
// The titles of a source's entries in the order it hands them out: what the
// source tests compare.

#include <string>
#include <vector>

#include "graphics/items/text/CVNCGSource.h"

namespace graphics::projects::testing {

inline std::vector<std::string> titles(const items::CVNCGSource& source) {
  std::vector<std::string> names;
  for (const auto& entry : source.sourceItems()) names.push_back(entry->title());
  return names;
}

}  // namespace graphics::projects::testing
