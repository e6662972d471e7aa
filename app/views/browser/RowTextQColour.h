#pragma once
// The Qt colour of a browser row's text.

#include <QColor>

#include "app/browser/MediaBrowserRowAppearance.h"

namespace app::views {

inline QColor colourOf(browser::RowTextColour colour) {
  switch (colour) {
    case browser::RowTextColour::Black: return Qt::black;
    case browser::RowTextColour::Grey: return Qt::gray;
    case browser::RowTextColour::White: return Qt::white;
    case browser::RowTextColour::LightGrey: return Qt::lightGray;
  }
  return Qt::black;
}

}  // namespace app::views
