#include "platform/gpu/Texture.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <cstring>

#include "platform/gpu/DisplayConnection.h"
#include "platform/gpu/GlFormats.h"

namespace platform::gpu {
namespace {

void copyRows(const std::uint8_t* from, std::size_t fromBytesPerRow, std::uint8_t* to, std::size_t toBytesPerRow,
              std::size_t rowBytes, std::size_t rows) {
  for (std::size_t row = 0; row < rows; ++row) std::memcpy(to + row * toBytesPerRow, from + row * fromBytesPerRow, rowBytes);
}

}  // namespace

Texture::Texture(std::shared_ptr<detail::DisplayConnection> display, const TextureDescriptor& descriptor)
    : display_(std::move(display)), descriptor_(descriptor) {}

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

bool Texture::replaceRegion(const std::uint8_t* bytes, std::size_t bytesPerRow) {
  const std::size_t rowBytes = storedBytesPerRow();
  if (bytes == nullptr || bytesPerRow < rowBytes) return false;
  std::lock_guard lock(mutex_);
  if (releasePictureOnUpload_) picture_.reset();  // these bytes replace it
  pendingUpload_.resize(rowBytes * descriptor_.height);
  copyRows(bytes, bytesPerRow, pendingUpload_.data(), rowBytes, rowBytes, descriptor_.height);
  hasPendingUpload_ = true;
  return true;
}

bool Texture::getBytes(std::uint8_t* bytes, std::size_t bytesPerRow) const {
  const std::size_t rowBytes = storedBytesPerRow();
  std::lock_guard lock(mutex_);
  if (!hasReadBack_ || bytes == nullptr || bytesPerRow < rowBytes) return false;
  copyRows(readBack_.data(), rowBytes, bytes, bytesPerRow, rowBytes, descriptor_.height);
  return true;
}

void Texture::replaceWithPicture(std::shared_ptr<media::PixelBuffer> picture) {
  std::lock_guard lock(mutex_);
  hasPendingUpload_ = false;
  pendingUpload_ = {};
  picture_ = std::move(picture);
  picturePlane_ = 0;
  pictureUploaded_ = false;
  releasePictureOnUpload_ = true;
}

void Texture::setSourcePicture(std::shared_ptr<media::PixelBuffer> picture, std::size_t plane) {
  std::lock_guard lock(mutex_);
  picture_ = std::move(picture);
  picturePlane_ = plane;
  pictureUploaded_ = false;
  releasePictureOnUpload_ = false;
}

std::shared_ptr<media::PixelBuffer> Texture::sourcePicture() const {
  std::lock_guard lock(mutex_);
  return picture_;
}

std::uint32_t Texture::glNameForUse() {
  const detail::GlFormat format = detail::glFormatOf(descriptor_.pixelFormat);
  const auto width = static_cast<GLsizei>(storedWidth(descriptor_.pixelFormat, descriptor_.width));
  const auto height = static_cast<GLsizei>(descriptor_.height);
  const auto levels = static_cast<GLint>(descriptor_.mipmapLevelCount);
  if (name_ == 0) {
    glGenTextures(1, &name_);
    glBindTexture(GL_TEXTURE_2D, name_);
    for (GLint level = 0; level < levels; ++level) {
      glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(format.internalFormat), std::max(width >> level, 1),
                   std::max(height >> level, 1), 0, format.format, format.type, nullptr);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  glBindTexture(GL_TEXTURE_2D, name_);
  std::lock_guard lock(mutex_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  bool uploaded = false;
  if (hasPendingUpload_) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format.format, format.type, pendingUpload_.data());
    hasPendingUpload_ = false;
    pendingUpload_ = {};
    uploaded = true;
  }
  if (picture_ && !pictureUploaded_) {
    uploadFromPicture();
    if (releasePictureOnUpload_) picture_.reset();
    uploaded = true;
  }
  // The lower levels follow each new picture, as a texture loader makes them.
  if (uploaded && levels > 1) glGenerateMipmap(GL_TEXTURE_2D);
  return name_;
}

void Texture::uploadFromPicture() {
  const detail::GlFormat format = detail::glFormatOf(descriptor_.pixelFormat);
  media::PixelBuffer& picture = *picture_;
  const bool planar = picture.isPlanar();
  const std::uint8_t* base = planar ? picture.baseAddressOfPlane(picturePlane_) : picture.baseAddress();
  const std::size_t bytesPerRow = planar ? picture.bytesPerRowOfPlane(picturePlane_) : picture.bytesPerRow();
  const std::size_t rows = std::min(descriptor_.height, planar ? picture.heightOfPlane(picturePlane_) : picture.height());
  const std::size_t texel = bytesPerTexel(descriptor_.pixelFormat);
  const auto width = static_cast<GLsizei>(std::min(storedWidth(descriptor_.pixelFormat, descriptor_.width), bytesPerRow / texel));
  picture.lockBaseAddress(media::PixelBufferLockFlags::ReadOnly);
  if (bytesPerRow % texel == 0) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / texel));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, static_cast<GLsizei>(rows), format.format, format.type, base);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  } else {
    for (std::size_t row = 0; row < rows; ++row) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(row), width, 1, format.format, format.type,
                      base + row * bytesPerRow);
    }
  }
  picture.unlockBaseAddress(media::PixelBufferLockFlags::ReadOnly);
  pictureUploaded_ = true;
}

void Texture::synchronizeFromGpu() {
  const detail::GlFormat format = detail::glFormatOf(descriptor_.pixelFormat);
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

bool Texture::readIntoPicture(media::PixelBuffer& picture) {
  const detail::GlFormat format = detail::glFormatOf(descriptor_.pixelFormat);
  const std::size_t texel = bytesPerTexel(descriptor_.pixelFormat);
  const std::size_t bytesPerRow = picture.bytesPerRow();
  if (picture.isPlanar() || picture.height() < descriptor_.height || bytesPerRow < storedBytesPerRow() ||
      bytesPerRow % texel != 0)
    return false;
  const std::uint32_t name = glNameForUse();
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / texel));
  picture.lockBaseAddress(media::PixelBufferLockFlags::None);
  glGetTexImage(GL_TEXTURE_2D, 0, format.format, format.type, picture.baseAddress());
  picture.unlockBaseAddress(media::PixelBufferLockFlags::None);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  return true;
}

}  // namespace platform::gpu
