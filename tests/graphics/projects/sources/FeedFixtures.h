#pragma once
// Feed documents and a recording parser delegate shared by the feed tests.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "graphics/projects/sources/CVNFeedParser.h"

namespace graphics::projects::testing {

// RSS 2.0 with two items: the first carries every field, the second only a
// description and a Dublin Core date.
extern const char* const kRSS2Feed;
// RSS 1.0 (RDF) with one item.
extern const char* const kRSS1Feed;
// Atom with an XHTML entry (alternate and enclosure links, published and
// updated) and an entry with only "updated".
extern const char* const kAtomFeed;
// An RSS 2.0 feed of `titles`, one item each, without dates.
std::string rssFeedWithTitles(const std::vector<std::string>& titles);

// Records what a parser reports, from any thread.
class RecordingFeedDelegate : public CVNFeedParserDelegate {
 public:
  void feedParserDidStart(CVNFeedParser&) override { record("start"); }
  void feedParserDidDownloadFeed(CVNFeedParser&, std::string_view feed) override;
  void feedParserDidParseFeedInfo(CVNFeedParser&, std::shared_ptr<CVNFeedInfo> info) override;
  void feedParserDidParseFeedItem(CVNFeedParser&, std::shared_ptr<CVNFeedItem> item) override;
  void feedParserDidFinish(CVNFeedParser&) override;
  void feedParserDidFailWithError(CVNFeedParser&, const platform::Error& error) override;

  // "start", "info", "item", "finish", "fail".
  std::vector<std::string> events() const;
  std::vector<std::shared_ptr<CVNFeedItem>> items() const;
  std::shared_ptr<CVNFeedInfo> info() const;
  std::vector<platform::Error> errors() const;
  std::string downloaded() const;
  std::thread::id finishThread() const;
  // Waits (real time, bounded) for a finish or a failure.
  bool waitForEnd() const;

 private:
  void record(std::string event);

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::shared_ptr<CVNFeedItem>> items_;
  std::shared_ptr<CVNFeedInfo> info_;
  std::vector<platform::Error> errors_;
  std::string downloaded_;
  std::thread::id finishThread_;
};

}  // namespace graphics::projects::testing
