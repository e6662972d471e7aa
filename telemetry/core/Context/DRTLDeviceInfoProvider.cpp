/*
 * Reads the values of the device record from small system files, ICU, the local time zone and an
 * installable screen size callback. File values are read again on each call and nothing is cached
 * here. They pass through one helper that takes a file's first line or another that looks up a key
 * in os-release, and the public methods add the fallback. The screen size callback is shared by
 * the whole process and guarded by its own mutex.
 */
#include "telemetry/core/Context/DRTLDeviceInfoProvider.h"

#include <unicode/locid.h>

#include <ctime>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "platform/files/Files.h"

namespace telemetry::core {
namespace {

// System files are small; anything larger is not what we expect.
constexpr std::size_t kMaxSystemFileBytes = 64 * 1024;

// Gives none for an unreadable file and for a first line that is empty or blank, even if later
// lines hold text, so callers need only one fallback. Blanks are cut from the end but not from the
// start.
std::optional<std::string> firstLine(const std::filesystem::path& path) {
  platform::Result<std::string> text = platform::readFile(path, kMaxSystemFileBytes);
  if (!text.ok()) return std::nullopt;
  // Without a newline find gives npos, and substr then takes the whole text.
  std::string line = text->substr(0, text->find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

std::mutex screenMutex;
DRTLDeviceInfoProvider::ScreenSizeProvider& screenProvider() {
  // Never destroyed: workers reach it during exit. Guarded by screenMutex.
  static auto& slot = *new DRTLDeviceInfoProvider::ScreenSizeProvider;
  return slot;
}

}  // namespace

DRTLDeviceInfoProvider::DRTLDeviceInfoProvider(DRTLDeviceInfoPaths paths) : paths_(std::move(paths)) {}

std::string DRTLDeviceInfoProvider::model() const {
  return firstLine(paths_.dmiDirectory / "product_name").value_or("Unknown");
}

std::optional<std::string> DRTLDeviceInfoProvider::oemName() const {
  return firstLine(paths_.dmiDirectory / "sys_vendor");
}

// os-release: KEY=value lines, the value optionally in quotes.
std::optional<std::string> DRTLDeviceInfoProvider::osReleaseValue(const std::string& key) const {
  platform::Result<std::string> text = platform::readFile(paths_.osRelease, kMaxSystemFileBytes);
  // The fallback file is used only when the first cannot be read, not when the key is missing from
  // it.
  if (!text.ok()) text = platform::readFile(paths_.osReleaseFallback, kMaxSystemFileBytes);
  if (!text.ok()) return std::nullopt;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(start, end - start);
    // After a last line without a newline this goes past the end of the text, which ends the loop.
    start = end + 1;
    // The key must start the line and be followed by "=", so looking for NAME does not stop at
    // PRETTY_NAME.
    if (!line.starts_with(key + "=")) continue;
    std::string value = line.substr(key.size() + 1);
    // The length test keeps a lone quote from serving as both the opening and the closing one.
    // Quotes are removed only as a matching pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // The first line with the key decides: an empty value gives none without looking further.
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::string DRTLDeviceInfoProvider::osName() const { return osReleaseValue("NAME").value_or("Linux"); }

// Text before the first digit is skipped and missing numbers stay 0. So "12" gives "12.0.0",
// "6.1.0-18" gives "6.1.0", and "22.04" gives "22.4.0" because each part is read as a number.
std::optional<std::string> DRTLDeviceInfoProvider::versionText(const std::string& text) {
  long numbers[3] = {0, 0, 0};
  int found = 0;
  std::size_t i = 0;
  while (i < text.size() && found < 3) {
    if (text[i] < '0' || text[i] > '9') {
      // Only dots join the numbers of one version ("6.1.0-18" stops at "-").
      if (found > 0 && text[i] != '.') break;
      ++i;
      continue;
    }
    // Digits are added only while the value is below 100000000, so it ends at 999999999 at most
    // and fits a 32-bit long.
    long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000000) value = value * 10 + (text[i++] - '0');
    numbers[found++] = value;
  }
  if (found == 0) return std::nullopt;
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]);
}

std::optional<std::string> DRTLDeviceInfoProvider::osVersion() const {
  if (auto version = osReleaseValue("VERSION_ID")) {
    // A VERSION_ID without any digit also falls through to the kernel release.
    if (auto text = versionText(*version)) return text;
  }
  if (auto release = firstLine(paths_.kernelRelease)) return versionText(*release);
  return std::nullopt;
}

std::string DRTLDeviceInfoProvider::osBuild() const { return firstLine(paths_.kernelRelease).value_or("Unknown"); }

// For example "zh_Hans_CN" gives "zh-Hans_CN", "de" stays "de", and "C.UTF-8" gives "en_US".
std::string DRTLDeviceInfoProvider::localeText(const std::string& identifier) {
  if (identifier.empty() || identifier == "C" || identifier == "POSIX" || identifier.starts_with("C.") ||
      identifier == "en_US_POSIX") {
    return "en_US";
  }
  icu::Locale locale(identifier.c_str());
  const std::string language = locale.getLanguage();
  // An identifier in which ICU finds no language falls back like the "C" locale.
  if (language.empty() || locale.isBogus()) return "en_US";
  std::string text = language;
  if (*locale.getScript()) text += std::string("-") + locale.getScript();
  if (*locale.getCountry()) text += std::string("_") + locale.getCountry();
  return text;
}

std::string DRTLDeviceInfoProvider::locale() const { return localeText(icu::Locale::getDefault().getName()); }

std::int64_t DRTLDeviceInfoProvider::timeZoneOffsetMinutes() const {
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::Clock::current().wallNow());
  std::tm local{};
  if (!localtime_r(&now, &local)) return 0;
  // tm_gmtoff is in seconds and positive east of UTC, with daylight saving time included: 19800
  // gives 330 and -12600 gives -210.
  return local.tm_gmtoff / 60;
}

// Replaces the callback for all provider objects; an empty one brings back "0x0".
void DRTLDeviceInfoProvider::setScreenSizeProvider(ScreenSizeProvider provider) {
  std::lock_guard lock(screenMutex);
  screenProvider() = std::move(provider);
}

std::string DRTLDeviceInfoProvider::screenSize() const {
  ScreenSizeProvider provider;
  {
    std::lock_guard lock(screenMutex);
    // The callback is copied under the lock and run after it is released, so it may take its time
    // or install another provider without a deadlock.
    provider = screenProvider();
  }
  std::optional<std::pair<int, int>> size = provider ? provider() : std::nullopt;
  if (!size) return "0x0";
  return std::to_string(size->first) + "x" + std::to_string(size->second);
}

}  // namespace telemetry::core
