/*
 * Serves one HTTP request on one socket: it reads the head and, where the method calls for it, a
 * body, then answers and closes, or passes the socket on to a WebSocket. After adopt() and start()
 * the socket's callbacks drive it, and the tag of each read or write tells which step has
 * finished. The hooks near the end decide on login, methods, body sizes and content, and by
 * default they accept no method and no WebSocket. `finished_` makes sure that the delegate hears
 * of the end once, whether by disconnect or by upgrade.
 */
#include "control/http/CVNWebConnection.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/plist/Base64.h"
#include "platform/dispatch/StrandQueue.h"
#include "platform/text/AsciiCase.h"

namespace control {
namespace {

const Bytes& kHeadEnd() {
  static const Bytes bytes{'\r', '\n', '\r', '\n'};
  return bytes;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// The comma-separated tokens of a header value, trimmed.
std::vector<std::string> tokens(const std::string& value) {
  std::vector<std::string> result;
  std::size_t start = 0;
  // `<=` lets the loop run once more after a trailing comma: "a," yields "a", then an empty piece
  // that is skipped. "keep-alive, Upgrade" yields two tokens.
  while (start <= value.size()) {
    const std::size_t comma = value.find(',', start);
    std::string token = trimmed(std::string_view(value).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!token.empty()) result.push_back(std::move(token));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return result;
}

}  // namespace

// Separate from the constructor because weak_from_this() only works once a shared_ptr owns the
// object. The socket's callbacks then arrive on the queue made here.
void CVNWebConnection::adopt(std::shared_ptr<CVNSocket> socket, std::weak_ptr<CVNWebConnectionDelegate> delegate) {
  socket_ = std::move(socket);
  delegate_ = std::move(delegate);
  socketQueue_ = std::make_shared<platform::StrandQueue>("com.dirarovazovo.WebService.connectionQueue");
  socket_->synchronouslySetDelegate(weak_from_this(), socketQueue_);
}

CVNWebConnection::~CVNWebConnection() = default;

void CVNWebConnection::start() {
  // Never zero, which means "head complete".
  headStartedAt_ = std::max<platform::Clock::TimePoint::rep>(platform::Clock::current().now().time_since_epoch().count(), 1);
  // Kept apart from `headStartedAt_`, which is cleared when the head ends, while the rate in
  // readingProgress() counts from here through the body as well.
  acceptedAt_ = headStartedAt_.load();
  readHead();
}

// Bytes per second since the start, or nothing once the request is read. The added byte keeps a
// silent peer above zero and lets its rate fall with time: no bytes after 2 s gives 0.5. The lower
// bound on the seconds avoids a division by zero.
std::optional<double> CVNWebConnection::readingProgress(platform::Clock::TimePoint now) const {
  if (requestComplete_) return std::nullopt;
  const platform::Clock::TimePoint accepted{platform::Clock::Duration(acceptedAt_.load())};
  const double seconds = std::max(std::chrono::duration<double>(now - accepted).count(), 0.001);
  return static_cast<double>(bytesTaken_.load() + 1) / seconds;
}

// Adds one second for each full 55 KiB. Both divisions are on integers, so 1 MiB gives 1024 / 55 =
// 18 extra seconds and anything under 55 KiB gives none.
double CVNWebConnection::transferTimeout(std::size_t bytes) {
  return kReadTimeout + static_cast<double>((bytes / 1024) / 55);
}

std::optional<platform::Clock::TimePoint> CVNWebConnection::waitingForHeadSince() const {
  const auto started = headStartedAt_.load();
  if (started == 0) return std::nullopt;
  return platform::Clock::TimePoint(platform::Clock::Duration(started));
}

void CVNWebConnection::readHead() {
  // The whole head within the time-out: a peer trickling a byte at a time
  // must not hold its place for 30 s a line.
  const auto since = waitingForHeadSince();
  const double spent = since ? std::chrono::duration<double>(platform::Clock::current().now() - *since).count() : 0;
  const double left = kReadTimeout - spent;
  if (left <= 0) return socket_->disconnect();
  // All of it in one read, cut into lines here: a read per line cost a trip
  // through the pool each. A read that reaches the head's limit by more than
  // a line before the head's end ends there, and is answered 431.
  socket_->readDataToDataOrMaxLength(kHeadEnd(), left, HTTPMessage::kMaxHeaderBytes + HTTPMessage::kMaxLineLength,
                                     kHead);
}

// Each way out of the head clears `headStartedAt_`, as waitingForHeadSince() would otherwise go on
// reporting a wait.
void CVNWebConnection::takeHead(std::string_view head) {
  bytesTaken_ += head.size();
  // Without the blank line at its end, the read stopped at its length limit.
  if (!head.ends_with("\r\n\r\n")) {
    headStartedAt_ = 0;
    return refuseUnread(431);
  }
  while (!head.empty()) {
    const std::size_t end = head.find("\r\n");
    // The line keeps its CRLF, so these two bytes count towards the line limit.
    const std::string_view line = head.substr(0, end == std::string_view::npos ? head.size() : end + 2);
    if (line.size() > HTTPMessage::kMaxLineLength) {
      headStartedAt_ = 0;
      return refuseUnread(431);
    }
    head.remove_prefix(line.size());
    switch (incomingMessage_.appendHeaderLine(line)) {
      case HTTPMessage::AppendResult::NeedMore:
        continue;
      case HTTPMessage::AppendResult::Complete:
        headStartedAt_ = 0;
        return headerComplete();
      case HTTPMessage::AppendResult::Malformed:
        headStartedAt_ = 0;
        return refuseUnread(400);
      case HTTPMessage::AppendResult::TooLarge:
        headStartedAt_ = 0;
        return refuseUnread(431);
    }
  }
  // The lines ran out before the message was complete. The next read gets only the time left since
  // the same start, not a fresh time-out.
  readHead();
}

void CVNWebConnection::readBodyChunk() {
  // The whole body within its deadline: a byte a second must not keep a
  // place for 30 s a chunk.
  const double left = std::chrono::duration<double>(bodyDeadline_ - platform::Clock::current().now()).count();
  if (left <= 0) return socket_->disconnect();
  // Stays above zero: the length is at least 1, and socketDidReadData() comes back here only while
  // the body is short of it.
  const auto remaining = static_cast<std::size_t>(receivedContentLength_) - incomingBody_.size();
  socket_->readDataToLength(std::min(remaining, kBodyReadSize), std::min(left, kReadTimeout), kBody);
}

std::string CVNWebConnection::path() const {
  std::string path = incomingMessage_.path();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path;
}

// For refusals sent while the peer may still be sending. Closing a TCP socket with unread input
// can reset the connection and lose the answer, so the rest is read and dropped first.
void CVNWebConnection::refuseUnread(std::int64_t code) {
  drainsBeforeClosing_ = true;
  respondWithInvalidRequestWithErrorCode(code, std::nullopt);
}

void CVNWebConnection::drainUnreadRequest() {
  const auto now = platform::Clock::current().now();
  // Set on the first call only, so all drain reads share one deadline; the byte limit stops a peer
  // that sends fast.
  if (!drainDeadline_) {
    drainDeadline_ = now + std::chrono::duration_cast<platform::Clock::Duration>(
                               std::chrono::duration<double>(kDrainTimeout));
  }
  const double left = std::chrono::duration<double>(*drainDeadline_ - now).count();
  if (drainedBytes_ >= kMaximumDrainedBytes || left <= 0) return socket_->disconnect();
  socket_->readDataWithTimeout(left, nullptr, 0, kBodyReadSize, kDrain);
}

void CVNWebConnection::socketDidReadData(const std::shared_ptr<CVNSocket>&, const CVNSocketData& data, std::int64_t tag) {
  if (tag == kHead) return takeHead(data.view());
  if (tag == kDrain) {
    drainedBytes_ += data.view().size();
    return drainUnreadRequest();
  }
  if (tag != kBody) return;
  incomingBody_.append(data.view());
  bytesTaken_ += data.view().size();
  // Read sizes are capped, so a long body takes several rounds through here before it is routed.
  if (incomingBody_.size() < static_cast<std::size_t>(receivedContentLength_)) return readBodyChunk();
  requestComplete_ = true;
  const std::string p = path();
  if (p.empty()) return respondWithNotFound();
  route(incomingMessage_.method(), p, false);
}

void CVNWebConnection::headerComplete() {
  // From here on it reads again only for a body, which says so below.
  requestComplete_ = true;
  const std::string& method = incomingMessage_.method();
  if (method.empty()) return respondWithInvalidRequest();
  const std::string p = path();
  // Login is checked before the upgrade and the method, so a peer without it learns nothing about
  // which paths exist.
  if (shouldAuthenticateForMethod(method, p) && !isAuthenticatedForMethod(method, p)) return respondWithNotAuthorized();
  const auto upgrade = incomingMessage_.headerField("Upgrade");
  const auto connection = incomingMessage_.headerField("Connection");
  // Both headers are needed, and Connection may list several tokens, as in "keep-alive, Upgrade".
  const bool isUpgrade = upgrade && platform::asciiEqualsIgnoringCase(*upgrade, "websocket") && connection &&
                         std::ranges::any_of(tokens(*connection), [](const std::string& t) {
                           return platform::asciiEqualsIgnoringCase(t, "upgrade");
                         });
  if (isUpgrade) return upgradeToWebSocket(p);
  if (!respondsToMethod(method, p)) {
    return method.starts_with("GET") || method.starts_with("POST") ? respondWithNotFound() : respondWithInvalidRequest();
  }
  if (!expectsBodyForMethod(method)) return route(method, p, true);
  // A hook can lower the limit but not raise it above kMaximumBodyLength.
  const std::int64_t limit = std::min(maximumBodyLengthForMethod(method, p), kMaximumBodyLength);
  const auto length = incomingMessage_.headerField("Content-Length");
  receivedContentLength_ = 0;
  if (length) {
    const std::string text = trimmed(*length);
    // Signs, spaces inside and letters make the text invalid and leave the length at 0. A value of
    // up to 18 digits fits 64 bits; a longer one becomes the maximum plus one, which is above any
    // limit here and so gets 413.
    const bool digits = !text.empty() && std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c); });
    // 19 digits and more may not fit the count, but are surely above the limit.
    if (digits) receivedContentLength_ = text.size() <= 18 ? std::stoll(text) : kMaximumBodyLength + 1;
  }
  incomingContentType_ = incomingMessage_.headerField("Content-Type").value_or("");
  incomingBody_.clear();
  // A missing, malformed or zero length all end here.
  if (receivedContentLength_ < 1) return refuseUnread(411);
  if (receivedContentLength_ > limit) return refuseUnread(413);
  // Reading goes on, so readingProgress() has to report a rate again until the body is in.
  requestComplete_ = false;
  const double seconds = transferTimeout(static_cast<std::size_t>(receivedContentLength_));
  bodyDeadline_ = platform::Clock::current().now() +
                  std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds));
  readBodyChunk();
}

