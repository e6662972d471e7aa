/*
 * Keeps a user token fresh through the host's delegate. acquireTokenAsync marks a request as
 * pending and calls the delegate; the completion leads to handleTokenUpdate, which stores the
 * ticket and the expiry date that checkTokenExpiry later compares with the clock. Until a first
 * delivery has set that date checkTokenExpiry does nothing, so the first request has to come from
 * a direct acquireTokenAsync call.
 */
#include "telemetry/services/analytics/DRTLAnalyticsAuthenticationProvider.h"

#include <chrono>

#include "platform/dispatch/Clock.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/core/Ingestion/DRTLTicketCache.h"
#include "telemetry/services/analytics/DRTLAnalyticsConstants.h"

namespace telemetry::analytics {
namespace {

constexpr std::chrono::seconds kRenewBeforeExpiry{600};

std::optional<std::string> hashOf(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  return core::DRTLUtility::sha256(*key);
}

std::int64_t wholeSeconds(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace

DRTLAnalyticsAuthenticationProvider::DRTLAnalyticsAuthenticationProvider(
    std::uint64_t type, std::optional<std::string> ticketKey,
    std::weak_ptr<DRTLAnalyticsAuthenticationProviderDelegate> delegate)
    : type_(type), ticketKey_(std::move(ticketKey)), ticketKeyHash_(hashOf(ticketKey_)), delegate_(std::move(delegate)) {}

std::optional<platform::Date> DRTLAnalyticsAuthenticationProvider::expiryDate() const {
  std::lock_guard lock(mutex_);
  return expiryDate_;
}

void DRTLAnalyticsAuthenticationProvider::acquireTokenAsync() {
  auto delegate = delegate_.lock();
  if (!delegate) {
    DRTL_LOG(core::DRTLLogLevelError, kDRTLAnalyticsLogTag,
             std::string("No completionhandler to acquire token has been set."));
    return;
  }
  Pending request;
  {
    std::lock_guard lock(mutex_);
    if (pending_) return;
    // The allocation's address identifies the request; the completion holds a reference, so the
    // address can't be reused while a late delivery is possible.
    pending_ = request = std::make_shared<const int>(0);
  }
  delegate->acquireToken(*this, [weak = weak_from_this(), request](const std::optional<std::string>& token,
                                                                   const std::optional<platform::Date>& expiry) {
    if (auto self = weak.lock()) self->handleTokenUpdate(token, expiry, request);
  });
}

void DRTLAnalyticsAuthenticationProvider::handleTokenUpdate(const std::optional<std::string>& token,
                                                            const std::optional<platform::Date>& expiryDate,
                                                            const Pending& request) {
  std::lock_guard lock(mutex_);
  // A second call of the same completion also ends here, as pending_ is null by then or belongs to
  // a newer request.
  if (request != pending_) return;
  // Cleared before the checks below, so a delivery without token or date still lets a later
  // request through; expiryDate_ then keeps its old value.
  pending_.reset();
  DRTL_LOG(core::DRTLLogLevelDebug, kDRTLAnalyticsLogTag,
           std::string("Got result back from DRAcquireTokenCompletionBlock."));
  if (!token) {
    DRTL_LOG(core::DRTLLogLevelError, kDRTLAnalyticsLogTag, std::string("Token must not be null"));
    return;
  }
  if (!expiryDate) {
    DRTL_LOG(core::DRTLLogLevelError, kDRTLAnalyticsLogTag, std::string("Date must not be null"));
    return;
  }
  const char* prefix = type_ == 0 ? "p" : type_ == 1 ? "d" : "";
  // Type 0 with token "abc" is stored as "p:abc". Without a ticket key nothing is cached, yet the
  // expiry is still recorded.
  if (ticketKeyHash_) core::DRTLTicketCache::sharedInstance().setTicket(std::string(prefix) + ":" + *token, *ticketKeyHash_);
  expiryDate_ = expiryDate;
}

void DRTLAnalyticsAuthenticationProvider::checkTokenExpiry() {
  std::lock_guard lock(mutex_);
  if (!expiryDate_) return;
  const auto now = platform::Clock::current().wallNow();
  // Both sides are floored to whole seconds: with expiry at 12:10:00, a check at 12:00:00.4 renews
  // and one at 11:59:59.9 doesn't.
  if (wholeSeconds(now + kRenewBeforeExpiry) >=
      std::chrono::floor<std::chrono::seconds>(expiryDate_->time_since_epoch()).count()) {
    // Locks mutex_ again on this thread, which only a recursive mutex allows.
    acquireTokenAsync();
  }
}

}  // namespace telemetry::analytics
