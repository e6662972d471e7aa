/*
 * Turns a property-list value into JSON text by walking it recursively and appending to one
 * string. The public functions are thin entries to the writers in the unnamed namespace: write()
 * chooses the form by the value's type, calls itself for nested values, and leaves keys, strings
 * and dates to writeString(). Nothing clears the string on the way, so a caller can set its own
 * text around a value.
 */
#include "node-standin/graphics/CompactJSON.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "foundation/text/CVNJSONUtilities.h"
#include "foundation/text/TextEncoding.h"

namespace standin {

namespace {

// Written straight into the text: messages go out at the frame rate, and a
// tree of nlohmann's own first would cost as much again.
void writeString(std::string_view text, std::string& out) {
  if (!foundation::isValidUTF8(text)) {
    // The library replaces what is not UTF-8, so the answer still goes out.
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  // Runs that need no escape go in whole.
  std::size_t run = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Unsigned, because bytes of multi-byte characters are 0x80 and up; as signed chars they would
    // be negative and pass for control characters.
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // For a"b the quote is met at 1: "a" goes out, run becomes 2, the escape follows, and the
    // append after the loop writes "b".
    out.append(text, run, at - run);
    run = at + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

template <typename Number>
void writeNumber(Number number, std::string& out) {
  // Enough for the longest shortest-form double (24 characters) and a 64-bit integer (20), so the
  // error code of to_chars is not looked at.
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

void write(const platform::Value& value, std::string& out);

void writeDictionary(const platform::Dictionary& dictionary, std::string& out) {
  out += '{';
  bool first = true;
  for (const auto& [key, element] : dictionary) {
    // exchange returns the old value: true only for the first element, which gets no comma.
    if (!std::exchange(first, false)) out += ',';
    writeString(key, out);
    out += ':';
    write(element, out);
  }
  out += '}';
}

void write(const platform::Value& value, std::string& out) {
  using Type = platform::Value::Type;
  switch (value.type()) {
    case Type::Dictionary: return writeDictionary(*value.dictionary(), out);
    case Type::Array: {
      out += '[';
      bool first = true;
      for (const auto& element : *value.array()) {
        if (!std::exchange(first, false)) out += ',';
        write(element, out);
      }
      out += ']';
      return;
    }
    case Type::String: return writeString(*value.string(), out);
    case Type::Integer: return writeNumber(*value.integer(), out);
    case Type::Real: {
      const double number = *value.real();
      // JSON cannot spell NaN or infinity; the break leads to the null at the end.
      if (!std::isfinite(number)) break;
      // The search below starts here, since earlier text in the string may hold a "." or an "e" of
      // its own.
      const std::size_t start = out.size();
      writeNumber(number, out);
      // Reals stay reals for the reader: 10 is written 10.0.
      if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
      return;
    }
    case Type::Boolean: out += *value.boolean() ? "true" : "false"; return;
    case Type::Date: return writeString(foundation::CVNJSONUtilities::safeJSONStringWithDate(value.date()), out);
    case Type::None:
    case Type::Data: break;
  }
  out += "null";
}

}  // namespace

std::string compactJSON(const platform::Value& value) {
  std::string out;
  write(value, out);
  return out;
}

void appendCompactJSON(const platform::Dictionary& dictionary, std::string& out) { writeDictionary(dictionary, out); }

void appendCompactJSON(std::string_view text, std::string& out) { writeString(text, out); }

}  // namespace standin
