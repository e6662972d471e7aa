#include "graphics/items/text/layout/CVNTextSubItem.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/log/CVNLogController.h"
#include "graphics/items/base/ItemProject.h"
#include "graphics/items/render/CVNCoreGraphicContext.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/PixelFormat.h"

namespace graphics::items {

namespace {

// The strands words are drawn on, shared by all sub items: one each cost every
// word a queue to make and to tear down. A sub item keeps to one, so its
// drawings stay in order; words spread over them draw in parallel.
platform::StrandQueue& nextDrawingStrand() {
  static const unsigned count = std::max(2u, std::thread::hardware_concurrency());
  // Never destroyed: a drawing may still run while the process exits.
  static const auto& strands = *[] {
    auto* made = new std::vector<std::unique_ptr<platform::StrandQueue>>();
    for (unsigned i = 0; i < count; ++i) made->push_back(std::make_unique<platform::StrandQueue>("CVNTextSubItem drawing"));
    return made;
  }();
  static std::atomic<unsigned> next{0};
  return *strands[next.fetch_add(1, std::memory_order_relaxed) % count];
}

// About a frame: how long a clock's drawing waits for its strand's running turn.
constexpr platform::Clock::Duration kClockDrawingWait = std::chrono::milliseconds(40);

std::atomic<std::uint64_t> showingChangeCount{0};

}  // namespace

std::uint64_t CVNTextSubItem::showingChanges() { return showingChangeCount.load(std::memory_order_acquire); }

void CVNTextSubItem::noteShowingChange() { showingChangeCount.fetch_add(1, std::memory_order_release); }

std::shared_ptr<CVNTextSubItem> CVNTextSubItem::createWithComponent(std::shared_ptr<CVNTextComponent> component,
                                                                    std::optional<foundation::Point> anchorPoint) {
  auto item = CVNCGItem::createWithFrame<CVNTextSubItem>({});
  // Drawn on its strand (see updateTexture), not on a queue with a thread of its own.
  item->renderer().setRequiresCoreGraphicContext(true, false);
  // Anchored once: each frame change remakes the item's transitions.
  item->showComponent(std::move(component), anchorPoint);
  return item;
}

std::shared_ptr<CVNTextComponent> CVNTextSubItem::textComponent() const {
  std::lock_guard guard(itemPropertyLock());
  return component_;
}

void CVNTextSubItem::setTextComponent(std::shared_ptr<CVNTextComponent> component) {
  showComponent(std::move(component), std::nullopt);
}

void CVNTextSubItem::showComponent(std::shared_ptr<CVNTextComponent> component,
                                   std::optional<foundation::Point> anchorPoint) {
  {
    std::lock_guard guard(itemPropertyLock());
    if (component == component_) return;
    component_ = component;
  }
  setDisplayName(component ? component->string() : "");
  if (component) {
    const foundation::Rect frame = component->textureFrame();
    setFrameAnchorPoint(frame, anchorPoint.value_or(frame.origin));
    setLinkedItem(component->linkedItem());
    for (const auto& [key, animation] : component->animations()) addAnimation(animation);
  }
  setIsHidden(linkedItem() == nullptr);
  noteShowingChange();
  renderer().setDrawer(component);
  updateTexture();
}

std::shared_ptr<CVNCGItem> CVNTextSubItem::linkedItem() const {
  std::lock_guard guard(itemPropertyLock());
  return linkedItem_;
}

void CVNTextSubItem::setLinkedItem(std::shared_ptr<CVNCGItem> item) {
  std::lock_guard guard(itemPropertyLock());
  if (item && item != linkedItem_) item->renderer().setDevice(renderer().device());
  linkedItem_ = std::move(item);
  noteShowingChange();
}

void CVNTextSubItem::updateTexture() {
  auto context = renderer().coreGraphicContext();
  auto component = textComponent();
  // Nothing to draw yet: a drawing of nothing would report the item ready.
  if (!context || !component || !renderer().device()) return;
  const foundation::Size size = frame().size;
  platform::StrandQueue* strand;
  {
    std::lock_guard guard(itemPropertyLock());
    if (!strand_) strand_ = &nextDrawingStrand();
    strand = strand_;
  }
  std::weak_ptr<CVNCGItem> weak = weak_from_this();
  ++drawingsQueued_;
  const bool queued = strand->async([weak, context, component, size] {
    // A sub item gone before its turn (its layout was replaced) is not drawn.
    auto item = std::static_pointer_cast<CVNTextSubItem>(weak.lock());
    if (!item) return;
    std::string error;
    const bool surface = context->updateCGContextAndBufferWithSize(size, &error);
    if (!surface) {
      foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
          1, false, "GRV: CGItem: Text component \"" + component->string() + "\" not drawn: " + error);
    } else {
      item->renderer().setTexture(context->texture(), platform::media::kPixelFormat32RGBA);
      context->setDrawer(component);
      context->performDrawing();
      noteShowingChange();
    }
    // Renderable before it reports ready: the report may switch its layout on air at once.
    item->setShouldRender(surface);
    item->setIsReadyForPlayback(true);
    --item->drawingsQueued_;
  });
  if (!queued) --drawingsQueued_;
}

