/*
 * Renders a feed's own details as a short description and moves them in and out of a keyed
 * archive. Encoding and decoding share four text keys, so a key renamed on one side alone loses
 * that field on the next load. Registration ties the archived class names to the decoders of both
 * feed information and feed items.
 */
#include "graphics/projects/sources/CVNFeedInfo.h"

#include "graphics/projects/sources/CVNFeedItem.h"
#include "graphics/projects/sources/FeedArchiving.h"

namespace graphics::projects {
namespace {

// The first `count` characters of UTF-8 text.
std::string_view leadingCharacters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    // Steps over a lead byte and then its continuation bytes (10xxxxxx), so a cut never splits a
    // character: "aé" with a count of 2 ends at byte 3.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

std::string CVNFeedInfo::description() const {
  std::string title = title_;
  // A title of 50 characters stays whole; one of 51 becomes 49 plus the ellipsis, so the quoted
  // title never exceeds 50.
  if (characterCount(title) >= 51) title = std::string(leadingCharacters(title, 49)) + "…";
  return "CVNFeedInfo: “" + title + "”";
}

void CVNFeedInfo::encode(platform::KeyedArchiveEncoder& encoder) const {
  encodeText(encoder, "title", title_);
  encodeText(encoder, "link", link_);
  encodeText(encoder, "summary", summary_);
  encodeText(encoder, "url", url_);
}

platform::Result<std::shared_ptr<platform::Archivable>> CVNFeedInfo::decode(
    const platform::KeyedArchiveDecoder& decoder) {
  auto info = std::make_shared<CVNFeedInfo>();
  info->title_ = decoder.value("title").stringOr("");
  info->link_ = decoder.value("link").stringOr("");
  info->summary_ = decoder.value("summary").stringOr("");
  info->url_ = decoder.value("url").stringOr("");
  return std::shared_ptr<platform::Archivable>(std::move(info));
}

void registerFeedArchiveClasses(platform::KeyedArchiveRegistry& registry) {
  registry.registerClass(CVNFeedInfo::kClassName, &CVNFeedInfo::decode);
  registry.registerClass(CVNFeedItem::kClassName, &CVNFeedItem::decode);
}

}  // namespace graphics::projects
