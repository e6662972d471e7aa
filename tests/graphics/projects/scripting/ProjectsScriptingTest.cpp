// Script commands reaching a project: the "AppleScriptControlEnabled" gate,
// each handler's request line and controller call (a recording controller),
// the new shape item as one undo step, and stop as the real controller's
// fade.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/items/animation/CVNBasicAnimation.h"
#include "graphics/items/shapes/CVNShapeItem.h"
#include "graphics/projects/render/CVNCGProjectsPlaybackController.h"
#include "graphics/projects/scripting/ProjectsScriptingTarget.h"
#include "platform/application/UserDefaults.h"
#include "tests/graphics/projects/document/ProjectTestSupport.h"

namespace graphics::projects {
namespace {

// Sends script command lines through answerScriptingLine to a real ProjectsScriptingTarget that
// offers one project, and checks the text answer, the log and the effect on the document. The
// document's remote control delegate only writes down its calls, so most effects show up as a list
// of strings; the last test adds the document to a real playback controller and looks at the
// playback status instead. Acting commands are answered DISABLED until allowScripts() has set the
// default, so a test that expects an effect has to call it first.
class RecordingController : public CVNDocumentRemoteControlDelegate {
 public:
  void startProject(CVNCGProjectDocument&) override { calls.push_back("start"); }
  void pauseProject(CVNCGProjectDocument&) override { calls.push_back("pause"); }
  void manualStopProject(CVNCGProjectDocument&) override { calls.push_back("manual stop"); }
  void setClosedCaptionProject(CVNCGProjectDocument* project) override {
    calls.push_back(project ? "captions on" : "captions off");
  }
  void closeProject(CVNCGProjectDocument&) override { calls.push_back("close"); }
  std::vector<std::string> calls;
};

class ProjectsScriptingTest : public testing::ProjectTest {
 protected:
  ProjectsScriptingTest() {
    document_->setUniqueID("P1");
    document_->setDisplayName("Lower third");
    document_->setRemoteControlDelegate(&controller_);
  }
  // controller_ belongs to this class and is destroyed before the base class part that holds
  // document_, so the document has to let go of the pointer here.
  ~ProjectsScriptingTest() override { document_->setRemoteControlDelegate(nullptr); }

  void allowScripts() { defaults_.userDefaults().setObject(platform::Value(true), "AppleScriptControlEnabled"); }
  std::string answer(const std::string& line) { return answerScriptingLine(line, target_); }

  // Declared ahead of the target so that the override is in force before target_ is built and ends
  // only after target_ is gone.
  platform::ScopedStandardUserDefaultsOverride standardDefaults_{defaults_.userDefaults()};
  RecordingController controller_;
  // The list is made anew at each call, so it holds whatever document_ is at that moment.
  ProjectsScriptingTarget target_{[this] { return ProjectsScriptingTarget::ProjectList{document_}; }};
};

TEST_F(ProjectsScriptingTest, WithoutTheDefaultNothingHappensAndTheScriptIsToldSo) {
  for (const char* verb : {"play", "pause", "stop", "close", "cc-on", "cc-off", "new-item"}) {
    EXPECT_EQ(answer(std::string(verb) + " P1"), "DISABLED") << verb;
  }
  // A stored false has to act like the missing value tested above.
  defaults_.userDefaults().setObject(platform::Value(false), "AppleScriptControlEnabled");
  EXPECT_EQ(answer("play P1"), "DISABLED");
  EXPECT_TRUE(controller_.calls.empty());
  // new-item was among the refused verbs, so an item or an undo step here would mean the gate came
  // too late.
  EXPECT_TRUE(document_->items().empty());
  EXPECT_FALSE(document_->undoManager().canUndo());
  EXPECT_EQ(log_.linesWith("AppleScript REQUEST"), 0u);
  // The project list does not act, so it is not gated; an unknown ID is an error either way.
  EXPECT_EQ(answer("list"), "P1 Lower third\n");
  EXPECT_EQ(answer("play P2"), "ERROR no open project has the ID P2");
}

TEST_F(ProjectsScriptingTest, EachCommandLogsItsRequestAndReachesTheController) {
  allowScripts();
  struct Case {
    const char* line;
    bool captionsOn;
    std::vector<std::string> calls;
    const char* logLine;
  };
  // The two cc-off rows differ only in the caption flag: with captions off already, the script
  // still hears OK but the controller is not called.
  const Case cases[] = {
      {"play P1", false, {"start"}, "AppleScript REQUEST: PLAY PROJECT 'Lower third'"},
      {"pause P1", false, {"pause"}, "AppleScript REQUEST: PAUSE PROJECT 'Lower third'"},
      {"stop P1", false, {"manual stop"}, "AppleScript REQUEST: STOP PROJECT 'Lower third'"},
      {"close P1", false, {"close"}, "AppleScript REQUEST: CLOSE PROJECT 'Lower third'"},
      {"cc-on P1", false, {"captions on"}, "AppleScript REQUEST: SET CC PROJECT 'Lower third'"},
      {"cc-off P1", false, {}, "AppleScript REQUEST: CC already disabled for PROJECT 'Lower third'"},
      {"cc-off P1", true, {"captions off"}, "AppleScript REQUEST: DISABLING CC for PROJECT 'Lower third'"},
  };
  for (const Case& c : cases) {
    // The calls are cleared for each row but the log is not; the count of 1 below works because no
    // two rows expect the same log text.
    controller_.calls.clear();
    document_->setIsClosedCaptionEnabled(c.captionsOn);
    EXPECT_EQ(answer(c.line), "OK") << c.line;
    EXPECT_EQ(controller_.calls, c.calls) << c.line;
    EXPECT_EQ(log_.linesWith(c.logLine), 1u) << c.line;
  }
}

TEST_F(ProjectsScriptingTest, ANewItemIsAShapeItemAddedAsOneUndoStep) {
  allowScripts();
  ASSERT_EQ(answer("new-item P1"), "OK");
  ASSERT_EQ(document_->items().size(), 1u);
  EXPECT_NE(std::dynamic_pointer_cast<items::CVNShapeItem>(document_->items().front()), nullptr);
  drainMainQueue();
  document_->undoManager().undo();
  EXPECT_TRUE(document_->items().empty());
  // One undo removed the item and nothing is left to undo, so adding it and setting it up did not
  // count as separate steps.
  EXPECT_FALSE(document_->undoManager().canUndo());
}

TEST_F(ProjectsScriptingTest, StopFadesAPlayingProjectOutThroughThePlaybackController) {
  auto square = image("Square");
  square->setStayForever(true);
  square->outAnimation()->setType(items::kBasicAnimationTypeFade);
  // The second of fading gives the stop something to wait for, which is what makes Stopping
  // visible below.
  square->outAnimation()->setDuration(1.0);
  document_->addItem(square);
  render::CVNCGProjectsPlaybackController projects;
  projects.addCGProjectDocument(document_);
  document_->setPlaybackStatus(ProjectPlaybackStatus::Playing);

  EXPECT_EQ(answer("stop P1"), "DISABLED");
  EXPECT_EQ(document_->playbackStatus(), static_cast<std::int32_t>(ProjectPlaybackStatus::Playing));
  allowScripts();
  EXPECT_EQ(answer("stop P1"), "OK");
  // Fading out, not cut: the project stops once its items' out-animations end.
  EXPECT_EQ(document_->playbackStatus(), static_cast<std::int32_t>(ProjectPlaybackStatus::Stopping));
  // Takes the document out of the local controller before that controller is destroyed at the end
  // of the test.
  projects.removeProjects(projects.projects());
}

}  // namespace
}  // namespace graphics::projects
