#include "foundation/categories/ManagedObjectNNV.h"

#include <array>

#include "platform/dispatch/Clock.h"

namespace foundation {
namespace {

constexpr std::array<std::string_view, 4> kFlagKeys = {"clipInfoOnline", "clipInfoHasInPoint", "clipInfoHasOutPoint",
                                                       "clipInfoDropFrame"};

}  // namespace

platform::Value catalogueValueForNone(std::string_view key) {
  for (std::string_view flag : kFlagKeys) {
    if (key == flag) return platform::Value(false);
  }
  // The clock is read on each call, so two none writes may store different times; the time is
  // rounded down to whole microseconds.
  if (key == "clipInfoLastModificationDate")
    return platform::Value(std::chrono::floor<std::chrono::microseconds>(platform::Clock::current().wallNow()));
  if (key == "eventInfoColor") return platform::Value();
  return platform::Value(std::string());
}

void setNoNillCatalogueValue(platform::Dictionary& attributes, std::string key, platform::Value value) {
  if (value.isNone()) value = catalogueValueForNone(key);
  // This second test catches a key whose default is itself none: a none "eventInfoColor" is
  // erased, while a none "clipInfoDropFrame" has become false by now.
  if (value.isNone()) {
    attributes.erase(key);
    return;
  }
  attributes.insert_or_assign(std::move(key), std::move(value));
}

}  // namespace foundation
