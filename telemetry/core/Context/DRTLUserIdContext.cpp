/*
 * Tracks the current user id as the last, live entry of a saved history, and checks and prefixes
 * id strings. A change rewrites that entry, saves the list and then tells the delegates, in that
 * order, so a delegate that asks the context already sees the new id. The static checks stand
 * apart: setUserId does not call them, so a caller that needs a valid id runs them itself.
 */
#include <unicode/unistr.h>

#include "telemetry/core/Context/DRTLSessionContext.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {
namespace {

constexpr const char* kUserIdHistoryKey = "UserIdHistory";
constexpr const char* kCustomUserIdPrefix = "c";

std::mutex sharedUserIdContextMutex;
std::shared_ptr<DRTLUserIdContext>& sharedUserIdContext() {
  // Never destroyed: workers reach it during exit. Guarded by sharedUserIdContextMutex.
  static auto& slot = *new std::shared_ptr<DRTLUserIdContext>;
  return slot;
}

}  // namespace

std::shared_ptr<DRTLUserIdContext> DRTLUserIdContext::sharedInstance() {
  std::lock_guard lock(sharedUserIdContextMutex);
  if (!sharedUserIdContext()) sharedUserIdContext() = std::make_shared<DRTLUserIdContext>();
  return sharedUserIdContext();
}

void DRTLUserIdContext::resetSharedInstance() {
  std::lock_guard lock(sharedUserIdContextMutex);
  // Drops only the slot's reference. Holders keep the old context, and the next sharedInstance()
  // builds another from the stored history, with no delegates registered.
  sharedUserIdContext().reset();
}

DRTLUserIdContext::DRTLUserIdContext() : userIdHistory_(loadHistory<DRTLUserIdHistoryInfo>(kUserIdHistoryKey)) {
  DRTLLogDebug(std::to_string(userIdHistory_.size()) + " userId(s) in the history.");
  currentUserIdInfo_ = std::make_shared<DRTLUserIdHistoryInfo>(DRTLUtility::now(), std::nullopt);
  userIdHistory_.push_back(currentUserIdInfo_);
  // Saved at once, unlike in the session context, so even a run that never sets a user id leaves
  // its entry without one in the store.
  saveHistory(userIdHistory_, kUserIdHistoryKey);
}

std::optional<std::string> DRTLUserIdContext::userId() const {
  std::lock_guard lock(mutex_);
  return currentUserIdInfo_->userId;
}

void DRTLUserIdContext::setUserId(const std::optional<std::string>& userId) {
  // Filled under the lock but called after it is released: mutex_ is not recursive, so a delegate
  // calling userId() from its callback would otherwise deadlock. The strong references keep each
  // delegate alive until its call is done.
  std::vector<std::shared_ptr<DRTLUserIdContextDelegate>> delegates;
  {
    std::lock_guard lock(mutex_);
    // Setting the same id again keeps the old timestamp, saves nothing and calls no delegate.
    if (userId == currentUserIdInfo_->userId) return;
    currentUserIdInfo_->timestamp = DRTLUtility::now();
    currentUserIdInfo_->userId = userId;
    if (!userIdHistory_.empty()) userIdHistory_.pop_back();
    userIdHistory_.push_back(currentUserIdInfo_);
    saveHistory(userIdHistory_, kUserIdHistoryKey);
    DRTLLogVerbose("Stored new userId:" + userId.value_or("(null)") + " and timestamp: " +
                   DRTLUtility::dateToISO8601(*currentUserIdInfo_->timestamp) + ".");
    for (const auto& weak : delegates_) {
      if (auto delegate = weak.lock()) delegates.push_back(std::move(delegate));
    }
  }
  for (const auto& delegate : delegates) delegate->userIdContextDidUpdateUserId(*this, userId);
}

std::optional<std::string> DRTLUserIdContext::userIdAt(platform::Date date) const {
  std::lock_guard lock(mutex_);
  auto entry = newestEntryNotLaterThan(userIdHistory_, date);
  return entry ? entry->userId : std::nullopt;
}

void DRTLUserIdContext::clearUserIdHistory() {
  std::lock_guard lock(mutex_);
  userIdHistory_.clear();
  userIdHistory_.push_back(currentUserIdInfo_);
  saveHistory(userIdHistory_, kUserIdHistoryKey);
  DRTLLogVerbose(std::string("Cleared old userIds while keeping current userId."));
}

void DRTLUserIdContext::addDelegate(const std::shared_ptr<DRTLUserIdContextDelegate>& delegate) {
  std::lock_guard lock(mutex_);
  delegates_.push_back(delegate);
}

void DRTLUserIdContext::removeDelegate(const std::shared_ptr<DRTLUserIdContextDelegate>& delegate) {
  std::lock_guard lock(mutex_);
  // Also sweeps out delegates that have died. One that was added twice is removed completely.
  std::erase_if(delegates_, [&](const auto& weak) { return weak.expired() || weak.lock() == delegate; });
}

std::vector<std::shared_ptr<DRTLUserIdHistoryInfo>> DRTLUserIdContext::userIdHistory() const {
  std::lock_guard lock(mutex_);
  return userIdHistory_;
}

bool DRTLUserIdContext::isUserIdValidForDirAraded(const std::optional<std::string>& userId) {
  if (!userId) return true;
  // ICU's length() counts UTF-16 units, not bytes or visible characters. 256 two-byte "é" pass,
  // while 129 emoji outside the basic plane count as 258 and fail. No id at all is valid.
  if (static_cast<std::size_t>(icu::UnicodeString::fromUTF8(*userId).length()) > kDRTLUserIdMaxLength) {
    DRTLLogError("userId is limited to " + std::to_string(kDRTLUserIdMaxLength) + " characters.");
    return false;
  }
  return true;
}

bool DRTLUserIdContext::isUserIdValidForRizErazuzude(const std::optional<std::string>& userId) {
  if (!userId) return true;
  if (userId->empty()) {
    DRTLLogError(std::string("userId must not be empty."));
    return false;
  }
  // Only the first colon splits off a prefix. "abc" and "c:abc" pass; "x:abc" fails on its prefix,
  // ":abc" on an empty prefix, and "c:" because nothing follows the colon.
  const std::size_t colon = userId->find(':');
  if (colon == std::string::npos) return true;
  const std::string prefix = userId->substr(0, colon);
  if (prefix != kCustomUserIdPrefix) {
    DRTLLogError(std::string("userId prefix must be '") + kCustomUserIdPrefix + "', '" + prefix + "' is not supported.");
    return false;
  }
  if (colon + 1 == userId->size()) {
    DRTLLogError(std::string("userId must not be empty."));
    return false;
  }
  return true;
}

std::optional<std::string> DRTLUserIdContext::prefixedUserIdFromUserId(const std::optional<std::string>& userId) {
  // An id with a colon anywhere counts as already prefixed, so applying this twice is harmless:
  // "abc" becomes "c:abc", which then stays as it is.
  if (!userId || userId->find(':') != std::string::npos) return userId;
  return std::string(kCustomUserIdPrefix) + ":" + *userId;
}

}  // namespace telemetry::core
