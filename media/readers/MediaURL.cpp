/*
 * Turns text into a file or network address; text without a well-formed scheme before "://" falls
 * back to being a plain file path.
 */
#include "media/readers/MediaURL.h"

#include <algorithm>
#include <cctype>

#include "platform/text/AsciiCase.h"

namespace media {

MediaURL MediaURL::fileURLWithPath(const std::filesystem::path& path) {
  MediaURL url;
  url.path_ = path;
  url.text_ = path.string();
  return url;
}

MediaURL MediaURL::URLWithString(const std::string& text) {
  const std::size_t colon = text.find("://");
  // A separator at position 0 would leave an empty scheme, and scheme[0] below needs a character.
  if (colon != std::string::npos && colon > 0) {
    const std::string scheme = platform::asciiLowerCased(text.substr(0, colon));
    const bool valid = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                       std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
                         return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                       });
    if (valid && scheme == "file") return fileURLWithPath(text.substr(colon + 3));
    if (valid) {
      MediaURL url;
      url.isFile_ = false;
      url.scheme_ = scheme;
      url.text_ = text;
      return url;
    }
  }
  return fileURLWithPath(text);
}

}  // namespace media
