// The answers of a connection: error pages, data with its headers, and the
// one "Date" formatter of the process.
#include <chrono>

#include "control/http/CVNWebConnection.h"
#include "platform/text/DateFormatter.h"

namespace control {
namespace {

constexpr double kErrorWriteTimeout = 30;
constexpr const char* kNotAuthorizedBody =
    "<!doctype html><html><head><title>Error 401</title><meta charset=\"utf-8\" /></head><body><h1>401 "
    "Unauthorized</h1></body></html>";
constexpr const char* kNotFoundBody =
    "<!doctype html><html><head><title>Page Not Found</title><meta charset=\"utf-8\" /></head><body><h1>Page Not "
    "Found</h1></body></html>";

// The formatter is made once and shared by all threads; if it cannot be made, the date is an empty
// string.
std::string httpDate() {
  static const auto formatter = platform::DateFormatter::create("EEE, dd MMM y HH:mm:ss 'GMT'", "en_US", "GMT");
  if (!formatter) return {};
  // The text changes once a second: each thread formats it once a second,
  // not every answer under the formatter's lock.
  thread_local std::chrono::sys_seconds formattedSecond{};
  // Empty until a thread's first call, which forces the first formatting whatever formattedSecond
  // holds.
  thread_local std::string formatted;
  // Rounded down to a whole second, so two calls within the same second compare equal and reuse
  // the text.
  const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (formatted.empty() || second != formattedSecond) {
    formatted = formatter->stringFromDate(platform::DateFormatter::TimePoint(second));
    formattedSecond = second;
  }
  return formatted;
}

}  // namespace

// The code is an index into the table, so 3 selects JSON and 9 the plain byte stream. A code
// outside 0 to 9 leaves the type set before unchanged.
void CVNWebConnection::setOutgoingContentTypeStringForType(int code) {
  static const char* const kTypes[] = {"text/html",        "text/css",  "application/javascript",
                                       "application/json; charset=UTF-8", "image/png", "image/x-icon",
                                       "image/jpeg",       "image/tiff", "text/xml; charset=UTF-8",
                                       "application/octet-stream"};
  if (code >= 0 && code < static_cast<int>(std::size(kTypes))) outgoingContentType_ = kTypes[code];
}

HTTPMessage CVNWebConnection::makeResponse(std::int64_t code) const {
  return HTTPMessage::response(static_cast<int>(code));
}

// Both data and error answers end here, so the closing headers are set in one place and replace
// what the caller may have put under those names. The length comes from the body alone, in bytes.
void CVNWebConnection::writeResponse(const HTTPMessage& response, std::optional<double> timeout) {
  HTTPMessage complete = response;
  complete.setHeaderField("Content-Length", std::to_string(response.body().size()));
  complete.setHeaderField("Connection", "close");
  complete.setHeaderField("Date", httpDate());
  const std::string text = complete.serialize();
  // With no timeout given, the allowance grows with the whole serialized answer, headers included:
  // by the header's rule 563200 bytes, ten times 55 KiB, get 40 s.
  const double seconds = timeout.value_or(transferTimeout(text.size()));
  socket_->writeData(makeBytes(text), seconds, kResponse);
}

// Sends a route's answer. The content type is sent only if the route has set one before this call.
void CVNWebConnection::respondWithData(const std::string& data, std::int64_t code) {
  HTTPMessage response = makeResponse(code);
  if (outgoingContentType_) response.setHeaderField("Content-Type", *outgoingContentType_);
  response.setHeaderField("Cache-Control", "no-cache, must-revalidate");
  // Browser pages may read answers only from origins the host allows.
  const auto origin = incomingMessage_.headerField("Origin");
  // Locked once and held for the whole decision; if the server is already gone, the answer goes
  // out without the cross-origin headers.
  auto d = delegate();
  if (origin && d && (d->allowsEveryOrigin() || d->allowsOrigin(*origin))) {
    // The wildcard wins even when the origin is also listed by name.
    if (d->allowsEveryOrigin()) {
      response.setHeaderField("Access-Control-Allow-Origin", "*");
    } else {
      response.setHeaderField("Access-Control-Allow-Origin", *origin);
      // The answer now depends on who asked, so a cache must not hand it to a page from another
      // origin.
      response.setHeaderField("Vary", "Origin");
    }
    response.setHeaderField("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    // A browser's preflight names the headers it wants to send; echoing them back permits exactly
    // those.
    if (auto requested = incomingMessage_.headerField("Access-Control-Request-Headers")) {
      response.setHeaderField("Access-Control-Allow-Headers", *requested);
    }
  }
  response.setBody(data);
  writeResponse(response, std::nullopt);
}

void CVNWebConnection::respondWithNotFound() { respondWithInvalidRequestWithErrorCode(404, kNotFoundBody); }
void CVNWebConnection::respondWithNotAuthorized() { respondWithInvalidRequestWithErrorCode(401, kNotAuthorizedBody); }
void CVNWebConnection::respondWithInvalidRequest() { respondWithInvalidRequestWithErrorCode(400, std::nullopt); }

// Error answers skip respondWithData(), so they carry no cross-origin or cache headers and ignore
// the content type a route has chosen. Without a body no type is sent and the length is 0.
void CVNWebConnection::respondWithInvalidRequestWithErrorCode(std::int64_t code, const std::optional<std::string>& body) {
  HTTPMessage response = makeResponse(code);
  if (body) {
    response.setHeaderField("Content-Type", "text/html");
    response.setBody(*body);
  }
  // Tied to the code rather than to respondWithNotAuthorized(), so a 401 sent by a subclass also
  // carries the challenge that makes a browser ask for a password.
  if (code == 401) response.setHeaderField("WWW-Authenticate", "Basic realm=\"Corvane\"");
  writeResponse(response, kErrorWriteTimeout);
}

}  // namespace control
