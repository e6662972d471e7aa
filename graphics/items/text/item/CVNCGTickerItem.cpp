/*
 * Scrolls a row of text components across the item, each moved by its own position animation and
 * shown through a sub item taken from a pool. New text is cut into components by
 * resetContentAndAnimations, which also sets the loop duration and gives the components their
 * start and end times. For each frame prepareForTime folds the time into the loop, finds the range
 * of components in view and hands sub items to them; drawWords then batches these. The property
 * lock guards components_ and the timing values, the ticker lock the sub items, the pool and
 * shown_. Code that needs both takes the property lock first.
 */
#include "graphics/items/text/item/CVNCGTickerItem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <pugixml.hpp>

#include "foundation/log/CVNLogController.h"
#include "graphics/items/base/LenientText.h"
#include "graphics/items/render/ItemRenderer.h"

namespace graphics::items {
namespace {

// A component due within this much counts as started: its texture is drawn before it enters.
constexpr double kLookAhead = 0.2;
constexpr double kEndlessDuration = 9999999999.0;

}  // namespace

void CVNCGTickerItem::init() {
  static std::once_flag once;
  // The defaults must be registered before the block below reads them, and once per process is
  // enough.
  std::call_once(once, [] {
    registerDefaultValue(platform::Value(std::int64_t{250}), "CVNDefaultTickerSpeed");
    registerDefaultValue(platform::Value(false), "CVNDefaultTickerPlayContentOnlyOnce");
    registerDefaultValue(platform::Value(std::string("Right to Left")), "CVNDefaultTickerDirection");
  });
  CVNCGTextItem::init();
  {
    std::lock_guard guard(itemPropertyLock());
    // Until text is measured the loop is so long that fmod in prepareForTime returns ordinary
    // times unchanged.
    duration_ = kEndlessDuration;
    textWidth_ = 0;
    // The floor of 1 is applied before the cast. It keeps a negative default from wrapping and a
    // zero from becoming a divisor.
    speed_ = static_cast<std::uint64_t>(std::max<double>(1, defaultValueForKey("CVNDefaultTickerSpeed").realOr(250)));
    playContentOnlyOnce_ = defaultValueForKey("CVNDefaultTickerPlayContentOnlyOnce").booleanOr(false);
    direction_ = tickerDirectionFromString(defaultValueForKey("CVNDefaultTickerDirection").stringOr(""));
  }
  renderer().setFragmentShaderOperation(0, false);
  setIsUserItem(true);
  setIsReadyForPlayback(true);
  setVAlign(1);
}

// Puts the text on one line by replacing each line feed with four spaces, then lets the text item
// store it. "A\nB" becomes "A", four spaces, "B"; a line feed at the end leaves four spaces there.
void CVNCGTickerItem::setText(const std::string& text, bool updateAttributed) {
  std::string joined;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    joined += text.substr(start, end - start) + "    ";
    start = end + 1;
  }
  joined += text.substr(start);
  CVNCGTextItem::setText(joined, updateAttributed);
}

// The lock is held over storing and rebuilding, so no other thread can read the new string
// together with the old components. Nothing is rebuilt when storeAttributedString returns false.
void CVNCGTickerItem::setAttributedString(const CVNAttributedString& string) {
  std::lock_guard guard(itemPropertyLock());
  // The text item's line layout never runs for a ticker.
  if (storeAttributedString(string)) resetContentAndAnimations();
}

void CVNCGTickerItem::rebuildTextField() { resetContentAndAnimations(); }

