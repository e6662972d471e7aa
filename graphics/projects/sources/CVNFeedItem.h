#pragma once
// CVNFeedItem: one entry of a feed, as the feed parser fills it and the web
// feed source hands it to the ticker (it is a source item). Archived as
// "CVNFeedItem". Fields are plain values: the parser fills an item on its
// thread before handing it over, after which the source and the ticker each
// write their own fields.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "graphics/items/text/CVNCGSourceItem.h"
#include "platform/plist/KeyedArchive.h"
#include "platform/plist/Value.h"

namespace graphics::projects {

class CVNFeedItem : public items::CVNCGSourceItem, public platform::Archivable {
 public:
  static constexpr const char* kClassName = "CVNFeedItem";

  // Empty text means absent.
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
  const std::string& link() const { return link_; }
  void setLink(std::string link) { link_ = std::move(link); }
  const std::optional<platform::Date>& date() const { return date_; }
  void setDate(std::optional<platform::Date> date) { date_ = date; }
  const std::optional<platform::Date>& updated() const { return updated_; }
  void setUpdated(std::optional<platform::Date> updated) { updated_ = updated; }
  const std::string& summary() const { return summary_; }
  void setSummary(std::string summary) { summary_ = std::move(summary); }
  const std::string& content() const { return content_; }
  void setContent(std::string content) { content_ = std::move(content); }
  const std::string& author() const { return author_; }
  void setAuthor(std::string author) { author_ = std::move(author); }
  // Arrival order, numbered by the web feed source.
  std::int64_t index() const { return index_; }
  void setIndex(std::int64_t index) { index_ = index; }
  // Dictionaries {"url", "type", "length"}.
  const platform::Array& enclosures() const { return enclosures_; }
  void setEnclosures(platform::Array enclosures) { enclosures_ = std::move(enclosures); }
  void addEnclosure(platform::Dictionary enclosure) { enclosures_.emplace_back(std::move(enclosure)); }
  // How the web feed source recognises an item it has delivered already.
  const std::string& hashString() const { return hashString_; }
  void setHashString(std::string hashString) { hashString_ = std::move(hashString); }

  // The summary as plain text, converted on each call.
  std::string plainTextSummary() const;
  // "“<title>” - <summary> - <date>", each part only when present.
  std::string description() const override;

  std::string className() const override { return kClassName; }
  void encode(platform::KeyedArchiveEncoder& encoder) const override;
  static platform::Result<std::shared_ptr<platform::Archivable>> decode(const platform::KeyedArchiveDecoder& decoder);

 private:
  std::string identifier_;
  std::string link_;
  std::optional<platform::Date> date_;
  std::optional<platform::Date> updated_;
  std::string summary_;
  std::string content_;
  std::string author_;
  std::int64_t index_ = 0;
  platform::Array enclosures_;
  std::string hashString_;
};

}  // namespace graphics::projects
