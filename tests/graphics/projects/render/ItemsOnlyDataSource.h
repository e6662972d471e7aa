#pragma once
// A renderer's data source for the sound and overlay tests: the given items on
// air (and prepared when `prepares` is set), those of `selected` selected, no projects.

#include <vector>

#include "graphics/projects/render/CVNCGRendererDataSource.h"

namespace graphics::testing {

class ItemsOnlyDataSource : public projects::CVNCGRendererDataSource {
 public:
  ProjectRef activeProject() const override { return nullptr; }
  ProjectRef closedCaptionProject() const override { return nullptr; }
  std::vector<ProjectRef> projectsToRender() const override { return {}; }
  std::vector<projects::ItemRef> itemsToDraw() const override { return items; }
  std::vector<projects::ItemRef> selectedItemsToDraw() const override { return selected; }
  std::vector<projects::ItemRef> itemsToPrepare() const override { return prepares ? items : std::vector<projects::ItemRef>{}; }
  void compositionRendererDidRenderField(projects::render::CVNCGCompositionRenderer&, std::int32_t) override {}
  void resetProjectsForNewOutputSettings() override {}

  std::vector<projects::ItemRef> items;
  std::vector<projects::ItemRef> selected;
  bool prepares = false;
};

}  // namespace graphics::testing
