// Rich text as text items keep it in project files and REST bodies (RTF):
// read, and what reads is written back and read again, which must give the
// same string run for run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "graphics/items/text/layout/CVNRTFText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using graphics::items::attributedStringFromRTF;
  const auto read = attributedStringFromRTF(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read) return 0;
  const auto again = attributedStringFromRTF(graphics::items::RTFFromAttributedString(*read));
  if (!again || !(*again == *read)) std::abort();
  return 0;
}
