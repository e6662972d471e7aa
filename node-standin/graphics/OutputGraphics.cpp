/*
 * Shows the playback controller and, when packages were given, a GraphicsOnAir to the composition
 * renderer as one data source. Questions are put to each source in the order of sources_ and the
 * answers joined; notices are passed on in the same order. The controller comes first, so the
 * packages' items are drawn after its own and lie on top. makeSeam() makes the link to the
 * renderer and the destructor undoes it.
 */
#include "node-standin/graphics/OutputGraphics.h"

namespace standin {
namespace {

using Source = graphics::projects::CVNCGRendererDataSource;

// One source's answer after another's, in drawing order.
template <typename Answer>
std::vector<Answer> joined(const std::vector<Source*>& sources, std::vector<Answer> (Source::*question)() const) {
  std::vector<Answer> all;
  for (const Source* source : sources) {
    std::vector<Answer> answer = (source->*question)();
    // The answer is a temporary, so its elements are moved rather than copied.
    all.insert(all.end(), std::make_move_iterator(answer.begin()), std::make_move_iterator(answer.end()));
  }
  return all;
}

}  // namespace

platform::Result<std::shared_ptr<OutputGraphics>> OutputGraphics::open(
    std::shared_ptr<Controller> controller, const std::vector<std::filesystem::path>& packages) {
  std::unique_ptr<GraphicsOnAir> onAir;
  // Without packages onAir stays null, which the users of onAir_ test for.
  if (!packages.empty()) {
    platform::Result<std::unique_ptr<GraphicsOnAir>> opened = GraphicsOnAir::open(packages);
    if (!opened) return opened.error();
    onAir = std::move(opened.value());
  }
  return std::make_shared<OutputGraphics>(std::move(controller), std::move(onAir));
}

OutputGraphics::OutputGraphics(std::shared_ptr<Controller> controller, std::unique_ptr<GraphicsOnAir> onAir)
    : controller_(std::move(controller)), onAir_(std::move(onAir)) {
  // Plain pointers: controller_ and onAir_ own the sources and live as long as this list.
  sources_.push_back(controller_.get());
  if (onAir_) sources_.push_back(onAir_.get());
}

OutputGraphics::~OutputGraphics() {
  // The controller and its projects may keep the renderer past this object.
  const auto renderer = renderer_.lock();
  if (!renderer) return;
  // With rendering locked, no field can be asking this object while it is being detached.
  renderer->lockRendering();
  // Another data source may have been set since; that one stays.
  if (renderer->dataSource() == this) renderer->setDataSource(nullptr);
  renderer->unlockRendering();
}

std::shared_ptr<graphics::projects::render::OutputGraphicsSeam> OutputGraphics::makeSeam(
    std::shared_ptr<platform::gpu::Device> device) {
  auto seam = std::make_shared<graphics::projects::render::OutputGraphicsSeam>(std::move(device), controller_, this);
  if (onAir_) onAir_->showOn(seam->renderer());
  // Kept weakly, so this object does not prolong the renderer's life; the destructor finds null if
  // it is gone.
  renderer_ = seam->renderer();
  return seam;
}

void OutputGraphics::engineStatusChanged(std::int32_t status) {
  if (onAir_) onAir_->engineStatusChanged(status);
}

std::vector<OutputGraphics::ProjectRef> OutputGraphics::projectsToRender() const {
  return joined(sources_, &Source::projectsToRender);
}

std::vector<graphics::projects::ItemRef> OutputGraphics::itemsToDraw() const {
  std::vector<graphics::projects::ItemRef> items;
  appendItemsToDraw(items);
  return items;
}

void OutputGraphics::appendItemsToDraw(std::vector<graphics::projects::ItemRef>& list) const {
  // Both sources append straight to the caller's list, without the temporary lists that joined()
  // needs.
  for (const Source* source : sources_) source->appendItemsToDraw(list);
}

std::vector<graphics::projects::ItemRef> OutputGraphics::itemsToPrepare() const {
  return joined(sources_, &Source::itemsToPrepare);
}

void OutputGraphics::compositionRendererDidRenderField(graphics::projects::render::CVNCGCompositionRenderer& renderer,
                                                       std::int32_t field) {
  // GraphicsOnAir waits for this notice to put its projects on air.
  for (Source* source : sources_) source->compositionRendererDidRenderField(renderer, field);
}

void OutputGraphics::resetProjectsForNewOutputSettings() {
  for (Source* source : sources_) source->resetProjectsForNewOutputSettings();
}

}  // namespace standin
