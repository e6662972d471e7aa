/*
 * Hosts the inspector's panes in a tool window, with one checkable toolbar action per pane. A
 * click goes to the controller, which is given this window at the end of construction and can then
 * measure a pane and have it shown. Both calls look the view up in paneViews_ by the pane's
 * address. An application-wide event filter follows the Alt key and offers key presses to the
 * controller unless a text widget has the focus. The window's position is read from the user
 * defaults at construction and written back on visible moves.
 */
#include "app/views/inspector/ClipInspectorPanel.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <sstream>

#include "app/views/common/ScreenFit.h"
#include "app/views/inspector/AttributesPaneView.h"
#include "app/views/inspector/InOutPaneView.h"
#include "app/views/inspector/InfoPaneView.h"
#include "app/views/inspector/ResizePaneView.h"
#include "app/views/preview/ClipPreviewView.h"

namespace app::views {
namespace {

// Widgets that keep the keys typed into them.
bool takesTyping(const QWidget* widget) {
  // Without a focus widget both casts give null and the answer is false, so the keys go to the
  // preview.
  if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)) return true;
  const auto* combo = qobject_cast<const QComboBox*>(widget);
  return combo && combo->isEditable();
}

}  // namespace

ClipInspectorPanel::ClipInspectorPanel(inspector::ClipInspectorWindowController& controller,
                                       platform::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent, Qt::Tool), controller_(controller), defaults_(defaults) {
  setObjectName("clipInspectorPanel");
  setWindowTitle(tr(inspector::kClipInspectorWindowTitle));
  keepOnScreen(*this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  menuBar_ = new QMenuBar(this);
  column->setMenuBar(menuBar_);
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("toolbar");
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // An action group is exclusive by default, so checking one action unchecks the others.
  auto* group = new QActionGroup(this);
  for (const inspector::InspectorToolbarItem& item : inspector::kInspectorToolbarItems) {
    QAction* action = toolbar_->addAction(tr(item.label));
    action->setObjectName(item.identifier);
    action->setToolTip(item.identifier);
    action->setCheckable(true);
    group->addAction(action);
    const int tag = item.tag;
    // triggered is emitted for a click and not for setChecked(), so selectToolbarItem() and
    // showPane() can check an action without starting another changePanes().
    connect(action, &QAction::triggered, this, [this, tag] { controller_.changePanes(tag); });
    toolbarItems_[item.identifier] = action;
  }
  column->addWidget(toolbar_);
  panes_ = new QStackedWidget(this);
  column->addWidget(panes_, 1);

  // The key is the address of the pane's base class, the type that paneViewSize() and showPane()
  // receive.
  auto add = [this](const inspector::ClipInspectorViewController& pane, QWidget* view) {
    panes_->addWidget(view);
    paneViews_[&pane] = view;
  };
  add(controller_.attributesClipInspectorViewController(),
      new AttributesPaneView(controller_.attributesClipInspectorViewController()));
  inOut_ = new InOutPaneView(controller_.inOutInspectorViewController(), defaults_);
  add(controller_.inOutInspectorViewController(), inOut_);
  add(controller_.resizeClipInspectorViewController(), new ResizePaneView(controller_.resizeClipInspectorViewController()));
  // This view draws two controllers, but only the general one becomes a key; a lookup by the
  // metadata controller finds no view.
  add(controller_.generalClipInspectorViewController(),
      new InfoPaneView(controller_.generalClipInspectorViewController(),
                       controller_.metadataClipInspectorViewController()));
  connect(this, &ClipInspectorPanel::altKeyDownChanged, this,
          [this](bool down) { inOut_->preview().controller().setShowMixPoints(down); });
  // Installed on the application because key events go to whichever child has the focus;
  // eventFilter() narrows them to this window.
  qApp->installEventFilter(this);
  restoreOrigin();
  // Comes last, so that the toolbar and pane maps are filled before the controller can call back.
  controller_.setWindow(this);
}

// The controller must still exist here, as it is told to forget the window.
ClipInspectorPanel::~ClipInspectorPanel() {
  qApp->removeEventFilter(this);
  controller_.setWindow(nullptr);
}

void ClipInspectorPanel::setAltKeyDown(bool down) {
  // Key events repeat the same state many times; the signal goes out only when it changes.
  if (down == altKeyDown_) return;
  altKeyDown_ = down;
  emit altKeyDownChanged(down);
}

void ClipInspectorPanel::selectToolbarItem(const std::string& identifier) {
  if (const auto found = toolbarItems_.find(identifier); found != toolbarItems_.end()) found->second->setChecked(true);
}

inspector::PaneFrame ClipInspectorPanel::frame() const {
  // geometry() leaves out the window's frame, unlike pos(), which moveEvent() saves.
  const QRect g = geometry();
  return {{static_cast<double>(g.x()), static_cast<double>(g.y())},
          {static_cast<double>(g.width()), static_cast<double>(g.height())}};
}

inspector::PaneSize ClipInspectorPanel::contentSize() const {
  // Before the window is first shown its children still have their default
  // sizes: laid out now, the content is what the window's size leaves it.
  if (QLayout* column = layout()) column->activate();
  return {static_cast<double>(panes_->width()), static_cast<double>(panes_->height())};
}

inspector::PaneSize ClipInspectorPanel::paneViewSize(const inspector::ClipInspectorViewController& pane) const {
  const auto found = paneViews_.find(&pane);
  if (found == paneViews_.end()) return {};
  // Takes the larger value in each direction: a hint of 300 by 420 with a minimum of 360 by 300
  // gives 360 by 420.
  const QSize size = found->second->sizeHint().expandedTo(found->second->minimumSize());
  return {static_cast<double>(size.width()), static_cast<double>(size.height())};
}

// No resize animation: the window takes its new frame and the pane at once.
void ClipInspectorPanel::showPane(inspector::ClipInspectorViewController& pane, const inspector::PaneResize& target) {
  const auto found = paneViews_.find(&pane);
  if (found == paneViews_.end()) return;
  for (const auto& [identifier, action] : toolbarItems_) {
    // Toolbar identifiers are compared with the pane's title, so the two must be the same text for
    // the action to be checked.
    if (identifier == pane.title()) action->setChecked(true);
  }
  if (QLayout* column = layout()) column->activate();  // see contentSize()
  // What the window needs around the panes, such as the toolbar. With a window of 400 by 500 and a
  // stack of 400 by 440 it is 0 by 60, so a minimum content of 360 by 300 makes the window's
  // minimum 360 by 360.
  const QSize chrome = size() - panes_->size();
  panes_->setCurrentWidget(found->second);
  setMinimumSize(QSize(static_cast<int>(target.minimumContent.width), static_cast<int>(target.minimumContent.height)) +
                 chrome);
  // Follows the new minimum, because a larger one left from the previous pane would hold the
  // window open. Only the size of the target frame is used, not its origin.
  if (target.sizeChanged) resize(static_cast<int>(target.frame.size.width), static_cast<int>(target.frame.size.height));
}

bool ClipInspectorPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Lets through keys for other windows and for objects that are not widgets.
  if (!widget || widget->window() != this) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // For the Alt key itself the event type decides, as its modifier flag may not yet reflect the
  // change. Any other key carries the current state, so if Alt was released while another window
  // had the focus, the next plain key clears it.
  setAltKeyDown(key->key() == Qt::Key_Alt ? event->type() == QEvent::KeyPress
                                           : key->modifiers().testFlag(Qt::AltModifier));
  // Releases matter only for the Alt state above, and typed text must reach its field.
  if (event->type() != QEvent::KeyPress || takesTyping(QApplication::focusWidget())) return false;
  const auto previewKey = clipPreviewKeyForEvent(*key);
  if (!previewKey) return false;  // menu shortcuts, Tab, Escape, Return
  controller_.keyDown(*previewKey);
  return true;  // taken, or dropped when no pane wanted it
}

void ClipInspectorPanel::restoreOrigin() {
  const auto saved = defaults_.stringForKey(inspector::kClipInspectorFrameAutosaveName);
  std::istringstream fields(saved.value_or(""));
  int x = 0;
  int y = 0;
  // Expects the "x y" text that moveEvent() writes: "120 80" moves to (120, 80). With nothing
  // saved, or only one number, the extraction fails and the window is not moved.
  if (fields >> x >> y) move(x, y);
}

void ClipInspectorPanel::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Moves before the window is shown, restoreOrigin() among them, must not overwrite the saved
  // position.
  if (!isVisible()) return;
  defaults_.setObject(std::to_string(pos().x()) + ' ' + std::to_string(pos().y()),
                      inspector::kClipInspectorFrameAutosaveName);
}

}  // namespace app::views
