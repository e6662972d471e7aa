// Still images of any kind through ImageSource, then from a file through the
// header read a listing makes and the scaled decoding (each type's streaming
// decoder: PNG, JPEG, TIFF, WebP, BMP), and from memory as a transition's
// image and a cover are decoded: every input gives a size, an image or an
// error, within the size limits and a small memory budget.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/media/DeclaredImageSize.h"
#include "platform/media/ImageSource.h"
#include "platform/media/ScaledImageDecoding.h"

namespace {

// One file in memory, rewritten for each input.
int inputFile() {
  static const int file = memfd_create("still", 0);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto source = platform::media::ImageSource::createWithData(std::vector<std::uint8_t>(data, data + size));
  if (source.ok()) (void)(*source)->createImage();

  const int file = inputFile();
  if (file < 0 || ftruncate(file, 0) != 0 || pwrite(file, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(file);
  (void)platform::media::decodableDeclaredImageSize(path);
  static platform::media::StillDecodeMemory memory(std::size_t{64} << 20);
  platform::media::ScaledImageLimits limits;
  limits.box = {64, 64};
  limits.memory = &memory;
  limits.memoryWaitLimit = std::chrono::seconds(0);
  limits.timeLimit = std::chrono::seconds(1);
  (void)platform::media::decodeScaledImage(path, limits);
  (void)platform::media::decodeScaledImage(std::span<const std::uint8_t>(data, size), limits);
  return 0;
}