// Rebuilds what depends on the text. The components are made from a copy of the string before the
// lock is taken here, then put in place with their width, duration and animations under one hold
// of it.
void CVNCGTickerItem::resetContentAndAnimations() {
  const CVNAttributedString string = attributedString();
  double total = 0;
  auto components = CVNCGTextItemUtil::textComponentsFromAttributedString(
      string, &total, baseLineOffsetWithAttributes(textAttributes()), smilesDict());
  double height = 0;
  for (const auto& component : components) {
    const foundation::Rect frame = component->textureFrame();
    // The lowest bottom edge of the textures sets the height. Without components it stays 0 and
    // the natural height is 2.
    height = std::max(height, frame.origin.y + frame.size.height);
  }
  setNaturalSize({naturalSize().width, height + 2.0});
  std::lock_guard guard(itemPropertyLock());
  textWidth_ = total;
  {
    std::lock_guard tickerGuard(tickerLock_);
    // An empty range sends the sub items back to the pool and sets shown_ to {0, 0}. This must
    // come before the list is replaced, since shown_ holds indexes into the old list.
    setTickerTextComponentsToDisplayRange({0, 0}, components_);
  }
  components_ = std::move(components);
  // Needs the new textWidth_, so it comes after that is set.
  resetTickerDuration();
  addTextComponentAnimations();
}

void CVNCGTickerItem::resetTickerDuration() {
  // Time for the whole text to enter at one edge and leave at the other. A text 500 wide in an
  // item 1500 wide at speed 250 takes (500 + 1500) / 250 = 8 seconds. speed_ is kept at 1 or more
  // wherever it is set, so the division holds.
  duration_ = (textWidth_ + width()) / static_cast<double>(speed_);
}

void CVNCGTickerItem::addTextComponentAnimations() {
  std::lock_guard guard(itemPropertyLock());
  addAnimations(components_, 0, static_cast<double>(speed_));
}

// The caller chooses the start time and speed, so new components can follow those already running.
// They get their animations before they join the list, under the same lock, so a frame does not
// pick up one without its times.
void CVNCGTickerItem::appendTextComponents(const std::vector<std::shared_ptr<CVNTextComponent>>& components,
                                           double startTime, double speed) {
  std::lock_guard guard(itemPropertyLock());
  addAnimations(components, startTime, speed);
  components_.insert(components_.end(), components.begin(), components.end());
}

void CVNCGTickerItem::removeAllTextComponents() {
  std::lock_guard guard(itemPropertyLock());
  {
    std::lock_guard tickerGuard(tickerLock_);
    setTickerTextComponentsToDisplayRange({0, 0}, components_);
  }
  components_.clear();
}

// Forgets components that have left the view, except the last keep of them. With shown_.location 5
// and keep 2, three are erased and location becomes 2. The same components stay in view under
// their new indexes, so the sub items need no change. With nothing shown, location is 0 and
// nothing is dropped.
void CVNCGTickerItem::dropScrolledOutTextComponents(std::size_t keep) {
  std::lock_guard guard(itemPropertyLock());
  std::lock_guard tickerGuard(tickerLock_);
  const auto scrolledOut = static_cast<std::size_t>(std::max(shown_.location, 0));
  if (scrolledOut <= keep) return;
  const std::size_t dropped = scrolledOut - keep;
  components_.erase(components_.begin(), components_.begin() + static_cast<std::ptrdiff_t>(dropped));
  shown_.location -= static_cast<std::int32_t>(dropped);
}

// Gives each component a path from just outside one edge to just outside the other, and starts the
// next when this one's text has moved by its own width. In a frame 1000 wide at speed 100, with
// offset 0, a texture 220 wide and text 200 wide, the trip takes 1220 / 100 = 12.2 seconds and the
// next component starts 2 seconds later.
void CVNCGTickerItem::addAnimations(const std::vector<std::shared_ptr<CVNTextComponent>>& components,
                                    double startTime, double speed) {
  const double frameWidth = width();
  double t = startTime;
  for (const auto& component : components) {
    const foundation::Point offset = component->textOffset();
    const double w = component->textureFrame().size.width;
    const CVNPosition right(frameWidth + offset.x, offset.y, 0);
    const CVNPosition left(-w, offset.y, 0);
    const CVNPosition from = direction_ == 1 ? left : right;
    const CVNPosition to = direction_ == 1 ? right : left;
    const double length = std::fabs(right.x() - left.x()) / speed;
    auto animation = CVNKeyFrameAnimation::initWithKey("position", {t, t + length},
                                                       {AnimationValue(from), AnimationValue(to)},
                                                       std::vector<std::uint32_t>{0});
    component->addKeyFrameAnimation(animation);
    // The step uses the width of the text, not of the texture, so padding in the texture adds no
    // gap.
    t += component->stringFrame().size.width / speed;
  }
}

