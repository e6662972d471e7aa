#pragma once
// What a feed parser tells its delegate. Every call has an empty default, so
// a delegate overrides only what it wants to hear. Item, information, start
// and finish calls come from the thread that parses (a global queue thread
// for an asynchronous download, the caller's thread otherwise); a failure
// comes from whichever thread found it.

#include <memory>
#include <string_view>

#include "graphics/projects/sources/CVNFeedInfo.h"
#include "graphics/projects/sources/CVNFeedItem.h"
#include "platform/Error.h"

namespace graphics::projects {

class CVNFeedParser;

class CVNFeedParserDelegate {
 public:
  virtual ~CVNFeedParserDelegate() = default;

  virtual void feedParserDidStart(CVNFeedParser&) {}
  // The whole feed as UTF-8 text.
  virtual void feedParserDidDownloadFeed(CVNFeedParser&, std::string_view) {}
  virtual void feedParserDidParseFeedInfo(CVNFeedParser&, std::shared_ptr<CVNFeedInfo>) {}
  virtual void feedParserDidParseFeedItem(CVNFeedParser&, std::shared_ptr<CVNFeedItem>) {}
  // Not called after a failure.
  virtual void feedParserDidFinish(CVNFeedParser&) {}
  virtual void feedParserDidFailWithError(CVNFeedParser&, const platform::Error&) {}
};

}  // namespace graphics::projects
