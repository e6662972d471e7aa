#pragma once
// CVNFeedInfo: what a feed says about itself (title, link, summary) and the
// URL it came from. A plain value, archived as "CVNFeedInfo".

#include <memory>
#include <string>

#include "platform/plist/KeyedArchive.h"

namespace graphics::projects {

class CVNFeedInfo : public platform::Archivable {
 public:
  static constexpr const char* kClassName = "CVNFeedInfo";

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::string& link() const { return link_; }
  void setLink(std::string link) { link_ = std::move(link); }
  const std::string& summary() const { return summary_; }
  void setSummary(std::string summary) { summary_ = std::move(summary); }
  const std::string& url() const { return url_; }
  void setUrl(std::string url) { url_ = std::move(url); }

  // "CVNFeedInfo: “<title>”", a title of 51 characters or more cut to 49 and "…".
  std::string description() const;

  std::string className() const override { return kClassName; }
  // Keys "title", "link", "summary", "url"; empty values are left out.
  void encode(platform::KeyedArchiveEncoder& encoder) const override;
  static platform::Result<std::shared_ptr<platform::Archivable>> decode(const platform::KeyedArchiveDecoder& decoder);

 private:
  std::string title_;
  std::string link_;
  std::string summary_;
  std::string url_;
};

// Registers the feed information and feed item decoders in `registry`.
void registerFeedArchiveClasses(platform::KeyedArchiveRegistry& registry = platform::KeyedArchiveRegistry::shared());

}  // namespace graphics::projects
