#pragma once
// Fonts of text items by name: "Helvetica Neue Bold" is the family "Helvetica
// Neue" with the style word "Bold". A family fontconfig lists no face of
// takes the nearest installed one (a shorter family name, else fontconfig's
// match); only when no face loads at all does it fall back to "sans-serif",
// logged once per name and size.
//
// Every pango call of the text items goes through textEngineLock(): pango's
// font map and its fonts' caches are not safe to share between threads, and
// layouts are made on one thread and drawn on an item's drawing queue.

#include <mutex>
#include <string>

#include <pango/pango.h>

namespace graphics::items {

struct CVNFontName {
  std::string family;
  PangoWeight weight = PANGO_WEIGHT_NORMAL;
  PangoStyle style = PANGO_STYLE_NORMAL;
  PangoStretch stretch = PANGO_STRETCH_NORMAL;
};

// Splits trailing style words ("Bold", "Italic", "Light", ...) off the family.
CVNFontName splitFontName(const std::string& fontName);
// True when fontconfig lists a face of that family (read once, through pango).
bool fontFamilyExists(const std::string& family);
// A description at `size` points of the named font, or of the nearest installed one.
PangoFontDescription* createFontDescription(const std::string& fontName, double size);

std::recursive_mutex& textEngineLock();
// The process's pango context: no hinting, grey antialiasing, so metrics do
// not depend on the pixel grid. Use under textEngineLock().
PangoContext* sharedPangoContext();

}  // namespace graphics::items
