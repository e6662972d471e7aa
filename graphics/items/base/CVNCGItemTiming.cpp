// CVNCGItem: the place on the project's time line, the presets and their
// key-frame animations, the evaluation before each frame, and the editor's
// time-line handles.
#include <algorithm>
#include <cmath>

#include "graphics/items/animation/CVNKeyFrameAnimation.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/ClampedFloat.h"

namespace graphics::items {

namespace {

// Rounds to the nearest hundredth of a second, so 1.236 becomes 1.24. The setters compare after
// this rounding, so a move too small to change the stored value raises no change notice.
double hundredths(double seconds) { return std::round(seconds * 100) / 100; }

// The pointer is borrowed from the dictionary and holds only while that stays unchanged, so
// whoever searches an item's own animations_ must keep its animationsMutex_ locked until the curve
// has been evaluated.
const CVNKeyFrameAnimation* find(const KeyFrameAnimationDictionary& animations, std::string_view key) {
  auto it = animations.find(key);
  return it == animations.end() ? nullptr : it->second.get();
}

}  // namespace

void CVNCGItem::setBeginTime(double seconds) {
  if (!std::isfinite(seconds)) return;
  const double rounded = hundredths(seconds);
  if (rounded == beginTime_.load()) return;
  changeValueForKey("beginTime", [&] { beginTime_ = rounded; });
}

void CVNCGItem::setHoldDuration(double seconds) {
  if (!std::isfinite(seconds)) return;
  const double rounded = hundredths(seconds);
  if (rounded == holdDuration_.load()) return;
  changeValueForKey("holdDuration", [&] { holdDuration_ = rounded; });
}

// Stored as given, without the rounding and the change notice that the ordinary hold duration
// gets.
void CVNCGItem::setProjectStoppingHoldDuration(double seconds) {
  if (std::isfinite(seconds)) projectStoppingHoldDuration_ = seconds;
}

void CVNCGItem::setStayForever(bool stayForever) {
  if (stayForever == stayForever_.load()) return;
  changeValueForKey("stayForever", [&] { stayForever_ = stayForever; });
}

void CVNCGItem::setStayForeverDelay(double seconds) {
  if (!std::isfinite(seconds)) return;
  const double delay = std::max(seconds, 0.0);
  if (delay == stayForeverDelay_.load()) return;
  changeValueForKey("stayForeverDelay", [&] { stayForeverDelay_ = delay; });
}

void CVNCGItem::setIsReadyForPlayback(bool ready) {
  // The exchange swaps and reads the former flag in one step, so when two threads set the same
  // value only one of them reaches the delegate.
  if (readyForPlayback_.exchange(ready) == ready) return;
  if (delegate_) delegate_->itemReadyForPlaybackValueChangedTo(*this, ready);
}

bool CVNCGItem::isStopping() const { return project_ && project_->playbackStatus() == kProjectPlaybackStatusStopping; }

double CVNCGItem::startOfInTransition() const { return beginTime(); }

double CVNCGItem::endOfInTransition() const { return startOfInTransition() + presetDuration(inAnimation_); }

double CVNCGItem::endOfOutTransition() const { return beginTime() + duration(); }

double CVNCGItem::startOfOutTransition() const { return endOfOutTransition() - presetDuration(outAnimation_); }

// Answers -1.0 for a stay-forever item even while the project stops or has an overridden duration.
// endOfOutTransition() gives the computed end in those cases.
double CVNCGItem::endTime() const { return stayForever() ? -1.0 : beginTime() + duration(); }

double CVNCGItem::realHoldDuration() const {
  return stayForever() && !isStopping() ? kItemStaysForever : holdDuration();
}

// Climbs the chain of parents and takes the latest end of an in-transition. If the item's ends at
// 1.5 and its parent's at 2, the preview is taken at 2, when both are complete.
double CVNCGItem::previewTime() const {
  const double endOfIn = endOfInTransition();
  return superItem_ ? std::max(endOfIn, superItem_->previewTime()) : endOfIn;
}

// Normally the sum of in-transition, hold and out-transition: 1 + 5 + 0.5 gives 6.5. While the
// project stops, its stopping hold replaces the item's own. A stay-forever item has a finite
// length only while stopping or when the project overrides its duration.
double CVNCGItem::duration() const {
  const double in = presetDuration(inAnimation_);
  const double out = presetDuration(outAnimation_);
  if (stayForever()) {
    // Zero stands for no override. With an override of 20, a longest stop of 3, a delay of 1, an
    // out-transition of 0.5 and a start at 2, the length is 17 + 1 + 0.5 - 2 = 16.5.
    const double overriden = project_ ? project_->overridenDuration() : 0;
    if (overriden != 0) {
      // The stop begins when the longest stop sequence of the project's
      // stay-forever items still ends with the project.
      const double length =
          (overriden - project_->maxItemStopDuration()) + stayForeverDelay() + out - startOfInTransition();
      // An item that begins after that end would come out negative. It gets no length, and
      // shouldRenderAtTime() then refuses every time.
      return std::max(length, 0.0);
    }
    if (!isStopping()) return kItemStaysForever;
  }
  return in + (isStopping() ? projectStoppingHoldDuration() : holdDuration()) + out;
}

// The start is included and the end is not: an item from 2 to 5 is drawn at 2 but no longer at 5,
// so one that begins at 5 follows without sharing a frame.
bool CVNCGItem::shouldRenderAtTime(double time) const {
  return startOfInTransition() <= time && time < endOfOutTransition();
}

// itemPropertyLock_ is taken here and again in the update below, so it has to be a recursive lock.
// animationsMutex_ comes second; keep that order.
void CVNCGItem::prepareForTime(double time) {
  if (std::isnan(time)) return;
  std::lock_guard guard(itemPropertyLock_);
  // A negative time asks for the preview picture: the in-transition complete.
  if (time < -0.001) time = previewTime();
  {
    std::lock_guard animationsGuard(animationsMutex_);
    // Curves run on the item's own clock, with 0 at its begin time: for an item that begins at 3,
    // project time 5 evaluates them at 2.
    updateAnimatedPropertiesWithDictionary(animations_, time - beginTime());
  }
  // After a request for the preview this holds the preview time, not the negative number passed
  // in.
  readyForTime_ = time;
}

// Position, scale, opacity and the scissor box have fallbacks when no curve supplies them.
// Rotation and colour have none here and keep what was last set. Only opacity and the scissor box
// look to the parent.
void CVNCGItem::updateAnimatedPropertiesWithDictionary(const KeyFrameAnimationDictionary& animations,
                                                       double animationTime) {
  std::lock_guard guard(itemPropertyLock_);
  auto valueOf = [&](const CVNKeyFrameAnimation* animation) { return animation->valueAtTime(animationTime); };
  // The parent's curve applies where the item has none of its own.
  auto fromSelfOrParent = [&](std::string_view key) -> std::optional<AnimationValue> {
    if (const CVNKeyFrameAnimation* own = find(animations, key)) return valueOf(own);
    if (!superItem_) return std::nullopt;
    // In prepareForTime() the item's own animationsMutex_ is already held here, so the locks go
    // from child to parent. An inherited curve is evaluated at this item's animation time, not the
    // parent's.
    std::lock_guard parentGuard(superItem_->animationsMutex_);
    if (const CVNKeyFrameAnimation* inherited = find(superItem_->animations_, key)) return valueOf(inherited);
    return std::nullopt;
  };

  const CVNKeyFrameAnimation* position = find(animations, "position");
  const AnimationValue positionValue = position ? valueOf(position) : AnimationValue();
  if (const CVNPosition* p = std::get_if<CVNPosition>(&positionValue)) {
    transform_.translationX = clampedFloat(p->x());
    transform_.translationY = clampedFloat(p->y());
    transform_.translationZ = clampedFloat(p->z());
  } else {
    transform_.translationX = clampedFloat(geometry_.anchorPoint.x);
    transform_.translationY = clampedFloat(geometry_.anchorPoint.y);
  }

  const CVNKeyFrameAnimation* scale = find(animations, "scale");
  const AnimationValue scaleValue = scale ? valueOf(scale) : AnimationValue();
  // Scale curves carry their factors in a CVNPosition, of which only x and y are used.
  const CVNPosition* s = std::get_if<CVNPosition>(&scaleValue);
  transform_.scalingX = s ? clampedFloat(s->x()) : 1.0f;
  transform_.scalingY = s ? clampedFloat(s->y()) : 1.0f;

  if (const CVNKeyFrameAnimation* rotation = find(animations, "rotationZ")) {
    const AnimationValue value = valueOf(rotation);
    if (const double* angle = std::get_if<double>(&value)) transform_.rotationZ = clampedFloat(*angle);
  }

  const std::optional<AnimationValue> opacity = fromSelfOrParent("opacity");
  const double* opacityValue = opacity ? std::get_if<double>(&*opacity) : nullptr;
  transform_.opacity = opacityValue ? clampedFloat(*opacityValue) : 1.0f;

  if (const CVNKeyFrameAnimation* color = find(animations, "color")) {
    const AnimationValue value = valueOf(color);
    if (const foundation::Color* c = std::get_if<foundation::Color>(&value)) setColor(*c);
  }

  // Without a curve the box returns to its natural one, so a crop left by an earlier animation
  // doesn't linger.
  const std::optional<AnimationValue> scissor = fromSelfOrParent("scissorBox");
  if (!scissor) {
    geometry_.scissorBox = geometry_.naturalScissorBox;
  } else if (const foundation::Rect* box = std::get_if<foundation::Rect>(&*scissor)) {
    geometry_.scissorBox = *box;
  }
}

void CVNCGItem::updateKeyFrameAnimations() {
  const foundation::Size projectSize = project_ ? project_->displaySize() : foundation::Size{};
  std::shared_ptr<CVNBasicAnimation> in, out;
  {
    // The presets are copied so that the mutex is free during the build, which is handed this
    // item. Methods such as duration() take the same mutex.
    std::lock_guard guard(presetsMutex_);
    in = inAnimation_;
    out = outAnimation_;
  }
  // Presets not made yet are default ones, which animate nothing.
  if (!in && !out) {
    setAnimations({});
    return;
  }
  // One of the two may still be missing and is then passed as a null pointer.
  setAnimations(CVNBasicAnimation::keyFrameAnimationsFromBasicInAnimation(in.get(), out.get(), projectSize, this));
}

KeyFrameAnimationDictionary CVNCGItem::animations() const {
  std::lock_guard guard(animationsMutex_);
  return animations_;
}

void CVNCGItem::setAnimations(KeyFrameAnimationDictionary animations) {
  {
    std::lock_guard guard(animationsMutex_);
    animations_ = std::move(animations);
  }
  // Called after the mutex is released, so that whatever answers the change can read animations()
  // again.
  animationsDidChange();
}

void CVNCGItem::addAnimation(std::shared_ptr<CVNKeyFrameAnimation> animation) {
  if (!animation) return;
  {
    std::lock_guard guard(animationsMutex_);
    // The key is copied out before the pointer is moved into the dictionary. A curve already
    // stored under that key is replaced.
    const std::string key = animation->key();
    animations_[key] = std::move(animation);
  }
  animationsDidChange();
}

// Entering or leaving the stopping state changes what duration() answers for a stay-forever item,
// so its key frames are made anew. Other status changes pass without work.
void CVNCGItem::projectChangedFromStatus(std::int32_t fromStatus, std::int32_t toStatus) {
  const bool stopping = fromStatus == kProjectPlaybackStatusStopping || toStatus == kProjectPlaybackStatusStopping;
  if (stayForever() && stopping) updateKeyFrameAnimations();
}

std::shared_ptr<CVNBasicAnimation> CVNCGItem::inAnimation() const { return preset(inAnimation_, "inAnimation"); }

std::shared_ptr<CVNBasicAnimation> CVNCGItem::outAnimation() const { return preset(outAnimation_, "outAnimation"); }

// Makes the preset on first request. The mutex is held from the test to the attachment, so two
// threads asking at once get the same one.
std::shared_ptr<CVNBasicAnimation> CVNCGItem::preset(std::shared_ptr<CVNBasicAnimation>& slot, const char* key) const {
  std::lock_guard guard(presetsMutex_);
  // The default preset was the value all along: its making changes nothing observers could see.
  if (!slot) attachPreset(slot, std::make_shared<CVNBasicAnimation>(), key);
  return slot;
}

// Call with presetsMutex_ held, as preset() and readPreset() do. The cast is needed because a
// const getter may make the preset, while the preset links back to a mutable item.
void CVNCGItem::attachPreset(std::shared_ptr<CVNBasicAnimation>& slot, std::shared_ptr<CVNBasicAnimation> preset,
                             const char* key) const {
  auto* self = const_cast<CVNCGItem*>(this);
  preset->setItem(self);
  preset->setKeyPathOwner(self, key);
  slot = std::move(preset);
}

void CVNCGItem::writePreset(pugi::xml_node parent, const std::shared_ptr<CVNBasicAnimation>& slot,
                            const char* name) const {
  // A preset not made yet is the default one, not made for the writing.
  std::lock_guard guard(presetsMutex_);
  if (slot) {
    slot->XMLElementWithName(parent, name);
  } else {
    CVNBasicAnimation::defaultXMLElementWithName(parent, name);
  }
}

void CVNCGItem::readPreset(std::shared_ptr<CVNBasicAnimation>& slot, const pugi::xml_node& element, const char* key) {
  std::lock_guard guard(presetsMutex_);
  // An existing preset is read in place, so pointers already handed out stay valid. An empty slot
  // is filled only if the element differs from the default.
  if (slot) {
    slot->readXMLElement(element);
  } else if (auto read = CVNBasicAnimation::initWithXMLElementUnlessDefault(element)) {
    attachPreset(slot, std::move(read), key);
  }
}

// Asks for the length without making a preset, unlike inAnimation() and outAnimation(), and calls
// the preset after the mutex is released.
double CVNCGItem::presetDuration(const std::shared_ptr<CVNBasicAnimation>& slot) const {
  std::shared_ptr<CVNBasicAnimation> preset;
  {
    std::lock_guard guard(presetsMutex_);
    preset = slot;
  }
  // A default preset lasts no time.
  return preset ? preset->duration() : 0;
}

void CVNCGItem::setInAnimation(std::shared_ptr<CVNBasicAnimation> animation) {
  setPreset(inAnimation_, std::move(animation), "inAnimation");
}

void CVNCGItem::setOutAnimation(std::shared_ptr<CVNBasicAnimation> animation) {
  setPreset(outAnimation_, std::move(animation), "outAnimation");
}

void CVNCGItem::setPreset(std::shared_ptr<CVNBasicAnimation>& slot, std::shared_ptr<CVNBasicAnimation> animation,
                          const char* key) {
  if (!animation) animation = std::make_shared<CVNBasicAnimation>();
  animation->setItem(this);
  changeValueForKey(key, [&] {
    std::lock_guard guard(presetsMutex_);
    // Setting the preset already held must end here: the detaching below would clear the item it
    // was given above.
    if (slot == animation) return;
    if (slot) {
      // The old preset may live on elsewhere, so its links to this item are cut before it is
      // replaced.
      slot->setItem(nullptr);
      slot->setKeyPathOwner(nullptr, {});
    }
    animation->setKeyPathOwner(this, key);
    slot = std::move(animation);
  });
}

// A default that is absent or not an integer counts as 0. The getters make presets that don't
// exist yet.
void CVNCGItem::applyDefaultAnimations() {
  inAnimation()->setType(static_cast<std::int32_t>(defaultValueForKey(kDefaultBeginAnimationTypeKey).integerOr(0)));
  inAnimation()->setOption(static_cast<std::int32_t>(defaultValueForKey(kDefaultBeginAnimationOptionKey).integerOr(0)));
  outAnimation()->setType(static_cast<std::int32_t>(defaultValueForKey(kDefaultEndAnimationTypeKey).integerOr(0)));
  outAnimation()->setOption(static_cast<std::int32_t>(defaultValueForKey(kDefaultEndAnimationOptionKey).integerOr(0)));
}

// Shifts the whole item: the transitions and the hold keep their lengths.
void CVNCGItem::markStartOfInTransition(double time) {
  time = std::max(time, 0.0);
  setBeginTime(time);
  updateKeyFrameAnimations();
}

void CVNCGItem::markEndOfInTransition(double time) {
  time = std::max(time, 0.0);
  // Unrounded: the in-transition then ends exactly at the mark.
  if (startOfInTransition() > time) changeValueForKey("beginTime", [&] { beginTime_ = time; });
  // With a begin at 2, a mark at 5 gives a length of 3. A mark at 1 has already pulled the begin
  // to 1, which leaves 0.
  inAnimation()->setDuration(std::max(0.0, time - beginTime()));
  updateKeyFrameAnimations();
}

void CVNCGItem::markStartOfOutTransition(double time) {
  time = std::max(time, 0.0);
  // Cleared first, because the hold duration computed below counts only for an item that ends.
  setStayForever(false);
  const double endOfIn = endOfInTransition();
  if (endOfIn > time) {
    time = endOfIn;
    outAnimation()->setDuration(0);
  }
  setHoldDuration(time - endOfIn);
  // The end is read after the new hold is set, so the out-transition moves along with its length,
  // apart from what the rounding of the hold shifts. With the in-transition ending at 2 and an
  // out-transition of 1, a mark at 4 gives a hold of 2, an end at 5 and again a length of 1.
  outAnimation()->setDuration(std::max(0.0, endOfOutTransition() - time));
  updateKeyFrameAnimations();
}

void CVNCGItem::markEndOfOutTransition(double time) {
  setStayForever(false);
  time = std::max({time, 0.0, endOfInTransition()});
  if (startOfOutTransition() > time) outAnimation()->setDuration(0);
  // The start of the out-transition doesn't depend on its length, so the new length is measured
  // from it: a start at 5 and a mark at 7 give 2.
  outAnimation()->setDuration(std::max(0.0, time - startOfOutTransition()));
  updateKeyFrameAnimations();
}

void CVNCGItem::moveStartOfInTransition(double time) {
  time = std::max(time, 0.0);
  // The end of the in-transition stays.
  const double endOfIn = endOfInTransition();
  // The start can't pass the end read above. For an in-transition from 2 to 3, a move to 1.5 makes
  // it 1.5 long, and a move to 4 stops at 3 with no length left.
  setBeginTime(std::max(0.0, std::min(time, endOfIn)));
  inAnimation()->setDuration(std::max(0.0, endOfIn - beginTime()));
}

void CVNCGItem::moveInTransitionTo(double time) {
  time = std::max(time, 0.0);
  // The out-transition stays.
  const double startOfOut = startOfOutTransition();
  // The cap leaves room for the whole in-transition: with the out-transition starting at 6 and an
  // in-transition of 1, the item begins at 5 at the latest. The hold then fills the gap that
  // remains.
  setBeginTime(std::max(0.0, std::min(time, startOfOut - inAnimation()->duration())));
  if (!stayForever()) setHoldDuration(std::max(0.0, startOfOut - endOfInTransition()));
}

void CVNCGItem::moveEndOfInTransitionTo(double time) {
  time = std::max(time, 0.0);
  // Read before the in-transition changes, since duration() includes it. With lengths 1, 3 and 1,
  // stretching the in-transition to 2 takes the hold down to 5 - 2 - 1 = 2, and the item still
  // lasts 5.
  const double before = duration();
  const double end = std::min(time, startOfOutTransition());
  inAnimation()->setDuration(std::max(0.0, end - startOfInTransition()));
  if (!stayForever()) {
    setHoldDuration(std::max(0.0, before - inAnimation()->duration() - outAnimation()->duration()));
  }
}

void CVNCGItem::moveStartOfOutTransition(double time) {
  time = std::max(time, 0.0);
  // The end of the out-transition stays.
  const double before = duration();
  // The argument is worked out from the old length before the new one is set. For an end at 7, a
  // move to 5 gives an out-transition of 2; it can't start before the in-transition ends.
  outAnimation()->setDuration(std::max(0.0, endOfOutTransition() - std::max(time, endOfInTransition())));
  if (!stayForever()) {
    setHoldDuration(std::max(0.0, before - inAnimation()->duration() - outAnimation()->duration()));
  }
}

// Only the hold changes, so the out-transition keeps its length and the end moves with it. A
// stay-forever item is left as it is.
void CVNCGItem::moveOutTransitionTo(double time) {
  time = std::max(time, 0.0);
  if (!stayForever()) setHoldDuration(std::max(0.0, time - endOfInTransition()));
}

// The hold is untouched. A time before the out-transition's start gives it length 0.
void CVNCGItem::moveEndOfOutTransitionTo(double time) {
  time = std::max(time, 0.0);
  outAnimation()->setDuration(std::max(0.0, time - startOfOutTransition()));
}

}  // namespace graphics::items
