/*
 * Runs HTTP transfers on one thread that owns all use of the curl easy handles. Callers only put
 * requests or a cancel flag into the shared State under its mutex and wake the loop. Each pass of
 * State::run takes over that input, ends cancelled transfers, adds new ones to the multi handle,
 * lets curl work, completes what has finished and then waits. Completions are called without the
 * mutex, so they may call start() or cancelAll(). The thread holds its own reference to State,
 * which therefore outlives the loop.
 */
#include "telemetry/core/Ingestion/DRTLCurlSession.h"

#include <curl/curl.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dispatch/Thread.h"

namespace telemetry::core {
namespace {

// Everything one request needs while curl works on it. Curl keeps raw pointers to this object, so
// it stays at one heap address until its easy handle is removed from the multi handle.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  DRTLCurlSession::Completion completion;
  std::string body;
  bool bodyTooLarge = false;
  std::shared_ptr<DRTLHttpResponse> response = std::make_shared<DRTLHttpResponse>();

  ~Transfer() {
    // The easy handle goes first because it still refers to the header list, which curl does not
    // copy.
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  // The check comes before the append, so the body never grows past the limit. With 1048000 bytes
  // held, a chunk of 576 just fits and one of 577 ends the transfer.
  if (transfer->body.size() + bytes > kDRTLMaxResponseBodyBytes) {
    transfer->bodyTooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  transfer->body.append(data, bytes);
  return bytes;
}

// Curl calls this once per header line, including the status line and the blank line at the end,
// which has no colon and is skipped. "Retry-After:  5" is stored as name "Retry-After" and value
// "5".
std::size_t writeHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    transfer->response->headers.clear();  // a new response (after an interim one)
  } else if (const std::size_t colon = line.find(':'); colon != std::string::npos && colon > 0) {
    std::string value = line.substr(colon + 1);
    const std::size_t first = value.find_first_not_of(" \t");
    transfer->response->headers.emplace_back(line.substr(0, colon),
                                             first == std::string::npos ? std::string() : value.substr(first));
  }
  // Curl treats any other count as a write error and would abort the transfer.
  return size * count;
}

// Maps a curl failure to the URL error codes of this client. The raw curl code stays available in
// the error's info as "curlCode".
platform::Error transportError(CURLcode code, long osErrno, bool bodyTooLarge) {
  platform::Dictionary info;
  info["curlCode"] = static_cast<std::int64_t>(code);
  const std::string reason = curl_easy_strerror(code);
  auto error = [&](DRTLURLErrorCode urlCode, const std::string& text) {
    return platform::Error(DRTLURLErrorDomain, urlCode, text, info);
  };
  // Tested first because curl reports the stopped write only as a general write error, which the
  // switch would turn into the unknown error.
  if (bodyTooLarge) {
    return error(DRTLURLErrorResponseTooLarge,
                 "The response body is larger than " + std::to_string(kDRTLMaxResponseBodyBytes) + " bytes.");
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return error(DRTLURLErrorNotConnectedToInternet, reason);
    case CURLE_COULDNT_CONNECT:
      // The OS errno separates a missing route, reported as no connection to the internet, from a
      // host that is reachable but does not accept the connection.
      if (osErrno == ENETUNREACH || osErrno == EHOSTUNREACH) return error(DRTLURLErrorNotConnectedToInternet, reason);
      return error(DRTLURLErrorCannotConnectToHost, reason);
    // Covers both the connect timeout and the low-speed limit set in makeTransfer.
    case CURLE_OPERATION_TIMEDOUT:
      return error(DRTLURLErrorTimedOut, reason);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return error(DRTLURLErrorSecureConnectionFailed, reason);
    default:
      return error(DRTLURLErrorUnknown, reason);
  }
}

void initialiseCurlOnce() {
  static std::once_flag once;
  // Global initialisation must come before other curl calls and is not thread-safe in every
  // libcurl build, hence the once flag.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct DRTLCurlSession::State {
  std::mutex mutex;
  std::vector<std::pair<DRTLHttpRequest, Completion>> incoming;  // guarded by mutex
  bool cancelRequested = false;                                  // guarded by mutex
  bool stopping = false;                                         // guarded by mutex
  CURLM* multi = nullptr;  // freed with the state, after the thread is done with it

  ~State() {
    if (multi) curl_multi_cleanup(multi);
  }

  // Builds a transfer that is ready for the multi handle. If curl yields no easy handle, the
  // transfer comes back with `easy` null but with its completion, so that run() can still report
  // the failure.
  std::unique_ptr<Transfer> makeTransfer(DRTLHttpRequest& request, Completion completion) {
    auto transfer = std::make_unique<Transfer>();
    transfer->completion = std::move(completion);
    CURL* easy = transfer->easy = curl_easy_init();
    if (!easy) return transfer;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for timeouts, which would disturb a process with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
    // Ends a transfer that stays below 1 byte per second for 60 s. There is no limit on total
    // time, so a slow but moving transfer goes on.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    // Lets run() get from a finished easy handle back to its Transfer.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    if (request.body) {
      // The size must be set before the copy; otherwise curl would measure the body with strlen
      // and cut it at a zero byte.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->data());
    }
    // Curl already uses POST with a body and GET without one, so only another method, such as PUT
    // with a body, needs an override.
    if (request.method != (request.body ? "POST" : "GET")) {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    for (const auto& [name, value] : request.headers) {
      transfer->headers = curl_slist_append(transfer->headers, (name + ": " + value).c_str());
    }
    // No "Expect: 100-continue" round trip before a body.
    transfer->headers = curl_slist_append(transfer->headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    return transfer;
  }

  static void finish(Transfer& transfer, CURLcode code) {
    // CURLE_OK means that a response arrived, whatever its status: a 500 also comes this way, with
    // the body and no error.
    if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
      char* url = nullptr;
      curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &url);
      transfer.response->statusCode = status;
      // Copied because the URL string belongs to the easy handle and is freed with it.
      transfer.response->url = url ? url : "";
      transfer.completion(std::move(transfer.body), transfer.response, std::nullopt);
      return;
    }
    long osErrno = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_OS_ERRNO, &osErrno);
    transfer.completion(std::nullopt, nullptr, transportError(code, osErrno, transfer.bodyTooLarge));
  }

  void run() {
    std::vector<std::unique_ptr<Transfer>> active;
    // Detaches a transfer from curl and from `active` and hands over ownership, so it lives
    // through its completion and is destroyed right after.
    auto release = [&](Transfer* transfer) {
      curl_multi_remove_handle(multi, transfer->easy);
      std::unique_ptr<Transfer> owned;
      for (auto it = active.begin(); it != active.end(); ++it) {
        if (it->get() == transfer) {
          owned = std::move(*it);
          active.erase(it);
          break;
        }
      }
      return owned;
    };
    for (;;) {
      std::vector<std::pair<DRTLHttpRequest, Completion>> requests;
      bool cancel = false;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        // Swapping keeps the lock short; handles are created and completions called after it is
        // released.
        requests.swap(incoming);
        // Reset on reading, so one cancelAll() is acted on once.
        cancel = std::exchange(cancelRequested, false);
      }
      if (cancel) {
        std::vector<std::unique_ptr<Transfer>> cancelled;
        cancelled.swap(active);
        for (auto& transfer : cancelled) {
          curl_multi_remove_handle(multi, transfer->easy);
          transfer->completion(std::nullopt, nullptr,
                               platform::Error(DRTLErrorDomain, DRTLCanceledErrorCode, kDRTLCanceledErrorDesc));
        }
      }
      for (auto& [request, completion] : requests) {
        std::unique_ptr<Transfer> transfer = makeTransfer(request, std::move(completion));
        // The completion was moved into the transfer, so it is called from there. The transfer
        // never entered `active` and is destroyed on continue.
        if (!transfer->easy || curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
          transfer->completion(std::nullopt, nullptr, transportError(CURLE_FAILED_INIT, 0, false));
          continue;
        }
        active.push_back(std::move(transfer));
      }
      int running = 0;
      // Does not block. The body and header callbacks run inside this call, on this thread.
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        // Read before release(), since removing the handle from the multi handle invalidates the
        // message.
        const CURLcode code = message->data.result;
        if (std::unique_ptr<Transfer> owned = release(transfer)) finish(*owned, code);
      }
      // Returns on socket activity, on a wakeup or after 1 s at the latest. A wakeup sent before
      // the wait begins is remembered, so a request queued since the swap is not held up.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Handles must leave the multi handle before the Transfer destructors clean them up.
    for (auto& transfer : active) curl_multi_remove_handle(multi, transfer->easy);
    active.clear();
  }
};

