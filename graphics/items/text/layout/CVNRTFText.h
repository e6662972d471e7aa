#pragma once
// Rich text kept in the project file as RTF: the subset text items write and
// read back. Font table and colour table, \fN, \fsN (half points), \b, \i,
// \cfN, \strokewidthN (percent of the size), \strokecN, \ql/\qr/\qc (read and
// ignored: alignment belongs to the item), \par, \uN and \'hh. Other control
// words and \* destinations are skipped. Leniencies: a size outside 1 to 1000
// points is ignored, colour components are held to 0-255, control
// characters are dropped from font names and names are cut to 256 UTF-16
// units (no font has a longer one; every run carries a copy), the " Bold" and
// " Italic" that \b and \i add included. What is read is written back the same.
// Stateless; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "graphics/items/text/layout/CVNAttributedString.h"

namespace graphics::items {

inline constexpr std::size_t kMaxRTFBytes = 1024 * 1024;
inline constexpr int kMaxRTFDepth = 64;
inline constexpr std::int32_t kMaxRTFFontNameLength = 256;  // UTF-16 units

std::string RTFFromAttributedString(const CVNAttributedString& string);
// None for RTF over 1 MiB, nested deeper than 64 groups, or not RTF at all:
// the caller keeps its string.
std::optional<CVNAttributedString> attributedStringFromRTF(std::string_view rtf);

}  // namespace graphics::items
