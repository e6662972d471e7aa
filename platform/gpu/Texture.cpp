/*
 * Carries texels between processor memory and a GL texture, leaving the GL half for later. A fill
 * just notes its source under mutex_ and takes a new stamp; glNameForUse, on the GL thread,
 * creates the object if need be and uploads what was noted. Both read-backs call glNameForUse
 * first, so a waiting fill goes up before they read. One leaves its rows in readBack_ for
 * getBytes, the other writes straight into lent memory.
 */
#include "platform/gpu/Texture.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <cstring>

#include "platform/gpu/DisplayConnection.h"
#include "platform/gpu/GlFormats.h"
#include "platform/gpu/Regions.h"

namespace platform::gpu {
namespace {

void copyRows(const std::uint8_t* from, std::size_t fromBytesPerRow, std::uint8_t* to, std::size_t toBytesPerRow,
              std::size_t rowBytes, std::size_t rows) {
  for (std::size_t row = 0; row < rows; ++row) std::memcpy(to + row * toBytesPerRow, from + row * fromBytesPerRow, rowBytes);
}

// Process-wide, so that no two textures, nor one texture's two contents, share a stamp.
std::uint64_t nextContentStamp() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

}  // namespace

Texture::Texture(std::shared_ptr<detail::DisplayConnection> display, const TextureDescriptor& descriptor)
    : display_(std::move(display)), descriptor_(descriptor), contentStamp_(nextContentStamp()) {}

// The last owner may let go on a thread without a GL context, so the name is handed to the
// connection. It is still 0 if glNameForUse never ran.
Texture::~Texture() { display_->deleteLater(detail::DisplayConnection::ObjectKind::Texture, name_); }

std::string Texture::label() const {
  std::lock_guard lock(mutex_);
  return label_;
}

void Texture::setLabel(std::string label) {
  std::lock_guard lock(mutex_);
  label_ = std::move(label);
}

std::size_t Texture::storedBytesPerRow() const {
  return storedWidth(descriptor_.pixelFormat, descriptor_.width) * bytesPerTexel(descriptor_.pixelFormat);
}

// A refused call leaves content and stamp as they were. Rows are stored without padding, and a
// second call before the upload overwrites the first, so the GPU gets just the newer picture.
bool Texture::replaceRegion(const std::uint8_t* bytes, std::size_t bytesPerRow) {
  const std::size_t rowBytes = storedBytesPerRow();
  if (bytes == nullptr || bytesPerRow < rowBytes) return false;
  std::lock_guard lock(mutex_);
  if (releaseMemoryOnUpload_) memory_.reset();  // these bytes replace it
  pendingUpload_.resize(rowBytes * descriptor_.height);
  copyRows(bytes, bytesPerRow, pendingUpload_.data(), rowBytes, rowBytes, descriptor_.height);
  hasPendingUpload_ = true;
  stampContent();
  return true;
}

bool Texture::getBytes(std::uint8_t* bytes, std::size_t bytesPerRow) const {
  const std::size_t rowBytes = storedBytesPerRow();
  std::lock_guard lock(mutex_);
  if (!hasReadBack_ || bytes == nullptr || bytesPerRow < rowBytes) return false;
  copyRows(readBack_.data(), rowBytes, bytes, bytesPerRow, rowBytes, descriptor_.height);
  return true;
}

void Texture::replaceWithMemory(std::shared_ptr<TextureMemory> memory) {
  std::lock_guard lock(mutex_);
  hasPendingUpload_ = false;
  pendingUpload_ = {};
  memory_ = std::move(memory);
  memoryUploaded_ = false;
  releaseMemoryOnUpload_ = true;
  stampContent();
}

bool Texture::awaitsUpload() const {
  std::lock_guard lock(mutex_);
  return hasPendingUpload_ || (memory_ && !memoryUploaded_);
}

// Unlike replaceWithMemory, this holds on to the memory after the upload, until other memory or
// nullptr is set.
void Texture::setSourceMemory(std::shared_ptr<TextureMemory> memory) {
  std::lock_guard lock(mutex_);
  memory_ = std::move(memory);
  memoryUploaded_ = false;
  releaseMemoryOnUpload_ = false;
  stampContent();
}

void Texture::stampContent() { contentStamp_ = nextContentStamp(); }

std::uint32_t Texture::glNameForUse() {
  const detail::GlFormat format = detail::glFormatOf(descriptor_.pixelFormat);
  const auto width = static_cast<GLsizei>(storedWidth(descriptor_.pixelFormat, descriptor_.width));
  const auto height = static_cast<GLsizei>(descriptor_.height);
  const auto levels = static_cast<GLint>(descriptor_.mipmapLevelCount);
  // Storage for the levels is allocated once, halving down to no less than 1: 960 x 540 with three
  // levels adds 480 x 270 and 240 x 135.
  if (name_ == 0) {
    glGenTextures(1, &name_);
    glBindTexture(GL_TEXTURE_2D, name_);
    for (GLint level = 0; level < levels; ++level) {
      glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(format.internalFormat), std::max(width >> level, 1),
                   std::max(height >> level, 1), 0, format.format, format.type, nullptr);
    }
    // GL assumes up to 1000 levels by default; without this cap a shorter chain would count as
    // incomplete under a mipmapping filter.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  glBindTexture(GL_TEXTURE_2D, name_);
  // Held through the upload, so no other thread can resize pendingUpload_ or swap memory_ while GL
  // reads from them.
  std::lock_guard lock(mutex_);
  // GL's default alignment of 4 would take a 6-byte row to occupy 8 and skew the rows after it.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  bool uploaded = false;
  if (hasPendingUpload_) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format.format, format.type, pendingUpload_.data());
    hasPendingUpload_ = false;
    pendingUpload_ = {};
    uploaded = true;
  }
  if (memory_ && !memoryUploaded_) {
    fillFromMemory();
    if (releaseMemoryOnUpload_) memory_.reset();
    uploaded = true;
  }
  // The lower levels follow each new picture, as a texture loader makes them.
  if (uploaded && levels > 1) glGenerateMipmap(GL_TEXTURE_2D);
  return name_;
}