// Finds the run of components that have started and not yet ended. If 0 and 1 have ended, 2 to 4
// are moving and 5 is still to come, the result is {2, 3}. The search starts from the range shown
// last, so from one frame to the next it takes few steps. It walks both ways because the time
// jumps back when the loop restarts.
CVNTextRange CVNCGTickerItem::tickerTextComponentsRangeToDisplayForTime(double time) const {
  const auto components = textComponents();
  const CVNTextRange previous = shownRange();
  const auto count = static_cast<std::int32_t>(components.size());
  auto compare = [&](std::int32_t i) { return components[static_cast<std::size_t>(i)]->compareWithTime(time, 0, kLookAhead); };
  auto ended = [&](std::int32_t i) { return compare(i) == -1; };
  auto started = [&](std::int32_t i) { return compare(i) != 1; };
  // Covers an empty list, a time before the first component and one after the last. The count is
  // tested first, as the other two tests index the list.
  if (count == 0 || !started(0) || ended(count - 1)) return {0, 0};
  std::int32_t start = std::clamp(previous.location, 0, count - 1);
  while (start > 0 && !ended(start - 1)) --start;
  while (start < count && ended(start)) ++start;
  std::int32_t end = std::clamp(previous.end(), 1, count);
  while (end > 1 && !started(end - 1)) --end;
  while (end < count && started(end)) ++end;
  return {start, std::max(0, end - start)};
}

// Moves the row of sub items to a new range; the caller holds both locks. Going from {2, 3} to {3,
// 3} takes one sub item off the front and adds one at the back, while the two between keep their
// components. Going the other way takes one off the back and adds one at the front.
void CVNCGTickerItem::setTickerTextComponentsToDisplayRange(
    CVNTextRange range, const std::vector<std::shared_ptr<CVNTextComponent>>& components) {
  const CVNTextRange old = shown_;
  if (old.location < range.location) {
    // A jump can be longer than the row, hence the limit to the sub items there are.
    removeTickerSubItems(0, std::min<std::size_t>(subItems_.size(), static_cast<std::size_t>(range.location - old.location)));
  }
  if (old.end() > range.end()) {
    const std::size_t count = std::min<std::size_t>(subItems_.size(), static_cast<std::size_t>(old.end() - range.end()));
    removeTickerSubItems(subItems_.size() - count, count);
  }
  const auto wanted = static_cast<std::size_t>(range.length);
  while (subItems_.size() < wanted) {
    if (old.location > range.location) {
      subItems_.insert(subItems_.begin(), reuseOrCreateNewTickerSubItem());
    } else {
      subItems_.push_back(reuseOrCreateNewTickerSubItem());
    }
  }
  while (subItems_.size() > wanted) removeTickerSubItems(subItems_.size() - 1, 1);
  shown_ = range;
  for (std::size_t i = 0; i < subItems_.size(); ++i) {
    const std::size_t index = static_cast<std::size_t>(range.location) + i;
    // The range and the list may have been read at different moments, so an index past the end is
    // skipped.
    if (index < components.size()) subItems_[i]->setTextComponent(components[index]);
  }
  // Comes last because the box is measured from the sub items' frames.
  updateScissorBox();
}

// The caller must bind a component: a pooled sub item comes back with none and with rendering off.
std::shared_ptr<CVNTextSubItem> CVNCGTickerItem::reuseOrCreateNewTickerSubItem() {
  if (!reusable_.empty()) {
    auto item = std::move(reusable_.front());
    reusable_.erase(reusable_.begin());
    return item;
  }
  auto item = CVNCGItem::createWithFrame<CVNTextSubItem>({{0, 0}, {10, 10}});
  item->renderer().setRequiresCoreGraphicContext(true, false);
  item->renderer().setDevice(renderer().device());
  item->setSuperItem(this);
  item->setProject(project());
  return item;
}