DRTLCurlSession::DRTLCurlSession(long maxConnectionsPerHost) : state_(std::make_shared<State>()) {
  initialiseCurlOnce();
  state_->multi = curl_multi_init();
  // Zero or a negative value leaves curl's default, which sets no limit per host. It is set before
  // the thread starts using the handle.
  if (maxConnectionsPerHost > 0) curl_multi_setopt(state_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, maxConnectionsPerHost);
  // The thread keeps the state alive, so a session destroyed from one of its
  // own completions lets the loop finish after that completion returns.
  thread_ = std::make_unique<platform::Thread>("TelemetryHttp", [state = state_](std::stop_token) { state->run(); });
}

DRTLCurlSession::~DRTLCurlSession() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  // Sent after the flag is set, so the woken loop is sure to see it. Of the multi functions, this
  // is the one curl allows from another thread during a poll.
  curl_multi_wakeup(state_->multi);
  thread_.reset();  // joins, or from a completion hands the thread to the platform's joiner
}

void DRTLCurlSession::start(DRTLHttpRequest request, Completion completion) {
  {
    std::lock_guard lock(state_->mutex);
    state_->incoming.emplace_back(std::move(request), std::move(completion));
  }
  curl_multi_wakeup(state_->multi);
}

void DRTLCurlSession::cancelAll() {
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelRequested = true;
  }
  curl_multi_wakeup(state_->multi);
}

}  // namespace telemetry::core
