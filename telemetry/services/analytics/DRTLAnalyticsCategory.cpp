/*
 * Turns view controller appearances into tracked pages. The handler derives a page name from the
 * class name and either tracks it at once or, while the service is unavailable, parks it in a
 * mutex-guarded slot that missedPageViewName reads.
 */
#include "telemetry/services/analytics/DRTLAnalyticsCategory.h"

#include <mutex>
#include <string_view>

#include "platform/application/ViewControllerAppearance.h"
#include "telemetry/services/analytics/DRTLAnalytics.h"

namespace telemetry::analytics {
namespace {

constexpr std::string_view kSuffix = "ViewController";
constexpr std::string_view kSkipped[] = {"NSSplitViewController", "NSTabViewController", "NSPageController"};

std::mutex& missedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::string>& missedSlot() {
  // Never destroyed: workers reach it during exit.
  static auto& name = *new std::optional<std::string>;
  return name;
}

}  // namespace

void DRTLAnalyticsCategory::activateCategory() {
  static std::once_flag once;
  std::call_once(once, [] { platform::setViewControllerAppearanceHandler(&viewControllerWillAppear); });
}

// Returns a copy and leaves the slot filled; a later appearance that gets tracked empties it.
std::optional<std::string> DRTLAnalyticsCategory::missedPageViewName() {
  std::lock_guard lock(missedMutex());
  return missedSlot();
}

std::optional<std::string> DRTLAnalyticsCategory::pageNameForClassName(const std::string& className) {
  for (std::string_view skipped : kSkipped) {
    // Compares the full name, before the namespace is cut, so a namespaced class ending in one of
    // these names isn't skipped.
    if (className == skipped) return std::nullopt;
  }
  const std::size_t separator = className.rfind("::");
  std::string name = separator == std::string::npos ? className : className.substr(separator + 2);
  // "app::HomeViewController" becomes "Home"; a class called just "ViewController" keeps its name,
  // which would otherwise end up empty.
  if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) name.resize(name.size() - kSuffix.size());
  return name;
}

void DRTLAnalyticsCategory::viewControllerWillAppear(const std::string& className) {
  if (!DRTLAnalytics::isAutoPageTrackingEnabled()) return;
  const std::optional<std::string> name = pageNameForClassName(className);
  if (!name) return;
  if (DRTLAnalytics::sharedInstance()->isAvailable()) {
    {
      std::lock_guard lock(missedMutex());
      missedSlot().reset();
    }
    DRTLAnalytics::trackPage(*name);
  } else {
    std::lock_guard lock(missedMutex());
    // Overwrites the slot, so only the latest missed page is kept.
    missedSlot() = name;
  }
}

}  // namespace telemetry::analytics
