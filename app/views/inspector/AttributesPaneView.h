#pragma once
// AttributesPaneView: the Attributes pane: the name of the clip it edits, and
// the outline: plug-in rows (bold grey 11-point text in a
// BackgroundImageTextFieldCell; a click on the name opens or closes one) with
// one editor row per attribute: the three-state box, the name (bold for own
// values) and a pop-up or a text field, followed by the editor's note when it
// has one (a file the node does not have). Taking the focus away from a text
// field commits it, as Return does. Its size hint is wide enough for the
// widest editor row, value shown whole (the inspector sizes its window by
// it, and a new selection's wider values widen the window). Draws the pane's state and forwards the operator's edits; decides
// nothing.
//
// Owned by the inspector panel. GUI thread.

#include <QWidget>

#include "app/inspector/AttributesClipInspectorViewController.h"

class QLabel;
class QTreeWidget;

namespace app::views {

class BackgroundImageTextFieldCell;

class AttributesPaneView final : public QWidget {
  Q_OBJECT

 public:
  explicit AttributesPaneView(inspector::AttributesClipInspectorViewController& pane, QWidget* parent = nullptr);
  void refresh();
  QSize sizeHint() const override;
  // The plug-in header rows' cell (no image unless one is set).
  BackgroundImageTextFieldCell& headerCell() { return *headerCell_; }

 private:
  QWidget* makeEditor(inspector::AttributeViewController& editor);

  inspector::AttributesClipInspectorViewController& pane_;
  QLabel* selectionValidation_ = nullptr;
  QWidget* clipNameRow_ = nullptr;
  QLabel* clipName_ = nullptr;
  QLabel* refusal_ = nullptr;
  QTreeWidget* outline_ = nullptr;
  BackgroundImageTextFieldCell* headerCell_ = nullptr;  // owned by outline_
  bool rebuilding_ = false;
  int editorWidth_ = 0;  // the widest editor row's preferred width
};

}  // namespace app::views
