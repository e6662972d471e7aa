#pragma once
// CVNCGWebFeedSource: the data source of a web feed ticker. It downloads an
// RSS, RSS 1.0 or Atom feed with a CVNFeedParser when started and then every
// refreshInterval minutes, keeps the items of the last download sorted as
// chosen, and hands them out one by one (CVNCGSource's pull contract), each
// with a text made of its title, description and content as chosen.
//
// Owned through shared_ptr (the ticker and the project's source list);
// created with create() or initWithXMLElement(). Any thread: settings,
// lists and validity are kept under the source's lock, which is never held
// while the delegate or the parser is called. The refresh timer fires on the
// main queue; parser callbacks come from the parsing thread. The delegate is
// held weakly.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/items/base/CVNCGItemDefaults.h"
#include "graphics/items/text/CVNCGSource.h"
#include "graphics/projects/sources/CVNCGWebFeedSourceDelegate.h"
#include "graphics/projects/sources/CVNFeedParser.h"
#include "graphics/projects/sources/RefreshTimer.h"

namespace graphics::projects {

// What items are sorted on; in files and defaults each is written as its name.
enum class WebFeedSortType : unsigned { Order = 0, PublicationDate = 1, LastUpdate = 2 };

// The settings of a new web feed source, as the item defaults give them.
struct WebFeedSourceSettings {
  unsigned long refreshInterval = 5;
  bool showTitle = true;
  bool showDescription = true;
  bool showContent = false;
  WebFeedSortType sortType = WebFeedSortType::Order;
};

class CVNCGWebFeedSource final : public items::CVNCGSource, public CVNFeedParserDelegate {
 public:
  using SortType = WebFeedSortType;
  using Settings = WebFeedSourceSettings;
  static SortType sortTypeFromString(std::string_view name);
  static std::string stringFromSortType(SortType type);

  // Registers the six defaults of new sources ("CVNFeedDefault..."), never
  // over values the user stored.
  static void registerDefaults(items::CVNCGItemDefaults& defaults);
  // What a new source starts from: refresh interval, the three show flags and
  // the sort type from the item defaults (a new source is never ascending).
  static Settings settingsFromDefaults(const items::CVNCGItemDefaults& defaults);

  // A source with the settings of the shared item defaults (registered first).
  static std::shared_ptr<CVNCGWebFeedSource> create();
  static std::shared_ptr<CVNCGWebFeedSource> create(const Settings& settings);
  // The children of a "webFeedTicker" element; missing ones keep the
  // defaults. Never fails: `error` is left alone.
  static std::shared_ptr<CVNCGWebFeedSource> initWithXMLElement(const pugi::xml_node& element,
                                                                std::optional<platform::Error>* error);
  ~CVNCGWebFeedSource() override;

  void setDelegate(std::weak_ptr<CVNCGWebFeedSourceDelegate> delegate);

  std::optional<std::string> url() const override;
  // A different URL gets a new parser (asynchronous); the consumer resets.
  void setUrl(std::optional<std::string> url);
  unsigned long refreshInterval() const;
  // Minutes; 0 counts as 1. A running timer starts again: a download now.
  void setRefreshInterval(unsigned long minutes);
  bool showTitle() const;
  void setShowTitle(bool show);
  bool showDescription() const;
  void setShowDescription(bool show);
  bool showContent() const;
  void setShowContent(bool show);
  SortType sortType() const;
  void setSortType(SortType type);
  bool isAscending() const;
  void setIsAscending(bool ascending);
  bool playContentOnlyOnce() const;
  void setPlayContentOnlyOnce(bool once) override;
  bool isValid() const;
  void setIsValid(bool valid);
  std::string validityString() const;
  void setValidityString(std::string text);

