#pragma once
// How each pixel format is stored in GL: internal format, and the format and
// type of its texels in memory (uploads and read-backs use the same pair, so
// bytes go in and come out unchanged). Internal; GL thread only.

#include <cstdint>

#include "platform/gpu/GpuTypes.h"

namespace platform::gpu::detail {

struct GlFormat {
  std::uint32_t internalFormat = 0;
  std::uint32_t format = 0;
  std::uint32_t type = 0;
};

GlFormat glFormatOf(PixelFormat format);

}  // namespace platform::gpu::detail