void CVNWebConnection::upgradeToWebSocket(const std::string& p) {
  const auto version = incomingMessage_.headerField("Sec-WebSocket-Version");
  if (!version || trimmed(*version) != "13") return respondWithInvalidRequest();
  // Each offered protocol in order; the first one accepted is answered.
  std::optional<std::string> chosen;
  const auto offered = incomingMessage_.headerField("Sec-WebSocket-Protocol");
  if (!offered) {
    // An empty string means accepted without a protocol; no value at all means refused.
    if (respondsToWebSocketProtocol(std::nullopt, p)) chosen = "";
  } else {
    for (const std::string& protocol : tokens(*offered)) {
      if (respondsToWebSocketProtocol(protocol, p)) {
        chosen = protocol;
        break;
      }
    }
  }
  if (!chosen) return respondWithInvalidRequest();
  auto d = delegate();
  // Asked before the WebSocket is created, while a refusal can still go out as an HTTP answer.
  if (d && !d->admitWebSocket(socket_)) return respondWithInvalidRequestWithErrorCode(503, std::nullopt);
  auto webSocket = CVNServerWebSocket::create(socket_, incomingMessage_, *chosen);
  // Set before the socket changes hands, so a later disconnect reaching this object does not
  // report the end a second time.
  finished_ = true;
  handleWebSocket(webSocket, *chosen, p);
  if (d) d->connectionDidFinish(*this);
}

