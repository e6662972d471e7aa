/*
 * Makes error codes, names and codec tags fit for logs and format descriptions; libraryErrorText
 * sends the library's text through printableText, so both escape alike.
 */
#include "media/readers/movie/FFmpegText.h"

#include <chrono>
#include <cstdio>

extern "C" {
#include <libavutil/error.h>
}

#include "platform/dispatch/Clock.h"

namespace media {

std::string printableText(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      // Backslash, x, two hex digits and the terminator fill the five bytes.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

std::string libraryErrorText(int error) {
  char text[64] = {};
  av_strerror(error, text, sizeof text);
  return printableText(text);
}

platform::media::FourCharCode fourCCFromCodecTag(std::uint32_t tag) {
  // Reverses the bytes: 0x31637661 becomes 0x61766331, "avc1".
  return ((tag & 0xffu) << 24) | ((tag & 0xff00u) << 8) | ((tag >> 8) & 0xff00u) | (tag >> 24);
}

double clockSeconds() {
  return std::chrono::duration<double>(platform::Clock::current().now().time_since_epoch()).count();
}

}  // namespace media
