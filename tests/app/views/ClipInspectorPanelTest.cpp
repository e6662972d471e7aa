// The clip inspector's tool window on the offscreen platform: Alt, keys, panes.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolBar>
#include <QTreeWidget>

#include "app/views/inspector/AttributesPaneView.h"
#include "app/views/inspector/ClipInspectorPanel.h"
#include "app/views/inspector/InOutPaneView.h"
#include "app/views/preview/ClipPreviewView.h"
#include "tests/app/inspector/InspectorFixture.h"
#include "tests/app/views/QtTestApplication.h"

namespace app::views {
namespace {

using inspector::testing::InspectorTest;
using inspector::testing::makeAttribute;

// Counts the key presses that reach a widget past the application's filters.
struct KeysSeen : QObject {
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) ++keys;
    return false;
  }
  int keys = 0;
};

class ClipInspectorPanelTest : public InspectorTest {
 protected:
  ClipInspectorPanelTest() { testing_support::qtTestApplication(); }
  void press(QWidget& target, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(type, key, modifiers);
    QCoreApplication::sendEvent(&target, &event);
  }
};

TEST_F(ClipInspectorPanelTest, IsAToolWindowWhoseAltKeyDownFollowsAlt) {
  ClipInspectorPanel panel(inspector, context.userDefaults);
  inspector.windowDidLoad();
  EXPECT_TRUE(panel.windowFlags().testFlag(Qt::Tool));
  EXPECT_EQ(panel.toolbar()->actions().size(), 4);
  QWidget& target = *panel.toolbar();
  press(target, QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
  EXPECT_TRUE(panel.altKeyDown());
  press(target, QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
  EXPECT_FALSE(panel.altKeyDown());
}

TEST_F(ClipInspectorPanelTest, KeysGoToTheInOutPaneAndAreTakenThere) {
  playlistWindowBecomesKey();
  selectRows({1});
  ClipInspectorPanel panel(inspector, context.userDefaults);
  inspector.windowDidLoad();
  inspector.changePanes(1);
  EXPECT_NE(panel.inOutPaneView().preview().controller().item(), nullptr);
  // The window takes "i" for the pane (the toolbar alone would ignore it);
  // Ctrl shortcuts stay with the menus.
  KeysSeen seen;
  panel.toolbar()->installEventFilter(&seen);
  QKeyEvent mark(QEvent::KeyPress, Qt::Key_I, Qt::NoModifier, "i");
  QCoreApplication::sendEvent(panel.toolbar(), &mark);
  EXPECT_EQ(seen.keys, 0);
  QKeyEvent undo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, "z");
  QCoreApplication::sendEvent(panel.toolbar(), &undo);
  EXPECT_EQ(seen.keys, 1);
}

// What a newcomer met: after the narrow Info pane the Attributes pane kept its
// width and cut the title ("ewcomer Lower Third"), its heading opened only by
// its arrow, and nothing said which clip it edits.
TEST_F(ClipInspectorPanelTest, AttributesAfterInfoFitsItsEditorsOpensHeadingsByNameAndNamesItsClip) {
  const std::string project = "Sample Graphics";
  const std::string title = "Newcomer Lower Third, with the guest's full name and role";
  context.attributes[inspector::testing::kNodeA] = {makeAttribute("Graphics: " + project, project + ": Title")};
  clip(1)->setDisplayName("02 Test Card");
  clip(1)->setAttributes(platform::Dictionary{{project + ": Title", platform::Value(title)}});
  playlistWindowBecomesKey();
  selectRows({1});
  ClipInspectorPanel panel(inspector, context.userDefaults);
  inspector.windowDidLoad();
  panel.show();
  QCoreApplication::processEvents();
  auto* pane = panel.findChild<AttributesPaneView*>("attributesPane");
  ASSERT_NE(pane, nullptr);
  // Opened on the Attributes pane, the window is the pane's size: its chrome
  // is measured once laid out (before, the default sizes made it 1160x750).
  const QSize wanted = pane->sizeHint().expandedTo(pane->minimumSize());
  EXPECT_EQ(pane->size(), wanted);
  EXPECT_EQ(panel.width(), wanted.width());

  inspector.changePanes(3);  // Info
  QCoreApplication::processEvents();
  inspector.changePanes(0);  // Attributes
  QCoreApplication::processEvents();

  auto* clipName = pane->findChild<QLabel*>("clipNameValueLabel");
  ASSERT_NE(clipName, nullptr);
  EXPECT_TRUE(clipName->isVisible());
  EXPECT_EQ(clipName->text().toStdString(), "02 Test Card");

  auto* outline = pane->findChild<QTreeWidget*>("outlineView");
  ASSERT_NE(outline, nullptr);
  ASSERT_EQ(outline->topLevelItemCount(), 1);
  QTreeWidgetItem* heading = outline->topLevelItem(0);
  EXPECT_FALSE(heading->isExpanded());
  const QPoint onName = outline->visualItemRect(heading).center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent click(type, onName, outline->viewport()->mapToGlobal(onName), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(outline->viewport(), &click);
  }
  EXPECT_TRUE(heading->isExpanded());
  EXPECT_TRUE(inspector.attributesClipInspectorViewController().openPluginNames().contains("Graphics: " + project));
  QCoreApplication::processEvents();

  // The window fits the pane: the pane has its width and the title shows whole.
  EXPECT_GE(pane->width(), pane->sizeHint().width());
  auto* value = pane->findChild<QLineEdit*>("attributeValueField");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->text().toStdString(), title);
  EXPECT_GE(value->width(), value->fontMetrics().horizontalAdvance(value->text()));
}

}  // namespace
}  // namespace app::views
