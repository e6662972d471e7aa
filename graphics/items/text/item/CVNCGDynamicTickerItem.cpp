/*
 * Runs a ticker whose text is pulled from a replaceable source, joining three parts: the source,
 * the timeline that asks it for entries, and the base ticker that moves the components. init wires
 * the timeline to the item by hooks, so an entry's text passes through layoutEntryText and its
 * components start at the entry's time. Sources come from a process-wide table of readers keyed by
 * element name. The timeline holds the current source, so init must run before source() is called.
 * Changes of speed, direction, size or style drop the components and ask for a rebuild.
 */
#include "graphics/items/text/item/CVNCGDynamicTickerItem.h"

#include <atomic>
#include <map>
#include <sstream>

#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/base/CVNCondition.h"
#include "graphics/items/base/ItemProject.h"
#include "graphics/items/text/layout/CVNAttributedString.h"
#include "graphics/items/text/layout/CVNCGTextItemUtil.h"
#include "platform/Diagnostics.h"

namespace graphics::items {
namespace {

// The kinds of source are told apart by the name of the element they write, not by their C++ type;
// setSource and defaultDisplayName compare with these.
constexpr const char* kFeedElement = "webFeedTicker";
constexpr const char* kFolderElement = "watchFolderTicker";

std::atomic<bool> gShouldAutoStartSources{false};
std::atomic<bool> gShouldKeepHistory{false};

// Both statics are built on first use, so a registration that runs while another unit's statics
// are initialised still finds the mutex and the table.
std::mutex& readersMutex() {
  static std::mutex mutex;
  return mutex;
}

// Touched only with readersMutex() held.
std::map<std::string, CVNCGDynamicTickerItem::SourceReader>& readers() {
  static std::map<std::string, CVNCGDynamicTickerItem::SourceReader> table;
  return table;
}

// The reader is copied out, so it runs after the lock is released. An unknown name gives an empty
// function, which callers test before use.
CVNCGDynamicTickerItem::SourceReader readerNamed(const std::string& elementName) {
  std::lock_guard guard(readersMutex());
  const auto found = readers().find(elementName);
  return found != readers().end() ? found->second : nullptr;
}

// The undo names of the source and of the sources' undo keys, heard here with
// the prefix "source.".
const std::map<std::string, std::string, std::less<>>& sourceKeyNames() {
  // Serves two purposes: the names shown for undo and the list of keys observed for it, so an
  // entry added here is both named and observed.
  static const std::map<std::string, std::string, std::less<>> names = {
      {"source", "Feed"},
      {"source.url", "Feed URL"},
      {"source.refreshInterval", "Feed Refresh Interval"},
      {"source.showTitle", "Feed 'Show/Hide' Title"},
      {"source.showDescription", "Feed 'Show/Hide' Description"},
      {"source.showContent", "Feed 'Show/Hide' Content"},
      {"source.sortType", "Feed Sort Type"},
      {"source.isAscending", "Feed Sort Order"},
      {"source.playContentOnlyOnce", "Play Content Only Once"},
  };
  return names;
}

// A source by value: its element, as the project file keeps it; none without one.
platform::Value sourceValue(const std::shared_ptr<CVNCGSource>& source) {
  if (!source) return {};
  // The element lives in this scratch document, so it is printed to text before the document goes.
  pugi::xml_document scratch;
  const pugi::xml_node element = source->XMLElement(scratch);
  if (!element) return {};
  std::ostringstream text;
  element.print(text, "", pugi::format_raw);
  return platform::Value(text.str());
}

}  // namespace

void CVNCGDynamicTickerItem::registerSourceReader(const std::string& elementName, SourceReader reader) {
  {
    std::lock_guard guard(readersMutex());
    readers()[elementName] = std::move(reader);
  }
  // The reader is in the table before the factory can make an item of this element; the other way
  // round, readSource could find no reader and leave the new item without a source.
  CVNCGItemFactory::registerItemClass<CVNCGDynamicTickerItem>(elementName);
}

std::optional<std::string> CVNCGDynamicTickerItem::presentablePropertyNameForKey(std::string_view key) {
  const auto found = sourceKeyNames().find(key);
  if (found != sourceKeyNames().end()) return found->second;
  return CVNCGTickerItem::presentablePropertyNameForKey(key);
}

// Looked at when a source is set: turning it on does not start the sources that items already
// have.
void CVNCGDynamicTickerItem::setShouldAutoStartSources(bool start) { gShouldAutoStartSources = start; }
void CVNCGDynamicTickerItem::setShouldKeepHistory(bool keep) { gShouldKeepHistory = keep; }

void CVNCGDynamicTickerItem::init() {
  // The base initialisation already asks for the source (display name).
  DynamicTickerTimeline::Hooks hooks;
  // The hooks hold a bare pointer to the item. That is sound only because the destructor ends the
  // timeline while the item is still whole.
  hooks.geometry = [this] {
    return DynamicTickerTimeline::Geometry{static_cast<double>(speed()), width(), separator()};
  };
  hooks.layout = [this](const std::string& text) { return layoutEntryText(text); };
  // The speed comes from the timeline with the entry, so the components move at the speed their
  // start time was worked out for.
  hooks.appended = [this](const std::shared_ptr<CVNCGSourceItem>& entry, const TickerEntryLayout& layout,
                          double speed) { appendTextComponents(layout.components, entry->startTime(), speed); };
  hooks.cleared = [this] { removeAllTextComponents(); };
  hooks.log = [](const std::string& line) { platform::reportDiagnostic(platform::DiagnosticLevel::Warning, line); };
  // Has to exist before the base initialisation runs, because source() goes straight through this
  // pointer.
  timeline_ = std::make_unique<DynamicTickerTimeline>(std::move(hooks));
  CVNCGTickerItem::init();
}

// The source is stopped, then destroyed, both while the timeline can still name it. The timeline
// is reset by hand because members go in reverse order of declaration: sourceKeeper_, which
// receives the source's callbacks, would otherwise go first.
CVNCGDynamicTickerItem::~CVNCGDynamicTickerItem() {
  if (const auto current = source()) {
    current->stopSource();
    current->destroySource();
  }
  // Pending pulls and layouts refer to this item: they end first.
  timeline_.reset();
}

// The source writes its whole element just for the name, so this always agrees with what the
// project file gets. Without a source the name is empty.
std::string CVNCGDynamicTickerItem::sourceElementName() const {
  const auto current = source();
  if (!current) return {};
  pugi::xml_document scratch;
  const pugi::xml_node element = current->XMLElement(scratch);
  return element ? element.name() : std::string();
}

std::string CVNCGDynamicTickerItem::CGItemTypeKey() const {
  const std::string name = sourceElementName();
  return name.empty() ? "Dynamic Ticker" : name;
}

// Anything but a watched folder gets the feed's name, an item without a source included.
std::string CVNCGDynamicTickerItem::defaultDisplayName() const {
  return sourceElementName() == kFolderElement ? "Folder Based Ticker" : "Web Feed Ticker";
}

// Setting the source the item already has changes nothing, and the keeper passed along is dropped.
// Otherwise the old source is stopped before the timeline takes the new one, and updateContent()
// comes last, when relay, type and options are in place.
void CVNCGDynamicTickerItem::setSource(std::shared_ptr<CVNCGSource> source, std::shared_ptr<void> keeper) {
  const auto old = this->source();
  if (old == source) return;
  // Both sources are written out as XML only if somebody listens.
  const bool heard = hasObserversForKey("source");
  const platform::Value oldValue = heard ? sourceValue(old) : platform::Value();
  if (old) old->stopSource();
  timeline_->setSource(source);
  // The source's undo keys are heard as the item's, "source.url" for "url".
  platform::ObservationToken relay;
  if (source) {
    const auto& keys = source->keysForValuesToObserveForUndo();
    // The relay must not keep the item alive, so it holds it weakly and owns it just for the
    // length of one report.
    relay = source->observeKeys({keys.begin(), keys.end()},
                                [weak = weak_from_this()](std::string_view key, const platform::Value& was,
                                                          const platform::Value& now) {
                                  if (const auto item = weak.lock()) {
                                    item->didChangeValueForKey("source." + std::string(key), was, now);
                                  }
                                });
  }
  {
    std::lock_guard guard(itemPropertyLock());
    sourceKeeper_ = std::move(keeper);
    // The old relay goes outside the lock: removing it waits for a call under way.
    std::swap(sourceRelay_, relay);
  }
  typeKeyChanged();  // the type key is the source's element name
  if (source) {
    // The setting belongs to the item, so each new source is told of it, and before it may start.
    source->setPlayContentOnlyOnce(playContentOnlyOnce());
    if (gShouldAutoStartSources) source->startSource();
  }
  // Asked for before the lock is taken, so the source's XML code does not run under the property
  // lock.
  const std::string name = sourceElementName();
  {
    std::lock_guard guard(itemPropertyLock());
    type_ = !source ? 3 : name == kFeedElement ? 2 : 1;
  }
  // Announced once the type key and type_ are up to date, so an observer that reads them finds the
  // new source's.
  if (heard) didChangeValueForKey("source", oldValue, sourceValue(source));
  updateContent();
}

// If no reader is registered for the name, or the reader makes nothing, the present source stays.
void CVNCGDynamicTickerItem::readSource(const pugi::xml_node& element, const std::string& projectPath) {
  const SourceReader reader = readerNamed(element.name());
  if (!reader) return;
  std::shared_ptr<void> keeper;
  if (auto made = reader(element, *this, projectPath, keeper)) setSource(std::move(made), std::move(keeper));
}

// Undo comes back here with the text that sourceValue() made. A value that is no string removes
// the source; text that does not parse, or whose root element has no reader, is reported and the
// present source stays.
void CVNCGDynamicTickerItem::setSourceValue(const platform::Value& value) {
  const std::string* text = value.string();
  if (!text) {
    setSource(nullptr);
    return;
  }
  pugi::xml_document document;
  if (!document.load_string(text->c_str()) || !readerNamed(document.first_child().name())) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Warning, "Dynamic ticker: no source made of " + *text);
    return;
  }
  readSource(document.first_child(), project() ? project()->projectFilePath() : std::string());
}

