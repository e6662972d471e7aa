#pragma once
// What the composition renderer asks of whoever decides what is on air (the
// projects playback controller on the output; any object in a test). Called
// on the rendering thread with the renderer's lock held.

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/projects/document/CVNCGProjectDocument.h"

namespace graphics::projects {

namespace render {
class CVNCGCompositionRenderer;
}

class CVNCGRendererDataSource {
 public:
  using ProjectRef = std::shared_ptr<CVNCGProjectDocument>;

  // The project whose thumbnail may be refreshed; none on the output.
  virtual ProjectRef activeProject() const = 0;
  virtual ProjectRef closedCaptionProject() const = 0;
  virtual std::vector<ProjectRef> projectsToRender() const = 0;
  // In drawing order: the first drawn first.
  virtual std::vector<ItemRef> itemsToDraw() const = 0;
  // itemsToDraw() appended to `list`. The renderer asks this each frame into
  // lists it keeps: a source that appends without a list of its own lets a
  // steady frame go without allocating.
  virtual void appendItemsToDraw(std::vector<ItemRef>& list) const {
    const std::vector<ItemRef> items = itemsToDraw();
    list.insert(list.end(), items.begin(), items.end());
  }
  virtual std::vector<ItemRef> selectedItemsToDraw() const = 0;
  virtual std::vector<ItemRef> itemsToPrepare() const = 0;
  virtual void compositionRendererDidRenderField(render::CVNCGCompositionRenderer& renderer, std::int32_t field) = 0;
  virtual void resetProjectsForNewOutputSettings() = 0;

 protected:
  ~CVNCGRendererDataSource() = default;
};

}  // namespace graphics::projects