// Sub items go to the pool without their component, so they do not keep it alive. They are put
// there before the erase, which would otherwise drop this item's hold on them. A count past the
// end is cut to the row.
void CVNCGTickerItem::removeTickerSubItems(std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count && i < subItems_.size(); ++i) {
    subItems_[i]->setTextComponent(nullptr);
    subItems_[i]->setShouldRender(false);
    reusable_.push_back(subItems_[i]);
  }
  subItems_.erase(subItems_.begin() + static_cast<std::ptrdiff_t>(from),
                  subItems_.begin() + static_cast<std::ptrdiff_t>(std::min(from + count, subItems_.size())));
}

// Returns a copy, so callers can walk the list without holding the lock.
std::vector<std::shared_ptr<CVNTextComponent>> CVNCGTickerItem::textComponents() const {
  std::lock_guard guard(itemPropertyLock());
  return components_;
}

CVNTextRange CVNCGTickerItem::shownRange() const {
  std::lock_guard guard(tickerLock_);
  return shown_;
}

std::vector<std::shared_ptr<CVNTextSubItem>> CVNCGTickerItem::tickerSubItems() const {
  std::lock_guard guard(tickerLock_);
  return subItems_;
}

std::size_t CVNCGTickerItem::reusableSubItemCount() const {
  std::lock_guard guard(tickerLock_);
  return reusable_.size();
}

// The moment when the first component has moved by the item's full width. Starting at 10, with a
// width of 1000 and speed 250, that is 14.
double CVNCGTickerItem::previewTime() const {
  const auto components = textComponents();
  const double first = components.empty() ? 0 : components.front()->beginTime();
  return beginTime() + first + width() / static_cast<double>(speed());
}

void CVNCGTickerItem::prepareForTime(double time) {
  CVNCGTextItem::prepareForTime(time);
  // A clearly negative time asks for the preview; the small margin lets rounding errors around 0
  // pass as ordinary times.
  if (time < -0.001) time = previewTime();
  time -= beginTime();
  std::vector<std::shared_ptr<CVNTextComponent>> components;
  {
    std::lock_guard guard(itemPropertyLock());
    // With a duration of 8, time 19 becomes 3, in the third pass. When the content plays once, the
    // time runs on past the last component and the range becomes empty.
    if (!playContentOnlyOnce_ && duration_ > 0) time = std::fmod(time, duration_);
    components = components_;
  }
  const CVNTextRange range = tickerTextComponentsRangeToDisplayForTime(time);
  // The property lock before the ticker lock, as everywhere.
  std::lock_guard propertyGuard(itemPropertyLock());
  std::lock_guard guard(tickerLock_);
  if (range != shown_) setTickerTextComponentsToDisplayRange(range, components);
  for (const auto& item : subItems_) {
    auto component = item->textComponent();
    // The range includes components due within kLookAhead. These are prepared but stay hidden
    // until their own time begins.
    item->setShouldRender(component && component->compareWithTime(time) == 0);
    item->prepareForTime(time);
  }
}

void CVNCGTickerItem::drawWords(ItemQuadBatch&& batch) {
  if (!shouldRenderAtTime(readyForTime())) return;
  // Sub items read this item's matrix under its property lock: that lock first.
  std::lock_guard propertyGuard(itemPropertyLock());
  std::lock_guard guard(tickerLock_);
  batchWords(subItems_, atlas_, batch);
}

