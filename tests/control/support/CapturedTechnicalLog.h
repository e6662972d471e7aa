#pragma once
// Installs a technical log of its own as the shared one for a test's lifetime
// and keeps every line it prints, so tests can count log texts. Threads still
// logging when it goes keep it until they are done.

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/log/ScopedSharedLog.h"
#include "platform/application/UserDefaults.h"
#include "tests/common/SilentNotificationCenter.h"

namespace testing_support {

class CapturedTechnicalLog {
 public:
  explicit CapturedTechnicalLog(platform::UserDefaults& defaults) {
    foundation::CVNLogController::Environment environment;
    environment.defaults = &defaults;
    environment.notificationCenter = std::make_shared<SilentNotificationCenter>();
    environment.console = [this](std::string_view line) {
      std::lock_guard guard(mutex_);
      lines_.emplace_back(line);
    };
    log_.emplace(std::move(environment));
  }
  CapturedTechnicalLog(const CapturedTechnicalLog&) = delete;
  CapturedTechnicalLog& operator=(const CapturedTechnicalLog&) = delete;

  std::size_t linesWith(std::string_view text) const {
    std::lock_guard guard(mutex_);
    return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    }));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
  std::optional<foundation::ScopedSharedLog> log_;  // last: it goes first
};

}  // namespace testing_support
