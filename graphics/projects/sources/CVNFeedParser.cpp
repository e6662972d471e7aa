/*
 * Runs one feed parse at a time, from download through text decoding to the document reader, and
 * passes results to the delegate. Each parse works on its own run, a snapshot of the settings
 * taken under the mutex, so setters called meanwhile affect the next parse. Both connection types
 * share the redirect check and meet again in startParsingData. The run's complete flag decides the
 * ending: whoever sets it first reports the finish or failure, and later steps see it and give up.
 * Delegate calls are made without holding the mutex, so a delegate may call back into the parser.
 */
#include "graphics/projects/sources/CVNFeedParser.h"

#include <functional>

#include "foundation/log/CVNLogController.h"
#include "graphics/projects/sources/FeedTextDecoding.h"
#include "graphics/projects/sources/FeedURL.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/text/AsciiCase.h"

namespace graphics::projects {
namespace {

// How much longer than its request's time-out a synchronous download is
// waited for: the session ends the request itself at the time-out.
constexpr platform::Clock::Duration kSynchronousWaitMargin = std::chrono::seconds(5);

void log(const std::string& message, std::uint32_t level = 3) {
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(level, false, message);
}

platform::URLRequest feedRequest(std::string url) {
  platform::URLRequest request;
  request.url = std::move(url);
  request.headers = {{"User-Agent", "CVNFeedParser"}, {"Cache-Control", "no-cache"}};
  request.timeout = std::chrono::seconds(60);
  return request;
}

// The charset parameter of the reply's Content-Type, if any.
std::optional<std::string> textEncodingName(const platform::URLResponse& response) {
  // The first Content-Type header decides: without a charset in it the answer is none, and later
  // headers are not looked at.
  for (const auto& [name, value] : response.headers) {
    if (!platform::asciiEqualsIgnoringCase(name, "content-type")) continue;
    const std::string lower = platform::asciiLowerCased(value);
    const std::size_t at = lower.find("charset=");
    if (at == std::string::npos) return std::nullopt;
    // Positions are found in the lower-cased copy but the name is cut from the original value. For
    // "text/xml; charset=utf-8; x=1", at is 10, the name starts at 18 and the next semicolon is at
    // 23, so 5 characters are taken. With no semicolon after it the length is huge and substr
    // stops at the end of the value.
    std::string charset = value.substr(at + 8, lower.find(';', at) - (at + 8));
    // The value may be quoted or padded, so "UTF-8" in quotes yields the bare name; if nothing
    // else was there, the encoding counts as unknown.
    std::erase_if(charset, [](char c) { return c == '"' || c == '\'' || c == ' ' || c == '\t'; });
    if (charset.empty()) return std::nullopt;
    return charset;
  }
  return std::nullopt;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Hands what the document reader completes to the parser's delegate.
class DelegateListener final : public FeedDocumentListener {
 public:
  DelegateListener(std::function<void(std::shared_ptr<CVNFeedInfo>)> info,
                   std::function<void(std::shared_ptr<CVNFeedItem>)> item)
      : info_(std::move(info)), item_(std::move(item)) {}
  void documentDidParseInfo(std::shared_ptr<CVNFeedInfo> info) override { info_(std::move(info)); }
  void documentDidParseItem(std::shared_ptr<CVNFeedItem> item) override { item_(std::move(item)); }

 private:
  std::function<void(std::shared_ptr<CVNFeedInfo>)> info_;
  std::function<void(std::shared_ptr<CVNFeedItem>)> item_;
};

}  // namespace

// One parse, from parse() to its finish or failure. A new parse gets a new
// run, so late callbacks of an earlier one find theirs complete.
struct CVNFeedParser::Run {
  std::optional<std::string> url;
  // The request sent last, not necessarily the first one: a redirect builds its successor from
  // this.
  platform::URLRequest request;
  ConnectionType connection = ConnectionType::Synchronous;
  FeedParseType parseType = FeedParseType::Full;
  std::atomic<bool> stopped{false};
  std::atomic<bool> aborted{false};
  std::atomic<bool> failed{false};
  // Set once by whoever finishes or fails the run; reading stops when it is.
  std::atomic<bool> complete{false};
  // Zero means no download has been started, as in parseData, and then stopParsing has nothing to
  // cancel.
  std::atomic<std::uint64_t> taskId{0};
  int redirects = 0;  // touched by one download step at a time
};

CVNFeedParser::CVNFeedParser() = default;

CVNFeedParser::~CVNFeedParser() {
  // Sessions first: their cancelled completions find this parser gone.
  std::unique_ptr<platform::URLSession> asynchronous;
  std::unique_ptr<platform::URLSession> synchronous;
  {
    // The lock covers just the move. The sessions are destroyed when the function's locals go,
    // after the mutex is free, so tearing them down cannot block on a callback that needs it.
    std::lock_guard guard(mutex_);
    asynchronous = std::move(asynchronousSession_);
    synchronous = std::move(synchronousSession_);
  }
}

// The constructor is private, which rules out make_shared; going through here also guarantees the
// shared ownership that shared_from_this and weak_from_this rely on.
std::shared_ptr<CVNFeedParser> CVNFeedParser::create() { return std::shared_ptr<CVNFeedParser>(new CVNFeedParser()); }

std::shared_ptr<CVNFeedParser> CVNFeedParser::initWithFeedURL(std::string_view url) {
  std::shared_ptr<CVNFeedParser> parser = create();
  parser->setUrl(url);
  return parser;
}

std::shared_ptr<CVNFeedParser> CVNFeedParser::initWithFeedRequest(platform::URLRequest request) {
  std::shared_ptr<CVNFeedParser> parser = create();
  // Copied before the request is moved away on the next line. No lock is needed, as no other
  // thread can know the parser yet. The URL is taken as it stands, without the "feed:" rewriting
  // that setUrl does.
  parser->url_ = request.url;
  parser->request_ = std::move(request);
  return parser;
}

void CVNFeedParser::setUrl(std::string_view url) {
  std::string rewritten = rewritingFeedScheme(url);
  std::lock_guard guard(mutex_);
  // Replaces the whole request, so headers or a time-out given through initWithFeedRequest are
  // gone after a new URL is set.
  request_ = feedRequest(rewritten);
  url_ = std::move(rewritten);
}

std::optional<std::string> CVNFeedParser::url() const {
  std::lock_guard guard(mutex_);
  return url_;
}

platform::URLRequest CVNFeedParser::request() const {
  std::lock_guard guard(mutex_);
  return request_;
}

void CVNFeedParser::setConnectionType(ConnectionType type) {
  std::lock_guard guard(mutex_);
  connectionType_ = type;
}

CVNFeedParser::ConnectionType CVNFeedParser::connectionType() const {
  std::lock_guard guard(mutex_);
  return connectionType_;
}

void CVNFeedParser::setFeedParseType(FeedParseType type) {
  std::lock_guard guard(mutex_);
  feedParseType_ = type;
}

FeedParseType CVNFeedParser::feedParseType() const {
  std::lock_guard guard(mutex_);
  return feedParseType_;
}

void CVNFeedParser::setDelegate(std::weak_ptr<CVNFeedParserDelegate> delegate) {
  std::lock_guard guard(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<CVNFeedParserDelegate> CVNFeedParser::currentDelegate() const {
  std::lock_guard guard(mutex_);
  return delegate_.lock();
}

bool CVNFeedParser::isStopped() const {
  std::lock_guard guard(mutex_);
  // The last run is kept after it completes, so this and didFail go on answering for it until the
  // next parse begins.
  return run_ && run_->stopped;
}

bool CVNFeedParser::didFail() const {
  std::lock_guard guard(mutex_);
  return run_ && run_->failed;
}

bool CVNFeedParser::isParsing() const {
  std::lock_guard guard(mutex_);
  return run_ && !run_->complete;
}

// Checks and installs the run under one lock, so of two threads calling parse() together one gets
// the run and the other gets null.
std::shared_ptr<CVNFeedParser::Run> CVNFeedParser::beginRun() {
  std::unique_lock lock(mutex_);
  if (run_ && !run_->complete) {
    // Reporting asks for the delegate, which locks the same non-recursive mutex; still holding it
    // here would deadlock.
    lock.unlock();
    report(feedParserError(CVNFeedParserErrorCode::AlreadyParsing,
                           "Cannot start parsing as parsing is already in progress"));
    return nullptr;
  }
  auto run = std::make_shared<Run>();
  run->url = url_;
  run->request = request_;
  run->connection = connectionType_;
  run->parseType = feedParseType_;
  run_ = run;
  return run;
}

bool CVNFeedParser::parse() {
  std::shared_ptr<Run> run = beginRun();
  if (!run) return false;
  // Failing through the run, not just returning, marks it complete; otherwise the parser would
  // count as busy and refuse the next parse.
  if (!run->url || !currentDelegate()) {
    parsingFailed(run, CVNFeedParserErrorCode::NotInitiated, "' ' is not a valid URL");
    return false;
  }
  // Only the network: a URL from a project file or a remote request must not
  // read local files.
  if (!isDownloadableFeedURL(*run->url)) {
    parsingFailed(run, CVNFeedParserErrorCode::NotInitiated, "Feed URL scheme not allowed: " + *run->url);
    return false;
  }
  log("CVNFeedParser: Connecting & downloading feed data");
  // The synchronous branch returns the result of the parse itself; the asynchronous one returns as
  // soon as the download is under way, and later failures reach the delegate alone.
  if (run->connection == ConnectionType::Synchronous) return downloadSynchronously(run, run->request);
  return startDownload(run, run->request);
}

bool CVNFeedParser::parseData(std::string data, const std::optional<std::string>& textEncodingName) {
  std::shared_ptr<Run> run = beginRun();
  if (!run) return false;
  if (!currentDelegate()) {
    parsingFailed(run, CVNFeedParserErrorCode::NotInitiated, "' ' is not a valid URL");
    return false;
  }
  return startParsingData(run, std::move(data), textEncodingName);
}

// Creates each session on first use. The reference stays valid after the lock is released because
// nothing but the destructor lets go of a session.
platform::URLSession& CVNFeedParser::session(ConnectionType type) {
  std::lock_guard guard(mutex_);
  if (type == ConnectionType::Asynchronous) {
    if (!asynchronousSession_) {
      asynchronousSession_ = std::make_unique<platform::URLSession>(platform::DispatchQueue::main(), kMaximumFeedSize);
    }
    return *asynchronousSession_;
  }
  // Not the caller's queue, which waits: the global pool.
  if (!synchronousSession_) {
    // The completion signals a semaphore on which the caller is blocked; delivered to the main
    // queue it would never run if the caller were the main thread.
    synchronousSession_ = std::make_unique<platform::URLSession>(platform::DispatchQueue::global(), kMaximumFeedSize);
  }
  return *synchronousSession_;
}

bool CVNFeedParser::startDownload(const std::shared_ptr<Run>& run, platform::URLRequest request) {
  std::weak_ptr<CVNFeedParser> weakSelf = weak_from_this();
  // Stored before the request is moved into the task, since redirectRequest copies it to build the
  // next one.
  run->request = request;
  run->taskId = session(ConnectionType::Asynchronous)
                    .dataTask(std::move(request), std::nullopt,
                              [weakSelf, run](platform::Result<platform::URLResponse> result) {
                                // The weak pointer lets the parser be destroyed while a download
                                // is pending; the result is then dropped. The run is held
                                // strongly, so its flags outlive the parser.
                                if (auto self = weakSelf.lock()) self->downloadCompleted(run, std::move(result));
                              });
  return true;
}

void CVNFeedParser::downloadCompleted(const std::shared_ptr<Run>& run,
                                      platform::Result<platform::URLResponse> result) {
  // A stop has already told the delegate about the finish, so a late result must not lead to a
  // second ending.
  if (run->complete) return;  // stopped meanwhile
  if (!result.ok()) {
    const bool tooLarge = result.error().is(platform::kURLSessionErrorDomain, platform::URLSessionErrorCode::ReplyTooLarge);
    parsingFailed(run, CVNFeedParserErrorCode::ConnectionFailed,
                  tooLarge ? "Feed larger than 8 MiB" : result.error().localizedDescription);
    return;
  }
  bool failed = false;
  // An empty answer has two meanings, told apart by the flag: not set, this is the final reply;
  // set, the redirect was refused and the failure is already reported.
  if (std::optional<platform::URLRequest> next = redirectRequest(run, *result, failed)) {
    startDownload(run, std::move(*next));
    return;
  }
  if (failed) return;
  platform::URLResponse response = std::move(result).value();
  log("CVNFeedParser: Connection successful... received " + std::to_string(response.body.size()) +
      " bytes of data");
  // This runs on the main queue, so decoding and reading move to the global pool to keep it free.
  // The strong self keeps the parser alive until the feed is read.
  platform::DispatchQueue::global().async(
      [self = shared_from_this(), run, body = std::move(response.body), charset = textEncodingName(response)]() mutable {
        // A stop can come while the block waits in the queue, so the run is checked again.
        if (!run->complete) self->startParsingData(run, std::move(body), charset);
      });
}

bool CVNFeedParser::downloadSynchronously(const std::shared_ptr<Run>& run, platform::URLRequest request) {
  struct Download {
    platform::Semaphore done;
    std::optional<platform::Result<platform::URLResponse>> result;
  };
  for (;;) {
    // Shared with the completion, which may arrive after the wait has given up and this step has
    // returned. A fresh one for each redirect keeps a semaphore or result of the previous step
    // from being taken for the new one.
    auto download = std::make_shared<Download>();
    // Read before the request is moved below. A time-out of zero or less counts as 60 seconds, so
    // the wait is 65; one of 10 seconds gives a wait of 15.
    const platform::Clock::Duration timeout =
        request.timeout > platform::Clock::Duration::zero() ? request.timeout : std::chrono::seconds(60);
    const platform::Clock::Duration wait = timeout + kSynchronousWaitMargin;
    run->request = request;
    platform::URLSession& downloads = session(ConnectionType::Synchronous);
    run->taskId = downloads.dataTask(std::move(request), std::nullopt,
                                     [download](platform::Result<platform::URLResponse> result) {
                                       download->result.emplace(std::move(result));
                                       download->done.signal();
                                     });
    // Reached when the session has not answered even after the margin; with no result stored, the
    // step below reports a failed connection.
    if (!download->done.wait(wait)) downloads.cancel(run->taskId);
    if (run->complete) return false;  // stopped meanwhile
    // The result is tested before its error is read, because after a wait that ran out there may
    // be none.
    if (!download->result || !download->result->ok()) {
      const bool tooLarge = download->result && download->result->error().is(
                                                    platform::kURLSessionErrorDomain,
                                                    platform::URLSessionErrorCode::ReplyTooLarge);
      parsingFailed(run, CVNFeedParserErrorCode::ConnectionFailed,
                    tooLarge ? "Feed larger than 8 MiB"
                             : "Synchronous connection failed to URL: " + run->url.value_or(""));
      return false;
    }
    bool failed = false;
    if (std::optional<platform::URLRequest> next = redirectRequest(run, download->result->value(), failed)) {
      // Goes round with the new request instead of recursing; the run's redirect count is what
      // bounds the loop.
      request = std::move(*next);
      continue;
    }
    if (failed) return false;
    platform::URLResponse& response = download->result->value();
    return startParsingData(run, std::move(response.body), textEncodingName(response));
  }
}

std::optional<platform::URLRequest> CVNFeedParser::redirectRequest(const std::shared_ptr<Run>& run,
                                                                   const platform::URLResponse& response,
                                                                   bool& failed) {
  // A redirect status without a target is treated like an ordinary reply, and its body goes on to
  // be read as a feed.
  if (!isRedirect(response.statusCode) || response.redirectURL.empty()) return std::nullopt;
  // Set ahead of the checks so that both refusals below return with it on; it is cleared once the
  // redirect is accepted.
  failed = true;
  // Counted over the whole run: with a limit of 5, the fifth redirect is followed and the sixth
  // fails.
  if (++run->redirects > kMaximumRedirects) {
    parsingFailed(run, CVNFeedParserErrorCode::ConnectionFailed,
                  "Too many redirects from URL: " + run->url.value_or(""));
    return std::nullopt;
  }
  // The same check as in parse(), repeated for each target; without it a web server could send the
  // parser on to a local file.
  if (!isDownloadableFeedURL(response.redirectURL)) {
    parsingFailed(run, CVNFeedParserErrorCode::NotInitiated, "Feed URL scheme not allowed: " + response.redirectURL);
    return std::nullopt;
  }
  failed = false;
  // Copying the last request carries its headers and time-out over, so just the URL differs.
  platform::URLRequest next = run->request;
  next.url = response.redirectURL;
  return next;
}

// Decodes and reads the feed on the calling thread, ending in one finish, one failure, or silence
// if the run was completed elsewhere. Both connection types and parseData arrive here.
bool CVNFeedParser::startParsingData(const std::shared_ptr<Run>& run, std::string data,
                                     const std::optional<std::string>& textEncodingName) {
  auto info = std::make_shared<CVNFeedInfo>();
  // The address first asked for, also when redirects led elsewhere.
  info->setUrl(run->url.value_or(""));
  // Decoding comes before any start call, so a delegate that gets a failure for undecodable bytes
  // has not heard of a download or a start.
  platform::Result<std::string> text = feedTextAsUTF8(std::move(data), textEncodingName);
  if (!text.ok()) {
    parsingFailed(run, CVNFeedParserErrorCode::NotAFeed, text.error().localizedDescription);
    return false;
  }
  if (auto delegate = currentDelegate()) delegate->feedParserDidDownloadFeed(*this, *text);

  log("CVNFeedParser: Parsing started");
  if (auto delegate = currentDelegate()) delegate->feedParserDidStart(*this);
  // What arrives after a stop or a failure is dropped.
  DelegateListener listener(
      [&](std::shared_ptr<CVNFeedInfo> parsed) {
        auto delegate = currentDelegate();
        if (delegate && !run->complete) delegate->feedParserDidParseFeedInfo(*this, std::move(parsed));
      },
      [&](std::shared_ptr<CVNFeedItem> parsed) {
        auto delegate = currentDelegate();
        if (delegate && !run->complete) delegate->feedParserDidParseFeedItem(*this, std::move(parsed));
      });
  // The listener captures this function's locals by reference, which holds because read() does its
  // work before it returns. The complete flag is handed over so that a stop from another thread,
  // or from within a delegate call, ends the reading.
  FeedDocumentReader reader(run->parseType, std::move(info), listener, run->complete);
  const FeedDocumentOutcome outcome = reader.read(*text);
  switch (outcome.kind) {
    case FeedDocumentOutcome::Kind::Finished:
      log("CVNFeedParser: Parsing finished");
      parsingFinished(run);
      return true;
    // A document that breaks off still counts as parsed: the items delivered so far stand, and the
    // delegate hears a finish, not a failure.
    case FeedDocumentOutcome::Kind::EndedEarly:
      run->aborted = true;
      parsingFinished(run);
      return true;
    // No finish call here: whoever set the complete flag has already made the closing call.
    case FeedDocumentOutcome::Kind::Stopped:
      return true;
    case FeedDocumentOutcome::Kind::Failed:
      parsingFailed(run, CVNFeedParserErrorCode::NotAFeed, outcome.failure);
      return false;
  }
  return false;
}

void CVNFeedParser::stopParsing() {
  std::shared_ptr<Run> run;
  {
    std::lock_guard guard(mutex_);
    // Takes a reference and lets the lock go, because session() and the finish call below lock the
    // same mutex.
    run = run_;
  }
  if (!run || run->complete) return;
  log("CVNFeedParser: Parsing stopped");
  run->stopped = true;
  // The task belongs to the session of the connection type the run began with, which a later
  // setConnectionType does not change.
  if (const std::uint64_t task = run->taskId) session(run->connection).cancel(task);
  run->aborted = true;
  parsingFinished(run);
}

void CVNFeedParser::parsingFinished(const std::shared_ptr<Run>& run) {
  // The exchange returns the old value, so when a stop and the end of reading meet, the first sets
  // the flag and calls the delegate and the second returns. The flag is set before the call, so a
  // delegate may start the next parse from inside it.
  if (run->complete.exchange(true)) return;
  if (auto delegate = currentDelegate()) delegate->feedParserDidFinish(*this);
}

void CVNFeedParser::parsingFailed(const std::shared_ptr<Run>& run, CVNFeedParserErrorCode code,
                                  std::string description) {
  // Competes for the same flag as parsingFinished, which is why a run never reports both a finish
  // and a failure.
  if (run->complete.exchange(true)) return;
  run->failed = true;
  report(feedParserError(code, std::move(description)));
}

// Takes no run, so beginRun can refuse a second parse with it and leave the running one's flags
// untouched. The log entry is written even when there is no delegate left to tell.
void CVNFeedParser::report(const platform::Error& error) {
  log("CVNFeedParser: " + error.describe(), 1);
  if (auto delegate = currentDelegate()) delegate->feedParserDidFailWithError(*this, error);
}

}  // namespace graphics::projects
