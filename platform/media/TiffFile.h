#pragma once
// A TIFF file opened for reading with libtiff, its messages kept rather than
// printed: the last error names what went wrong. Not mapped into memory, so
// reading a strip costs the strip.
//
// Internal to platform/media. One thread.

#include <tiffio.h>

#include <filesystem>
#include <memory>
#include <string>

namespace platform::media {

class TiffFile {
 public:
  // None when libtiff cannot read its header and first directory; `failure` says why.
  static std::unique_ptr<TiffFile> open(const std::filesystem::path& path, std::string& failure);
  ~TiffFile();
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;

  TIFF* tiff() const { return tiff_; }
  const std::string& lastError() const { return lastError_; }

 private:
  TiffFile() = default;
  static int onError(TIFF*, void* file, const char* module, const char* format, va_list arguments);
  static int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

  TIFF* tiff_ = nullptr;
  std::string lastError_;
};

}  // namespace platform::media
