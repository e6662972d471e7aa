/*
 * Cuts an attributed string into components that can be placed one by one, and measures and aligns
 * them. Tokens, meaning date formats, the fixed time tokens and smile keys, are located first; the
 * stretches between them are then split into words. Horizontal positions are given out last, when
 * all components and their widths exist. The remaining functions measure a string and translate
 * alignments to and from words.
 */
#include "graphics/items/text/layout/CVNCGTextItemUtil.h"

#include <algorithm>
#include <memory>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/regex.h>

#include "graphics/items/text/layout/CVNClockComponent.h"

namespace graphics::items {
namespace {

struct TokenRange {
  CVNTextRange range;
  bool dateFormat = false;
};

std::vector<TokenRange> dateFormatRanges(const icu::UnicodeString& text) {
  std::vector<TokenRange> ranges;
  // Every match starts so; compiling the pattern costs more than laying out a word.
  if (text.indexOf(icu::UnicodeString(u"<!DC:")) < 0) return ranges;
  UErrorCode status = U_ZERO_ERROR;
  static const icu::UnicodeString pattern(u"<!DC:.[^!]*!>");
  icu::RegexMatcher matcher(pattern, text, 0, status);
  // The pattern needs at least one character between the markers, so a text of just "<!DC:!>"
  // yields no range. A failure during the search ends the loop, and the ranges found so far are
  // still returned.
  while (U_SUCCESS(status) && matcher.find(status) && U_SUCCESS(status)) {
    const std::int32_t start = matcher.start(status);
    const std::int32_t end = matcher.end(status);
    if (U_FAILURE(status)) break;
    ranges.push_back({{start, end - start}, true});
  }
  return ranges;
}

void addOccurrences(const icu::UnicodeString& text, const icu::UnicodeString& token, std::vector<TokenRange>& ranges) {
  if (token.isEmpty()) return;
  // The search resumes behind each hit, so hits of one token never overlap: "aa" is found once in
  // "aaa", at 0.
  for (std::int32_t at = text.indexOf(token); at >= 0; at = text.indexOf(token, at + token.length())) {
    ranges.push_back({{at, token.length()}, false});
  }
}

// This thread's word break iterator for the default locale, made again when
// the locale changes: making one costs more than laying out a few words.
icu::BreakIterator* wordBreaks() {
  // One iterator per thread, because it carries the text and position of its current walk. The
  // thread keeps ownership, and a caller must set its own text before walking.
  thread_local std::unique_ptr<icu::BreakIterator> words;
  thread_local std::string locale;
  const icu::Locale& current = icu::Locale::getDefault();
  if (!words || locale != current.getName()) {
    UErrorCode status = U_ZERO_ERROR;
    words.reset(icu::BreakIterator::createWordInstance(current, status));
    // A failed creation leaves null, which callers have to handle; the next call then tries again.
    if (U_FAILURE(status)) words.reset();
    locale = current.getName();
  }
  return words.get();
}

}  // namespace

const std::vector<icu::UnicodeString>& CVNCGTextItemUtil::tokenStrings() {
  static const std::vector<icu::UnicodeString> tokens{icu::UnicodeString(u"<#Time#>"),
                                                      icu::UnicodeString(u"<#ShortTime#>")};
  return tokens;
}

std::vector<icu::UnicodeString> CVNCGTextItemUtil::textFieldSeparatorsWithSmilesDict(const CVNSmilesDict& smiles) {
  std::vector<icu::UnicodeString> separators = tokenStrings();
  for (const auto& [key, item] : smiles) separators.push_back(icu::UnicodeString::fromUTF8(key));
  return separators;
}

CVNCGTextItemUtil::Components CVNCGTextItemUtil::textComponentsFromAttributedString(const CVNAttributedString& string,
                                                                                     double* totalWidth,
                                                                                     double baseLineOffset,
                                                                                     const CVNSmilesDict& smiles) {
  const icu::UnicodeString& text = string.string();
  std::vector<TokenRange> ranges = dateFormatRanges(text);
  for (const icu::UnicodeString& token : textFieldSeparatorsWithSmilesDict(smiles)) addOccurrences(text, token, ranges);
  // Tokens can start at the same place, and the first one in the list wins. The stable sort keeps
  // the order of insertion: date formats, then the fixed tokens, then the smiles in the
  // dictionary's order.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const TokenRange& a, const TokenRange& b) { return a.range.location < b.range.location; });
  Components components;
  auto addWords = [&](std::int32_t from, std::int32_t to) {
    if (to <= from) return;
    Components words = textComponentWithTextRange({from, to - from}, string, smiles);
    components.insert(components.end(), words.begin(), words.end());
  };
  // Marks the end of what has been turned into components. For "Now <#Time#>!" the token is found
  // at {4, 8}: "Now " is added as words, then the token, position moves to 12, and the "!" left
  // over is added after the loop.
  std::int32_t position = 0;
  for (const TokenRange& token : ranges) {
    // An overlapping token (inside one already cut) is skipped.
    if (token.range.location < position) continue;
    addWords(position, token.range.location);
    const CVNAttributedString piece = string.substring(token.range);
    components.push_back(token.dateFormat ? CVNClockComponent::clockComponentWithAttributedString(piece)
                                          : CVNTextComponent::textComponentFromAttributedString(piece, smiles));
    position = token.range.end();
  }
  addWords(position, string.length());
  const double width = applyHAlignToComponents(components);
  if (totalWidth != nullptr) *totalWidth = width;
  adjustVAlignToComponents(components, baseLineOffset);
  return components;
}

CVNCGTextItemUtil::Components CVNCGTextItemUtil::textComponentWithTextRange(CVNTextRange range,
                                                                           const CVNAttributedString& string,
                                                                           const CVNSmilesDict& smiles) {
  range = string.wholeCharacterRange(range);
  Components components;
  if (range.length == 0) return components;
  std::vector<std::int32_t> starts;
  if (icu::BreakIterator* words = wordBreaks()) {
    // Declared outside the loop because the iterator refers to this string while it walks. Its
    // offsets count from the start of the piece, hence the range.location added below.
    const icu::UnicodeString text = string.string().tempSubString(range.location, range.length);
    words->setText(text);
    for (std::int32_t start = words->first(), end = words->next(); end != icu::BreakIterator::DONE;
         start = end, end = words->next()) {
      // The status describes the segment that ends at the break just returned. Blanks and
      // punctuation have UBRK_WORD_NONE and open no component, so they stay with the word before
      // them.
      if (words->getRuleStatus() != UBRK_WORD_NONE) starts.push_back(range.location + start);
    }
  }
  // With no word found, or no iterator, the whole range becomes one component.
  if (starts.empty()) starts.push_back(range.location);
  // Pulling the first start back to the range's own start gives leading blanks to the first word.
  // " Hi, you" has word starts 1 and 5, which become 0, 5 and the end 8: " Hi, " and "you".
  starts.front() = range.location;
  starts.push_back(range.end());
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    CVNAttributedString piece = string.substring({starts[i], starts[i + 1] - starts[i]});
    // A piece for which no line can be made is left out of the result.
    if (auto line = CVNTextLineLayout::create(piece)) {
      components.push_back(CVNTextComponent::textComponentWithAttributedString(std::move(piece), std::move(line), smiles));
    }
  }
  return components;
}

