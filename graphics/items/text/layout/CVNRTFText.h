#pragma once
// Rich text kept in the project file as RTF: the subset text items write and
// read back. Font table and colour table, \fN, \fsN (half points), \b, \i,
// \cfN, \strokewidthN (percent of the size), \strokecN, \ql/\qr/\qc (read and
// ignored: alignment belongs to the item), \par, \uN and \'hh. Other control
// words and \* destinations are skipped. Stateless; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "graphics/items/text/layout/CVNAttributedString.h"

namespace graphics::items {

inline constexpr std::size_t kMaxRTFBytes = 1024 * 1024;
inline constexpr int kMaxRTFDepth = 64;

std::string RTFFromAttributedString(const CVNAttributedString& string);
// None for RTF over 1 MiB, nested deeper than 64 groups, or not RTF at all:
// the caller keeps its string.
std::optional<CVNAttributedString> attributedStringFromRTF(std::string_view rtf);

}  // namespace graphics::items
