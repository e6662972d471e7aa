/*
 * Turns a log batch into one HTTP client call and passes the answer back under the caller's id.
 * The address is composed once from base, path and query; a later change of base replaces its
 * parts but keeps the query. Each send reads the switch and address under the lock, asks the
 * virtual methods for headers and body, and gives the client a callback that logs the response
 * before calling the handler. The base class supplies no headers, no body and no loggable payload,
 * so subclasses provide the content.
 */
#include "telemetry/core/Ingestion/DRTLHttpIngestion.h"

#include <curl/curl.h>

#include "foundation/digests/GenerateUniqueID.h"
#include "telemetry/core/Channel/DRTLLogContainer.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {
namespace {

// Characters a URL query may hold as they are.
bool allowedInQuery(unsigned char c) {
  // Takes an unsigned char because std::isalnum is undefined for negative values. '%' is not in
  // the list, so text that is already encoded would be encoded again: "%20" becomes "%2520".
  return std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) != std::string_view::npos;
}

// Works byte by byte: a space (0x20) gives "%20", and a two-byte UTF-8 character gives two
// escapes.
std::string percentEncodedQuery(const std::string& text) {
  static const char* const hex = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if (allowedInQuery(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return encoded;
}

// Owns one libcurl URL handle. It must not be copied, since each copy would free the same handle.
// The handle is null when libcurl cannot allocate it, and set() then returns false.
struct CurlUrl {
  CURLU* handle = curl_url();
  ~CurlUrl() { curl_url_cleanup(handle); }
  bool set(const std::string& text) { return handle && curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK; }
  std::optional<std::string> get(CURLUPart part) const {
    char* value = nullptr;
    // A part the URL does not have, such as a port, is reported by libcurl as an error and becomes
    // nullopt here.
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string text(value);
    // libcurl allocated the text, so it has to be released with curl_free once copied.
    curl_free(value);
    return text;
  }
};

}  // namespace

DRTLHttpIngestion::DRTLHttpIngestion(std::shared_ptr<DRTLHttpClientProtocol> httpClient, std::string baseUrl,
                                     std::string apiPath, DRTLHttpHeaders headers,
                                     const DRTLQueryStrings& queryStrings, std::vector<double> retryIntervals,
                                     std::int64_t maxNumberOfConnections)
    : baseURL_(std::move(baseUrl)),
      apiPath_(std::move(apiPath)),
      httpHeaders_(std::move(headers)),
      httpClient_(std::move(httpClient)),
      maxNumberOfConnections_(maxNumberOfConnections),
      callsRetryIntervals_(std::move(retryIntervals)) {
  // Uses the members because the parameters have been moved from. The query strings are not
  // stored, so from here on sendURL_ is the only place that holds them.
  sendURL_ = buildURLWithBaseURL(baseURL_, apiPath_, queryStrings);
}

std::string DRTLHttpIngestion::buildURLWithBaseURL(const std::string& baseUrl, const std::string& apiPath,
                                                   const DRTLQueryStrings& queryStrings) {
  std::string query;
  // Pairs are joined first and encoded as a whole, so '&' and '=' stay separators: (a, 1) and (b,
  // 2 3) give "a=1&b=2%203". Keys and values must not contain these two characters themselves.
  for (const auto& [key, value] : queryStrings) query += (query.empty() ? "" : "&") + key + "=" + value;
  // Joined as they are; no slash is added between base and path.
  std::string url = baseUrl + apiPath;
  if (!query.empty()) url += "?" + percentEncodedQuery(query);
  return url;
}

void DRTLHttpIngestion::setBaseURL(const std::string& baseUrl) {
  std::lock_guard lock(mutex_);
  baseURL_ = baseUrl;
  CurlUrl fresh;
  CurlUrl current;
  bool updated = false;
  // The API path is included because the path part is replaced as a whole. The edits go to a
  // parsed copy, so sendURL_ changes only when every step succeeds.
  if (fresh.set(baseUrl + apiPath_) && current.set(sendURL_)) {
    updated = true;
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_HOST, CURLUPART_PORT,
                           CURLUPART_PATH}) {
      const std::optional<std::string> value = fresh.get(part);
      // A part missing from the new base is cleared with nullptr, so an old port or user does not
      // survive the change. The query is not in the list and stays.
      updated = updated && curl_url_set(current.handle, part, value ? value->c_str() : nullptr, 0) == CURLUE_OK;
    }
    if (std::optional<std::string> combined = updated ? current.get(CURLUPART_URL) : std::nullopt) {
      sendURL_ = *combined;
      return;
    }
  }
  DRTLLogInfo("Failed to update HTTP URL " + sendURL_ + " with " + baseUrl);
}

