/*
 * Compares two names after stripping the extension from each, leaving the ordering itself to
 * platform::localizedStandardCompare. The two functions differ only in the locale: one passes
 * none, the other names the root locale.
 */
#include "foundation/text/NameComparison.h"

#include "foundation/system/PathUtilities.h"
#include "platform/text/NumberFormatter.h"

namespace foundation {
namespace {

constexpr std::string_view kRootLocale = "root";

}  // namespace

int localizedStandardCompareWithoutPathExt(std::string_view name, std::string_view other) {
  return platform::localizedStandardCompare(stringByDeletingPathExtension(name), stringByDeletingPathExtension(other));
}

int caseInsensitiveCompareWithNumber(std::string_view name, std::string_view other) {
  return platform::localizedStandardCompare(stringByDeletingPathExtension(name), stringByDeletingPathExtension(other),
                                            kRootLocale);
}

}  // namespace foundation
