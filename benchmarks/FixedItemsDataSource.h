#pragma once
// The composition renderer's data source in the graphics benchmarks: a fixed
// list of items on air from the start, no projects, nothing selected.

#include <vector>

#include "graphics/projects/render/CVNCGRendererDataSource.h"

namespace bench {

class FixedItemsDataSource final : public graphics::projects::CVNCGRendererDataSource {
 public:
  ProjectRef activeProject() const override { return nullptr; }
  ProjectRef closedCaptionProject() const override { return nullptr; }
  std::vector<ProjectRef> projectsToRender() const override { return {}; }
  std::vector<graphics::projects::ItemRef> itemsToDraw() const override { return items; }
  void appendItemsToDraw(std::vector<graphics::projects::ItemRef>& list) const override {
    list.insert(list.end(), items.begin(), items.end());
  }
  std::vector<graphics::projects::ItemRef> selectedItemsToDraw() const override { return {}; }
  std::vector<graphics::projects::ItemRef> itemsToPrepare() const override { return {}; }
  void compositionRendererDidRenderField(graphics::projects::render::CVNCGCompositionRenderer&, std::int32_t) override {}
  void resetProjectsForNewOutputSettings() override {}

  std::vector<graphics::projects::ItemRef> items;
};

}  // namespace bench
