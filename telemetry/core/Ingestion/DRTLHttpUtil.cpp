/*
 * Classifies HTTP statuses and transport errors for the client's choice between retrying, pausing
 * and giving up, looks up response headers, and masks secrets in text.
 */
#include "telemetry/core/Ingestion/DRTLHttpUtil.h"

#include "platform/text/AsciiCase.h"

namespace telemetry::core {

// When names differ only in case, the first match in the container's order wins.
std::optional<std::string> DRTLHttpResponse::valueForHeader(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (platform::asciiEqualsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

bool DRTLHttpUtil::isRecoverableError(std::int64_t statusCode) {
  return statusCode == 0 || statusCode == 408 || statusCode == 429 || statusCode >= 500;
}

bool DRTLHttpUtil::isSuccessStatusCode(std::int64_t statusCode) { return statusCode >= 200 && statusCode < 300; }

bool DRTLHttpUtil::isNoInternetConnectionError(const platform::Error& error) {
  return error.domain == DRTLURLErrorDomain &&
         (error.code == DRTLURLErrorNotConnectedToInternet || error.code == DRTLURLErrorNetworkConnectionLost);
}

bool DRTLHttpUtil::isSSLConnectionError(const platform::Error& error) {
  return error.domain == DRTLURLErrorDomain && error.code >= -2000 && error.code <= -1200;
}

std::string DRTLHttpUtil::hideSecret(const std::string& secret) {
  // Up to 8 characters are hidden completely; a longer secret shows its last 8, so 12 characters
  // give 4 stars and 8 readable ones.
  const std::size_t hidden = secret.size() <= 8 ? secret.size() : secret.size() - 8;
  return std::string(hidden, '*') + secret.substr(hidden);
}

std::string DRTLHttpUtil::hideSecretInString(const std::string& text, const std::string& secret) {
  // An empty secret would match at the same position forever.
  if (secret.empty()) return text;
  const std::string masked = hideSecret(secret);
  std::string result = text;
  // The search goes on behind the mask, so a secret made of stars cannot match its own
  // replacement.
  for (std::size_t at = result.find(secret); at != std::string::npos; at = result.find(secret, at + masked.size())) {
    result.replace(at, secret.size(), masked);
  }
  return result;
}

}  // namespace telemetry::core
