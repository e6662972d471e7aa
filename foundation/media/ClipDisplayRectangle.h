#pragma once
// A clip's display rectangle: where the resize inspector puts the clip's
// picture on the output, against the picture's natural size. The operator
// application and the node read it by this one rule: a rectangle left unset
// (origin and size all 0), or the picture's own size at the origin, is no
// resize, and the clip fills the output.
//
// Plain values; any thread.

namespace foundation {

struct ClipDisplayRectangle {
  double originX = 0;
  double originY = 0;
  double width = 0;
  double height = 0;
  double naturalWidth = 0;
  double naturalHeight = 0;

  bool isResized() const;
};

}  // namespace foundation
