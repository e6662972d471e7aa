#pragma once
// Values of the GPU layer. The numbers are those the engine's pictures and
// settings already carry (pixel formats in items and preferences, usage bits,
// blend factors), so they pass through unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform::gpu {

enum class PixelFormat : std::uint32_t {
  Invalid = 0,
  R16Unorm = 20,
  RG16Unorm = 60,
  RGBA8Unorm = 70,
  BGRA8Unorm = 80,
  RGB10A2Unorm = 90,
  RGB10A2Uint = 91,
  RGBA16Unorm = 110,
  // The float formats keep colours outside the RGB cube (a Y'CbCr picture
  // converted to RGB), so converting back loses nothing.
  RGBA16Float = 115,
  RGBA32Float = 125,
  // Packed 4:2:2 pictures ('2vuy' bytes); stored as RGBA8 texels at half width,
  // one texel a pixel pair, which the shaders take apart.
  BGRG422 = 241,
};

// Bits of TextureDescriptor::usage.
enum TextureUsage : std::uint32_t {
  kTextureUsageShaderRead = 1,
  kTextureUsageShaderWrite = 2,
  kTextureUsageRenderTarget = 4,
  kTextureUsagePixelFormatView = 16,
};

enum class BlendFactor : std::uint32_t {
  Zero = 0,
  One = 1,
  SourceAlpha = 4,
  OneMinusSourceAlpha = 5,
  DestinationAlpha = 8,
};

enum class LoadAction : std::uint32_t { DontCare = 0, Load = 1, Clear = 2 };
enum class StoreAction : std::uint32_t { DontCare = 0, Store = 1 };
enum class TriangleFillMode : std::uint32_t { Fill = 0, Lines = 1 };
enum class PrimitiveType : std::uint32_t { Line = 1, LineStrip = 2, Triangle = 3, TriangleStrip = 4 };
enum class SamplerAddressMode : std::uint32_t { ClampToEdge = 0, Repeat = 2, ClampToBorderColor = 5 };
enum class SamplerFilter : std::uint32_t { Nearest = 0, Linear = 1 };
enum class SamplerMipFilter : std::uint32_t { NotMipmapped = 0, Nearest = 1, Linear = 2 };

// Bytes a texel of `format` takes in memory; BGRG422 counts one texel (a
// pixel pair). 0 for Invalid.
std::size_t bytesPerTexel(PixelFormat format);
// Texels a row of `width` pixels is stored in (half, rounded up, for BGRG422).
std::size_t storedWidth(PixelFormat format, std::size_t width);
bool isKnownPixelFormat(std::uint32_t value);
// The levels of a full mipmap chain: down to one texel on the longer side.
std::size_t mipmapLevelCountFor(std::size_t width, std::size_t height);

// The rows of a drawing a texture holds, one a texture row: all of them, or
// those of one field of an interlaced drawing twice the texture's height (the
// even rows, from the top one, or the odd ones). Passes into a field's
// texture are given their viewport, scissors and regions in the drawing's
// pixels, and each texture row is drawn at its drawing row's centre: what
// drawing the whole picture and keeping the field's rows would give, for
// half the pixels.
enum class DrawingRows : std::uint32_t { All = 1, Even = 2, Odd = 3 };

struct TextureDescriptor {
  PixelFormat pixelFormat = PixelFormat::Invalid;
  std::size_t width = 0;
  // The texture's own rows (a field's texture holds half its drawing's).
  std::size_t height = 0;
  std::uint32_t usage = kTextureUsageShaderRead;
  // Above 1, the lower levels are made again from level 0 after each upload.
  std::size_t mipmapLevelCount = 1;
  DrawingRows drawingRows = DrawingRows::All;
};

struct SamplerDescriptor {
  SamplerFilter minFilter = SamplerFilter::Nearest;
  SamplerFilter magFilter = SamplerFilter::Nearest;
  SamplerAddressMode sAddressMode = SamplerAddressMode::ClampToEdge;
  SamplerAddressMode tAddressMode = SamplerAddressMode::ClampToEdge;
  // NotMipmapped samples level 0 only.
  SamplerMipFilter mipFilter = SamplerMipFilter::NotMipmapped;
  friend bool operator==(const SamplerDescriptor&, const SamplerDescriptor&) = default;
};

struct ClearColor {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

struct Viewport {
  double originX = 0, originY = 0, width = 0, height = 0, znear = 0, zfar = 1;
};

// In target pixels, origin at the top-left like the viewport.
struct ScissorRect {
  std::size_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ScissorRect&, const ScissorRect&) = default;
};

// What a command buffer ran, counted as it ran: passes begun, draws run
// (once a region where their pass is limited), the texels of the targets the
// draws and clears could write (each cut to its viewport, scissor, regions
// and target), and the bytes read back. Cheap to keep, for tests and
// measurements that ask what a frame cost the GPU.
struct GpuWork {
  std::size_t passes = 0;
  std::size_t draws = 0;
  std::size_t drawnTexels = 0;
  std::size_t clearedTexels = 0;
  std::size_t readBackBytes = 0;
  friend bool operator==(const GpuWork&, const GpuWork&) = default;
};

// What a pass limited to regions clears them to: its own clear colour, or
// (Transparent) transparent black whatever the pass's colour.
enum class RegionClear { AsPass, Transparent };

inline constexpr std::size_t kMaxColorAttachments = 4;
inline constexpr std::size_t kMaxFragmentTextures = 4;
inline constexpr std::size_t kMaxBufferIndex = 3;

class Texture;

struct RenderPassColorAttachment {
  std::shared_ptr<Texture> texture;
  LoadAction loadAction = LoadAction::DontCare;
  StoreAction storeAction = StoreAction::Store;
  ClearColor clearColor;
};

struct RenderPassDescriptor {
  std::array<RenderPassColorAttachment, kMaxColorAttachments> colorAttachments;
  // When set, the pass clears (as `regionClear` says) and draws only within
  // these rectangles of its target (texels, rows of the drawing): each draw
  // runs once a rectangle, its own scissor cut to it, and the rest of the
  // target keeps what it held. None left draws nothing.
  std::optional<std::vector<ScissorRect>> regions;
  RegionClear regionClear = RegionClear::AsPass;
};

struct ColorAttachmentDescriptor {
  PixelFormat pixelFormat = PixelFormat::Invalid;
  bool blendingEnabled = false;
  BlendFactor sourceRGBBlendFactor = BlendFactor::One;
  BlendFactor destinationRGBBlendFactor = BlendFactor::Zero;
  BlendFactor sourceAlphaBlendFactor = BlendFactor::One;
  BlendFactor destinationAlphaBlendFactor = BlendFactor::Zero;
  friend auto operator<=>(const ColorAttachmentDescriptor&, const ColorAttachmentDescriptor&) = default;
};

}  // namespace platform::gpu
