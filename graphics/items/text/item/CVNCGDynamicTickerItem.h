#pragma once
// CVNCGDynamicTickerItem: a ticker whose text is pulled, entry by entry, from
// a data source (a web feed, a watched folder) while its project plays; see
// DynamicTickerTimeline for when entries are asked for and where they start.
// Each entry's text is laid out into components that cross the frame like a
// plain ticker's, starting at the entry's start time.
//
// Sources are made by readers the source library registers by element name
// ("webFeedTicker", "watchFolderTicker"), so this class links no project
// code; a reader also hands over the object that receives the source's
// callbacks, which the item keeps alive.
//
// Threads: as the ticker. prepareForTime (rendering thread) reads only
// appended state; pulls, file reads, layout and rebuilds run on the
// timeline's strand. Lock order: item property lock, then the list lock.

#include <functional>
#include <memory>
#include <string>

#include "graphics/items/base/ItemRoles.h"
#include "graphics/items/text/DynamicTickerTimeline.h"
#include "graphics/items/text/item/CVNCGTickerItem.h"

namespace graphics::items {

class CVNCGDynamicTickerItem : public CVNCGTickerItem,
                               public ProjectDynamicTickerItem,
                               public ProjectConditionSourceItem {
 public:
  // Makes the source of an element (its children), or none. `keeper` gets
  // the object that must live as long as the source's callbacks reach the item.
  using SourceReader = std::function<std::shared_ptr<CVNCGSource>(
      const pugi::xml_node& element, CVNCGDynamicTickerItem& item, const std::string& projectPath,
      std::shared_ptr<void>& keeper)>;
  static void registerSourceReader(const std::string& elementName, SourceReader reader);

  // The undo action names of the source's keys ("source.url" is "Feed URL"),
  // else the item's.
  static std::optional<std::string> presentablePropertyNameForKey(std::string_view key);
  std::optional<std::string> presentablePropertyName(std::string_view key) const override {
    return presentablePropertyNameForKey(key);
  }

  // Process-wide switches, both off at start: a new source starts at once;
  // components that scrolled out are kept (the last kMaxHistoryComponents
  // of them), else dropped as soon as they are out.
  static void setShouldAutoStartSources(bool start);
  static void setShouldKeepHistory(bool keep);
  static constexpr std::size_t kMaxHistoryComponents = 1000;

  using CVNCGTickerItem::CVNCGTickerItem;
  ~CVNCGDynamicTickerItem() override;

  std::string CGItemTypeKey() const override;
  std::string defaultDisplayName() const override;

  // `keeper` lives as long as the source is the item's. The key "source" is
  // the source's element (what undo sets back), and the source's undo keys
  // are heard as the item's "source.url", "source.refreshInterval" and so on.
  void setSource(std::shared_ptr<CVNCGSource> source, std::shared_ptr<void> keeper = nullptr);
  std::shared_ptr<CVNCGSource> source() const;
  std::optional<std::string> sourceURL() const;
  // 1 for a folder (any source but a feed), 2 for a web feed, 3 without one.
  std::int32_t tickerType() const;
  CVNCGSource::SourceItems sourceItems() const;
  // The source has new content (its callbacks end here).
  void updateContent();
  bool textAvailable() const;
  // The pulls and layouts of the timeline are done (bounded wait; tests).
  bool waitUntilIdle() const;

  void rebuildTextField() override;
  // Each of these lays the entries out again from the start of the crawl.
  void setSpeed(std::uint64_t speed) override;
  void setDirection(std::int32_t direction) override;
  // Passed on to the source as well.
  void setPlayContentOnlyOnce(bool once) override;
  void setFrame(foundation::Rect frame) override;
  void setAttributedString(const CVNAttributedString& string) override;
  void prepareForTime(double time) override;
  void writeXMLChildren(pugi::xml_node element) const override;
  const std::vector<std::string>& keysForValuesToObserveForUndo() const override;
  // The ticker's REST keys plus the source's ("feedURL", "watchFolderPath").
  platform::Dictionary dictionaryRepresentation() const override;
  // The text item's, with the source's too: remote clients read the entries
  // ("Content") and the settings they may change.
  platform::Dictionary JSONDictionary() const override;
  bool canApplyValuesFromRESTDictionary(const platform::Dictionary& values, std::string* outErrorString) const override;
  bool applyValuesFromRESTDictionary(const platform::Dictionary& values) override;
  std::optional<std::string> errorDescription() const override;
  std::optional<std::string> warningDescription() const override;
  void cleanup() override;
  // Starting from stopped restarts the source from its first entry; stopping
  // stops it.
  void projectChangedFromStatus(std::int32_t fromStatus, std::int32_t toStatus) override;
  // Empties the crawl and restarts the source from its first entry.
  void resetDynamicTicker() override;
  // "Running" (textAvailable 1) and "Not Running" (0), made once.
  std::vector<std::shared_ptr<CVNCondition>> possibleStartConditions() const override;
  std::vector<std::shared_ptr<CVNCondition>> possibleStopConditions() const override;
  // Adds "textAvailable" (0 or 1) and "source" to the ticker's keys.
  const platform::KeyTable& keyTable() const override;

 protected:
  void init() override;
  std::optional<platform::Error> initWithXMLElement(const pugi::xml_node& element, ItemProject* project) override;
  void resetTickerDuration() override {}

 private:
  TickerEntryLayout layoutEntryText(const std::string& text) const;
  // Sets the source the registered reader of the element's name makes, if any.
  void readSource(const pugi::xml_node& element, const std::string& projectPath);
  // A source's element as the key "source" holds it; none removes the source.
  void setSourceValue(const platform::Value& value);
  std::string sourceElementName() const;

  std::unique_ptr<DynamicTickerTimeline> timeline_;
  std::shared_ptr<void> sourceKeeper_;      // guarded by itemPropertyLock()
  platform::ObservationToken sourceRelay_;  // guarded by itemPropertyLock()
  std::int32_t type_ = 3;                   // guarded by itemPropertyLock()
  bool textAvailableShown_ = false;         // rendering thread only
  mutable std::once_flag conditionsMade_;
  mutable std::shared_ptr<CVNCondition> runningCondition_, notRunningCondition_;
};

}  // namespace graphics::items
