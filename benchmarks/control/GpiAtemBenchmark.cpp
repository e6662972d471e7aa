// GPI output writes through the fake transport against the 100 writes/s the
// 10 ms spacing allows, the main thread's cost of setOutputState, and the
// time from a fake-driver tally event to the start trigger on the main thread.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "benchmarks/BenchmarkSupport.h"
#include "control/gpi/GPIDeviceController.h"
#include "control/switchers/ATEMDeviceController.h"
#include "control/switchers/ATEMSwitcherDriver.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/application/UserDefaults.h"
#include "tests/control/gpi/FakeGPITransport.h"
#include "tests/control/switchers/FakeSwitcherDriverLink.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each iteration builds a new controller on two fake transports, queues 100 writes in one burst,
// then runs the main loop until interface 0 has sent them. The counters are set on every pass, so
// the report shows the last one.
void BM_GpiOutputWrites(benchmark::State& state) {
  platform::RunLoop::main().attachCurrentThread();
  // Declared outside the loop because each controller is given its address and must not outlive
  // it.
  control::GPIDeviceController_Delegate delegate;
  for (auto _ : state) {
    auto interface0 = std::make_shared<control::FakeGPITransport>(0);
    auto interface1 = std::make_shared<control::FakeGPITransport>(1);
    interface0->setLevels(std::vector<std::uint8_t>(4, 0xFF));
    auto box = std::make_shared<control::GPIDeviceController>("BENCH", 1, &delegate);
    box->setDeviceRefForInterface0(interface0);
    box->setDeviceRefForInterface1(interface1);
    constexpr int kWrites = 100;
    Clock::duration mainThreadTime{};
    // The clock starts once the controller is set up, so the counters leave its construction out.
    const Clock::time_point start = Clock::now();
    for (int write = 0; write < kWrites; ++write) {
      const Clock::time_point before = Clock::now();
      // The state flips on every write, and the modulo keeps the output index below kOutputCount.
      box->setOutputState(write % 2 == 0, write % control::GPIDeviceController::kOutputCount);
      // Only the calls themselves are summed, so the time writes spend waiting to be sent stays
      // out of the main thread's figure.
      mainThreadTime += Clock::now() - before;
    }
    // The wait ends after 5 s at the latest. The rates below divide what was really sent, so 60
    // writes in 5 s would show as 12 per second rather than as 100 writes.
    platform::RunLoop::main().runUntil([&] { return interface0->sentCount() >= kWrites; },
                                       std::chrono::milliseconds(5000));
    const double elapsed = bench::secondsIn(Clock::now() - start);
    state.counters["writes_per_s"] = static_cast<double>(interface0->sentCount()) / elapsed;
    // As an example, 100 writes in 1.25 s make 80 per second and a ratio of 0.8.
    state.counters["ratio_to_100_per_s"] = static_cast<double>(interface0->sentCount()) / elapsed / 100.0;
    state.counters["main_us_per_setOutputState"] = bench::secondsIn(mainThreadTime) * 1e6 / kWrites;
    box->close();
  }
}
BENCHMARK(BM_GpiOutputWrites)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counts the triggers rather than setting a flag, so a waiter can compare with an earlier count
// and nothing needs resetting between iterations.
class TriggerTimer : public control::ATEMDeviceController_Delegate {
 public:
  void ATEMDeviceDidConnect(control::ATEMDeviceController&) override {}
  void ATEMDeviceDidDisconnect(control::ATEMDeviceController&) override {}
  void ATEMLabelOfDownstreamKeyerAtIndex(std::int32_t, const std::string&, control::ATEMDeviceController&) override {}
  void ATEMLabelOfInputAtIndex(std::int32_t, const std::string&, control::ATEMDeviceController&) override {}
  void ATEMConfigurationDidChangeForDevice(control::ATEMDeviceController&) override {}
  void ATEMSelectedInput(std::int32_t, std::int32_t, control::ATEMDeviceController&) override {}
  void ATEMExternalAudioInputDidChangeState(bool, control::ATEMDeviceController&) override {}
  void ATEMDownstreamKeyerAtIndex(std::int32_t, bool, control::ATEMDeviceController&) override {}
  void ATEMTriggeredPlaybackStartForDevice(control::ATEMDeviceController&) override {
    // The time is taken inside the callback, so the run loop's way back to the benchmark is not
    // part of the latency.
    startedAt = Clock::now();
    ++starts;
  }
  void ATEMTriggeredPlaybackStopForDevice(control::ATEMDeviceController&) override { ++stops; }

  Clock::time_point startedAt;
  int starts = 0;
  int stops = 0;
};

void BM_AtemTallyToStartTrigger(benchmark::State& state) {
  platform::RunLoop::main().attachCurrentThread();
  // The fake driver's path is stored before the controller exists, so it is in place by the time
  // the controller connects.
  platform::UserDefaults::standard().setObject(platform::Value(std::string(VZ_FAKE_SWITCHER_DRIVER)),
                                               control::kATEMSwitcherSDKPathKey);
  auto& fake = testing_support::fakeSwitcher();
  fake.reset();
  fake.addInput(1, "Camera 1", atem::kPortTypeExternal);
  fake.addInput(2, "Clip Player", atem::kPortTypeExternal);
  // Declared before the controller, so it is destroyed after the controller that reports to it.
  TriggerTimer timer;
  control::ATEMDeviceController controller;
  controller.setDelegate(&timer);
  // Index 1 is the second input added above, whose identifier is 2. The tally calls below use the
  // identifier, not the index.
  controller.setIndexOfClipPlayerInput(1);
  controller.setSwitcherIPAddress("127.0.0.1");
  controller.connect();
  platform::RunLoop::main().runUntil([&] { return controller.isConnected().get(); }, std::chrono::milliseconds(5000));

  std::vector<double> latencies;
  for (auto _ : state) {
    // The count is read before the tally is raised, so the wait below ends only on a start that
    // comes after it.
    const int starts = timer.starts;
    const Clock::time_point raised = Clock::now();
    fake.setProgramTally(2, true);
    platform::RunLoop::main().runUntil([&] { return timer.starts > starts; }, std::chrono::milliseconds(1000));
    latencies.push_back(bench::secondsIn(timer.startedAt - raised) * 1e6);
    // Manual time covers only the stretch from tally to trigger; taking the tally down again is
    // not measured.
    state.SetIterationTime(bench::secondsIn(timer.startedAt - raised));
    const int stops = timer.stops;
    fake.setProgramTally(2, false);
    // Waiting for the stop brings the switcher back to tally off, so the next iteration raises it
    // afresh.
    platform::RunLoop::main().runUntil([&] { return timer.stops > stops; }, std::chrono::milliseconds(1000));
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["median_us"] = latencies[latencies.size() / 2];
    // With 500 sorted samples the median is entry 250 and the 99th percentile entry 495, both
    // counted from zero.
    state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  controller.disconnect();
}
BENCHMARK(BM_AtemTallyToStartTrigger)->Iterations(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