// The item has no source pointer of its own that could get out of step with the timeline's.
std::shared_ptr<CVNCGSource> CVNCGDynamicTickerItem::source() const { return timeline_->source(); }

std::optional<std::string> CVNCGDynamicTickerItem::sourceURL() const {
  const auto current = source();
  return current ? current->url() : std::nullopt;
}

std::int32_t CVNCGDynamicTickerItem::tickerType() const {
  std::lock_guard guard(itemPropertyLock());
  return type_;
}

CVNCGSource::SourceItems CVNCGDynamicTickerItem::sourceItems() const { return timeline_->sourceItems(); }

void CVNCGDynamicTickerItem::updateContent() { timeline_->updateContent(); }

bool CVNCGDynamicTickerItem::textAvailable() const { return timeline_->textAvailable(); }

bool CVNCGDynamicTickerItem::waitUntilIdle() const { return timeline_->waitUntilIdle(); }

// The components go at once, while new ones arrive later through the appended hook, so the crawl
// is empty in between.
void CVNCGDynamicTickerItem::rebuildTextField() {
  removeAllTextComponents();
  timeline_->requestRebuild();
}

// The crawl is laid out again at the new speed; the entries laid out at the
// old one are dropped, none moved to the new speed where it stands.
void CVNCGDynamicTickerItem::setSpeed(std::uint64_t speed) {
  storeSpeed(speed);
  rebuildTextField();
}

