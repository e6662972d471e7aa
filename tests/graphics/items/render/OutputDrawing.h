#pragma once
// Items drawn into an output as the mixer draws them: the graphic context of
// a whole output (y up, zoom 1, no scroll) and one item's drawing run on the
// GPU and read back. Header only; one test at a time.

#include <memory>

#include "graphics/items/base/CVNCGItem.h"
#include "engine/graphicsservices/CVNGraphicContext.h"
#include "tests/graphics/items/render/ItemDrawingSupport.h"

namespace graphics::items::testing {

inline void setUpOutputContext(engine::CVNGraphicContext& context, double width, double height) {
  context.showWholeOutput({width, height});
}

// `item` drawn into `pass` on a command buffer of its own; the target read back.
inline testing_support::RgbaImage drawnIntoOutput(platform::gpu::Device& device,
                                                  const engine::CVNGraphicContext& context, CVNCGItem& item,
                                                  platform::gpu::RenderPassDescriptor pass) {
  auto queue = device.newCommandQueue("drawnIntoOutput");
  auto buffer = queue->commandBuffer();
  GpuItemCommandBuffer items(buffer);
  item.render(&context, items, pass);
  return readBack(buffer, pass.colorAttachments[0].texture);
}

}  // namespace graphics::items::testing
