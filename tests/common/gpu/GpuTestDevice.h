#pragma once
// The GPU device GPU tests draw with, made once per test binary. Where none
// can be made the test is skipped, unless CVN_REQUIRE_GPU=1 (as in CI), when
// it fails with the reason.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/gpu/Device.h"

namespace testing_support {

// How long a test waits for work on the GPU (drawing, uploads, a clip's
// pictures and sound through a renderer) before it fails: the software
// rasteriser under a sanitizer beside other work takes some hundred times a
// quiet machine's time.
inline constexpr std::chrono::minutes kGpuWorkLimit{2};

inline const platform::Result<std::shared_ptr<platform::gpu::Device>>& sharedGpuDevice() {
  static const auto device = platform::gpu::Device::create();
  return device;
}

inline bool gpuIsRequired() {
  const char* required = std::getenv("CVN_REQUIRE_GPU");
  return required != nullptr && std::string(required) == "1";
}

}  // namespace testing_support

// Declares `name` as the shared device, or ends the test (skipped or failed).
#define VZ_GPU_DEVICE_OR_SKIP(name)                                                                           \
  const auto& name##Result = ::testing_support::sharedGpuDevice();                                           \
  if (!name##Result) {                                                                                       \
    if (::testing_support::gpuIsRequired()) FAIL() << "No GPU: " << name##Result.error().localizedDescription; \
    GTEST_SKIP() << "No GPU: " << name##Result.error().localizedDescription;                                 \
  }                                                                                                          \
  [[maybe_unused]] const std::shared_ptr<platform::gpu::Device>& name = name##Result.value()
