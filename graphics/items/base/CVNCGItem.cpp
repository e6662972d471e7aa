// CVNCGItem: initialisation, identity, flags, colours, texture coordinates,
// masks, the drawing surface's error and the class-wide defaults.
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/ClampedFloat.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "foundation/digests/GenerateUniqueID.h"
#include "foundation/geometry/ColorAdditions.h"
#include "foundation/geometry/GeometryStrings.h"
#include "foundation/geometry/GradientCustom.h"
#include "graphics/items/base/CVNCGItemDefaults.h"

namespace graphics::items {

namespace {

// One flag for the whole process, read and set without a lock, which is why it is atomic.
std::atomic<bool> showsOfflineFiles{false};

// A colour as the vertices take it: RGBA, each component a float.
std::array<float, 4> vertexColor(const foundation::Color& rgba) {
  return {clampedFloat(rgba.red()), clampedFloat(rgba.green()), clampedFloat(rgba.blue()), clampedFloat(rgba.alpha())};
}

void paintVertices(std::span<ItemVertex> vertices, const std::array<float, 4>& color) {
  for (ItemVertex& vertex : vertices) vertex.color = color;
}

// With nothing stored yet nothing matches, so the first colour set is stored whatever it is.
bool sameColor(const std::shared_ptr<const foundation::Color>& stored, const foundation::Color& color) {
  return stored && foundation::isEqualToColor(*stored, color);
}

}  // namespace

// The renderer is handed an item still under construction: the members declared after renderer_ do
// not exist yet, virtual calls stop at this class, and shared_from_this() would throw because no
// shared_ptr owns the item. makeRenderer can do little more than keep the reference.
CVNCGItem::CVNCGItem(ConstructionKey) : renderer_(makeRenderer(*this)) {}

CVNCGItem::~CVNCGItem() {
  // The presets may outlive the item (an inspector holds one): they must not
  // reach back into it.
  for (const auto& preset : {inAnimation_, outAnimation_}) {
    // Presets are made when first asked for, so either may still be null.
    if (!preset) continue;
    preset->setItem(nullptr);
    preset->setKeyPathOwner(nullptr, {});
  }
}

// Called by the create functions once the object is complete, so the virtual calls below reach a
// subclass's overrides.
void CVNCGItem::init() {
  {
    std::lock_guard guard(identityMutex_);
    // This runs with identityMutex_ held, which is not recursive: an override of
    // defaultDisplayName() that asked for displayName() or uniqueID() would deadlock.
    displayName_ = defaultDisplayName();
    // Left empty so that lockedUniqueID() makes one only if somebody asks before setUniqueID()
    // supplies it.
    uniqueID_.reset();
  }
  setFrame(foundation::Rect{});
  // The same two for every item, made once and shared: a colour is never changed in place.
  static const auto white =
      std::make_shared<const foundation::Color>(foundation::rgbaColor(foundation::Color::calibratedRGB(1, 1, 1, 1)));
  static const auto selection = std::make_shared<const foundation::Color>(defaultSelectionStrokeColor());
  static const std::array<float, 4> whiteVertices = vertexColor(*white);
  static const std::array<float, 4> selectionVertices = vertexColor(foundation::rgbaColor(*selection));
  {
    std::lock_guard guard(itemPropertyLock_);
    color_ = white;
    // The smaller of the two counts keeps the span inside the quad's storage even if vertexCount_
    // is larger. The explicit type lets std::min compare two differently typed counts.
    paintVertices(std::span(vertices_.data(), std::min<std::uint64_t>(vertexCount_, vertices_.size())), whiteVertices);
    selectionColor_ = selection;
    paintVertices(selectionVertices_, selectionVertices);
  }
  // Goes through the setter so that the vertices get their coordinates together with the
  // rectangle.
  setTextureRect(foundation::Rect{{0, 0}, {1, 1}});
}

void CVNCGItem::initWithFrame(foundation::Rect frame) {
  init();
  // A frame at (10, 20) sized 100 by 50 gets its anchor at (60, 45).
  const foundation::Point centre{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
  setFrameAnchorPoint(frame, centre);
}

void CVNCGItem::initWithFrameColor(foundation::Rect frame, const foundation::Color& color) {
  init();
  // Must follow init(), which paints the item white and would overwrite a colour set earlier.
  setColor(color);
  const foundation::Point centre{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
  setFrameAnchorPoint(frame, centre);
}

void CVNCGItem::initWithFrameAnchorPoint(foundation::Rect frame, foundation::Point anchorPoint) {
  init();
  setFrameAnchorPoint(frame, anchorPoint);
}

std::string CVNCGItem::uniqueID() const {
  std::lock_guard guard(identityMutex_);
  return lockedUniqueID();
}

// The reference is valid only while the caller holds identityMutex_, hence uniqueID() returns a
// copy. Making the ID under that lock gives two threads that ask first at the same time the same
// ID.
const std::string& CVNCGItem::lockedUniqueID() const {
  if (!uniqueID_) uniqueID_ = foundation::GenerateUniqueID::generateUniqueID();
  return *uniqueID_;
}

void CVNCGItem::setUniqueID(std::string uniqueID) {
  std::lock_guard guard(identityMutex_);
  uniqueID_ = std::move(uniqueID);
}

void CVNCGItem::regenerateUniqueID() { setUniqueID(foundation::GenerateUniqueID::generateUniqueID()); }

std::string CVNCGItem::displayName() const {
  std::lock_guard guard(identityMutex_);
  return displayName_;
}

void CVNCGItem::setDisplayName(std::string displayName) {
  {
    std::lock_guard guard(identityMutex_);
    if (displayName == displayName_) return;
  }
  // The lock is taken inside the change and not around it: an observer that reads displayName()
  // would otherwise wait for a mutex its own thread holds.
  changeValueForKey("displayName", [&] {
    std::lock_guard guard(identityMutex_);
    displayName_ = std::move(displayName);
  });
  // Raised after the name is stored, so whoever sees the new stamp also finds the new name.
  ++nameStamp_;
}

std::string CVNCGItem::pasteboardDescription() const {
  return displayName() + ":\t" + foundation::stringFromRect(frame()) + "\t" + uniqueID();
}

void CVNCGItem::setIsUserItem(bool isUserItem) {
  isUserItem_ = isUserItem;
  // Works one way only: making the item a user item again does not make it selectable again.
  if (!isUserItem) isSelectable_ = false;
}

void CVNCGItem::setIsHidden(bool isHidden) {
  if (isHidden_ == isHidden) return;
  changeValueForKey("isHidden", [&] { isHidden_ = isHidden; });
}

void CVNCGItem::setIsLocked(bool isLocked) { changeStored("isLocked", isLocked_, isLocked); }

void CVNCGItem::setKeepAspectRatio(bool keepAspectRatio) {
  changeStored("keepAspectRatio", keepAspectRatio_, keepAspectRatio);
}

void CVNCGItem::setIsPublished(bool isPublished) { changeStored("isPublished", isPublished_, isPublished); }

void CVNCGItem::setBaselineOffset(double baselineOffset) {
  // A NaN would get past the equality test in changeStored every time, since it never equals
  // itself, and would be announced as a change on each call. The old offset stays.
  if (!std::isfinite(baselineOffset)) return;
  changeStored("baselineOffset", baselineOffset_, baselineOffset);
}

void CVNCGItem::setAlignUsingBaseline(bool alignUsingBaseline) {
  changeStored("alignUsingBaseline", alignUsingBaseline_, alignUsingBaseline);
}

foundation::Color CVNCGItem::color() const {
  std::lock_guard guard(itemPropertyLock_);
  return color_ ? *color_ : foundation::Color();
}

// Vertices and stored colour change under one lock, so a reader holding it never sees one without
// the other.
void CVNCGItem::setColor(const foundation::Color& color) {
  std::lock_guard guard(itemPropertyLock_);
  if (sameColor(color_, color)) return;
  auto rgba = std::make_shared<const foundation::Color>(foundation::rgbaColor(color));
  paintVertices(std::span(vertices_.data(), std::min<std::uint64_t>(vertexCount_, vertices_.size())),
                vertexColor(*rgba));
  // The pointer is replaced and the old colour left untouched, because other items may share it,
  // as they do the white from init().
  color_ = std::move(rgba);
}

foundation::Color CVNCGItem::selectionColor() const {
  std::lock_guard guard(itemPropertyLock_);
  return selectionColor_ ? *selectionColor_ : foundation::Color();
}

void CVNCGItem::setSelectionColor(const foundation::Color& color) {
  std::lock_guard guard(itemPropertyLock_);
  if (sameColor(selectionColor_, color)) return;
  paintVertices(selectionVertices_, vertexColor(foundation::rgbaColor(color)));
  // Only the vertices take the RGB form here; the colour itself is kept as given, unlike in
  // setColor().
  selectionColor_ = std::make_shared<const foundation::Color>(color);
}

foundation::Color CVNCGItem::defaultSelectionStrokeColor() {
  // The divisors are written as doubles because 33 / 255 in integers is 0, which would turn the
  // colour black.
  return foundation::Color::calibratedRGB(33 / 255.0, 125 / 255.0, 235 / 255.0, 1.0);
}

foundation::Color CVNCGItem::defaultSelectionFillColor() {
  return foundation::Color::calibratedRGB(33 / 255.0, 125 / 255.0, 235 / 255.0, 0.1);
}

foundation::Gradient CVNCGItem::defaultFillGradient() {
  // Two colours at two locations always make a gradient.
  return *foundation::Gradient::withColors({defaultSelectionStrokeColor(), defaultSelectionFillColor()}, {0, 1});
}

foundation::Rect CVNCGItem::textureRect() const {
  std::lock_guard guard(itemPropertyLock_);
  return geometry_.textureRect;
}

void CVNCGItem::setTextureRect(foundation::Rect textureRect) {
  std::lock_guard guard(itemPropertyLock_);
  if (textureRect == geometry_.textureRect) return;
  geometry_.textureRect = textureRect;
  writeTextureCoordinates();
}

void CVNCGItem::setFlipTextureHorizontally(bool flip) {
  changeValueForKey("flipTextureHorizontally", [&] {
    // Taken inside the change, so this function no longer holds the lock once the new value is
    // written. It also covers the flag and the coordinates together.
    std::lock_guard guard(itemPropertyLock_);
    flipTextureHorizontally_ = flip;
    writeTextureCoordinates();
  });
}

void CVNCGItem::setFlipTextureVertically(bool flip) {
  changeValueForKey("flipTextureVertically", [&] {
    std::lock_guard guard(itemPropertyLock_);
    flipTextureVertically_ = flip;
    writeTextureCoordinates();
  });
}

// The caller holds itemPropertyLock_. The corners are worked out afresh from the rectangle and the
// flags each time, so repeated calls do not add up flips. setTextureUploadedUpsideDown() only
// stores its flag, which takes effect the next time this runs.
void CVNCGItem::writeTextureCoordinates() {
  const foundation::Rect& t = geometry_.textureRect;
  const float minX = clampedFloat(t.origin.x), maxX = clampedFloat(t.origin.x + t.size.width);
  const float minY = clampedFloat(t.origin.y), maxY = clampedFloat(t.origin.y + t.size.height);
  // Row 0 of a texture is its top: the item's bottom edge samples the largest y.
  std::array<std::array<float, 2>, kItemQuadVertexCount> coordinates{
      {{minX, maxY}, {minX, minY}, {maxX, maxY}, {maxX, minY}}};
  // For the unit rectangle the bottom left corner starts at (0, 1) and the bottom right at (1, 1);
  // after the swap the left edge samples x = 1 and the right edge x = 0.
  if (flipTextureHorizontally_) {
    std::swap(coordinates[kBottomLeftVertex], coordinates[kBottomRightVertex]);
    std::swap(coordinates[kTopLeftVertex], coordinates[kTopRightVertex]);
  }
  // A texture stored bottom-up is already flipped once.
  if (flipTextureVertically_ != textureUploadedUpsideDown_) {
    // Reached when exactly one of the two flags is set. With both set the flips cancel out, and
    // the bottom left of a unit rectangle keeps (0, 1).
    std::swap(coordinates[kBottomLeftVertex], coordinates[kTopLeftVertex]);
    std::swap(coordinates[kBottomRightVertex], coordinates[kTopRightVertex]);
  }
  for (std::size_t i = 0; i < kItemQuadVertexCount; ++i) {
    // The selection quad gets the same coordinates, because the texture can also be drawn with the
    // outline during a resize.
    vertices_[i].textureCoordinate = coordinates[i];
    selectionVertices_[i].textureCoordinate = coordinates[i];
  }
}

// Keeps both ends of the link in step: this item owns the one it masks, which points back weakly,
// so the pair does not keep itself alive.
void CVNCGItem::setMaskOfItem(std::shared_ptr<CVNCGItem> item) {
  std::shared_ptr<CVNCGItem> previous;
  {
    std::lock_guard guard(itemPropertyLock_);
    if (item == maskOfItem_) return;
    // The old item is carried out of the block so that the other items are called with this
    // function's lock released; two items masking each other from two threads would otherwise each
    // wait for the other's lock.
    previous = std::exchange(maskOfItem_, item);
  }
  // The item masked before would otherwise skip its own draw for good.
  if (previous && previous->maskingItem().get() == this) previous->setMaskingItem(nullptr);
  // Needs an item owned by a shared_ptr, as the create functions make it.
  if (item) item->setMaskingItem(shared_from_this());
}

// Sets this end only; setMaskOfItem() is the call that updates both.
void CVNCGItem::setMaskingItem(const std::shared_ptr<CVNCGItem>& item) {
  std::lock_guard guard(itemPropertyLock_);
  maskingItem_ = item;
}

std::shared_ptr<CVNCGItem> CVNCGItem::maskOfItem() const {
  std::lock_guard guard(itemPropertyLock_);
  return maskOfItem_;
}

std::shared_ptr<CVNCGItem> CVNCGItem::maskingItem() const {
  std::lock_guard guard(itemPropertyLock_);
  // Null once the masking item is gone, as the link does not keep it alive.
  return maskingItem_.lock();
}

std::shared_ptr<CVNCGItem> CVNCGItem::grayScaleMapItem() const {
  std::lock_guard guard(itemPropertyLock_);
  return grayScaleMapItem_;
}

void CVNCGItem::setGrayScaleMapItem(std::shared_ptr<CVNCGItem> item) {
  std::lock_guard guard(itemPropertyLock_);
  grayScaleMapItem_ = std::move(item);
}

std::optional<std::string> CVNCGItem::drawingSurfaceError() const {
  std::lock_guard guard(identityMutex_);
  return drawingSurfaceError_;
}

void CVNCGItem::setDrawingSurfaceError(std::optional<std::string> error) {
  std::optional<std::string> old;
  {
    std::lock_guard guard(identityMutex_);
    if (drawingSurfaceError_ == error) return;
    // The old text is kept for the announcement, which follows after the lock is released: an
    // observer asking for drawingSurfaceError() takes the same mutex.
    old = std::exchange(drawingSurfaceError_, error);
  }
  // No error is announced as an empty Value, which is distinct from an error with an empty text.
  const auto value = [](const std::optional<std::string>& text) {
    return text ? platform::Value(*text) : platform::Value();
  };
  didChangeValueForKey("errorDescription", value(old), value(error));
}

bool CVNCGItem::showOfflineFiles() { return showsOfflineFiles.load(); }

void CVNCGItem::setShowOfflineFiles(bool show) { showsOfflineFiles.store(show); }

// This and the functions below keep nothing themselves: they pass on to the one shared
// CVNCGItemDefaults, so a default set through one item class is set for the others too.
platform::Dictionary CVNCGItem::defaultsDictionary() { return CVNCGItemDefaults::shared().defaultsDictionary(); }

void CVNCGItem::registerDefaultValue(const platform::Value& value, std::string_view key) {
  CVNCGItemDefaults::shared().registerDefaultValue(value, key);
}

void CVNCGItem::setDefaultValue(const platform::Value& value, std::string_view key, bool synchronize) {
  CVNCGItemDefaults::shared().setDefaultValue(value, key, synchronize);
}

platform::Value CVNCGItem::defaultValueForKey(std::string_view key) {
  return CVNCGItemDefaults::shared().defaultValueForKey(key);
}

void CVNCGItem::resetItemsDefaults() { CVNCGItemDefaults::shared().resetItemsDefaults(); }

}  // namespace graphics::items
