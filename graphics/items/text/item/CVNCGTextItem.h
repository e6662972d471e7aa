#pragma once
// CVNCGTextItem: the graphics item that shows text ("textField"). It does not
// draw its text itself: each line is cut into components (one per word, time
// token or smile), each shown by a CVNTextSubItem drawn on its own queue.
//
// Layout is double-buffered: a new layout builds temporary sub items while
// the previous ones go on rendering, and the two swap in one step when the
// last new texture is drawn; a frame draws the words it was prepared with.
// A newer layout discards a pending one.
//
// Locks: the item property lock (text, attributes), then subItemsLock_ (the
// sub item and line lists), then readinessLock_ (the not-ready list); the
// renderer takes subItemsLock_ per frame, sub items report readiness from
// their drawing queues.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/CVNCGItemDelegate.h"
#include "graphics/items/base/ItemRoles.h"
#include "graphics/items/text/layout/CVNCGTextItemUtil.h"
#include "graphics/items/text/layout/CVNTextFont.h"
#include "graphics/items/text/layout/CVNTextSubItem.h"
#include "graphics/items/text/layout/TextAtlas.h"

namespace graphics::items {

// "text" and "htmlText" from REST are refused above this many bytes.
inline constexpr std::size_t kMaxRESTTextBytes = 64 * 1024;
// Font sizes REST accepts and XML is clamped to.
inline constexpr double kMinTextFontSize = 1;
inline constexpr double kMaxTextFontSize = 1000;

class CVNCGTextItem : public CVNCGItem, public CVNCGItemDelegate, public ProjectTextItem {
 public:
  using CVNCGItem::CVNCGItem;
  ~CVNCGTextItem() override;

  // Registers the text defaults without overwriting stored ones.
  static void registerTextDefaults();
  // Teaches the item factory the "textField", "digitalClock", "timer" and "ticker" elements.
  static void registerItemClasses();

  std::string CGItemTypeKey() const override { return "textField"; }
  std::string defaultDisplayName() const override { return "TextField"; }
  bool isTextItem() const override { return true; }
  bool isPublishable() const override { return true; }
  std::vector<std::string> publishedKeys() const override { return {"text"}; }

  std::string text() const override;
  // Tabs become four blanks; the attributed string follows unless told not to.
  void setText(const std::string& text, bool updateAttributedString = true) override;
  CVNAttributedString attributedString() const;
  // The attributed string as read from the file (empty for an item made otherwise).
  CVNAttributedString defaultAttributedString() const;
  std::string defaultText() const override { return defaultAttributedString().utf8(); }
  // Equal strings change nothing; otherwise the text follows and a layout starts.
  virtual void setAttributedString(const CVNAttributedString& string);
  void rebuildTextField() override;

  std::string fontName() const;
  void setTextFontName(const std::string& name);
  std::uint64_t fontSize() const;
  void setFontSize(std::uint64_t size);
  foundation::Color fillColor() const override;
  void setFillColor(const foundation::Color& color) override;
  foundation::Color strokeColor() const;
  void setStrokeColor(const foundation::Color& color);
  std::int64_t strokeWidth() const;
  void setStrokeWidth(std::int64_t width);
  std::uint8_t hAlign() const;
  void setHAlign(std::uint8_t hAlign);
  std::int32_t vAlign() const;
  void setVAlign(std::int32_t vAlign);
  bool shrink() const;
  // Turning shrink on turns autoresizeTextBox off, and the other way round.
  void setShrink(bool shrink);
  bool autoresizeTextBox() const;
  void setAutoresizeTextBox(bool autoresize);
  bool richText() const;
  void setRichText(bool richText);
  // The attributes plain text is set with (font, size, colours, -strokeWidth).
  CVNTextAttributes textAttributes() const;
  // How far a blank of `attributes` reaches below the baseline.
  static double baseLineOffsetWithAttributes(const CVNTextAttributes& attributes);
  foundation::Size naturalSizeForTextAttributes() const;

