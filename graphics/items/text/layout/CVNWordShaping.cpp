#include "graphics/items/text/layout/CVNWordShaping.h"

namespace graphics::items {
namespace {

// Characters a single-paragraph layout treats otherwise than its shaper
// alone would: tabs, controls, and the line breaks it shows as glyphs.
bool hasLayoutOwnCharacters(const std::string& text) {
  for (const char* at = text.c_str(); *at != '\0'; at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char(at);
    if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029) return true;
  }
  return false;
}

}  // namespace

std::optional<CVNShapedWord> shapeWordDirectly(PangoContext* context, const std::string& text,
                                               PangoAttrList* attributes) {
  if (text.empty() || hasLayoutOwnCharacters(text)) return std::nullopt;
  const int length = static_cast<int>(text.size());
  // Itemized left to right, one item at level 0 is what a layout gives too: its
  // paragraph takes the first strong character's direction (left to right
  // here), else the context's, which must then be left to right as well.
  const PangoDirection direction = pango_context_get_base_dir(context);
  if (direction != PANGO_DIRECTION_LTR && direction != PANGO_DIRECTION_WEAK_LTR) return std::nullopt;
  GList* items = pango_itemize_with_base_dir(context, PANGO_DIRECTION_LTR, text.c_str(), 0, length, attributes, nullptr);
  std::optional<CVNShapedWord> word;
  auto* item = items != nullptr && items->next == nullptr ? static_cast<PangoItem*>(items->data) : nullptr;
  if (item != nullptr && item->analysis.level % 2 == 0 && item->analysis.font != nullptr) {
    word.emplace();
    word->font.reset(PANGO_FONT(g_object_ref(item->analysis.font)));
    word->glyphs.reset(pango_glyph_string_new());
    const PangoShapeFlags flags =
        pango_context_get_round_glyph_positions(context) ? PANGO_SHAPE_ROUND_POSITIONS : PANGO_SHAPE_NONE;
    pango_shape_with_flags(text.c_str(), length, text.c_str(), length, &item->analysis, word->glyphs.get(), flags);
    pango_glyph_string_extents(word->glyphs.get(), word->font.get(), &word->ink, &word->logical);
  }
  g_list_free_full(items, reinterpret_cast<GDestroyNotify>(pango_item_free));
  return word;
}

}  // namespace graphics::items
