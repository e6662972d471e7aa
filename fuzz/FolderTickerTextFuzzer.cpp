// The text files a watch-folder ticker reads: any bytes, at a limit the first
// byte sets. What is read is UTF-8 and within the limit, or an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "graphics/projects/sources/FolderTextReading.h"
#include "platform/text/Utf8.h"

namespace {

std::string textFile() {
  static const std::string path = [] {
    std::string folder = "/tmp/folder-ticker-fuzz-XXXXXX";
    if (!::mkdtemp(folder.data())) std::abort();
    return folder + "/ticker.txt";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = std::size_t{data[0]} * 4;
  const std::string path = textFile();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data + 1),
                                                                static_cast<std::streamsize>(size - 1));
  const auto text = graphics::projects::readUTF8TextFile(path, limit);
  if (text.ok() && (text->size() > limit || !platform::isValidUtf8(*text))) __builtin_trap();
  return 0;
}