  // What renders now, and what a pending layout is drawing.
  std::vector<std::shared_ptr<CVNTextSubItem>> subItems() const;
  std::vector<std::shared_ptr<CVNTextSubItem>> tempSubItems() const;
  std::vector<CVNCGTextLine> lines() const;
  // A layout is drawing its textures and has not been switched in yet.
  bool layoutPending() const;
  void showTextForClipBy(std::chrono::steady_clock::time_point deadline) override;
  // Lays the clip's text out beside the one on air: its words drawn, then
  // taken as they are when the clip sets it with the same style and box.
  void prepareTextForClip(const std::string& clipID, const std::string& text) override;
  void setTextForClip(const std::string& clipID, const std::string& text) override;
  bool isTextReadyForClip(const std::string& clipID) const override;
  void releaseTextForClip(const std::string& clipID) override;

  void itemReadyForPlaybackValueChangedTo(CVNCGItem& item, bool readyForPlayback) override;

  void setFrame(foundation::Rect frame) override;
  void revertToNaturalSize() override;
  void prepareForTime(double time) override;
  // The words, drawn or described through one batch (drawWords).
  void render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
              platform::gpu::RenderPassDescriptor& pass) override;
  void describe(ItemDrawingDescription& description) override;
  void updateTexture() override;
  // Words laid out before the item had a device (as read from a file) have no
  // drawing on its way: the layout is made again with the device.
  void setupForMetalDevice() override;

  void writeXMLChildren(pugi::xml_node element) const override;
  bool canApplyValuesFromRESTDictionary(const platform::Dictionary& values,
                                        std::string* outErrorString) const override;
  bool applyValuesFromRESTDictionary(const platform::Dictionary& values) override;
  platform::Dictionary dictionaryRepresentation() const override;
  platform::Dictionary JSONDictionary() const override;
  const std::vector<std::string>& keysForValuesToObserveForUndo() const override;
  // The undo keys of its own, set through the table (as undo restores them) with their announcements.
  const platform::KeyTable& keyTable() const override;
  static std::optional<std::string> presentablePropertyNameForKey(std::string_view key);
  std::optional<std::string> presentablePropertyName(std::string_view key) const override {
    return presentablePropertyNameForKey(key);
  }
  // A style change lays the text out again, heard first as "Text
  // Modification": the style's own name then names the edit.
  bool isPresentablePropertyWithNameCausingChangeForPresentablePropertyWithName(
      std::string_view name, std::string_view causing) const override;

 protected:
  void init() override;
  void initWithFrame(foundation::Rect frame) override;
  std::optional<platform::Error> initWithXMLElement(const pugi::xml_node& element, ItemProject* project) override;

  void updateAttributedString();
  // Under the property lock: false while attribute changes are ignored or for
  // an equal string; otherwise the string and the text are replaced.
  bool storeAttributedString(const CVNAttributedString& string);
  void buildSubItems();
  virtual void updateScissorBox();
  // The smiles of the item's project, none by default.
  virtual CVNSmilesDict smilesDict() const { return {}; }
  // Hands `batch` the words shown now, when on air, under their locks.
  virtual void drawWords(ItemQuadBatch&& batch);
  // Hands `batch` the words of `items` that should render, those packed into
  // `atlas` (updated first) from it. Under the property lock and the lock
  // that guards `items` and `atlas`.
  void batchWords(const std::vector<std::shared_ptr<CVNTextSubItem>>& items, TextAtlas& atlas, ItemQuadBatch& batch);

