/*
 * Checks the input that crosses between server and receivers: port names, notification payloads
 * and the folder for shared files. Each check returns a value or an error and keeps no state.
 * Opening the private folder builds on the runtime path, creates the folder if needed and then
 * inspects what is really there.
 */
#include "engine/vudododuva/VudodoDuvaProtocol.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/plist/PropertyList.h"

namespace engine::vudododuva {
namespace {

inline constexpr const char* kProtocolErrorDomain = "engine.vudododuva";
enum class FolderError { NoRuntimeFolder = 1, Unsafe = 2, CreateFailed = 3 };
enum class UserInfoError { TooLarge = 10, NotADictionary = 11 };

}  // namespace

bool isValidPortName(std::string_view name) {
  // The empty test comes first because front() needs at least one character.
  if (name.empty() || name.size() > kMaxPortNameLength || name.front() == '.') return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

platform::Result<std::optional<platform::Dictionary>> readNotificationUserInfo(std::string_view text) {
  // Success without a dictionary, which callers can tell apart from both an error and an empty
  // dictionary.
  if (text.empty()) return std::optional<platform::Dictionary>();
  // Tested before parsing, so an oversized text never reaches the property-list reader.
  if (text.size() > kMaxUserInfoSize) {
    return platform::Error(kProtocolErrorDomain, UserInfoError::TooLarge, "user information over 64 KiB");
  }
  platform::Result<platform::Value> value = platform::readPropertyList(text);
  if (!value.ok() || !value->dictionary()) {
    return platform::Error(kProtocolErrorDomain, UserInfoError::NotADictionary,
                           "user information that is not a property-list dictionary");
  }
  return std::optional<platform::Dictionary>(*value->dictionary());
}

platform::Result<std::filesystem::path> runtimeFolder() {
  const char* base = std::getenv("XDG_RUNTIME_DIR");
  // A relative value is refused because it would depend on the process's working directory.
  if (!base || base[0] != '/')
    return platform::Error(kProtocolErrorDomain, FolderError::NoRuntimeFolder, "XDG_RUNTIME_DIR is not set to a folder");
  return std::filesystem::path(base) / "vudododuva";
}

platform::Result<std::filesystem::path> openPrivateFolder() {
  auto folder = runtimeFolder();
  if (!folder.ok()) return folder;
  // An existing entry is no failure yet; the checks below decide whether it is acceptable.
  if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST)
    return platform::Error(kProtocolErrorDomain, FolderError::CreateFailed,
                           "Cannot create " + folder->string() + ": " + std::strerror(errno));
  // Another user's folder, or one others may write into, could hold their
  // links where our files go.
  struct stat status {};
  // lstat looks at a link itself rather than its target, so a link fails the folder test. The mask
  // covers group and other bits: mode 0750 leaves 050 and is refused, 0700 leaves 0.
  if (::lstat(folder->c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & 077) != 0)
    return platform::Error(kProtocolErrorDomain, FolderError::Unsafe, folder->string() + " is not a private folder");
  return folder;
}

}  // namespace engine::vudododuva
