/*
 * Sends HTTP requests with optional credentials through one URL session, with asynchronous,
 * blocking and XML variants. The variants all end in requestData, which limits the time-out and
 * counts the request until its completion has run. The blocking calls go through waitFor, which
 * starts the same asynchronous request and waits on a semaphore, so they must not be made on the
 * session's own queue. The XML calls fetch first and then share one parser.
 */
#include "control/devicehttp/CVNAuthenticatedURLSessionController.h"

#include "platform/dispatch/Semaphore.h"

namespace control {

using platform::Error;
using platform::Result;
using platform::URLRequest;
using platform::URLResponse;

namespace {

std::optional<platform::URLCredential> credentialFor(const std::string& user, const std::string& password) {
  // Without both, a challenge is refused rather than answered half-filled.
  if (user.empty() || password.empty()) return std::nullopt;
  return platform::URLCredential{user, password};
}

Error controllerError(AuthenticatedURLSessionErrorCode code, std::string description) {
  return Error(kAuthenticatedURLSessionErrorDomain, code, std::move(description));
}

}  // namespace

// The session is given queue_, so that member must be declared, and so built, before session_.
CVNAuthenticatedURLSessionController::CVNAuthenticatedURLSessionController()
    : session_(std::make_unique<platform::URLSession>(queue_)) {}

// The session goes first, while the counter and its lock still exist, because completions capture
// this and use both.
CVNAuthenticatedURLSessionController::~CVNAuthenticatedURLSessionController() { session_.reset(); }

void CVNAuthenticatedURLSessionController::requestData(URLRequest request, const std::string& user,
                                                       const std::string& password, Handler handler) {
  // A shorter time-out of the caller's (a polling loop's) is kept.
  if (request.timeout <= platform::Clock::Duration::zero() || request.timeout > kRequestTimeout) {
    request.timeout = kRequestTimeout;
  }
  {
    // The request is counted before it starts, so its completion cannot lower the counter first.
    // The lock is released before the session is called.
    std::lock_guard lock(openSessionsLock_);
    ++openSessions_;
  }
  session_->dataTask(std::move(request), credentialFor(user, password),
                     [this, handler = std::move(handler)](Result<URLResponse> result) {
                       // The handler runs outside the lock, so it may start another request or ask
                       // for openSessionCount. The request still counts as open until the handler
                       // returns.
                       if (handler) handler(std::move(result));
                       std::lock_guard lock(openSessionsLock_);
                       --openSessions_;
                     });
}

void CVNAuthenticatedURLSessionController::requestDataAtURL(const std::string& url, const std::string& user,
                                                            const std::string& password, Handler handler) {
  URLRequest request;
  request.url = url;
  requestData(std::move(request), user, password, std::move(handler));
}

void CVNAuthenticatedURLSessionController::putData(std::string data, const std::string& url,
                                                   const std::string& contentType, const std::string& user,
                                                   const std::string& password, Handler handler) {
  URLRequest request;
  request.method = "PUT";
  request.url = url;
  request.body = std::move(data);
  request.headers.emplace_back("Content-Type", contentType);
  requestData(std::move(request), user, password, std::move(handler));
}

void CVNAuthenticatedURLSessionController::deleteItemAtURL(const std::string& url, const std::string& user,
                                                           const std::string& password, Handler handler) {
  URLRequest request;
  request.method = "DELETE";
  request.url = url;
  requestData(std::move(request), user, password, std::move(handler));
}

Result<URLResponse> CVNAuthenticatedURLSessionController::waitFor(URLRequest request, const std::string& user,
                                                                  const std::string& password) {
  // Waiting here would hold up the very queue that has to run the completion, so the call fails at
  // once instead of sitting out the time-out.
  if (queue_.isCurrent()) {
    return controllerError(AuthenticatedURLSessionErrorCode::CalledOnDelegateQueue,
                           "A blocking request cannot wait on the queue that completes it.");
  }
  // Shared with the completion, which may outlive this call's wait.
  struct Outcome {
    platform::Semaphore done;
    Result<URLResponse> result = Error(platform::kURLSessionErrorDomain, platform::URLSessionErrorCode::TimedOut,
                                       "The request timed out.");
  };
  auto outcome = std::make_shared<Outcome>();
  requestData(std::move(request), user, password, [outcome](Result<URLResponse> result) {
    // The result is stored before the signal, so the waiting thread finds it complete once it
    // wakes.
    outcome->result = std::move(result);
    outcome->done.signal();
  });
  // The session ends every request at its time-out; the margin covers the completion's hop.
  if (!outcome->done.wait(kRequestTimeout + std::chrono::seconds(5))) {
    // A fresh error is built instead of reading the shared outcome, which a late completion may be
    // writing at that moment. That completion still has its own reference to the outcome.
    return Error(platform::kURLSessionErrorDomain, platform::URLSessionErrorCode::TimedOut,
                 "The request timed out.");
  }
  // The signal has come, so the completion no longer writes the result and it can be moved out.
  // The request may still be counted as open for a moment, since the counter drops after the
  // handler.
  return std::move(outcome->result);
}

Result<URLResponse> CVNAuthenticatedURLSessionController::synchronouslyRequestData(URLRequest request,
                                                                                   const std::string& user,
                                                                                   const std::string& password) {
  return waitFor(std::move(request), user, password);
}

Result<URLResponse> CVNAuthenticatedURLSessionController::synchronouslyRequestDataAtURL(
    const std::string& url, const std::string& user, const std::string& password) {
  URLRequest request;
  request.url = url;
  return waitFor(std::move(request), user, password);
}

Result<URLResponse> CVNAuthenticatedURLSessionController::synchronouslyPutData(std::string data,
                                                                               const std::string& url,
                                                                               const std::string& contentType,
                                                                               const std::string& user,
                                                                               const std::string& password) {
  URLRequest request;
  request.method = "PUT";
  request.url = url;
  request.body = std::move(data);
  request.headers.emplace_back("Content-Type", contentType);
  return waitFor(std::move(request), user, password);
}

bool CVNAuthenticatedURLSessionController::synchronouslyDeleteItemAtURL(const std::string& url,
                                                                        const std::string& user,
                                                                        const std::string& password) {
  URLRequest request;
  request.method = "DELETE";
  request.url = url;
  const Result<URLResponse> result = waitFor(std::move(request), user, password);
  // Only a status of exactly 200 gives true. A failed request, a time-out and a call made on the
  // session's queue all give false, with no way to tell them apart.
  return result.ok() && result.value().statusCode == 200;
}

Result<std::shared_ptr<pugi::xml_document>> CVNAuthenticatedURLSessionController::parseXML(const std::string& data) {
  // An empty body gets its own error code, so callers can tell it from a body that is not
  // well-formed.
  if (data.empty()) return controllerError(AuthenticatedURLSessionErrorCode::NoData, "The reply holds no data.");
  // A pugi document cannot be copied, so it is handed out through a shared pointer.
  auto document = std::make_shared<pugi::xml_document>();
  // load_buffer parses its own copy of the bytes, so the document stays valid after data is gone.
  const pugi::xml_parse_result parsed = document->load_buffer(data.data(), data.size(), pugi::parse_default);
  if (!parsed) {
    return controllerError(AuthenticatedURLSessionErrorCode::XMLParseFailed,
                           std::string("The reply is not XML: ") + parsed.description());
  }
  return document;
}

Result<std::shared_ptr<pugi::xml_document>> CVNAuthenticatedURLSessionController::XMLDocumentAtURL(
    const std::string& url, const std::string& user, const std::string& password) {
  Result<URLResponse> reply = synchronouslyRequestDataAtURL(url, user, password);
  // A failed request keeps its own error; the controller's codes appear here for an empty or
  // unparsable body, or for a call on the session's queue.
  if (!reply.ok()) return reply.error();
  return parseXML(reply.value().body);
}

// The handler must be set, as it is called without a check. It gets one answer: the request's
// error, or what parseXML makes of the body. Parsing happens inside the completion, so a large
// document holds up whatever runs after it there.
void CVNAuthenticatedURLSessionController::requestXMLDocumentAtURL(const std::string& url, const std::string& user,
                                                                   const std::string& password, XMLHandler handler) {
  requestDataAtURL(url, user, password, [handler = std::move(handler)](Result<URLResponse> reply) {
    if (!reply.ok()) {
      handler(reply.error());
      return;
    }
    handler(parseXML(reply.value().body));
  });
}

// Adds the HTTP requests whose completions have not finished to the web sockets. The counter is
// read under the lock because completions change it as they finish, so the number may be out of
// date once returned.
std::size_t CVNAuthenticatedURLSessionController::openSessionCount() const {
  std::lock_guard lock(openSessionsLock_);
  return openSessions_ + webSockets_.count();
}

}  // namespace control
