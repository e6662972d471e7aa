/*
 * Fixes the boxes of a piece of text at construction, then places its bitmap, draws it and tells
 * whether a time falls inside its animations. Both constructors end in setup(), which takes the
 * ink box and the typographic box from the line, or replaces them with those of a scaled smile.
 * The frame methods and drawInContext() work from these boxes. replaceString() swaps the string
 * and the line but leaves the boxes, so new text is drawn in the space measured before, and the
 * component stays dirty until the next draw.
 */
#include "graphics/items/text/layout/CVNTextComponent.h"

#include <algorithm>
#include <limits>

#include "foundation/geometry/RectEdges.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/text/layout/CVNClockComponent.h"

namespace graphics::items {
namespace {

constexpr double kNoEnd = 9999999999.0;

}  // namespace

std::shared_ptr<CVNTextComponent> CVNTextComponent::textComponentFromAttributedString(
    const CVNAttributedString& string, const CVNSmilesDict& smiles) {
  const icu::UnicodeString& text = string.string();
  if (text.indexOf(icu::UnicodeString(u"<#Time#>")) >= 0 || text.indexOf(icu::UnicodeString(u"<#ShortTime#>")) >= 0) {
    return CVNClockComponent::clockComponentWithAttributedString(string);
  }
  return std::make_shared<CVNTextComponent>(string, nullptr, smiles);
}

std::shared_ptr<CVNTextComponent> CVNTextComponent::textComponentWithAttributedString(
    CVNAttributedString string, std::shared_ptr<const CVNTextLineLayout> line, const CVNSmilesDict& smiles) {
  return std::make_shared<CVNTextComponent>(std::move(string), std::move(line), smiles);
}

// line_ is declared after attributedString_, so the fallback layout reads the member already
// filled, not the moved-from parameter. A given line must belong to the same string; nothing here
// compares them.
CVNTextComponent::CVNTextComponent(CVNAttributedString string, std::shared_ptr<const CVNTextLineLayout> line,
                                   const CVNSmilesDict& smiles)
    : attributedString_(std::move(string)), line_(line ? std::move(line) : CVNTextLineLayout::create(attributedString_)) {
  setup(smiles);
}

CVNTextComponent::CVNTextComponent(MeasureOnly, const CVNAttributedString& measured)
    : attributedString_(measured), line_(CVNTextLineLayout::create(measured)) {
  setup({});
}

void CVNTextComponent::setup(const CVNSmilesDict& smiles) {
  imageBoundsWithStroke_ = lineImageBoundsWithStrokeUsingLine(line_.get(), attributedString_);
  if (line_) lineBounds_ = line_->typographicBounds();
  if (smiles.empty()) return;
  auto found = smiles.find(attributedString_.utf8());
  if (found == smiles.end() || !found->second) return;
  linkedItem_ = found->second;
  const foundation::Size natural = linkedItem_->naturalSize();
  const double w = natural.width;
  const double h = natural.height;
  const double a = line_ ? line_->ascent() : 0;
  const double d = line_ ? line_->descent() : 0;
  if (w == 0 || h == 0) {
    // An item without extent takes no room, and the divisions by h below are not reached.
    lineBounds_.size = {0, 0};
  } else if (linkedItem_->alignUsingBaseline()) {
    const double b = linkedItem_->baselineOffset();
    // The largest height s that fits both above and below the baseline. With a = 12, d = 4, h = 20
    // and b = 10, the part below is the tighter one (0.5 >= 0.25): s = 8, with 4 below. With b = 2
    // the ascent decides: s = 12 * 20 / 18, about 13.3.
    const double s = (b / h >= d / (a + d)) ? d * h / b : a * h / (h - b);
    lineBounds_.size = {w * s / h, s};
    lineBounds_.origin.y = -s * b / h;
  } else {
    lineBounds_.size = {w * (a + d) / h, a + d};
  }
  // With both boxes equal, textureFrame() puts the smile's left edge exactly at origin_.x.
  imageBoundsWithStroke_ = lineBounds_;
}

foundation::Rect CVNTextComponent::lineImageBoundsWithStrokeUsingLine(const CVNTextLineLayout* line,
                                                                     const CVNAttributedString& string) {
  if (line == nullptr) return {};
  const double w = string.empty() ? 0 : string.attributesAtIndex(0).strokeWidth;
  foundation::Rect r = line->imageBounds();
  // Inset by (w - 2, w - 5): a negative stroke width widens the box.
  const double dx = w - 2;
  // With w = -3, dx is -5 and dy is -8: the box grows by 10 across and 16 in height. Even w = 0
  // leaves 2 and 5 on each side.
  const double dy = w - 5;
  r.origin.x += dx;
  r.origin.y += dy;
  r.size.width = std::max(0.0, r.size.width - 2 * dx);
  r.size.height = std::max(0.0, r.size.height - 2 * dy);
  return r;
}

CVNAttributedString CVNTextComponent::attributedString() const {
  std::lock_guard guard(mutex_);
  return attributedString_;
}

std::string CVNTextComponent::string() const {
  std::lock_guard guard(mutex_);
  return attributedString_.utf8();
}

std::shared_ptr<const CVNTextLineLayout> CVNTextComponent::line() const {
  std::lock_guard guard(mutex_);
  return line_;
}

bool CVNTextComponent::isDirty() const {
  std::lock_guard guard(mutex_);
  return isDirty_;
}

void CVNTextComponent::replaceString(const CVNAttributedString& string) {
  // Laid out before the lock is taken, so a running draw does not wait for it; string and line
  // then change together.
  auto line = CVNTextLineLayout::create(string);
  std::lock_guard guard(mutex_);
  attributedString_ = string;
  line_ = std::move(line);
  isDirty_ = true;
}

foundation::Rect CVNTextComponent::textureFrame() const {
  const foundation::Rect& I = imageBoundsWithStroke_;
  return {{origin_.x + minX(I) - minX(lineBounds_), origin_.y + minY(I) + baseLineOffset_}, I.size};
}

foundation::Rect CVNTextComponent::stringFrame() const {
  const foundation::Rect& I = imageBoundsWithStroke_;
  return {{origin_.x + minX(I), origin_.y + minY(I)}, lineBounds_.size};
}

foundation::Point CVNTextComponent::textOffset() const {
  const foundation::Rect frame = textureFrame();
  return {frame.origin.x - origin_.x, frame.origin.y - origin_.y};
}

void CVNTextComponent::drawInContext(cairo_t* context) {
  std::lock_guard guard(mutex_);
  // Cleared under the lock held for the whole draw, so a replaceString() that waits for it marks
  // the component dirty again afterwards.
  isDirty_ = false;
  if (attributedString_.empty() || !line_) return;
  const foundation::Rect& I = imageBoundsWithStroke_;
  double tx = -minX(I);
  if (hAlign_ == 1 || hAlign_ == 2) {
    cairo_surface_t* target = cairo_get_target(context);
    const double bitmapWidth = cairo_image_surface_get_width(target);
    // The shown string's own box, not the measured one's: a "1" has a wider
    // side bearing than the "8" measured, and would otherwise overshoot the right edge.
    const foundation::Rect shown = lineImageBoundsWithStrokeUsingLine(line_.get(), attributedString_);
    // In a bitmap 50 wide, a shown box 20 wide with minX -3 gives tx = 33 for right alignment, so
    // the box spans 30 to 50; centred, tx is 18.
    tx = (hAlign_ == 1 ? bitmapWidth - shown.size.width : (bitmapWidth - shown.size.width) / 2) - minX(shown);
  }
  // Our surface grows downwards: the baseline sits minY(I) above the bitmap's bottom.
  line_->draw(context, tx, I.size.height + minY(I));
  cairo_surface_flush(cairo_get_target(context));
}

void CVNTextComponent::addKeyFrameAnimation(std::shared_ptr<CVNKeyFrameAnimation> animation) {
  if (!animation) return;
  std::lock_guard guard(animationsMutex_);
  // An animation with the same key replaces the stored one, which may have set the earliest begin
  // or latest end, so both are searched anew. For spans 2 to 5 and 4 to 9, the begin is 2 and the
  // duration 7.
  animations_[animation->key()] = std::move(animation);
  double begin = kNoEnd;
  double end = 0;
  for (const auto& [key, stored] : animations_) {
    begin = std::min(begin, stored->beginTime());
    end = std::max(end, stored->beginTime() + stored->duration());
  }
  duration_ = end - begin;
  beginTime_ = std::max(begin, 0.0);
}

std::map<std::string, std::shared_ptr<CVNKeyFrameAnimation>> CVNTextComponent::animations() const {
  std::lock_guard guard(animationsMutex_);
  return animations_;
}

double CVNTextComponent::beginTime() const {
  std::lock_guard guard(animationsMutex_);
  return beginTime_;
}

double CVNTextComponent::duration() const {
  std::lock_guard guard(animationsMutex_);
  return duration_;
}

double CVNTextComponent::endTime() const {
  std::lock_guard guard(animationsMutex_);
  return beginTime_ + duration_;
}

int CVNTextComponent::compareWithTime(double time) const { return compareWithTime(time, 0, 0); }

int CVNTextComponent::compareWithTime(double time, double toleranceBefore, double toleranceAfter) const {
  // Both limits count as inside. endTime() and beginTime() each take animationsMutex_, which is
  // not recursive, so it must not be held here.
  if (time - toleranceBefore > endTime()) return -1;
  if (beginTime() > time + toleranceAfter) return 1;
  return 0;
}

}  // namespace graphics::items
