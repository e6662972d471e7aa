#pragma once
// CVNCGItem: the base of every graphic element a graphics project shows on
// air (images, text, tickers, clocks, shapes, movies, live inputs, sounds,
// background effects, the editor's own overlays). It holds the item's
// identity, its frame about an anchor point (the quad's vertices are relative
// to the anchor, so the item scales and turns about it), its place on the
// project's time line with the in and out presets and the key-frame
// animations they expand into, the values those animate each frame, and the
// keys inspectors, expressions and undo work through. Its forms: the project
// file's element (made back into an item through CVNCGItemFactory), the
// dictionaries, REST values and commands, and the pasteboard.
//
// Made by the create…() functions: initialisation calls operations that
// subclasses override, which a constructor cannot. Shared by its project
// (and by a mask); the project, the parent item and the delegate are not
// owned and outlive it or are cleared first.
//
// Threads: the editor and the REST interface change an item on the main
// thread; the renderer prepares and draws it on its own. itemPropertyLock()
// (recursive: drawing calls back into locked operations) guards what the
// renderer writes or reads each frame: the animated values, the colour, the
// vertices and the frame. The animations dictionary has a lock of its own,
// so an evaluation never sees a half-replaced dictionary. Observers run on
// the changing thread with no lock held.
//
// Drawing lives beside the model, in an ItemRenderer (../render/) made with
// the item and reached through renderer(): it owns the drawing state (device,
// texture, sampler and pipeline states, shader choice, the mask's render pass,
// cairo content) and the bodies of the drawing operations. The item keeps only
// the drawing hooks subclasses override; the model names GPU types only as
// declarations and builds without the GPU's headers.

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/geometry/Color.h"
#include "foundation/geometry/Geometry.h"
#include "graphics/items/animation/AnimatedItem.h"
#include "graphics/items/animation/CVNBasicAnimation.h"
#include "graphics/items/animation/ItemExpression.h"
#include "graphics/items/base/CVNCGItemDelegate.h"
#include "graphics/items/base/CVNProperty.h"
#include "graphics/items/base/ItemPasteboard.h"
#include "graphics/items/base/ItemProject.h"
#include "graphics/items/base/ItemVertex.h"
#include "foundation/geometry/MatrixMath.h"
#include "platform/Error.h"
#include "platform/dispatch/SpinLock.h"
#include "platform/notifications/Observable.h"

namespace pugi {
class xml_node;
}

namespace foundation {
class Gradient;
}

namespace platform::gpu {
class RenderCommandEncoder;
class RenderPipelineState;
class SamplerState;
class Texture;
struct RenderPassDescriptor;
}  // namespace platform::gpu

namespace engine {
class CVNGraphicContext;
}

