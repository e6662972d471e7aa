/*
 * Builds an attributed string by walking libxml2's element tree depth first and appending each
 * text node with the attributes in force there. Every element it descends into works on its own
 * copy of the parent's attributes, so a style ends with its element and never reaches a sibling.
 * Bold and italic have no flags of their own: they are words in the font name, which is why the
 * helpers split that name before changing it. Nesting past the limit stops the walk and discards
 * what was gathered.
 */
#include "graphics/items/text/layout/CVNHTMLText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <libxml/HTMLparser.h>

#include "graphics/items/text/layout/CVNTextFont.h"
#include "platform/text/AsciiCase.h"

namespace graphics::items {
namespace {

std::string trimmed(const std::string& text) {
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

// xmlGetProp hands back an allocated copy that must be released with xmlFree. A missing attribute
// reads as an empty string.
std::string htmlAttribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// "#rrggbb" or "#rgb"; anything else leaves the colour.
void applyColor(const std::string& text, foundation::Color& color) {
  std::string hex = trimmed(text);
  if (hex.empty() || hex[0] != '#') return;
  hex = hex.substr(1);
  // Each digit is doubled: "#f80" becomes "ff8800", which is 255, 136, 0.
  if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
  if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return;
  const long value = std::strtol(hex.c_str(), nullptr, 16);
  color = foundation::Color::calibratedRGB(((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0,
                                           (value & 0xFF) / 255.0, 1);
}

void applySize(double size, CVNTextAttributes& attributes) {
  // Out of range sizes keep the inherited one. That covers text without a number, for which strtod
  // returns 0.
  if (std::isfinite(size) && size >= 1 && size <= 1000) attributes.fontSize = size;
}

// `skip` is set when the name already carries the style, so nested b elements don't give "Bold
// Bold".
void addStyleWord(CVNTextAttributes& attributes, const char* word, bool skip) {
  if (!skip) attributes.fontName += std::string(" ") + word;
}

// Takes the first family of a comma list, without quotes. The current weight and style are read
// before the name is overwritten and then put back: "Helvetica Bold" given "Arial, sans-serif"
// becomes "Arial Bold".
void applyFamily(const std::string& family, CVNTextAttributes& attributes) {
  std::string name = trimmed(family.substr(0, family.find(',')));
  name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
  name.erase(std::remove(name.begin(), name.end(), '\''), name.end());
  if (name.empty()) return;
  const CVNFontName current = splitFontName(attributes.fontName);
  attributes.fontName = name;
  addStyleWord(attributes, "Bold", current.weight < PANGO_WEIGHT_BOLD);
  addStyleWord(attributes, "Italic", current.style == PANGO_STYLE_NORMAL);
}

void applyStyle(const std::string& style, CVNTextAttributes& attributes) {
  std::size_t start = 0;
  while (start < style.size()) {
    // The last declaration may lack its ";": find then returns npos, which is held to the end of
    // the text.
    const std::size_t end = std::min(style.find(';', start), style.size());
    const std::string declaration = style.substr(start, end - start);
    // Moves on before the colon test, or a declaration without a colon would be read forever.
    start = end + 1;
    const std::size_t colon = declaration.find(':');
    if (colon == std::string::npos) continue;
    const std::string property = platform::asciiLowerCased(trimmed(declaration.substr(0, colon)));
    const std::string value = trimmed(declaration.substr(colon + 1));
    if (property == "color") applyColor(value, attributes.fillColor);
    // strtod stops at the first character that is no part of a number, so "18pt" and "18px" both
    // give 18.
    if (property == "font-size") applySize(std::strtod(value.c_str(), nullptr), attributes);
    if (property == "font-family") applyFamily(value, attributes);
  }
}

class Builder {
 public:
  // False means too deep, and each level passes it up at once. The root element is walked at depth
  // 0 and its children at 1, so 64 nested elements pass and a 65th is refused, even an empty one.
  // A null node is simply an empty list.
  bool walk(xmlNode* node, const CVNTextAttributes& attributes, int depth) {
    if (depth > kMaxHTMLDepth) return false;
    for (xmlNode* child = node; child != nullptr; child = child->next) {
      if (child->type == XML_TEXT_NODE && child->content != nullptr) {
        append(reinterpret_cast<const char*>(child->content), attributes);
        continue;
      }
      if (child->type != XML_ELEMENT_NODE) continue;
      const std::string tag = platform::asciiLowerCased(reinterpret_cast<const char*>(child->name));
      // Skipped with everything inside, so scripts, style sheets and titles don't show up as text.
      if (tag == "script" || tag == "style" || tag == "head") continue;
      if (tag == "br") {
        append("\n", attributes);
        continue;
      }
      CVNTextAttributes inner = attributes;
      const CVNFontName font = splitFontName(inner.fontName);
      if (tag == "b" || tag == "strong") addStyleWord(inner, "Bold", font.weight >= PANGO_WEIGHT_BOLD);
      if (tag == "i" || tag == "em") addStyleWord(inner, "Italic", font.style != PANGO_STYLE_NORMAL);
      if (tag == "font") {
        applyColor(htmlAttribute(child, "color"), inner.fillColor);
        const std::string face = htmlAttribute(child, "face");
        if (!face.empty()) applyFamily(face, inner);
        const int size = std::atoi(htmlAttribute(child, "size").c_str());
        static constexpr double kSizes[] = {10, 13, 16, 18, 24, 32, 48};
        // Size 4 gives 18. A missing attribute reads as 0 and keeps the inherited size.
        if (size >= 1 && size <= 7) inner.fontSize = kSizes[size - 1];
      }
      // Applied after the tag's own attributes, so a style declaration wins over font's color,
      // size or face.
      applyStyle(htmlAttribute(child, "style"), inner);
      // The break goes before a paragraph, and not before the first text, so two paragraphs give
      // "a\nb" without a break at either end.
      if (tag == "p" && !result_.empty()) append("\n", attributes);
      if (!walk(child->children, inner, depth + 1)) return false;
    }
    return true;
  }

  CVNAttributedString result() const { return result_; }

 private:
  void append(const std::string& text, const CVNTextAttributes& attributes) {
    result_.append(CVNAttributedString::fromUTF8(text, attributes));
  }

  CVNAttributedString result_;
};

}  // namespace

std::optional<CVNAttributedString> attributedStringFromHTML(std::string_view html, const CVNTextAttributes& base,
                                                            std::string* outReason) {
  const auto refuse = [&](std::string reason) -> std::optional<CVNAttributedString> {
    if (outReason) *outReason = std::move(reason);
    return std::nullopt;
  };
  if (html.empty()) return CVNAttributedString();
  // The parser would end the text at the first NUL and drop the rest unseen.
  if (html.find('\0') != std::string_view::npos) return refuse("it holds a NUL character");
  const int options = HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
  htmlDocPtr document =
      htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", options);
  if (document == nullptr) return refuse("it is not readable HTML");
  Builder builder;
  const bool ok = builder.walk(xmlDocGetRootElement(document), base, 0);
  // The builder holds its own copies of the text, so the tree can go before the result is taken,
  // on success and refusal alike.
  xmlFreeDoc(document);
  if (!ok) return refuse("its elements nest deeper than " + std::to_string(kMaxHTMLDepth));
  return builder.result();
}

}  // namespace graphics::items
