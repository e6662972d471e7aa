/*
 * Builds pixel buffers over private memory, caller memory or a shared surface, and passes the
 * shared ones between processes. New memory takes one path: create checks size and format,
 * allocate obtains a single block, and layOut splits it into planes. Caller memory skips
 * allocation, and received surfaces join that path through createWithPlanarBytes. Whatever the
 * source, planes_ holds raw pointers, so owned_, surface_ or the release callback must keep the
 * pixels alive as long as the buffer. Locks are only counted, while attachments sit behind a
 * mutex.
 */
#include "platform/media/PixelBuffer.h"

#include <cstdlib>
#include <cstring>

namespace platform::media {
namespace {

// Rounds up by integer division, so 100 with alignment 64 gives 163 / 64 * 64 = 128. An alignment
// of 0 returns the value unchanged instead of dividing by zero.
std::size_t alignUp(std::size_t value, std::size_t alignment) {
  return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

// Clearing the lowest set bit leaves nothing only for a single-bit value: 64 & 63 is 0, but 96 &
// 95 is 64.
bool isPowerOfTwo(std::size_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

bool isAcceptablePixelBufferSize(std::size_t width, std::size_t height) {
  // The sides are tested before the product, which is then at most 16384 * 16384 = 2^28 and cannot
  // overflow.
  return width > 0 && height > 0 && width <= kMaxPixelBufferSide && height <= kMaxPixelBufferSide &&
         width * height <= kMaxPixelBufferPixels;
}

PixelBuffer::~PixelBuffer() {
  // Runs before the members are destroyed. Owned and shared buffers leave the callback empty, and
  // calling an empty std::function would throw.
  if (release_) release_();
}

// Places the planes one after another in a single block. An 8-bit bi-planar 4:2:0 picture of 1918
// x 1080 with alignment 64 gets rows of 1920 bytes in both planes, the second starting at 1920 *
// 1080 = 2073600, and a total of 3110400.
std::vector<PixelBufferPlane> PixelBuffer::layOut(std::size_t width, std::size_t height,
                                                  const PixelFormatDescription& description, std::size_t alignment,
                                                  std::size_t* totalSize) {
  std::vector<PixelBufferPlane> planes(description.planeCount);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < description.planeCount; ++i) {
    planes[i].bytesPerRow = alignUp(minimumBytesPerRow(description, i, width), alignment);
    planes[i].width = planeWidth(description, i, width);
    planes[i].height = planeHeight(description, i, height);
    // Offsets for now; allocate() turns them into addresses.
    planes[i].baseAddress = reinterpret_cast<std::uint8_t*>(offset);
    offset += alignUp(planes[i].bytesPerRow * planes[i].height, alignment);
  }
  *totalSize = offset;
  return planes;
}

CVReturn PixelBuffer::allocate(std::size_t width, std::size_t height, const PixelFormatDescription& description,
                               const PixelBufferAttributes& attributes, std::unique_ptr<PixelBuffer>* out) {
  // Requests below 16, zero included, are raised to 16, so only larger values can fail the next
  // test; 24 does, not being a power of two.
  const std::size_t alignment = std::max<std::size_t>(attributes.bytesPerRowAlignment, 16);
  if (!isPowerOfTwo(alignment) || alignment > 4096) return kCVReturnInvalidPixelBufferAttributes;
  std::size_t total = 0;
  std::vector<PixelBufferPlane> planes = layOut(width, height, description, alignment, &total);
  // The constructor is private, which rules out std::make_unique here.
  std::unique_ptr<PixelBuffer> buffer(new PixelBuffer);
  std::uint8_t* base = nullptr;
  if (attributes.shareable) {
    auto surface = SharedSurface::create(total, attributes.surfaceContents);
    if (!surface) return kCVReturnAllocationFailed;
    // The buffer shares ownership of the surface because its plane pointers lead into that memory.
    buffer->surface_ = std::move(surface.value());
    base = buffer->surface_->data();
  } else {
    buffer->owned_ = allocatePixelMemory(total, alignment);
    if (!buffer->owned_) return kCVReturnAllocationFailed;
    base = buffer->owned_.get();
  }
  // Only now is the block's address known, so each offset from layOut becomes base plus offset.
  // Until this step the plane addresses must not be dereferenced.
  for (auto& plane : planes) plane.baseAddress = base + reinterpret_cast<std::uintptr_t>(plane.baseAddress);
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->format_ = description.format;
  buffer->planes_ = std::move(planes);
  // No lock is needed, as no other thread can reach the buffer yet.
  buffer->attachments_ = attributes.attachments;
  *out = std::move(buffer);
  return kCVReturnSuccess;
}

CVReturn PixelBuffer::create(std::size_t width, std::size_t height, FourCharCode format,
                             const PixelBufferAttributes& attributes, std::shared_ptr<PixelBuffer>* out) {
  // Cleared first, so a caller that ignores the status finds null, not an older buffer.
  out->reset();
  if (!isAcceptablePixelBufferSize(width, height)) return kCVReturnInvalidSize;
  const PixelFormatDescription* description = pixelFormatDescription(format);
  if (!description) return kCVReturnInvalidPixelFormat;
  std::unique_ptr<PixelBuffer> made;
  // On failure `made` stays null, and so does the caller's pointer.
  const CVReturn status = allocate(width, height, *description, attributes, &made);
  *out = std::move(made);
  return status;
}

CVReturn PixelBuffer::createWithBytes(std::size_t width, std::size_t height, FourCharCode format,
                                      std::uint8_t* baseAddress, std::size_t bytesPerRow, ReleaseCallback release,
                                      std::shared_ptr<PixelBuffer>* out) {
  return createWithPlanarBytes(width, height, format, {{baseAddress, bytesPerRow, width, height}}, std::move(release),
                               out);
}

// Wraps the caller's planes without copying pixels. On failure the release callback is dropped
// without being called, so the memory remains the caller's to free.
CVReturn PixelBuffer::createWithPlanarBytes(std::size_t width, std::size_t height, FourCharCode format,
                                            const std::vector<PixelBufferPlane>& planes, ReleaseCallback release,
                                            std::shared_ptr<PixelBuffer>* out) {
  out->reset();
  if (!isAcceptablePixelBufferSize(width, height)) return kCVReturnInvalidSize;
  if (planes.empty() || planes.size() > kMaxPlaneCount) return kCVReturnInvalidArgument;
  // An unknown format is accepted here, unlike in create: the description only serves the row
  // length check.
  const PixelFormatDescription* description = pixelFormatDescription(format);
  for (std::size_t i = 0; i < planes.size(); ++i) {
    const PixelBufferPlane& plane = planes[i];
    if (!plane.baseAddress || plane.height == 0 || plane.width == 0) return kCVReturnInvalidArgument;
    // Packed memory of a known format must hold a whole row of pixels.
    if (description && planes.size() == 1 && plane.bytesPerRow < minimumBytesPerRow(*description, 0, width)) {
      return kCVReturnInvalidArgument;
    }
  }
  std::shared_ptr<PixelBuffer> buffer(new PixelBuffer);
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->format_ = format;
  buffer->planes_ = planes;
  buffer->release_ = std::move(release);
  *out = std::move(buffer);
  return kCVReturnSuccess;
}

std::uint8_t* PixelBuffer::baseAddressOfPlane(std::size_t plane) const {
  // An index past the last plane answers null, and the sibling getters answer 0. Plane 0 works for
  // packed buffers too, although planeCount() is 0 for them.
  return plane < planes_.size() ? planes_[plane].baseAddress : nullptr;
}
std::size_t PixelBuffer::bytesPerRowOfPlane(std::size_t plane) const {
  return plane < planes_.size() ? planes_[plane].bytesPerRow : 0;
}
std::size_t PixelBuffer::widthOfPlane(std::size_t plane) const {
  return plane < planes_.size() ? planes_[plane].width : 0;
}
std::size_t PixelBuffer::heightOfPlane(std::size_t plane) const {
  return plane < planes_.size() ? planes_[plane].height : 0;
}

// For memory laid out by layOut this equals the allocated total, since rows are already multiples
// of the alignment and no gaps arise between planes.
std::size_t PixelBuffer::dataSize() const {
  std::size_t size = 0;
  for (const auto& plane : planes_) size += plane.bytesPerRow * plane.height;
  return size;
}

// Only counts: it never waits and does not keep other users away from the pixels.
CVReturn PixelBuffer::lockBaseAddress(PixelBufferLockFlags flags) {
  (flags == PixelBufferLockFlags::ReadOnly ? readOnlyLocks_ : writeLocks_).fetch_add(1);
  return kCVReturnSuccess;
}

CVReturn PixelBuffer::unlockBaseAddress(PixelBufferLockFlags flags) {
  std::atomic<int>& count = flags == PixelBufferLockFlags::ReadOnly ? readOnlyLocks_ : writeLocks_;
  int current = count.load();
  // A failed exchange reloads `current`, so the zero test is repeated against the newest count. A
  // plain decrement could push the count below zero when two threads unlock at once.
  do {
    if (current <= 0) return kCVReturnInvalidArgument;
  } while (!count.compare_exchange_weak(current, current - 1));
  return kCVReturnSuccess;
}

void PixelBuffer::setAttachment(const std::string& key, platform::Value value) {
  std::lock_guard lock(attachmentsMutex_);
  attachments_[key] = std::move(value);
}

// Returns a copy made under the lock, so a later change to the attachment cannot disturb the
// caller. A missing key gives a default Value and is not inserted.
platform::Value PixelBuffer::attachment(const std::string& key) const {
  std::lock_guard lock(attachmentsMutex_);
  auto it = attachments_.find(key);
  return it == attachments_.end() ? platform::Value() : it->second;
}

void PixelBuffer::removeAttachment(const std::string& key) {
  std::lock_guard lock(attachmentsMutex_);
  attachments_.erase(key);
}

platform::Dictionary PixelBuffer::attachments() const {
  std::lock_guard lock(attachmentsMutex_);
  return attachments_;
}

std::optional<std::uint32_t> PixelBuffer::surfaceID() const {
  if (!surface_) return std::nullopt;
  return surface_->id();
}

namespace {

// The layout beside a sent surface: little-endian 64-bit words.
constexpr std::uint64_t kLayoutMagic = 0x5346425850ull;  // "PXBFS"

// Shifting emits the low byte first whatever the host's byte order: 0x0102 becomes 02, 01 and six
// zeros.
void put(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads the word at `offset` and moves past it, so successive calls walk the header. When fewer
// than 8 bytes remain, neither `offset` nor `value` changes.
bool take(const std::vector<std::uint8_t>& in, std::size_t& offset, std::uint64_t* value) {
  if (offset > in.size() || in.size() - offset < 8) return false;
  *value = 0;
  // Each byte is widened to 64 bits first, because shifts of up to 56 would overrun an int.
  for (int i = 0; i < 8; ++i) *value |= std::uint64_t{in[offset + i]} << (8 * i);
  offset += 8;
  return true;
}

Error badLayout() { return Error(kSharedSurfaceErrorDomain, 6, "received pixel buffer layout does not fit its surface"); }

}  // namespace

// Writes five words, then four for each plane, so two planes make 13 words or 104 bytes.
// receivePixelBuffer reads them in this same order; change both together.
Status sendPixelBuffer(int socket, const PixelBuffer& buffer) {
  if (!buffer.surface()) return Error(kSharedSurfaceErrorDomain, 7, "pixel buffer is not shareable");
  std::vector<std::uint8_t> header;
  const std::uint8_t* base = buffer.surface()->data();
  // planeCount() is 0 for a packed buffer, whose one plane must still be sent.
  const std::size_t count = buffer.isPlanar() ? buffer.planeCount() : 1;
  for (std::uint64_t word : {kLayoutMagic, std::uint64_t{buffer.width()}, std::uint64_t{buffer.height()},
                             std::uint64_t{buffer.pixelFormatType()}, std::uint64_t{count}}) {
    put(header, word);
  }
  for (std::size_t i = 0; i < count; ++i) {
    // An offset is sent because the receiver may map the surface at a different address.
    put(header, static_cast<std::uint64_t>(buffer.baseAddressOfPlane(i) - base));
    put(header, buffer.bytesPerRowOfPlane(i));
    put(header, buffer.widthOfPlane(i));
    put(header, buffer.heightOfPlane(i));
  }
  return sendSurface(socket, *buffer.surface(), header);
}

Result<std::shared_ptr<PixelBuffer>> receivePixelBuffer(int socket) {
  auto received = receiveSurface(socket);
  if (!received) return received.error();
  const auto& header = received->header;
  const std::shared_ptr<SharedSurface>& surface = received->surface;
  std::size_t offset = 0;
  std::uint64_t magic = 0, width = 0, height = 0, format = 0, count = 0;
  // Short-circuiting keeps the reads in the order sent. The count is bounded before it sizes the
  // vector, and the format before it is narrowed to 32 bits.
  if (!take(header, offset, &magic) || magic != kLayoutMagic || !take(header, offset, &width) ||
      !take(header, offset, &height) || !take(header, offset, &format) || !take(header, offset, &count) ||
      count == 0 || count > kMaxPlaneCount || format > 0xffffffffull) {
    return badLayout();
  }
  std::vector<PixelBufferPlane> planes(count);
  for (auto& plane : planes) {
    std::uint64_t start = 0, bytesPerRow = 0, planeWidthValue = 0, planeHeightValue = 0;
    if (!take(header, offset, &start) || !take(header, offset, &bytesPerRow) ||
        !take(header, offset, &planeWidthValue) || !take(header, offset, &planeHeightValue)) {
      return badLayout();
    }
    // Every row of every plane must lie inside the mapped surface.
    const unsigned __int128 end = static_cast<unsigned __int128>(bytesPerRow) * planeHeightValue + start;
    // The 128-bit sum cannot wrap, even with every word at its maximum. With nonzero rows and
    // height, passing also bounds start, row length and height by the surface size. The width is
    // not part of the sum and needs its own limit.
    if (planeHeightValue == 0 || bytesPerRow == 0 || end > surface->size() || planeWidthValue > kMaxPixelBufferSide) {
      return badLayout();
    }
    plane = {surface->data() + start, static_cast<std::size_t>(bytesPerRow), static_cast<std::size_t>(planeWidthValue),
             static_cast<std::size_t>(planeHeightValue)};
  }
  std::shared_ptr<PixelBuffer> buffer;
  // Repeats the picture size checks and refuses zero plane widths. No callback is passed, since
  // the surface owns the memory.
  const CVReturn status = PixelBuffer::createWithPlanarBytes(width, height, static_cast<FourCharCode>(format), planes,
                                                             nullptr, &buffer);
  if (status != kCVReturnSuccess) return badLayout();
  // Keeps the mapping alive for the plane pointers after `received` is gone, and lets the buffer
  // be sent on again.
  buffer->surface_ = surface;
  return buffer;
}

}  // namespace platform::media