double CVNCGTextItemUtil::applyHAlignToComponents(const Components& components) {
  double total = 0;
  // The default locale decides the direction, not the text. Widths 30 and 20 are placed at 20 and
  // 0 from right to left, and at 0 and 30 otherwise; the total is 50 both ways. Right to left
  // needs the total before it can place anything, hence the extra loop.
  if (icu::Locale::getDefault().isRightToLeft()) {
    for (const auto& component : components) total += component->stringWidth();
    double x = total;
    for (const auto& component : components) {
      x -= component->stringWidth();
      component->setOriginX(x);
    }
    return total;
  }
  for (const auto& component : components) {
    component->setOriginX(total);
    total += component->stringWidth();
  }
  return total;
}

void CVNCGTextItemUtil::adjustVAlignToComponents(const Components& components, double baseLineOffset) {
  for (const auto& component : components) component->setBaseLineOffset(baseLineOffset);
}

foundation::Size CVNCGTextItemUtil::sizeOfString(const CVNAttributedString& string, const CVNSmilesDict& smiles) {
  // Only a string that is a smile key as a whole gets the smile's size; a key among other text is
  // measured as ordinary characters. If no line can be made, the size is the default one.
  if (smiles.count(string.utf8()) != 0) return smileSizeForSmileString(string.utf8());
  auto line = CVNTextLineLayout::create(string);
  return line ? line->typographicBounds().size : foundation::Size{};
}

CVNVerticalAlignment CVNCGTextItemUtil::verticalAlignmentFromString(const std::string& word) {
  if (word == "middle") return CVNVerticalAlignment::Middle;
  if (word == "bottom") return CVNVerticalAlignment::Bottom;
  // An unknown word falls back to the top, just as an unknown number does in
  // stringFromVerticalAlignment.
  return CVNVerticalAlignment::Top;
}

std::string CVNCGTextItemUtil::stringFromVerticalAlignment(std::uint32_t alignment) {
  if (alignment == 1) return "middle";
  if (alignment == 2) return "bottom";
  return "top";
}

CVNHorizontalAlignment CVNCGTextItemUtil::horizontalAlignmentFromString(const std::string& word) {
  if (word == "left") return CVNHorizontalAlignment::Left;
  if (word == "right") return CVNHorizontalAlignment::Right;
  if (word == "center") return CVNHorizontalAlignment::Center;
  // Unknown words end up as Natural here, and numbers above 2 as "natural" below, so an unexpected
  // value does not force a side.
  return CVNHorizontalAlignment::Natural;
}

std::string CVNCGTextItemUtil::stringFromHorizontalAlignment(std::uint32_t alignment) {
  if (alignment == 0) return "left";
  if (alignment == 1) return "right";
  if (alignment == 2) return "center";
  return "natural";
}

}  // namespace graphics::items
