#pragma once
// The GPU's numbers for primitive types, triangle fill modes and blend
// factors, in the width an item stores them (setPrimitiveType,
// setTriangleFillMode, setBlendFactors).

#include <cstdint>

#include "platform/gpu/GpuTypes.h"

namespace graphics::items {

inline constexpr std::uint64_t kLineStrip = static_cast<std::uint64_t>(platform::gpu::PrimitiveType::LineStrip);
inline constexpr std::uint64_t kTriangleStrip =
    static_cast<std::uint64_t>(platform::gpu::PrimitiveType::TriangleStrip);

inline constexpr std::uint64_t kFillModeLines = static_cast<std::uint64_t>(platform::gpu::TriangleFillMode::Lines);

inline constexpr std::uint64_t kBlendOne = static_cast<std::uint64_t>(platform::gpu::BlendFactor::One);
inline constexpr std::uint64_t kBlendSourceAlpha = static_cast<std::uint64_t>(platform::gpu::BlendFactor::SourceAlpha);
inline constexpr std::uint64_t kBlendOneMinusSourceAlpha =
    static_cast<std::uint64_t>(platform::gpu::BlendFactor::OneMinusSourceAlpha);

}  // namespace graphics::items
