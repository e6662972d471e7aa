// The stand-in node's command stream: the bytes of one client cut into lines
// (the first byte sets the line limits: a playlist's line may be four times
// as long), each line parsed into a command and its arguments read with every
// reader. A line handed out stays within its limit, and the framer never holds
// more than it was given.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "node-standin/commands/CommandTable.h"
#include "node-standin/server/CommandLine.h"
#include "node-standin/server/LineFramer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = 16 + std::size_t{data[0]} * 8;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  standin::LineFramer framer({limit, 4 * limit, standin::commandCarriesPlaylist});
  // Fed in uneven pieces, as a socket hands them over.
  for (std::size_t piece = 1; !input.empty(); piece = piece * 3 % 17 + 1) {
    const std::string_view bytes = input.substr(0, piece);
    input.remove_prefix(bytes.size());
    framer.append(bytes);
    for (auto next = framer.next(); next.outcome == standin::LineFramer::Outcome::Line; next = framer.next()) {
      if (next.line.size() > 4 * limit) __builtin_trap();
      auto command = standin::parseNodeCommand(next.line);
      if (!command) continue;
      standin::ArgumentReader reader(command.value().arguments);
      while (auto word = reader.word()) {
        (void)standin::parseUnsigned(*word);
        (void)standin::parseChangeNumber(*word);
        (void)standin::parseSeconds(*word);
        (void)standin::parseFlag(*word);
      }
      (void)reader.rest();
    }
    if (framer.pendingBytes() > size) __builtin_trap();
  }
  return 0;
}
