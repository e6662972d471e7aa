#pragma once
// ASCII case folding for protocol tokens, header names, file extensions and
// markup names. Only 'A'..'Z' change: the result never depends on the
// process locale, bytes of UTF-8 (>= 0x80) pass through untouched, and no
// library call is paid per character.

#include <algorithm>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char asciiLowerCased(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string asciiLowerCased(std::string text) {
  for (char& c : text) c = asciiLowerCased(c);
  return text;
}

inline bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return asciiLowerCased(x) == asciiLowerCased(y); });
}

}  // namespace platform
