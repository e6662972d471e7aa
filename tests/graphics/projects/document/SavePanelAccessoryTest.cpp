// The save panel's media option: the comment for each state and size, the
// check box writing the project's choice into the saved package, and the
// state kept without a project.
#include <gtest/gtest.h>

#include <string>

#include "graphics/projects/document/CVNCGProjectDocumentSavePanelAccessoryViewController.h"
#include "platform/files/Files.h"
#include "tests/graphics/projects/document/ProjectTestSupport.h"

namespace graphics::projects {
namespace {

using testing::ProjectTest;

// Compared whole with commentText(), so any change to the controller's wording, even one letter,
// has to be made here too.
constexpr const char* kNotCopied = "Any external media will need to be accessible to play this document correcly";

class SavePanelAccessoryTest : public ProjectTest {
 protected:
  // Being a member of the derived fixture, it is destroyed before the base destructor resets
  // document_.
  CVNCGProjectDocumentSavePanelAccessoryViewController controller_;
};

TEST_F(SavePanelAccessoryTest, TheCommentTellsWhetherAndHowMuchMediaIsCopied) {
  auto picture = image("Picture");
  document_->addItem(picture);
  int layouts = 0;
  // Installed before setProject, so that the one layout request made by attaching the project is
  // counted.
  controller_.setNeedsLayoutHandler([&] { ++layouts; });
  controller_.setProject(document_);
  EXPECT_FALSE(controller_.collectAssetCheckBoxState());
  EXPECT_EQ(controller_.commentText(), kNotCopied);
  EXPECT_EQ(layouts, 1);

  // Units step by 1000, not 1024: 999 is still shown in bytes, 1000 becomes 1 KB and 1234567 is
  // rounded to 1.2 MB. Zero has a wording of its own, and 5000000000 needs more than 32 bits.
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "Zero KB"}, {999, "999 bytes"}, {1000, "1 KB"}, {1234567, "1.2 MB"}, {5000000000, "5 GB"}};
  for (const auto& [bytes, shown] : sizes) {
    // Set while the box is off; the comment is read only after the next action, which has to pick
    // up the new size.
    picture->setAssetsBytesCount(bytes);
    controller_.collectMediaCheckBoxAction(true);
    EXPECT_TRUE(document_->collectsAssets());
    EXPECT_TRUE(controller_.collectAssetCheckBoxState());
    EXPECT_EQ(controller_.commentText(),
              std::string("Any external media will be copied along with this document. (") + shown + ")");
    controller_.collectMediaCheckBoxAction(false);
    EXPECT_FALSE(document_->collectsAssets());
    EXPECT_EQ(controller_.commentText(), kNotCopied) << bytes;
  }
  // One request from setProject, then two for each of the five sizes: 1 + 5 * 2 = 11.
  EXPECT_EQ(layouts, 11);
}

TEST_F(SavePanelAccessoryTest, TheChoiceReachesTheSavedPackage) {
  controller_.setProject(document_);
  controller_.collectMediaCheckBoxAction(true);
  const auto package = folder_ / "Media.cg3";
  ASSERT_TRUE(document_->saveToURL(package, kXMLCGProjectType, DocumentBase::SaveOperation::Save).ok());
  const std::string xml = platform::readFile(package / "project.xml").value();
  EXPECT_NE(xml.find("collectAssets=\"true\""), std::string::npos) << xml;

  // A fresh document and a second controller share no state with the first pair, so the checked
  // box can only come from the saved file.
  auto reopened = CVNCGProjectDocument::create();
  ASSERT_TRUE(reopened->readFromURL(package, kXMLCGProjectType).ok());
  CVNCGProjectDocumentSavePanelAccessoryViewController again;
  again.setProject(reopened);
  EXPECT_TRUE(again.collectAssetCheckBoxState());
}

TEST_F(SavePanelAccessoryTest, WithoutAProjectTheFirstStateStays) {
  int layouts = 0;
  controller_.setNeedsLayoutHandler([&] { ++layouts; });
  // With no project attached, neither loading the view nor the action fills the comment or asks
  // for a layout.
  controller_.viewDidLoad();
  controller_.collectMediaCheckBoxAction(true);
  EXPECT_TRUE(controller_.collectAssetCheckBoxState());
  EXPECT_EQ(controller_.commentText(), "");
  EXPECT_EQ(layouts, 0);

  // A project that went away leaves the last state as it was.
  controller_.setProject(document_);
  // Attaching the project replaced the checked state with the document's unchecked one; updateUI
  // must then keep that state and its comment.
  document_.reset();
  controller_.updateUI();
  EXPECT_FALSE(controller_.collectAssetCheckBoxState());
  EXPECT_EQ(controller_.commentText(), kNotCopied);
}

}  // namespace
}  // namespace graphics::projects