// Fits the clipping box vertically to the sub items and leaves its x and width alone. Frames
// reaching from -20 to 30 with an anchor at 40 give y 20 and height 50. Both limits start at 0, so
// without sub items the height is 0.
void CVNCGTickerItem::updateScissorBox() {
  std::lock_guard propertyGuard(itemPropertyLock());
  std::lock_guard guard(tickerLock_);
  const foundation::Point anchor = anchorPoint();
  double minY = 0, maxY = 0;
  for (const auto& item : subItems_) {
    const foundation::Rect f = item->frame();
    minY = std::min(minY, f.origin.y);
    maxY = std::max(maxY, f.origin.y + f.size.height);
  }
  foundation::Rect box = naturalScissorBox();
  box.origin.y = minY + anchor.y;
  box.size.height = maxY - minY;
  setNaturalScissorBox(box);
}

void CVNCGTickerItem::setFrame(foundation::Rect frame) {
  // Compared in its validated form, so a frame that would end up the same does not restart the
  // ticker.
  if (validRectWithRect(frame) == this->frame()) return;
  CVNCGTextItem::setFrame(frame);
  std::lock_guard guard(itemPropertyLock());
  resetTickerDuration();
  {
    std::lock_guard tickerGuard(tickerLock_);
    // The sub items let go of the components before these are aligned anew.
    setTickerTextComponentsToDisplayRange({0, 0}, components_);
  }
  double total = 0;
  total = CVNCGTextItemUtil::applyHAlignToComponents(components_);
  textWidth_ = total;
  // The entry point depends on the item's width, so the components need paths for the new one.
  addTextComponentAnimations();
}

std::uint64_t CVNCGTickerItem::speed() const {
  std::lock_guard guard(itemPropertyLock());
  return speed_;
}

void CVNCGTickerItem::storeSpeed(std::uint64_t speed) {
  std::lock_guard guard(itemPropertyLock());
  // Speed is a divisor in the duration, the paths and the preview time, so 0 is stored as 1.
  speed_ = std::max<std::uint64_t>(speed, 1);
}

// Duration and paths both derive from the speed and are renewed under the same hold of the lock.
// storeSpeed takes that lock again, so it has to be recursive.
void CVNCGTickerItem::setSpeed(std::uint64_t speed) {
  std::lock_guard guard(itemPropertyLock());
  storeSpeed(speed);
  resetTickerDuration();
  addTextComponentAnimations();
}

std::int32_t CVNCGTickerItem::direction() const {
  std::lock_guard guard(itemPropertyLock());
  return direction_;
}

void CVNCGTickerItem::setDirection(std::int32_t direction) {
  std::lock_guard guard(itemPropertyLock());
  direction_ = direction;
}

bool CVNCGTickerItem::playContentOnlyOnce() const {
  std::lock_guard guard(itemPropertyLock());
  return playContentOnlyOnce_;
}

void CVNCGTickerItem::setPlayContentOnlyOnce(bool once) {
  std::lock_guard guard(itemPropertyLock());
  playContentOnlyOnce_ = once;
}

std::string CVNCGTickerItem::separator() const {
  std::lock_guard guard(itemPropertyLock());
  return separator_;
}

void CVNCGTickerItem::setSeparator(const std::string& separator) {
  std::lock_guard guard(itemPropertyLock());
  // An empty separator counts as one space. Setting "" while " " is stored is therefore no change
  // and does not raise shouldReset_.
  const std::string stored = separator.empty() ? " " : separator;
  if (stored == separator_) return;
  separator_ = stored;
  shouldReset_ = true;
}

bool CVNCGTickerItem::shouldReset() const {
  std::lock_guard guard(itemPropertyLock());
  return shouldReset_;
}

double CVNCGTickerItem::tickerDuration() const {
  std::lock_guard guard(itemPropertyLock());
  return duration_;
}

double CVNCGTickerItem::tickerTextWidth() const {
  std::lock_guard guard(itemPropertyLock());
  return textWidth_;
}

std::int32_t CVNCGTickerItem::tickerDirectionFromString(const std::string& word) {
  // Matches the exact word; an unknown or missing one means right to left.
  return word == "Left to Right" ? 1 : 0;
}

