/*
 * Lays styled text out into words that are drawn separately, and shows a new layout only once its
 * words are ready. Text, font and colour setters end in setAttributedString, which builds into the
 * pending lists tempSubItems_ and tempLines_; words report through a relay, and the last report
 * switches the pending layout in. Drawing uses the list that prepareForTime left, so a frame is
 * prepared before it is rendered. Text for a coming clip can be laid out ahead under its clip ID
 * and is used if style and size still match. Locks are taken in the order property lock,
 * subItemsLock_, readinessLock_.
 */
#include "graphics/items/text/item/CVNCGTextItem.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include <unicode/locid.h>

#include "foundation/geometry/ColorAdditions.h"
#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/base/ItemKeyHelpers.h"
#include "graphics/items/render/ItemRenderer.h"
#include "graphics/items/text/item/CVNCGTickerItem.h"
#include "graphics/items/text/item/CVNTimeTextItems.h"
#include "graphics/items/text/layout/CVNClockComponent.h"
#include "graphics/items/text/layout/CVNRTFText.h"
#include "graphics/items/text/layout/CVNTextShrink.h"
#include "foundation/log/CVNLogController.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace graphics::items {
namespace {

// A tab becomes four blanks wherever it stands, with no tab stops: "a", tab, "b" turns into six
// characters.
std::string withTabsAsBlanks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t') {
      out += "    ";
    } else {
      out += c;
    }
  }
  return out;
}

// Hard line breaks end lines: LF, CR, CR LF, NEL, LS, PS.
std::vector<CVNTextRange> lineRanges(const icu::UnicodeString& text) {
  // Ranges count UTF-16 units and leave out the break itself. "a\n\nb" gives {0,1}, {2,0} and
  // {3,1}, so an empty line in the middle is kept. A break at the very end opens no further line:
  // "a\n" gives just {0,1}. Empty text gives no range at all.
  std::vector<CVNTextRange> ranges;
  std::int32_t start = 0;
  const std::int32_t length = text.length();
  for (std::int32_t i = 0; i < length; ++i) {
    const char16_t c = text.charAt(i);
    if (c != u'\n' && c != u'\r' && c != u'\x85' && c != u'\u2028' && c != u'\u2029') continue;
    ranges.push_back({start, i - start});
    // CR LF is one break; without the skip "a\r\nb" would get an empty line in between.
    if (c == u'\r' && i + 1 < length && text.charAt(i + 1) == u'\n') ++i;
    start = i + 1;
  }
  if (start < length) ranges.push_back({start, length - start});
  return ranges;
}

bool containsItem(const std::vector<std::shared_ptr<CVNTextSubItem>>& items, const CVNCGItem* item) {
  return std::any_of(items.begin(), items.end(), [&](const auto& candidate) { return candidate.get() == item; });
}

std::vector<double> heightsOf(const std::vector<CVNCGTextLine>& lines) {
  std::vector<double> heights;
  for (const CVNCGTextLine& line : lines) heights.push_back(line.height());
  return heights;
}

// The result has the shape of the lines, so positions worked out from it can be matched by line
// and word index.
std::vector<CVNCGTextItemUtil::Components> componentsOf(const std::vector<CVNCGTextLine>& lines) {
  std::vector<CVNCGTextItemUtil::Components> components;
  for (const CVNCGTextLine& line : lines) {
    CVNCGTextItemUtil::Components& lineComponents = components.emplace_back();
    for (const auto& item : line.items()) lineComponents.push_back(item->textComponent());
  }
  return components;
}

}  // namespace

void CVNCGTextItem::registerTextDefaults() {
  // Every init calls this, but the registration is done once. The default alignment is therefore
  // fixed by the locale found at the first call.
  static std::once_flag once;
  std::call_once(once, [] {
    registerDefaultValue(platform::Value(std::string("Helvetica Neue Bold")), "CVNTextFontName");
    registerDefaultValue(platform::Value(std::int64_t{50}), "CVNTextFontSize");
    registerDefaultValue(platform::Value(foundation::myDictionaryRepresentation(foundation::Color::calibratedWhite(1, 1))),
                         "CVNTextFontColor");
    registerDefaultValue(
        platform::Value(foundation::myDictionaryRepresentation(foundation::Color::calibratedRGB(0, 0, 0, 1))),
        "CVNTextStrokeColor");
    registerDefaultValue(platform::Value(std::int64_t{3}), "CVNTextStrokeWidth");
    registerDefaultValue(platform::Value(std::string(icu::Locale::getDefault().isRightToLeft() ? "right" : "left")),
                         "CVNTextHAlignment");
    registerDefaultValue(platform::Value(std::string("top")), "CVNTextVAlignment");
    registerDefaultValue(platform::Value(false), "CVNDefaultAllowRichText");
  });
}

void CVNCGTextItem::registerItemClasses() {
  CVNCGItemFactory::registerItemClass<CVNCGTextItem>("textField");
  CVNCGItemFactory::registerItemClass<CVNCGDigitalClockItem>("digitalClock");
  CVNCGItemFactory::registerItemClass<CVNTimerItem>("timer");
  CVNCGItemFactory::registerItemClass<CVNCGTickerItem>("ticker");
}

// Sub items draw on the global pool and may report after this item went (or
// after their layout was discarded). They report to this relay, which they
// keep alive; it forwards only while the item lives, and the item's
// destructor waits for a report in progress.
class CVNCGTextItem::ReadinessRelay final : public CVNCGItemDelegate {
 public:
  explicit ReadinessRelay(CVNCGTextItem* owner) : owner_(owner) {}
  void itemReadyForPlaybackValueChangedTo(CVNCGItem& item, bool ready) override {
    // Held through the forwarded call, so detach() cannot return while a report is still using the
    // owner.
    std::lock_guard guard(mutex_);
    if (owner_ != nullptr) owner_->itemReadyForPlaybackValueChangedTo(item, ready);
  }
  void detach() {
    std::lock_guard guard(mutex_);
    owner_ = nullptr;
  }

