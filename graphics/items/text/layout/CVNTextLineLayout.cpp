/*
 * Turns an attributed string into one measured pango line and paints it with cairo. Creation first
 * looks for a living line with equal text and attributes in a table of weak references, and lays
 * out a new one only when there is none. Drawing to an image surface goes through a picture kept
 * per line, whose bytes count towards a total shared by all lines. The text lock covers the table
 * and pango, while each line's own mutex covers its picture.
 */
#include "graphics/items/text/layout/CVNTextLineLayout.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include <pango/pangocairo.h>
#include <unicode/utf16.h>

#include "graphics/items/text/layout/CVNTextFont.h"

namespace graphics::items {
namespace {

// Pango measures y downwards from the baseline, so the bottom edge, negated, becomes the origin.
// With 1024 units to a point, y = -10240 and height = 13312 give origin.y = -3 and height 13:
// ascent 10, descent 3.
foundation::Rect upwardRect(const PangoRectangle& r) {
  const double scale = PANGO_SCALE;
  return {{r.x / scale, -(r.y + r.height) / scale}, {r.width / scale, r.height / scale}};
}

// Clamped first, since a value beyond 0 … 1 would wrap in 16 bits; 0.5 becomes 32768.
guint16 channel(double value) { return static_cast<guint16>(std::lround(std::clamp(value, 0.0, 1.0) * 65535)); }

// UTF-8 byte offset of every UTF-16 index (one past the end included).
std::vector<guint> byteOffsets(const icu::UnicodeString& text) {
  std::vector<guint> offsets(static_cast<std::size_t>(text.length()) + 1, 0);
  guint bytes = 0;
  for (std::int32_t i = 0; i < text.length();) {
    offsets[static_cast<std::size_t>(i)] = bytes;
    UChar32 c;
    const std::int32_t start = i;
    U16_NEXT(text.getBuffer(), i, text.length(), c);
    // The second half of a surrogate pair gets its character's own offset, so no run boundary
    // falls inside a UTF-8 sequence: "aé😀" gives 0, 1, 3, 3, 7.
    for (std::int32_t j = start + 1; j < i; ++j) offsets[static_cast<std::size_t>(j)] = bytes;
    bytes += static_cast<guint>(U8_LENGTH(c));
  }
  offsets.back() = bytes;
  return offsets;
}

// Lines some component still holds, by their UTF-8 text. Under textEngineLock().
class LinesInUse {
 public:
  // Lines of the same text may differ in attributes, so `matches` decides among them. A line whose
  // last holder lets go during the comparison is destroyed right here, and its destructor takes
  // textEngineLock() again, which works because that lock is recursive.
  std::shared_ptr<const CVNTextLineLayout> find(const std::string& text,
                                                const std::function<bool(const CVNTextLineLayout&)>& matches) {
    auto [begin, end] = lines_.equal_range(text);
    for (auto at = begin; at != end; ++at) {
      if (auto line = at->second.lock(); line && matches(*line)) return line;
    }
    return nullptr;
  }
  void add(const std::string& text, const std::shared_ptr<const CVNTextLineLayout>& line) {
    // Lines no longer used go when the index has doubled since they last went.
    if (lines_.size() >= 2 * keptAfterSweep_) {
      std::erase_if(lines_, [](const auto& entry) { return entry.second.expired(); });
      // With 100 lines left the next sweep comes at 200 entries; with 10 left the floor of 64 puts
      // it at 128.
      keptAfterSweep_ = std::max<std::size_t>(64, lines_.size());
    }
    lines_.emplace(text, line);
  }

