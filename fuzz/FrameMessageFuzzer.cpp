// The frame messages a VudodoDuva receiver reads: anything but the seven-key
// archive is refused, and what is taken archives and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/vudododuva/FrameMessage.h"

using namespace engine::vudododuva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = unarchiveFrameMessage(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message.ok()) return 0;
  const auto archived = archivedFrameMessage(*message);
  if (!archived.ok()) __builtin_trap();
  const auto again = unarchiveFrameMessage(*archived);
  if (!again.ok() || !(*again == *message)) __builtin_trap();
  return 0;
}
