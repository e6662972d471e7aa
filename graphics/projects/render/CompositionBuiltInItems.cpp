// The renderer's own items: the main player's video under everything, the
// logo over it on the output; the canvas, its outlines and the clear item.
#include <cairo.h>

#include "foundation/log/CVNLogController.h"
#include "graphics/items/media/CVNCGImageItem.h"
#include "graphics/projects/render/CVNCGCompositionRenderer.h"

namespace graphics::projects::render {

namespace {

// Builds the items the renderer owns itself and fits the editor's canvas to the display mode.
// createDefaultItems picks the set by editionMode_, so that flag has to be settled before the
// call. The creators here return early when their item exists, so a repeated call adds nothing.
// Each configures its item, passes it to adopt and then to the background or foreground list,
// except the clear item, which joins neither. setDisplayMode later refits only the canvas and its
// outlines; the player and logo items get their frames in setOutputDisplayMode.
constexpr double kTileSize = 48;

// Two light and two dark squares: repeated, a chessboard of 48-point rows and columns.
void drawChessboardTile(cairo_t* cairo) {
  const double half = kTileSize / 2;
  cairo_save(cairo);
  cairo_set_source_rgb(cairo, 0.8, 0.8, 0.8);
  cairo_rectangle(cairo, 0, 0, kTileSize, kTileSize);
  cairo_fill(cairo);
  cairo_set_source_rgb(cairo, 0.6, 0.6, 0.6);
  // The squares are 24 points a side: dark from (0, 0) to (24, 24) and from (24, 24) to (48, 48).
  // The other two corners keep the light grey of the first fill, so that fill has to come first.
  cairo_rectangle(cairo, 0, 0, half, half);
  cairo_rectangle(cairo, half, half, half, half);
  cairo_fill(cairo);
  cairo_restore(cairo);
}

foundation::Rect inset(foundation::Rect rect, double dx, double dy) {
  return {{rect.origin.x + dx, rect.origin.y + dy}, {rect.size.width - 2 * dx, rect.size.height - 2 * dy}};
}

// 93 % of the picture.
foundation::Rect safeAreaOf(foundation::Rect rect) {
  // inset takes the margin of one side, so the 7 % is halved: a width of 1920 loses 67.2 on each
  // side and leaves 1785.6.
  return inset(rect, rect.size.width * 0.07 / 2, rect.size.height * 0.07 / 2);
}

// 80 % of the width, 90 % of the height.
foundation::Rect titleAreaOf(foundation::Rect rect) {
  // For 1920 x 1080 the margins are 192 left and right and 54 above and below, which leaves 1536 x
  // 972.
  return inset(rect, rect.size.width * 0.2 / 2, rect.size.height * 0.1 / 2);
}

// An outline of one pixel; the rectangle item puts its frame on pixel centres.
std::shared_ptr<items::CVNRectangleItem> areaItem(foundation::Rect frame, const foundation::Color& colour,
                                                  const char* name) {
  auto item = items::CVNRectangleItem::createWithFrameColors(frame, colour, 1.0);
  item->setDisplayName(name);
  return item;
}

}  // namespace

// Empty while there is no display mode: items made that early start with no size.
foundation::Rect CVNCGCompositionRenderer::outputRect() const {
  if (!displayMode_) return {};
  return {{0, 0}, {static_cast<double>(displayMode_->displayWidth()), static_cast<double>(displayMode_->height())}};
}

void CVNCGCompositionRenderer::createDefaultItems() {
  if (editionMode_) {
    createAndAddColoredBackground();
    createAndAddTiledBackground();
    createAndAddSafeArea();
    createAndAddTitleArea();
    createAndAddCurrentSelection();
    createAndAddDraggingSelection();
    createAndAddDraggingCreationItem();
    createAndAddAnchorPointItem();
  } else {
    createAndAddQueuePlayerItem();
    createAndAddOverlayLogoItem();
  }
  createClearItem();
}

void CVNCGCompositionRenderer::createAndAddColoredBackground() {
  if (coloredBackgroundItem_) return;
  coloredBackgroundItem_ = items::CVNCGItem::createWithFrameColor(
      outputRect(), foundation::Color::calibratedRGB(0, 0, 0, 1));
  coloredBackgroundItem_->setDisplayName("Colored Background Item");
  coloredBackgroundItem_->renderer().setFragmentShaderOperation(0, false);
  adopt(coloredBackgroundItem_);
  addBackgroundItem(coloredBackgroundItem_);
}

void CVNCGCompositionRenderer::createAndAddTiledBackground() {
  if (tiledBackgroundItem_) return;
  const foundation::Rect rect = outputRect();
  tiledBackgroundItem_ = items::CVNCGItem::createWithFrame(rect);
  tiledBackgroundItem_->setDisplayName("Tiled Background Item");
  tiledBackgroundItem_->setShouldRender(false);
  // The tile is drawn once at 48 x 48; the texture rectangle below counts in tiles, not points. A
  // 1920 x 1080 canvas gives 40 x 22.5, so the last row is cut in half.
  tiledBackgroundItem_->renderer().setTileSize({kTileSize, kTileSize});
  tiledBackgroundItem_->setTextureRect({{0, 0}, {rect.size.width / kTileSize, rect.size.height / kTileSize}});
  tiledBackgroundItem_->renderer().setRequiresCoreGraphicContext(true, false);
  tiledBackgroundItem_->renderer().setDrawingBlock(drawChessboardTile);
  adopt(tiledBackgroundItem_);
  addBackgroundItem(tiledBackgroundItem_);
}

void CVNCGCompositionRenderer::createAndAddSafeArea() {
  if (safeAreaItem_) return;
  safeAreaItem_ = areaItem(safeAreaOf(outputRect()), foundation::Color::calibratedRGB(1, 0, 0, 0.4), "Safe Area");
  adopt(safeAreaItem_);
  addForegroundItem(safeAreaItem_);
}

void CVNCGCompositionRenderer::createAndAddTitleArea() {
  if (titleAreaItem_) return;
  titleAreaItem_ = areaItem(titleAreaOf(outputRect()), foundation::Color::calibratedRGB(0, 1, 0, 0.4), "Title Area");
  adopt(titleAreaItem_);
  addForegroundItem(titleAreaItem_);
}

void CVNCGCompositionRenderer::createAndAddQueuePlayerItem() {
  if (queuePlayerItem_) return;
  queuePlayerItem_ = items::CVNCGItem::create<items::CVNCGQueuePlayerItem>();
  queuePlayerItem_->setDisplayName("Main Queue Player");
  queuePlayerItem_->setFrame({{0, 0}, outputRect().size});
  queuePlayerItem_->setStayForever(true);
  adopt(queuePlayerItem_);
  addBackgroundItem(queuePlayerItem_);
}

void CVNCGCompositionRenderer::createAndAddOverlayLogoItem() {
  if (overlayLogoItem_) return;
  overlayLogoItem_ = items::CVNCGItem::createWithFrame<items::CVNCGImageItem>({{0, 0}, outputRect().size});
  overlayLogoItem_->setDisplayName("Logo Overlay");
  // Nothing shows until a logo picture is loaded.
  overlayLogoItem_->setShouldRender(false);
  overlayLogoItem_->setStayForever(true);
  adopt(overlayLogoItem_);
  addForegroundItem(overlayLogoItem_);
}

void CVNCGCompositionRenderer::createClearItem() {
  if (clearItem_) return;
  clearItem_ = items::CVNCGItem::createWithFrameColor({{0, 0}, {1, 1}}, foundation::Color::calibratedRGB(0, 0, 0, 1));
  clearItem_->setDisplayName("Clear Color Item");
  clearItem_->setStayForever(true);
  clearItem_->renderer().setFragmentShaderOperation(0, false);
  adopt(clearItem_);
  // Being in neither list, the item is missed by a walk over them, so it is prepared once here,
  // after adopt.
  clearItem_->prepareForTime(0);
}

void CVNCGCompositionRenderer::updateOverlayLogo() {
  const auto player = mainQueuePlayer();
  // No player and no path both become nullopt, and the item is still told, so a former logo's path
  // does not linger. An empty path is passed on too; only the log line is skipped.
  const auto path = player ? player->staticOverlayLogoPath() : std::nullopt;
  if (overlayLogoItem_) overlayLogoItem_->setURL(path ? std::optional<std::filesystem::path>(*path) : std::nullopt);
  if (path && !path->empty())
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(0, false,
                                                                             "GRV: Setting Logo URL to " + *path);
}

void CVNCGCompositionRenderer::setDisplayMode(std::shared_ptr<const pluginframework::CVNDisplayMode> mode) {
  // Modes are compared by pointer: another object of the same size is stored below but moves no
  // item.
  if (mode == displayMode_) return;
  // Has to be worked out before the move below, which replaces displayMode_ and empties mode.
  const bool sameSize = displayMode_ && mode && displayMode_->displayWidth() == mode->displayWidth() &&
                        displayMode_->height() == mode->height();
  displayMode_ = std::move(mode);
  // A null mode is kept, but the items hold their last frames. The next real mode then never
  // counts as the same size, so it lays them out again.
  if (sameSize || !displayMode_) return;
  const foundation::Rect rect = outputRect();
  if (safeAreaItem_) safeAreaItem_->setFrame(safeAreaOf(rect));
  if (titleAreaItem_) titleAreaItem_->setFrame(titleAreaOf(rect));
  if (tiledBackgroundItem_) {
    tiledBackgroundItem_->setFrame(rect);
    // The frame alone would stretch the squares: going from 1920 to 1280 wide, the count across
    // has to drop from 40 to about 26.7.
    tiledBackgroundItem_->setTextureRect({{0, 0}, {rect.size.width / kTileSize, rect.size.height / kTileSize}});
  }
  if (coloredBackgroundItem_) coloredBackgroundItem_->setFrame(rect);
}

}  // namespace graphics::projects::render
