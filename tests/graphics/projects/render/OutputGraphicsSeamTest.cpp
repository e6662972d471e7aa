// The graphics layer as the engine gets it: one output renderer whose data
// source is the host's own when it has one (set once, never the controller's
// in its place), the controller's projects drawing with that renderer, and
// the renderer as the engine's compositor.
#include "graphics/projects/render/OutputGraphicsSeam.h"

#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "tests/graphics/items/ItemTestSupport.h"

namespace graphics::projects::render {
namespace {

// A host's source that would join the controller's answers with others'.
class HostSource final : public CVNCGRendererDataSource {
 public:
  ProjectRef activeProject() const override { return nullptr; }
  ProjectRef closedCaptionProject() const override { return nullptr; }
  std::vector<ProjectRef> projectsToRender() const override { return {}; }
  std::vector<ItemRef> itemsToDraw() const override { return {}; }
  std::vector<ItemRef> selectedItemsToDraw() const override { return {}; }
  std::vector<ItemRef> itemsToPrepare() const override { return {}; }
  void compositionRendererDidRenderField(CVNCGCompositionRenderer&, std::int32_t) override {}
  void resetProjectsForNewOutputSettings() override {}
};

TEST(OutputGraphicsSeamTest, TheRendererAsksTheHostsSourceElseTheControllerAndItsProjectsDrawWithIt) {
  items::testing::ScopedItemDefaults defaults;
  HostSource host;
  struct Case {
    const char* what;
    bool withController;
    bool withHost;
  };
  for (const Case& c : {Case{"controller and host", true, true}, Case{"controller alone", true, false},
                        Case{"host alone", false, true}, Case{"neither", false, false}}) {
    SCOPED_TRACE(c.what);
    const auto controller = c.withController ? std::make_shared<CVNCGProjectsPlaybackController>() : nullptr;
    const auto project = CVNCGProjectDocument::create();
    if (controller) controller->insertProjects({project}, {0});
    {
      OutputGraphicsSeam seam(nullptr, controller, c.withHost ? &host : nullptr);
      const CVNCGRendererDataSource* expected = c.withHost ? static_cast<CVNCGRendererDataSource*>(&host)
                                                           : controller.get();
      EXPECT_EQ(seam.renderer()->dataSource(), expected);
      EXPECT_EQ(seam.outputCompositor(), seam.renderer());
      EXPECT_NE(seam.renderer()->queuePlayerItem(), nullptr) << "the output's built-ins";
      if (controller) {
        EXPECT_EQ(controller->compositionRenderer(), seam.renderer());
        EXPECT_EQ(project->CGRenderer(), seam.renderer());
      }
      seam.stopAllProjects();  // and with no controller, nothing to stop
    }
    if (controller) controller->removeCGProjectDocument(project);
    platform::RunLoop::main().drainReadyTasks();
  }
}

}  // namespace
}  // namespace graphics::projects::render