// Expects memory_ to be set and mutex_ held by the caller. The smaller extent keeps GL inside the
// memory: 1080 rows for a 1088-row texture fill just the first 1080.
void Texture::fillFromMemory() {
  const std::size_t rows = std::min(descriptor_.height, memory_->rowCount());
  const std::size_t texels = std::min(storedWidth(descriptor_.pixelFormat, descriptor_.width),
                                      memory_->bytesPerRow() / bytesPerTexel(descriptor_.pixelFormat));
  uploadFromMemory({0, 0, texels, rows});
  memoryUploaded_ = true;
}

void Texture::uploadFromMemory(const ScissorRect& rect) {
  const detail::GlFormat format = detail::glFormatOf(descriptor_.pixelFormat);
  TextureMemory& memory = *memory_;
  const std::size_t bytesPerRow = memory.bytesPerRow();
  const std::size_t texel = bytesPerTexel(descriptor_.pixelFormat);
  const std::uint8_t* base = memory.beginAccess(MemoryAccess::Read);
  if (base == nullptr) return;
  const std::uint8_t* first = base + rect.y * bytesPerRow + rect.x * texel;
  const auto x = static_cast<GLint>(rect.x), width = static_cast<GLsizei>(rect.width);
  // GL takes the stride in whole texels: with 8-byte texels, 1000 bytes make a row length of 125,
  // while 1004 fit none and go up one row at a time.
  if (bytesPerRow % texel == 0) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / texel));
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, static_cast<GLint>(rect.y), width, static_cast<GLsizei>(rect.height),
                    format.format, format.type, first);
    // Row length is context state: left set, it would make later uploads step by this memory's
    // stride.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  } else {
    for (std::size_t row = 0; row < rect.height; ++row) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, x, static_cast<GLint>(rect.y + row), width, 1, format.format, format.type,
                      first + row * bytesPerRow);
    }
  }
  memory.endAccess(MemoryAccess::Read);
}

void Texture::synchronizeFromGpu() {
  const detail::GlFormat format = detail::glFormatOf(descriptor_.pixelFormat);
  // Must come before the lock: glNameForUse takes mutex_ itself, and one thread cannot lock a
  // std::mutex twice.
  const std::uint32_t name = glNameForUse();
  std::lock_guard lock(mutex_);
  readBack_.resize(storedBytesPerRow() * descriptor_.height);
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glGetTexImage(GL_TEXTURE_2D, 0, format.format, format.type, readBack_.data());
  hasReadBack_ = true;
}

}  // namespace platform::gpu

namespace platform::gpu {

bool Texture::readIntoMemory(TextureMemory& memory) {
  const detail::GlFormat format = detail::glFormatOf(descriptor_.pixelFormat);
  const std::size_t texel = bytesPerTexel(descriptor_.pixelFormat);
  const std::size_t bytesPerRow = memory.bytesPerRow();
  // Checked before GL or the memory is touched. glGetTexImage writes the whole picture in one
  // call, so a stride that is not whole texels has no row-by-row fallback here.
  if (memory.rowCount() < descriptor_.height || bytesPerRow < storedBytesPerRow() || bytesPerRow % texel != 0)
    return false;
  const std::uint32_t name = glNameForUse();
  std::uint8_t* const base = memory.beginAccess(MemoryAccess::Write);
  if (base == nullptr) return false;
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / texel));
  glGetTexImage(GL_TEXTURE_2D, 0, format.format, format.type, base);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  memory.endAccess(MemoryAccess::Write);
  return true;
}

}  // namespace platform::gpu
