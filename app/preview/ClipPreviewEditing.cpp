// The editing side of the clip preview: marking, going to and clearing the
// in and out points, typed timecodes, mix points, splitting, which controls
// are enabled, and the keyboard.

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/preview/ClipPreviewViewController.h"
#include "platform/text/AsciiCase.h"

namespace app {

namespace {

constexpr double kOneSecond = 1.0;
// A rate this close to 0 counts as paused.
constexpr float kPausedRate = 1.1920929e-7F;

}  // namespace

// Returns 0.0 when there is no player or its frame duration is not finite and positive, so callers
// can add or subtract the result unchecked. An arrow key then seeks to the position already shown.
double ClipPreviewViewController::frameDurationSeconds() const {
  if (!playerView_) return 0.0;
  const double seconds = playerView_->itemFrameDuration().seconds();
  return std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
}

void ClipPreviewViewController::markInPoint() { setInPointInSeconds(currentPosition()); }
void ClipPreviewViewController::markOutPoint() { setOutPointInSeconds(currentPosition()); }
// The value -1.0 means "no point". Clearing takes the same route as marking, so the delegate is
// asked first and the fields are refreshed afterwards.
void ClipPreviewViewController::clearInPoint() { setInPointInSeconds(-1.0); }
void ClipPreviewViewController::clearOutPoint() { setOutPointInSeconds(-1.0); }

void ClipPreviewViewController::goInPoint() {
  if (!item_) return;
  const double in = overridenInOutMode_ ? item_->overridenInPointInSeconds() : item_->inPointInSeconds();
  // An unset point is -1.0, so it is raised to 0.0 and the seek goes to the start of the clip.
  seekToTime(std::max(in, 0.0), true);
}

void ClipPreviewViewController::goOutPoint() {
  if (!item_) return;
  double out = 0.0;
  if (overridenInOutMode_) {
    out = std::max(item_->overridenOutPointInSeconds(), 0.0);
  } else if (item_->outPointInSeconds() > 0.0) {
    out = item_->outPointInSeconds();
  } else {
    // With no out point set, the target is the start of the last frame rather than the end of the
    // media: 10 s at 25 frames per second gives 10 - 0.04 = 9.96.
    out = item_->mediaItemDurationInSeconds() - frameDurationSeconds();
  }
  seekToTime(out, true);
}

// A delegate that returns true has dealt with the change, and the item is then not touched here.
// The same convention holds for the out point and the media duration.
void ClipPreviewViewController::setInPointInSeconds(double seconds) {
  if (!item_) return;
  if (!(delegate_ && delegate_->setInPointInSeconds(seconds))) {
    // An in point later than the out point drops the out point: with out at 10, marking in at 12
    // clears out and then stores 12. Clearing first keeps the item from holding the two in the
    // wrong order. Equal points are kept, and an in point of -1.0 never triggers this.
    if (seconds > item_->outPointInSeconds() && item_->outPointInSeconds() >= 0.0) clearOutPoint();
    item_->setInPointInSeconds(seconds);
  }
  reflectTimingUIForItem();
}

void ClipPreviewViewController::setOutPointInSeconds(double seconds) {
  if (!item_) return;
  if (!(delegate_ && delegate_->setOutPointInSeconds(seconds))) {
    // Nobody else checks it here: an out point before the in point is refused.
    const double in = item_->inPointInSeconds();
    // Both values must be real points for a refusal. With in at 5, an out of 3 is refused and 5 is
    // accepted; -1.0 passes, so clearing works whatever the in point is.
    const bool beforeIn = seconds >= 0.0 && in >= 0.0 && seconds < in;
    if (!beforeIn) item_->setOutPointInSeconds(seconds);
  }
  // Runs after a refusal too, which puts the stored out point back in place of the typed text.
  reflectTimingUIForItem();
}

// Does not refresh the fields itself; mediaDurationFieldAction does so after calling it.
void ClipPreviewViewController::setMediaItemDuration(double seconds) {
  if (!item_) return;
  if (!(delegate_ && delegate_->setMediaItemDurationInSeconds(seconds))) item_->setMediaItemDurationInSeconds(seconds);
}

// Turns typed text into seconds, adding a signed entry to `base`. Text the formatter cannot read
// gives nullopt, after the fields have been set back to the item's values.
std::optional<double> ClipPreviewViewController::enteredSeconds(nodes::CVNTimeFormatter& formatter,
                                                                const std::string& text, double base) {
  // The keyboard types "=" and a key after the field's old text: the entry
  // starts at the last "=", and "=+" or "=-" is relative.
  std::string entry = text;
  // Old text "00:00:10:00" followed by "=+5" is cut to "=+5". Searching from the right matters
  // when the key pressed is itself "=", because "==" is then added and the second one starts the
  // entry.
  if (const auto marker = entry.rfind('='); marker != std::string::npos && marker > 0) entry.erase(0, marker);
  // Only the "=" before a sign is removed, so the formatter meets the sign first: "=+5" becomes
  // "+5", while "=5" is passed on as it is.
  if (entry.size() > 1 && entry[0] == '=' && (entry[1] == '+' || entry[1] == '-')) entry.erase(0, 1);
  const auto seconds = formatter.objectValueForEntry(entry);
  if (!seconds) {
    reflectTimingUIForItem();
    return std::nullopt;
  }
  if (!formatter.enteredValueIsSigned()) return seconds;
  // The flag is lowered once it has been used, so that it cannot make a later absolute entry
  // relative. With a base of 10 s, an entry read as -2 s returns 8 s.
  formatter.setEnteredValueIsSigned(false);
  return base + *seconds;
}

void ClipPreviewViewController::mediaDurationFieldAction(const std::string& text) {
  if (const auto seconds = enteredSeconds(formatterWithoutOffset_, text, item_ ? item_->mediaItemDurationInSeconds() : 0.0)) {
    setMediaItemDuration(*seconds);
  }
  reflectTimingUIForItem();
}

void ClipPreviewViewController::inPointTextFieldAction(const std::string& text) {
  const double before = itemResolvedInPointInSeconds();
  // An unset in point counts as 0.0 for relative entries; using its -1.0 would make "two seconds
  // more" land at 1 s.
  const auto seconds = enteredSeconds(formatterWithOffset_, text, std::max(before, 0.0));
  if (!seconds || !item_) return;
  setInPointInSeconds(*seconds);
  // The playhead moves only if the resolved point really changed, since the delegate may have
  // handled the entry without moving the point.
  if (itemResolvedInPointInSeconds() != before) goInPoint();
}

void ClipPreviewViewController::outPointTextFieldAction(const std::string& text) {
  const double before = itemResolvedOutPointInSeconds();
  // Without an out point, relative entries count from the end of the media: five seconds less on a
  // 60 s clip gives 55.
  const double base = before > 0.0 ? before : (item_ ? item_->mediaItemDurationInSeconds() : 0.0);
  const auto seconds = enteredSeconds(formatterWithOffset_, text, base);
  if (!seconds || !item_) return;
  setOutPointInSeconds(*seconds);
  // A refused out point leaves the resolved value equal to `before`, so the playhead stays where
  // it is.
  if (itemResolvedOutPointInSeconds() != before) goOutPoint();
}

void ClipPreviewViewController::currentPositionTextFieldAction(const std::string& text) {
  const auto seconds = enteredSeconds(formatterWithOffset_, text, currentPosition());
  if (!seconds) return;
  const double duration = playerView_ ? playerView_->itemDuration() : 0.0;
  // The inner max keeps the upper bound from falling below 0.0, because std::clamp is undefined
  // when its bounds are reversed.
  seekToTime(std::clamp(*seconds, 0.0, std::max(duration, 0.0)), true);
  // Reached only after a readable entry; otherwise the early return leaves the focus alone.
  if (controls_) controls_->focusPane();
}

// Segments are 0 for mark, 1 for go and 2 for clear, here and in the three actions like it; other
// numbers do nothing.
void ClipPreviewViewController::inPointSegmentedControlPushed(int segment) {
  if (segment == 0) markInPoint();
  if (segment == 1) goInPoint();
  if (segment == 2) clearInPoint();
}

void ClipPreviewViewController::outPointSegmentedControlPushed(int segment) {
  if (segment == 0) markOutPoint();
  if (segment == 1) goOutPoint();
  if (segment == 2) clearOutPoint();
}

// Mix points are written straight to the item, without asking the delegate as in and out points
// do. Going to a missing one falls back to the in point, and nextClipMixPointSegmentedButonAction
// falls back to the out point.
void ClipPreviewViewController::previousClipMixPointSegmentedButtonAction(int segment) {
  if (!item_) return;
  if (segment == 0) item_->setPreviousItemMixPointInSeconds(currentPosition());
  if (segment == 1) {
    if (item_->hasPreviousItemMixPoint()) {
      seekToTime(std::max(item_->previousItemMixPointInSeconds(), 0.0), true);
    } else {
      goInPoint();
    }
  }
  if (segment == 2) item_->clearPreviousItemMixPoint();
}

void ClipPreviewViewController::nextClipMixPointSegmentedButonAction(int segment) {
  if (!item_) return;
  if (segment == 0) item_->setNextItemMixPointInSeconds(currentPosition());
  if (segment == 1) {
    if (item_->hasNextItemMixPoint()) {
      seekToTime(std::max(item_->nextItemMixPointInSeconds(), 0.0), true);
    } else {
      goOutPoint();
    }
  }
  if (segment == 2) item_->clearNextItemMixPoint();
}

void ClipPreviewViewController::splitButtonPushed() {
  splitClipAtPosition(currentPosition());
  // The delegate does the splitting and may have changed the item's points, so the fields are read
  // again.
  reflectTimingUIForItem();
}

void ClipPreviewViewController::splitClipAtPosition(double seconds) {
  if (delegate_) delegate_->splitAtTime(seconds);
}

void ClipPreviewViewController::setShowOverridenInOutPointCheckbox(bool show) {
  // The flag does more than show the checkbox: goInPoint and goOutPoint read the overriden points
  // while it is set. It is stored even when no controls are attached.
  overridenInOutMode_ = show;
  if (controls_) controls_->setHidden(ClipPreviewControl::OverridenInOutPointCheckBox, !show);
}

void ClipPreviewViewController::inOutPointCheckBoxAction(bool checked) {
  if (delegate_) delegate_->setHasOverridenInOutPoint(checked);
}

// Reads item_ without a check, as does isTimed, so callers must make sure there is an item. A
// network stream counts as live only when the item says it is streamed.
bool ClipPreviewViewController::isLive() const {
  const std::int32_t type = item_->itemType();
  return type == kClipPreviewLiveSource || type == kClipPreviewLiveInput ||
         (type == kClipPreviewNetworkStream && item_->isStreamed());
}

bool ClipPreviewViewController::isTimed() const { return !isLive() && item_->itemType() != kClipPreviewStillImage; }

void ClipPreviewViewController::setEnabled(ClipPreviewControl control, bool enabled) {
  if (controls_) controls_->setEnabled(control, enabled);
}

void ClipPreviewViewController::updateControlsEnabledStates() {
  // Lowered before the early return, so with no item the keyboard cannot mark or clear points.
  inOutFieldsEnabled_ = false;
  if (!item_) return;
  const bool prevent = delegate_ && delegate_->shouldPreventInOutDurationModifications();
  const bool overrideShown = delegate_ && delegate_->shouldShowOverridenInOutPointCheckbox();
  const bool overriden = item_->hasOverridenInOutPoint().value_or(false);
  const bool live = isLive();
  const bool exists = resolvedURLExists();
  const bool timed = isTimed();
  // When the override checkbox is offered, the timing can be edited only while the item has
  // overriden points.
  const bool editable = overrideShown ? overriden : true;
  const bool inOutEnabled = timed && editable && !prevent;
  // The opposite of inOutEnabled in `timed`: a clip is trimmed by its points, while a still image
  // or live item has only a duration to set. The two are never enabled together.
  const bool durationEnabled = !timed && editable && !prevent;
  // The buttons also need the file to exist. For an offline clip the points can still be typed,
  // but not marked, cleared or split with the buttons.
  const bool marksEnabled = inOutEnabled && exists;

  setEnabled(ClipPreviewControl::PlayPauseButton, live || exists);
  setEnabled(ClipPreviewControl::InPointField, inOutEnabled);
  setEnabled(ClipPreviewControl::OutPointField, inOutEnabled);
  setEnabled(ClipPreviewControl::MediaDurationField, durationEnabled);
  for (ClipPreviewControl control : {ClipPreviewControl::InPointMark, ClipPreviewControl::InPointClear,
                                     ClipPreviewControl::OutPointMark, ClipPreviewControl::OutPointClear,
                                     ClipPreviewControl::SplitButton}) {
    setEnabled(control, marksEnabled);
  }
  // Going to a point changes nothing in the item, so it stays enabled when editing is prevented.
  setEnabled(ClipPreviewControl::InPointGo, timed && exists);
  setEnabled(ClipPreviewControl::OutPointGo, timed && exists);
  inOutFieldsEnabled_ = inOutEnabled;
}

// Returns true when the key is consumed, which includes editing keys pressed while editing is
// disabled. False leaves the key to the caller.
bool ClipPreviewViewController::handleKeyDownWithEvent(const ClipPreviewKey& key) {
  if (key.kind != ClipPreviewKey::Kind::Character) {
    const bool left = key.kind == ClipPreviewKey::Kind::LeftArrow;
    if (key.option) {
      left ? goInPoint() : goOutPoint();
      return true;
    }
    const double step = key.shift ? kOneSecond : frameDurationSeconds();
    const double target = currentPosition() + (left ? -step : step);
    // The direction comes from the key, not from comparing positions: at 0.0 the left arrow has a
    // target of 0.0, which a comparison would not call backwards.
    seekToTime(target <= 0.0 ? 0.0 : target, true, left);
    return true;
  }
  if (key.characters.size() != 1) return false;
  const char c = platform::asciiLowerCased(key.characters[0]);
  // The cast is needed because std::isdigit is undefined for negative char values.
  if (c == '=' || c == '+' || c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
    // Typing "5" adds "=5", an absolute time, and "+" adds "=+", a relative one; enteredSeconds
    // later takes the entry from that "=".
    if (controls_) controls_->focusCurrentPositionField(std::string("=") + c);
    return true;
  }
  if (c == ' ') {
    playPauseButtonAction();
    return true;
  }
  if (c == 'i' || c == 'o') {
    const bool in = c == 'i';
    // Shift goes to the point, option clears it and neither marks it. Shift is tested first, so it
    // wins when both are held, and it works even when the points cannot be edited.
    if (key.shift) {
      in ? goInPoint() : goOutPoint();
    } else if (inOutFieldsEnabled_) {
      if (key.option) {
        in ? clearInPoint() : clearOutPoint();
      } else {
        in ? markInPoint() : markOutPoint();
      }
    }
    return true;
  }
  if (c == 'x' && key.option) {
    if (inOutFieldsEnabled_) {
      clearInPoint();
      clearOutPoint();
    }
    return true;
  }
  return false;
}

void ClipPreviewViewController::playHeadTextFieldDidBecomeFirstResponder() {
  // The rate is checked first because toggling a paused player would start it. fabs makes reverse
  // playback count as playing.
  if (playerView_ && std::fabs(playerView_->rate()) > kPausedRate) playerView_->togglePlayPause();
}

}  // namespace app
