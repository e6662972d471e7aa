#pragma once
// What the graphics item tests share: a project to place items in, the item
// defaults on a user-defaults file of the test's own, and a clock for the
// log lines items fold. Header only; one test at a time.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/CVNCGItemDefaults.h"
#include "graphics/items/base/ItemProject.h"
#include "platform/application/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "tests/common/TemporaryDirectory.h"

namespace graphics::items::testing {

class FakeProject : public ItemProject {
 public:
  double currentTime() const override { return currentTime_; }
  std::int32_t playbackStatus() const override { return playbackStatus_; }
  double overridenDuration() const override { return overridenDuration_; }
  double maxItemStopDuration() const override { return maxItemStopDuration_; }
  foundation::Size displaySize() const override { return displaySize_; }

  double currentTime_ = 0;
  std::int32_t playbackStatus_ = 2;  // playing
  double overridenDuration_ = 0;
  double maxItemStopDuration_ = 0;
  foundation::Size displaySize_{1920, 1080};
};

// A project whose items expressions and conditions can find by unique ID;
// it holds them weakly, so a test can remove one by letting it go. It
// records the condition changes it is told of.
class ProjectWithItems : public FakeProject, public CVNExpressionDataSource {
 public:
  std::shared_ptr<platform::ObservableObject> objectWithUniqueID(std::string_view uniqueID) const override {
    return itemWithUniqueID(uniqueID);
  }
  std::shared_ptr<CVNCGItem> itemWithUniqueID(std::string_view uniqueID) const override {
    const auto found = items_.find(std::string(uniqueID));
    return found == items_.end() ? nullptr : found->second.lock();
  }
  std::string projectDisplayName() const override { return "News"; }
  const CVNExpressionDataSource* expressionDataSource() const override { return this; }
  void conditionChangedTo(const std::shared_ptr<CVNCondition>& condition, bool isMet) override {
    conditionChanges_.emplace_back(condition, isMet);
  }
  void add(const std::shared_ptr<CVNCGItem>& item) { items_[item->uniqueID()] = item; }

  std::vector<std::pair<std::shared_ptr<CVNCondition>, bool>> conditionChanges_;

 private:
  std::map<std::string, std::weak_ptr<CVNCGItem>> items_;
};

// The item defaults on a fresh user-defaults file, installed as the shared
// store for the object's life.
class ScopedItemDefaults {
 public:
  ScopedItemDefaults() { CVNCGItemDefaults::setSharedForTesting(&store_); }
  ~ScopedItemDefaults() { CVNCGItemDefaults::setSharedForTesting(nullptr); }

  platform::UserDefaults& userDefaults() { return userDefaults_; }
  CVNCGItemDefaults& store() { return store_; }

 private:
  testing_support::TemporaryDirectory folder_;
  platform::UserDefaults userDefaults_{folder_.path() / "defaults.plist"};
  CVNCGItemDefaults store_{userDefaults_};
};

// A manual clock in use while it lives, set past any real time, so that no
// line an earlier test logged holds back one of this test's (folded lines).
class ClockPastRealTime {
 public:
  ClockPastRealTime() {
    const auto realNow = std::chrono::steady_clock::now().time_since_epoch();
    clock.advance(std::chrono::duration_cast<platform::Clock::Duration>(realNow) + std::chrono::hours(24));
  }
  platform::ManualClock clock;

 private:
  platform::ScopedClockOverride use_{clock};
};

}  // namespace graphics::items::testing
