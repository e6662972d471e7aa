// Shapes in a saved project: a clear fill, a six-sided polygon and an ellipse
// with a radius of its own come back as they were, and the file passes the
// project schema, which checks the shapes' kind words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "graphics/items/shapes/CVNShapeItem.h"
#include "tests/graphics/projects/document/ProjectTestSupport.h"

namespace graphics::projects {
namespace {

namespace fs = std::filesystem;
using items::CVNShapeItem;

int schemaCheck(const fs::path& file) {
  const std::string command = "xmllint --noout --schema '" + (testing::schemaFolder() / "CGProject_2_5.xsd").string() +
                              "' '" + file.string() + "' 2>/dev/null";
  return std::system(command.c_str());
}

class ShapeProjectTest : public testing::ProjectTest {
 protected:
  ShapeProjectTest() { CVNShapeItem::registerItemClass(); }

  std::shared_ptr<CVNShapeItem> shape(const char* name, std::uint64_t kind, std::uint64_t fill) {
    auto item = items::CVNCGItem::createWithFrame<CVNShapeItem>({{100, 100}, {300, 200}});
    item->setDisplayName(name);
    item->setShapeType(kind);
    item->setFillType(fill);
    return item;
  }
};

TEST_F(ShapeProjectTest, ClearPolygonAndEllipseComeBackAsSavedAndPassTheSchema) {
  auto clear = shape("Clear", items::kShapeTypeRectangle, items::kShapeFillClear);
  clear->setStrokeWidth(4);
  auto hexagon = shape("Hexagon", items::kShapeTypePolygon, items::kShapeFillColor);
  hexagon->setPolygonSideCount(6);
  auto ellipse = shape("Ellipse", items::kShapeTypeEllipse, items::kShapeFillRadialGradient);
  {
    // An ellipse keeps a radius the editor set while it was a rounded rectangle.
    ellipse->setCornerRadius(10);
    ellipse->setShapeType(items::kShapeTypeEllipse);
  }
  for (const auto& item : {clear, hexagon, ellipse}) document_->addItem(item);
  const fs::path package = folder_ / "Shapes.cg3";
  ASSERT_TRUE(document_->saveToURL(package, kXMLCGProjectType, DocumentBase::SaveOperation::Save).ok());

  auto reopened = CVNCGProjectDocument::create();
  ASSERT_TRUE(reopened->readFromURL(package, kXMLCGProjectType).ok());
  const ItemList items = reopened->items();
  ASSERT_EQ(items.size(), 3u);
  auto first = std::dynamic_pointer_cast<CVNShapeItem>(items[0]);
  auto second = std::dynamic_pointer_cast<CVNShapeItem>(items[1]);
  auto third = std::dynamic_pointer_cast<CVNShapeItem>(items[2]);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->fillType(), items::kShapeFillClear);
  EXPECT_EQ(first->strokeWidth(), 4);
  EXPECT_EQ(second->shapeType(), items::kShapeTypePolygon);
  EXPECT_EQ(second->polygonSideCount(), 6u);
  EXPECT_EQ(third->shapeType(), items::kShapeTypeEllipse);
  EXPECT_EQ(third->cornerRadius(), 10);
  EXPECT_EQ(third->fillType(), items::kShapeFillRadialGradient);

  EXPECT_EQ(schemaCheck(package / "project.xml"), 0);
  // The schema does look at shapes: a kind word it does not know fails.
  std::ifstream in(package / "project.xml");
  std::stringstream text;
  text << in.rdbuf();
  std::string xml = text.str();
  xml.replace(xml.find("shapeType=\"polygon\""), 19, "shapeType=\"star\"");
  std::ofstream(folder_ / "broken.xml") << xml;
  EXPECT_NE(schemaCheck(folder_ / "broken.xml"), 0);
}

}  // namespace
}  // namespace graphics::projects
