#pragma once
// The EGL display and the context every other context shares objects with
// (textures, programs, samplers). One per device. Contexts are made and
// released here; GL objects whose owner went away on some other thread are
// parked here and deleted by the next worker that runs.
//
// Internal to platform/gpu.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace platform::gpu::detail {

class DisplayConnection {
 public:
  static Result<std::shared_ptr<DisplayConnection>> open();
  ~DisplayConnection();
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;

  // A context current on the calling thread, or false with the reason.
  bool makeContextCurrent(std::string* error);
  // Releases the calling thread's context.
  void releaseCurrentContext();

  enum class ObjectKind { Texture, Program, Sampler };
  void deleteLater(ObjectKind kind, std::uint32_t name);
  // Deletes the parked objects; on a thread with a current context.
  void deleteParkedObjects();

  bool usesPbuffer() const { return usesPbuffer_; }

 private:
  DisplayConnection() = default;

  void* display_ = nullptr;
  void* config_ = nullptr;
  void* shareContext_ = nullptr;
  bool usesPbuffer_ = false;
  std::mutex mutex_;
  std::vector<std::pair<ObjectKind, std::uint32_t>> parked_;  // guarded by mutex_
};

}  // namespace platform::gpu::detail
