#pragma once
// CVNCGTickerItem: a text item whose text runs across its frame as one line
// at a fixed speed, right to left (0) or left to right (1), looping or once.
// The whole text is cut into components once; each gets a position
// animation from just beyond one edge to just beyond the other. Per frame
// only the components whose animation runs (or starts within 0.2 s) have sub
// items, taken from and given back to a reuse pool, so a long ticker keeps a
// handful of textures whatever its length.
//
// Threads: content rebuilds, speed and frame changes under the item property
// lock; the shown window is moved and drawn on the rendering thread, under
// the sub item lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/items/text/item/CVNCGTextItem.h"

namespace graphics::items {

class CVNCGTickerItem : public CVNCGTextItem {
 public:
  using CVNCGTextItem::CVNCGTextItem;

  std::string CGItemTypeKey() const override { return "ticker"; }
  std::string defaultDisplayName() const override { return "Ticker Item"; }
  // Only no animation (0) and fade (1).
  bool acceptAnimationType(std::int32_t type) const override { return type == 0 || type == 1; }

  // Line breaks become four blanks: a ticker is one line.
  void setText(const std::string& text, bool updateAttributedString = true) override;
  // Its words run on a band it lays out itself: nothing is laid out ahead.
  void prepareTextForClip(const std::string& /*clipID*/, const std::string& /*text*/) override {}
  void setTextForClip(const std::string& /*clipID*/, const std::string& text) override { setText(text); }
  bool isTextReadyForClip(const std::string& /*clipID*/) const override { return true; }
  void setAttributedString(const CVNAttributedString& string) override;
  void rebuildTextField() override;

  std::uint64_t speed() const;
  // Points per second; 0 becomes 1.
  virtual void setSpeed(std::uint64_t speed);
  std::int32_t direction() const;
  // Takes effect at the next rebuild of the animations.
  virtual void setDirection(std::int32_t direction);
  bool playContentOnlyOnce() const;
  virtual void setPlayContentOnlyOnce(bool once);
  std::string separator() const;
  // An empty separator becomes " "; a change asks for a reset.
  void setSeparator(const std::string& separator);
  bool shouldReset() const;
  double tickerDuration() const;
  double tickerTextWidth() const;

  static std::int32_t tickerDirectionFromString(const std::string& word);
  static std::string stringFromTickerDirection(std::int32_t direction);

  std::vector<std::shared_ptr<CVNTextComponent>> textComponents() const;
  // The components shown for item-local time `time`, moving on from the window shown now.
  CVNTextRange tickerTextComponentsRangeToDisplayForTime(double time) const;
  CVNTextRange shownRange() const;
  std::vector<std::shared_ptr<CVNTextSubItem>> tickerSubItems() const;
  std::size_t reusableSubItemCount() const;

  double previewTime() const override;
  void prepareForTime(double time) override;
  void setFrame(foundation::Rect frame) override;
  void writeXMLChildren(pugi::xml_node element) const override;
  const std::vector<std::string>& keysForValuesToObserveForUndo() const override;
  // The undo keys of its own, set through the table (as undo restores them) with their announcements.
  const platform::KeyTable& keyTable() const override;
  static std::optional<std::string> presentablePropertyNameForKey(std::string_view key);
  std::optional<std::string> presentablePropertyName(std::string_view key) const override {
    return presentablePropertyNameForKey(key);
  }

 protected:
  // The ticker's words shown now.
  void drawWords(ItemQuadBatch&& batch) override;
  void init() override;
  std::optional<platform::Error> initWithXMLElement(const pugi::xml_node& element, ItemProject* project) override;
  void updateScissorBox() override;
  // The whole pass's length from the text width; under the property lock.
  virtual void resetTickerDuration();
  // Appends components whose crossing starts at `startTime`, at `speed`
  // points per second (a dynamic ticker adds its entries one by one, each at
  // the speed it was timed at).
  void appendTextComponents(const std::vector<std::shared_ptr<CVNTextComponent>>& components, double startTime,
                            double speed);
  // Stores the speed (0 becomes 1) without moving the components.
  void storeSpeed(std::uint64_t speed);
  // Drops every component and the sub items shown.
  void removeAllTextComponents();
  // Drops the components that scrolled out before the shown ones but the
  // last `keep` of them (a dynamic ticker's crawl never ends).
  void dropScrolledOutTextComponents(std::size_t keep);

 private:
  void resetContentAndAnimations();
  void addTextComponentAnimations();
  // Crossing animations for `components`, one after the other from `startTime`
  // at `speed`; under the property lock.
  void addAnimations(const std::vector<std::shared_ptr<CVNTextComponent>>& components, double startTime,
                     double speed);
  void setTickerTextComponentsToDisplayRange(CVNTextRange range,
                                             const std::vector<std::shared_ptr<CVNTextComponent>>& components);
  std::shared_ptr<CVNTextSubItem> reuseOrCreateNewTickerSubItem();  // under tickerLock_
  void removeTickerSubItems(std::size_t from, std::size_t count);   // under tickerLock_

  // Guarded by itemPropertyLock().
  std::vector<std::shared_ptr<CVNTextComponent>> components_;
  double textWidth_ = 0;
  std::int32_t direction_ = 0;
  std::uint64_t speed_ = 250;
  double duration_ = 9999999999.0;
  bool playContentOnlyOnce_ = false;
  std::string separator_ = " ";
  bool shouldReset_ = false;

  mutable std::recursive_mutex tickerLock_;
  CVNTextRange shown_;                                       // guarded by tickerLock_
  std::vector<std::shared_ptr<CVNTextSubItem>> subItems_;    // guarded by tickerLock_
  TextAtlas atlas_;                                          // guarded by tickerLock_; of subItems_
  std::vector<std::shared_ptr<CVNTextSubItem>> reusable_;    // guarded by tickerLock_
};

}  // namespace graphics::items
