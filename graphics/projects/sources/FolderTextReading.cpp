/*
 * Reads at most `limit` bytes of a regular file and returns them only if they are valid UTF-8. A
 * longer file is not an error: its beginning is returned, cut at a whole character.
 */
#include "graphics/projects/sources/FolderTextReading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/Files.h"
#include "platform/text/Utf8.h"

namespace graphics::projects {
namespace {

platform::Error readError(const std::string& path, const std::string& reason) {
  return platform::Error(platform::kFileErrorDomain, 1, "The file \"" + path + "\" couldn't be read: " + reason);
}

// Drops a character the limit cut in two.
void cutAtCharacterBoundary(std::string& text) {
  std::size_t start = text.size();
  for (std::size_t back = 0; back < 4 && start > 0; ++back) {
    const auto byte = static_cast<unsigned char>(text[start - 1]);
    if ((byte & 0xC0) != 0x80) {
      // The lead byte tells the length: a text ending in E2 82 has two of three bytes, so both are
      // dropped.
      const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (text.size() - (start - 1) < length) text.resize(start - 1);
      return;
    }
    --start;
  }
}

}  // namespace

platform::Result<std::string> readUTF8TextFile(const std::string& path, std::size_t limit) {
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps open from
  // waiting on a pipe without a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return readError(path, std::strerror(errno));
  struct stat status {};
  // Checks the opened descriptor, not the path, so the answer concerns the very file being read.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return readError(path, "not a regular file");
  }
  std::string text(limit, '\0');
  std::size_t length = 0;
  while (length < limit) {
    const ssize_t got = ::read(fd, text.data() + length, limit - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first because close may change errno.
      const int error = errno;
      ::close(fd);
      return readError(path, std::strerror(error));
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  ::close(fd);
  text.resize(length);
  if (length == limit) cutAtCharacterBoundary(text);
  if (!platform::isValidUtf8(text)) return readError(path, "the text is not UTF-8");
  return text;
}

}  // namespace graphics::projects
