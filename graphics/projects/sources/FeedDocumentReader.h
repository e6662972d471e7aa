#pragma once
// FeedDocumentReader: reads one feed document (RSS 2.0, RSS 1.0 or Atom,
// UTF-8) with expat and hands over the feed information and each item as
// they complete. Element paths are built from qualified names as the document
// writes them ("/rdf:RDF/item/dc:date"), whatever namespace URIs the prefixes
// stand for; Atom's inline XHTML content is copied as markup.
//
// Limits and refusals: no external entity or DTD is ever loaded; a document
// that declares entities is refused (so no expansion can blow up); nesting
// deeper than kMaximumFeedDepth elements is refused; everything else expat
// finds malformed is refused with its description. The reader is lenient
// where feeds commonly are: unknown elements are skipped, empty values are
// not stored, a date that cannot be read is none.
//
// One reader per document, used on one thread; a stop request may come from
// any thread through the flag it is given.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "graphics/projects/sources/CVNFeedInfo.h"
#include "graphics/projects/sources/CVNFeedItem.h"

namespace graphics::projects {

enum class FeedParseType { Full = 0, ItemsOnly = 1, InfoOnly = 2 };
enum class FeedType { Unknown = 0, RSS = 1, RSS1 = 2, Atom = 3 };

inline constexpr std::size_t kMaximumFeedDepth = 256;

// Receives what the reader completes, on the reading thread.
class FeedDocumentListener {
 public:
  virtual ~FeedDocumentListener() = default;
  virtual void documentDidParseInfo(std::shared_ptr<CVNFeedInfo> info) = 0;
  virtual void documentDidParseItem(std::shared_ptr<CVNFeedItem> item) = 0;
};

struct FeedDocumentOutcome {
  enum class Kind {
    Finished = 1,    // the whole document was read
    EndedEarly = 2,  // information only: reading ended at the first item
    Stopped = 3,     // the stop flag was raised
    Failed = 4,
  };
  Kind kind = Kind::Finished;
  std::string failure;  // the description, for Failed
};

class FeedDocumentReader {
 public:
  // `info` is filled and handed over at most once.
  FeedDocumentReader(FeedParseType parseType, std::shared_ptr<CVNFeedInfo> info, FeedDocumentListener& listener,
                     const std::atomic<bool>& stopRequested);
  ~FeedDocumentReader();
  FeedDocumentReader(const FeedDocumentReader&) = delete;
  FeedDocumentReader& operator=(const FeedDocumentReader&) = delete;

  FeedDocumentOutcome read(std::string_view utf8);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace graphics::projects
