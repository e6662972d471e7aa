/*
 * Answers questions about the running application from the main bundle, the os-release file and
 * the type code, and deals with exceptions that escaped an event handler. The support dictionary
 * is put together from the other getters, so a subclass that overrides the bundle or the type code
 * changes it too. An escaped exception is turned into one line of text, logged, and only then may
 * the process be ended.
 */
#include "app/shell/CorvaneApplication.h"

#include <chrono>
#include <cstdlib>
#include <cxxabi.h>
#include <fstream>
#include <typeinfo>

#include "app/shell/RegisteredDefaults.h"
#include "app/shell/TelemetryStart.h"
#include "foundation/log/CVNLogController.h"
#include "platform/files/Files.h"
#include "platform/application/UserDefaults.h"

namespace app {
namespace {

// "<type>: <text>" of an exception, the type demangled.
std::string describeException(const std::exception_ptr& exception) {
  std::string description = "unknown exception";
  try {
    std::rethrow_exception(exception);
  } catch (...) {
    // The type is null for an exception that did not come from C++; the text then stays "unknown
    // exception".
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
      int status = 0;
      char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
      description = status == 0 && demangled ? demangled : type->name();
      // Demangling allocates with malloc, so the result is freed here; freeing null after a
      // failure does nothing.
      std::free(demangled);
    }
    // Throwing again lets the same exception be matched by type: a std::runtime_error("disk full")
    // gives "std::runtime_error: disk full", a thrown int just "int".
    try {
      throw;
    } catch (const std::exception& error) {
      description += std::string(": ") + error.what();
    } catch (...) {
    }
  }
  return description;
}

}  // namespace

std::shared_ptr<const platform::Bundle> CorvaneApplication::applicationMainBundle() const {
  return platform::Bundle::main();
}

std::string CorvaneApplication::applicationBundleVersionString() const {
  return applicationMainBundle()->version();
}

std::string CorvaneApplication::applicationBundleName() const { return applicationMainBundle()->name(); }

platform::Dictionary CorvaneApplication::applicationInformationForSupport() const {
  platform::Dictionary information{{"bundleName", applicationBundleName()},
                                   {"bundleVersion", applicationBundleVersionString()}};
  if (auto version = macOSVersionString()) information["macOSVersionString"] = *version;
  const std::optional<std::uint32_t> code = applicationOSType();
  information["fourChar"] = code ? stringFromFourCharCode(*code) : std::string("????");
  return information;
}

std::optional<std::string> CorvaneApplication::macOSVersionString(const std::filesystem::path& osRelease) {
  std::ifstream file(osRelease);
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    // 11 is the length of "VERSION_ID=". The first such line decides, even when its value turns
    // out empty.
    std::string value = line.substr(11);
    // Strips one matching pair of quotes, so "24.04" in quotes gives 24.04; the size test keeps a
    // lone quote from counting as a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::string CorvaneApplication::stringFromFourCharCode(std::uint32_t code) {
  std::string text;
  // 0x5A617271 yields 5A, 61, 72, 71 at shifts 24, 16, 8 and 0, which is "Zarq".
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    if (c == '\0') break;  // "%4.4s" stops at a zero byte
    text += c;
  }
  return text;
}

std::vector<std::filesystem::path> VantelioZiraApplicationAnswers::supportFilePathsWithDate(
    std::chrono::system_clock::time_point) const {
  const std::filesystem::path documents = platform::userDocumentsFolder();
  // Without this, an empty folder would leave a relative path, resolved against the working
  // directory.
  if (documents.empty()) return {};
  return {documents / (applicationBundleName() + " Local DataSource")};
}

std::optional<std::string> CorvaneApplication::applicationDirAradedIdentifier() const {
  return dirAradedIdentifier(platform::UserDefaults::standard());
}

void CorvaneApplication::reportException(const std::exception_ptr& exception) {
  // Rethrowing a null exception_ptr is undefined, so it must not reach describeException().
  if (!exception) return;
  const auto log = foundation::CVNLogController::sharedLogController();
  log->logMessageWithLevel(0, false, "Exception in an event handler: " + describeException(exception));
  if (platform::UserDefaults::standard().boolForKey(kCrashOnExceptionsKey)) {
    // The line must reach the file before the process ends.
    (void)log->flush(std::chrono::seconds(2));
    std::abort();
  }
}

}  // namespace app