std::string DRTLHttpIngestion::baseURL() const {
  std::lock_guard lock(mutex_);
  return baseURL_;
}

// Returned by value, since a reference would be read after the lock is released, while setBaseURL
// may be changing the string.
std::string DRTLHttpIngestion::sendURL() const {
  std::lock_guard lock(mutex_);
  return sendURL_;
}

bool DRTLHttpIngestion::isEnabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

// The second argument is ignored: the base class stores nothing to delete. The HTTP client's own
// switch is not touched.
void DRTLHttpIngestion::setEnabled(bool enabled, bool) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

void DRTLHttpIngestion::sendAsync(const std::shared_ptr<DRTLLogContainer>& container,
                                  DRTLSendAsyncCompletionHandler handler) {
  sendAsync(container, std::nullopt, foundation::GenerateUniqueID::generateUniqueID(), std::move(handler));
}

void DRTLHttpIngestion::sendAsync(const std::shared_ptr<DRTLLogContainer>& container,
                                  const std::optional<std::string>& eTag, const std::string& callId,
                                  DRTLSendAsyncCompletionHandler handler) {
  std::unique_lock lock(mutex_);
  if (!enabled_) {
    // Answered, so the caller's batch is released rather than left in flight.
    lock.unlock();
    if (handler) handler(callId, nullptr, std::nullopt, platform::Error(DRTLErrorDomain, DRTLDisabledErrorCode, kDRTLDisabledErrorDesc));
    return;
  }
  // The virtual methods run with the lock held; it is recursive, so overrides may call baseURL()
  // or isEnabled().
  const DRTLHttpHeaders headers = getHeadersWithData(container, eTag);
  const std::optional<std::string> payload = getPayloadWithData(container);
  std::weak_ptr<DRTLHttpIngestion> weak = weak_from_this();
  // The ingestion's lock is still held here, so the lock order is ingestion, then client.
  httpClient_->sendAsync(
      sendURL_, getHttpMethod(), headers, payload, callsRetryIntervals_, true,
      [weak, callId, handler](const std::optional<std::string>& data, const std::shared_ptr<DRTLHttpResponse>& response,
                              const std::optional<platform::Error>& error) {
        // If the ingestion is gone, only the logging is skipped; the handler still gets its
        // answer.
        if (auto self = weak.lock()) self->printResponse(response, data, error);
        if (handler) handler(callId, response, data, error);
      });
}

DRTLHttpHeaders DRTLHttpIngestion::getHeadersWithData(const std::shared_ptr<DRTLLogContainer>&,
                                                      const std::optional<std::string>&) {
  return {};
}

std::optional<std::string> DRTLHttpIngestion::getPayloadWithData(const std::shared_ptr<DRTLLogContainer>&) {
  return std::nullopt;
}

// With no override the payload is logged as empty, so a subclass has to opt in before body text
// reaches the log.
std::optional<std::string> DRTLHttpIngestion::obfuscateResponsePayload(const std::string&) { return std::nullopt; }

void DRTLHttpIngestion::printResponse(const std::shared_ptr<DRTLHttpResponse>& response,
                                      const std::optional<std::string>& body,
                                      const std::optional<platform::Error>& error) {
  if (error) {
    DRTLLogDebug("HTTP request error with code: " + std::to_string(error->code) + ", domain: " + error->domain +
                 ", description: " + error->localizedDescription);
    return;
  }
  // Leaves before the costly formatting and masking when verbose output is off.
  if (DRTLLogger::currentLogLevel() > DRTLLogLevelVerbose) return;
  std::string payload;
  const std::string contentType = response ? response->valueForHeader("Content-Type").value_or("") : "";
  if (!body || body->empty()) {
    payload.clear();
  } else if (contentType.rfind("application/json", 0) == 0) {
    payload = obfuscateResponsePayload(DRTLUtility::prettyPrintJson(body).value_or("")).value_or("");
  } else if (!contentType.empty() && contentType.rfind("text/", 0) != 0 && contentType.rfind("application/", 0) != 0) {
    payload = "<binary>";
  } else {
    payload = obfuscateResponsePayload(*body).value_or("");
  }
  DRTLLogVerbose("HTTP response received with status code: " + std::to_string(response ? response->statusCode : 0) +
                 ", payload:\n" + payload);
}

// The header lookup ignores case, so "ETag" is found as well.
std::optional<std::string> DRTLHttpIngestion::eTagFromResponse(const std::shared_ptr<DRTLHttpResponse>& response) {
  return response ? response->valueForHeader("etag") : std::nullopt;
}

}  // namespace telemetry::core
