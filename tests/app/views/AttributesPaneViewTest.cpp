// The Attributes pane's outline on the offscreen platform: plug-in header
// rows are drawn by their background-image cell, the image stretched across
// the whole width of the outline, editor rows left alone; a file the node
// lacks is said next to its field.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include "app/views/common/BackgroundImageTextFieldCell.h"
#include "app/views/inspector/AttributesPaneView.h"
#include "tests/app/inspector/InspectorFixture.h"
#include "tests/app/views/QtTestApplication.h"

namespace app::views {
namespace {

using inspector::testing::InspectorTest;

class AttributesPaneViewTest : public InspectorTest {
 protected:
  AttributesPaneViewTest() { testing_support::qtTestApplication(); }
  void SetUp() override {
    context.attributes[inspector::testing::kNodeA] = {inspector::testing::makeAttribute("Output", "Logo", "Off", {"Off", "On"})};
    playlistWindowBecomesKey();
    selectRows({0});
  }
};

TEST_F(AttributesPaneViewTest, HeaderRowsDrawTheirImageAcrossTheWholeOutline) {
  AttributesPaneView view(inspector.attributesClipInspectorViewController());
  view.resize(320, 200);
  view.refresh();
  auto* outline = view.findChild<QTreeWidget*>("outlineView");
  ASSERT_NE(outline, nullptr);
  ASSERT_EQ(outline->topLevelItemCount(), 1);
  QTreeWidgetItem* header = outline->topLevelItem(0);
  header->setExpanded(true);
  EXPECT_TRUE(header->font(0).bold());
  EXPECT_EQ(header->font(0).pointSize(), 11);

  QImage red(4, 2, QImage::Format_ARGB32);
  red.fill(Qt::red);
  view.headerCell().setImage(red);
  QImage shot(view.size(), QImage::Format_ARGB32);
  shot.fill(Qt::white);
  view.render(&shot);

  const auto pixelAt = [&](const QRect& row, int x) {
    const QPoint inView = outline->viewport()->mapTo(&view, QPoint(x, row.center().y()));
    return shot.pixelColor(inView);
  };
  const QRect headerRow = outline->visualItemRect(header);
  // Left of the cell (under the branch arrow's column) and at the far right, but not above the row.
  EXPECT_EQ(pixelAt(headerRow, 1), QColor(Qt::red));
  EXPECT_EQ(pixelAt(headerRow, outline->viewport()->width() - 2), QColor(Qt::red));
  const QRect editorRow = outline->visualItemRect(header->child(0));
  EXPECT_NE(pixelAt(editorRow, outline->viewport()->width() - 2), QColor(Qt::red));
}

TEST_F(AttributesPaneViewTest, AFileTheNodeLacksIsSaidNextToItsField) {
  auto logo = inspector::testing::makeAttribute("Graphics: News", "News: Logo", "/pictures/logo.png");
  logo->setValueType("File");
  context.attributes[inspector::testing::kNodeA] = {logo};
  context.nodeFiles = {{inspector::testing::kNodeA, "/media/storm.png"}};
  clip(0)->setAttributes(platform::Dictionary{{"News: Logo", platform::Value("/media/gone.png")}});
  clip(1)->setAttributes(platform::Dictionary{{"News: Logo", platform::Value("/media/storm.png")}});
  for (const auto& [row, note] : {std::pair{0, QString(inspector::kNoSuchFileText)}, std::pair{1, QString()}}) {
    selectRows({static_cast<std::size_t>(row)});
    AttributesPaneView view(inspector.attributesClipInspectorViewController());
    auto* field = view.findChild<QLineEdit*>("attributeValueField");
    ASSERT_NE(field, nullptr);
    auto* label = view.findChild<QLabel*>("attributeNoteLabel");
    EXPECT_EQ(label ? label->text() : QString(), note) << row;
    // In the field's row, after it.
    if (label) {
      EXPECT_EQ(label->parentWidget(), field->parentWidget());
    }
  }
}

}  // namespace
}  // namespace app::views