void CVNCGDynamicTickerItem::setDirection(std::int32_t direction) {
  // Compared before the base call stores the new value.
  const bool changed = direction != this->direction();
  CVNCGTickerItem::setDirection(direction);
  if (changed) rebuildTextField();
}

void CVNCGDynamicTickerItem::setPlayContentOnlyOnce(bool once) {
  if (once == playContentOnlyOnce()) return;
  CVNCGTickerItem::setPlayContentOnlyOnce(once);
  // The source learns of the setting before the rebuild, so the entries laid out again already
  // follow it.
  if (const auto current = source()) current->setPlayContentOnlyOnce(once);
  rebuildTextField();
}

// The components go first: the ticker would move them back to the start of
// the crawl at the new width.
void CVNCGDynamicTickerItem::setFrame(foundation::Rect frame) {
  // A frame set before init has made the timeline finds nothing to rebuild.
  if (timeline_) rebuildTextField();
  CVNCGTickerItem::setFrame(frame);
}

// The text comes from the source: a changed style lays the entries out again.
void CVNCGDynamicTickerItem::setAttributedString(const CVNAttributedString&) {
  // The string passed in is ignored. The text item's style setters end here through
  // updateAttributedString(), and layoutEntryText reads the new attributes by itself.
  if (timeline_) rebuildTextField();
}