namespace graphics::items {

class CVNCGAVAssetItem;
class ItemCommandBuffer;
class ItemDrawingDescription;
class ItemQueuePlayer;
class ItemRenderer;

// A box of (-1, -1, -1, -1): no clipping.
inline constexpr foundation::Rect kNoScissorBox{{-1, -1}, {-1, -1}};
inline constexpr double kItemStaysForever = 9999999999.0;

class CVNCGItem : public platform::ObservableObject,
                  public AnimatedItem,
                  public std::enable_shared_from_this<CVNCGItem> {
 protected:
  // Only create…() makes items, so every item is initialised (through the
  // base, where the init operations are accessible, and virtually).
  class ConstructionKey {
    friend class CVNCGItem;
    ConstructionKey() = default;
  };

 public:
  template <typename Item = CVNCGItem>
  static std::shared_ptr<Item> create() {
    auto item = std::make_shared<Item>(ConstructionKey());
    static_cast<CVNCGItem&>(*item).init();
    return item;
  }
  // The anchor point at the frame's centre.
  template <typename Item = CVNCGItem>
  static std::shared_ptr<Item> createWithFrame(foundation::Rect frame) {
    auto item = std::make_shared<Item>(ConstructionKey());
    static_cast<CVNCGItem&>(*item).initWithFrame(frame);
    return item;
  }
  template <typename Item = CVNCGItem>
  static std::shared_ptr<Item> createWithFrameColor(foundation::Rect frame, const foundation::Color& color) {
    auto item = std::make_shared<Item>(ConstructionKey());
    static_cast<CVNCGItem&>(*item).initWithFrameColor(frame, color);
    return item;
  }
  template <typename Item = CVNCGItem>
  static std::shared_ptr<Item> createWithFrameAnchorPoint(foundation::Rect frame, foundation::Point anchorPoint) {
    auto item = std::make_shared<Item>(ConstructionKey());
    static_cast<CVNCGItem&>(*item).initWithFrameAnchorPoint(frame, anchorPoint);
    return item;
  }

  // From the project file's element (lenient: the base never fails; a
  // subclass's error comes back instead of an item). `project` may be null.
  template <typename Item = CVNCGItem>
  static platform::Result<std::shared_ptr<Item>> createWithXMLElement(const pugi::xml_node& element,
                                                                      ItemProject* project) {
    auto item = std::make_shared<Item>(ConstructionKey());
    if (auto error = static_cast<CVNCGItem&>(*item).initWithXMLElement(element, project)) return std::move(*error);
    return item;
  }

  explicit CVNCGItem(ConstructionKey);
  ~CVNCGItem() override;

  // The forms of an item (CVNCGItemForms.cpp, CVNCGItemREST.cpp); subclasses
  // extend each, calling the base first.
  // The type word: the element name in the project file, "type" in the dictionaries.
  virtual std::string CGItemTypeKey() const { return "item"; }
  // The class's name without its namespace, for log lines.
  std::string className() const;
  // Appends an element named after the type to `parent`, with the children of writeXMLChildren.
  pugi::xml_node XMLElement(pugi::xml_node parent) const;
  virtual void writeXMLChildren(pugi::xml_node element) const;
  // Appends the "expressions" element to `parent`.
  void expressionsAsXMLElement(pugi::xml_node parent) const;
  // A new item of the same class, made from this one's element in the same
  // project; it keeps the unique ID.
  virtual std::shared_ptr<CVNCGItem> newItemCopy() const;
  virtual platform::Dictionary dictionaryRepresentation() const;
  virtual platform::Dictionary JSONDictionary() const;
  // The path of the file an item shows; none for items without one.
  virtual std::optional<std::string> filePath() const { return std::nullopt; }
  // Replaces the pasteboard's entries with the items' element document, an
  // empty file-name list and their descriptions; nothing for no items.
  static void copyItemsToPasteboard(const std::vector<std::shared_ptr<CVNCGItem>>& items, ItemPasteboard& pasteboard);
  // The items of the pasteboard's element document, in order; an element
  // that makes no item is logged and skipped. Data over
  // kItemPasteboardMaxBytes or not XML gives none.
  static std::vector<std::shared_ptr<CVNCGItem>> itemsFromPasteboard(const ItemPasteboard& pasteboard);
  // Every problem of `values`, one per line, in `outErrorString` (may be null).
  virtual bool canApplyValuesFromRESTDictionary(const platform::Dictionary& values, std::string* outErrorString) const;
  // Applies a checked dictionary; the base logs it. A subclass applies its
  // own keys and hands its parent the whole dictionary (keys a class does not
  // know it leaves alone), so the line shows what the client sent.
  virtual bool applyValuesFromRESTDictionary(const platform::Dictionary& values);
  // "startInTransition" or "startOutTransition" after the parameters'
  // "delay", run on the main queue (in place when called there); anything
  // else answers false with "Action invalid".
  bool handleRestCommand(std::string_view command, const platform::Dictionary& parameters, std::string* outError);

  // Identity.
  std::string uniqueID() const;
  void setUniqueID(std::string uniqueID);
  void regenerateUniqueID();
  std::string displayName() const;
  // An equal name changes nothing.
  virtual void setDisplayName(std::string displayName);
  virtual std::string defaultDisplayName() const { return "Untitled Item"; }
  // "<display name>:\t<frame>\t<unique ID>".
  std::string pasteboardDescription() const;
  ItemProject* project() const { return project_; }
  void setProject(ItemProject* project) { project_ = project; }
  CVNCGItem* superItem() const { return superItem_; }
  void setSuperItem(CVNCGItem* superItem) { superItem_ = superItem; }
  CVNCGItemDelegate* delegate() const { return delegate_; }
  void setDelegate(CVNCGItemDelegate* delegate) { delegate_ = delegate; }

  // Editor flags.
  bool isUserItem() const { return isUserItem_; }
  // A built-in item (NO) cannot be selected either.
  void setIsUserItem(bool isUserItem);
  bool isSelectable() const { return isSelectable_; }
  void setIsSelectable(bool isSelectable) { isSelectable_ = isSelectable; }
  bool shouldRender() const { return shouldRender_.load(); }
  void setShouldRender(bool shouldRender) { shouldRender_ = shouldRender; }
  bool isHidden() const { return isHidden_.load(); }
  void setIsHidden(bool isHidden);
  // Whether the project file hides the item, whatever hid or showed it since (no for an item made otherwise).
  bool defaultIsHidden() const { return defaultIsHidden_.load(); }
  bool isLocked() const { return isLocked_; }
  void setIsLocked(bool isLocked);
  bool keepAspectRatio() const { return keepAspectRatio_; }
  void setKeepAspectRatio(bool keepAspectRatio);
  bool ignoreUndoChanges() const { return ignoreUndoChanges_; }
  void setIgnoreUndoChanges(bool ignoreUndoChanges) { ignoreUndoChanges_ = ignoreUndoChanges; }
  bool isPublished() const { return isPublished_; }
  void setIsPublished(bool isPublished);
  double baselineOffset() const { return baselineOffset_; }
  void setBaselineOffset(double baselineOffset);
  bool alignUsingBaseline() const { return alignUsingBaseline_; }
  void setAlignUsingBaseline(bool alignUsingBaseline);
  std::uint64_t assetsBytesCount() const { return assetsBytesCount_; }
  void setAssetsBytesCount(std::uint64_t count) { assetsBytesCount_ = count; }

  // Answers of the base that subclasses replace.
  bool acceptAnimationType(std::int32_t) const override { return true; }
  bool isTextItem() const override { return false; }
  virtual bool isPublishable() const { return false; }
  virtual std::vector<std::string> publishedKeys() const { return {}; }
  virtual platform::Dictionary publishedDictionary() const { return {}; }
  // The base item's error: a drawing refused as too large for the output.
  virtual std::optional<std::string> errorDescription() const { return drawingSurfaceError(); }
  std::optional<std::string> drawingSurfaceError() const;
  // Announces "errorDescription" when it changes.
  void setDrawingSurfaceError(std::optional<std::string> error);
  virtual std::optional<std::string> warningDescription() const { return std::nullopt; }
  virtual std::int32_t defaultFragmentShaderOperation() const { return 1; }
  virtual void stop() {}
  virtual void cleanup() {}

  // Geometry: project points, y upwards (minY the bottom edge).
  foundation::Rect frame() const override;
  foundation::Point anchorPoint() const override;
  // The sum of the super items' anchor points.
  foundation::Point originInProject() const;
  foundation::Rect outerFrame() const;
  // Keeps the anchor point where it is relative to the origin.
  virtual void setFrame(foundation::Rect frame);
  virtual void setFrameAnchorPoint(foundation::Rect frame, foundation::Point anchorPoint);
  // The rectangle the item accepts for `rect`: each value rounded up to a whole number.
  virtual foundation::Rect validRectWithRect(foundation::Rect rect) const;
  double x() const { return frame().origin.x; }
  double y() const { return frame().origin.y; }
  double width() const { return frame().size.width; }
  double height() const { return frame().size.height; }
  double minX() const;
  double midX() const;
  double maxX() const;
  double minY() const;
  double midY() const;
  // The top edge truncated toward zero.
  std::int64_t maxY() const;
  // Each moves the frame and keeps its size.
  void setMinX(double value);
  void setMidX(double value);
  void setMaxX(double value);
  void setMinY(double value);
  void setMidY(double value);
  void setMaxY(double value);
  // Keep the origin; with keepAspectRatio the other side follows the natural size.
  void setWidth(double width);
  void setHeight(double height);
  // Under the item's lock: an image's loading queue sets it while the editor reads it.
  foundation::Size naturalSize() const {
    std::lock_guard guard(itemPropertyLock_);
    return naturalSize_;
  }
  // Each side rounded up to a whole number.
  void setNaturalSize(foundation::Size size);
  // The natural size about the frame's centre.
  virtual void revertToNaturalSize();
  // The anchor's place in the frame, 0 to 1 on each side.
  foundation::Point relativeAnchorPoint() const;
  // The rectangle the item covers now, with its animated scale and position.
  foundation::Rect currentInterpolatedRect() const;
  foundation::Size currentInterpolatedSize() const { return currentInterpolatedRect().size; }
  foundation::Rect naturalScissorBox() const override;
  void setNaturalScissorBox(foundation::Rect box);
  foundation::Rect animationBox() const override;
  foundation::Rect scissorBox() const;
  void setScissorBox(foundation::Rect box);
  foundation::Size textureSize() const { return textureSize_; }
  void setTextureSize(foundation::Size size) { textureSize_ = size; }

  // The quad: positions relative to the anchor point.
  ItemQuad vertices() const;
  std::uint64_t vertexCount() const { return vertexCount_; }
  ItemQuad selectionVertices() const;
  foundation::Rect selectionRect() const;
  // A selectable item's outline follows its frame.
  virtual void setSelectionRect(foundation::Rect rect);
  // Writes the quad of `rect` about `anchorPoint` into `vertices`; items of
  // other shapes replace it.
  virtual void fillPositionsIntoVertices(ItemQuad& vertices, foundation::Rect rect, foundation::Point anchorPoint);
  // The frame becomes the bounding box of the vertices (placed at the
  // anchor): items that change their vertices call it.
  void updateFrameRect();

  // Colours: stored in RGB form and written into the vertices.
  foundation::Color color() const;
  void setColor(const foundation::Color& color);
  virtual foundation::Color fillColor() const { return color(); }
  virtual void setFillColor(const foundation::Color& color) { setColor(color); }
  foundation::Color selectionColor() const;
  void setSelectionColor(const foundation::Color& color);
  // Calibrated RGB (33, 125, 235) / 255: opaque for the outline, 0.1 for the fill.
  static foundation::Color defaultSelectionStrokeColor();
  static foundation::Color defaultSelectionFillColor();
  // From the stroke colour to the fill colour.
  static foundation::Gradient defaultFillGradient();

  // Texture coordinates: row 0 is the top of the item.
  foundation::Rect textureRect() const;
  void setTextureRect(foundation::Rect textureRect);
  bool flipTextureHorizontally() const { return flipTextureHorizontally_; }
  void setFlipTextureHorizontally(bool flip);
  bool flipTextureVertically() const { return flipTextureVertically_; }
  void setFlipTextureVertically(bool flip);
  bool textureUploadedUpsideDown() const { return textureUploadedUpsideDown_; }
  void setTextureUploadedUpsideDown(bool upsideDown) { textureUploadedUpsideDown_ = upsideDown; }

  // The values the animations drive, read by the drawing: rotations in
  // radians, the translation is the anchor's place in project points.
  float opacity() const { return transformValue(&Transform::opacity); }
  void setOpacity(float value) { setTransformValue(&Transform::opacity, value); }
  float rotationX() const { return transformValue(&Transform::rotationX); }
  void setRotationX(float value) { setTransformValue(&Transform::rotationX, value); }
  float rotationY() const { return transformValue(&Transform::rotationY); }
  void setRotationY(float value) { setTransformValue(&Transform::rotationY, value); }
  float rotationZ() const { return transformValue(&Transform::rotationZ); }
  void setRotationZ(float value) { setTransformValue(&Transform::rotationZ, value); }
  float translationX() const { return transformValue(&Transform::translationX); }
  void setTranslationX(float value) { setTransformValue(&Transform::translationX, value); }
  float translationY() const { return transformValue(&Transform::translationY); }
  void setTranslationY(float value) { setTransformValue(&Transform::translationY, value); }
  float translationZ() const { return transformValue(&Transform::translationZ); }
  void setTranslationZ(float value) { setTransformValue(&Transform::translationZ, value); }
  float scalingX() const { return transformValue(&Transform::scalingX); }
  void setScalingX(float value) { setTransformValue(&Transform::scalingX, value); }
  float scalingY() const { return transformValue(&Transform::scalingY); }
  void setScalingY(float value) { setTransformValue(&Transform::scalingY, value); }
  float scalingZ() const { return transformValue(&Transform::scalingZ); }
  void setScalingZ(float value) { setTransformValue(&Transform::scalingZ, value); }

  // Whether the last render encoded a draw; items drawn through others answer for them.
  virtual bool didPerformLastDrawRequest() const;
  // The item this one masks, and the one that masks it.
  std::shared_ptr<CVNCGItem> maskOfItem() const;
  std::shared_ptr<CVNCGItem> maskingItem() const;
  std::shared_ptr<CVNCGItem> grayScaleMapItem() const;
  void setGrayScaleMapItem(std::shared_ptr<CVNCGItem> item);
  static bool showOfflineFiles();
  static void setShowOfflineFiles(bool show);

  // The drawing hooks subclasses override: the renderer (../render/) calls
  // them, and the base bodies are its own (CVNCGItemRendering.cpp).
  // Run by the renderer when it is given a new device, under itemPropertyLock.
  virtual void setupForMetalDevice();
  // The quad's index lists are constants; items of other shapes make theirs.
  virtual void setupIndexBuffers() {}
  virtual bool shouldInvertRB() const;
  // What a draw samples and with which state: the thumbnail pipeline for the
  // renderer's thumbnail context, else the main one. Items with pictures of
  // their own replace it.
  virtual void getTextureSamplerStateRenderPipelineState(std::shared_ptr<platform::gpu::Texture>* texture,
                                                         std::shared_ptr<platform::gpu::SamplerState>* sampler,
                                                         std::shared_ptr<platform::gpu::RenderPipelineState>* pipeline,
                                                         const engine::CVNGraphicContext* context);

  // Whether drawing the item reads the target it draws into (an effect
  // filtering what lies beneath it).
  virtual bool readsItsTarget() const { return false; }
  // What the composition renderer asks of the items it draws, each field,
  // without asking what they are: a queue player's items give their player
  // (for its sound and captions), items playing a file beside the project
  // give themselves.
  virtual std::shared_ptr<ItemQueuePlayer> queuePlayer() const { return nullptr; }
  virtual CVNCGAVAssetItem* playedAsset() { return nullptr; }
  // Draws the item's quad into `pass`, unless hidden, off air or masked.
  virtual void render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                      platform::gpu::RenderPassDescriptor& pass);
  // Tells, before anything is recorded, what render would draw: where it
  // lands and what it takes (ItemDrawingDescription). Items that draw
  // otherwise than their quad tell it their own way, or say it is not known.
  virtual void describe(ItemDrawingDescription& description);
  virtual void setFragmentUniformsInRenderCommandEncoder(platform::gpu::RenderCommandEncoder& encoder, float opacity);
  virtual void setFragmentTextureInRenderCommandEncoder(platform::gpu::RenderCommandEncoder&) {}
  // Parent × localMatrix().
  foundation::Matrix4x4 modelViewMatrix() const;
  // The item's own placement within its parent: translation × scale × rotations about x, y, z.
  foundation::Matrix4x4 localMatrix() const;
  bool shouldApplyScissor() const;
  // Class-wide: -1 each item decides, 0 none is clipped, 1 all are.
  static void setOverriddenScissor(int value);
  static int overriddenScissor();
  // The editor's outline, and the texture at half opacity while resizing.
  virtual void renderSelection(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                               platform::gpu::RenderPassDescriptor& pass);
  bool shouldRenderTextureWhenRenderingSelection() const;
  // How far the selection outline runs ahead of the frame (the parent's when it has one).
  foundation::Point selectionTranslation() const;
  // The scissor box moved with the outline; no box stays none.
  foundation::Rect selectionScissorBox() const;
  // This item becomes `item`'s mask; the item it masked before is let go.
  void setMaskOfItem(std::shared_ptr<CVNCGItem> item);
  void setMaskingItem(const std::shared_ptr<CVNCGItem>& item);
  // Draws the content again, at the tile size or else the frame size, on the
  // item's queue (or a global one) from a copy of what the drawing uses.
  virtual void updateTexture();