 private:
  // A layout's words, in order, and its lines.
  struct Layout {
    std::vector<std::shared_ptr<CVNTextSubItem>> subItems;
    std::vector<CVNCGTextLine> lines;
    foundation::Size natural;
  };
  // What a layout depends on: the same string laid out again with these the same is laid out the same.
  struct LayoutKey {
    CVNAttributedString string;
    CVNTextAttributes attributes;
    bool shrink = false;
    foundation::Size size;
    std::uint8_t hAlign = 0;
    std::int32_t vAlign = 0;
    friend bool operator==(const LayoutKey&, const LayoutKey&) = default;
  };
  struct PreparedLayout {
    LayoutKey key;
    Layout layout;
  };
  LayoutKey layoutKeyFor(const CVNAttributedString& string) const;  // under the property lock
  // The words of `string`, placed and drawing. Under the property lock and subItemsLock_.
  Layout layOut(const CVNAttributedString& string);
  // The layout the clip going on air holds, taken out when made for `key`. Under subItemsLock_.
  std::optional<Layout> takePreparedLayout(const LayoutKey& key);
  void addTempSubItem(const std::shared_ptr<CVNTextSubItem>& item);  // under subItemsLock_
  // A word of the pending layout drawn while others are left to wait for, or
  // while the layout is still being built: taken off the list under
  // readinessLock_ alone. False for every other report.
  bool tookReadyWord(const CVNCGItem& item);
  struct ReplacedLayout {
    bool switched = false;
    std::vector<std::shared_ptr<CVNTextSubItem>> subItems;
    std::vector<CVNCGTextLine> lines;
  };
  // The pending layout shown in place of the current one, which is handed
  // back to go after the lock. Under subItemsLock_.
  ReplacedLayout switchToPendingLayout();
  // The scissor box and key frames (the box's size first, on the main queue,
  // when the box follows the text) after a switch.
  void fitToSwitchedLayout();
  // The top of each line, by the vertical alignment.
  std::vector<double> lineMinYs(const std::vector<double>& lineHeights) const;
  // The string's left edge of each component of each line, by the horizontal alignment.
  std::vector<std::vector<double>> stringMinXs(const std::vector<CVNCGTextItemUtil::Components>& lines) const;
  void passHAlignToClocks(const std::vector<CVNCGTextItemUtil::Components>& lines);
  void applyVAlignForLines(const std::vector<CVNCGTextLine>& lines);
  void applyHAlignForLines(const std::vector<CVNCGTextLine>& lines);
  // Both alignments at once, for the components of a layout before its sub items are made.
  void placeNewComponents(const std::vector<CVNCGTextItemUtil::Components>& lines,
                          const std::vector<double>& lineHeights);
  void placeAllLines();

  // Guarded by itemPropertyLock().
  std::string text_;
  CVNAttributedString attributedString_;
  CVNAttributedString defaultAttributedString_;
  CVNTextAttributes attributes_;
  std::uint64_t fontSize_ = 0;
  std::int64_t strokeWidth_ = 0;
  std::uint8_t hAlign_ = 0;
  std::int32_t vAlign_ = 0;
  bool shrink_ = false;
  bool autoresizeTextBox_ = false;
  bool richText_ = false;
  bool ignoreAttributesChanges_ = true;

  // Forwards sub items' readiness while this item lives (see the .cpp).
  class ReadinessRelay;
  std::shared_ptr<ReadinessRelay> relay_;

  mutable std::recursive_mutex subItemsLock_;
  std::vector<std::shared_ptr<CVNTextSubItem>> subItems_;      // guarded by subItemsLock_
  // The words the last prepareForTime prepared, and so what a frame draws: a
  // layout switched in between the preparing of a frame and its drawing
  // shows from the next frame. Its words, not yet placed on the time line,
  // would draw nothing in this one.
  std::vector<std::shared_ptr<CVNTextSubItem>> preparedSubItems_;  // guarded by subItemsLock_
  TextAtlas atlas_;  // guarded by subItemsLock_; of preparedSubItems_
  std::vector<CVNCGTextLine> lines_;                           // guarded by subItemsLock_
  std::vector<std::shared_ptr<CVNTextSubItem>> tempSubItems_;  // guarded by subItemsLock_
  std::vector<CVNCGTextLine> tempLines_;                       // guarded by subItemsLock_
  // Each clip's text laid out ahead, by clip, and the clip whose text is being set.
  std::map<std::string, PreparedLayout> clipLayouts_;          // guarded by subItemsLock_
  std::string clipGoingOnAir_;                                 // guarded by subItemsLock_

  // Drawn words report under this lock alone, so the strands go on drawing
  // while the layout's later words are still being made.
  std::mutex readinessLock_;
  std::vector<CVNTextSubItem*> notReady_;  // guarded by readinessLock_
  // buildSubItems is running: the list may be empty for a moment while words
  // are still to come, so only the end of the build may switch.
  bool building_ = false;  // guarded by readinessLock_

  // A layout pending, as waiters read it without subItemsLock_; told under layoutMutex_ when it ends.
  std::atomic<bool> pendingLayout_{false};
  std::mutex layoutMutex_;
  std::condition_variable layoutSwitched_;
  // A clip's text not laid out in time: no words drawn until its own are prepared, and since when.
  bool leftOut_ = false;                                // guarded by subItemsLock_
  std::chrono::steady_clock::time_point leftOutSince_;  // guarded by subItemsLock_
};

}  // namespace graphics::items
