/*
 * Turns markup characters and chosen Unicode characters of UTF-8 text into HTML references, and
 * turns references back into UTF-8. Both escaping wrappers run the same loop and differ only in
 * the table and in whether characters without an entity become numbers. Unescaping comes in two
 * forms: one works in UTF-16 code units through UnitWriter, so two surrogate references can join,
 * while the other takes whole code points and knows five names. Both read the input once and do
 * not look again at what they wrote, so "&amp;lt;" yields "&lt;" and not "<".
 */
#include "graphics/projects/sources/HTMLEscaping.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/text/Utf8.h"

namespace graphics::projects {
namespace {

using platform::appendUtf8;
using platform::kReplacementCharacter;

// The table must be sorted by ascending unit. lower_bound stops at the first entry not below
// `unit`, so the equality test is what detects a miss: 161 looked up in kHTMLEscapeTable lands on
// 338 and gives null.
const char* entityFor(std::span<const HTMLEscapeEntry> table, char16_t unit) {
  const auto found = std::lower_bound(table.begin(), table.end(), unit,
                                      [](const HTMLEscapeEntry& entry, char16_t u) { return entry.unit < u; });
  return found != table.end() && found->unit == unit ? found->entity : nullptr;
}

// The only ASCII characters either table names.
bool isEscapableAscii(unsigned char c) { return c == '"' || c == '&' || c == '\'' || c == '<' || c == '>'; }

void appendNumericReference(std::string& out, unsigned value) {
  out += "&#";
  out += std::to_string(value);
  out += ';';
}

// Writes UTF-16 code units from references as UTF-8, pairing a high surrogate
// with the low one right after it; a lone surrogate becomes U+FFFD.
class UnitWriter {
 public:
  explicit UnitWriter(std::string& out) : out_(out) {}

  void unit(char16_t u) {
    if (pendingHigh_ != 0) {
      const char16_t high = std::exchange(pendingHigh_, 0);
      if (u >= 0xDC00 && u <= 0xDFFF) {
        // Each surrogate carries ten bits of the value above 0x10000: 0xD83D and 0xDC4D give
        // 0x10000 + 0xF400 + 0x4D = 0x1F44D.
        appendUtf8(out_, 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (u - 0xDC00));
        return;
      }
      // The waiting high surrogate had no partner. `u` itself is still handled below, and may be a
      // high surrogate that starts waiting in turn.
      appendUtf8(out_, kReplacementCharacter);
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      pendingHigh_ = u;
    } else {
      appendUtf8(out_, (u >= 0xDC00 && u <= 0xDFFF) ? kReplacementCharacter : char32_t{u});
    }
  }
  // Empty text must not flush: the unescaping loop passes an empty piece between two adjacent
  // references, and flushing there would split a surrogate pair.
  void text(std::string_view text) {
    if (text.empty()) return;
    flush();
    out_ += text;
  }
  void flush() {
    if (pendingHigh_ != 0) appendUtf8(out_, kReplacementCharacter);
    pendingHigh_ = 0;
  }

