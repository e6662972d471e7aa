#pragma once
// CVNAttributedString: UTF-16 text with runs of text attributes (font, fill,
// stroke colour and width). Every range is in UTF-16 units; a range handed in
// that would cut a surrogate pair is widened to keep the pair whole, so no
// piece ever holds half a character.
//
// Plain value; not shared between threads without a lock of the owner's.

#include <cstdint>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "foundation/geometry/Color.h"

namespace graphics::items {

struct CVNTextRange {
  std::int32_t location = 0;
  std::int32_t length = 0;
  std::int32_t end() const { return location + length; }
  friend bool operator==(const CVNTextRange&, const CVNTextRange&) = default;
};

struct CVNTextAttributes {
  std::string fontName = "Helvetica Neue Bold";  // family then style words
  double fontSize = 50;
  foundation::Color fillColor = foundation::Color::calibratedWhite(1, 1);
  foundation::Color strokeColor = foundation::Color::calibratedRGB(0, 0, 0, 1);
  // Percent of the font size; negative fills then strokes, positive strokes only.
  double strokeWidth = -3;
  friend bool operator==(const CVNTextAttributes&, const CVNTextAttributes&) = default;
};

class CVNAttributedString {
 public:
  struct Run {
    CVNTextRange range;
    CVNTextAttributes attributes;
  };

  CVNAttributedString() = default;
  CVNAttributedString(icu::UnicodeString text, const CVNTextAttributes& attributes);
  static CVNAttributedString fromUTF8(const std::string& text, const CVNTextAttributes& attributes);

  const icu::UnicodeString& string() const { return text_; }
  std::string utf8() const;
  std::int32_t length() const { return text_.length(); }
  bool empty() const { return text_.isEmpty(); }
  const std::vector<Run>& runs() const { return runs_; }

  // The attributes at `index` (the last run's past the end; defaults when
  // empty), valid while the string is unchanged.
  const CVNTextAttributes& attributesAtIndex(std::int32_t index) const;
  // Replaces the attributes over `range` (clamped, widened to whole characters).
  void setAttributes(const CVNTextAttributes& attributes, CVNTextRange range);
  void append(const CVNAttributedString& other);
  // The piece over `range`, clamped to the text and widened to whole characters.
  CVNAttributedString substring(CVNTextRange range) const;
  // `range` clamped to the text, its ends moved off the middle of surrogate pairs.
  CVNTextRange wholeCharacterRange(CVNTextRange range) const;

  friend bool operator==(const CVNAttributedString&, const CVNAttributedString&);

 private:
  void mergeRuns();

  icu::UnicodeString text_;
  std::vector<Run> runs_;  // cover the text in order, none empty
};

}  // namespace graphics::items
