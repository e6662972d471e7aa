#include "engine/render/SystemGpuDevice.h"

#include <cstdlib>

namespace engine::render {
namespace {

struct SystemDevice {
  std::shared_ptr<Device> device;
  std::string reason;
};

bool isTurnedOff() {
  const char* disabled = std::getenv("CVN_GPU_DISABLE");
  return disabled != nullptr && std::string(disabled) == "1";
}

SystemDevice makeSystemDevice() {
  auto device = platform::gpu::Device::create();
  if (!device) return {nullptr, device.error().localizedDescription};
  const platform::Status library = device.value()->checkDefaultLibrary();
  if (!library) return {nullptr, library.error().localizedDescription};
  return {std::make_shared<Device>(device.value()), ""};
}

}  // namespace

std::shared_ptr<Device> systemGpuDevice(std::string* reason) {
  // Read at every call, so a host (or a test) may turn the path off at any time.
  if (isTurnedOff()) {
    if (reason != nullptr) *reason = "the GPU path is turned off (CVN_GPU_DISABLE=1)";
    return nullptr;
  }
  static const SystemDevice system = makeSystemDevice();
  if (reason != nullptr) *reason = system.reason;
  return system.device;
}

}  // namespace engine::render
