// The save dialog's media option on the offscreen platform, and the keys an
// editor action hands to the document.
#include "graphics/views/ProjectSaveDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>

#include <gtest/gtest.h>

#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "graphics/views/EditorModifiers.h"
#include "platform/dispatch/RunLoop.h"

namespace graphics::views {
namespace {

// Compared with the label's whole text, so a change of wording in the view has to be repeated
// here.
constexpr const char* kNotCopied = "Any external media will need to be accessible to play this document correcly";

// The one application of the binary, kept for the process.
void ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "graphics_views_widgets_tests";
  static char* argv[] = {name, nullptr};
  // The dialog is a widget, so a QApplication is needed; a QGuiApplication would not be enough.
  static auto* application = new QApplication(argc, argv);
  (void)application;
}

// Gives each test a fresh project and an application to show dialogs in. Dialogs are locals of the
// test bodies, so they are gone before the fixture lets go of its project.
class ProjectSaveDialogTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so in the first test the project exists before
  // the application does.
  ProjectSaveDialogTest() { ensureApplication(); }
  ~ProjectSaveDialogTest() override {
    // Released by hand because members are otherwise destroyed after this body, too late for the
    // drain below to run whatever the release has queued.
    project_.reset();
    platform::RunLoop::main().drainReadyTasks();
  }
  std::shared_ptr<projects::CVNCGProjectDocument> project_ = projects::CVNCGProjectDocument::create();
};

TEST_F(ProjectSaveDialogTest, TheCheckBoxSetsTheProjectAndTheCommentFollows) {
  ProjectSaveDialog dialog(project_);
  // Qt can only hold extra widgets in its own dialog, not in the platform's native one.
  ASSERT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
  SavePanelMediaOptionView* option = dialog.mediaOption();
  ASSERT_NE(option, nullptr);
  EXPECT_TRUE(dialog.isAncestorOf(option));
  EXPECT_TRUE(option->commentLabel()->wordWrap());
  EXPECT_FALSE(option->checkBox()->isChecked());
  EXPECT_EQ(option->commentLabel()->text().toStdString(), kNotCopied);

  // click() toggles the box and emits its signals as a user's click would, so the path from box to
  // project to label is exercised.
  option->checkBox()->click();
  EXPECT_TRUE(project_->collectsAssets());
  EXPECT_TRUE(option->checkBox()->isChecked());
  EXPECT_EQ(option->commentLabel()->text().toStdString(),
            "Any external media will be copied along with this document. (Zero KB)");

  option->checkBox()->click();
  EXPECT_FALSE(project_->collectsAssets());
  EXPECT_EQ(option->commentLabel()->text().toStdString(), kNotCopied);

  // A project saved with its media opens the dialog with the box on.
  project_->setCollectsAssets(true);
  // A second dialog on the same project must read the flag when it is built, as no click happens
  // here.
  ProjectSaveDialog again(project_);
  EXPECT_TRUE(again.mediaOption()->checkBox()->isChecked());
}

TEST_F(ProjectSaveDialogTest, WithoutAProjectTheOptionKeepsItsFirstState) {
  ProjectSaveDialog dialog(nullptr);
  SavePanelMediaOptionView* option = dialog.mediaOption();
  // The box itself still toggles, but with no project to change the comment keeps its wording for
  // media that is not copied.
  option->checkBox()->click();
  EXPECT_TRUE(option->checkBox()->isChecked());
  EXPECT_EQ(option->commentLabel()->text().toStdString(), kNotCopied);
  // The fixture's project was never given to this dialog, so it must stay untouched.
  EXPECT_FALSE(project_->collectsAssets());
}

TEST(EditorModifiersTest, CtrlAltShiftBecomeCommandOptionShift) {
  using projects::kCommandKeyMask;
  using projects::kOptionKeyMask;
  using projects::kShiftKeyMask;
  // Ctrl maps to the command flag and Alt to the option flag. The last case shows that Meta adds
  // nothing: Alt with Meta gives the option flag alone.
  const std::pair<Qt::KeyboardModifiers, projects::EditorModifierFlags> cases[] = {
      {Qt::NoModifier, 0},
      {Qt::ControlModifier, kCommandKeyMask},
      {Qt::ControlModifier | Qt::AltModifier, kCommandKeyMask | kOptionKeyMask},
      {Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, kCommandKeyMask | kOptionKeyMask | kShiftKeyMask},
      {Qt::AltModifier | Qt::MetaModifier, kOptionKeyMask},
  };
  for (const auto& [keys, flags] : cases) EXPECT_EQ(editorModifierFlags(keys), flags) << keys.toInt();
}

}  // namespace
}  // namespace graphics::views
