#pragma once
// ScreenFit: top-level windows open inside the available area of a screen
// (the screen less its panels). A window keeps the place it was given (its
// saved frame) only while that place lies on a screen; otherwise it opens
// centred on the primary screen. A window larger than the area shrinks to
// it. GUI thread.

#include <QList>
#include <QRect>

class QWidget;

namespace app::views {

// The frame `frame` takes among `availableAreas` (the screens' available
// areas, in any order): inside the area it overlaps most, or centred in
// `primaryArea` when it overlaps none; never larger than that area.
QRect frameOnScreen(const QRect& frame, const QList<QRect>& availableAreas, const QRect& primaryArea);

// Fits `window` with frameOnScreen() each time it is shown.
void keepOnScreen(QWidget& window);

}  // namespace app::views
