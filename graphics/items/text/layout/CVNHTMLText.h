#pragma once
// Rich text from a small HTML subset, for the REST key "htmlText": b/strong,
// i/em, font (color, size 1-7, face), span style (color, font-size,
// font-family), br and p. Parsed by libxml2's HTML parser without network,
// DTD loading or entity expansion beyond HTML's own; unknown tags keep their
// text. Stateless; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "graphics/items/text/layout/CVNAttributedString.h"

namespace graphics::items {

// Elements nested deeper than this are refused.
inline constexpr int kMaxHTMLDepth = 64;

// None for input that does not parse or nests too deep (why in `outReason`
// when given): the caller keeps its string. An empty text is an empty string.
std::optional<CVNAttributedString> attributedStringFromHTML(std::string_view html, const CVNTextAttributes& base,
                                                            std::string* outReason = nullptr);

}  // namespace graphics::items
