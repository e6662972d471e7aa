// Per-frame animation work of graphics items, each against a plain peer in the
// same run, the two sides alternating round by round:
// - valueAtTime on key-frame animations of 2 and 6 keys of numbers,
//   positions and rectangles, against an inlined two-value lerp over the same
//   times. Targets: at most 10 times the lerp, no allocation.
// - the model-view chain (translation x scale x three rotations) with the
//   vector matrix functions, against the same chain multiplied with a scalar
//   4 x 4 product. Target: at most 1.0 times the scalar chain.
// Counters give medians over the rounds: nanoseconds per evaluation of each
// side, "ratio" (ours over the peer's), allocations per evaluation (a
// counting allocator replaces the global one) and the machine's load.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>
#include <vector>

#include "benchmarks/BenchmarkSupport.h"
#include "graphics/items/animation/CVNKeyFrameAnimation.h"
#include "foundation/geometry/MatrixMath.h"

namespace {

std::atomic<std::uint64_t> gAllocations{0};

// Out of line: the compiler would otherwise see new's memory reach free and
// take it for a mismatch.
__attribute__((noinline)) void release(void* memory) noexcept { std::free(memory); }

}  // namespace

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  const auto align = static_cast<std::size_t>(alignment);
  if (void* memory = std::aligned_alloc(align, (std::max<std::size_t>(size, 1) + align - 1) / align * align)) {
    return memory;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }

namespace {

using graphics::items::AnimationValue;
using graphics::items::CVNKeyFrameAnimation;
using graphics::items::CVNPosition;
using foundation::Matrix4x4;
using Clock = std::chrono::steady_clock;

constexpr int kEvaluationsPerRound = 200000;
constexpr double kAnimationSeconds = 10.0;

using bench::machineLoad;
using bench::median;

double nanosecondsEach(Clock::time_point start, int count) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
}

// Times swept over the animation and a little beyond both ends, as frames are.
double timeOf(int evaluation) { return -0.5 + (kAnimationSeconds + 1.0) * (evaluation % 1000) / 1000.0; }

enum class Kind { Number, Position, Rect };

AnimationValue valueOf(Kind kind, int key) {
  const double v = key * 10.0;
  switch (kind) {
    case Kind::Number:
      return v;
    case Kind::Position:
      return CVNPosition(v, v * 2, 0);
    case Kind::Rect:
      return foundation::Rect{{v, v}, {100 + v, 50 + v}};
  }
  return {};
}

std::shared_ptr<CVNKeyFrameAnimation> animationOf(Kind kind, int keys) {
  std::vector<double> times;
  std::vector<AnimationValue> values;
  std::vector<std::uint32_t> timing;
  for (int key = 0; key < keys; ++key) {
    times.push_back(kAnimationSeconds * key / (keys - 1));
    values.push_back(valueOf(kind, key));
    if (key > 0) timing.push_back(static_cast<std::uint32_t>(key % 4));
  }
  return CVNKeyFrameAnimation::initWithKey("value", times, values, timing);
}

// What the lerp peer computes: one segment, one ratio, one mix.
inline double lerp(double time, double a, double b) {
  const double ratio = std::clamp(time / kAnimationSeconds, 0.0, 1.0);
  return a + (b - a) * ratio;
}

