#pragma once
// The entity tables of the HTML escaping helpers, each sorted by code unit for
// binary search.

#include <array>
#include <cstdint>

namespace graphics::projects {

struct HTMLEscapeEntry {
  const char* entity;  // "&amp;"
  char16_t unit;
};

extern const std::array<HTMLEscapeEntry, 253> kAsciiHTMLEscapeTable;
extern const std::array<HTMLEscapeEntry, 33> kHTMLEscapeTable;

}  // namespace graphics::projects
