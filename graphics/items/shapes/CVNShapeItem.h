#pragma once
// CVNShapeItem: a rectangle, rounded rectangle, ellipse or regular polygon,
// filled clear, with a colour, or with a linear or radial gradient, and
// outlined with a stroke of a width, colour, cap, join and dash pattern. Its
// content is drawn with cairo on the item's own drawing queue, from a copy
// of its values taken under the item's property lock; only the setters that
// change the picture (and a change of size or of the gradient) redraw.
//
// Element "shape" in the project file. Threads: set on the main thread (the
// editor, undo, the reader); the values are read and written under
// itemPropertyLock(), so a drawing sees them whole.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/shapes/CVNGradient.h"
#include "graphics/items/shapes/ShapeDrawing.h"
#include "platform/media/PixelBuffer.h"

namespace graphics::items {

class CVNShapeItem : public CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;
  ~CVNShapeItem() override;

  // Lets project files, the pasteboard and copies make shapes.
  static void registerItemClass();
  // The four item defaults of shapes (never overwriting).
  static void registerDefaults();

  std::string CGItemTypeKey() const override { return "shape"; }
  std::string defaultDisplayName() const override { return "Shape Item"; }
  void writeXMLChildren(pugi::xml_node element) const override;
  const platform::KeyTable& keyTable() const override;
  // A null value for a length ("linePatternDash…", "linePatternGap…",
  // "cornerRadius", "strokeWidth") sets 0.
  using CVNCGItem::setValue;
  void setValue(const platform::Value& value, const platform::KeyDescription& key) override;
  const std::vector<std::string>& keysForValuesToObserveForUndo() const override;
  static std::optional<std::string> presentablePropertyNameForKey(std::string_view key);
  std::optional<std::string> presentablePropertyName(std::string_view key) const override {
    return presentablePropertyNameForKey(key);
  }

  // A new size redraws; a move does not. The natural size follows the frame.
  void setFrameAnchorPoint(foundation::Rect frame, foundation::Point anchorPoint) override;
  // Draws from a copy of the values taken now.
  void updateTexture() override;
  // The frame's size at the origin, inset by half the stroke width.
  foundation::Rect rect() const;

  static std::uint64_t shapeTypeFromString(std::string_view text);
  static std::string stringFromShapeType(std::uint64_t type);
  static std::uint64_t fillTypeFromString(std::string_view text);
  static std::string stringFromFillType(std::uint64_t type);

  std::uint64_t shapeType() const;
  void setShapeType(std::uint64_t type);
  std::uint64_t fillType() const;
  // A gradient fill makes the fill gradient linear or radial to match.
  void setFillType(std::uint64_t type);
  foundation::Color fillColor() const override;
  void setFillColor(const foundation::Color& color) override;
  foundation::Color strokeColor() const;
  void setStrokeColor(const foundation::Color& color);
  // Owned by the item and never replaced by it; its changes redraw.
  std::shared_ptr<CVNGradient> fillGradient() const;
  void setFillGradient(std::shared_ptr<CVNGradient> gradient);
  // A picture kept for whoever set it: never drawn, never saved, no redraw.
  std::shared_ptr<platform::media::PixelBuffer> fillImage() const;
  void setFillImage(std::shared_ptr<platform::media::PixelBuffer> image);
  // NaN and negative widths and radii are stored as 0.
  double strokeWidth() const;
  void setStrokeWidth(double width);
  double cornerRadius() const;
  // A radius above 0 also makes the shape a rounded rectangle.
  void setCornerRadius(double radius);
  std::uint32_t polygonSideCount() const;
  void setPolygonSideCount(std::uint32_t count);
  std::int32_t lineCap() const;
  void setLineCap(std::int32_t cap);
  std::int32_t lineJoin() const;
  void setLineJoin(std::int32_t join);
  bool useStrokePattern() const;
  void setUseStrokePattern(bool use);
  std::uint64_t dashCount() const;
  void setDashCount(std::uint64_t count);
  std::array<double, kStrokePatternLength> linePattern() const;
  // One length of the pattern (0 to 5: dash 1, gap 1, … gap 3); a set also
  // makes the dash count cover it (dash 1 and gap 1 both give 2) and redraws.
  double linePatternLength(std::size_t index) const;
  void setLinePatternLength(std::size_t index, double length);
  // "0" when the pattern is off, else all six lengths as the file writes them.
  std::string strokePatternString() const;
  // Lengths joined by "-"; the pattern is on when one of them is above 0.
  void setStrokePatternString(std::string_view text);

  // What a drawing now would draw.
  ShapeDrawing drawingSnapshot() const;

 protected:
  void init() override;
  std::optional<platform::Error> initWithXMLElement(const pugi::xml_node& element, ItemProject* project) override;

 private:
  // Stores `value` in `field`, announcing `key`.
  template <typename T>
  void setStored(const char* key, T& field, const T& value);
  // The same, redrawing; an equal value changes nothing.
  template <typename T>
  void setRedrawing(const char* key, T& field, const T& value);
  void observeGradient();

  std::uint64_t shapeType_ = kShapeTypeRectangle;  // guarded by itemPropertyLock()
  std::uint64_t fillType_ = kShapeFillColor;       // guarded by itemPropertyLock()
  foundation::Color fillColor_;                    // guarded by itemPropertyLock()
  foundation::Color strokeColor_;                  // guarded by itemPropertyLock()
  std::shared_ptr<CVNGradient> fillGradient_;      // guarded by itemPropertyLock()
  platform::ObservationToken gradientObservation_;
  std::shared_ptr<platform::media::PixelBuffer> fillImage_;  // guarded by itemPropertyLock()
  double strokeWidth_ = 0;                         // guarded by itemPropertyLock()
  double cornerRadius_ = 25.0;                     // guarded by itemPropertyLock()
  std::uint32_t polygonSideCount_ = 3;             // guarded by itemPropertyLock()
  std::int32_t lineCap_ = 0;                       // guarded by itemPropertyLock()
  std::int32_t lineJoin_ = 0;                      // guarded by itemPropertyLock()
  std::array<double, kStrokePatternLength> linePattern_{};  // guarded by itemPropertyLock()
  std::uint64_t dashCount_ = 0;                    // guarded by itemPropertyLock()
  bool useStrokePattern_ = false;                  // guarded by itemPropertyLock()
};

}  // namespace graphics::items
