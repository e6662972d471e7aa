#pragma once
// Sizes of files for people to read, in decimal units (1 KB is 1,000
// bytes): "Zero KB", "1 byte", "999 bytes", "1 KB", "1.2 MB", "5 GB".
// Kilobytes are whole, megabytes keep one fraction digit and larger units
// two, with trailing zeros dropped; a value that rounds to 1,000 of a unit
// is shown in the next one. English text. Any thread.

#include <cstdint>
#include <string>

namespace platform {

std::string stringFromByteCount(std::uint64_t bytes);

}  // namespace platform
