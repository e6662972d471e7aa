#pragma once
// CVNTextComponent: one piece of a text line (a word with the blanks after
// it, a time token, a smile), its laid-out line, its bounds, its place inside
// the text item, its animation timing; it draws itself into the cairo
// surface of the sub item that shows it.
//
// Geometry uses y growing upwards with the baseline at 0 (see
// CVNTextLineLayout). Threads: the string, the line and the dirty mark are
// guarded by one mutex (drawing runs on the sub item's drawing queue, clock
// updates on the render thread); the animations by their own.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/geometry/Geometry.h"
#include "graphics/items/animation/CVNKeyFrameAnimation.h"
#include "graphics/items/render/CVNCoreGraphicContext.h"
#include "graphics/items/text/layout/CVNAttributedString.h"
#include "graphics/items/text/layout/CVNTextLineLayout.h"

namespace graphics::items {

class CVNCGItem;
// Smiles: token text (UTF-8) → the item shown in its place.
using CVNSmilesDict = std::map<std::string, std::shared_ptr<CVNCGItem>>;

class CVNTextComponent : public CVNCGDrawableObject {
 public:
  // A clock component when the string holds a time token, else a plain one.
  static std::shared_ptr<CVNTextComponent> textComponentFromAttributedString(const CVNAttributedString& string,
                                                                             const CVNSmilesDict& smiles);
  static std::shared_ptr<CVNTextComponent> textComponentWithAttributedString(
      CVNAttributedString string, std::shared_ptr<const CVNTextLineLayout> line, const CVNSmilesDict& smiles);

  CVNTextComponent(CVNAttributedString string, std::shared_ptr<const CVNTextLineLayout> line,
                   const CVNSmilesDict& smiles);
  ~CVNTextComponent() override = default;

  CVNAttributedString attributedString() const;
  std::string string() const;
  std::shared_ptr<const CVNTextLineLayout> line() const;
  foundation::Rect lineBounds() const { return lineBounds_; }
  foundation::Rect lineImageBoundsWithStroke() const { return imageBoundsWithStroke_; }
  std::shared_ptr<CVNCGItem> linkedItem() const { return linkedItem_; }

  foundation::Point origin() const { return origin_; }
  void setOriginX(double x) { origin_.x = x; }
  void setOriginY(double y) { origin_.y = y; }
  double baseLineOffset() const { return baseLineOffset_; }
  void setBaseLineOffset(double offset) { baseLineOffset_ = offset; }
  std::uint8_t hAlign() const { return hAlign_; }
  void setHAlign(std::uint8_t hAlign) { hAlign_ = hAlign; }
  bool isDirty() const;

  // Where the texture sits inside the text item, and the advance rectangle.
  foundation::Rect textureFrame() const;
  foundation::Rect bounds() const { return textureFrame(); }
  foundation::Rect stringFrame() const;
  foundation::Point textOffset() const;
  double stringWidth() const { return lineBounds_.size.width; }

  // Left, right (1) or centre (2) inside the bitmap; the baseline where the
  // measured image bounds put it. Nothing without a string.
  void drawInContext(cairo_t* context) override;

  void addKeyFrameAnimation(std::shared_ptr<CVNKeyFrameAnimation> animation);
  std::map<std::string, std::shared_ptr<CVNKeyFrameAnimation>> animations() const;
  double beginTime() const;
  double duration() const;
  double endTime() const;
  // -1 past the end, 1 before the beginning, 0 inside.
  int compareWithTime(double time) const;
  int compareWithTime(double time, double toleranceBefore, double toleranceAfter) const;
  virtual void prepareForTime(double) {}
  // Its string changes with the wall time, so each frame must show the drawing of its own time.
  virtual bool followsWallTime() const { return false; }

  // The ink bounds of `line`, grown by the stroke width of the string's
  // first character (2 + |w| across, 5 + |w| up and down for a negative w).
  static foundation::Rect lineImageBoundsWithStrokeUsingLine(const CVNTextLineLayout* line,
                                                             const CVNAttributedString& string);

 protected:
  struct MeasureOnly {};
  // For subclasses that measure one string and show others in its box.
  CVNTextComponent(MeasureOnly, const CVNAttributedString& measured);
  void replaceString(const CVNAttributedString& string);  // the bounds stay

  mutable std::mutex mutex_;

 private:
  void setup(const CVNSmilesDict& smiles);

  CVNAttributedString attributedString_;             // guarded by mutex_
  std::shared_ptr<const CVNTextLineLayout> line_;    // guarded by mutex_
  bool isDirty_ = true;                              // guarded by mutex_
  foundation::Rect lineBounds_;
  foundation::Rect imageBoundsWithStroke_;
  foundation::Point origin_;
  double baseLineOffset_ = 0;
  std::uint8_t hAlign_ = 0;
  std::shared_ptr<CVNCGItem> linkedItem_;

  mutable std::mutex animationsMutex_;
  std::map<std::string, std::shared_ptr<CVNKeyFrameAnimation>> animations_;  // guarded by animationsMutex_
  double beginTime_ = 0;                                                     // guarded by animationsMutex_
  double duration_ = 0;                                                      // guarded by animationsMutex_
};

}  // namespace graphics::items