  // Timing, in seconds on the project's clock; begin and hold in hundredths.
  double beginTime() const { return beginTime_.load(); }
  // Rounded to hundredths, halves away from zero; NaN and infinities refused.
  void setBeginTime(double seconds);
  double holdDuration() const { return holdDuration_.load(); }
  void setHoldDuration(double seconds);
  double projectStoppingHoldDuration() const { return projectStoppingHoldDuration_.load(); }
  void setProjectStoppingHoldDuration(double seconds);
  bool stayForever() const { return stayForever_.load(); }
  void setStayForever(bool stayForever);
  double stayForeverDelay() const { return stayForeverDelay_.load(); }
  // Never negative.
  void setStayForeverDelay(double seconds);
  bool stayForeverBeforeStartingOutTransition() const { return stayForeverBeforeStartingOutTransition_.load(); }
  void setStayForeverBeforeStartingOutTransition(bool stayForever) {
    stayForeverBeforeStartingOutTransition_ = stayForever;
  }
  double readyForTime() const { return readyForTime_.load(); }
  virtual bool isReadyForPlayback() const { return readyForPlayback_.load(); }
  // A change is told to the delegate.
  virtual void setIsReadyForPlayback(bool ready);

  double startOfInTransition() const;
  double endOfInTransition() const;
  double startOfOutTransition() const;
  double endOfOutTransition() const;
  // -1 for a stay-forever item.
  double endTime() const;
  // Forever for a stay-forever item while its project is not stopping.
  double realHoldDuration() const;
  // The moment the in-transition is complete (also the parent's).
  virtual double previewTime() const;
  // From the begin time to the end of the out-transition.
  double duration() const override;
  // On air from the start of the in-transition (inclusive) to the end of the
  // out-transition (exclusive).
  virtual bool shouldRenderAtTime(double time) const;
  // Evaluates the animations for the frame at `time`; below -0.001 the
  // preview time is prepared.
  virtual void prepareForTime(double time);
  // Sets the animated properties to their values at `animationTime` seconds.
  void updateAnimatedPropertiesWithDictionary(const KeyFrameAnimationDictionary& animations,
                                              double animationTime);
  // The presets' expansion for this item and its project's output.
  void updateKeyFrameAnimations();
  KeyFrameAnimationDictionary animations() const;
  void setAnimations(KeyFrameAnimationDictionary animations);
  void addAnimation(std::shared_ptr<CVNKeyFrameAnimation> animation);
  // A stay-forever item's out-transition moves when its project starts or ends stopping.
  virtual void projectChangedFromStatus(std::int32_t fromStatus, std::int32_t toStatus);

