#pragma once
// ScreenFit: top-level windows open inside the available area of a screen
// (the screen less its panels). A window keeps the place it was given (its
// saved frame) only while that place lies on a screen; otherwise it opens
// centred on the primary screen. A window larger than the area shrinks to
// it. A first window with no saved frame opens in the place the shell gives
// it. GUI thread.

#include <QList>
#include <QRect>

#include "app/shell/FirstWindowFrames.h"

class QWidget;

namespace app::views {

// The frame `frame` takes among `availableAreas` (the screens' available
// areas, in any order): inside the area it overlaps most, or centred in
// `primaryArea` when it overlaps none; never larger than that area.
QRect frameOnScreen(const QRect& frame, const QList<QRect>& availableAreas, const QRect& primaryArea);

// Fits `window` with frameOnScreen() each time it is shown.
void keepOnScreen(QWidget& window);

// Puts `window`, which has no saved frame, in its first place on the primary
// screen (app::shell::firstWindowFrame), at its present size.
void placeAsFirstWindow(QWidget& window, app::shell::FirstWindow which);

}  // namespace app::views