std::string CVNCGTickerItem::stringFromTickerDirection(std::int32_t direction) {
  if (direction == 1) return "Left to Right";
  if (direction == 0) return "Right to Left";
  // The empty word returned for an unknown number reads back as 0, right to left.
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(1, false, "Missing Ticker Direction String");
  return "";
}

const std::vector<std::string>& CVNCGTickerItem::keysForValuesToObserveForUndo() const {
  static const std::vector<std::string> keys =
      undoKeysAdding(CVNCGTextItem::keysForValuesToObserveForUndo(),
                     {"speed", "direction", "separator", "playContentOnlyOnce"});
  return keys;
}

const platform::KeyTable& CVNCGTickerItem::keyTable() const {
  // Made once, from the first item asked: the base tables are the same for all.
  static const platform::KeyTable table = [this] {
    using platform::property;
    // The call names the base class so that it does not come back to this override. The new table
    // points to the base one, which must live as long as this static.
    platform::KeyTable keys(&CVNCGTextItem::keyTable());
    keys.add(property("speed", &CVNCGTickerItem::speed, &CVNCGTickerItem::setSpeed));
    keys.add(property("direction", &CVNCGTickerItem::direction, &CVNCGTickerItem::setDirection));
    keys.add(property("separator", &CVNCGTickerItem::separator, &CVNCGTickerItem::setSeparator));
    keys.add(property("playContentOnlyOnce", &CVNCGTickerItem::playContentOnlyOnce,
                      &CVNCGTickerItem::setPlayContentOnlyOnce));
    return keys;
  }();
  return table;
}

std::optional<std::string> CVNCGTickerItem::presentablePropertyNameForKey(std::string_view key) {
  if (key == "speed") return "Ticker Speed";
  if (key == "direction") return "Ticker Direction";
  if (key == "separator") return "Ticker Separator";
  if (key == "playContentOnlyOnce") return "Ticker Play Content Only Once";
  return CVNCGTextItem::presentablePropertyNameForKey(key);
}

void CVNCGTickerItem::writeXMLChildren(pugi::xml_node element) const {
  CVNCGTextItem::writeXMLChildren(element);
  char number[32];
  // The speed is 64 bits wide but printed as an int, so it is capped at the largest int first.
  std::snprintf(number, sizeof number, "%i", static_cast<int>(std::min<std::uint64_t>(speed(), 2147483647)));
  element.append_child("speed").text().set(number);
  element.append_child("tickerDirection").text().set(stringFromTickerDirection(direction()).c_str());
  const std::string stored = separator();
  // XML parsers may drop text made of blanks alone. A lone space then reads back as empty, and
  // setSeparator turns it into a space again.
  element.append_child("separator").text().set(stored.empty() ? " " : stored.c_str());
  element.append_child("playContentOnlyOnce").text().set(playContentOnlyOnce() ? "true" : "false");
}

std::optional<platform::Error> CVNCGTickerItem::initWithXMLElement(const pugi::xml_node& element,
                                                                  ItemProject* project) {
  if (auto error = CVNCGTextItem::initWithXMLElement(element, project)) return error;
  {
    std::lock_guard guard(itemPropertyLock());
    const std::int32_t speed = leadingInteger(element.child("speed").text().get());
    // Anything below 6, a missing element included, becomes 5: 3 gives 5, and 6 stays 6. This also
    // keeps zero and negative values out of the unsigned field.
    speed_ = speed < 6 ? 5 : static_cast<std::uint64_t>(speed);
    direction_ = tickerDirectionFromString(element.child("tickerDirection").text().get());
    playContentOnlyOnce_ = leadingBool(element.child("playContentOnlyOnce").text().get());
  }
  if (pugi::xml_node separator = element.child("separator")) setSeparator(separator.text().get());
  // The base class has already built the text before the speed and direction were read, so the
  // duration and paths are made again with the loaded values.
  resetContentAndAnimations();
  return std::nullopt;
}

}  // namespace graphics::items