 private:
  // Recursive, because what the owner does about one report may bring another one on the same
  // thread.
  std::recursive_mutex mutex_;
  CVNCGTextItem* owner_;  // guarded by mutex_
};

// Detaching comes before any member is destroyed, so a report in progress finishes on a whole
// item. The relay is missing if init never ran.
CVNCGTextItem::~CVNCGTextItem() {
  if (relay_) relay_->detach();
}

void CVNCGTextItem::init() {
  CVNCGItem::init();
  // Needed before the first layout, since layOut hands the relay to each word it makes.
  relay_ = std::make_shared<ReadinessRelay>(this);
  registerTextDefaults();
  {
    std::lock_guard guard(itemPropertyLock());
    // While this is set storeAttributedString refuses every string, so the five font and colour
    // setters below do not each build a layout. The updateAttributedString() at the end does it
    // once.
    ignoreAttributesChanges_ = true;
  }
  setTextFontName(defaultValueForKey("CVNTextFontName").stringOr("Helvetica Neue Bold"));
  // A negative default becomes 0 before the conversion, which would otherwise turn it into a huge
  // unsigned size.
  setFontSize(static_cast<std::uint64_t>(std::max<std::int64_t>(0, defaultValueForKey("CVNTextFontSize").integerOr(50))));
  auto color = [](const char* key, foundation::Color fallback) {
    const platform::Value value = defaultValueForKey(key);
    // A default that is missing, is no dictionary or cannot be read as a colour gives the
    // fallback.
    if (const platform::Dictionary* dictionary = value.dictionary()) {
      return foundation::colorFromDictionary(*dictionary).value_or(fallback);
    }
    return fallback;
  };
  setFillColor(color("CVNTextFontColor", foundation::Color::calibratedWhite(1, 1)));
  setStrokeColor(color("CVNTextStrokeColor", foundation::Color::calibratedRGB(0, 0, 0, 1)));
  setStrokeWidth(defaultValueForKey("CVNTextStrokeWidth").integerOr(3));
  setHAlign(static_cast<std::uint8_t>(
      CVNCGTextItemUtil::horizontalAlignmentFromString(defaultValueForKey("CVNTextHAlignment").stringOr("left"))));
  setVAlign(static_cast<std::int32_t>(
      CVNCGTextItemUtil::verticalAlignmentFromString(defaultValueForKey("CVNTextVAlignment").stringOr("top"))));
  setNaturalSize(naturalSizeForTextAttributes());
  setRichText(defaultValueForKey("CVNDefaultAllowRichText").booleanOr(false));
  {
    std::lock_guard guard(itemPropertyLock());
    ignoreAttributesChanges_ = false;
  }
  setIsSelectable(true);
  setIsReadyForPlayback(true);
  updateAttributedString();
}

void CVNCGTextItem::initWithFrame(foundation::Rect frame) {
  CVNCGItem::initWithFrame(frame);
  setFrameAnchorPoint(frame, frame.origin);
  setNaturalScissorBox(frame);
  setScissorBox(frame);
}

std::string CVNCGTextItem::text() const {
  std::lock_guard guard(itemPropertyLock());
  return text_;
}

// With updateAttributed false only the plain text is stored: the words on show stay until
// something calls updateAttributedString().
void CVNCGTextItem::setText(const std::string& text, bool updateAttributed) {
  {
    std::lock_guard guard(itemPropertyLock());
    text_ = withTabsAsBlanks(text);
  }
  if (updateAttributed) updateAttributedString();
}

CVNAttributedString CVNCGTextItem::attributedString() const {
  std::lock_guard guard(itemPropertyLock());
  return attributedString_;
}

CVNAttributedString CVNCGTextItem::defaultAttributedString() const {
  std::lock_guard guard(itemPropertyLock());
  return defaultAttributedString_;
}

void CVNCGTextItem::updateAttributedString() {
  CVNAttributedString string;
  {
    std::lock_guard guard(itemPropertyLock());
    // Text and style are read under one lock, so new text is never paired with a half-changed
    // style. The whole string gets one style, so formatting of single ranges that came in through
    // setAttributedString is replaced.
    string = CVNAttributedString::fromUTF8(text_, attributes_);
  }
  // Called without the lock and through the virtual method, so a subclass can lay the text out in
  // its own way.
  setAttributedString(string);
}

bool CVNCGTextItem::storeAttributedString(const CVNAttributedString& string) {
  std::lock_guard guard(itemPropertyLock());
  // An equal string counts as no change, so setting the same text again does not build its words
  // anew.
  if (ignoreAttributesChanges_ || string == attributedString_) return false;
  attributedString_ = string;
  // Only the plain text has its tabs replaced; attributedString_ keeps them, so the two can differ
  // in length.
  text_ = withTabsAsBlanks(string.utf8());
  return true;
}

void CVNCGTextItem::setAttributedString(const CVNAttributedString& string) {
  // Held over store and build together, so two threads setting strings cannot build in another
  // order than they stored. storeAttributedString takes the lock again, which works because it is
  // recursive.
  std::lock_guard guard(itemPropertyLock());
  if (storeAttributedString(string)) buildSubItems();
}

void CVNCGTextItem::rebuildTextField() {
  std::lock_guard guard(itemPropertyLock());
  buildSubItems();
}

std::string CVNCGTextItem::fontName() const {
  std::lock_guard guard(itemPropertyLock());
  return attributes_.fontName;
}

void CVNCGTextItem::setTextFontName(const std::string& name) {
  {
    std::lock_guard guard(itemPropertyLock());
    // An empty name is ignored and the present font stays.
    if (name.empty() || name == attributes_.fontName) return;
    attributes_.fontName = name;
  }
  updateAttributedString();
}

std::uint64_t CVNCGTextItem::fontSize() const {
  std::lock_guard guard(itemPropertyLock());
  return fontSize_;
}

void CVNCGTextItem::setFontSize(std::uint64_t size) {
  {
    std::lock_guard guard(itemPropertyLock());
    if (size == fontSize_) return;
    fontSize_ = size;
    attributes_.fontSize = static_cast<double>(size);
  }
  updateAttributedString();
}

