#pragma once
// Shrink to fit: the font size at which the widest line of a text fits a
// frame width. The first pass scales the size by width ÷ widest line, the
// second steps by one towards the fit, later passes step down until the text
// fits or the size falls below 7. Every fitted line is set in the one font
// `fontName` (rich text included). Stateless; any thread.

#include <vector>

#include "graphics/items/text/layout/CVNAttributedString.h"

namespace graphics::items {

struct CVNShrinkResult {
  double fontSize = 0;
  int passes = 0;                          // measurements made
  std::vector<CVNAttributedString> lines;  // the input when the size stayed
};

// No lines, a widest line of 0 or a width that is not finite keep the size;
// a fitted size is kept within 1 … fontSize.
CVNShrinkResult shrinkLinesToWidth(const std::vector<CVNAttributedString>& lines, const std::string& fontName,
                                   double fontSize, double width);
// The widest typographic width of the lines (0 for none).
double widestLineWidth(const std::vector<CVNAttributedString>& lines);

}  // namespace graphics::items
