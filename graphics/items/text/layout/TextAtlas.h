#pragma once
// TextAtlas: the drawn words of a text packed into one texture, so all of
// them draw from it in one draw (ItemQuadBatch). Each word keeps the cairo
// drawing it was drawn into; the atlas copies the pixels, rows side by side
// on shelves with a transparent gutter around each word, which samples at a
// word's edge as the transparent border of its own texture would.
//
// Packed on the renderer's thread when the words change or one of them is
// drawn anew. While no word anywhere changes what it shows, a frame costs a
// comparison of the text's sub item list. A word
// whose picture is another item's (a smile), that redraws by itself (a
// clock), not drawn yet, or larger than the atlas takes stays out and draws
// from its own texture.
//
// Used on the renderer's thread, under the text's sub item lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "graphics/items/render/CVNCoreGraphicContext.h"
#include "graphics/items/render/ItemQuadBatch.h"
#include "graphics/items/text/layout/CVNTextSubItem.h"
#include "platform/gpu/Device.h"

namespace graphics::items {

class TextAtlas {
 public:
  // The widest atlas; its height grows with the words up to kMaxHeight.
  static constexpr std::size_t kWidth = 2048;
  static constexpr std::size_t kMaxHeight = 4096;
  // Transparent texels around each word.
  static constexpr std::size_t kGutter = 1;

  // Packs the words of `items` again when they or their drawings changed.
  void update(const std::vector<std::shared_ptr<CVNTextSubItem>>& items, platform::gpu::Device& device);
  // Where `item`'s drawing is in the atlas; none when it is not in it.
  std::optional<ItemQuadBatch::SharedTexture> regionOf(const CVNTextSubItem& item) const;

 private:
  struct Word {
    const CVNTextSubItem* item = nullptr;  // identity only; the text holds the items
    std::shared_ptr<CVNCoreGraphicContext> context;
    CVNCoreGraphicContext::Drawing drawing;
    foundation::Rect region;  // texels; empty while the word is out of the atlas
    friend bool operator==(const Word& a, const Word& b) {
      return a.item == b.item && a.context == b.context && a.drawing == b.drawing;
    }
  };
  // The words of `items` the atlas can hold, with their current drawings.
  static std::vector<Word> packable(const std::vector<std::shared_ptr<CVNTextSubItem>>& items);
  void pack(std::vector<Word> words, platform::gpu::Device& device);

  // What the atlas was last checked against: the text's sub items and the
  // count of their changes then.
  std::vector<const CVNTextSubItem*> checkedItems_;
  std::uint64_t checkedChanges_ = 0;
  std::vector<Word> words_;  // in the text's order
  std::unordered_map<const CVNTextSubItem*, std::size_t> index_;  // the packed ones' places in words_
  std::shared_ptr<platform::gpu::Texture> texture_;
};

}  // namespace graphics::items
