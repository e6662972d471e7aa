#include "platform/files/Temporaries.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "platform/files/AtomicSteps.h"
#include "platform/files/FileDescriptor.h"

namespace platform {
namespace {

// Temporary names must stay under NAME_MAX (255) after the prefix and suffix.
constexpr std::size_t kMaxTemporaryStemBytes = 200;

struct Naming {
  std::string_view infix;
  std::size_t suffixLength;
  std::string_view suffixCharacters;
};

constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
constexpr std::string_view kLettersAndDigits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// A folder's suffix is mkdtemp's, as folders of earlier saves were named.
Naming namingOf(TemporaryKind kind) {
  switch (kind) {
    case TemporaryKind::Folder: return {".saving-", 6, kLettersAndDigits};
    case TemporaryKind::Replaced: return {".replaced-", 6, kLettersAndDigits};
    case TemporaryKind::File: break;
  }
  return {".tmp-", 16, kLowerHexDigits};
}

// Whether `path` still names the file open as `fd` (and not one made since under that name).
bool isStillNamed(int fd, const std::filesystem::path& path) {
  struct stat opened {}, named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

}  // namespace

std::string temporaryStem(const std::filesystem::path& path) {
  std::string stem = path.filename().string();
  if (stem.size() > kMaxTemporaryStemBytes) stem.resize(kMaxTemporaryStemBytes);
  return stem;
}

std::filesystem::path newTemporaryPath(const std::filesystem::path& target, TemporaryKind kind) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const Naming naming = namingOf(kind);
  std::uniform_int_distribution<std::size_t> pick(0, naming.suffixCharacters.size() - 1);
  std::string name = "." + temporaryStem(target) + std::string(naming.infix);
  for (std::size_t i = 0; i < naming.suffixLength; ++i) name += naming.suffixCharacters[pick(generator)];
  return target.parent_path() / name;
}

bool isTemporaryName(std::string_view name, std::string_view stem, TemporaryKind kind) {
  const Naming naming = namingOf(kind);
  const std::size_t prefixBytes = 1 + stem.size() + naming.infix.size();
  if (name.size() != prefixBytes + naming.suffixLength || name[0] != '.' || name.substr(1, stem.size()) != stem ||
      name.substr(1 + stem.size(), naming.infix.size()) != naming.infix) {
    return false;
  }
  const std::string_view suffix = name.substr(prefixBytes);
  return suffix.find_first_not_of(naming.suffixCharacters) == std::string_view::npos;
}

bool holdNewTemporary(int fd, const std::filesystem::path& path) {
  return !(::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) && isStillNamed(fd, path);
}

// Calls `take` with each temporary of `kind` beside `target` that no writer
// holds, open and locked (`take` answers false to stop).
template <typename Take>
void forEachAbandoned(const std::filesystem::path& target, TemporaryKind kind, Take take) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const std::string stem = temporaryStem(target);
  const bool folders = kind != TemporaryKind::File;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::filesystem::path& name = entry->path();
    if (!isTemporaryName(name.filename().string(), stem, kind)) continue;
    const int access = folders ? O_RDONLY | O_DIRECTORY : O_RDONLY;
    FileDescriptor file(::open(name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened {};
    if (!file.valid() || ::fstat(file.get(), &opened) != 0) continue;
    if (!(folders ? S_ISDIR(opened.st_mode) : S_ISREG(opened.st_mode))) continue;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 || !isStillNamed(file.get(), name)) continue;
    if (!take(name)) return;
  }
}

// Each temporary is as large as what it replaces: their space is freed before
// a writer makes its own. (A stem cut to its first bytes may match a
// sibling's temporaries: those are abandoned as well when they can be locked.)
void removeAbandonedTemporaries(const std::filesystem::path& target, TemporaryKind kind) {
  forEachAbandoned(target, kind, [](const std::filesystem::path& name) {
    // Held locked while it goes: a removal killed part-way leaves it for the next writer.
    std::error_code ignored;
    std::filesystem::remove_all(name, ignored);
    return true;
  });
}

void putBackReplacedFolders(const std::filesystem::path& target) {
  // A cut name may be a sibling's: never put back what may not be this target's.
  if (temporaryStem(target) != target.filename().string()) return;
  struct stat there {};
  if (::lstat(target.c_str(), &there) != 0 && errno == ENOENT) {
    // Any one will do: each is an old folder of this name.
    forEachAbandoned(target, TemporaryKind::Replaced,
                     [&](const std::filesystem::path& name) { return renameUnlessTaken(name, target) != 0; });
  }
  // Once the name holds something again, the old folders beside it are left over.
  if (::lstat(target.c_str(), &there) == 0) removeAbandonedTemporaries(target, TemporaryKind::Replaced);
}

}  // namespace platform