 private:
  std::string& out_;
  char16_t pendingHigh_ = 0;  // a high surrogate waiting for its low one; 0 when none
};

// Succeeds only when the whole of `digits` is consumed, so "12a" in base 10 gives none. A value
// too large for unsigned is an error from from_chars and also gives none.
std::optional<unsigned> parseNumber(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A numeric reference between "&" and ";" ("#65", "#x41"), or none.
std::optional<unsigned> numericReference(std::string_view name) {
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  if (name[1] == 'x' || name[1] == 'X') {
    const std::string_view digits = name.substr(2);
    // from_chars would take a sign; the reference holds digits only.
    if (!digits.empty() && !std::isxdigit(static_cast<unsigned char>(digits[0]))) return std::nullopt;
    return parseNumber(digits, 16);
  }
  const std::string_view digits = name.substr(1);
  if (!digits.empty() && !std::isdigit(static_cast<unsigned char>(digits[0]))) return std::nullopt;
  return parseNumber(digits, 10);
}

// Built on the first call and never freed, so it stays usable while other statics are destroyed.
// The keys view the table's own literals and include "&" and ";", so look up the whole reference,
// not the bare name.
const std::unordered_map<std::string_view, char16_t>& entitiesByName() {
  static const auto* byName = [] {
    auto* map = new std::unordered_map<std::string_view, char16_t>();
    for (const HTMLEscapeEntry& entry : kAsciiHTMLEscapeTable) map->emplace(entry.entity, entry.unit);
    return map;
  }();
  return *byName;
}

}  // namespace

// Text from runStart up to `at` is pending: it needs no change and is not yet copied. It is
// written out only when a replacement interrupts it or the input ends.
std::string cvn_stringByEscapingHTMLUsingTable(std::string_view text, std::span<const HTMLEscapeEntry> table,
                                               bool escapingUnicode) {
  if (text.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t runStart = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // Skips plain ASCII without decoding or a table search. A table that gains another ASCII
    // character needs it added to isEscapableAscii too, or it would never be escaped.
    if (byte < 0x80 && !isEscapableAscii(byte)) {
      ++at;
      continue;
    }
    const platform::Utf8Character decoded = platform::decodeUtf8(text, at);
    const char32_t character = decoded.codePoint;
    const std::size_t length = decoded.length;
    std::string replacement;
    // Table units are 16 bits wide, so the range check must come before the cast; otherwise a
    // character above 0xFFFF could match an unrelated entity.
    if (character <= 0xFFFF) {
      if (const char* entity = entityFor(table, static_cast<char16_t>(character))) {
        replacement = entity;
      } else if (escapingUnicode && character >= 0x80) {
        appendNumericReference(replacement, character);
      }
    } else if (escapingUnicode) {
      // Splits the character into two surrogates: U+1F44D has offset 0xF44D, whose upper bits 0x3D
      // give 55357 and whose lower ten bits 0x4D give 56397.
      const char32_t offset = character - 0x10000;
      appendNumericReference(replacement, 0xD800 + (offset >> 10));
      appendNumericReference(replacement, 0xDC00 + (offset & 0x3FF));
    }
    if (!replacement.empty()) {
      out.append(text, runStart, at - runStart);
      out += replacement;
      runStart = at + length;
    }
    at += length;
  }
  out.append(text, runStart, text.size() - runStart);
  return out;
}

std::string cvn_stringByEscapingForHTML(std::string_view text) {
  return cvn_stringByEscapingHTMLUsingTable(text, kHTMLEscapeTable, false);
}

std::string cvn_stringByEscapingForAsciiHTML(std::string_view text) {
  return cvn_stringByEscapingHTMLUsingTable(text, kAsciiHTMLEscapeTable, true);
}

std::string cvn_stringByUnescapingFromHTML(std::string_view text) {
  std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  UnitWriter writer(out);
  writer.text(text.substr(0, amp));
  while (amp != std::string_view::npos) {
    // A reference may not run past the next "&". In "&a&lt;" the first "&" therefore finds no
    // semicolon, "&a" is copied as it stands, and "&lt;" is decoded on the next round.
    const std::size_t nextAmp = text.find('&', amp + 1);
    const std::size_t end = nextAmp == std::string_view::npos ? text.size() : nextAmp;
    const std::size_t semicolon = text.substr(0, end).find(';', amp);
    // Stays at the "&" unless a reference is decoded, so an unrecognised one is copied along with
    // the text behind it.
    std::size_t copiedTo = amp;
    if (semicolon != std::string_view::npos) {
      const std::size_t length = semicolon - amp + 1;
      // Lengths count "&" and ";": "&lt;" has 4 and "&thetasym;", the longest name in the table,
      // has 10.
      if (length > 3 && length < 11) {
        const std::string_view candidate = text.substr(amp, length);
        std::optional<char16_t> unit;
        if (auto value = numericReference(candidate.substr(1, length - 2))) {
          if (*value > 0 && *value < 0xFFFF) unit = static_cast<char16_t>(*value);
        } else if (candidate[1] != '#') {
          const auto& byName = entitiesByName();
          if (auto found = byName.find(candidate); found != byName.end()) unit = found->second;
        }
        if (unit) {
          writer.unit(*unit);
          copiedTo = semicolon + 1;
        }
      }
    }
    writer.text(text.substr(copiedTo, end - copiedTo));
    amp = nextAmp;
  }
  // A high surrogate reference at the very end is still waiting here and would be lost without
  // this.
  writer.flush();
  return out;
}

// Works on code points, so "&#128077;" becomes one character here, whereas
// cvn_stringByUnescapingFromHTML leaves it as written because it exceeds 16 bits.
std::string stringByUnescapingEntitiesFromString(std::string_view text) {
  std::size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  static constexpr std::pair<std::string_view, char> kPredefined[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out(text.substr(0, amp));
  out.reserve(text.size());
  while (amp != std::string_view::npos) {
    const std::size_t semicolon = text.find(';', amp + 1);
    const std::size_t nextAmp = text.find('&', amp + 1);
    std::size_t resume = amp;
    if (semicolon != std::string_view::npos && (nextAmp == std::string_view::npos || semicolon < nextAmp)) {
      const std::string_view name = text.substr(amp + 1, semicolon - amp - 1);
      if (auto value = numericReference(name)) {
        // Zero, surrogates and values above the Unicode range are not characters; `resume` then
        // still points at the "&" and the reference is copied unchanged.
        if (*value > 0 && *value <= 0x10FFFF && (*value < 0xD800 || *value > 0xDFFF)) {
          appendUtf8(out, *value);
          resume = semicolon + 1;
        }
      } else {
        for (const auto& [entity, character] : kPredefined) {
          if (name == entity) {
            out.push_back(character);
            resume = semicolon + 1;
            break;
          }
        }
      }
    }
    const std::size_t end = nextAmp == std::string_view::npos ? text.size() : nextAmp;
    out.append(text, resume, end - resume);
    amp = nextAmp;
  }
  return out;
}

}  // namespace graphics::projects
