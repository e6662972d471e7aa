/*
 * Stores the look of a vector shape and carries it to the renderer, to key-based editing and undo,
 * and to and from XML. Most setters go through setStored, which announces the key, or
 * setRedrawing, which also skips equal values and calls updateTexture. That method copies the
 * fields with drawingSnapshot and gives the renderer a block that draws from the copy alone; the
 * XML writer uses the same snapshot. The fields share itemPropertyLock(), which has to be
 * re-entrant because updateTexture, drawingSnapshot and rect take it inside one another. init()
 * must run before the fill type or gradient is used, since it creates the gradient.
 */
#include "graphics/items/shapes/CVNShapeItem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "foundation/geometry/ColorAdditions.h"
#include "graphics/items/ItemLog.h"
#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/base/ItemKeyHelpers.h"
#include "graphics/items/base/LenientText.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/Diagnostics.h"

namespace graphics::items {

namespace {

// registerDefaults writes under these keys and init() reads them back, so both must go on using
// the same constants.
constexpr const char* kFillTypeDefault = "CVNShapeFillType";
constexpr const char* kFillColorDefault = "CVNShapeFillColor";
constexpr const char* kFillGradientDefault = "CVNShapeFillGradient";
constexpr const char* kStrokeColorDefault = "CVNShapeStrokeColor";

// The position here is the index into linePattern_: even entries are dashes, odd ones gaps, so
// index 3 is "linePatternGap2". Reordering the names would attach the keys to other lengths.
constexpr std::array<const char*, kStrokePatternLength> kPatternKeys{
    "linePatternDash1", "linePatternGap1", "linePatternDash2", "linePatternGap2", "linePatternDash3", "linePatternGap3"};

// One row serves both directions, number to name and name to number. The names are written to
// project files, so renaming one stops existing files from matching it.
struct KindName {
  std::uint64_t value;
  const char* name;
};
// "polygon" is ours: files without it keep reading as before.
constexpr std::array<KindName, 4> kShapeNames{{{kShapeTypeRectangle, "rectangle"},
                                               {kShapeTypeRoundedRectangle, "roundedRectangle"},
                                               {kShapeTypeEllipse, "ellipse"},
                                               {kShapeTypePolygon, "polygon"}}};
constexpr std::array<KindName, 4> kFillNames{{{kShapeFillClear, "clearColor"},
                                              {kShapeFillColor, "color"},
                                              {kShapeFillLinearGradient, "linearGradient"},
                                              {kShapeFillRadialGradient, "radialGradient"}}};

void warn(const std::string& message) { platform::reportDiagnostic(platform::DiagnosticLevel::Warning, message); }

// NaN needs its own test because NaN < 0 is false. So -3 and NaN both become 0, while 2.5 passes
// unchanged. Storing no NaN also lets the equality check in setRedrawing work for widths and
// radii.
double length(double value) { return std::isnan(value) || value < 0 ? 0.0 : value; }

// Writes six decimals, so 2.5 becomes "2.500000".
std::string fixed(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

// Keeps a missing attribute (nullopt) apart from one that is present but empty. The view points
// into the XML document's own text, so it must not be kept after the document is changed or freed.
std::optional<std::string_view> optionalAttribute(const pugi::xml_node& element, const char* name) {
  const pugi::xml_attribute found = element.attribute(name);
  if (!found) return std::nullopt;
  return std::string_view(found.value());
}

// The casts to CVNShapeItem are unchecked, so this table may only be applied to shape items;
// keyTable() hands it out for them.
platform::KeyTable makeShapeKeyTable(const platform::KeyTable& base) {
  using platform::property;
  platform::KeyTable keys(&base);
  keys.add(property("shapeType", &CVNShapeItem::shapeType, &CVNShapeItem::setShapeType));
  keys.add(property("fillType", &CVNShapeItem::fillType, &CVNShapeItem::setFillType));
  keys.add(colorKey("fillColor", &CVNShapeItem::fillColor, &CVNShapeItem::setFillColor));
  keys.add(colorKey("strokeColor", &CVNShapeItem::strokeColor, &CVNShapeItem::setStrokeColor));
  platform::KeyDescription gradient;
  gradient.name = "fillGradient";
  // Gives a borrowed pointer: the temporary shared pointer ends with this call, and the gradient
  // lives on because the item holds it.
  gradient.object = [](const platform::ObservableObject& object) -> platform::ObservableObject* {
    return static_cast<const CVNShapeItem&>(object).fillGradient().get();
  };
  keys.add(std::move(gradient));
  keys.add(property("strokeWidth", &CVNShapeItem::strokeWidth, &CVNShapeItem::setStrokeWidth));
  keys.add(property("cornerRadius", &CVNShapeItem::cornerRadius, &CVNShapeItem::setCornerRadius));
  keys.add(property("polygonSideCount", &CVNShapeItem::polygonSideCount, &CVNShapeItem::setPolygonSideCount));
  keys.add(property("lineCap", &CVNShapeItem::lineCap, &CVNShapeItem::setLineCap));
  keys.add(property("lineJoin", &CVNShapeItem::lineJoin, &CVNShapeItem::setLineJoin));
  keys.add(property("useStrokePattern", &CVNShapeItem::useStrokePattern, &CVNShapeItem::setUseStrokePattern));
  keys.add(property("dashCount", &CVNShapeItem::dashCount, &CVNShapeItem::setDashCount));
  platform::KeyDescription pattern = property("strokePatternString", &CVNShapeItem::strokePatternString,
                                              &CVNShapeItem::setStrokePatternString);
  // The string is "0" or the lengths depending on useStrokePattern, so it is declared as depending
  // on that key as well as on the dash count.
  pattern.affectingKeyPaths = {"useStrokePattern", "dashCount"};
  keys.add(std::move(pattern));
  for (std::size_t index = 0; index < kStrokePatternLength; ++index) {
    platform::KeyDescription key;
    key.name = kPatternKeys[index];
    key.type = platform::Value::Type::Real;
    // The index is captured by value, as the loop variable is gone by the time the getter or
    // setter runs.
    key.getter = [index](const platform::ObservableObject& object) {
      return platform::Value(static_cast<const CVNShapeItem&>(object).linePatternLength(index));
    };
    // A value that holds no number is ignored here; a null is turned into 0 earlier, in setValue.
    key.setter = [index](platform::ObservableObject& object, const platform::Value& value) {
      if (auto number = value.real()) static_cast<CVNShapeItem&>(object).setLinePatternLength(index, *number);
    };
    // Setting the whole pattern string replaces all the lengths at once, so each single length is
    // declared as depending on it.
    key.affectingKeyPaths = {"strokePatternString"};
    keys.add(std::move(key));
  }
  return keys;
}

}  // namespace

CVNShapeItem::~CVNShapeItem() = default;

// The name has to equal what CGItemTypeKey() returns, or a saved shape would not be matched with
// this class.
void CVNShapeItem::registerItemClass() { CVNCGItemFactory::registerItemClass<CVNShapeItem>("shape"); }

void CVNShapeItem::registerDefaults() {
  CVNGradient::registerDefaults();
  registerDefaultValue(platform::Value("color"), kFillTypeDefault);
  // The divisor is a double, so the components come out as about 0.114, 0.220 and 0.573;
  // whole-number division would make all three 0.
  registerDefaultValue(
      platform::Value(foundation::dictionaryRepresentation(foundation::Color::calibratedRGB(29 / 255.0, 56 / 255.0,
                                                                                            146 / 255.0, 1.0))),
      kFillColorDefault);
  registerDefaultValue(platform::Value(CVNGradient().dictionaryRepresentation()), kFillGradientDefault);
  registerDefaultValue(platform::Value(foundation::dictionaryRepresentation(defaultSelectionStrokeColor())),
                       kStrokeColorDefault);
}

// The base is set up first, then the defaults are registered, because the reads below depend on
// them. This work cannot sit in the constructor: observeGradient needs weak_from_this(), which is
// empty until a shared pointer owns the item.
void CVNShapeItem::init() {
  CVNCGItem::init();
  registerDefaults();
  renderer().setInvertRB(true);
  renderer().setFragmentShaderOperation(1, false);
  // The factors are read, changed in one place and written back, so the others keep the values
  // they already had.
  auto blend = renderer().blendFactors();
  blend.sourceRGB = 1;
  renderer().setBlendFactors(blend);
  const auto colorDefault = [](const char* key) {
    const platform::Value value = defaultValueForKey(key);
    // The dictionary is reached through a pointer, so the value it came from is kept in a local
    // while it is read. A default that is no dictionary, or not a readable colour, gives light
    // grey.
    const platform::Dictionary* dictionary = value.dictionary();
    return dictionary ? foundation::colorFromDictionary(*dictionary).value_or(foundation::Color::lightGray())
                      : foundation::Color::lightGray();
  };
  const platform::Value fillTypeDefault = defaultValueForKey(kFillTypeDefault);
  const platform::Value gradientDefault = defaultValueForKey(kFillGradientDefault);
  {
    // The defaults were fetched before this point, so the lock covers only the assignments. The
    // fields are set directly, which announces no keys during setup.
    std::lock_guard guard(itemPropertyLock());
    shapeType_ = kShapeTypeRectangle;
    fillType_ = fillTypeFromString(fillTypeDefault.string() ? *fillTypeDefault.string() : std::string());
    fillColor_ = foundation::rgbaColor(colorDefault(kFillColorDefault));
    fillGradient_ = gradientDefault.dictionary() ? CVNGradient::initWithDictionary(*gradientDefault.dictionary())
                                                 : std::make_shared<CVNGradient>();
    strokeColor_ = foundation::rgbaColor(colorDefault(kStrokeColorDefault));
  }
  renderer().setRequiresCoreGraphicContext(true, true);
  // Stores the same type again for the setter's side effect: a default of "radialGradient" also
  // makes the new gradient radial.
  setFillType(fillType());
  observeGradient();
}

// Must run again whenever fillGradient_ is replaced, or redraws would follow the old gradient. The
// callback holds the item weakly: the item owns the token, so a strong reference could keep the
// item alive through its own observation.
void CVNShapeItem::observeGradient() {
  std::weak_ptr<CVNCGItem> weakSelf = weak_from_this();
  gradientObservation_ = fillGradient()->observeKey("gradientAppearance", [weakSelf](const platform::Value&,
                                                                                     const platform::Value&) {
    if (auto self = weakSelf.lock()) self->updateTexture();
  });
}

// Built on the first call and shared by all shapes. The base table is asked for by its qualified
// name, since a virtual call would come straight back here.
const platform::KeyTable& CVNShapeItem::keyTable() const {
  static const platform::KeyTable table = makeShapeKeyTable(CVNCGItem::keyTable());
  return table;
}

// Lets a cleared field in an editor mean 0. A null for "linePatternDash2", for instance, goes on
// as 0.0 and reaches setLinePatternLength(2, 0). Nulls for other keys go to the base unchanged.
void CVNShapeItem::setValue(const platform::Value& value, const platform::KeyDescription& key) {
  if (value.isNone() && (key.name.starts_with("linePatternDash") || key.name.starts_with("linePatternGap") ||
                         key.name.starts_with("cornerRadius") || key.name.starts_with("strokeWidth"))) {
    CVNCGItem::setValue(platform::Value(0.0), key);
    return;
  }
  CVNCGItem::setValue(value, key);
}

const std::vector<std::string>& CVNShapeItem::keysForValuesToObserveForUndo() const {
  static const std::vector<std::string> keys =
      undoKeysAdding(CVNCGItem::keysForValuesToObserveForUndo(),
                     {"fillColor", "strokeColor", "strokeWidth", "fillType", "cornerRadius", "lineCap", "lineJoin",
                      "useStrokePattern"});
  return keys;
}

// The transparent comparator std::less<> allows a lookup by string_view without building a string.
// Keys not listed are left to the base class.
std::optional<std::string> CVNShapeItem::presentablePropertyNameForKey(std::string_view key) {
  static const std::map<std::string, std::string, std::less<>> kNames{
      {"fillColor", "Fill Color"},       {"strokeColor", "Stroke Color"}, {"strokeWidth", "Stroke Width"},
      {"fillType", "Fill Type"},         {"cornerRadius", "Corner Radius"}, {"lineCap", "Line Cap"},
      {"lineJoin", "Line Join"},         {"useStrokePattern", "Stroke Pattern"}};
  if (auto found = kNames.find(key); found != kNames.end()) return found->second;
  return CVNCGItem::presentablePropertyNameForKey(key);
}

// Compares the stored size before and after the base call, not the requested frame, so whatever
// the base actually kept decides. Moving a 100 by 50 shape by 10 redraws nothing.
void CVNShapeItem::setFrameAnchorPoint(foundation::Rect frame, foundation::Point anchorPoint) {
  const foundation::Size before = this->frame().size;
  CVNCGItem::setFrameAnchorPoint(frame, anchorPoint);
  const foundation::Size after = this->frame().size;
  // NaN never equals itself, so it counts as a change.
  if (!(after.width == before.width) || !(after.height == before.height)) updateTexture();
  setNaturalSize(after);
}

void CVNShapeItem::updateTexture() {
  {
    // The lock spans both taking the snapshot and installing the block, so that an older snapshot
    // cannot replace a newer one. It is released before the base call. The block captures only the
    // copy, so it never reads the item while drawing.
    std::lock_guard guard(itemPropertyLock());
    renderer().setDrawingBlock([shape = drawingSnapshot()](cairo_t* context) { drawShape(context, shape); });
  }
  CVNCGItem::updateTexture();
}

// A stroke is centred on its path, so half of it falls outside; the inset keeps it within the
// frame. A 100 by 50 frame with a stroke of 4 gives origin (2, 2) and size 96 by 46. Nothing is
// clamped: a stroke of 60 would make the height -10.
foundation::Rect CVNShapeItem::rect() const {
  std::lock_guard guard(itemPropertyLock());
  const double inset = strokeWidth_ / 2;
  const foundation::Size size = frame().size;
  return {{inset, inset}, {size.width - 2 * inset, size.height - 2 * inset}};
}

// All fields are copied under one lock, so they belong to the same moment. A new field that
// affects the picture must be added here as well as to ShapeDrawing, or the drawing will not see
// it.
ShapeDrawing CVNShapeItem::drawingSnapshot() const {
  std::lock_guard guard(itemPropertyLock());
  ShapeDrawing shape;
  const foundation::Size tile = renderer().tileSize();
  // The tile height counts as soon as either tile dimension is set; only a 0 by 0 tile falls back
  // to the frame. A 64 by 64 tile gives 64, and no tile with a 100 by 50 frame gives 50.
  shape.surfaceHeight = tile.height != 0 || tile.width != 0 ? tile.height : frame().size.height;
  shape.rect = rect();
  shape.shapeType = shapeType_;
  shape.fillType = fillType_;
  shape.fillColor = fillColor_;
  if (fillGradient_) {
    shape.gradient = fillGradient_->gradient();
    shape.gradientAngle = fillGradient_->angle();
  }
  shape.strokeColor = strokeColor_;
  shape.strokeWidth = strokeWidth_;
  shape.cornerRadius = cornerRadius_;
  shape.polygonSideCount = polygonSideCount_;
  shape.lineCap = lineCap_;
  shape.lineJoin = lineJoin_;
  shape.useStrokePattern = useStrokePattern_;
  shape.linePattern = linePattern_;
  shape.dashCount = dashCount_;
  return shape;
}

// The match is exact and case-sensitive: "Ellipse" is unknown and gives a rectangle with a
// warning, so a bad name does not stop a file from loading.
std::uint64_t CVNShapeItem::shapeTypeFromString(std::string_view text) {
  for (const KindName& kind : kShapeNames) {
    if (text == kind.name) return kind.value;
  }
  warn("Invalid ShapeType: " + std::string(text));
  return kShapeTypeRectangle;
}

// setShapeType accepts any number, so an unknown one can get here; it is written under a name that
// shapeTypeFromString can read back.
std::string CVNShapeItem::stringFromShapeType(std::uint64_t type) {
  for (const KindName& kind : kShapeNames) {
    if (type == kind.value) return kind.name;
  }
  warn("No String for shape type: " + std::to_string(type));
  return "rectangle";
}

// Used for the stored default in init(); an unknown name becomes a plain colour fill, the same
// fallback as in stringFromFillType.
std::uint64_t CVNShapeItem::fillTypeFromString(std::string_view text) {
  for (const KindName& kind : kFillNames) {
    if (text == kind.name) return kind.value;
  }
  warn("No type for fillTypeString: " + std::string(text));
  return kShapeFillColor;
}

std::string CVNShapeItem::stringFromFillType(std::uint64_t type) {
  for (const KindName& kind : kFillNames) {
    if (type == kind.value) return kind.name;
  }
  warn("No String fro fill type: " + std::to_string(type));
  return "color";
}

// The lock is taken only inside the block, so it is not held by this method while
// changeValueForKey does its own work around the change. Equal values are announced too, and
// nothing is redrawn: callers that need a new picture call updateTexture afterwards.
template <typename T>
void CVNShapeItem::setStored(const char* key, T& field, const T& value) {
  changeValueForKey(key, [&] {
    std::lock_guard guard(itemPropertyLock());
    field = value;
  });
}

// The lock is dropped between the comparison and the store, which relies on setters being called
// from one thread. The redraw comes last so that its snapshot holds the new value.
template <typename T>
void CVNShapeItem::setRedrawing(const char* key, T& field, const T& value) {
  {
    std::lock_guard guard(itemPropertyLock());
    if (field == value) return;
  }
  setStored(key, field, value);
  updateTexture();
}

// Like the other getters, returns a copy made under the lock. Two getter calls may see different
// moments; use drawingSnapshot when several values must agree.
std::uint64_t CVNShapeItem::shapeType() const {
  std::lock_guard guard(itemPropertyLock());
  return shapeType_;
}

void CVNShapeItem::setShapeType(std::uint64_t type) {
  setStored("shapeType", shapeType_, type);
}

std::uint64_t CVNShapeItem::fillType() const {
  std::lock_guard guard(itemPropertyLock());
  return fillType_;
}

// Clear and colour fills leave the gradient untouched, so its settings are still there when a
// gradient fill is chosen again.
void CVNShapeItem::setFillType(std::uint64_t type) {
  setStored("fillType", fillType_, type);
  // The file names the gradient after its own type: keep it the fill's.
  if (type == kShapeFillLinearGradient || type == kShapeFillRadialGradient)
    fillGradient()->setIsLinear(type == kShapeFillLinearGradient);
}

foundation::Color CVNShapeItem::fillColor() const {
  std::lock_guard guard(itemPropertyLock());
  return fillColor_;
}

// The colour is converted first, so the comparison in setRedrawing is made between values in the
// stored form.
void CVNShapeItem::setFillColor(const foundation::Color& color) {
  setRedrawing("fillColor", fillColor_, foundation::rgbaColor(color));
}

foundation::Color CVNShapeItem::strokeColor() const {
  std::lock_guard guard(itemPropertyLock());
  return strokeColor_;
}

void CVNShapeItem::setStrokeColor(const foundation::Color& color) {
  setRedrawing("strokeColor", strokeColor_, foundation::rgbaColor(color));
}

// The caller shares the item's own gradient, not a copy, so editing it changes this shape.
std::shared_ptr<CVNGradient> CVNShapeItem::fillGradient() const {
  std::lock_guard guard(itemPropertyLock());
  return fillGradient_;
}

// Null is refused because setFillType and observeGradient use the gradient without a check. The
// observation is then moved to the new object.
void CVNShapeItem::setFillGradient(std::shared_ptr<CVNGradient> gradient) {
  if (!gradient) return;
  {
    std::lock_guard guard(itemPropertyLock());
    fillGradient_ = std::move(gradient);
  }
  observeGradient();
}

std::shared_ptr<platform::media::PixelBuffer> CVNShapeItem::fillImage() const {
  std::lock_guard guard(itemPropertyLock());
  return fillImage_;
}

void CVNShapeItem::setFillImage(std::shared_ptr<platform::media::PixelBuffer> image) {
  std::lock_guard guard(itemPropertyLock());
  fillImage_ = std::move(image);
}

double CVNShapeItem::strokeWidth() const {
  std::lock_guard guard(itemPropertyLock());
  return strokeWidth_;
}

// With a stored width of 0, setting -3 is first turned into 0, compares equal, and so neither
// announces nor redraws.
void CVNShapeItem::setStrokeWidth(double width) { setRedrawing("strokeWidth", strokeWidth_, length(width)); }

double CVNShapeItem::cornerRadius() const {
  std::lock_guard guard(itemPropertyLock());
  return cornerRadius_;
}

// The type is stored first because setShapeType does not redraw; the redraw for the radius then
// picks up both. A radius of 0 leaves the type alone, so a rounded rectangle stays one.
void CVNShapeItem::setCornerRadius(double radius) {
  radius = length(radius);
  if (radius > 0) setShapeType(kShapeTypeRoundedRectangle);
  setRedrawing("cornerRadius", cornerRadius_, radius);
}

std::uint32_t CVNShapeItem::polygonSideCount() const {
  std::lock_guard guard(itemPropertyLock());
  return polygonSideCount_;
}

void CVNShapeItem::setPolygonSideCount(std::uint32_t count) {
  setStored("polygonSideCount", polygonSideCount_, count);
}

std::int32_t CVNShapeItem::lineCap() const {
  std::lock_guard guard(itemPropertyLock());
  return lineCap_;
}

void CVNShapeItem::setLineCap(std::int32_t cap) { setRedrawing("lineCap", lineCap_, cap); }

std::int32_t CVNShapeItem::lineJoin() const {
  std::lock_guard guard(itemPropertyLock());
  return lineJoin_;
}

void CVNShapeItem::setLineJoin(std::int32_t join) { setRedrawing("lineJoin", lineJoin_, join); }

bool CVNShapeItem::useStrokePattern() const {
  std::lock_guard guard(itemPropertyLock());
  return useStrokePattern_;
}

// Only the flag changes; the lengths and the dash count are kept for when the pattern is turned on
// again.
void CVNShapeItem::setUseStrokePattern(bool use) { setRedrawing("useStrokePattern", useStrokePattern_, use); }

std::uint64_t CVNShapeItem::dashCount() const {
  std::lock_guard guard(itemPropertyLock());
  return dashCount_;
}

// Does not redraw by itself. setStrokePatternString relies on this, calling it between its other
// steps and redrawing once at the end.
void CVNShapeItem::setDashCount(std::uint64_t count) {
  setStored("dashCount", dashCount_, count);
}

std::array<double, kStrokePatternLength> CVNShapeItem::linePattern() const {
  std::lock_guard guard(itemPropertyLock());
  return linePattern_;
}

// An index past the last length reads as 0, and the setter ignores it.
double CVNShapeItem::linePatternLength(std::size_t index) const {
  std::lock_guard guard(itemPropertyLock());
  return index < kStrokePatternLength ? linePattern_[index] : 0.0;
}

void CVNShapeItem::setLinePatternLength(std::size_t index, double value) {
  if (index >= kStrokePatternLength) return;
  // Dash 1 and gap 1 both make a pair; each later length extends the count to itself.
  const std::uint64_t count = std::max<std::size_t>(2, index + 1);
  // Length and count change under one lock, so no snapshot pairs a new length with the old count.
  // Indexes 0 and 1 give a count of 2, index 3 gives 4 and index 5 gives 6. The pattern is not
  // switched on here.
  changeValueForKey(kPatternKeys[index], [&] {
    std::lock_guard guard(itemPropertyLock());
    linePattern_[index] = value;
    dashCount_ = count;
  });
  updateTexture();
}

// Passes all six lengths whatever dashCount_ is, whereas the XML writer passes only the dash
// count.
std::string CVNShapeItem::strokePatternString() const {
  std::lock_guard guard(itemPropertyLock());
  if (!useStrokePattern_) return "0";
  return CVNCoreGraphicsUtil::strokePatternStringWithPattern(linePattern_, kStrokePatternLength);
}

void CVNShapeItem::setStrokePatternString(std::string_view text) {
  std::array<double, kStrokePatternLength> pattern{};
  std::int64_t count = 0;
  CVNCoreGraphicsUtil::patternFromString(text, pattern, count);
  {
    std::lock_guard guard(itemPropertyLock());
    linePattern_ = pattern;
  }
  // A negative count is raised to 0 before the cast, because -1 would turn into the largest 64-bit
  // number.
  setDashCount(static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0)));
  // The lengths and count are already stored, and either branch redraws once. With the pattern off
  // and a count of 2, setUseStrokePattern(true) does it; with it already on, that setter would
  // return early, so updateTexture is called directly.
  if (useStrokePattern() != (count != 0)) {
    setUseStrokePattern(count != 0);
  } else {
    updateTexture();
  }
}

