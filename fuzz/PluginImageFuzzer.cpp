// What a plug-in gives the host before any of it runs: the ELF header of its
// shared object, checked against the process, and the function table its
// entry answers (version, sizes and which functions are there). The first
// byte picks which sub-tables are present.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "pluginframework/ElfArchitecture.h"
#include "pluginframework/PluginLibrary.h"

namespace {

std::string objectFile() {
  static const std::string path = [] {
    std::string folder = "/tmp/plugin-image-fuzz-XXXXXX";
    if (!::mkdtemp(folder.data())) std::abort();
    return folder + "/plugin.so";
  }();
  return path;
}

template <typename T>
void fill(T& table, const std::uint8_t* data, std::size_t size) {
  std::memcpy(&table, data, std::min(size, sizeof table));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t present = data[0];
  ++data, --size;
  const std::string path = objectFile();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  (void)pluginframework::elfMatchesProcess(path);

  CVNPluginTable table{};
  CVNPluginDeviceTable device{};
  CVNPluginInputTable input{};
  CVNPluginOutputTable output{};
  fill(table, data, size);
  fill(device, data, size);
  fill(input, data, size);
  fill(output, data, size);
  // Only the pointers' presence is read; the sub-tables are the ones above.
  table.device = (present & 1) ? &device : nullptr;
  table.input = (present & 2) ? &input : nullptr;
  table.output = (present & 4) ? &output : nullptr;
  const bool usable = pluginframework::pluginTableIsUsable(&table);
  if (usable && (table.version != CVN_PLUGIN_ABI_VERSION || !table.device)) __builtin_trap();
  (void)pluginframework::pluginTableIsUsable(nullptr);
  return 0;
}
