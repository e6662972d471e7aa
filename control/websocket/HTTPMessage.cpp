/*
 * Builds, reads and writes the heads of HTTP/1.x messages. A message being read starts empty and
 * takes its lines through appendHeaderLine: the first goes to parseStartLine, later ones become
 * fields, and the empty line completes it. A message made by request or response is complete from
 * the start, so it takes fields through setHeaderField and no lines. Field lookups scan a vector,
 * which keeps the order for serialize.
 */
#include "control/websocket/HTTPMessage.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/text/AsciiCase.h"

namespace control {
namespace {

bool isTokenChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar); }

// The tab passes, since HTTP allows it inside field values; CR, LF, NUL and DEL do not, so a stray
// line break cannot hide in a value.
bool hasControlCharacters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

std::string_view trimmedOfSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool isHttpVersion(std::string_view text) { return text == "HTTP/1.1" || text == "HTTP/1.0"; }

}  // namespace

HTTPMessage HTTPMessage::request(std::string method, std::string target, std::string version) {
  HTTPMessage message(Kind::Request);
  message.method_ = std::move(method);
  message.target_ = std::move(target);
  message.version_ = std::move(version);
  // Marked complete so that appendHeaderLine refuses to add to a finished head.
  message.started_ = message.complete_ = true;
  return message;
}

HTTPMessage HTTPMessage::response(int statusCode, std::string reason, std::string version) {
  HTTPMessage message(Kind::Response);
  message.status_ = statusCode;
  message.reason_ = reason.empty() ? standardReasonPhrase(statusCode) : std::move(reason);
  message.version_ = std::move(version);
  message.started_ = message.complete_ = true;
  return message;
}

std::string HTTPMessage::standardReasonPhrase(int statusCode) {
  switch (statusCode) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

// Latches the refusal: the next appendHeaderLine sees refused_ and answers Malformed, even when
// the first refusal was TooLarge.
HTTPMessage::AppendResult HTTPMessage::refuse(AppendResult result) {
  refused_ = true;
  return result;
}

// Nothing is stored until the whole line has passed its checks, so a refused line leaves the
// members as they were.
bool HTTPMessage::parseStartLine(std::string_view line) {
  const auto first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const auto second = line.find(' ', first + 1);
  if (kind_ == Kind::Request) {
    // Exactly two spaces: "GET /a b HTTP/1.1" has three and is refused.
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return false;
    std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, second - first - 1);
    std::string_view version = line.substr(second + 1);
    if (!isToken(method) || target.empty() || !isHttpVersion(version)) return false;
    method_ = method;
    target_ = target;
    version_ = version;
    return true;
  }
  std::string_view version = line.substr(0, first);
  // The reason may be missing altogether, as in "HTTP/1.1 200", or hold spaces itself, since only
  // the first two spaces divide the line.
  std::string_view code = second == std::string_view::npos ? line.substr(first + 1) : line.substr(first + 1, second - first - 1);
  if (!isHttpVersion(version) || code.size() != 3) return false;
  int status = 0;
  auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
  // Three characters are not yet three digits: "20x" stops from_chars early, while "-10" and "099"
  // come out below 100.
  if (ec != std::errc() || end != code.data() + code.size() || status < 100) return false;
  version_ = version;
  status_ = status;
  reason_ = second == std::string_view::npos ? std::string() : std::string(line.substr(second + 1));
  return true;
}

HTTPMessage::AppendResult HTTPMessage::appendHeaderLine(std::string_view line) {
  if (refused_ || complete_) return refuse(AppendResult::Malformed);
  if (line.size() > kMaxLineLength) return refuse(AppendResult::TooLarge);
  // Counts the start line and the CR LF pairs too, so kMaxHeaderBytes bounds what is read, not
  // what is stored.
  bytes_ += line.size();
  if (bytes_ > kMaxHeaderBytes) return refuse(AppendResult::TooLarge);
  if (line.size() < 2 || line.substr(line.size() - 2) != "\r\n") return refuse(AppendResult::Malformed);
  line.remove_suffix(2);
  // Runs after the final CR LF is cut, or those two would count as control characters; a bare CR
  // or LF inside the line is still found.
  if (hasControlCharacters(line)) return refuse(AppendResult::Malformed);
  if (!started_) {
    if (!parseStartLine(line)) return refuse(AppendResult::Malformed);
    started_ = true;
    return AppendResult::NeedMore;
  }
  // An empty first line does not get here: parseStartLine refuses it.
  if (line.empty()) {
    complete_ = true;
    return AppendResult::Complete;
  }
  // The hundredth header line is taken, the next one refused. Repeated names count as well,
  // because they are joined only further down.
  if (++lines_ > kMaxHeaderLines) return refuse(AppendResult::TooLarge);
  // A folded line (leading white space) is refused, never joined.
  const auto colon = line.find(':');
  // The name must be a token right up to the colon, so "Host : a" is refused for its space.
  if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return refuse(AppendResult::Malformed);
  std::string name(line.substr(0, colon));
  std::string value(trimmedOfSpacesAndTabs(line.substr(colon + 1)));
  for (auto& [existing, existingValue] : fields_) {
    if (platform::asciiEqualsIgnoringCase(existing, name)) {
      // The lines "A: 1" and "a: 2" leave one field, A, with "1, 2": the first spelling and place
      // stay.
      existingValue += ", " + value;
      return AppendResult::NeedMore;
    }
  }
  fields_.emplace_back(std::move(name), std::move(value));
  return AppendResult::NeedMore;
}

std::string HTTPMessage::path() const {
  const auto question = target_.find('?');
  return question == std::string::npos ? target_ : target_.substr(0, question);
}

// "/a?" gives an empty query, "/a" gives none.
std::optional<std::string> HTTPMessage::query() const {
  const auto question = target_.find('?');
  if (question == std::string::npos) return std::nullopt;
  return target_.substr(question + 1);
}

std::optional<std::string> HTTPMessage::headerField(std::string_view name) const {
  for (const auto& [field, value] : fields_) {
    if (platform::asciiEqualsIgnoringCase(field, name)) return value;
  }
  return std::nullopt;
}

// Replaces the value where appendHeaderLine would join it; an existing field keeps its place and
// spelling.
void HTTPMessage::setHeaderField(std::string name, std::string value) {
  for (auto& [field, existing] : fields_) {
    if (platform::asciiEqualsIgnoringCase(field, name)) {
      existing = std::move(value);
      return;
    }
  }
  fields_.emplace_back(std::move(name), std::move(value));
}

// Writes the fields as they are: no Content-Length is added for the body, so the caller sets it.
std::string HTTPMessage::serialize() const {
  std::string out;
  if (kind_ == Kind::Request) {
    out = method_ + " " + target_ + " " + version_ + "\r\n";
  } else {
    out = version_ + " " + std::to_string(status_) + " " + reason_ + "\r\n";
  }
  for (const auto& [name, value] : fields_) out += name + ": " + value + "\r\n";
  out += "\r\n";
  out += body_;
  return out;
}

}  // namespace control
