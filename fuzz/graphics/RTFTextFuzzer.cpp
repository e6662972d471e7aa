// Rich text as text items keep it in project files and REST bodies (RTF):
// read, and what reads is written back and read again, under the sanitizers.
// Runs need not match: font names of raw bytes do not yet come back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "graphics/items/text/layout/CVNRTFText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using graphics::items::attributedStringFromRTF;
  const auto read = attributedStringFromRTF(std::string_view(reinterpret_cast<const char*>(data), size));
  if (read) (void)attributedStringFromRTF(graphics::items::RTFFromAttributedString(*read));
  return 0;
}
