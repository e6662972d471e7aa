/*
 * Turns a feed item into readable text and into a keyed archive and back. The description strips
 * HTML from title and summary at the time of the call, while the archive keeps the raw text, so
 * nothing is lost by saving. Encoding and decoding must use the same keys. The arrival index is
 * not among them, so a decoded item starts again at index 0.
 */
#include "graphics/projects/sources/CVNFeedItem.h"

#include <ctime>

#include "graphics/projects/sources/FeedArchiving.h"
#include "graphics/projects/sources/HTMLText.h"

namespace graphics::projects {
namespace {

// "2008-06-03 11:05:30 +0000", the way dates describe themselves.
std::string describeDate(platform::Date date) {
  // Floor rather than truncation keeps dates before 1970 right: half a second before the epoch
  // becomes -1, shown as 23:59:59, not 0.
  const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
  std::tm parts{};
  // Fills the caller's own struct; plain gmtime shares a static one, which threads could
  // overwrite.
  gmtime_r(&seconds, &parts);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return text;
}

}  // namespace

std::string CVNFeedItem::plainTextSummary() const { return stringByConvertingHTMLToPlainText(summary_); }

std::string CVNFeedItem::description() const {
  std::string text;
  if (!title().empty()) text += "“" + stringByConvertingHTMLToPlainText(title()) + "”";
  if (!summary_.empty()) text += " - " + plainTextSummary();
  if (date_) text += " - " + describeDate(*date_);
  return text;
}

void CVNFeedItem::encode(platform::KeyedArchiveEncoder& encoder) const {
  encodeText(encoder, "identifier", identifier_);
  encodeText(encoder, "title", title());
  encodeText(encoder, "link", link_);
  encodeDate(encoder, "date", date_);
  encodeDate(encoder, "updated", updated_);
  encodeText(encoder, "summary", summary_);
  encodeText(encoder, "content", content_);
  encodeText(encoder, "author", author_);
  if (!enclosures_.empty()) encoder.encodeValue("enclosures", platform::Value(enclosures_));
  encodeText(encoder, "hashString", hashString_);
}

platform::Result<std::shared_ptr<platform::Archivable>> CVNFeedItem::decode(
    const platform::KeyedArchiveDecoder& decoder) {
  auto item = std::make_shared<CVNFeedItem>();
  item->identifier_ = decoder.value("identifier").stringOr("");
  // The title lives in the source item base class, hence the setter where the other fields are
  // written directly.
  item->setTitle(decoder.value("title").stringOr(""));
  item->link_ = decoder.value("link").stringOr("");
  item->date_ = decoder.value("date").date();
  item->updated_ = decoder.value("updated").date();
  item->summary_ = decoder.value("summary").stringOr("");
  item->content_ = decoder.value("content").stringOr("");
  item->author_ = decoder.value("author").stringOr("");
  // A missing key, or a value that is no array, gives null here and leaves the list empty, which
  // matches encode leaving out an empty list.
  if (const platform::Array* enclosures = decoder.value("enclosures").array()) item->enclosures_ = *enclosures;
  item->hashString_ = decoder.value("hashString").stringOr("");
  return std::shared_ptr<platform::Archivable>(std::move(item));
}

}  // namespace graphics::projects