void CVNShapeItem::writeXMLChildren(pugi::xml_node element) const {
  CVNCGItem::writeXMLChildren(element);
  // One snapshot supplies the plain values below, so an edit in between cannot mix old and new
  // ones in the file.
  const ShapeDrawing shape = drawingSnapshot();
  pugi::xml_node stroke = element.append_child("stroke");
  stroke.append_attribute("width").set_value(fixed(shape.strokeWidth).c_str());
  stroke.append_attribute("lineCap").set_value(CVNCoreGraphicsUtil::stringFromCGLineCap(shape.lineCap).c_str());
  stroke.append_attribute("lineJoin").set_value(CVNCoreGraphicsUtil::stringFromCGLineJoin(shape.lineJoin).c_str());
  foundation::XMLElement(shape.strokeColor, stroke);
  // The attribute is left out when the pattern is off; the reader then does not touch the pattern,
  // which starts off in a new item.
  if (shape.useStrokePattern) {
    stroke.append_attribute("pattern").set_value(
        CVNCoreGraphicsUtil::strokePatternStringWithPattern(shape.linePattern, std::int64_t(shape.dashCount)).c_str());
  }
  pugi::xml_node fill = element.append_child("fill");
  // Readers before this attribute took a colour child as a colour fill.
  fill.append_attribute("type").set_value(stringFromFillType(shape.fillType).c_str());
  // Just one child is written. A clear fill also lands in the colour branch, so its colour
  // survives saving and the type attribute tells it from a colour fill.
  if (shape.fillType == kShapeFillLinearGradient || shape.fillType == kShapeFillRadialGradient) {
    fillGradient()->XMLElement(fill);
  } else {
    foundation::XMLElement(shape.fillColor, fill);
  }
  element.append_child("cornerRadius").text().set(fixed(shape.cornerRadius).c_str());
  if (shape.shapeType == kShapeTypePolygon)
    element.append_child("polygonSideCount").text().set(std::to_string(shape.polygonSideCount).c_str());
  element.append_attribute("shapeType").set_value(stringFromShapeType(shape.shapeType).c_str());
}