// `code` starts at 200 and the hook may change it. `optionsRule` is true only for requests without
// a body; OPTIONS then gets an empty 200 when the hook has no data for it.
void CVNWebConnection::route(const std::string& method, const std::string& p, bool optionsRule) {
  std::int64_t code = 200;
  if (auto data = responseForMethod(method, p, code)) return respondWithData(*data, code);
  if (optionsRule && method == "OPTIONS") return respondWithData({}, 200);
  respondWithNotFound();
}

void CVNWebConnection::socketDidWriteDataWithTag(const std::shared_ptr<CVNSocket>&, std::int64_t tag) {
  // Only the end of the response closes the connection; other writes are ignored.
  if (tag != kResponse) return;
  if (drainsBeforeClosing_) return drainUnreadRequest();
  socket_->disconnect();
}

void CVNWebConnection::socketDidDisconnect(const std::shared_ptr<CVNSocket>&, const std::optional<platform::Error>& error) {
  if (finished_) return;
  finished_ = true;
  auto d = delegate();
  if (!d) return;
  if (error && error->domain == CVNSocketErrorDomain && error->code == static_cast<int>(CVNSocketError::WriteTimeout)) {
    d->logMessage("Responding to request " + incomingMessage_.path() + " timed out");
  }
  d->connectionDidFinish(*this);
}

