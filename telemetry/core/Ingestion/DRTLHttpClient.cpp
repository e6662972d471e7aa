/*
 * Runs HTTP calls through a curl session and decides from each outcome whether a call is answered,
 * retried or kept for later. A send becomes a call object, enters pendingCalls_, and is started at
 * once unless the client is paused; requestCompleted then picks the next step on the session's
 * thread. Calls waiting for a retry or a resume stay in pendingCalls_, so membership there is what
 * tells a live call from a cancelled one. Network notifications, the resume timer and the enabled
 * switch all act through pause() and resume(). Callbacks hold the client weakly, so none of them
 * keeps it alive.
 */
#include "telemetry/core/Ingestion/DRTLHttpClient.h"

#include <charconv>

#include "platform/dispatch/DispatchQueue.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Context/DRTL_Reachability.h"
#include "telemetry/core/Ingestion/DRTLCurlSession.h"

namespace telemetry::core {

// The whole text must be a number in range: "120" gives 120, while "120s", " 120", "-5" and
// "1200001" give none. The upper bound also makes the cast to 32 bits lossless.
std::optional<std::uint32_t> parseRetryAfterMs(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  std::int64_t number = -1;
  const char* end = value->data() + value->size();
  const auto [stop, error] = std::from_chars(value->data(), end, number);
  if (error != std::errc() || stop != end || number < 0 || number > kDRTLMaxRetryAfterMs) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

std::shared_ptr<DRTLHttpClient> DRTLHttpClient::create() {
  return create(std::nullopt, DRTL_Reachability::reachabilityForInternetConnection());
}

std::shared_ptr<DRTLHttpClient> DRTLHttpClient::create(std::optional<long> maxHttpConnectionsPerHost,
                                                       std::shared_ptr<DRTL_Reachability> reachability,
                                                       DRTLRandomSource random) {
  // The constructor is private, so make_shared cannot be used here.
  std::shared_ptr<DRTLHttpClient> client(
      new DRTLHttpClient(maxHttpConnectionsPerHost, std::move(reachability), std::move(random)));
  // Must follow the construction above: weak_from_this() yields a usable pointer only once a
  // shared_ptr owns the client.
  client->startObserving();
  return client;
}

// An empty random source is replaced by the default one, so random_ can be called without a check.
DRTLHttpClient::DRTLHttpClient(std::optional<long> maxHttpConnectionsPerHost,
                               std::shared_ptr<DRTL_Reachability> reachability, DRTLRandomSource random)
    : reachability_(std::move(reachability)),
      random_(random ? std::move(random) : defaultRandomSource()),
      session_(std::make_unique<DRTLCurlSession>(maxHttpConnectionsPerHost.value_or(kDRTLDefaultMaxConnectionsPerHost))) {}

void DRTLHttpClient::startObserving() {
  if (!reachability_) return;
  std::weak_ptr<DRTLHttpClient> weak = weak_from_this();
  // The observer is registered before the notifier starts, so a change reported straight after the
  // start is not missed.
  reachabilityObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      kDRNetworkReachabilityChangedNotification, nullptr, [weak](const platform::Notification&) {
        if (auto client = weak.lock()) client->networkStateChanged();
      });
  reachability_->startNotifier();
}

// Weak pointers to the client have expired by now, so a late completion, timer or notification
// does nothing, and handlers of calls still pending are not run.
DRTLHttpClient::~DRTLHttpClient() {
  if (reachability_) reachability_->stopNotifier();
  reachabilityObserver_.reset();
  {
    std::lock_guard lock(mutex_);
    if (resumeTimer_) resumeTimer_->invalidate();
    for (const auto& call : pendingCalls_) call->resetRetry();
  }
  session_.reset();  // joins the session's thread; unfinished transfers are dropped
}

void DRTLHttpClient::sendAsync(const std::string& url, const std::string& method, const DRTLHttpHeaders& headers,
                               const std::optional<std::string>& data, const std::vector<double>& retryIntervals,
                               bool compressionEnabled, DRTLHttpRequestCompletionHandler handler) {
  std::lock_guard lock(mutex_);
  if (!enabled_) {
    // The handler runs before sendAsync returns, with the lock held; the lock is recursive, so the
    // handler may call the client again.
    if (handler) handler(std::nullopt, nullptr, platform::Error(DRTLErrorDomain, DRTLDisabledErrorCode, kDRTLDisabledErrorDesc));
    return;
  }
  sendCallAsync(std::make_shared<DRTLHttpCall>(url, method, headers, data, retryIntervals, compressionEnabled,
                                               std::move(handler)));
}

// Shared entry for new sends, retry timers and resume(). Inserting a call that is already in the
// set changes nothing, and while the client is paused the call just waits there for resume().
void DRTLHttpClient::sendCallAsync(const std::shared_ptr<DRTLHttpCall>& call) {
  std::lock_guard lock(mutex_);
  pendingCalls_.insert(call);
  if (!paused_) sendCall(call);
}

void DRTLHttpClient::sendCall(const std::shared_ptr<DRTLHttpCall>& call) {
  if (auto delegate = delegate_.lock()) delegate->willSendHTTPRequestToURL(call->url, call->headers);
  // Set before the transfer starts, so that a resume() in the meantime does not send the same call
  // twice.
  call->inProgress = true;
  std::weak_ptr<DRTLHttpClient> weak = weak_from_this();
  // The callback owns the call, which therefore outlives its removal from pendingCalls_ while the
  // transfer runs.
  session_->start({call->url, call->method, call->headers, call->data},
                  [weak, call](const std::optional<std::string>& data, const std::shared_ptr<DRTLHttpResponse>& response,
                               const std::optional<platform::Error>& error) {
                    if (auto client = weak.lock()) client->requestCompleted(call, data, response, error);
                  });
}

void DRTLHttpClient::requestCompleted(const std::shared_ptr<DRTLHttpCall>& call,
                                      const std::optional<std::string>& data,
                                      const std::shared_ptr<DRTLHttpResponse>& response,
                                      const std::optional<platform::Error>& error) {
  std::unique_lock lock(mutex_);
  call->inProgress = false;
  // setEnabled(false, true) has emptied the set and already answered this handler, so answering
  // here would be a second time.
  if (!pendingCalls_.contains(call)) {
    DRTLLogDebug(std::string("HTTP call was canceled; do not process further."));
    return;
  }
  if (error) {
    const bool noInternet = DRTLHttpUtil::isNoInternetConnectionError(*error);
    // Both kinds of failure leave the call in pendingCalls_ with its handler unanswered; with
    // inProgress now false, the next resume() sends it again.
    if (noInternet || DRTLHttpUtil::isSSLConnectionError(*error)) {
      call->resetRetry();
      DRTLLogInfo(std::string("HTTP call failed with error: ") +
                  (noInternet ? "Internet connection is down." : "Could not establish secure connection."));
      // The call waits for the next resume; the resume timer makes sure one comes
      // even when no network change is ever reported.
      pauseUntilResumeTimer();
      return;
    }
    DRTLLogError("HTTP request error with code: " + std::to_string(error->code) + ", domain: " + error->domain +
                 ", description: " + error->localizedDescription);
    pendingCalls_.erase(call);
    // Released first, so a slow handler does not block other users of the client.
    lock.unlock();
    if (call->completionHandler) call->completionHandler(data, nullptr, error);
    return;
  }
  // A missing response counts as status 0, which is recoverable.
  const std::int64_t status = response ? response->statusCode : 0;
  if (DRTLHttpUtil::isRecoverableError(status)) {
    if (!call->hasReachedMaxRetries()) {
      const auto retryAfter =
          parseRetryAfterMs(response ? response->valueForHeader("x-dr-retry-after-ms") : std::nullopt);
      std::weak_ptr<DRTLHttpClient> weak = weak_from_this();
      // The call stays in pendingCalls_ while the timer runs, so it can still be cancelled, and it
      // goes back through sendCallAsync so that a pause in the meantime holds it.
      call->startRetryTimer(
          status, retryAfter,
          [weak, call] {
            if (auto client = weak.lock()) client->sendCallAsync(call);
          },
          random_);
      return;
    }
    // Retries are used up: the client pauses for other calls too, but this one goes on to the end
    // of the method, where it is erased and its handler gets the failing response.
    pauseUntilResumeTimer();
  } else if (!DRTLHttpUtil::isSuccessStatusCode(status)) {
    // Reached by a status such as 404. The call is erased before setEnabled, whose cancellation
    // pass would otherwise answer it again.
    pendingCalls_.erase(call);
    if (call->completionHandler) call->completionHandler(data, response, std::nullopt);
    setEnabled(false, true);
    return;
  }
  pendingCalls_.erase(call);
  lock.unlock();
  if (call->completionHandler) call->completionHandler(data, response, error);
}

void DRTLHttpClient::pauseUntilResumeTimer() {
  pause();
  std::weak_ptr<DRTLHttpClient> weak = weak_from_this();
  // pause() returns early when already paused, yet the timer is replaced even then, so the wait
  // counts from the latest failure.
  if (resumeTimer_) resumeTimer_->invalidate();
  resumeTimer_ = platform::Timer::scheduled(platform::DispatchQueue::global(),
                                            std::chrono::seconds(kDRTLResumeAfterUsedUpRetriesSeconds),
                                            platform::Timer::Mode::OneShot, [weak] {
                                              if (auto client = weak.lock()) client->resume();
                                            });
}

// Only holds back new starts. Transfers already running go on and are handled by requestCompleted
// as usual. No resume timer is set here.
void DRTLHttpClient::pause() {
  std::lock_guard lock(mutex_);
  if (paused_) return;
  DRTLLogInfo(std::string("Pause HTTP client."));
  paused_ = true;
  for (const auto& call : pendingCalls_) call->resetRetry();
}

void DRTLHttpClient::resume() {
  std::lock_guard lock(mutex_);
  if (!paused_ || !enabled_) return;
  DRTLLogInfo(std::string("Resume HTTP client."));
  paused_ = false;
  if (resumeTimer_) resumeTimer_->invalidate();
  resumeTimer_.reset();
  // Loops over a copy, because sending calls the delegate under a recursive lock, and that code
  // could change pendingCalls_.
  const std::set<std::shared_ptr<DRTLHttpCall>> calls = pendingCalls_;
  for (const auto& call : calls) {
    if (!call->inProgress) sendCallAsync(call);
  }
}

// Changes the flag alone: pending calls, the pause state and the notifier stay as they are.
void DRTLHttpClient::setEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

void DRTLHttpClient::setEnabled(bool enabled, bool deleteData) {
  std::lock_guard lock(mutex_);
  if (enabled_ == enabled) return;
  // Set before resume() below, which does nothing while the client is disabled.
  enabled_ = enabled;
  if (enabled) {
    if (reachability_) reachability_->startNotifier();
    resume();
    return;
  }
  if (reachability_) reachability_->stopNotifier();
  pause();
  if (resumeTimer_) resumeTimer_->invalidate();
  resumeTimer_.reset();
  // Without deleteData the pending calls are kept, and enabling the client again sends them.
  if (!deleteData) return;
  session_->cancelAll();
  // The set is emptied before any handler runs, so a handler that calls back sees no pending
  // calls, and a late completion of a cancelled transfer is ignored.
  const std::set<std::shared_ptr<DRTLHttpCall>> calls = std::move(pendingCalls_);
  pendingCalls_.clear();
  for (const auto& call : calls) {
    if (call->completionHandler) {
      call->completionHandler(std::nullopt, nullptr,
                              platform::Error(DRTLErrorDomain, DRTLCanceledErrorCode, kDRTLCanceledErrorDesc));
    }
  }
}

std::shared_ptr<DRTLHttpClientDelegate> DRTLHttpClient::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

// Held weakly because an ingestion owns its client; a strong pointer back would keep both alive
// for good.
void DRTLHttpClient::setDelegate(std::weak_ptr<DRTLHttpClientDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

bool DRTLHttpClient::isPaused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

bool DRTLHttpClient::isEnabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

std::size_t DRTLHttpClient::pendingCallCount() const {
  std::lock_guard lock(mutex_);
  return pendingCalls_.size();
}

void DRTLHttpClient::networkStateChanged() {
  // Without a reachability object the network counts as reachable, so this resumes.
  networkStatusChanged(reachability_ ? reachability_->currentReachabilityStatus() : DRTLReachableViaWiFi);
}

// Repeated reports of the same state do no harm, since pause() and resume() return early when
// there is nothing to change.
void DRTLHttpClient::networkStatusChanged(int status) {
  if (status == DRTLNotReachable) {
    DRTLLogInfo(std::string("Internet connection is down."));
    pause();
  } else {
    DRTLLogInfo(std::string("Internet connection is up."));
    resume();
  }
}

}  // namespace telemetry::core
