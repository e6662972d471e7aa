#include "graphics/projects/sources/HTMLText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <vector>

#include "foundation/text/StringRegex.h"
#include "graphics/projects/sources/HTMLEscaping.h"
#include "platform/text/AsciiCase.h"

namespace graphics::projects {
namespace {

// Length in bytes of the white space or line break character at `at` (blank,
// tab, line feed, carriage return, form feed, U+0085, U+2028, U+2029), or 0.
std::size_t whitespaceLength(std::string_view text, std::size_t at) {
  switch (static_cast<unsigned char>(text[at])) {
    case ' ': case '\t': case '\n': case '\r': case '\f':
      return 1;
    case 0xC2:
      return at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85 ? 2 : 0;
    case 0xE2:
      return at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
                     (static_cast<unsigned char>(text[at + 2]) == 0xA8 ||
                      static_cast<unsigned char>(text[at + 2]) == 0xA9)
                 ? 3
                 : 0;
    default:
      return 0;
  }
}

// Bytes that may start a stop character of the plain-text scanner ("<" or
// white space); the multi-byte ones are confirmed by whitespaceLength.
constexpr std::array<bool, 256> kStopLead = [] {
  std::array<bool, 256> lead{};
  for (unsigned char c : {'<', ' ', '\t', '\n', '\r', '\f'}) lead[c] = true;
  lead[0xC2] = lead[0xE2] = true;
  return lead;
}();

// Bytes that may start a white space character.
constexpr std::array<bool, 256> kWhitespaceLead = [] {
  std::array<bool, 256> lead = kStopLead;
  lead['<'] = false;
  return lead;
}();

// The position after the white space run starting at `at`.
std::size_t skipWhitespace(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const std::size_t length = whitespaceLength(text, at);
    if (length == 0) break;
    at += length;
  }
  return at;
}

// The position after `marker`, searched from `at`; the end when it is missing.
std::size_t skipPast(std::string_view text, std::size_t at, std::string_view marker) {
  const std::size_t found = text.find(marker, at);
  return found == std::string_view::npos ? text.size() : found + marker.size();
}

bool isInlineTagName(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kInline = {"a",    "b",      "i",    "q",    "span",   "em",
                                                               "strong", "cite", "abbr", "acronym", "label"};
  return std::any_of(kInline.begin(), kInline.end(),
                     [name](std::string_view tag) { return platform::asciiEqualsIgnoringCase(name, tag); });
}

// After "<" at `at`: skips a comment, a script or a tag; a closing tag that is
// not inline adds one blank unless nothing was written yet or the text ends
// right after its name.
std::size_t skipMarkup(std::string_view html, std::size_t at, std::string& result) {
  if (html.substr(at).starts_with("!--")) return skipPast(html, at + 3, "-->");
  if (html.substr(at).starts_with("script")) return skipPast(html, at + 6, "</script>");
  if (at < html.size() && html[at] == '/') {
    ++at;
    const std::size_t nameStart = at;
    while (at < html.size() && std::isalpha(static_cast<unsigned char>(html[at]))) ++at;
    const bool isInline = at > nameStart && isInlineTagName(std::string(html.substr(nameStart, at - nameStart)));
    if (!isInline && !result.empty() && at < html.size()) result.push_back(' ');
  }
  return skipPast(html, at, ">");
}

}  // namespace

std::string stringByConvertingHTMLToPlainText(std::string_view html) {
  std::string result;
  result.reserve(html.size());
  std::size_t at = 0;
  while (at < html.size()) {
    const std::size_t start = at;
    while (at < html.size() &&
           !(kStopLead[static_cast<unsigned char>(html[at])] && (html[at] == '<' || whitespaceLength(html, at)))) {
      ++at;
    }
    result.append(html, start, at - start);
    if (at == html.size()) break;
    if (html[at] == '<') {
      at = skipMarkup(html, at + 1, result);
    } else {
      at = skipWhitespace(html, at);
      if (!result.empty() && at < html.size()) result.push_back(' ');
    }
  }
  return stringByUnescapingEntitiesFromString(cvn_stringByUnescapingFromHTML(result));
}