  // Never none.
  std::shared_ptr<CVNBasicAnimation> inAnimation() const;
  std::shared_ptr<CVNBasicAnimation> outAnimation() const;
  // None installs a new default preset.
  void setInAnimation(std::shared_ptr<CVNBasicAnimation> animation);
  void setOutAnimation(std::shared_ptr<CVNBasicAnimation> animation);
  // The presets' types and options from the item defaults.
  void applyDefaultAnimations();

  // The editor's time-line handles; each clamps at 0.
  void markStartOfInTransition(double time);
  void markEndOfInTransition(double time);
  void markStartOfOutTransition(double time);
  void markEndOfOutTransition(double time);
  void moveStartOfInTransition(double time);
  void moveInTransitionTo(double time);
  void moveEndOfInTransitionTo(double time);
  void moveStartOfOutTransition(double time);
  void moveOutTransitionTo(double time);
  void moveEndOfOutTransitionTo(double time);

  // Keys: a set of a key being set (an expression loop) is refused and logged.
  const platform::KeyTable& keyTable() const override;
  using platform::ObservableObject::setValue;
  void setValue(const platform::Value& value, const platform::KeyDescription& key) override;
  // A dotted key through a related object is set by key path; anything else
  // is written to the console and ignored.
  void setValueForUndefinedKey(const platform::Value& value, std::string_view key) override;
  void lockValueForKey(std::string_view key);
  void unlockValueForKey(std::string_view key);
  // "Left Edge" minX, "Right Edge" maxX, "Bottom Edge" minY, "Top Edge" maxY, "width", "height".
  static const std::vector<CVNProperty>& availableProperties();
  static std::vector<std::string> availablePropertyNames();
  static std::vector<std::string> availablePropertyKeys();
  // The keys the project watches for undo: one list per class, made once.
  virtual const std::vector<std::string>& keysForValuesToObserveForUndo() const;
  // The undo action name of a key; none for keys without one.
  static std::optional<std::string> presentablePropertyNameForKey(std::string_view key);
  // The same as the item's own class names it (each class adds its keys).
  virtual std::optional<std::string> presentablePropertyName(std::string_view key) const {
    return presentablePropertyNameForKey(key);
  }
  virtual bool isPresentablePropertyWithNameCausingChangeForPresentablePropertyWithName(std::string_view,
                                                                                        std::string_view) const {
    return false;
  }

