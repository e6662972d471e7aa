/*
 * Searches for a fitting font size by measuring the widest line, choosing a new size, resetting
 * the lines and measuring again. Measuring goes through CVNTextLineLayout::create(), so lines
 * already laid out elsewhere are reused.
 */
#include "graphics/items/text/layout/CVNTextShrink.h"

#include <algorithm>
#include <cmath>

#include "graphics/items/text/layout/CVNTextLineLayout.h"

namespace graphics::items {
namespace {

std::vector<CVNAttributedString> inOneFont(const std::vector<CVNAttributedString>& lines, const std::string& fontName,
                                           double size) {
  std::vector<CVNAttributedString> out;
  out.reserve(lines.size());
  for (const CVNAttributedString& line : lines) {
    CVNAttributedString copy = line;
    for (const CVNAttributedString::Run& run : line.runs()) {
      CVNTextAttributes attributes = run.attributes;
      attributes.fontName = fontName;
      attributes.fontSize = size;
      copy.setAttributes(attributes, run.range);
    }
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace

double widestLineWidth(const std::vector<CVNAttributedString>& lines) {
  double widest = 0;
  for (const CVNAttributedString& line : lines) {
    // An empty line has no layout and adds no width.
    if (auto layout = CVNTextLineLayout::create(line)) widest = std::max(widest, layout->typographicBounds().size.width);
  }
  return widest;
}

CVNShrinkResult shrinkLinesToWidth(const std::vector<CVNAttributedString>& lines, const std::string& fontName,
                                   double fontSize, double width) {
  CVNShrinkResult result{fontSize, 0, lines};
  if (!std::isfinite(width) || !std::isfinite(fontSize) || fontSize < 1) return result;
  // For size 60, width 360 and a widest line of 480, the first pass gives 45. If that measures
  // 358, the second tries 46; if that measures 366, the third returns to 45, which fits and ends
  // with passes = 3.
  for (;; ++result.passes) {
    const double widest = widestLineWidth(result.lines);
    // Nothing to measure: dividing by it would give no size at all.
    if (widest <= 0) break;
    double size = result.fontSize;
    if (result.passes == 0) {
      if (width > widest) break;
      size = std::floor(size / widest * width);
    } else if (result.passes == 1) {
      size += width <= widest ? -1 : 1;
    } else {
      // From here the size only falls, so the loop must end. A line exactly as wide as the frame
      // does not count as fitting.
      if (width > widest) break;
      size -= 1;
    }
    size = std::clamp(size, 1.0, fontSize);
    result.fontSize = size;
    result.lines = inOneFont(lines, fontName, size);
    if (size < 7) {
      ++result.passes;
      break;
    }
  }
  return result;
}

}  // namespace graphics::items
