#pragma once
// Tells of memory pressure (warning or critical) on the main queue. On Linux:
// a pressure-stall trigger on /proc/pressure/memory, else the "high", "max"
// and "oom" counters of the process's cgroup v2 "memory.events"; watched by
// one thread that cancel() stops. With neither, one line per process says so.
// Tests put a fake in through setFactory().

#include <functional>
#include <memory>
#include <string_view>

namespace telemetry::crashes {

class DRTLCrashesMemoryPressureSource {
 public:
  using Handler = std::function<void()>;
  using Factory = std::function<std::unique_ptr<DRTLCrashesMemoryPressureSource>()>;

  virtual ~DRTLCrashesMemoryPressureSource() = default;
  // The handler runs on the main queue once per event, until cancel().
  virtual void resume(Handler handler) = 0;
  virtual void cancel() = 0;

  // The system's source, or the factory's when one is set (null: the system's again).
  static std::unique_ptr<DRTLCrashesMemoryPressureSource> make();
  static void setFactory(Factory factory);
};

// The pressure events a cgroup v2 "memory.events" text counts: the sum of its
// "high", "max" and "oom" counters.
unsigned long long memoryPressureEventCount(std::string_view memoryEventsText);

}  // namespace telemetry::crashes
