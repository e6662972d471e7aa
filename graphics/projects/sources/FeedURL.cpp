/*
 * Checks and rewrites feed addresses as plain text, without parsing them fully or touching the
 * network. The scheme test is shared: both the "feed:" rewriting and the download check rest on
 * urlScheme().
 */
#include "graphics/projects/sources/FeedURL.h"

#include <algorithm>
#include <cctype>

#include "platform/text/AsciiCase.h"

namespace graphics::projects {
namespace {

// The cast matters: a negative char passed to isxdigit is undefined behaviour.
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Unreserved and reserved characters of a URI, plus "%" for escapes.
bool isURLCharacter(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case '%':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool formsURL(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isURLCharacter(text[i])) return false;
    // Two hex digits must follow within the text: "a%20" passes, "a%2" and "a%zz" do not.
    if (text[i] == '%' && (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))) {
      return false;
    }
  }
  return true;
}

std::string urlScheme(std::string_view url) {
  const std::size_t colon = url.find(':');
  // A scheme needs a colon and must start with a letter, so ":x" and "1a:x" have none.
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  const std::string_view scheme = url.substr(0, colon);
  const auto isSchemeCharacter = [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; };
  if (!std::all_of(scheme.begin(), scheme.end(), isSchemeCharacter)) return {};
  return platform::asciiLowerCased(std::string(scheme));
}

std::string rewritingFeedScheme(std::string_view url) {
  if (urlScheme(url) != "feed") return std::string(url);
  const std::string_view specifier = url.substr(url.find(':') + 1);
  // The slashes stay in the specifier, so only "http:" is put in front.
  if (specifier.starts_with("//")) return "http:" + std::string(specifier);
  return std::string(specifier);
}

bool isDownloadableFeedURL(std::string_view url) {
  const std::string scheme = urlScheme(url);
  return scheme == "http" || scheme == "https";
}

}  // namespace graphics::projects
