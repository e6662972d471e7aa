#pragma once

// Plain ASCII tests and case folding for the text of project files and
// markup: the locale's classification would cost a call per character.

#include <cctype>
#include <string>

namespace graphics::items {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace graphics::items
