#include "node-standin/engine/PreviewPlace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace standin {
namespace {

// The first places lie side by side along the bottom of a 1920x1080 screen,
// below the operator application's first windows (its playlist window and
// media browser open at the top), so a session's first previews hide
// neither. Further nodes' previews take a grid of 640x360 windows over the
// upper part: two columns and two rows, then the same four again a little
// lower and to the right.
constexpr int kPlacesAlongTheBottom = 3;
constexpr int kPlaces = 12;

std::string originOfPlace(int place) {
  if (place < kPlacesAlongTheBottom) return std::to_string(40 + place * 610) + ",660";
  const int gridPlace = place - kPlacesAlongTheBottom;
  const int column = gridPlace % 2;
  const int row = (gridPlace / 2) % 2;
  const int cascade = gridPlace / 4;
  return std::to_string(40 + column * 680 + cascade * 40) + "," + std::to_string(60 + row * 420 + cascade * 40);
}

// Makes `folder` (its parent must exist) and answers whether it is this
// user's alone: a folder in a shared place (the temporary folder) may have
// been made, or replaced by a link, by someone else.
bool ownFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat status {};
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::filesystem::path PreviewPlace::sharedFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    return std::filesystem::path(runtime) / "vz-node-standin";
  }
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) return {};
  return temporary / ("vz-node-standin-" + std::to_string(::geteuid()));
}

PreviewPlace PreviewPlace::claim(const std::filesystem::path& folder) {
  PreviewPlace claimed;
  if (folder.empty() || !ownFolder(folder)) return claimed;
  for (int place = 0; place < kPlaces; ++place) {
    const std::filesystem::path file = folder / ("preview-place-" + std::to_string(place) + ".lock");
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) continue;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
      claimed.lock_ = descriptor;
      claimed.origin_ = originOfPlace(place);
      return claimed;
    }
    ::close(descriptor);
  }
  return claimed;
}

PreviewPlace::PreviewPlace(PreviewPlace&& other) noexcept
    : lock_(std::exchange(other.lock_, -1)), origin_(std::move(other.origin_)) {}

PreviewPlace& PreviewPlace::operator=(PreviewPlace&& other) noexcept {
  if (this != &other) {
    if (lock_ >= 0) ::close(lock_);
    lock_ = std::exchange(other.lock_, -1);
    origin_ = std::move(other.origin_);
  }
  return *this;
}

PreviewPlace::~PreviewPlace() {
  if (lock_ >= 0) ::close(lock_);
}

}  // namespace standin
