/*
 * Replaces files through a locked temporary, reads them whole, moves them aside under a
 * time-stamped name, and works out creation dates and the user's folders. A write goes through a
 * fixed order of steps: create and lock the temporary, write, flush, close, rename, then flush the
 * folder. Its crash safety rests on that order. The two functions that keep a file aside share
 * moveToFreeName and differ in the name they hand it. The folder lookups share the environment
 * check and homeFolder, and the documents lookup also reads a configuration file through readFile.
 */
#include "platform/files/Files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/files/AtomicSteps.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/Temporaries.h"

namespace platform {
namespace {

constexpr int kTemporaryNameAttempts = 16;
constexpr std::size_t kReadChunkBytes = 64 * 1024;
// A user-dirs.dirs file longer than this is refused by readFile, and userDocumentsFolder then
// falls back as if there were none.
constexpr std::size_t kMaxUserDirsFileBytes = 64 * 1024;

std::string reasonFor(int errorNumber) { return std::generic_category().message(errorNumber); }

// Takes the errno as an argument because building the message and dictionary may itself change
// errno.
Error fileError(FileErrorCode code, const std::string& what, const std::filesystem::path& path, int errorNumber) {
  return Error(kFileErrorDomain, code, what + " " + path.string() + ": " + reasonFor(errorNumber),
               Dictionary{{"path", Value(path.string())}, {"errno", Value(errorNumber)}});
}

// Writes the temporary file completely; returns 0 or the errno of the failure.
int writeAll(int fd, std::string_view bytes) {
  const char* next = bytes.data();
  std::size_t remaining = bytes.size();
  // write may accept only part of the data: if 60 of 100 bytes go out, the pointer moves on 60 and
  // the loop runs again for the other 40. Empty input skips the loop and succeeds, which leaves an
  // empty file.
  while (remaining > 0) {
    ssize_t written = ::write(fd, next, remaining);
    if (written < 0) {
      // Interrupted before anything was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    next += written;
    remaining -= static_cast<std::size_t>(written);
  }
  return 0;
}

// Unset, empty and relative values all give nullopt, so callers have one case to fall back from.
std::optional<std::filesystem::path> absoluteEnvironmentPath(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  std::filesystem::path path(value);
  // The XDG rules say relative values are invalid and must be ignored.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::filesystem::path homeFolder() {
  if (auto home = absoluteEnvironmentPath("HOME")) return *home;
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system sets no limit, hence the fixed size instead.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving found null, so both must be
  // checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    // pw_dir points into buffer; the returned path makes its own copy before buffer is destroyed.
    return found->pw_dir;
  }
  // No home at all (a stripped-down service account): the root keeps paths absolute.
  return "/";
}

std::filesystem::path xdgFolder(const char* variable, const char* fallbackUnderHome) {
  if (auto path = absoluteEnvironmentPath(variable)) return *path;
  return homeFolder() / fallbackUnderHome;
}

// Reads the value of `name` from a user-dirs.dirs file: shell assignments of a
// double-quoted "$HOME/..." or absolute path. The last assignment wins, as in
// the shell that the file is written for. Anything else is skipped.
std::optional<std::filesystem::path> userDirsEntry(const std::string& contents, std::string_view name) {
  std::optional<std::filesystem::path> result;
  std::size_t lineStart = 0;
  // With <=, a start equal to the size is one last empty line. The next start is then past the
  // end, so the loop finishes with or without a final newline.
  while (lineStart <= contents.size()) {
    std::size_t lineEnd = contents.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = contents.size();
    std::string_view line(contents.data() + lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;

    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(name)) continue;
    line.remove_prefix(name.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Requiring '=' right after the name and blanks rejects longer names that merely begin with
    // it, such as XDG_DOCUMENTS_DIR2.
    if (line.empty() || line.front() != '=') continue;
    line.remove_prefix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);

    std::string value;
    if (!line.empty() && line.front() == '"') {
      bool closed = false;
      for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
          // A backslash makes the next character literal, so an escaped quote does not end the
          // value.
          value += line[++i];
        } else if (line[i] == '"') {
          closed = true;
          break;
        } else {
          value += line[i];
        }
      }
      // An unterminated quote drops this line only; a result from an earlier line stands.
      if (!closed) continue;
    } else {
      // An unquoted value ends at a blank, a comment sign or a carriage return. When none is
      // found, end is npos and substr takes the rest of the line.
      std::size_t end = line.find_first_of(" \t#\r");
      value = std::string(line.substr(0, end));
    }