std::string stringByRemovingNewLinesAndWhitespace(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    // Text between runs is copied whole: every value of a feed passes here.
    const std::size_t start = at;
    while (at < text.size()) {
      const auto byte = static_cast<unsigned char>(text[at]);
      // A lone blank between words stays as it is, inside the run.
      const bool loneBlank = byte == ' ' && at > start && at + 1 < text.size() &&
                             !kWhitespaceLead[static_cast<unsigned char>(text[at + 1])];
      if (kWhitespaceLead[byte] && !loneBlank && whitespaceLength(text, at)) break;
      ++at;
    }
    result.append(text, start, at - start);
    if (at == text.size()) break;
    at = skipWhitespace(text, at);
    if (!result.empty() && at < text.size()) result.push_back(' ');
  }
  return result;
}

std::string stringByDecodingHTMLEntities(std::string_view text) { return cvn_stringByUnescapingFromHTML(text); }

std::string stringByEncodingHTMLEntities(std::string_view text) { return cvn_stringByEscapingForAsciiHTML(text); }

std::string stringByEncodingHTMLEntities(std::string_view text, bool isUnicode) {
  return isUnicode ? cvn_stringByEscapingForHTML(text) : cvn_stringByEscapingForAsciiHTML(text);
}

std::string stringWithNewLinesAsBRs(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.substr(at).starts_with("\r\n")) {
      result += "<br />";
      at += 2;
      continue;
    }
    const std::size_t length = text[at] == ' ' || text[at] == '\t' ? 0 : whitespaceLength(text, at);
    if (length == 0) {
      result.push_back(text[at++]);
    } else {
      result += "<br />";
      at += length;
    }
  }
  return result;
}

std::string stringByStrippingTags(std::string_view html) {
  if (html.find('<') == std::string_view::npos) return std::string(html);
  std::set<std::string> tags;
  for (std::size_t open = html.find('<'); open != std::string_view::npos;) {
    const std::size_t close = html.find('>', open);
    tags.insert(std::string(html.substr(open, close == std::string_view::npos ? std::string_view::npos : close - open)) +
                ">");
    if (close == std::string_view::npos) break;
    open = html.find('<', close);
  }
  // Longer tags first: a tag's text may hold a shorter one.
  std::vector<std::string> ordered(tags.begin(), tags.end());
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  static const std::set<std::string_view> kRemovedWithoutBlank = {"<a>",  "</a>",      "<span>", "</span>",
                                                                  "<strong>", "</strong>", "<em>", "</em>"};
  std::string result(html);
  for (const std::string& tag : ordered) {
    const std::string replacement = kRemovedWithoutBlank.contains(tag) ? "" : " ";
    std::string replaced;
    replaced.reserve(result.size());
    std::size_t from = 0;
    for (std::size_t found = result.find(tag); found != std::string::npos; found = result.find(tag, from)) {
      replaced.append(result, from, found - from);
      replaced += replacement;
      from = found + tag.size();
    }
    replaced.append(result, from, std::string::npos);
    result = std::move(replaced);
  }
  return stringByRemovingNewLinesAndWhitespace(result);
}

std::string stringByLinkifyingURLs(std::string_view text) {
  static constexpr std::string_view kWebAddress =
      R"((?<!=")\b(?:https?)://[\w\-_]+(?:\.[\w\-_]+)+(?:[\w\-.,@?^=%&;:/~+#]*[\w\-@?^=%&;/~+#])?)";
  return foundation::stringByReplacingOccurancesOfRegexString(text, kWebAddress,
                                                              R"(<a href="$0" class="linkified">$0</a>)");
}

}  // namespace graphics::projects
