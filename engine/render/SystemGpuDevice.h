#pragma once
// The process's GPU, made once on first use with the shader library checked
// (every function compiles). CVN_GPU_DISABLE=1 turns it off. Where there is
// none the engine runs the CPU path. Any thread.

#include <memory>
#include <string>

#include "engine/render/Device.h"

namespace engine::render {

// The device, or nullptr with the reason in `reason`.
std::shared_ptr<Device> systemGpuDevice(std::string* reason = nullptr);

}  // namespace engine::render