// Applied on top of what init() set, so a missing stroke, fill, radius or side count keeps its
// current value. A missing shapeType attribute gives a rectangle with a warning. An error from the
// base ends the read before any shape value is changed.
std::optional<platform::Error> CVNShapeItem::initWithXMLElement(const pugi::xml_node& element, ItemProject* project) {
  if (auto error = CVNCGItem::initWithXMLElement(element, project)) return error;
  setShapeType(shapeTypeFromString(element.attribute("shapeType").value()));
  if (const pugi::xml_node stroke = element.child("stroke")) {
    setStrokeWidth(leadingDouble(stroke.attribute("width").value()));
    {
      // Cap and join are written straight to the fields, which spares the announcement and redraw
      // their setters would make for each.
      std::lock_guard guard(itemPropertyLock());
      lineCap_ = CVNCoreGraphicsUtil::lineCapFromString(optionalAttribute(stroke, "lineCap"));
      lineJoin_ = CVNCoreGraphicsUtil::lineJoinFromString(optionalAttribute(stroke, "lineJoin"));
    }
    setStrokeColor(foundation::colorWithXMLElement(stroke.child("color")));
    if (auto pattern = optionalAttribute(stroke, "pattern")) setStrokePatternString(*pattern);
  }
  if (const pugi::xml_node fill = element.child("fill")) {
    // A colour child wins over a gradient child. The type attribute is looked at only here, and
    // only for "clearColor"; without it the fill is a colour.
    if (const pugi::xml_node color = fill.child("color")) {
      setFillColor(foundation::colorWithXMLElement(color));
      const bool clear = std::string_view(fill.attribute("type").value()) == "clearColor";
      setFillType(clear ? kShapeFillClear : kShapeFillColor);
    } else if (const pugi::xml_node linear = fill.child("linearGradient"); linear || fill.child("radialGradient")) {
      setFillType(linear ? kShapeFillLinearGradient : kShapeFillRadialGradient);
      platform::Error error;
      auto read = CVNGradient::initWithXMLElement(linear ? linear : fill.child("radialGradient"), &error);
      // Copied into the existing gradient instead of replacing it, so the observation from init()
      // and pointers held elsewhere stay attached to the shape's gradient.
      fillGradient()->clone(*read);
      // The shape is kept with what of the gradient could be read.
      if (!error.domain.empty()) logProblem("GRV: Shape: " + error.localizedDescription);
    }
  }
  if (const pugi::xml_node radius = element.child("cornerRadius")) {
    // Stored as read: the setter's change to a rounded rectangle is the editor's.
    std::lock_guard guard(itemPropertyLock());
    // Goes through the same rule as the setter, so a stored "-5" becomes 0.
    cornerRadius_ = length(leadingDouble(radius.text().get()));
  }
  if (const pugi::xml_node sides = element.child("polygonSideCount")) {
    // Clamped while still signed: -1 becomes 0, where a direct cast would give 4294967295. Without
    // this element the count stays at its initial 3.
    setPolygonSideCount(static_cast<std::uint32_t>(std::clamp<std::int32_t>(leadingInteger(sides.text().get()), 0,
                                                                             std::int32_t(kShapeMaxPolygonSides))));
  }
  return std::nullopt;
}

}  // namespace graphics::items
