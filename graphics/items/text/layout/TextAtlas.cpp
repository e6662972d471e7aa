/*
 * Lists a text's drawable words, lays them out in rows, copies their pixels into one buffer and
 * uploads that as a single texture. A frame calls update first: it returns early when neither the
 * change count nor the item list moved, else collects the words and packs them only if they differ
 * from those packed last. regionOf then answers from what that pass left behind. The word list,
 * the index into it and the texture belong together, so pack clears the three before it starts.
 */
#include "graphics/items/text/layout/TextAtlas.h"

#include <algorithm>
#include <cstdint>

#include "foundation/log/CVNLogController.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/gpu/Texture.h"

namespace graphics::items {

namespace {

constexpr std::size_t kBytesPerTexel = 4;

}  // namespace

std::vector<TextAtlas::Word> TextAtlas::packable(const std::vector<std::shared_ptr<CVNTextSubItem>>& items) {
  std::vector<Word> words;
  words.reserve(items.size());
  for (const auto& item : items) {
    // Hidden until drawn; a smile shows another item's picture.
    if (item->isHidden() || item->linkedItem()) continue;
    const auto component = item->textComponent();
    if (!component || component->followsWallTime()) continue;
    auto context = item->renderer().coreGraphicContext();
    const auto drawing = context ? context->lastDrawing() : std::nullopt;
    if (!drawing) continue;
    words.push_back({item.get(), std::move(context), *drawing, {}});
  }
  return words;
}

void TextAtlas::update(const std::vector<std::shared_ptr<CVNTextSubItem>>& items, platform::gpu::Device& device) {
  // Read before looking at the words: a change meanwhile is seen next frame.
  const std::uint64_t changes = CVNTextSubItem::showingChanges();
  // Compares addresses only; the remembered pointers are not dereferenced, so an item that has
  // gone since does no harm here.
  const auto same = [](const std::shared_ptr<CVNTextSubItem>& item, const CVNTextSubItem* checked) {
    return item.get() == checked;
  };
  if (changes == checkedChanges_ &&
      std::equal(items.begin(), items.end(), checkedItems_.begin(), checkedItems_.end(), same)) {
    return;
  }
  checkedChanges_ = changes;
  checkedItems_.clear();
  for (const auto& item : items) checkedItems_.push_back(item.get());
  std::vector<Word> words = packable(items);
  // Word equality leaves out the region, so a freshly listed word equals its packed self.
  if (words == words_) return;
  pack(std::move(words), device);
}

void TextAtlas::pack(std::vector<Word> words, platform::gpu::Device& device) {
  words_.clear();
  index_.clear();
  texture_.reset();
  // Shelves from the top left, each as tall as its tallest word.
  std::size_t x = kGutter, y = kGutter, shelfHeight = 0, usedWidth = 0;
  for (Word& word : words) {
    const std::size_t width = word.drawing.width, height = word.drawing.height;
    // With a gutter on both sides the widest word that fits is 2046 texels. A skipped word keeps
    // its empty region and stays in the list, so the next comparison still matches.
    if (width + 2 * kGutter > kWidth) continue;
    // Two words 1000 wide and 40 high sit at x = 1 and x = 1002, which leaves x at 2003. A third,
    // 100 wide, would need 2104, so it starts a shelf at x = 1, y = 1 + 40 + 1 = 42.
    if (x + width + kGutter > kWidth) {
      y += shelfHeight + kGutter;
      x = kGutter;
      shelfHeight = 0;
    }
    // Leaves out this word only; a lower one later may still fit on the shelf.
    if (y + height + kGutter > kMaxHeight) continue;
    word.region = {{double(x), double(y)}, {double(width), double(height)}};
    x += width + kGutter;
    usedWidth = std::max(usedWidth, x);
    shelfHeight = std::max(shelfHeight, height);
  }
  words_ = std::move(words);
  // Nothing was placed, so there is no texture and regionOf finds none.
  if (usedWidth == 0) return;
  const std::size_t atlasWidth = usedWidth, atlasHeight = y + shelfHeight + kGutter;
  std::vector<std::uint8_t> texels(atlasWidth * atlasHeight * kBytesPerTexel, 0);
  const std::size_t bytesPerRow = atlasWidth * kBytesPerTexel;
  for (std::size_t i = 0; i < words_.size(); ++i) {
    Word& word = words_[i];
    if (word.region.size.width == 0) continue;
    // In an atlas 102 texels wide, a row takes 408 bytes and a word at (1, 1) starts at byte 408 +
    // 4 = 412.
    std::uint8_t* at = texels.data() + std::size_t(word.region.origin.y) * bytesPerRow +
                       std::size_t(word.region.origin.x) * kBytesPerTexel;
    // Drawn anew since it was measured: out this time, packed again next frame.
    if (!word.context->copyDrawing(word.drawing, at, bytesPerRow)) {
      word.region = {};
      word.drawing.number = 0;
      continue;
    }
    index_.emplace(word.item, i);
  }
  platform::gpu::TextureDescriptor descriptor;
  descriptor.pixelFormat = platform::gpu::PixelFormat::BGRA8Unorm;
  descriptor.width = atlasWidth;
  descriptor.height = atlasHeight;
  auto texture = device.newTexture(descriptor);
  if (!texture || !texture.value()->replaceRegion(texels.data(), bytesPerRow)) {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        1, false,
        "GRV: CGItem: Text atlas of " + std::to_string(atlasWidth) + " x " + std::to_string(atlasHeight) +
            " not made; the words draw one by one");
    // The word list stays, so an equal list is not packed again.
    index_.clear();
    return;
  }
  texture_ = std::move(texture.value());
}

std::optional<ItemQuadBatch::SharedTexture> TextAtlas::regionOf(const CVNTextSubItem& item) const {
  if (!texture_) return std::nullopt;
  const auto found = index_.find(&item);
  if (found == index_.end()) return std::nullopt;
  return ItemQuadBatch::SharedTexture{texture_, words_[found->second].region};
}

}  // namespace graphics::items