TickerEntryLayout CVNCGDynamicTickerItem::layoutEntryText(const std::string& text) const {
  // Copied once, so the text and the baseline offset of an entry use the same style even if a
  // setter runs meanwhile.
  const CVNTextAttributes attributes = textAttributes();
  TickerEntryLayout layout;
  layout.components = CVNCGTextItemUtil::textComponentsFromAttributedString(
      CVNAttributedString::fromUTF8(text, attributes), &layout.width, baseLineOffsetWithAttributes(attributes),
      smilesDict());
  return layout;
}

void CVNCGDynamicTickerItem::prepareForTime(double time) {
  // The timeline counts from the item's begin: with a beginTime of 10, a call for 12.5 asks it for
  // 2.5. The base gets the unchanged time.
  timeline_->prepareForTime(time - beginTime());
  CVNCGTickerItem::prepareForTime(time);
  dropScrolledOutTextComponents(gShouldKeepHistory ? kMaxHistoryComponents : 0);
  const bool available = timeline_->textAvailable();
  // Compared with the last value announced, so observers hear each change once, with the next
  // prepared frame. The start and stop conditions follow this key.
  if (available != textAvailableShown_) {
    textAvailableShown_ = available;
    didChangeValueForKey("textAvailable", platform::Value(available ? 0 : 1), platform::Value(available ? 1 : 0));
  }
}

void CVNCGDynamicTickerItem::writeXMLChildren(pugi::xml_node element) const {
  CVNCGTickerItem::writeXMLChildren(element);
  const auto current = source();
  if (!current) return;
  pugi::xml_document scratch;
  const pugi::xml_node own = current->XMLElement(scratch);
  // The item's element carries the source's name, so the source's settings go straight into it and
  // readSource later finds them there. Name and text of each child are copied, not attributes or
  // nested elements.
  for (pugi::xml_node child : own.children()) {
    element.append_child(child.name()).text().set(child.text().get());
  }
}

// Every kind of source's undo keys: a source may be replaced by another kind.
const std::vector<std::string>& CVNCGDynamicTickerItem::keysForValuesToObserveForUndo() const {
  static const std::vector<std::string> keys = [this] {
    std::vector<std::string> all = CVNCGTickerItem::keysForValuesToObserveForUndo();
    for (const auto& [key, name] : sourceKeyNames()) all.push_back(key);
    return all;
  }();
  return keys;
}

namespace {

platform::Dictionary withSourceRepresentation(platform::Dictionary dictionary, const std::shared_ptr<CVNCGSource>& source) {
  if (source) {
    if (auto own = source->dictionaryRepresentation()) dictionary.merge(*own);
  }
  return dictionary;
}

}  // namespace

platform::Dictionary CVNCGDynamicTickerItem::dictionaryRepresentation() const {
  return withSourceRepresentation(CVNCGTickerItem::dictionaryRepresentation(), source());
}

platform::Dictionary CVNCGDynamicTickerItem::JSONDictionary() const {
  return withSourceRepresentation(CVNCGTickerItem::JSONDictionary(), source());
}

bool CVNCGDynamicTickerItem::canApplyValuesFromRESTDictionary(const platform::Dictionary& values,
                                                             std::string* outErrorString) const {
  platform::Dictionary remaining = values;
  std::string error;
  // The source takes the keys it can apply out of a copy, so the ticker judges only the rest. An
  // error from the source ends the check there. The verdict rests on the error text, not on the
  // ticker's return value.
  if (const auto current = source()) current->removeAppliableValuesFromRESTDictionary(remaining, error);
  if (error.empty()) CVNCGTickerItem::canApplyValuesFromRESTDictionary(remaining, &error);
  if (outErrorString) *outErrorString = error;
  return error.empty();
}

bool CVNCGDynamicTickerItem::applyValuesFromRESTDictionary(const platform::Dictionary& values) {
  // Both get the full dictionary here, not the remainder that the check above works with.
  if (const auto current = source()) current->applyValuesFromRESTDictionary(values);
  CVNCGTickerItem::applyValuesFromRESTDictionary(values);
  return true;
}

std::optional<std::string> CVNCGDynamicTickerItem::errorDescription() const {
  const auto current = source();
  return current ? current->errorDescription() : std::nullopt;
}