foundation::Color CVNCGTextItem::fillColor() const {
  std::lock_guard guard(itemPropertyLock());
  return attributes_.fillColor;
}

void CVNCGTextItem::setFillColor(const foundation::Color& color) {
  {
    std::lock_guard guard(itemPropertyLock());
    if (color == attributes_.fillColor) return;
    attributes_.fillColor = color;
  }
  updateAttributedString();
}

foundation::Color CVNCGTextItem::strokeColor() const {
  std::lock_guard guard(itemPropertyLock());
  return attributes_.strokeColor;
}

void CVNCGTextItem::setStrokeColor(const foundation::Color& color) {
  {
    std::lock_guard guard(itemPropertyLock());
    if (color == attributes_.strokeColor) return;
    attributes_.strokeColor = color;
  }
  updateAttributedString();
}

std::int64_t CVNCGTextItem::strokeWidth() const {
  std::lock_guard guard(itemPropertyLock());
  return strokeWidth_;
}

void CVNCGTextItem::setStrokeWidth(std::int64_t width) {
  {
    std::lock_guard guard(itemPropertyLock());
    if (width == strokeWidth_) return;
    strokeWidth_ = width;
    // Stored positive, drawn negative: fill then stroke.
    attributes_.strokeWidth = -static_cast<double>(width);
  }
  updateAttributedString();
}

std::uint8_t CVNCGTextItem::hAlign() const {
  std::lock_guard guard(itemPropertyLock());
  return hAlign_;
}

void CVNCGTextItem::setHAlign(std::uint8_t hAlign) {
  // Always the property lock before the sub item lock.
  std::lock_guard guard(itemPropertyLock());
  hAlign_ = hAlign;
  std::lock_guard subItemsGuard(subItemsLock_);
  // Moves the words that are already there; no new layout is built.
  applyHAlignForLines(lines_);
}

std::int32_t CVNCGTextItem::vAlign() const {
  std::lock_guard guard(itemPropertyLock());
  return vAlign_;
}

void CVNCGTextItem::setVAlign(std::int32_t vAlign) {
  std::lock_guard guard(itemPropertyLock());
  vAlign_ = vAlign;
  std::lock_guard subItemsGuard(subItemsLock_);
  applyVAlignForLines(lines_);
}

bool CVNCGTextItem::shrink() const {
  std::lock_guard guard(itemPropertyLock());
  return shrink_;
}

void CVNCGTextItem::setShrink(bool shrink) {
  {
    std::lock_guard guard(itemPropertyLock());
    if (shrink == shrink_) return;
    shrink_ = shrink;
  }
  // Shrinking fits the text to the box and autoresizing fits the box to the text, so turning one
  // on turns the other off. The two setters do not call each other endlessly, because
  // setAutoresizeTextBox(false) returns before it would come back here.
  if (shrink) setAutoresizeTextBox(false);
  rebuildTextField();
}

bool CVNCGTextItem::autoresizeTextBox() const {
  std::lock_guard guard(itemPropertyLock());
  return autoresizeTextBox_;
}

void CVNCGTextItem::setAutoresizeTextBox(bool autoresize) {
  {
    std::lock_guard guard(itemPropertyLock());
    if (autoresize == autoresizeTextBox_) return;
    autoresizeTextBox_ = autoresize;
  }
  if (!autoresize) return;
  // If shrinking was on, this builds the text at its full size first, so the natural size used
  // next is that of the unshrunk text.
  setShrink(false);
  revertToNaturalSize();
}

bool CVNCGTextItem::richText() const {
  std::lock_guard guard(itemPropertyLock());
  return richText_;
}

void CVNCGTextItem::setRichText(bool richText) {
  std::lock_guard guard(itemPropertyLock());
  richText_ = richText;
}

CVNTextAttributes CVNCGTextItem::textAttributes() const {
  std::lock_guard guard(itemPropertyLock());
  return attributes_;
}

// The offset is the distance from the bottom of a line to its baseline, measured on a blank:
// bounds that start at y -12 give 12. It is 0 if no line can be made.
double CVNCGTextItem::baseLineOffsetWithAttributes(const CVNTextAttributes& attributes) {
  auto line = CVNTextLineLayout::create(CVNAttributedString::fromUTF8(" ", attributes));
  return line ? -line->typographicBounds().origin.y : 0;
}

foundation::Size CVNCGTextItem::naturalSizeForTextAttributes() const {
  // Measured on a tall letter and one with a descender, so the height covers both.
  auto line = CVNTextLineLayout::create(CVNAttributedString::fromUTF8("Tj", textAttributes()));
  return line ? line->typographicBounds().size : foundation::Size{};
}

std::vector<std::shared_ptr<CVNTextSubItem>> CVNCGTextItem::subItems() const {
  std::lock_guard guard(subItemsLock_);
  return subItems_;
}

std::vector<std::shared_ptr<CVNTextSubItem>> CVNCGTextItem::tempSubItems() const {
  std::lock_guard guard(subItemsLock_);
  return tempSubItems_;
}

bool CVNCGTextItem::layoutPending() const {
  std::lock_guard guard(subItemsLock_);
  return !tempSubItems_.empty();
}

std::vector<CVNCGTextLine> CVNCGTextItem::lines() const {
  std::lock_guard guard(subItemsLock_);
  return lines_;
}

// If the pending layout is not in by the deadline, the item draws nothing rather than the text of
// the clip before. prepareForTime ends that state once the new layout is on show.
void CVNCGTextItem::showTextForClipBy(std::chrono::steady_clock::time_point deadline) {
  {
    // Waits on layoutMutex_ alone. Holding subItemsLock_ here would keep the last word's report
    // from switching the layout, and the wait would run to its deadline.
    std::unique_lock lock(layoutMutex_);
    if (platform::Clock::current().waitUntil(lock, layoutSwitched_, deadline, [this] { return !pendingLayout_.load(); }))
      return;
  }
  std::lock_guard guard(subItemsLock_);
  if (tempSubItems_.empty()) return;  // switched since
  leftOut_ = true;
  leftOutSince_ = platform::Clock::current().now();
}

