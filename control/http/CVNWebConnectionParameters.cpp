// Query parameters of a request.

#include "control/http/CVNWebConnection.h"
#include "platform/text/AsciiCase.h"

namespace control {
namespace {

// Returns one piece more than there are separators, so the result is never empty: "" gives one
// empty piece and "a&&b" gives "a", "" and "b". The separator must not be empty, since an empty
// one would match at the same place forever.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return pieces;
    start = at + separator.size();
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> CVNWebConnection::stringByDecodingURLFormat(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      decoded += ' ';
    } else if (c == '%') {
      // An escape cut off by the end of the text counts as a bad digit, so "%4" fails the whole
      // text. "%2F" gives 2 * 16 + 15 = 47, a "/".
      const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) return std::nullopt;
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      decoded += c;
    }
  }
  return decoded;
}

std::vector<std::string> CVNWebConnection::getParametersArray(const std::string& rawValue, const std::string& key) {
  // An empty result tells parameters() that the key is no array; split() itself gives at least one
  // piece, so the two cases cannot be confused.
  if (!key.ends_with("[]")) return {};
  // Works on the undecoded text, so a comma typed as "," stays inside its piece.
  return split(rawValue, "%2C");
}

std::map<std::string, CVNWebConnection::Parameter> CVNWebConnection::parameters() const {
  std::map<std::string, Parameter> result;
  const auto query = incomingMessage_.query();
  if (!query) return result;
  for (const std::string& piece : split(*query, "&")) {
    const auto parts = split(piece, "=");
    if (parts.size() < 2) continue;
    auto key = stringByDecodingURLFormat(parts[0]);
    if (!key) continue;
    *key = platform::asciiLowerCased(std::move(*key));
    if (auto array = getParametersArray(parts[1], *key); !array.empty()) {
      // A repeated key keeps its last usable value: "ID=1&id=2" leaves "id" as "2", since keys are
      // lower-cased first.
      result.insert_or_assign(*key, std::move(array));
    } else if (auto value = stringByDecodingURLFormat(parts[1])) {
      result.insert_or_assign(*key, std::move(*value));
    }
  }
  return result;
}

}  // namespace control