  // Expressions by the key they set.
  void addExpression(std::shared_ptr<ItemExpression> expression);
  void removeExpressionForKey(std::string_view key);
  std::shared_ptr<ItemExpression> expressionForKey(std::string_view key) const;
  // Left edge, bottom edge, width and height follow `other`'s at today's
  // distances (expressions over the project); none removes those four only.
  void autoresizeWithItem(const std::shared_ptr<CVNCGItem>& other);
  // After loading: each expression observes what it reads, then sets its value.
  void startExpressions();

  // The defaults every item class reads at creation (see CVNCGItemDefaults).
  static platform::Dictionary defaultsDictionary();
  static void registerDefaultValue(const platform::Value& value, std::string_view key);
  static void setDefaultValue(const platform::Value& value, std::string_view key, bool synchronize);
  static platform::Value defaultValueForKey(std::string_view key);
  static void resetItemsDefaults();

  std::recursive_mutex& itemPropertyLock() const { return itemPropertyLock_; }
  // The item's drawing: its GPU state and the drawing operations' bodies.
  ItemRenderer& renderer() const { return *renderer_; }
  // Changes whenever the display name or the type word does.
  std::uint64_t nameStamp() const { return nameStamp_.load(); }

 protected:
  // Initialisation, extended by subclasses (base first).
  virtual void init();
  virtual void initWithFrame(foundation::Rect frame);
  virtual void initWithFrameColor(foundation::Rect frame, const foundation::Color& color);
  virtual void initWithFrameAnchorPoint(foundation::Rect frame, foundation::Point anchorPoint);
  // Reads the element in the base's seven steps; none, or a subclass's error.
  virtual std::optional<platform::Error> initWithXMLElement(const pugi::xml_node& element, ItemProject* project);
  // A subclass's undo keys: its parent's, then those of `more` not among them.
  static std::vector<std::string> undoKeysAdding(const std::vector<std::string>& parentKeys,
                                                 std::initializer_list<std::string_view> more);
  // For a subclass whose CGItemTypeKey changes: names made from it are made again.
  void typeKeyChanged() { ++nameStamp_; }
  // After the animations were replaced or one was added; no lock held.
  virtual void animationsDidChange() {}