// Both callers hold the property lock already, so the lock order is kept. The layout is switched
// in right here if its words are all ready, else by the report of the last one.
void CVNCGTextItem::buildSubItems() {
  std::lock_guard guard(subItemsLock_);
  pendingLayout_ = true;
  {
    std::lock_guard readiness(readinessLock_);
    // A pending layout is discarded: its sub items no longer count (see
    // itemReadyForPlaybackValueChangedTo), their drawings end unseen.
    notReady_.clear();
    // While this is set, reports only strike words off notReady_. Otherwise a word drawn at once
    // could find the list empty and switch in a layout whose other words are not listed yet.
    building_ = true;
  }
  tempSubItems_.clear();
  tempLines_.clear();

  std::optional<Layout> prepared = takePreparedLayout(layoutKeyFor(attributedString_));
  Layout layout = prepared ? std::move(*prepared) : layOut(attributedString_);
  for (const auto& item : layout.subItems) addTempSubItem(item);
  tempLines_ = std::move(layout.lines);
  updateScissorBox();
  setNaturalSize(layout.natural);
  bool waiting;
  {
    std::lock_guard readiness(readinessLock_);
    building_ = false;
    waiting = !notReady_.empty();
  }
  // Still waiting: the last word's report takes subItemsLock_ (see
  // tookReadyWord), so it switches only once this build has let go.
  if (!isReadyForPlayback() || tempSubItems_.empty()) setIsReadyForPlayback(!waiting);
  // The old words stay on show meanwhile, and an item that was ready is left marked as ready,
  // since it still has something to draw.
  if (waiting) return;
  const ReplacedLayout replaced = switchToPendingLayout();
  if (replaced.switched) fitToSwitchedLayout();
}

// Holds the item settings that decide a layout. A new setting that changes how words look or where
// they stand has to go in here, or takePreparedLayout would hand out stale words. Only the size of
// the frame counts, because words are placed relative to the item.
CVNCGTextItem::LayoutKey CVNCGTextItem::layoutKeyFor(const CVNAttributedString& string) const {
  return {string, attributes_, shrink_, frame().size, hAlign_, vAlign_};
}

CVNCGTextItem::Layout CVNCGTextItem::layOut(const CVNAttributedString& string) {
  Layout layout;
  std::vector<CVNAttributedString> lines;
  for (const CVNTextRange& range : lineRanges(string.string())) lines.push_back(string.substring(range));
  // A copy, so a font size reduced by shrinking stays in this layout and attributes_ keeps the
  // size that was set.
  CVNTextAttributes attributes = attributes_;
  if (shrink_) {
    CVNShrinkResult fitted = shrinkLinesToWidth(lines, attributes.fontName, attributes.fontSize, width());
    lines = std::move(fitted.lines);
    attributes.fontSize = fitted.fontSize;
  }
  const double baseline = baseLineOffsetWithAttributes(attributes);
  const CVNSmilesDict smiles = smilesDict();
  std::vector<CVNCGTextItemUtil::Components> lineComponents;
  for (const CVNAttributedString& line : lines) {
    lineComponents.push_back(CVNCGTextItemUtil::textComponentsFromAttributedString(line, nullptr, baseline, smiles));
    CVNCGTextLine& textLine = layout.lines.emplace_back();
    for (const auto& component : lineComponents.back()) textLine.extendTo(component->textureFrame());
    // The natural size is the widest line by the sum of the heights: lines of 120 by 40 and 80 by
    // 40 give 120 by 80.
    layout.natural.width = std::max(layout.natural.width, textLine.width());
    layout.natural.height += textLine.height();
  }
  placeNewComponents(lineComponents, heightsOf(layout.lines));
  // Made where they belong: each sub item is framed once, before its drawing
  // starts, and everything a drawing reads is in place before the device lets
  // one start (a sub item draws as it gets one).
  for (std::size_t i = 0; i < lineComponents.size(); ++i) {
    for (const auto& component : lineComponents[i]) {
      auto item = CVNTextSubItem::createWithComponent(component, foundation::Point{0, 0});
      item->setSuperItem(this);
      item->setOwnedDelegate(relay_);
      item->setProject(project());
      item->renderer().setDevice(renderer().device());
      layout.lines[i].addItem(item);
      layout.subItems.push_back(std::move(item));
    }
  }
  return layout;
}

// A prepared layout is used once: it is moved out and its entry erased. If anything in the key has
// changed since, such as the font size, nothing is returned and the caller lays the text out anew.
std::optional<CVNCGTextItem::Layout> CVNCGTextItem::takePreparedLayout(const LayoutKey& key) {
  const auto found = clipLayouts_.find(clipGoingOnAir_);
  if (found == clipLayouts_.end() || !(found->second.key == key)) return std::nullopt;
  Layout layout = std::move(found->second.layout);
  clipLayouts_.erase(found);
  return layout;
}

void CVNCGTextItem::prepareTextForClip(const std::string& clipID, const std::string& text) {
  std::lock_guard guard(itemPropertyLock());
  const CVNAttributedString string = CVNAttributedString::fromUTF8(withTabsAsBlanks(text), attributes_);
  if (ignoreAttributesChanges_) return;
  const LayoutKey key = layoutKeyFor(string);
  std::lock_guard subItemsGuard(subItemsLock_);
  const auto held = clipLayouts_.find(clipID);
  // The layout held still fits, so its words are kept, along with what has been drawn of them.
  if (held != clipLayouts_.end() && held->second.key == key) return;
  // Without a device no word would be drawn: the text is laid out when it is set.
  if (!renderer().device()) return;
  // Laid out even when it is on air now: a clip between may replace it.
  clipLayouts_.insert_or_assign(clipID, PreparedLayout{key, layOut(string)});
}

