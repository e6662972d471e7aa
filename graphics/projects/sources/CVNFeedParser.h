#pragma once
// CVNFeedParser: downloads one web feed and reads it as RSS 2.0, RSS 1.0 or
// Atom, handing the feed information and each item to its delegate as they
// complete.
//
// Downloads: http and https only ("feed:" is rewritten to http first), on
// platform::URLSession with no cache ("Cache-Control: no-cache", "User-Agent:
// CVNFeedParser"), 60 s on platform::Clock, at most kMaximumFeedSize bytes
// (a larger announced length is refused before its body is read), up to
// kMaximumRedirects redirects, each to http or https again. The asynchronous
// connection downloads with its completion on the main queue and reads the
// feed on the default global queue; the synchronous one blocks the caller
// (at most the request's time-out and a margin) and reads on its thread.
//
// Failures go to the delegate as errors of domain "CVNFeedParser" (codes in
// CVNFeedParserErrors.h) and to the technical log; after a failure there is
// no finish call. One parse at a time: parse() while one runs reports code 5
// and leaves the running one alone.
//
// Owned through shared_ptr (queued work keeps it alive); any thread. The
// delegate is held weakly and asked for again before each call, so a
// delegate removed with setDelegate(nullptr) hears nothing more.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "graphics/projects/sources/CVNFeedParserDelegate.h"
#include "graphics/projects/sources/CVNFeedParserErrors.h"
#include "graphics/projects/sources/FeedDocumentReader.h"
#include "platform/network/URLSession.h"

namespace graphics::projects {

inline constexpr std::size_t kMaximumFeedSize = 8u << 20;
inline constexpr int kMaximumRedirects = 5;

class CVNFeedParser : public std::enable_shared_from_this<CVNFeedParser> {
 public:
  enum class ConnectionType { Asynchronous = 0, Synchronous = 1 };

  // No URL yet; synchronous, full parse.
  static std::shared_ptr<CVNFeedParser> create();
  // A request for the URL (text) with the feed headers and a 60 s time-out.
  static std::shared_ptr<CVNFeedParser> initWithFeedURL(std::string_view url);
  // A ready request and its URL.
  static std::shared_ptr<CVNFeedParser> initWithFeedRequest(platform::URLRequest request);
  ~CVNFeedParser();
  CVNFeedParser(const CVNFeedParser&) = delete;
  CVNFeedParser& operator=(const CVNFeedParser&) = delete;

  // The URL to download; "feed:" is rewritten. The request follows it.
  void setUrl(std::string_view url);
  std::optional<std::string> url() const;
  platform::URLRequest request() const;
  void setConnectionType(ConnectionType type);
  ConnectionType connectionType() const;
  void setFeedParseType(FeedParseType type);
  FeedParseType feedParseType() const;
  void setDelegate(std::weak_ptr<CVNFeedParserDelegate> delegate);

  bool isStopped() const;
  bool didFail() const;
  bool isParsing() const;

  // Starts downloading and parsing; true when the download started (for the
  // synchronous connection: when the feed was parsed without failing).
  bool parse();
  // Parses feed bytes already at hand (in `textEncodingName`, none for
  // unknown) on the calling thread, as a download's would be; true when
  // parsed without failing.
  bool parseData(std::string data, const std::optional<std::string>& textEncodingName);
  // Ends a parse under way: the download is cancelled or reading stops, and
  // the delegate hears the finish at once.
  void stopParsing();

 private:
  struct Run;
  CVNFeedParser();

  std::shared_ptr<CVNFeedParserDelegate> currentDelegate() const;
  // A new run, or none when one is under way (code 5 reported).
  std::shared_ptr<Run> beginRun();
  bool startDownload(const std::shared_ptr<Run>& run, platform::URLRequest request);
  bool downloadSynchronously(const std::shared_ptr<Run>& run, platform::URLRequest request);
  void downloadCompleted(const std::shared_ptr<Run>& run, platform::Result<platform::URLResponse> result);
  // The request a redirect reply leads to, or none (after reporting a failure
  // when the redirect may not be followed, or when `response` is no redirect).
  std::optional<platform::URLRequest> redirectRequest(const std::shared_ptr<Run>& run,
                                                      const platform::URLResponse& response, bool& failed);
  bool startParsingData(const std::shared_ptr<Run>& run, std::string data,
                        const std::optional<std::string>& textEncodingName);
  void parsingFinished(const std::shared_ptr<Run>& run);
  void parsingFailed(const std::shared_ptr<Run>& run, CVNFeedParserErrorCode code, std::string description);
  void report(const platform::Error& error);
  platform::URLSession& session(ConnectionType type);

  mutable std::mutex mutex_;
  std::weak_ptr<CVNFeedParserDelegate> delegate_;  // guarded by mutex_
  std::optional<std::string> url_;                 // guarded by mutex_
  platform::URLRequest request_;                   // guarded by mutex_
  ConnectionType connectionType_ = ConnectionType::Synchronous;  // guarded by mutex_
  FeedParseType feedParseType_ = FeedParseType::Full;            // guarded by mutex_
  std::shared_ptr<Run> run_;                                     // guarded by mutex_
  std::unique_ptr<platform::URLSession> asynchronousSession_;    // guarded by mutex_; completions on main
  std::unique_ptr<platform::URLSession> synchronousSession_;     // guarded by mutex_; completions on a global queue
};

}  // namespace graphics::projects
