// The binary images of a crash log, image kinds and path anonymising.

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <regex>

#include "platform/text/AsciiCase.h"
#include "telemetry/services/crashes/logs/DRTLErrorLogFormatter.h"

namespace telemetry::crashes {
namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The work is on text alone, without touching the disk: "/a/b/../c/" becomes "/a/c". The trailing
// slash goes so that callers can compare whole paths or add their own "/"; the root "/" keeps it.
std::string standardized(const std::string& path) {
  std::string text = std::filesystem::path(path).lexically_normal().string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The folders the application is installed in: its executable's folder and
// its plug-ins folder, each ending in "/", lower-cased.
std::vector<std::string> installFolders(const std::string& processPath) {
  const std::filesystem::path executable = std::filesystem::path(processPath).lexically_normal();
  const std::filesystem::path folder = executable.parent_path();
  // For "/opt/app/bin/tool" this is "/opt/app/lib/tool", so the two results are "/opt/app/bin/"
  // and "/opt/app/lib/tool/". The closing "/" keeps a sibling such as "/opt/app/bin2/x" from
  // matching as a prefix.
  const std::filesystem::path plugIns = (folder / ".." / "lib" / executable.filename()).lexically_normal();
  return {platform::asciiLowerCased(standardized(folder.string())) + "/",
          platform::asciiLowerCased(standardized(plugIns.string())) + "/"};
}

// The current user's home folder, or "" when it is unknown or the root folder.
std::string currentHomeFolder() {
  std::string home;
  if (const char* variable = std::getenv("HOME"); variable != nullptr && *variable != '\0') {
    // A HOME that is unset or empty falls back to the password database entry of the real user id.
    home = variable;
  } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    home = entry->pw_dir;
  }
  home = standardized(home);
  return home == "/" || home == "." ? std::string() : home;
}

const std::regex& macUserFolder() {
  // Never destroyed: workers reach it during exit.
  static const std::regex& pattern = *new std::regex("(/Users/[^/]+/)");
  return pattern;
}

// The closing slash is part of the match, so a bare "/home/u1" is not caught here;
// anonymizedPathFromPath handles it only when it is the current user's home.
const std::regex& linuxUserFolder() {
  // Never destroyed: workers reach it during exit.
  static const std::regex& pattern = *new std::regex("(/home/[^/]+/)");
  return pattern;
}

}  // namespace

std::vector<std::shared_ptr<DRTLBinary>> DRTLErrorLogFormatter::extractBinaryImagesFromReport(const Report& report,
                                                                                            bool is64bit) {
  std::vector<std::uint64_t> addresses = addressesFromReport(report);
  // The binary search for each image below needs ascending addresses.
  std::sort(addresses.begin(), addresses.end());
  auto images = report.images();
  // This sorts a copy, so the report stays as it was; images with the same base address keep the
  // report's order.
  std::stable_sort(images.begin(), images.end(),
                   [](const auto& a, const auto& b) { return a->imageBaseAddress() < b->imageBaseAddress(); });
  const std::optional<std::string> processPath =
      report.hasProcessInfo() ? report.processInfo()->processPath() : std::nullopt;

  std::vector<std::shared_ptr<DRTLBinary>> binaries;
  for (const auto& image : images) {
    const std::uint64_t start = image->imageBaseAddress();
    // An image reaching past 2^64 ends there: no address is in use by wrapping round.
    const std::uint64_t span = image->imageSize() == 0 ? 0 : image->imageSize() - 1;
    // The end is inclusive: start 0x1000 with size 0x200 gives 0x11ff. The comparison is made by
    // subtraction because start + span itself could wrap.
    const std::uint64_t end = span > std::numeric_limits<std::uint64_t>::max() - start
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : start + span;
    // The first address at or above the start decides alone: if it lies past the end, so do all
    // later ones. With addresses 0x900 and 0x1100, an image from 0x1000 to 0x11ff finds 0x1100 and
    // is in use.
    const auto first = std::lower_bound(addresses.begin(), addresses.end(), start);
    const bool inUse = first != addresses.end() && *first <= end;
    const ImageKind kind = imageTypeForImagePath(image->imageName(), processPath);
    // Images of the application are kept even when no address falls in them; others must be in
    // use.
    if (!inUse && kind == kOtherImage) continue;

    auto binary = std::make_shared<DRTLBinary>();
    binary->binaryId = image->hasImageUUID() ? *image->imageUUID() : "???";
    binary->startAddress = formatAddress(start, is64bit);
    binary->endAddress = formatAddress(end, is64bit);
    binary->path = anonymizedPathFromPath(image->imageName());
    const std::string name = std::filesystem::path(image->imageName()).filename().string();
    binary->name = name.empty() ? "???" : name;
    const auto& codeType = image->codeType();
    binary->primaryArchitectureId = codeType ? codeType->type() : 0;
    binary->architectureVariantId = codeType ? codeType->subtype() : 0;
    binaries.push_back(std::move(binary));
  }
  return binaries;
}

