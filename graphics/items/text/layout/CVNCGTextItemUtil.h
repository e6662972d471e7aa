#pragma once
// CVNCGTextItemUtil: cuts one line of attributed text into text components
// (a word with what follows it up to the next word, each time token, each
// date-format token "<!DC:pattern!>", each smile) and lays them side by side;
// also the alignment words and the default attributes of text items.
// Stateless; any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/items/text/layout/CVNTextComponent.h"

namespace graphics::items {

enum class CVNVerticalAlignment : std::uint8_t { Top = 0, Middle = 1, Bottom = 2 };
enum class CVNHorizontalAlignment : std::uint8_t { Left = 0, Right = 1, Center = 2, Natural = 4 };

class CVNCGTextItemUtil {
 public:
  using Components = std::vector<std::shared_ptr<CVNTextComponent>>;

  static Components textComponentsFromAttributedString(const CVNAttributedString& string, double* totalWidth,
                                                       double baseLineOffset, const CVNSmilesDict& smiles);
  // Word pieces of `range`: each word start to the next (the first from the
  // range start, the last to its end); a range of no word is one piece.
  static Components textComponentWithTextRange(CVNTextRange range, const CVNAttributedString& string,
                                               const CVNSmilesDict& smiles);
  // Side by side from x = 0; under a right-to-left default locale the first
  // component ends at the right. Returns the total width.
  static double applyHAlignToComponents(const Components& components);
  static void adjustVAlignToComponents(const Components& components, double baseLineOffset);

  static const std::vector<icu::UnicodeString>& tokenStrings();
  static std::vector<icu::UnicodeString> textFieldSeparatorsWithSmilesDict(const CVNSmilesDict& smiles);
  static foundation::Size sizeOfString(const CVNAttributedString& string, const CVNSmilesDict& smiles);
  static foundation::Size smileSizeForSmileString(const std::string&) { return {100, 100}; }
  static CVNTextAttributes defaultAttributes() { return {}; }

  static CVNVerticalAlignment verticalAlignmentFromString(const std::string& word);
  static std::string stringFromVerticalAlignment(std::uint32_t alignment);
  static CVNHorizontalAlignment horizontalAlignmentFromString(const std::string& word);
  static std::string stringFromHorizontalAlignment(std::uint32_t alignment);
};

}  // namespace graphics::items