void CVNCGTextItem::setTextForClip(const std::string& clipID, const std::string& text) {
  {
    std::lock_guard guard(subItemsLock_);
    // Tells the build that setText sets off which prepared layout to take. The lock is released
    // before setText, because setText takes the property lock, which comes first in the order.
    clipGoingOnAir_ = clipID;
  }
  setText(text);
  // On air already, nothing laid out: the clip's layout is no longer needed either way.
  std::lock_guard guard(subItemsLock_);
  clipGoingOnAir_.clear();
  clipLayouts_.erase(clipID);
}

bool CVNCGTextItem::isTextReadyForClip(const std::string& clipID) const {
  std::lock_guard guard(subItemsLock_);
  const auto held = clipLayouts_.find(clipID);
  // True also for a clip with nothing laid out, whether it was never prepared or has been used
  // already. A layout without words is ready as well.
  if (held == clipLayouts_.end()) return true;
  const auto& words = held->second.layout.subItems;
  return std::all_of(words.begin(), words.end(), [](const auto& word) { return word->isReadyForPlayback(); });
}

void CVNCGTextItem::releaseTextForClip(const std::string& clipID) {
  std::lock_guard guard(subItemsLock_);
  clipLayouts_.erase(clipID);
}

void CVNCGTextItem::addTempSubItem(const std::shared_ptr<CVNTextSubItem>& item) {
  {
    std::lock_guard readiness(readinessLock_);
    // Tested and listed under one lock. A word that becomes ready in between has to wait with its
    // report until it is listed; otherwise it would stay on the list and hold the switch up.
    if (!item->isReadyForPlayback()) notReady_.push_back(item.get());
  }
  tempSubItems_.push_back(item);
}

// Most reports of ready words end in tookReadyWord, which needs only readinessLock_, so words
// drawn on the pool need not wait for a build or a frame that holds subItemsLock_. The rest go on
// with both locks.
void CVNCGTextItem::itemReadyForPlaybackValueChangedTo(CVNCGItem& item, bool readyForPlayback) {
  if (readyForPlayback && tookReadyWord(item)) return;
  // The last word, a word drawn before its layout listed it, a redrawn or no
  // longer ready word, a word of a discarded layout: all the lists are needed.
  bool switchNow = false;
  // Switched under the lock that decided it: a build coming between would
  // otherwise have its unfinished layout shown. The replaced sub items go
  // after the lock, so the switch shows before their teardown.
  ReplacedLayout replaced;
  {
    std::lock_guard guard(subItemsLock_);
    bool ready;
    {
      std::lock_guard readiness(readinessLock_);
      const auto waited = std::find(notReady_.begin(), notReady_.end(), &item);
      // Sub items of a discarded layout still report; they no longer count.
      if (waited == notReady_.end() && !containsItem(tempSubItems_, &item) && !containsItem(subItems_, &item)) return;
      if (readyForPlayback) {
        if (waited != notReady_.end()) {
          notReady_.erase(waited);
          // Only a word that was waited for can bring the switch about; a word of the shown layout
          // that is merely drawn again does not.
          switchNow = notReady_.empty();
        }
      } else if (waited == notReady_.end()) {
        // A word that is no longer ready is waited for again, whether it is shown or pending.
        notReady_.push_back(static_cast<CVNTextSubItem*>(&item));
      }
      // Reported from within a build: its end decides.
      if (building_) return;
      ready = notReady_.empty();
    }
    setIsReadyForPlayback(ready);
    if (switchNow) replaced = switchToPendingLayout();
  }
  // Done after subItemsLock_ is released, because updateScissorBox() takes the property lock first
  // and calling it earlier would turn the lock order round.
  if (replaced.switched) fitToSwitchedLayout();
}

// With three words waiting and no build under way, the first two reports are struck off here, 3 to
// 2 and 2 to 1. The third finds one word left, gets false, and goes the longer way that switches
// the layout. During a build the last word may be struck off here too, since the end of the build
// looks at the list itself.
bool CVNCGTextItem::tookReadyWord(const CVNCGItem& item) {
  std::lock_guard readiness(readinessLock_);
  // The report that empties the list after the build switches: that one
  // decides under subItemsLock_, as the end of a build does.
  if (notReady_.size() < 2 && !building_) return false;
  // Words report about in the order they were made: mostly near the front.
  const auto waited = std::find(notReady_.begin(), notReady_.end(), &item);
  if (waited == notReady_.end()) return false;
  notReady_.erase(waited);
  return true;
}

// Called with subItemsLock_ held.
CVNCGTextItem::ReplacedLayout CVNCGTextItem::switchToPendingLayout() {
  ReplacedLayout replaced;
  pendingLayout_ = false;
  {
    // Taking the mutex for a moment keeps a waiter from missing the notice: showTextForClipBy
    // either has yet to test pendingLayout_ or is already waiting when notify_all comes.
    std::lock_guard told(layoutMutex_);
  }
  layoutSwitched_.notify_all();
  // From no words to no words is no switch, so the caller has nothing to fit.
  if (tempSubItems_.empty() && tempLines_.empty() && subItems_.empty()) return replaced;
  replaced.switched = true;
  // The old words go to the caller instead of being destroyed here, so it can choose when their
  // teardown happens.
  replaced.subItems = std::exchange(subItems_, std::move(tempSubItems_));
  replaced.lines = std::exchange(lines_, std::move(tempLines_));
  // A vector that was moved from need not be empty, and layoutPending() and others take a filled
  // list for a pending layout.
  tempSubItems_.clear();
  tempLines_.clear();
  return replaced;
}

void CVNCGTextItem::fitToSwitchedLayout() {
  if (autoresizeTextBox()) {
    std::weak_ptr<CVNCGItem> weak = weak_from_this();
    // Reverting sets the frame, which places or builds the lines again. It is put on the main
    // queue so that it does not run inside the build or the word's report that made the switch.
    // The weak pointer lets the item go before its turn comes.
    platform::DispatchQueue::main().async([weak] {
      auto self = std::static_pointer_cast<CVNCGTextItem>(weak.lock());
      if (!self) return;
      self->revertToNaturalSize();
      self->updateScissorBox();
      self->updateKeyFrameAnimations();
    });
    return;
  }
  updateScissorBox();
  updateKeyFrameAnimations();
}

