// The sample package the sample session opens, as the node reads it: every
// item comes in, and the ticker crawls the package's own folder of headlines
// wherever the package was copied to.
#include <gtest/gtest.h>

#include "graphics/items/text/item/CVNCGDynamicTickerItem.h"
#include "graphics/projects/sources/ProjectItemKinds.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"
#include "tests/graphics/projects/document/ProjectTestSupport.h"

namespace graphics::projects {
namespace {

namespace fs = std::filesystem;

class SamplePackageTest : public testing::ProjectTest {
 protected:
  SamplePackageTest() {
    items::testing::useTestFonts();
    registerProjectItemKinds();
  }
};

TEST_F(SamplePackageTest, TheTickerReadsTheHeadlinesBesideTheProjectFile) {
  const fs::path package = folder_ / "Sample Graphics.cg3";
  fs::copy(fs::path(VZ_SAMPLE_GRAPHICS_DIR) / "Sample Graphics.cg3", package, fs::copy_options::recursive);
  const platform::Status status = document_->readFromURL(package, kXMLCGProjectType);
  ASSERT_TRUE(status.ok()) << status.error().describe();

  std::shared_ptr<items::CVNCGDynamicTickerItem> ticker;
  for (const auto& item : document_->items()) {
    if (auto found = std::dynamic_pointer_cast<items::CVNCGDynamicTickerItem>(item)) ticker = found;
  }
  ASSERT_TRUE(ticker);
  ASSERT_TRUE(ticker->source()) << "a folder ticker without a source draws nothing";
  EXPECT_EQ(ticker->sourceURL(), "file://" + (package / "Ticker").string());
}

}  // namespace
}  // namespace graphics::projects
