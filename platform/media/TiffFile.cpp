/*
 * Opens a TIFF with libtiff handlers bound to the one TiffFile, so error texts stay with the file
 * they concern.
 */
#include "platform/media/TiffFile.h"

#include <cstdarg>
#include <cstdio>

namespace platform::media {

std::unique_ptr<TiffFile> TiffFile::open(const std::filesystem::path& path, std::string& failure) {
  // Made before the open, as the error handler writes to this object even when opening fails.
  std::unique_ptr<TiffFile> file(new TiffFile());
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) {
    failure = "cannot start reading the TIFF image";
    return nullptr;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options, onError, file.get());
  TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, nullptr);
  file->tiff_ = TIFFOpenExt(path.c_str(), "rm", options);
  TIFFOpenOptionsFree(options);
  if (!file->tiff_) {
    failure = file->lastError_.empty() ? "not a readable TIFF image" : file->lastError_;
    return nullptr;
  }
  return file;
}

TiffFile::~TiffFile() {
  if (tiff_) TIFFClose(tiff_);
}

int TiffFile::onError(TIFF*, void* file, const char*, const char* format, va_list arguments) {
  char text[256];
  // Longer messages are cut to 255 characters.
  std::vsnprintf(text, sizeof text, format, arguments);
  static_cast<TiffFile*>(file)->lastError_ = text;
  // Nonzero tells libtiff the message is dealt with, so its global handler stays silent.
  return 1;
}

}  // namespace platform::media
