// The editor's thumbnails of a project: drawn at the project's size on a
// queue of their own, read back and handed to the project as JPEG.
#include <cstdio>
#include <utility>

#include "foundation/imaging/CGImageUtil.h"
#include "foundation/log/CVNLogController.h"
#include "graphics/projects/render/CVNCGCompositionRenderer.h"
#include "platform/dispatch/Clock.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/gpu/Texture.h"
#include "platform/media/PixelFormat.h"

namespace graphics::projects::render {

namespace {

// Draws a project's background and items into a texture and turns that into a JPEG once the GPU is
// done. renderPreview is the gate, asking for a drawing only in edition mode and for a dirty
// active project; renderPreviewForProject draws whatever project it is given. It commits its
// buffer and returns without waiting, and the completion handler reads the texture and hands over
// the data. Textures are kept by size and format, and currentTime_ is changed for the drawing and
// then put back.
double secondsNow() {
  return std::chrono::duration<double>(platform::Clock::current().now().time_since_epoch()).count();
}

// The texture's BGRA bytes as a JPEG of RGBA pixels.
platform::Data jpegOf(platform::gpu::Texture& texture) {
  const std::size_t width = texture.width(), height = texture.height();
  std::vector<std::uint8_t> pixels(width * height * 4);
  // Rows are packed with no padding, four bytes a pixel. A failed read gives empty data.
  if (!texture.getBytes(pixels.data(), width * 4)) return {};
  // Swaps bytes 0 and 2 of each pixel, so B, G, R, A becomes R, G, B, A; green and alpha stay
  // where they are.
  for (std::size_t at = 0; at < pixels.size(); at += 4) std::swap(pixels[at], pixels[at + 2]);
  // Declared after pixels, so it is destroyed first and the bytes outlive this reference to the
  // image.
  std::shared_ptr<platform::media::PixelBuffer> image;
  if (platform::media::PixelBuffer::createWithBytes(width, height, platform::media::kPixelFormat32RGBA, pixels.data(),
                                                    width * 4, nullptr, &image) != platform::media::kCVReturnSuccess)
    return {};
  return foundation::CGImageUtil::bitmapImageDataForImage(
      image, {static_cast<double>(width), static_cast<double>(height)}, 0.5, nullptr);
}

}  // namespace

void CVNCGCompositionRenderer::renderPreview() {
  if (!editionMode_ || !dataSource_) return;
  const auto project = dataSource_->activeProject();
  if (project && project->isPreviewDirty()) renderPreviewForProject(project);
}

std::shared_ptr<platform::gpu::CommandBuffer> CVNCGCompositionRenderer::renderPreviewForProject(
    const CVNCGRendererDataSource::ProjectRef& project) {
  if (!device_ || !project) return nullptr;
  const foundation::Size size = project->displaySize();
  auto texture = previewTextureWithSize(size, platform::gpu::PixelFormat::BGRA8Unorm);
  // Returning before the dirty flag is cleared leaves the project due for another try.
  if (!texture) return nullptr;
  auto queue = device_->newCommandQueue("PreviewCommandQueue");
  auto buffer = queue->commandBuffer();
  buffer->setLabel("Preview command buffer");
  // Cleared before the items are read: a change that marks the project during the drawing stays
  // marked and gets a new preview.
  project->clearPreviewDirtyFlag();
  const double start = secondsNow();
  const double savedTime = currentTime_;

  // Foreground items are left out, so outlines and selections do not appear in the thumbnail.
  std::vector<ItemRef> items = backgroundItems_;
  if (dataSource_) {
    const auto drawn = dataSource_->itemsToDraw();
    items.insert(items.end(), drawn.begin(), drawn.end());
  }
  thumbnailContext_.setIsThumbnailContext(true);
  thumbnailContext_.setIsScreenPreview(true);
  thumbnailContext_.setFlipHorizontal(false);
  thumbnailContext_.setOutputSize(size);
  // View and output sizes are equal, with zoom 1 and no scrolling, so the picture does not depend
  // on how the editor is zoomed or scrolled.
  thumbnailContext_.setViewSize(size);
  thumbnailContext_.setZoomValue(1);
  thumbnailContext_.setHorizontalScrollValue(0);
  thumbnailContext_.setVerticalScrollValue(0);

  platform::gpu::RenderPassDescriptor pass;
  pass.colorAttachments[0] = {texture, platform::gpu::LoadAction::Clear, platform::gpu::StoreAction::Store, {0, 0, 0, 1}};
  buffer->renderCommandEncoder(pass)->endEncoding();  // clears the texture
  // From here the passes load what is there; with Clear, each item's pass could wipe the items
  // drawn before it.
  pass.colorAttachments[0].loadAction = platform::gpu::LoadAction::Load;
  items::GpuItemCommandBuffer itemBuffer(buffer);
  // Every item as it shows when fully in.
  setCurrentTime(-1, false);
  // All items are prepared before the first is drawn, and isHidden is asked only after that.
  for (const auto& item : items) item->prepareForTime(-1);
  for (const auto& item : items) {
    if (!item->isHidden()) item->render(&thumbnailContext_, itemBuffer, pass);
  }
  const double renderEnd = secondsNow();
  setCurrentTime(savedTime, false);

  buffer->synchronizeTexture(texture);
  // The handler runs after this method has returned, so it holds the texture and project by shared
  // pointer and uses no renderer members. A buffer that did not complete delivers nothing.
  buffer->addCompletedHandler([texture, project, start, renderEnd](platform::gpu::CommandBuffer& done) {
    if (done.status() != platform::gpu::CommandBuffer::Status::Completed) return;
    platform::Data jpeg = jpegOf(*texture);
    const double now = secondsNow();
    char line[128];
    // renderEnd is taken before the commit, so "download" also covers the GPU's work. With start
    // 10.000, renderEnd 10.004 and now 10.030 the line shows 0.004, 0.026 and 0.030.
    std::snprintf(line, sizeof line, "GRV: Time to render preview %f download %f total %f", renderEnd - start,
                  now - renderEnd, now - start);
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(3, false, std::string(line));
    project->setPreviewData(std::move(jpeg));
  });
  buffer->commit();
  return buffer;
}

std::shared_ptr<platform::gpu::Texture> CVNCGCompositionRenderer::previewTextureWithSize(
    foundation::Size size, platform::gpu::PixelFormat pixelFormat) {
  char key[96];
  std::snprintf(key, sizeof key, "{%g, %g} %zu", size.width, size.height, static_cast<std::size_t>(pixelFormat));
  if (const auto found = sizeToPreviewTextureDict_.find(key); found != sizeToPreviewTextureDict_.end())
    return found->second;
  // Negative sizes become 0 before the conversion to unsigned, and fractions are dropped: 0.5
  // becomes 0 and is refused below.
  const auto width = static_cast<std::size_t>(size.width > 0 ? size.width : 0);
  const auto height = static_cast<std::size_t>(size.height > 0 ? size.height : 0);
  if (width == 0 || height == 0 || !device_) {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        0, false, std::string("GRV: Error: Invalid Size for Preview Buffer"));
    return nullptr;
  }
  auto texture = device_->newRenderTarget(pixelFormat, width, height, "Preview texture");
  if (!texture) {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        0, false, "GRV: Error: " + texture.error().localizedDescription);
    return nullptr;
  }
  // Only a texture that was made is stored, so a failure is tried again on the next call.
  sizeToPreviewTextureDict_.emplace(key, *texture);
  return *texture;
}

}  // namespace graphics::projects::render