 private:
  // The item's renderer, made and deleted beside its definition, so the
  // model builds without it.
  struct RendererDeletion {
    void operator()(ItemRenderer* renderer) const;
  };
  using RendererPtr = std::unique_ptr<ItemRenderer, RendererDeletion>;
  static RendererPtr makeRenderer(CVNCGItem& item);
  void readExpressions(const pugi::xml_node& expressions, ItemProject* project);
  void startTransitionByREST(bool in, double delay);

  // The geometry the renderer reads, under itemPropertyLock_.
  struct Geometry {
    foundation::Rect frame;
    foundation::Rect outerFrame;
    foundation::Point anchorPoint;
    foundation::Rect selectionRect;
    foundation::Rect textureRect;
    foundation::Rect naturalScissorBox = kNoScissorBox;
    foundation::Rect scissorBox = kNoScissorBox;
  };
  // The animated values, under itemPropertyLock_.
  struct Transform {
    float opacity = 1.0f;
    float rotationX = 0, rotationY = 0, rotationZ = 0;
    float translationX = 0, translationY = 0, translationZ = 0;
    float scalingX = 1, scalingY = 1, scalingZ = 1;
  };
  float transformValue(float Transform::*field) const {
    std::lock_guard guard(itemPropertyLock_);
    return transform_.*field;
  }
  void setTransformValue(float Transform::*field, float value) {
    std::lock_guard guard(itemPropertyLock_);
    transform_.*field = value;
  }