    std::string_view text(value);
    if (text.starts_with("$HOME") || text.starts_with("${HOME}")) {
      // Removes 5 characters for $HOME or 7 for ${HOME}, so "$HOME/Docs" leaves "/Docs". The
      // slashes go next, because joining an absolute path would discard the home folder.
      text.remove_prefix(text.starts_with("$HOME") ? 5 : 7);
      if (!text.empty() && text.front() != '/') continue;  // "$HOMEWORK" is not under $HOME
      while (!text.empty() && text.front() == '/') text.remove_prefix(1);
      // A bare "$HOME" or "$HOME/" names the home folder itself.
      result = text.empty() ? homeFolder() : homeFolder() / std::string(text);
    } else if (text.starts_with('/')) {
      result = std::filesystem::path(std::string(text));
    }
  }
  return result;
}

// Renames `path` to `nameFor(stamp)`, the stamp being the clock's UTC time
// as 20240131T235959Z, with "-2", "-3", ... appended while that name is taken.
Result<std::filesystem::path> moveToFreeName(const std::filesystem::path& path, const std::string& what,
                                             const std::function<std::filesystem::path(const std::string&)>& nameFor) {
  constexpr int kMaxAsideNameAttempts = 100;
  // Taken from Clock rather than the system clock directly, so the stamp follows whichever clock
  // is current.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(Clock::current().wallNow()));
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
  int error = EEXIST;
  // Only EEXIST leads to another name; any other error ends the loop, since a new name would not
  // cure it.
  for (int attempt = 1; attempt <= kMaxAsideNameAttempts && error == EEXIST; ++attempt) {
    // The first try uses the bare stamp, the second adds "-2", and the last adds "-100".
    const std::filesystem::path aside = nameFor(stamp + (attempt > 1 ? "-" + std::to_string(attempt) : ""));
    error = renameUnlessTaken(path, aside);
    if (error == 0) return aside;
  }
  return Error(kFileErrorDomain, FileErrorCode::WriteFailed,
               "Could not keep " + what + " " + path.string() + " aside: " +
                   (error == EEXIST ? std::string("no free name") : reasonFor(error)),
               Dictionary{{"path", Value(path.string())}});
}

}  // namespace

Status writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, bool ownerOnly) {
  // Open with the final mode so an owner-only file is never readable by others,
  // even before the rename; O_EXCL keeps us off a file someone else created.
  const mode_t mode = ownerOnly ? 0600 : 0666;
  // First, so that their space is free for this write.
  removeAbandonedTemporaries(path, TemporaryKind::File);
  std::filesystem::path temporary;
  int fd = -1;
  int openError = 0;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
    temporary = newTemporaryPath(path, TemporaryKind::File);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    openError = fd < 0 ? errno : 0;
    // A taken name or an interrupted open is worth another try; a missing folder or a full disk is
    // not.
    if (fd < 0 && openError != EEXIST && openError != EINTR) break;
    if (fd < 0) continue;
    if (!holdNewTemporary(fd, temporary)) {
      ::close(fd);
      fd = -1;
      // A cleaning writer took this temporary before it was locked, so it counts as a taken name
      // and the loop draws another.
      openError = EEXIST;
    }
  }
  if (fd < 0) return fileError(FileErrorCode::WriteFailed, "Could not create a temporary file beside", path, openError);

  FileDescriptor file(fd);
  // Holds the lock past the close below, until the rename is done.
  const FileDescriptor lock(::dup(fd));
  // The error number comes in by value, so the close and unlink here cannot change what is
  // reported. The valid check covers a failed close, after which file no longer holds a
  // descriptor.
  auto failAndRemove = [&](const std::string& what, int errorNumber) -> Status {
    if (file.valid()) file.close();
    ::unlink(temporary.c_str());
    return fileError(FileErrorCode::WriteFailed, what, path, errorNumber);
  };
  if (!lock.valid()) return failAndRemove("Could not keep a lock on the temporary file beside", errno);

  if (int error = writeAll(file.get(), bytes)) return failAndRemove("Could not write", error);
  // Flushed before the rename; otherwise a crash could leave the final name on contents that never
  // reached the disk.
  if (int error = syncDescriptor(file.get())) return failAndRemove("Could not flush", error);
  // EINTR is accepted: the descriptor is released and the data was already flushed.
  if (int error = file.close(); error != 0 && error != EINTR) return failAndRemove("Could not close", error);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failAndRemove("Could not replace", errno);
  // The rename is durable only once the folder's entry is on disk too.
  std::filesystem::path folder = path.parent_path();
  // The temporary's name is gone after the rename, so failure returns directly instead of through
  // failAndRemove. A bare file name has an empty parent, which stands for the current folder.
  if (int error = syncFolder(folder.empty() ? "." : folder)) {
    return fileError(FileErrorCode::WriteFailed, "Could not flush the folder of", path, error);
  }
  return Status::success();
}