std::optional<std::string> CVNCGDynamicTickerItem::warningDescription() const {
  const auto current = source();
  return current ? current->warningDescription() : std::nullopt;
}

void CVNCGDynamicTickerItem::cleanup() {
  CVNCGTickerItem::cleanup();
  // Stopped but kept: the item still has its source, and destroying it is left to the destructor.
  if (const auto current = source()) current->stopSource();
}

const platform::KeyTable& CVNCGDynamicTickerItem::keyTable() const {
  static const platform::KeyTable* table = [this] {
    // Never freed, so the reference handed out stays valid to the end of the process.
    auto* keys = new platform::KeyTable(&CVNCGTickerItem::keyTable());
    platform::KeyDescription available;
    available.name = "textAvailable";
    available.type = platform::Value::Type::Integer;
    available.getter = [](const platform::ObservableObject& object) {
      return platform::Value(static_cast<const CVNCGDynamicTickerItem&>(object).textAvailable() ? 1 : 0);
    };
    // prepareForTime announces this key itself.
    available.notifiesAutomatically = false;
    keys->add(std::move(available));
    platform::KeyDescription source;
    source.name = "source";
    source.getter = [](const platform::ObservableObject& object) {
      return sourceValue(static_cast<const CVNCGDynamicTickerItem&>(object).source());
    };
    source.setter = [](platform::ObservableObject& object, const platform::Value& value) {
      static_cast<CVNCGDynamicTickerItem&>(object).setSourceValue(value);
    };
    // The item keeps its source: the pointer lives as long as the key path is followed.
    source.object = [](const platform::ObservableObject& object) -> platform::ObservableObject* {
      return static_cast<const CVNCGDynamicTickerItem&>(object).source().get();
    };
    source.notifiesAutomatically = false;  // setSource announces it
    keys->add(std::move(source));
    return keys;
  }();
  return *table;
}

std::vector<std::shared_ptr<CVNCondition>> CVNCGDynamicTickerItem::possibleStartConditions() const {
  // Made on first demand because shared_from_this() needs an item that a shared pointer already
  // owns. Later calls return the same two objects.
  std::call_once(conditionsMade_, [this] {
    auto self = std::const_pointer_cast<CVNCGItem>(shared_from_this());
    runningCondition_ = CVNCondition::initWithItem(self, "textAvailable", platform::Value(1), "Running");
    notRunningCondition_ = CVNCondition::initWithItem(self, "textAvailable", platform::Value(0), "Not Running");
  });
  return {runningCondition_};
}

std::vector<std::shared_ptr<CVNCondition>> CVNCGDynamicTickerItem::possibleStopConditions() const {
  // Called for its side effect: it makes both conditions if nobody has asked for the start ones
  // yet.
  possibleStartConditions();
  return {notRunningCondition_};
}

void CVNCGDynamicTickerItem::resetDynamicTicker() {
  removeAllTextComponents();
  timeline_->reset();
}

void CVNCGDynamicTickerItem::projectChangedFromStatus(std::int32_t fromStatus, std::int32_t toStatus) {
  // Going from 0 to 1 empties the crawl and starts over, and so does 2 to 1; going from 1 to 0
  // stops the source. The base hears of the change last, after the crawl and the source have been
  // dealt with.
  const bool fromStopped = fromStatus == 0 || fromStatus == kProjectPlaybackStatusStopping;
  if ((fromStopped && (toStatus == 1 || toStatus == 2)) || (fromStatus == 2 && toStatus == 1)) {
    resetDynamicTicker();
  } else if (toStatus == 0 && (fromStopped || fromStatus == 1 || fromStatus == 3 || fromStatus == 4 || fromStatus == 5)) {
    if (const auto current = source()) current->stopSource();
  }
  CVNCGTickerItem::projectChangedFromStatus(fromStatus, toStatus);
}

std::optional<platform::Error> CVNCGDynamicTickerItem::initWithXMLElement(const pugi::xml_node& element,
                                                                         ItemProject* project) {
  if (auto error = CVNCGTickerItem::initWithXMLElement(element, project)) return error;
  // Whatever the base laid out from the element goes, since the text here comes from the source.
  // An element without a reader still loads, as an item without a source.
  removeAllTextComponents();
  readSource(element, project ? project->projectFilePath() : std::string());
  return std::nullopt;
}

}  // namespace graphics::items