void CVNTextSubItem::setOwnedDelegate(std::shared_ptr<CVNCGItemDelegate> delegate) {
  ownedDelegate_ = std::move(delegate);
  setDelegate(ownedDelegate_.get());
}

void CVNTextSubItem::setStringMinX(double x) {
  auto component = textComponent();
  if (!component) return;
  component->setOriginX(x);
  setMinX(component->textureFrame().origin.x);
}

void CVNTextSubItem::setStringMinY(double y) {
  auto component = textComponent();
  if (!component) return;
  component->setOriginY(y);
  setMinY(component->textureFrame().origin.y);
}

void CVNTextSubItem::prepareForTime(double time) {
  if (auto component = textComponent()) {
    component->prepareForTime(time);
    // Until the first drawing is done the component counts as dirty too; that
    // drawing is already on its way.
    if (component->isDirty() && CVNCGItem::isReadyForPlayback() && !redrawPending_.exchange(true)) updateTexture();
    if (component->followsWallTime()) finishDrawing();
  }
  if (auto linked = linkedItem(); linked && linked->project() != nullptr) {
    linked->prepareForTime(linked->project()->currentTime());
  }
  CVNCGItem::prepareForTime(time);
}

void CVNTextSubItem::finishDrawing() {
  platform::StrandQueue* strand;
  {
    std::lock_guard guard(itemPropertyLock());
    strand = strand_;
  }
  if (strand == nullptr || (!redrawPending_ && CVNCGItem::isReadyForPlayback())) return;
  // Run here, this thread taking the strand's turn: a drawing left to the pool
  // would land a frame late, so the frame being prepared would show the last second.
  // A strand busy longer than a frame with other words' drawings leaves this one
  // queued: it then shows from the next frame, as before.
  (void)strand->syncHere([] {}, kClockDrawingWait);
}

bool CVNTextSubItem::isReadyForPlayback() const { return linkedItem() != nullptr || CVNCGItem::isReadyForPlayback(); }

void CVNTextSubItem::setIsReadyForPlayback(bool ready) {
  redrawPending_ = false;
  // Shown before anyone learns it is ready: the text item may switch to it at once.
  if (!linkedItem()) setIsHidden(!ready);
  noteShowingChange();
  CVNCGItem::setIsReadyForPlayback(ready);
}

bool CVNTextSubItem::shouldRenderAtTime(double time) const {
  if (!CVNCGItem::shouldRenderAtTime(time)) return false;
  auto linked = linkedItem();
  return !linked || linked->shouldRender();
}

void CVNTextSubItem::render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                            platform::gpu::RenderPassDescriptor& pass) {
  if (auto linked = linkedItem(); linked && !linked->shouldRender()) return;
  if (!isHidden()) CVNCGItem::render(context, buffer, pass);
}

void CVNTextSubItem::getTextureSamplerStateRenderPipelineState(
    std::shared_ptr<platform::gpu::Texture>* texture, std::shared_ptr<platform::gpu::SamplerState>* sampler,
    std::shared_ptr<platform::gpu::RenderPipelineState>* pipeline, const engine::CVNGraphicContext* context) {
  auto linked = linkedItem();
  if (!linked) {
    CVNCGItem::getTextureSamplerStateRenderPipelineState(texture, sampler, pipeline, context);
    return;
  }
  linked->prepareForTime(readyForTime());
  linked->getTextureSamplerStateRenderPipelineState(texture, sampler, pipeline, context);
}

bool CVNTextSubItem::shouldInvertRB() const {
  auto linked = linkedItem();
  return linked ? linked->shouldInvertRB() : CVNCGItem::shouldInvertRB();
}

void CVNCGTextLine::extendTo(const foundation::Rect& frame) {
  height_ = std::max(height_, frame.origin.y + frame.size.height);
  width_ = std::max(width_, frame.origin.x + frame.size.width);
}

}  // namespace graphics::items