// y grows upwards and the first line is the top one, so each line lies below the one before. With
// a frame height of 100 and lines of 20 and 30, alignment 0 (top) gives 80 and 50, 1 (middle)
// gives 55 and 25, and 2 (bottom) gives 30 and 0.
std::vector<double> CVNCGTextItem::lineMinYs(const std::vector<double>& lineHeights) const {
  double total = 0;
  for (const double height : lineHeights) total += height;
  const double frameHeight = height();
  double y = 0;
  switch (vAlign()) {
    case 0: y = frameHeight; break;
    case 1: y = frameHeight - (frameHeight - total) / 2; break;
    case 2: y = total; break;
    default: break;
  }
  std::vector<double> minYs;
  for (const double height : lineHeights) {
    y -= height;
    minYs.push_back(y);
  }
  return minYs;
}

// In a frame 300 wide, words of 60 and 40 make a line of 100. Under a left-to-right locale
// alignment 0 puts them at 0 and 60, alignment 1 at 200 and 260, and alignment 2 at 100 and 160.
std::vector<std::vector<double>> CVNCGTextItem::stringMinXs(
    const std::vector<CVNCGTextItemUtil::Components>& lines) const {
  const bool rightToLeft = icu::Locale::getDefault().isRightToLeft();
  const std::uint8_t align = hAlign();
  const double frameWidth = width();
  std::vector<std::vector<double>> minXs;
  for (const CVNCGTextItemUtil::Components& line : lines) {
    double lineWidth = 0;
    for (const auto& component : line) lineWidth += component->stringWidth();
    // Natural alignment lays out like left (or right under a right-to-left locale).
    double x = 0;
    if (align == 1 || (align > 2 && rightToLeft)) x = frameWidth - lineWidth;
    if (align == 2) x = (frameWidth - lineWidth) / 2;
    std::vector<double>& lineMinXs = minXs.emplace_back();
    if (rightToLeft) {
      // Under a right-to-left locale the first word stands at the right end, so the walk starts
      // there and steps back by each width before placing. The right-aligned words of 60 and 40 in
      // a frame of 300 come to 240 and 200.
      x += lineWidth;
      for (const auto& component : line) {
        x -= component->stringWidth();
        lineMinXs.push_back(x);
      }
    } else {
      for (const auto& component : line) {
        lineMinXs.push_back(x);
        x += component->stringFrame().size.width;
      }
    }
  }
  return minXs;
}

// Both callers do this before they work out positions, so the widths are read from clocks that
// already know their alignment.
void CVNCGTextItem::passHAlignToClocks(const std::vector<CVNCGTextItemUtil::Components>& lines) {
  const std::uint8_t align = hAlign();
  for (const CVNCGTextItemUtil::Components& line : lines) {
    for (const auto& component : line) {
      if (dynamic_cast<CVNClockComponent*>(component.get()) != nullptr) component->setHAlign(align);
    }
  }
}

// Called with the property lock and subItemsLock_ held, in that order. updateScissorBox() takes
// both again, so they have to stay recursive.
void CVNCGTextItem::applyVAlignForLines(const std::vector<CVNCGTextLine>& lines) {
  const std::vector<double> minYs = lineMinYs(heightsOf(lines));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (const auto& item : lines[i].items()) item->setStringMinY(minYs[i]);
  }
  updateScissorBox();
}

void CVNCGTextItem::applyHAlignForLines(const std::vector<CVNCGTextLine>& lines) {
  const std::vector<CVNCGTextItemUtil::Components> components = componentsOf(lines);
  passHAlignToClocks(components);
  const std::vector<std::vector<double>> minXs = stringMinXs(components);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // minXs was made from these same lines, so both indices stay in range.
    for (std::size_t j = 0; j < lines[i].items().size(); ++j) lines[i].items()[j]->setStringMinX(minXs[i][j]);
  }
  updateScissorBox();
}

// Does for components that have no sub item yet what the two methods above do for finished words.
// Sharing lineMinYs and stringMinXs keeps new words and moved words in the same places.
void CVNCGTextItem::placeNewComponents(const std::vector<CVNCGTextItemUtil::Components>& lines,
                                       const std::vector<double>& lineHeights) {
  passHAlignToClocks(lines);
  const std::vector<double> minYs = lineMinYs(lineHeights);
  const std::vector<std::vector<double>> minXs = stringMinXs(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::size_t j = 0; j < lines[i].size(); ++j) {
      lines[i][j]->setOriginX(minXs[i][j]);
      lines[i][j]->setOriginY(minYs[i]);
    }
  }
}

void CVNCGTextItem::updateScissorBox() {
  std::lock_guard guard(itemPropertyLock());
  std::lock_guard subItemsGuard(subItemsLock_);
  const foundation::Rect frame = this->frame();
  const foundation::Point anchor = anchorPoint();
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  // Only the words on show count. fitToSwitchedLayout() brings this up to date again after a
  // pending layout has been switched in.
  for (const auto& item : subItems_) {
    const foundation::Rect f = item->frame();
    minX = std::min(minX, f.origin.x);
    minY = std::min(minY, f.origin.y);
    maxX = std::max(maxX, f.origin.x + f.size.width);
    maxY = std::max(maxY, f.origin.y + f.size.height);
  }
  // Sub item frames are inside the item; the union moves with the anchor.
  minX = std::min(minX + anchor.x, frame.origin.x);
  minY = std::min(minY + anchor.y, frame.origin.y);
  maxX = std::max(maxX + anchor.x, frame.origin.x + frame.size.width);
  maxY = std::max(maxY + anchor.y, frame.origin.y + frame.size.height);
  foundation::Rect box = frame;
  const std::uint8_t align = hAlign();
  // Sideways the box grows only at the aligned edge. With frame and anchor at x 100, a width of
  // 200 and a word reaching from -10 to 230, left alignment gives 90 to 300 and right alignment
  // 100 to 330. Other alignments keep the frame's width. The height always covers both the words
  // and the frame.
  if (align == 0) {
    box.size.width += frame.origin.x - minX;
    box.origin.x = minX;
  } else if (align == 1) {
    box.size.width += maxX - (frame.origin.x + frame.size.width);
  }
  box.origin.y = minY;
  box.size.height = maxY - minY;
  setNaturalScissorBox(box);
}

