/*
 * Pulls the app secret and target token out of a configuration string of parts separated by
 * semicolons, and offers hashing, JSON printing and pattern replacement for text. The two
 * configuration readers share splitComponents and removingAll and take the first suitable part
 * that is not empty once its marker is removed. A null optional input gives a null result.
 */
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "foundation/digests/Digests.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {
namespace {

// Empty parts are kept: "a;;b" gives three parts, and empty text gives one empty part, so callers
// must expect them.
std::vector<std::string> splitComponents(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(';', start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string removingAll(std::string text, std::string_view what) {
  // The search resumes where text was erased, so back-to-back markers all go: "target=target=x"
  // becomes "x".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

constexpr std::string_view kAppSecretMarker = "appsecret=";
constexpr std::string_view kTargetMarker = "target=";
constexpr std::string_view kPlatformMarker = "linux=";

}  // namespace

std::optional<std::string> DRTLUtility::appSecretFrom(const std::optional<std::string>& configuration) {
  if (!configuration) return std::nullopt;
  // Once the marker occurs anywhere, parts without it are ignored: "linux=abc;def" gives abc.
  // Without it a bare part serves as the secret, so both "abc;target=t" and "appsecret=abc" give
  // abc.
  const bool hasPlatformComponent = configuration->find(kPlatformMarker) != std::string::npos;
  for (const std::string& component : splitComponents(*configuration)) {
    if (component.empty() || component.find(kTargetMarker) != std::string::npos) continue;
    std::string candidate;
    if (hasPlatformComponent) {
      if (component.find(kPlatformMarker) == std::string::npos) continue;
      candidate = removingAll(component, kPlatformMarker);
    } else {
      candidate = removingAll(component, kAppSecretMarker);
    }
    if (!candidate.empty()) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> DRTLUtility::transmissionTargetTokenFrom(const std::optional<std::string>& configuration) {
  if (!configuration) return std::nullopt;
  for (const std::string& component : splitComponents(*configuration)) {
    if (component.find(kTargetMarker) == std::string::npos) continue;
    std::string candidate = removingAll(component, kTargetMarker);
    if (!candidate.empty()) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> DRTLUtility::targetKeyFromTargetToken(const std::optional<std::string>& token) {
  if (!token) return std::nullopt;
  // Without a dash, find returns npos and substr keeps the whole token: "abc-1-2" and "abc" both
  // give abc, while "-1" gives nothing.
  std::string key = token->substr(0, token->find('-'));
  if (key.empty()) return std::nullopt;
  return key;
}

std::optional<std::string> DRTLUtility::iKeyFromTargetToken(const std::optional<std::string>& token) {
  std::optional<std::string> key = targetKeyFromTargetToken(token);
  if (!key) return std::nullopt;
  return "o:" + *key;
}

std::string DRTLUtility::sha256(std::string_view text) {
  std::optional<platform::Data> digest = foundation::digestOfBytes(
      foundation::DigestAlgorithm::SHA256,
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // A failed digest gives an empty string; otherwise 32 bytes become 64 lower-case digits, high
  // half first, so 0xAF is written af.
  if (!digest) return hex;
  for (std::uint8_t byte : *digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0xF]);
  }
  return hex;
}

std::optional<std::string> DRTLUtility::prettyPrintJson(const std::optional<std::string>& data) {
  if (!data) return std::nullopt;
  // Parsing without exceptions marks bad input as discarded, and the original text is then
  // returned. The ordered type keeps object keys in their input order.
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(*data, nullptr, false);
  if (parsed.is_discarded()) return *data;
  // The strict handler makes dump throw on invalid UTF-8, in which case the input is returned as
  // it came.
  try {
    // The writer never escapes "/", so the text needs no unescaping.
    return parsed.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return *data;
  }
}

// The replacement follows ICU's rules, so $1 stands for the first captured group. Text without a
// match comes back unchanged, but a failing pattern gives a null result rather than the original
// text, so callers can tell the two apart.
std::optional<std::string> DRTLUtility::obfuscateString(const std::optional<std::string>& text,
                                                       const std::string& pattern,
                                                       const std::string& replacementTemplate) {
  if (!text) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE, status);
  if (U_FAILURE(status)) {
    DRTLLogError("Couldn't create regular expression with pattern\"" + pattern + "\": " + u_errorName(status));
    return std::nullopt;
  }
  // The matcher keeps a reference to its input.
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(*text);
  matcher.reset(input);
  icu::UnicodeString replaced = matcher.replaceAll(icu::UnicodeString::fromUTF8(replacementTemplate), status);
  if (U_FAILURE(status)) {
    DRTLLogError("Couldn't create regular expression with pattern\"" + pattern + "\": " + u_errorName(status));
    return std::nullopt;
  }
  std::string result;
  replaced.toUTF8String(result);
  return result;
}

}  // namespace telemetry::core
