#pragma once
// ASCII lower-casing for the readers' short tokens (MIME types, extensions).

#include <algorithm>
#include <cctype>
#include <string>

namespace media::detail {

inline std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace media::detail
