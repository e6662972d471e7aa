/*
 * Follows a ticket from the provider's request through its delegate into the shared ticket cache
 * and on to renewal. The delegate holds the completions, so the test decides when a token arrives
 * and with what expiry, while a manual clock sets how much time is left. The cache and the current
 * provider are process-wide: SetUp clears the first, and the tests clear the second when they end.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "TelemetryTestSupport.h"
#include "platform/dispatch/Clock.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/core/Ingestion/DRTLTicketCache.h"
#include "telemetry/services/analytics/DRTLAnalyticsAuthenticationProvider.h"
#include "telemetry/services/analytics/DRTLAnalyticsTransmissionTarget.h"

namespace telemetry::analytics {
namespace {

using core::testing_support::LogCapture;

// Keeps each completion so the test delivers when it likes.
class HeldDelegate : public DRTLAnalyticsAuthenticationProviderDelegate {
 public:
  void acquireToken(DRTLAnalyticsAuthenticationProvider&, DRTLAcquireTokenCompletion completion) override {
    completions.push_back(std::move(completion));
  }
  std::vector<DRTLAcquireTokenCompletion> completions;
};

class DRTLAnalyticsAuthenticationProviderTest : public testing::Test {
 protected:
  void SetUp() override { core::DRTLTicketCache::sharedInstance().clearCache(); }
  platform::ManualClock clock;
  platform::ScopedClockOverride override{clock};
  std::shared_ptr<HeldDelegate> delegate = std::make_shared<HeldDelegate>();
  LogCapture capture;
};

TEST_F(DRTLAnalyticsAuthenticationProviderTest, CachesTicketsAndRenewsTenMinutesBeforeExpiry) {
  auto provider = std::make_shared<DRTLAnalyticsAuthenticationProvider>(1, "key", delegate);
  EXPECT_EQ(provider->ticketKeyHash(), core::DRTLUtility::sha256("key"));
  DRTLAnalyticsTransmissionTarget::addAuthenticationProvider(provider);
  // Adding the provider has already started a request, so this call must not reach the delegate
  // while that one is open.
  provider->acquireTokenAsync();
  ASSERT_EQ(delegate->completions.size(), 1u) << "one request at a time";

  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(clock.wallNow());
  delegate->completions[0]("T", now + std::chrono::seconds(601));
  // The cache is keyed by the hash of the ticket key. The token is stored with a prefix, which is
  // "d:" for this provider of type 1.
  EXPECT_EQ(core::DRTLTicketCache::sharedInstance().ticketFor(*provider->ticketKeyHash()), "d:T");
  // This completion was used before, so its second call must not replace the cached ticket.
  delegate->completions[0]("stale", now + std::chrono::hours(1));
  EXPECT_EQ(core::DRTLTicketCache::sharedInstance().ticketFor(*provider->ticketKeyHash()), "d:T");

  provider->checkTokenExpiry();
  EXPECT_EQ(delegate->completions.size(), 1u) << "601 s left";
  clock.setWallTime(now + std::chrono::seconds(1));
  provider->checkTokenExpiry();
  EXPECT_EQ(delegate->completions.size(), 2u) << "600 s left";

  // Without an expiry date the delivery is refused and the cached ticket stays, yet the request
  // counts as finished.
  delegate->completions[1]("U", std::nullopt);
  EXPECT_TRUE(capture.contains(core::DRTLLogLevelError, "Date must not be null"));
  EXPECT_EQ(core::DRTLTicketCache::sharedInstance().ticketFor(*provider->ticketKeyHash()), "d:T");
  provider->acquireTokenAsync();
  EXPECT_EQ(delegate->completions.size(), 3u) << "a failed delivery allows the next request";
  DRTLAnalyticsTransmissionTarget::setAuthenticationProvider(nullptr);
}

TEST_F(DRTLAnalyticsAuthenticationProviderTest, MissingDelegateOrProviderIsRefused) {
  std::weak_ptr<DRTLAnalyticsAuthenticationProviderDelegate> gone;
  {
    // The only owner ends with this block, so the provider below is built on a weak pointer that
    // has already expired.
    auto shortLived = std::make_shared<HeldDelegate>();
    gone = shortLived;
  }
  auto provider = std::make_shared<DRTLAnalyticsAuthenticationProvider>(0, "key", gone);
  DRTLAnalyticsTransmissionTarget::addAuthenticationProvider(provider);
  EXPECT_TRUE(capture.contains(core::DRTLLogLevelError, "No completionhandler to acquire token has been set."));
  EXPECT_FALSE(core::DRTLTicketCache::sharedInstance().ticketFor(*provider->ticketKeyHash()));
  DRTLAnalyticsTransmissionTarget::addAuthenticationProvider(nullptr);
  EXPECT_TRUE(capture.contains(core::DRTLLogLevelError, "Authentication provider may not be null."));
  // Adding null leaves the earlier provider in place; setting null, as on the next line, is what
  // clears it.
  EXPECT_EQ(DRTLAnalyticsTransmissionTarget::authenticationProvider(), provider);
  DRTLAnalyticsTransmissionTarget::setAuthenticationProvider(nullptr);
}

}  // namespace
}  // namespace telemetry::analytics