void BM_ValueAtTimeAgainstLerp(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const auto keys = static_cast<int>(state.range(1));
  const auto animation = animationOf(kind, keys);
  std::vector<double> ours, peer, ratios, allocations;
  for (auto _ : state) {
    const std::uint64_t allocationsBefore = gAllocations.load();
    auto start = Clock::now();
    for (int i = 0; i < kEvaluationsPerRound; ++i) {
      AnimationValue value = animation->valueAtTime(timeOf(i));
      benchmark::DoNotOptimize(value);
    }
    const double oursEach = nanosecondsEach(start, kEvaluationsPerRound);
    allocations.push_back(static_cast<double>(gAllocations.load() - allocationsBefore) / kEvaluationsPerRound);

    start = Clock::now();
    for (int i = 0; i < kEvaluationsPerRound; ++i) {
      double value = lerp(timeOf(i), 0.0, 10.0);
      benchmark::DoNotOptimize(value);
    }
    const double peerEach = nanosecondsEach(start, kEvaluationsPerRound);
    ours.push_back(oursEach);
    peer.push_back(peerEach);
    ratios.push_back(oursEach / peerEach);
  }
  state.counters["ns_value_at_time"] = median(ours);
  state.counters["ns_lerp"] = median(peer);
  state.counters["ratio"] = median(ratios);
  state.counters["allocations_per_evaluation"] = median(allocations);
  state.counters["load"] = machineLoad();
}
BENCHMARK(BM_ValueAtTimeAgainstLerp)
    ->ArgNames({"kind", "keys"})
    ->ArgsProduct({{static_cast<int>(Kind::Number), static_cast<int>(Kind::Position), static_cast<int>(Kind::Rect)},
                   {2, 6}})
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

// The scalar peer: the same matrices multiplied element by element, kept from
// the compiler's vectoriser.
__attribute__((optimize("no-tree-vectorize"), noinline)) Matrix4x4 scalarProduct(const Matrix4x4& a,
                                                                                 const Matrix4x4& b) {
  Matrix4x4 product{};
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.columns[k][row] * b.columns[column][k];
      product.columns[column][row] = sum;
    }
  }
  return product;
}

struct Transform {
  float tx, ty, tz, sx, sy, sz, rx, ry, rz;
};

Transform transformOf(int i) {
  const float f = static_cast<float>(i % 360);
  return {f, 2 * f, 0, 1 + f / 360, 1 - f / 720, 1, f / 100, f / 200, f / 57};
}

void BM_ModelViewChainAgainstScalarProduct(benchmark::State& state) {
  using namespace foundation;
  std::vector<double> ours, peer, ratios, single;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kEvaluationsPerRound; ++i) {
      const Transform t = transformOf(i);
      Matrix4x4 m = Matrix4x4Translation(t.tx, t.ty, t.tz) * Matrix4x4Scale(t.sx, t.sy, t.sz) *
                    Matrix4x4Rotation(t.rx, 1, 0, 0) * Matrix4x4Rotation(t.ry, 0, 1, 0) *
                    Matrix4x4Rotation(t.rz, 0, 0, 1);
      benchmark::DoNotOptimize(m);
    }
    const double oursEach = nanosecondsEach(start, kEvaluationsPerRound);

    start = Clock::now();
    for (int i = 0; i < kEvaluationsPerRound; ++i) {
      const Transform t = transformOf(i);
      Matrix4x4 m = scalarProduct(scalarProduct(scalarProduct(scalarProduct(Matrix4x4Translation(t.tx, t.ty, t.tz),
                                                                            Matrix4x4Scale(t.sx, t.sy, t.sz)),
                                                              Matrix4x4Rotation(t.rx, 1, 0, 0)),
                                                Matrix4x4Rotation(t.ry, 0, 1, 0)),
                                  Matrix4x4Rotation(t.rz, 0, 0, 1));
      benchmark::DoNotOptimize(m);
    }
    const double peerEach = nanosecondsEach(start, kEvaluationsPerRound);

    start = Clock::now();
    const Matrix4x4 a = Matrix4x4Rotation(0.3f, 1, 2, 3);
    for (int i = 0; i < kEvaluationsPerRound; ++i) {
      Matrix4x4 m = scalarProduct(a, Matrix4x4Translation(static_cast<float>(i % 7), 0, 0));
      benchmark::DoNotOptimize(m);
    }
    single.push_back(nanosecondsEach(start, kEvaluationsPerRound));
    ours.push_back(oursEach);
    peer.push_back(peerEach);
    ratios.push_back(oursEach / peerEach);
  }
  state.counters["ns_chain"] = median(ours);
  state.counters["ns_scalar_chain"] = median(peer);
  state.counters["ratio"] = median(ratios);
  state.counters["ns_one_scalar_product"] = median(single);
  state.counters["load"] = machineLoad();
}
BENCHMARK(BM_ModelViewChainAgainstScalarProduct)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