// The pending lines are placed as well, so they stand right when they are switched in.
void CVNCGTextItem::placeAllLines() {
  std::lock_guard guard(itemPropertyLock());
  std::lock_guard subItemsGuard(subItemsLock_);
  applyHAlignForLines(lines_);
  applyVAlignForLines(lines_);
  applyHAlignForLines(tempLines_);
  applyVAlignForLines(tempLines_);
}

void CVNCGTextItem::setFrame(foundation::Rect frame) {
  const foundation::Rect valid = validRectWithRect(frame);
  if (valid == this->frame()) return;
  CVNCGItem::setFrame(valid);
  setNaturalScissorBox(valid);
  setScissorBox(valid);
  // The width decides the font size when shrinking, so the words have to be made again. Otherwise
  // it is enough to move them.
  if (shrink()) {
    rebuildTextField();
    return;
  }
  placeAllLines();
  updateKeyFrameAnimations();
}

// The edge the text is aligned to stays where it is. A frame at x 100, 200 wide, with text 120
// wide moves to x 100 for left, 180 for right and 140 for any other alignment. Vertically, a frame
// at y 50, 100 high, with text 40 high goes to 110 for top, 50 for bottom and 80 otherwise.
void CVNCGTextItem::revertToNaturalSize() {
  const foundation::Size natural = naturalSize();
  const foundation::Rect frame = this->frame();
  foundation::Rect next{{0, 0}, natural};
  const std::uint8_t align = hAlign();
  if (align == 0) {
    next.origin.x = frame.origin.x;
  } else if (align == 1) {
    next.origin.x = frame.origin.x + frame.size.width - natural.width;
  } else {
    next.origin.x = frame.origin.x + frame.size.width / 2 - natural.width / 2;
  }
  const std::int32_t valign = vAlign();
  if (valign == 2) {
    next.origin.y = frame.origin.y;
  } else if (valign == 0) {
    next.origin.y = frame.origin.y + frame.size.height - natural.height;
  } else {
    next.origin.y = frame.origin.y + frame.size.height / 2 - natural.height / 2;
  }
  setFrame(next);
}

void CVNCGTextItem::prepareForTime(double time) {
  // A negative time is replaced by the end of the in transition. The margin keeps rounding around
  // zero from counting as negative: -0.0005 is used as it is.
  if (time < -0.001) time = endOfInTransition();
  CVNCGItem::prepareForTime(time);
  const double local = time - beginTime();
  std::vector<std::shared_ptr<CVNTextSubItem>> shown, pending;
  {
    std::lock_guard guard(subItemsLock_);
    // Copied so that the words are prepared without subItemsLock_, which a report from another
    // thread may need meanwhile to switch the layout. Pending words are prepared too, so they can
    // be drawn in this frame if that happens.
    shown = subItems_;
    pending = tempSubItems_;
  }
  for (const auto& item : shown) item->prepareForTime(local);
  for (const auto& item : pending) item->prepareForTime(local);
  std::lock_guard guard(subItemsLock_);
  // The pending layout may have switched in meanwhile (a clock's words are
  // drawn as they are prepared): prepared too, it is drawn. One built since
  // waits for the next frame.
  preparedSubItems_ = subItems_ == pending ? std::move(pending) : std::move(shown);
  // The item returns only when nothing is pending and the prepared words are those on show, so its
  // first picture already has the new text.
  if (leftOut_ && tempSubItems_.empty() && preparedSubItems_ == subItems_) {
    leftOut_ = false;
    const auto missing = std::chrono::duration_cast<std::chrono::milliseconds>(platform::Clock::current().now() -
                                                                               leftOutSince_);
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        0, false, "GRV: the item '" + displayName() + "' was left out for " + std::to_string(missing.count()) +
                      " ms: its clip's text was not laid out when the clip started");
  }
}

void CVNCGTextItem::render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                           platform::gpu::RenderPassDescriptor& pass) {
  drawWords(ItemQuadBatch(context, buffer, pass, *this));
}

void CVNCGTextItem::describe(ItemDrawingDescription& description) { drawWords(ItemQuadBatch(description, *this)); }

// Rendering and describing share this, so a description covers the same words as the picture.
void CVNCGTextItem::drawWords(ItemQuadBatch&& batch) {
  if (!shouldRenderAtTime(readyForTime())) return;
  // Sub items read this item's matrix under its property lock: that lock first.
  std::lock_guard propertyGuard(itemPropertyLock());
  std::lock_guard guard(subItemsLock_);
  if (leftOut_) return;
  // Draws the words prepared for this frame and not subItems_, which may have been switched since
  // and hold words not yet prepared.
  batchWords(preparedSubItems_, atlas_, batch);
}

void CVNCGTextItem::batchWords(const std::vector<std::shared_ptr<CVNTextSubItem>>& items, TextAtlas& atlas,
                               ItemQuadBatch& batch) {
  // The atlas takes in the present words before regionOf is asked about them below.
  if (const auto device = renderer().device()) atlas.update(items, *device);
  for (const auto& item : items) {
    if (!item->shouldRender()) continue;
    // A smile draws its item's picture as that item would.
    if (item->linkedItem()) {
      batch.drawAlone(*item);
    } else {
      batch.add(*item, atlas.regionOf(*item));
    }
  }
}

void CVNCGTextItem::updateTexture() {
  CVNCGItem::updateTexture();
  for (const auto& item : tempSubItems()) item->updateTexture();
}