  void setPreset(std::shared_ptr<CVNBasicAnimation>& slot, std::shared_ptr<CVNBasicAnimation> animation,
                 const char* key);
  void writeTextureCoordinates();
  // Moves the frame so that the point `fractionOfSize` along one side lies at `value`.
  void setEdge(bool horizontal, double value, double fractionOfSize);
  bool isStopping() const;
  // Sets a stored value, announcing the change of `key` when it differs.
  template <typename Stored, typename T>
  void changeStored(const char* key, Stored& stored, T value) {
    if (stored == value) return;
    changeValueForKey(key, [&] { stored = value; });
  }

  mutable std::recursive_mutex itemPropertyLock_;
  mutable std::mutex identityMutex_;
  std::optional<std::string> drawingSurfaceError_;  // guarded by identityMutex_
  // Made when first asked for: an item read from a project takes the file's.
  mutable std::optional<std::string> uniqueID_;  // guarded by identityMutex_
  // The unique ID, made first when there is none; identityMutex_ held.
  const std::string& lockedUniqueID() const;
  std::string displayName_;                // guarded by identityMutex_
  std::atomic<std::uint64_t> nameStamp_{0};
  ItemProject* project_ = nullptr;         // not owned; the project outlives its items
  CVNCGItem* superItem_ = nullptr;         // not owned; the parent outlives its children
  CVNCGItemDelegate* delegate_ = nullptr;  // not owned; outlives the item or is cleared first

