/*
 * Builds the list from the LANGUAGE environment variable in its given order, falling back to ICU's
 * default locale when no usable entry remains.
 */
#include "platform/text/PreferredLanguages.h"

#include <cstdlib>
#include <sstream>

#include <unicode/locid.h>

namespace platform {
namespace {

bool isLanguage(const std::string& name) { return !name.empty() && name != "C" && name != "POSIX"; }

}  // namespace

std::vector<std::string> preferredLanguages() {
  std::vector<std::string> languages;
  if (const char* list = std::getenv("LANGUAGE")) {
    std::istringstream stream(list);
    for (std::string name; std::getline(stream, name, ':');) {
      // Empty items go too: "de_DE::C:en" gives de_DE and en.
      if (isLanguage(name)) languages.push_back(name);
    }
  }
  if (languages.empty() && isLanguage(icu::Locale::getDefault().getName())) {
    languages.push_back(icu::Locale::getDefault().getName());
  }
  return languages;
}

}  // namespace platform
