#pragma once
// Small conversions between GPU and picture terms. Any thread.

#include "platform/gpu/GpuTypes.h"
#include "platform/media/FourCharCode.h"

namespace engine {

class CVNMetalUtilities {
 public:
  // The buffer format of pictures a texture of `format` holds: RGBA8 'RGBA',
  // BGRA8 'BGRA', RGB10A2 (either kind) 'v210', BGRG422 '2vuy', else '????'.
  static platform::media::FourCharCode bufferFormatForMTLPixelFormat(platform::gpu::PixelFormat format);
};

}  // namespace engine
