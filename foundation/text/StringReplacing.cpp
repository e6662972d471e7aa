/*
 * Substitutes text and joins pieces. Both replacing functions decode their UTF-8 arguments to
 * UTF-16, build the edited text in a separate string and encode it once at the end, so matches and
 * character lengths are measured in UTF-16 units. The joining functions skip that conversion and
 * append bytes as they come.
 */
#include "foundation/text/StringReplacing.h"

#include <charconv>

#include "foundation/text/Utf16.h"
#include "platform/Diagnostics.h"

namespace foundation {
namespace {

// Copies the gaps between matches and the replacements into a new string while searching only the
// original. Inserted text is therefore not matched again: replacing "a" by "aa" in "aba" gives
// "aabaa". An empty target has to leave early, because it would match without moving `from`
// forward and the loop would not end.
void replaceAll(std::u16string& text, std::u16string_view target, std::u16string_view replacement) {
  if (target.empty() || text.find(target) == std::u16string::npos) return;
  std::u16string result;
  result.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t found; (found = text.find(target, from)) != std::u16string::npos; from = found + target.size()) {
    result.append(text, from, found - from);
    result.append(replacement);
  }
  result.append(text, from);
  text = std::move(result);
}

std::string describeComponent(const platform::Value& value) {
  char buffer[32];
  switch (value.type()) {
    case platform::Value::Type::String:
      return *value.string();
    case platform::Value::Type::Integer: {
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *value.integer());
      return ec == std::errc() ? std::string(buffer, end) : std::string();
    }
    case platform::Value::Type::Real: {
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *value.real());
      return ec == std::errc() ? std::string(buffer, end) : std::string();
    }
    case platform::Value::Type::Boolean:
      return *value.boolean() ? "1" : "0";
    default:
      return value.describe();
  }
}

}  // namespace

std::string stringByReplacingOccurrencesOfStrings(std::string_view text, const std::vector<std::string>& targets,
                                                  const std::vector<std::string>& replacements) {
  if (targets.size() != replacements.size()) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Error,
                               "stringByReplacingOccurrencesOfStrings: " + std::to_string(targets.size()) +
                                   " targets but " + std::to_string(replacements.size()) +
                                   " replacements; text left unchanged");
    // The round trip through UTF-16 makes this path treat ill-formed bytes like the normal one, as
    // U+FFFD.
    return toUtf8(toUtf16(text));
  }
  std::u16string result = toUtf16(text);
  // The order of the pairs matters: "a" to "b" followed by "b" to "c" turns "a" into "c".
  for (std::size_t i = 0; i < targets.size(); ++i) replaceAll(result, toUtf16(targets[i]), toUtf16(replacements[i]));
  return toUtf8(result);
}

std::string stringByReplacingCharactersFromSet(std::string_view text, const CharacterSet& set,
                                               std::string_view replacement) {
  const std::u16string units = toUtf16(text);
  const std::u16string pad = toUtf16(replacement);
  std::u16string result;
  result.reserve(units.size());
  for (std::size_t position = 0; position < units.size();) {
    const Utf16Character c = characterAt(units, position, units.size());
    if (!set.contains(c.codePoint)) {
      result.append(units, position, c.width);
    } else if (!pad.empty()) {
      // The pad restarts for each character: "xyz" puts "x" over a one-unit character and "xy"
      // over a two-unit one, while "-" becomes "--" for the latter.
      for (std::size_t n = 0; n < c.width; ++n) result.push_back(pad[n % pad.size()]);
    }
    position += c.width;
  }
  return toUtf8(result);
}

std::string stringFromComponents(const platform::Array& components, std::string_view separator) {
  std::string result;
  for (std::size_t i = 0; i < components.size(); ++i) {
    // Empty components keep their separators, so "a" and "" joined by "," give "a,".
    if (i > 0) result.append(separator);
    result.append(describeComponent(components[i]));
  }
  return result;
}

std::string stringFromComponents(const std::vector<std::string>& components, std::string_view separator) {
  std::string result;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) result.append(separator);
    result.append(components[i]);
  }
  return result;
}

}  // namespace foundation
