/*
 * Turns a periodically downloaded feed into a sorted list of items and deals them out one at a
 * time as text. A timer event reaches refresh(), which starts the parser; its callbacks gather
 * items in tempParsedItems_, and the finish callback moves them to parsedItems_ and sorts a copy
 * into the entry list that nextFeedItem() walks. Observed settings go through changeSetting(),
 * which stores under mutex_ and notifies after releasing it. Instances must come from create(),
 * because the timer is made there and the parser's delegate pointer needs a shared owner.
 */
#include "graphics/projects/sources/CVNCGWebFeedSource.h"

#include <algorithm>
#include <array>

#include "foundation/log/CVNLogController.h"
#include "graphics/projects/sources/HTMLText.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/KeyTable.h"

namespace graphics::projects {
namespace {

// The downloaded feed goes to the technical log, but no more of it than this.
constexpr std::size_t kLoggedFeedLimit = 64u << 10;

// Indexed by the value of SortType: "publicationDate" sits at 1 because PublicationDate is 1. Both
// conversions and the range check in keyTable() rely on this order and size.
constexpr std::array<const char*, 3> kSortTypeNames = {"order", "publicationDate", "lastUpdate"};

// At most `limit` bytes of UTF-8 text, not cutting a character.
std::string_view leadingBytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out; while it is a continuation byte, the cut lies inside a
  // character and moves back. With "abcé" (5 bytes) and a limit of 4, text[4] is the second byte
  // of "é" and text[3] its first, so the result is "abc".
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Ascending puts items without the value first; equal items keep their arrival order.
bool comesBefore(const CVNFeedItem& a, const CVNFeedItem& b, CVNCGWebFeedSource::SortType type) {
  switch (type) {
    case CVNCGWebFeedSource::SortType::Order:
      return a.index() < b.index();
    case CVNCGWebFeedSource::SortType::PublicationDate:
      return a.date() < b.date();
    case CVNCGWebFeedSource::SortType::LastUpdate:
      return a.updated() < b.updated();
  }
  // Reached only by a value outside the enumeration; treating all items as equal is still a valid
  // ordering for the sort.
  return false;
}

platform::Value observedValue(const std::optional<std::string>& url) { return url ? platform::Value(*url) : platform::Value(); }
platform::Value observedValue(bool value) { return platform::Value(value); }
platform::Value observedValue(unsigned long value) { return platform::Value(static_cast<std::int64_t>(value)); }
platform::Value observedValue(CVNCGWebFeedSource::SortType value) {
  return platform::Value(static_cast<std::int64_t>(value));
}

}  // namespace

// The match is exact and case-sensitive; an unknown name such as "lastupdate" gives Order.
CVNCGWebFeedSource::SortType CVNCGWebFeedSource::sortTypeFromString(std::string_view name) {
  for (std::size_t i = 0; i < kSortTypeNames.size(); ++i) {
    if (name == kSortTypeNames[i]) return static_cast<SortType>(i);
  }
  return SortType::Order;
}

std::string CVNCGWebFeedSource::stringFromSortType(SortType type) {
  const auto index = static_cast<std::size_t>(type);
  // A value beyond the table is written as "order" instead of reading past the array.
  return index < kSortTypeNames.size() ? kSortTypeNames[index] : kSortTypeNames[0];
}

// The interval is limited here too, since create(settings) may be given 0. The timer is not made
// here: no shared_ptr owns the object yet, so there is nothing to take a weak pointer from.
CVNCGWebFeedSource::CVNCGWebFeedSource(ConstructionKey, const Settings& settings)
    : refreshInterval_(std::max(settings.refreshInterval, 1ul)),
      showTitle_(settings.showTitle),
      showDescription_(settings.showDescription),
      showContent_(settings.showContent),
      sortType_(settings.sortType) {}

// Five of these values are repeated as fallbacks in settingsFromDefaults() and as initial values
// of the settings struct, so a changed default has to be changed in all three places.
void CVNCGWebFeedSource::registerDefaults(items::CVNCGItemDefaults& defaults) {
  defaults.registerDefaultValue(platform::Value(5), "CVNFeedDefaultRefreshInterval");
  defaults.registerDefaultValue(platform::Value(1), "CVNFeedDefaultShowTitle");
  defaults.registerDefaultValue(platform::Value(1), "CVNFeedDefaultShowDescription");
  defaults.registerDefaultValue(platform::Value(0), "CVNFeedDefaultShowContent");
  defaults.registerDefaultValue(platform::Value("order"), "CVNFeedDefaultSortBy");
  defaults.registerDefaultValue(platform::Value(1), "CVNFeedDefaultSortIsAscending");
}

CVNCGWebFeedSource::Settings CVNCGWebFeedSource::settingsFromDefaults(const items::CVNCGItemDefaults& defaults) {
  Settings settings;
  const std::int64_t minutes = defaults.defaultValueForKey("CVNFeedDefaultRefreshInterval").integerOr(5);
  // Tested while still signed: a stored -3 cast straight to unsigned long would become an enormous
  // interval that the constructor's lower limit lets through.
  settings.refreshInterval = minutes < 1 ? 1ul : static_cast<unsigned long>(minutes);
  settings.showTitle = defaults.defaultValueForKey("CVNFeedDefaultShowTitle").booleanOr(true);
  settings.showDescription = defaults.defaultValueForKey("CVNFeedDefaultShowDescription").booleanOr(true);
  settings.showContent = defaults.defaultValueForKey("CVNFeedDefaultShowContent").booleanOr(false);
  settings.sortType = sortTypeFromString(defaults.defaultValueForKey("CVNFeedDefaultSortBy").stringOr("order"));
  return settings;
}

std::shared_ptr<CVNCGWebFeedSource> CVNCGWebFeedSource::create() {
  items::CVNCGItemDefaults& defaults = items::CVNCGItemDefaults::shared();
  registerDefaults(defaults);
  return create(settingsFromDefaults(defaults));
}

std::shared_ptr<CVNCGWebFeedSource> CVNCGWebFeedSource::create(const Settings& settings) {
  auto source = std::make_shared<CVNCGWebFeedSource>(ConstructionKey{}, settings);
  // The source owns the timer, so a strong pointer in the timer's callback would form a cycle and
  // the source would never be destroyed.
  std::weak_ptr<CVNCGWebFeedSource> weak = source;
  source->refreshTimer_ = std::make_unique<RefreshTimer>(platform::DispatchQueue::main(), [weak] {
    if (auto alive = weak.lock()) alive->refresh();
  });
  return source;
}

CVNCGWebFeedSource::~CVNCGWebFeedSource() {
  // The timer goes first so that it starts no further parse. The parser loses its delegate before
  // it is stopped, so stopping it reports nothing to an object being destroyed.
  refreshTimer_.reset();
  if (feedParser_) {
    feedParser_->setDelegate({});
    feedParser_->stopParsing();
  }
}

// Needs an existing shared owner: shared_from_this() throws when called from the constructor.
std::shared_ptr<CVNCGWebFeedSource> CVNCGWebFeedSource::self() {
  return std::static_pointer_cast<CVNCGWebFeedSource>(shared_from_this());
}

void CVNCGWebFeedSource::setDelegate(std::weak_ptr<CVNCGWebFeedSourceDelegate> delegate) {
  std::lock_guard guard(mutex_);
  delegate_ = std::move(delegate);
}

// The returned pointer keeps the delegate alive for the call made on it after the lock is
// released; it is null when none is set or it is gone.
std::shared_ptr<CVNCGWebFeedSourceDelegate> CVNCGWebFeedSource::currentDelegate() const {
  std::lock_guard guard(mutex_);
  return delegate_.lock();
}

void CVNCGWebFeedSource::askDelegateToReset() {
  if (auto delegate = currentDelegate()) delegate->setShouldReset();
}

// Observers are told after the lock is released, so they can call the getters, which take the same
// lock. The old value is not compared with the new one: setting the same value again is announced
// too. `value` is copied into the field, not moved, because the notification still needs it.
template <typename T>
void CVNCGWebFeedSource::changeSetting(std::string_view key, T& field, T value) {
  T old;
  {
    std::lock_guard guard(mutex_);
    old = std::exchange(field, value);
  }
  didChangeValueForKey(key, observedValue(old), observedValue(value));
}

std::optional<std::string> CVNCGWebFeedSource::url() const {
  std::lock_guard guard(mutex_);
  return url_;
}

// Works in stages to keep parser calls outside the lock: take the old parser out, silence and stop
// it, prepare its successor, install that, then store and announce the URL. Setting the current
// URL again changes nothing, so a parse under way goes on. No parse is started here; refresh() or
// parse() does that.
void CVNCGWebFeedSource::setUrl(std::optional<std::string> url) {
  std::shared_ptr<CVNFeedParser> replaced;
  {
    std::lock_guard guard(mutex_);
    if (url == url_) return;
    replaced = std::move(feedParser_);
  }
  // The old feed's parse ends without a word: its items must not stand for the new URL's.
  if (replaced) {
    replaced->setDelegate({});
    replaced->stopParsing();
  }
  std::shared_ptr<CVNFeedParser> parser;
  if (url) {
    parser = CVNFeedParser::initWithFeedURL(*url);
    parser->setDelegate(std::static_pointer_cast<CVNFeedParserDelegate>(self()));
    parser->setConnectionType(CVNFeedParser::ConnectionType::Asynchronous);
  }
  {
    std::lock_guard guard(mutex_);
    feedParser_ = std::move(parser);
    // With a URL, errorDescription() stays silent until a parse result clears this flag. Without
    // one there is no result to wait for.
    awaitingFirstResult_ = url.has_value();
  }
  changeSetting(std::string_view("url"), url_, std::move(url));
  askDelegateToReset();
}

unsigned long CVNCGWebFeedSource::refreshInterval() const {
  std::lock_guard guard(mutex_);
  return refreshInterval_;
}

void CVNCGWebFeedSource::setRefreshInterval(unsigned long minutes) {
  changeSetting(std::string_view("refreshInterval"), refreshInterval_, std::max(minutes, 1ul));
  std::lock_guard guard(mutex_);
  // Uses the stored field, not `minutes`, so a 0 passed in starts the timer with 1. When the timer
  // is not running, startSource() picks up the new interval.
  if (isTimerRunning_) refreshTimer_->start(std::chrono::minutes(refreshInterval_));
}

bool CVNCGWebFeedSource::showTitle() const {
  std::lock_guard guard(mutex_);
  return showTitle_;
}

void CVNCGWebFeedSource::setShowTitle(bool show) {
  // The show flags are read when an item is handed out, so the parsed items need no change.
  changeSetting(std::string_view("showTitle"), showTitle_, show);
  askDelegateToReset();
}

bool CVNCGWebFeedSource::showDescription() const {
  std::lock_guard guard(mutex_);
  return showDescription_;
}

void CVNCGWebFeedSource::setShowDescription(bool show) {
  changeSetting(std::string_view("showDescription"), showDescription_, show);
  askDelegateToReset();
}

bool CVNCGWebFeedSource::showContent() const {
  std::lock_guard guard(mutex_);
  return showContent_;
}

void CVNCGWebFeedSource::setShowContent(bool show) {
  changeSetting(std::string_view("showContent"), showContent_, show);
  askDelegateToReset();
}

CVNCGWebFeedSource::SortType CVNCGWebFeedSource::sortType() const {
  std::lock_guard guard(mutex_);
  return sortType_;
}

// Does not sort by itself: the entries keep their order until reset() or the end of the next parse
// calls sortEntriesLocked(). The same holds for setIsAscending().
void CVNCGWebFeedSource::setSortType(SortType type) {
  changeSetting(std::string_view("sortType"), sortType_, type);
  askDelegateToReset();
}

bool CVNCGWebFeedSource::isAscending() const {
  std::lock_guard guard(mutex_);
  return isAscending_;
}

void CVNCGWebFeedSource::setIsAscending(bool ascending) {
  changeSetting(std::string_view("isAscending"), isAscending_, ascending);
  askDelegateToReset();
}

bool CVNCGWebFeedSource::playContentOnlyOnce() const {
  std::lock_guard guard(mutex_);
  return playContentOnlyOnce_;
}

// Unlike the settings above, this one is neither announced nor followed by a reset; nextFeedItem()
// sees it at its next call.
void CVNCGWebFeedSource::setPlayContentOnlyOnce(bool once) {
  std::lock_guard guard(mutex_);
  playContentOnlyOnce_ = once;
}

bool CVNCGWebFeedSource::isValid() const {
  std::lock_guard guard(mutex_);
  return isValid_;
}

void CVNCGWebFeedSource::setIsValid(bool valid) {
  std::lock_guard guard(mutex_);
  isValid_ = valid;
}

std::string CVNCGWebFeedSource::validityString() const {
  std::lock_guard guard(mutex_);
  return validityString_;
}

void CVNCGWebFeedSource::setValidityString(std::string text) {
  std::lock_guard guard(mutex_);
  validityString_ = std::move(text);
}

std::optional<std::string> CVNCGWebFeedSource::errorDescription() const {
  std::lock_guard guard(mutex_);
  // Before any URL is set both flags are false, so the initial validity text is returned.
  if (isValid_ || awaitingFirstResult_) return std::nullopt;
  return validityString_;
}

const std::set<std::string>& CVNCGWebFeedSource::keysForValuesToObserveForUndo() const {
  // These names must match the entries of keyTable() and the keys given to changeSetting().
  static const std::set<std::string> keys{"url",         "refreshInterval", "showTitle",  "showDescription",
                                          "showContent", "sortType",        "isAscending"};
  return keys;
}

const platform::KeyTable& CVNCGWebFeedSource::keyTable() const {
  // Built once on first use and shared by all sources. It is never deleted, so it stays usable
  // during program exit.
  static const platform::KeyTable* table = [] {
    auto* keys = new platform::KeyTable();
    // The setters announce their changes themselves.
    const auto quiet = [](platform::KeyDescription key) {
      key.notifiesAutomatically = false;
      return key;
    };
    keys->add(quiet(platform::property("refreshInterval", &CVNCGWebFeedSource::refreshInterval,
                                       &CVNCGWebFeedSource::setRefreshInterval)));
    keys->add(quiet(platform::property("showTitle", &CVNCGWebFeedSource::showTitle, &CVNCGWebFeedSource::setShowTitle)));
    keys->add(quiet(platform::property("showDescription", &CVNCGWebFeedSource::showDescription,
                                       &CVNCGWebFeedSource::setShowDescription)));
    keys->add(quiet(platform::property("showContent", &CVNCGWebFeedSource::showContent,
                                       &CVNCGWebFeedSource::setShowContent)));
    keys->add(quiet(platform::property("isAscending", &CVNCGWebFeedSource::isAscending,
                                       &CVNCGWebFeedSource::setIsAscending)));
    platform::KeyDescription url;
    url.name = "url";
    url.getter = [](const platform::ObservableObject& object) {
      return observedValue(static_cast<const CVNCGWebFeedSource&>(object).url());
    };
    url.setter = [](platform::ObservableObject& object, const platform::Value& value) {
      const std::string* text = value.string();
      static_cast<CVNCGWebFeedSource&>(object).setUrl(text ? std::optional<std::string>(*text) : std::nullopt);
    };
    keys->add(quiet(std::move(url)));
    platform::KeyDescription sortType;
    sortType.name = "sortType";
    sortType.type = platform::Value::Type::Integer;
    sortType.getter = [](const platform::ObservableObject& object) {
      return observedValue(static_cast<const CVNCGWebFeedSource&>(object).sortType());
    };
    sortType.setter = [](platform::ObservableObject& object, const platform::Value& value) {
      // A number outside the table, such as -1 or 3, becomes Order, so the cast cannot yield a
      // value without a name.
      const std::int64_t type = value.integerOr(0);
      static_cast<CVNCGWebFeedSource&>(object).setSortType(
          type >= 0 && type < static_cast<std::int64_t>(kSortTypeNames.size()) ? static_cast<SortType>(type)
                                                                               : SortType::Order);
    };
    keys->add(quiet(std::move(sortType)));
    return keys;
  }();
  return *table;
}

void CVNCGWebFeedSource::startSource() {
  std::lock_guard guard(mutex_);
  // A second start leaves the running timer alone, and a destroyed source cannot be started again.
  if (isTimerRunning_ || isDestroyed_) return;
  isTimerRunning_ = true;
  refreshTimer_->start(std::chrono::minutes(refreshInterval_));
}

void CVNCGWebFeedSource::stopSource() {
  std::lock_guard guard(mutex_);
  if (isTimerRunning_) refreshTimer_->stop();
  isTimerRunning_ = false;
  // parsedItems_ stays, so reset() can fill the entry list again without a download. Dropping the
  // play-once marks lets the same items be accepted in later parses.
  sourceItemsLocked().clear();
  usedItemsStringRep_.clear();
}

void CVNCGWebFeedSource::destroySource() {
  std::lock_guard guard(mutex_);
  refreshTimer_->stop();
  isTimerRunning_ = false;
  isDestroyed_ = true;
}

void CVNCGWebFeedSource::reset() {
  std::lock_guard guard(mutex_);
  // Forgetting the position makes the next nextFeedItem() call begin at the first entry of the new
  // order.
  currentFeedItem_.reset();
  sortEntriesLocked();
}

void CVNCGWebFeedSource::refresh() {
  std::shared_ptr<CVNFeedParser> parser;
  {
    std::lock_guard guard(mutex_);
    // The copy keeps the parser alive if setUrl() replaces it meanwhile, and lets it be called
    // without the lock its callbacks take.
    parser = feedParser_;
  }
  if (parser && !parser->isParsing()) parser->parse();
}

void CVNCGWebFeedSource::parse() {
  std::shared_ptr<CVNFeedParser> parser;
  {
    std::lock_guard guard(mutex_);
    parser = feedParser_;
  }
  // Unlike refresh(), this does not check whether a parse is already under way.
  if (parser) parser->parse();
}

// The caller must hold mutex_. Sorting a copy leaves parsedItems_ in arrival order, which decides
// ties and is what feedParserDidFinish() compares.
void CVNCGWebFeedSource::sortEntriesLocked() {
  std::vector<std::shared_ptr<CVNFeedItem>> sorted = parsedItems_;
  const SortType type = sortType_;
  if (isAscending_) {
    std::stable_sort(sorted.begin(), sorted.end(), [type](const auto& a, const auto& b) { return comesBefore(*a, *b, type); });
  } else {
    // Swapping the arguments, instead of reversing an ascending result, keeps ties in arrival
    // order: items a, b, c dated 5, 7, 7 give b, c, a, where a reversal would give c, b, a.
    std::stable_sort(sorted.begin(), sorted.end(), [type](const auto& a, const auto& b) { return comesBefore(*b, *a, type); });
  }
  sourceItemsLocked().assign(sorted.begin(), sorted.end());
}

// The position is remembered as the item itself, not as an index, because each finished parse
// replaces the list.
std::shared_ptr<CVNFeedItem> CVNCGWebFeedSource::nextFeedItem() {
  std::lock_guard guard(mutex_);
  const SourceItems& entries = sourceItemsLocked();
  std::shared_ptr<items::CVNCGSourceItem> next;
  if (!currentFeedItem_) {
    if (!entries.empty()) next = entries.front();
  } else {
    auto found = std::find(entries.begin(), entries.end(), currentFeedItem_);
    if (found == entries.end()) {
      // After a new download the last delivered object is no longer in the list, so its place is
      // found by title; among equal titles the first one counts.
      found = std::find_if(entries.begin(), entries.end(),
                           [&](const auto& entry) { return entry->title() == currentFeedItem_->title(); });
    }
    if (found == entries.end()) {
      // The last item has left the feed, so delivery starts over at the top.
      if (!entries.empty()) next = entries.front();
    } else if (std::next(found) != entries.end()) {
      // With entries A, B, C and C current, normal mode wraps to A. In play-once mode `next` stays
      // null and C stays current, so further calls also return nullptr until the list, the
      // position or the mode changes.
      next = *std::next(found);
    } else if (!playContentOnlyOnce_) {
      next = entries.front();
    }
  }
  auto item = std::dynamic_pointer_cast<CVNFeedItem>(next);
  if (!item) return nullptr;
  currentFeedItem_ = item;
  // The mark makes feedParserDidParseFeedItem() drop this item when a later download brings it
  // again.
  if (playContentOnlyOnce_) usedItemsStringRep_.insert(item->hashString());
  return item;
}

std::shared_ptr<items::CVNCGSourceItem> CVNCGWebFeedSource::nextSourceItem(std::optional<platform::Error>*) {
  // Called before the lock below is taken, since nextFeedItem() takes it itself.
  std::shared_ptr<CVNFeedItem> item = nextFeedItem();
  if (!item) return nullptr;
  bool title;
  bool description;
  bool content;
  {
    std::lock_guard guard(mutex_);
    title = showTitle_, description = showDescription_, content = showContent_;
  }
  if (!title && !description && !content) return nullptr;
  std::string text;
  // An empty part adds no separator: title "Rain", an empty summary and content "Soon", all shown,
  // give "Rain: Soon".
  const auto append = [&text](bool shown, const std::string& part) {
    if (!shown || part.empty()) return;
    if (!text.empty()) text += ": ";
    text += stringByConvertingHTMLToPlainText(part);
  };
  append(title, item->title());
  append(description, item->summary());
  append(content, item->content());
  item->setString(std::move(text));
  return item;
}

void CVNCGWebFeedSource::feedParserDidStart(CVNFeedParser&) {
  std::lock_guard guard(mutex_);
  // Drops what a parse that never reached its finish callback left behind.
  tempParsedItems_.clear();
}

void CVNCGWebFeedSource::feedParserDidDownloadFeed(CVNFeedParser&, std::string_view feed) {
  foundation::CVNLogController::sharedLogController()->logMessage(leadingBytes(feed, kLoggedFeedLimit), 3, false);
}

void CVNCGWebFeedSource::feedParserDidParseFeedItem(CVNFeedParser&, std::shared_ptr<CVNFeedItem> item) {
  std::lock_guard guard(mutex_);
  // Checked before numbering, so a dropped item uses up no index. Numbers run on across downloads,
  // say 0 to 2 and then 3 to 5; sorting needs only their relative order within one list.
  if (usedItemsStringRep_.contains(item->hashString())) return;
  item->setIndex(currentIndex_++);
  tempParsedItems_.push_back(std::move(item));
}

void CVNCGWebFeedSource::feedParserDidFinish(CVNFeedParser& parser) {
  bool titlesChanged;
  {
    std::lock_guard guard(mutex_);
    // Must run before the move below. Differing lengths count as a change, so "A", "B" against "A"
    // does. When only a description or date differs, the new items are still installed but the
    // delegate is not told.
    titlesChanged = !std::equal(parsedItems_.begin(), parsedItems_.end(), tempParsedItems_.begin(),
                                tempParsedItems_.end(),
                                [](const auto& a, const auto& b) { return a->title() == b->title(); });
    sourceItemsLocked().clear();
    parsedItems_ = std::move(tempParsedItems_);
    // A moved-from vector has unspecified contents; clearing makes it surely empty.
    tempParsedItems_.clear();
    const std::shared_ptr<items::CVNCGSource> source = shared_from_this();
    for (const auto& item : parsedItems_) item->setSource(source);
    sortEntriesLocked();
  }
  if (titlesChanged) {
    if (auto delegate = currentDelegate()) delegate->feedDidUpdate(*this);
  }
  // Read now because the queued block holds no parser. The block's weak pointer keeps it from
  // prolonging the source's life.
  const bool valid = !parser.didFail();
  platform::DispatchQueue::main().async([weak = std::weak_ptr<CVNCGWebFeedSource>(self()), valid] {
    if (auto source = weak.lock()) source->recordParseResult(valid);
  });
}

void CVNCGWebFeedSource::recordParseResult(bool valid) {
  std::lock_guard guard(mutex_);
  isValid_ = valid;
  awaitingFirstResult_ = false;
  // On failure the text is left alone, so the message stored by feedParserDidFailWithError()
  // survives.
  if (valid) validityString_ = "Feed is Valid";
}

void CVNCGWebFeedSource::feedParserDidFailWithError(CVNFeedParser&, const platform::Error& error) {
  std::lock_guard guard(mutex_);
  isValid_ = false;
  awaitingFirstResult_ = false;
  validityString_ = error.localizedDescription;
}

}  // namespace graphics::projects
