/*
 * Tests text against the characters XML 1.0 allows and filters out the rest. The test decodes
 * strictly and stops at the first bad sequence; the filter runs it first and rebuilds the text
 * only when it fails, decoding leniently then.
 */
#include "foundation/text/XMLValidation.h"

#include "foundation/text/Utf16.h"

namespace foundation {
namespace {

bool isXMLCharacter(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes at `index`; false for a character XML refuses or an ill-formed sequence.
bool nextIsValid(std::string_view text, std::size_t& index, char32_t& c) {
  const platform::Utf8Character character = platform::decodeUtf8(text, index);
  index += character.length;
  c = character.codePoint;
  return character.wellFormed && isXMLCharacter(c);
}

}  // namespace

bool isValidXMLString(std::string_view text) {
  char32_t c = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Printable ASCII, most names, is valid without decoding.
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes below 0x20 take the decoding path too, since tab, line feed and carriage return are
    // allowed there and the other controls are not.
    if (byte >= 0x20 && byte < 0x80) {
      ++i;
    } else if (!nextIsValid(text, i, c)) {
      return false;
    }
  }
  return true;
}

std::string validXMLString(std::string_view text) {
  if (isValidXMLString(text)) return std::string(text);
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = nextCodePoint(text, i);
    // U+FFFD from an ill-formed sequence lies inside the allowed range, so it is kept rather than
    // deleted.
    if (isXMLCharacter(c)) appendUtf8(result, c);
  }
  return result;
}

}  // namespace foundation
