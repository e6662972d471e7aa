#pragma once
// ICU's UTF-16 strings back to the UTF-8 the rest of the system uses.

#include <unicode/unistr.h>

#include <string>

namespace platform::detail {

inline std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace platform::detail
