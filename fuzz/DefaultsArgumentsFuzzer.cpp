// The user defaults' argument domain: the input cut into arguments at zero
// bytes, as a command line is; every value, XML and quoted literals included,
// is taken or kept as written and reads back through each typed getter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Diagnostics.h"
#include "platform/application/UserDefaults.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // XML that does not parse is reported for each argument.
  platform::setDiagnosticHandler([](platform::DiagnosticLevel, const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments{"program"};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  // No persistent domain: nothing is read or written.
  platform::UserDefaults defaults({}, arguments);
  for (const std::string& argument : arguments) {
    if (argument.size() < 2 || argument[0] != '-') continue;
    const std::string_view key = std::string_view(argument).substr(1);
    (void)defaults.objectForKey(key);
    (void)defaults.stringForKey(key);
    (void)defaults.integerForKey(key);
    (void)defaults.boolForKey(key);
    (void)defaults.doubleForKey(key);
  }
  return 0;
}