// Collects the frames of the exception and the frames and registers of all threads, unsorted and
// with duplicates. Register values count like instruction pointers, so an image that is only
// pointed to by a register also counts as in use.
std::vector<std::uint64_t> DRTLErrorLogFormatter::addressesFromReport(const Report& report) {
  std::vector<std::uint64_t> addresses;
  if (report.hasExceptionInfo() && report.exceptionInfo()->stackFrames()) {
    for (const auto& frame : *report.exceptionInfo()->stackFrames()) addresses.push_back(frame.instructionPointer());
  }
  for (const auto& thread : report.threads()) {
    for (const auto& frame : thread->stackFrames()) addresses.push_back(frame.instructionPointer());
    for (const auto& value : thread->registers()) addresses.push_back(value.registerValue());
  }
  return addresses;
}

// Both ends belong to the range, and the addresses may come in any order; an empty list gives
// false.
bool DRTLErrorLogFormatter::isBinaryWithStart(std::uint64_t start, std::uint64_t end,
                                              const std::vector<std::uint64_t>& addresses) {
  return std::any_of(addresses.begin(), addresses.end(), [&](std::uint64_t a) { return start <= a && a <= end; });
}

DRTLErrorLogFormatter::ImageKind DRTLErrorLogFormatter::imageTypeForImagePath(
    const std::optional<std::string>& imagePath, const std::optional<std::string>& processPath) {
  if (!imagePath || !processPath) return kOtherImage;
  // Paths are compared in lower case, so ASCII letter case makes no difference. The folder test
  // uses the normalised path, which keeps ".." parts from faking or hiding a match.
  const std::string standardPath = platform::asciiLowerCased(standardized(*imagePath));
  const std::string image = platform::asciiLowerCased(*imagePath);
  const std::string process = platform::asciiLowerCased(*processPath);
  const auto folders = installFolders(*processPath);
  const bool installed = std::any_of(folders.begin(), folders.end(),
                                     [&](const std::string& folder) { return startsWith(standardPath, folder); });
  // The folder test comes first: for the process "/opt/app/bin/tool", "/usr/lib/x.so" ends here as
  // kOtherImage, while "/opt/app/lib/tool/x.so" goes on and becomes kApplicationFramework.
  if (!installed) return kOtherImage;
  if (standardPath == process || startsWith(image, process)) return kApplicationExecutable;
  return kApplicationFramework;
}

std::string DRTLErrorLogFormatter::anonymizedPathFromPath(const std::string& path) {
  if (path.empty()) return "";
  if (startsWith(path, "/Users/")) return std::regex_replace(path, macUserFolder(), "/Users/USER/");
  // Linux homes: "/home/<name>/" and the current user's home, wherever it lies.
  std::string anonymized = std::regex_replace(path, linuxUserFolder(), "/home/USER/");
  const std::string home = currentHomeFolder();
  // Either the home folder itself or something below it; the added "/" keeps "/srv/u12/x" from
  // matching the home "/srv/u1".
  if (!home.empty() && (anonymized == home || startsWith(anonymized, home + "/"))) {
    const std::string parent = std::filesystem::path(home).parent_path().string();
    // With the home "/srv/u1", "/srv/u1/bin/x" becomes "/srv/USER/bin/x". For a home directly
    // under the root the parent is dropped, so "/root/x" becomes "/USER/x" and not "//USER/x".
    anonymized = (parent == "/" ? "" : parent) + "/USER" + anonymized.substr(home.size());
  }
  // A path that still has "Users" somewhere, such as "/mnt/Users/u1/x", is given up as a whole and
  // returned empty.
  if (anonymized.find("Users") == std::string::npos) return anonymized;
  return "";
}

}  // namespace telemetry::crashes
