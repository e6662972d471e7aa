#pragma once
// The text of one file of a watch-folder ticker: regular files only (a
// symbolic link, FIFO or device is never opened), at most `limit` bytes, cut
// back to the last whole UTF-8 character, and refused when not UTF-8. Any
// thread.

#include <cstddef>
#include <string>

#include "platform/Error.h"

namespace graphics::projects {

platform::Result<std::string> readUTF8TextFile(const std::string& path, std::size_t limit);

}  // namespace graphics::projects