 private:
  std::unordered_multimap<std::string, std::weak_ptr<const CVNTextLineLayout>> lines_;
  std::size_t keptAfterSweep_ = 64;
};

LinesInUse& linesInUse() {
  static auto* lines = new LinesInUse();  // used until exit
  return *lines;
}

// The bytes of all kept drawings together: a long ticker holds every word's
// line, and keeping each one's drawing would hold the whole text as pictures.
// Past the budget a line draws without keeping its drawing.
constexpr std::size_t kKeptPicturesBudget = 32u << 20;
// Atomic because lines drawn at the same time each hold only their own mutex.
std::atomic<std::size_t> keptPictureBytes{0};

// Counts whole rows, padding included. A 1920 × 1080 ARGB32 picture takes 8,294,400 bytes, so four
// fit the budget and a fifth does not.
std::size_t bytesOf(cairo_surface_t* picture) {
  return static_cast<std::size_t>(cairo_image_surface_get_stride(picture)) *
         static_cast<std::size_t>(cairo_image_surface_get_height(picture));
}

// Lets `picture` go and takes it off the kept bytes.
void releaseKept(cairo_surface_t* picture) {
  if (picture == nullptr) return;
  // Measured before the destroy, which may drop the last reference.
  keptPictureBytes -= bytesOf(picture);
  cairo_surface_destroy(picture);
}

bool sameMatrix(const cairo_matrix_t& a, const cairo_matrix_t& b) {
  return a.xx == b.xx && a.yx == b.yx && a.xy == b.xy && a.yy == b.yy && a.x0 == b.x0 && a.y0 == b.y0;
}

}  // namespace

void colorComponents(const foundation::Color& color, double rgba[4]) {
  const auto& components = color.components();
  if (components.size() == 1) {
    rgba[0] = rgba[1] = rgba[2] = components[0];
  } else {
    rgba[0] = color.red();
    rgba[1] = color.green();
    rgba[2] = color.blue();
  }
  rgba[3] = color.alpha();
}

std::shared_ptr<const CVNTextLineLayout> CVNTextLineLayout::create(const CVNAttributedString& string) {
  if (string.empty()) return nullptr;
  // Held from the lookup until add(), so two threads asking for equal strings cannot both lay one
  // out.
  std::lock_guard guard(textEngineLock());
  const std::string text = string.utf8();
  if (auto line = linesInUse().find(text, [&](const CVNTextLineLayout& line) { return line.string_ == string; })) {
    return line;
  }
  PangoLayout* layout = pango_layout_new(sharedPangoContext());
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  const std::vector<guint> offsets = byteOffsets(string.string());
  PangoAttrList* list = pango_attr_list_new();
  for (const CVNAttributedString::Run& run : string.runs()) {
    const guint start = offsets[static_cast<std::size_t>(run.range.location)];
    const guint end = offsets[static_cast<std::size_t>(run.range.end())];
    PangoFontDescription* font = createFontDescription(run.attributes.fontName, run.attributes.fontSize);
    double rgba[4];
    colorComponents(run.attributes.fillColor, rgba);
    // The font attribute copies the description, which is why `font` is freed below, and the list
    // takes ownership of each attribute inserted. Without explicit indices an attribute would
    // cover the whole text.
    for (PangoAttribute* attribute :
         {pango_attr_font_desc_new(font),
          pango_attr_foreground_new(channel(rgba[0]), channel(rgba[1]), channel(rgba[2])),
          pango_attr_foreground_alpha_new(channel(rgba[3]))}) {
      attribute->start_index = start;
      attribute->end_index = end;
      pango_attr_list_insert(list, attribute);
    }
    pango_font_description_free(font);
  }
  pango_layout_set_attributes(layout, list);
  pango_attr_list_unref(list);
  std::shared_ptr<const CVNTextLineLayout> line(new CVNTextLineLayout(layout, string));
  linesInUse().add(text, line);
  return line;
}

// Takes over the caller's reference to `layout`, and runs under the text lock that create() holds.
CVNTextLineLayout::CVNTextLineLayout(PangoLayout* layout, const CVNAttributedString& string)
    : layout_(layout), string_(string) {
  PangoRectangle ink;
  PangoRectangle logical;
  pango_layout_line_get_extents(pango_layout_get_line_readonly(layout_, 0), &ink, &logical);
  typographic_ = upwardRect(logical);
  image_ = upwardRect(ink);
}

CVNTextLineLayout::~CVNTextLineLayout() {
  // No picture mutex is needed, as nobody else holds the line any more.
  releaseKept(picture_.surface);
  std::lock_guard guard(textEngineLock());
  g_object_unref(layout_);
}

void CVNTextLineLayout::drawLine(cairo_t* context, double x, double baselineY) const {
  // The first character's attributes decide the stroke of the whole line; index 0 exists because
  // create() refuses empty strings.
  const CVNTextAttributes& first = string_.attributesAtIndex(0);
  const bool stroke = first.strokeWidth != 0 && std::isfinite(first.strokeWidth);
  cairo_path_t* outline = nullptr;
  {
    std::lock_guard guard(textEngineLock());
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout_, 0);
    // The sign selects the mode: zero fills only, a negative width fills and strokes, a positive
    // one strokes only.
    if (first.strokeWidth <= 0) {
      cairo_move_to(context, x, baselineY);
      pango_cairo_show_layout_line(context, line);
    }
    if (stroke) {
      cairo_new_path(context);
      cairo_move_to(context, x, baselineY);
      pango_cairo_layout_line_path(context, line);
      // The copy needs nothing from pango, so the slow stroking can happen after the lock is
      // released.
      outline = cairo_copy_path(context);
      cairo_new_path(context);
    }
  }
  if (outline == nullptr) return;
  double rgba[4];
  colorComponents(first.strokeColor, rgba);
  cairo_append_path(context, outline);
  cairo_path_destroy(outline);
  cairo_set_source_rgba(context, rgba[0], rgba[1], rgba[2], rgba[3]);
  // The width is a percentage of the font size: -4 at size 50 strokes 2 units wide.
  cairo_set_line_width(context, std::fabs(first.strokeWidth) * first.fontSize / 100);
  cairo_set_line_join(context, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(context);
}

bool CVNTextLineLayout::draw(cairo_t* context, double x, double baselineY) const {
  cairo_save(context);
  cairo_surface_t* target = cairo_get_target(context);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) {
    drawLine(context, x, baselineY);
    cairo_restore(context);
    return cairo_status(context) == CAIRO_STATUS_SUCCESS;
  }
  const int width = cairo_image_surface_get_width(target);
  const int height = cairo_image_surface_get_height(target);
  Picture wanted{nullptr, x, baselineY, {}};
  cairo_get_matrix(context, &wanted.matrix);
  cairo_surface_t* picture = nullptr;
  {
    std::lock_guard guard(pictureMutex_);
    const Picture& kept = picture_;
    if (kept.surface != nullptr && kept.x == x && kept.baselineY == baselineY &&
        sameMatrix(kept.matrix, wanted.matrix) && cairo_image_surface_get_width(kept.surface) == width &&
        cairo_image_surface_get_height(kept.surface) == height) {
      // An own reference keeps the picture alive if another thread replaces the kept one once the
      // mutex is released.
      picture = cairo_surface_reference(kept.surface);
    }
  }
  if (picture == nullptr) {
    picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* drawing = cairo_create(picture);
    // With the target's matrix, each pixel of the picture lands where the target's own pixel
    // would.
    cairo_set_matrix(drawing, &wanted.matrix);
    drawLine(drawing, x, baselineY);
    const bool drawn = cairo_status(drawing) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(drawing);
    std::lock_guard guard(pictureMutex_);
    // Released before the new one is counted, so a line replacing its picture does not pay for
    // both.
    releaseKept(picture_.surface);
    picture_.surface = nullptr;
    if (drawn) {
      const std::size_t bytes = bytesOf(picture);
      // Adding before comparing stops two lines from both claiming the last free bytes; a claim
      // past the budget is taken back.
      if (keptPictureBytes.fetch_add(bytes) + bytes <= kKeptPicturesBudget) {
        wanted.surface = cairo_surface_reference(picture);
        picture_ = wanted;
      } else {
        keptPictureBytes -= bytes;
      }
    }
  }
  // The picture already contains the transform, so it is laid over pixel for pixel.
  cairo_identity_matrix(context);
  cairo_set_source_surface(context, picture, 0, 0);
  cairo_paint(context);
  cairo_surface_destroy(picture);
  cairo_restore(context);
  return cairo_status(context) == CAIRO_STATUS_SUCCESS;
}

double fontDescent(const CVNTextAttributes& attributes) {
  // createFontDescription() may take this lock again while it is held here.
  std::lock_guard guard(textEngineLock());
  PangoFontDescription* font = createFontDescription(attributes.fontName, attributes.fontSize);
  PangoFontMetrics* metrics = pango_context_get_metrics(sharedPangoContext(), font, nullptr);
  const double descent = pango_font_metrics_get_descent(metrics) / static_cast<double>(PANGO_SCALE);
  pango_font_metrics_unref(metrics);
  pango_font_description_free(font);
  return descent;
}

}  // namespace graphics::items
