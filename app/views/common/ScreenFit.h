#pragma once
// ScreenFit: top-level windows open inside the available area of a screen
// (the screen less its panels). A window keeps the place it was given (its
// saved frame) only while that place lies on a screen; otherwise it opens
// centred on the primary screen. A window larger than the area shrinks to
// it. A window with no saved frame opens in the place the shell gives it:
// the first playlist window and the media browser side by side, later
// playlist windows cascaded from the last one. GUI thread.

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

// Says which of the application's windows `window` is, for the places of the
// windows opened after it. Called once, as the window is made.
void setWindowKind(QWidget& window, app::shell::FirstWindow kind);

// Puts `window` (of the kind set above), which has no saved frame, at its
// present size, on the primary screen: while another playlist window is shown
// a playlist window cascades from the one opened last
// (app::shell::cascadedPlaylistWindowFrame), else it takes its first place
// (app::shell::firstWindowFrame).
void placeWithoutSavedFrame(QWidget& window);

}  // namespace app::views