Result<std::string> readFile(const std::filesystem::path& path, std::optional<std::size_t> maxBytes) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) {
    int error = errno;
    // ENOTDIR means something on the way is not a folder, so the file cannot exist there either.
    bool missing = error == ENOENT || error == ENOTDIR;
    return fileError(missing ? FileErrorCode::NotFound : FileErrorCode::ReadFailed, "Could not open", path, error);
  }

  std::string contents;
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    auto size = static_cast<std::uint64_t>(info.st_size);
    // Refuses an oversized regular file before reading any of it; the loop below repeats the check
    // on the bytes actually read.
    if (maxBytes && size > *maxBytes) {
      return fileError(FileErrorCode::ReadFailed,
                       "Refusing to read more than " + std::to_string(*maxBytes) + " bytes from", path, EFBIG);
    }
    contents.reserve(static_cast<std::size_t>(size));
  }

  // Read to end of file rather than trusting st_size: files in /proc report 0,
  // and a file may grow while it is read.
  char buffer[kReadChunkBytes];
  while (true) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fileError(FileErrorCode::ReadFailed, "Could not read", path, errno);
    }
    if (got == 0) break;
    // Checked before appending, so contents never exceeds the limit. With a limit of 65536, a
    // first read of 65536 bytes is kept, and one further byte makes 65537 and fails.
    if (maxBytes && contents.size() + static_cast<std::size_t>(got) > *maxBytes) {
      return fileError(FileErrorCode::ReadFailed,
                       "Refusing to read more than " + std::to_string(*maxBytes) + " bytes from", path, EFBIG);
    }
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  return contents;
}

std::optional<std::chrono::system_clock::time_point> fileCreationDate(const std::filesystem::path& path) {
  auto toTimePoint = [](std::int64_t seconds, std::uint32_t nanoseconds) {
    using namespace std::chrono;
    return system_clock::time_point(
        duration_cast<system_clock::duration>(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
  };

  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) == 0) {
    // stx_mask tells which fields were really filled in; asking for the birth time does not ensure
    // an answer.
    if (info.stx_mask & STATX_BTIME) return toTimePoint(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
    if (info.stx_mask & STATX_MTIME) return toTimePoint(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
  } else if (errno != ENOSYS && errno != EPERM) {
    // ENOSYS/EPERM: a kernel or sandbox without statx; plain stat still works there.
    return std::nullopt;
  }

  // Reached when statx is unavailable or supplied neither time.
  struct stat plain {};
  if (::stat(path.c_str(), &plain) != 0) return std::nullopt;
  return toTimePoint(plain.st_mtim.tv_sec, static_cast<std::uint32_t>(plain.st_mtim.tv_nsec));
}

std::filesystem::path userDocumentsFolder() {
  if (auto path = absoluteEnvironmentPath("XDG_DOCUMENTS_DIR")) return *path;
  // A file that is missing, unreadable or too long is not an error here; the default folder is
  // used.
  auto contents = readFile(userConfigurationFolder() / "user-dirs.dirs", kMaxUserDirsFileBytes);
  if (contents.ok()) {
    if (auto path = userDirsEntry(*contents, "XDG_DOCUMENTS_DIR")) return *path;
  }
  return homeFolder() / "Documents";
}

std::filesystem::path userConfigurationFolder() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path userApplicationSupportFolder() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path userCachesFolder() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

Result<std::filesystem::path> keepDamagedFileAside(const std::filesystem::path& path,
                                                   std::initializer_list<const char*> companionSuffixes) {
  Result<std::filesystem::path> aside = moveToFreeName(path, "the damaged file", [&](const std::string& stamp) {
    std::filesystem::path name = path;
    name += ".corrupt-" + stamp;
    return name;
  });
  // Companions are moved only after the main file, whose final name they need.
  if (!aside) return aside;
  std::error_code error;
  for (const char* suffix : companionSuffixes) {
    std::filesystem::path companion = path;
    companion += suffix;
    if (!std::filesystem::exists(companion, error)) continue;
    // Built on the name actually obtained, so a "-2" carries over: the "-wal" companion ends in
    // "-2-wal" and still matches its file.
    std::filesystem::path companionAside = *aside;
    companionAside += suffix;
    std::filesystem::rename(companion, companionAside, error);
  }
  return aside;
}

Result<std::filesystem::path> keepFileAside(const std::filesystem::path& path) {
  return moveToFreeName(path, "the file", [&](const std::string& stamp) {
    // The stamp goes before the last extension: "report.txt" becomes
    // "report-20240131T235959Z.txt", and "a.tar.gz" becomes "a.tar-20240131T235959Z.gz".
    return path.parent_path() / (path.stem().string() + "-" + stamp + path.extension().string());
  });
}

}  // namespace platform
