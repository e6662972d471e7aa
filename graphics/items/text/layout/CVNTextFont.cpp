#include "graphics/items/text/layout/CVNTextFont.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pango/pangocairo.h>

#include "foundation/log/CVNLogController.h"
#include "platform/text/AsciiCase.h"

namespace graphics::items {
namespace {

struct StyleWord {
  const char* word;
  void (*apply)(CVNFontName&);
};

const std::array<StyleWord, 14>& styleWords() {
  static const std::array<StyleWord, 14> words{{
      {"bold", [](CVNFontName& f) { f.weight = PANGO_WEIGHT_BOLD; }},
      {"semibold", [](CVNFontName& f) { f.weight = PANGO_WEIGHT_SEMIBOLD; }},
      {"medium", [](CVNFontName& f) { f.weight = PANGO_WEIGHT_MEDIUM; }},
      {"light", [](CVNFontName& f) { f.weight = PANGO_WEIGHT_LIGHT; }},
      {"ultralight", [](CVNFontName& f) { f.weight = PANGO_WEIGHT_ULTRALIGHT; }},
      {"extralight", [](CVNFontName& f) { f.weight = PANGO_WEIGHT_ULTRALIGHT; }},
      {"thin", [](CVNFontName& f) { f.weight = PANGO_WEIGHT_THIN; }},
      {"heavy", [](CVNFontName& f) { f.weight = PANGO_WEIGHT_HEAVY; }},
      {"black", [](CVNFontName& f) { f.weight = PANGO_WEIGHT_HEAVY; }},
      {"italic", [](CVNFontName& f) { f.style = PANGO_STYLE_ITALIC; }},
      {"oblique", [](CVNFontName& f) { f.style = PANGO_STYLE_OBLIQUE; }},
      {"condensed", [](CVNFontName& f) { f.stretch = PANGO_STRETCH_CONDENSED; }},
      {"regular", [](CVNFontName&) {}},
      {"roman", [](CVNFontName&) {}},
  }};
  return words;
}

}  // namespace

CVNFontName splitFontName(const std::string& fontName) {
  std::vector<std::string> words;
  std::istringstream stream(fontName);
  for (std::string word; stream >> word;) words.push_back(word);
  CVNFontName name;
  // Style words only at the end, and never the first word: "Black Ops" stays a family.
  std::size_t familyWords = words.size();
  std::vector<const StyleWord*> styles;
  while (familyWords > 1) {
    const std::string word = platform::asciiLowerCased(words[familyWords - 1]);
    const StyleWord* found = nullptr;
    for (const StyleWord& style : styleWords()) {
      if (word == style.word) found = &style;
    }
    if (found == nullptr) break;
    styles.push_back(found);
    --familyWords;
  }
  for (std::size_t i = 0; i < familyWords; ++i) name.family += (i == 0 ? "" : " ") + words[i];
  for (const StyleWord* style : styles) style->apply(name);
  return name;
}

bool fontFamilyExists(const std::string& family) {
  // Asked of pango's font map rather than of fontconfig directly: pango
  // initialises fontconfig on a thread of its own and waits for it here.
  // The lock first, so the list is always made under it.
  std::lock_guard guard(textEngineLock());
  static const std::set<std::string> families = [] {
    std::set<std::string> names;
    PangoFontFamily** list = nullptr;
    int count = 0;
    pango_font_map_list_families(pango_context_get_font_map(sharedPangoContext()), &list, &count);
    for (int i = 0; i < count; ++i) names.insert(platform::asciiLowerCased(pango_font_family_get_name(list[i])));
    g_free(list);
    return names;
  }();
  return families.count(platform::asciiLowerCased(family)) != 0;
}

namespace {

struct ResolvedFontName {
  CVNFontName name;
  bool found = false;  // an installed face stands for the name
};

// The installed family nearest to one this machine lacks: the family with
// trailing words dropped ("Helvetica Neue" -> "Helvetica"), else the face
// fontconfig matches for the name; empty when no face loads at all.
std::string nearestInstalledFamily(const CVNFontName& name) {
  std::istringstream stream(name.family);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  for (std::size_t count = words.size(); count-- > 1;) {
    std::string shorter;
    for (std::size_t i = 0; i < count; ++i) shorter += (i == 0 ? "" : " ") + words[i];
    if (fontFamilyExists(shorter)) return shorter;
  }
  std::lock_guard guard(textEngineLock());
  PangoFontDescription* wanted = pango_font_description_new();
  pango_font_description_set_family(wanted, name.family.c_str());
  pango_font_description_set_weight(wanted, name.weight);
  pango_font_description_set_style(wanted, name.style);
  PangoContext* context = sharedPangoContext();
  PangoFont* font = pango_font_map_load_font(pango_context_get_font_map(context), context, wanted);
  pango_font_description_free(wanted);
  if (font == nullptr) return {};
  PangoFontDescription* loaded = pango_font_describe(font);
  const char* family = pango_font_description_get_family(loaded);
  std::string nearest = family != nullptr ? family : "";
  pango_font_description_free(loaded);
  g_object_unref(font);
  return nearest;
}

// Names seen before, as split and looked up: a layout asks for every word,
// and splitting cost more than pango's own font lookup. The family list never
// changes, so neither does a name's answer; a handful of names in use, the
// table starts over past 64.
ResolvedFontName resolvedFontName(const std::string& fontName) {
  static std::mutex mutex;
  static std::unordered_map<std::string, ResolvedFontName> known;  // guarded by mutex
  {
    std::lock_guard guard(mutex);
    if (auto found = known.find(fontName); found != known.end()) return found->second;
  }
  ResolvedFontName resolved{splitFontName(fontName), false};
  resolved.found = !resolved.name.family.empty() && fontFamilyExists(resolved.name.family);
  if (!resolved.found) {
    std::string nearest = nearestInstalledFamily(resolved.name);
    resolved.found = !nearest.empty();
    if (resolved.found) resolved.name.family = std::move(nearest);
  }
  std::lock_guard guard(mutex);
  if (known.size() >= 64) known.clear();
  known.emplace(fontName, resolved);
  return resolved;
}

}  // namespace

PangoFontDescription* createFontDescription(const std::string& fontName, double size) {
  ResolvedFontName resolved = resolvedFontName(fontName);
  CVNFontName& name = resolved.name;
  if (!resolved.found) {
    static std::mutex mutex;
    static std::set<std::pair<std::string, unsigned long>> logged;
    const auto points = static_cast<unsigned long>(std::isfinite(size) && size > 0 ? size : 0);
    std::lock_guard guard(mutex);
    if (logged.emplace(fontName, points).second) {
      char line[512];
      std::snprintf(line, sizeof line, "Unable to create String with Font \"%s %lu\"", fontName.c_str(), points);
      foundation::CVNLogController::sharedLogController()->logMessageWithLevel(1, false, line);
    }
    name.family = "sans-serif";
  }
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, name.family.c_str());
  pango_font_description_set_weight(description, name.weight);
  pango_font_description_set_style(description, name.style);
  pango_font_description_set_stretch(description, name.stretch);
  const double points = std::isfinite(size) && size > 0 ? size : 0;
  // Absolute size: one point of the item is one pixel of its texture.
  pango_font_description_set_absolute_size(description, points * PANGO_SCALE);
  return description;
}

std::recursive_mutex& textEngineLock() {
  static std::recursive_mutex lock;
  return lock;
}

PangoContext* sharedPangoContext() {
  static PangoContext* context = [] {
    PangoFontMap* fontMap = pango_cairo_font_map_new();
    PangoContext* made = pango_font_map_create_context(fontMap);
    g_object_unref(fontMap);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(made, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(made, FALSE);
    return made;
  }();
  return context;
}

}  // namespace graphics::items