void CVNCGTextItem::setupForMetalDevice() {
  CVNCGItem::setupForMetalDevice();
  {
    // Laid out without a device, their words are never drawn.
    std::lock_guard guard(subItemsLock_);
    clipLayouts_.clear();
  }
  // The lock above has been released by now, because rebuildTextField() takes the property lock
  // first.
  rebuildTextField();
}

const std::vector<std::string>& CVNCGTextItem::keysForValuesToObserveForUndo() const {
  static const std::vector<std::string> keys =
      undoKeysAdding(CVNCGItem::keysForValuesToObserveForUndo(),
                     {"fillColor", "strokeColor", "fontName", "fontSize", "strokeWidth", "hAlign", "vAlign", "text",
                      "richText", "attributedString", "shrink", "autoresizeTextBox"});
  return keys;
}

namespace {

// The attributed string by value: its RTF, as the project file keeps rich text.
platform::KeyDescription attributedStringKey() {
  platform::KeyDescription key;
  key.name = "attributedString";
  key.type = platform::Value::Type::String;
  key.getter = [](const platform::ObservableObject& object) {
    return platform::Value(RTFFromAttributedString(static_cast<const CVNCGTextItem&>(object).attributedString()));
  };
  key.setter = [](platform::ObservableObject& object, const platform::Value& value) {
    const std::string* rtf = value.string();
    // A value that is no string, or RTF that cannot be read, leaves the text as it is.
    if (auto string = rtf ? attributedStringFromRTF(*rtf) : std::nullopt) {
      static_cast<CVNCGTextItem&>(object).setAttributedString(*string);
    }
  };
  return key;
}

// A style key lays the text out again: the new attributed string is heard
// before the key itself, whose name then names the edit.
platform::KeyDescription restyling(platform::KeyDescription key) {
  key.setter = [set = std::move(key.setter)](platform::ObservableObject& object, const platform::Value& value) {
    // Without a listener the two RTF texts are not made at all.
    if (!object.hasObserversForKey("attributedString")) return set(object, value);
    const platform::Value old = object.valueForKey("attributedString");
    set(object, value);
    object.didChangeValueForKey("attributedString", old, object.valueForKey("attributedString"));
  };
  return key;
}

}  // namespace

const platform::KeyTable& CVNCGTextItem::keyTable() const {
  // Made once, from the first item asked: the base tables are the same for all.
  static const platform::KeyTable table = [this] {
    using platform::property;
    platform::KeyTable keys(&CVNCGItem::keyTable());
    keys.add(restyling(property("fontName", &CVNCGTextItem::fontName, &CVNCGTextItem::setTextFontName)));
    keys.add(restyling(property("fontSize", &CVNCGTextItem::fontSize, &CVNCGTextItem::setFontSize)));
    keys.add(restyling(colorKey("fillColor", &CVNCGTextItem::fillColor, &CVNCGTextItem::setFillColor)));
    keys.add(restyling(colorKey("strokeColor", &CVNCGTextItem::strokeColor, &CVNCGTextItem::setStrokeColor)));
    keys.add(restyling(property("strokeWidth", &CVNCGTextItem::strokeWidth, &CVNCGTextItem::setStrokeWidth)));
    // The alignments are not wrapped in restyling(), since they leave the attributed string alone.
    keys.add(property("hAlign", &CVNCGTextItem::hAlign, &CVNCGTextItem::setHAlign));
    keys.add(property("vAlign", &CVNCGTextItem::vAlign, &CVNCGTextItem::setVAlign));
    platform::KeyDescription text = platform::readOnlyProperty("text", &CVNCGTextItem::text);
    // Written by hand because setText has a second parameter. A value that is no string is
    // ignored.
    text.setter = [](platform::ObservableObject& object, const platform::Value& value) {
      if (const std::string* string = value.string()) static_cast<CVNCGTextItem&>(object).setText(*string);
    };
    keys.add(std::move(text));
    keys.add(attributedStringKey());
    keys.add(property("richText", &CVNCGTextItem::richText, &CVNCGTextItem::setRichText));
    // Each turns the other off: both are heard of when either is set.
    platform::KeyDescription shrink = property("shrink", &CVNCGTextItem::shrink, &CVNCGTextItem::setShrink);
    shrink.affectingKeyPaths = {"autoresizeTextBox"};
    keys.add(std::move(shrink));
    keys.add(property("autoresizeTextBox", &CVNCGTextItem::autoresizeTextBox, &CVNCGTextItem::setAutoresizeTextBox));
    return keys;
  }();
  return table;
}

std::optional<std::string> CVNCGTextItem::presentablePropertyNameForKey(std::string_view key) {
  static const std::map<std::string, std::string, std::less<>> kNames{
      {"fillColor", "Text Fill Color"},
      {"strokeColor", "Text Stroke Color"},
      {"fontName", "Text Font"},
      {"fontSize", "Text Font Size"},
      {"strokeWidth", "Stroke Width"},
      {"hAlign", "Horizontal Alignment"},
      {"vAlign", "Vertical Alignment"},
      {"text", "Text Modification"},
      {"richText", "Rich Text"},
      {"attributedString", "Text Modification"},
      {"shrink", "Shrink"},
      {"autoresizeTextBox", "Autoresize Textbox"}};
  if (auto found = kNames.find(key); found != kNames.end()) return found->second;
  return CVNCGItem::presentablePropertyNameForKey(key);
}

bool CVNCGTextItem::isPresentablePropertyWithNameCausingChangeForPresentablePropertyWithName(
    std::string_view name, std::string_view causing) const {
  // These must match the names in the table above letter for letter. Setting a style key announces
  // the attributed string, named "Text Modification", ahead of the key itself, and this pairs the
  // two notices. Alignment, shrink and autoresize are not in the set, so they count as edits of
  // their own.
  static const std::set<std::string_view> kRestyling{"Text Fill Color", "Text Font",  "Text Font Size",
                                                     "Text Stroke Color", "Stroke Width", "Rich Text",
                                                     "Text Modification"};
  return causing == "Text Modification" && kRestyling.contains(name);
}

}  // namespace graphics::items