  bool isUserItem_ = true;
  bool isSelectable_ = true;
  std::atomic<bool> shouldRender_{true};
  std::atomic<bool> isHidden_{false};
  std::atomic<bool> defaultIsHidden_{false};
  bool isLocked_ = false;
  bool keepAspectRatio_ = false;
  bool ignoreUndoChanges_ = false;
  bool isPublished_ = false;
  double baselineOffset_ = 0;
  bool alignUsingBaseline_ = false;
  std::uint64_t assetsBytesCount_ = 0;

  Geometry geometry_;                                // guarded by itemPropertyLock_
  Transform transform_;                              // guarded by itemPropertyLock_
  // Shared, never changed in place: items start with the same two. None until init.
  std::shared_ptr<const foundation::Color> color_;  // guarded by itemPropertyLock_
  std::shared_ptr<const foundation::Color> selectionColor_;  // guarded by itemPropertyLock_
  ItemQuad vertices_{};                              // guarded by itemPropertyLock_
  ItemQuad selectionVertices_{};                     // guarded by itemPropertyLock_
  std::uint64_t vertexCount_ = kItemQuadVertexCount;
  foundation::Size naturalSize_{50, 50};  // guarded by itemPropertyLock_
  foundation::Size textureSize_;
  bool flipTextureHorizontally_ = false;
  bool flipTextureVertically_ = false;
  bool textureUploadedUpsideDown_ = false;

  std::shared_ptr<CVNCGItem> maskOfItem_;        // guarded by itemPropertyLock_
  std::weak_ptr<CVNCGItem> maskingItem_;         // guarded by itemPropertyLock_
  std::shared_ptr<CVNCGItem> grayScaleMapItem_;  // guarded by itemPropertyLock_
  // Made with the item, gone with it.
  const RendererPtr renderer_;

  std::atomic<double> beginTime_{0};
  std::atomic<double> holdDuration_{10.0};
  std::atomic<double> projectStoppingHoldDuration_{0};
  std::atomic<bool> stayForever_{true};
  std::atomic<double> readyForTime_{-666.0};
  std::atomic<double> stayForeverDelay_{0};
  std::atomic<bool> stayForeverBeforeStartingOutTransition_{true};
  // The REST out-transition turned stayForever off: only then does the REST
  // in-transition turn it on again (a timed item stays timed).
  std::atomic<bool> stayForeverStoppedByREST_{false};
  std::atomic<bool> readyForPlayback_{false};

  mutable std::mutex animationsMutex_;
  KeyFrameAnimationDictionary animations_;  // guarded by animationsMutex_
  mutable std::mutex presetsMutex_;
  // Made when first asked for: most sub items never need their default presets.
  mutable std::shared_ptr<CVNBasicAnimation> inAnimation_;   // guarded by presetsMutex_
  mutable std::shared_ptr<CVNBasicAnimation> outAnimation_;  // guarded by presetsMutex_
  // The preset in `slot`, a default one made first when there is none.
  std::shared_ptr<CVNBasicAnimation> preset(std::shared_ptr<CVNBasicAnimation>& slot, const char* key) const;
  // Links `preset` to this item and puts it in `slot`; presetsMutex_ held.
  void attachPreset(std::shared_ptr<CVNBasicAnimation>& slot, std::shared_ptr<CVNBasicAnimation> preset,
                    const char* key) const;
  // Reads the preset `element` describes into `slot`, leaving an empty slot
  // empty for the default preset.
  void readPreset(std::shared_ptr<CVNBasicAnimation>& slot, const pugi::xml_node& element, const char* key);
  // Appends the element of the preset in `slot` (the default one when none is made) to `parent`.
  void writePreset(pugi::xml_node parent, const std::shared_ptr<CVNBasicAnimation>& slot, const char* name) const;
  // 0 for a preset not made yet.
  double presetDuration(const std::shared_ptr<CVNBasicAnimation>& slot) const;

  std::map<std::string, std::shared_ptr<ItemExpression>, std::less<>> expressions_;
  // Keys locked with lockValueForKey; a set in progress is known to its own
  // thread instead, so a set by key takes no lock while none is locked.
  bool isLockedKey(std::string_view key) const;
  // Runs `set` unless `key` is locked or being set on this thread, which is logged.
  template <typename Set>
  void setUnlessLockedOrBeingSet(std::string_view key, Set&& set);
  mutable platform::SpinLock lockedKeysLock_;
  std::vector<std::string> lockedKeys_;  // guarded by lockedKeysLock_
  std::atomic<bool> hasLockedKeys_{false};
};

}  // namespace graphics::items