// --- hooks ------------------------------------------------------------------

bool CVNWebConnection::shouldAuthenticateForMethod(const std::string&, const std::string&) { return false; }

// Without usable credentials both values stay empty and validateUser() is still asked, so the
// decision rests with that hook alone.
bool CVNWebConnection::isAuthenticatedForMethod(const std::string& method, const std::string& p) {
  // Only the header counts: credentials in a query end up in logs and histories.
  std::optional<std::string> user, password;
  const auto authorization = incomingMessage_.headerField("Authorization");
  if (authorization && authorization->starts_with("Basic ")) {
    std::string encoded;
    // Characters outside the Base64 alphabet, such as stray blanks, are dropped before decoding.
    for (char c : authorization->substr(6)) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') encoded += c;
    }
    if (auto decoded = platform::base64Decode(encoded)) {
      const std::string text(decoded->begin(), decoded->end());
      // Split at the first colon, so a password may contain more of them: "user:a:b" gives "user"
      // and "a:b".
      if (const auto colon = text.find(':'); colon != std::string::npos) {
        user = text.substr(0, colon);
        password = text.substr(colon + 1);
      }
    }
  }
  return validateUser(user, password, method, p);
}

bool CVNWebConnection::validateUser(const std::optional<std::string>&, const std::optional<std::string>&,
                                    const std::string&, const std::string&) {
  return false;
}

bool CVNWebConnection::respondsToMethod(const std::string&, const std::string&) { return false; }

bool CVNWebConnection::expectsBodyForMethod(const std::string& method) { return method == "POST" || method == "PUT"; }

std::int64_t CVNWebConnection::maximumBodyLengthForMethod(const std::string&, const std::string&) {
  return kMaximumBodyLength;
}

// Falls back to the shorter overload and leaves the status code alone, so a class that has no need
// for other codes can override just that one.
std::optional<std::string> CVNWebConnection::responseForMethod(const std::string& method, const std::string& p,
                                                               std::int64_t&) {
  return responseForMethod(method, p);
}

std::optional<std::string> CVNWebConnection::responseForMethod(const std::string&, const std::string&) {
  return std::nullopt;
}

bool CVNWebConnection::respondsToWebSocketProtocol(const std::optional<std::string>&, const std::string&) {
  return false;
}

// Reached only where respondsToWebSocketProtocol() was overridden to accept; a class that does so
// takes over the socket here, or it is stopped.
void CVNWebConnection::handleWebSocket(const std::shared_ptr<CVNServerWebSocket>& webSocket, const std::string&,
                                       const std::string&) {
  webSocket->stop();
}

// The parts of the path without empty ones: "/a//b/" gives "a" and "b", while "/" gives an empty
// list.
std::vector<std::string> CVNWebConnection::pathComponents() const {
  std::vector<std::string> components{"/"};
  const std::string full = incomingMessage_.path();
  std::size_t start = full.starts_with("/") ? 1 : 0;
  while (start < full.size()) {
    const std::size_t slash = full.find('/', start);
    const std::string piece = full.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!piece.empty()) components.push_back(piece);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (components.size() < 2) return {};
  components.erase(components.begin());
  return components;
}

std::string CVNWebConnection::defaultBonjourServiceName() {
  // Zero-filled and offered one byte short, because gethostname() need not terminate a name it
  // cuts off.
  char host[256] = {};
  std::string name = ::gethostname(host, sizeof host - 1) == 0 ? host : "";
  // Drops the six characters of the suffix, so "studio.local" becomes "studio"; a name left empty
  // gets the fixed one below.
  if (name.ends_with(".local")) name.resize(name.size() - 6);
  return name.empty() ? "Corvane" : name;
}

}  // namespace control
