// The editor's alignment actions. Items move only through their edge and
// centre setters, so undo sees ordinary frame changes, grouped per action.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "pluginframework/DisplayModeAreas.h"

namespace graphics::projects {
namespace {

using items::CVNCGItem;

double left(const foundation::Rect& r) { return r.origin.x; }
double right(const foundation::Rect& r) { return r.origin.x + r.size.width; }
double bottom(const foundation::Rect& r) { return r.origin.y; }
double top(const foundation::Rect& r) { return r.origin.y + r.size.height; }
double centreX(const foundation::Rect& r) { return r.origin.x + r.size.width / 2; }
double centreY(const foundation::Rect& r) { return r.origin.y + r.size.height / 2; }

// One side of a rectangle, how to set it on an item, and whether the extreme
// among several items is the largest value. Sides are read from the frame in
// double precision.
struct Edge {
  double (*side)(const foundation::Rect&);
  void (CVNCGItem::*set)(double);
  bool largest;
};

const Edge kLeft{left, &CVNCGItem::setMinX, false};
const Edge kRight{right, &CVNCGItem::setMaxX, true};
const Edge kTop{top, &CVNCGItem::setMaxY, true};
const Edge kBottom{bottom, &CVNCGItem::setMinY, false};

// One axis for centring: the low, middle and high sides, their setters and the output's size along it.
struct Axis {
  double (*low)(const foundation::Rect&);
  double (*middle)(const foundation::Rect&);
  double (*high)(const foundation::Rect&);
  void (CVNCGItem::*setLow)(double);
  void (CVNCGItem::*setMiddle)(double);
  double (*outputSize)(const foundation::Size&);
};

const Axis kHorizontal{left, centreX, right, &CVNCGItem::setMinX, &CVNCGItem::setMidX,
                       [](const foundation::Size& s) { return s.width; }};
const Axis kVertical{bottom, centreY, top, &CVNCGItem::setMinY, &CVNCGItem::setMidY,
                     [](const foundation::Size& s) { return s.height; }};

bool has(EditorModifierFlags modifiers, EditorModifierFlags key) { return (modifiers & key) != 0; }

// The rectangle an edge action aligns to when the items do not align with each other.
foundation::Rect referenceRect(const CVNCGProjectDocument& document, EditorModifierFlags modifiers) {
  if (!has(modifiers, kCommandKeyMask) || !has(modifiers, kOptionKeyMask)) return document.titleAreaRect();
  if (!has(modifiers, kShiftKeyMask)) return document.safeAreaRect();
  return {{0, 0}, document.displaySize()};
}

// Closes the undo group however the action ends.
class UndoGroup {
 public:
  explicit UndoGroup(platform::UndoManager& undo) : undo_(undo) { undo_.beginUndoGrouping(); }
  ~UndoGroup() { undo_.endUndoGrouping(); }
  UndoGroup(const UndoGroup&) = delete;
  UndoGroup& operator=(const UndoGroup&) = delete;

 private:
  platform::UndoManager& undo_;
};

void alignEdge(CVNCGProjectDocument& document, const Edge& edge, EditorModifierFlags modifiers) {
  const ItemList selection = document.selectedItems();
  if (selection.empty()) return;
  double target = 0;
  if (!has(modifiers, kCommandKeyMask) && selection.size() > 1) {
    double extreme = edge.largest ? -9999999.0 : 9999999.0;
    for (const ItemRef& item : selection) {
      const double value = edge.side(item->frame());
      extreme = edge.largest ? std::max(extreme, value) : std::min(extreme, value);
    }
    target = std::trunc(extreme);
  } else {
    target = std::trunc(edge.side(referenceRect(document, modifiers)));
  }
  UndoGroup group(document.undoManager());
  for (const ItemRef& item : selection) ((*item).*edge.set)(target);
}

void alignCentre(CVNCGProjectDocument& document, const Axis& axis, EditorModifierFlags modifiers) {
  const ItemList selection = document.selectedItems();
  if (selection.empty()) return;
  const double outputSize = axis.outputSize(document.displaySize());
  UndoGroup group(document.undoManager());
  if (has(modifiers, kCommandKeyMask)) {
    double smallest = 99999.0;
    double largest = -99999.0;
    for (const ItemRef& item : selection) {
      smallest = std::min(smallest, axis.low(item->frame()));
      largest = std::max(largest, axis.high(item->frame()));
    }
    const double offset = (largest + smallest) / 2 - outputSize / 2;
    for (const ItemRef& item : selection) ((*item).*axis.setLow)(axis.low(item->frame()) - offset);
  } else if (selection.size() > 1) {
    // Whole numbers throughout: the sum drops its fraction after each item.
    double sum = 0;
    for (const ItemRef& item : selection) sum = std::trunc(sum + axis.middle(item->frame()));
    const auto average =
        static_cast<std::int64_t>(sum) / static_cast<std::int64_t>(selection.size());
    for (const ItemRef& item : selection) ((*item).*axis.setMiddle)(static_cast<double>(average));
  } else {
    ((*selection.front()).*axis.setMiddle)(std::trunc(outputSize / 2));
  }
}

}  // namespace

foundation::Rect CVNCGProjectDocument::titleAreaRect() const {
  return pluginframework::titleAreaRect(displayMode().get());
}

foundation::Rect CVNCGProjectDocument::safeAreaRect() const {
  return pluginframework::safeAreaRect(displayMode().get());
}

void CVNCGProjectDocument::alignLeft(EditorModifierFlags modifiers) { alignEdge(*this, kLeft, modifiers); }
void CVNCGProjectDocument::alignRight(EditorModifierFlags modifiers) { alignEdge(*this, kRight, modifiers); }
void CVNCGProjectDocument::alignTop(EditorModifierFlags modifiers) { alignEdge(*this, kTop, modifiers); }
void CVNCGProjectDocument::alignBottom(EditorModifierFlags modifiers) { alignEdge(*this, kBottom, modifiers); }
void CVNCGProjectDocument::alignCenter(EditorModifierFlags modifiers) { alignCentre(*this, kHorizontal, modifiers); }
void CVNCGProjectDocument::alignMiddle(EditorModifierFlags modifiers) { alignCentre(*this, kVertical, modifiers); }

}  // namespace graphics::projects
