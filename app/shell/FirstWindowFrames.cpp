#include "app/shell/FirstWindowFrames.h"

#include <algorithm>

namespace app::shell {

foundation::Rect firstWindowFrame(FirstWindow window, const foundation::Rect& availableArea,
                                  const foundation::Size& size) {
  const double width = std::max(0.0, std::min(size.width, availableArea.size.width - 2 * kFirstWindowMargin));
  const double height = std::max(0.0, std::min(size.height, availableArea.size.height - 2 * kFirstWindowMargin));
  const double left = window == FirstWindow::MediaBrowser
                          ? availableArea.origin.x + availableArea.size.width - kFirstWindowMargin - width
                          : availableArea.origin.x + kFirstWindowMargin;
  return {{left, availableArea.origin.y + kFirstWindowMargin}, {width, height}};
}

}  // namespace app::shell