  std::string type() const { return "Web Feed"; }
  // None while the feed is valid or its URL's first download has not ended
  // (a project started meanwhile must not report the feed as broken), else
  // what is wrong with it.
  std::optional<std::string> errorDescription() const override;
  std::optional<std::string> warningDescription() const override { return std::nullopt; }
  const std::set<std::string>& keysForValuesToObserveForUndo() const override;
  // The undo keys by value, so the project can set them back.
  const platform::KeyTable& keyTable() const override;

  void startSource() override;
  void stopSource() override;
  void destroySource() override;
  void pauseSource() {}
  void reset() override;
  // The timer's event: a download unless one is under way.
  void refresh();
  void parse();

  // The next item with its composed text, or nullptr.
  std::shared_ptr<items::CVNCGSourceItem> nextSourceItem(std::optional<platform::Error>* error) override;
  std::shared_ptr<CVNFeedItem> nextFeedItem();

  pugi::xml_node XMLElement(pugi::xml_node parent) const override;
  std::optional<platform::Dictionary> dictionaryRepresentation() const override;
  void removeAppliableValuesFromRESTDictionary(platform::Dictionary& dictionary,
                                               std::string& errorString) const override;
  void applyValuesFromRESTDictionary(const platform::Dictionary& dictionary) override;

  void feedParserDidStart(CVNFeedParser& parser) override;
  void feedParserDidDownloadFeed(CVNFeedParser& parser, std::string_view feed) override;
  void feedParserDidParseFeedItem(CVNFeedParser& parser, std::shared_ptr<CVNFeedItem> item) override;
  void feedParserDidFinish(CVNFeedParser& parser) override;
  void feedParserDidFailWithError(CVNFeedParser& parser, const platform::Error& error) override;

 private:
  struct ConstructionKey {};

 public:
  CVNCGWebFeedSource(ConstructionKey, const Settings& settings);

 private:
  std::shared_ptr<CVNCGWebFeedSource> self();
  std::shared_ptr<CVNCGWebFeedSourceDelegate> currentDelegate() const;
  void askDelegateToReset();
  // Stores a setting under the lock and tells its observers.
  template <typename T>
  void changeSetting(std::string_view key, T& field, T value);
  // The entry list from the parsed items in the current order.
  void sortEntriesLocked();
  // The end of a parse: valid or not, the URL is no longer waiting for one.
  void recordParseResult(bool valid);

  std::weak_ptr<CVNCGWebFeedSourceDelegate> delegate_;  // guarded by mutex_
  std::optional<std::string> url_;                      // guarded by mutex_
  unsigned long refreshInterval_;                       // guarded by mutex_
  bool showTitle_;                                      // guarded by mutex_
  bool showDescription_;                                // guarded by mutex_
  bool showContent_;                                    // guarded by mutex_
  std::shared_ptr<CVNFeedParser> feedParser_;           // guarded by mutex_
  std::shared_ptr<CVNFeedItem> currentFeedItem_;        // guarded by mutex_
  std::vector<std::shared_ptr<CVNFeedItem>> parsedItems_;      // guarded by mutex_; arrival order
  std::vector<std::shared_ptr<CVNFeedItem>> tempParsedItems_;  // guarded by mutex_; the parse under way
  std::set<std::string> usedItemsStringRep_;                   // guarded by mutex_; delivered in play-once mode
  bool playContentOnlyOnce_ = false;                           // guarded by mutex_
  bool isTimerRunning_ = false;                                // guarded by mutex_
  bool isDestroyed_ = false;                                   // guarded by mutex_
  SortType sortType_;                                          // guarded by mutex_
  std::int64_t currentIndex_ = 0;                              // guarded by mutex_; never reset
  bool isValid_ = false;                                       // guarded by mutex_
  bool awaitingFirstResult_ = false;                           // guarded by mutex_; a URL set, no parse ended
  std::string validityString_ = "' ' is not a valid URL";      // guarded by mutex_
  bool isAscending_ = false;                                   // guarded by mutex_
  std::unique_ptr<RefreshTimer> refreshTimer_;                 // made by create()
};

}  // namespace graphics::projects
