/*
 * Words the log line for a mixer's render path, taking a GPU device for hardware unless its name
 * contains that of a known software rasteriser.
 */
#include "engine/mixer/RenderPathDescription.h"

#include <array>

namespace engine::mixer {

bool isSoftwareRasteriser(std::string_view rendererName) {
  constexpr std::array<std::string_view, 4> kSoftware{"llvmpipe", "softpipe", "swrast", "Software Rasterizer"};
  for (const auto name : kSoftware) {
    // Matches anywhere in the name, as drivers add details around it; case matters.
    if (rendererName.find(name) != std::string_view::npos) return true;
  }
  return false;
}

std::string renderPathDescription(const platform::gpu::Device* device) {
  if (!device) return "VideoMixer: frames on the CPU path (the clips' own pictures)";
  return "VideoMixer: frames on the GPU path, drawn by " + device->name() +
         (isSoftwareRasteriser(device->name()) ? " (software rasteriser)" : " (hardware)");
}

}  // namespace engine::mixer
