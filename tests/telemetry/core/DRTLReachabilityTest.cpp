/*
 * Checks how reachability flags become a status of 0 or 1, and how changes of the default route
 * reach observers. The route test has two halves: an outer one starts this same test program again
 * in a private network namespace, with an environment variable set, and an inner one runs only
 * when it finds that variable. The inner half changes routes and collects the status at each
 * notification, while the outer half judges it by its printed output and exit code.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "TelemetryTestSupport.h"
#include "platform/notifications/NotificationCenter.h"
#include "tests/common/RunLoopWait.h"
#include "telemetry/core/Context/DRTL_Reachability.h"

namespace telemetry::core {
namespace {

TEST(DRTLReachabilityTest, StatusFromFlags) {
  // Reachable alone gives 1, and ConnectionRequired takes it back to 0. ConnectionOnDemand
  // restores the 1, unless InterventionRequired is set as well. Without Reachable the result is 0,
  // even with ConnectionOnDemand.
  const std::pair<std::uint32_t, int> cases[] = {
      {0, 0},
      {DRTLReachabilityFlagReachable, 1},
      {DRTLReachabilityFlagReachable | DRTLReachabilityFlagConnectionRequired, 0},
      {DRTLReachabilityFlagReachable | DRTLReachabilityFlagConnectionRequired | DRTLReachabilityFlagConnectionOnDemand, 1},
      {DRTLReachabilityFlagReachable | DRTLReachabilityFlagConnectionRequired | DRTLReachabilityFlagConnectionOnDemand |
           DRTLReachabilityFlagInterventionRequired,
       0},
      {DRTLReachabilityFlagReachable | DRTLReachabilityFlagConnectionOnTraffic, 1},
      {DRTLReachabilityFlagConnectionOnDemand, 0},
  };
  for (const auto& [flags, status] : cases) {
    EXPECT_EQ(DRTL_Reachability::networkStatusForFlags(flags), status) << flags;
  }
}

constexpr const char* kInsideNamespace = "DRTL_REACHABILITY_IN_NETNS";

// Runs the test below again in a fresh network namespace, where it may change
// the routing table. Needs root (as in CI); skipped elsewhere.
TEST(DRTLReachabilityTest, FollowsTheDefaultRouteInAPrivateNetworkNamespace) {
  // The variable is set inside the namespace, so this half skips there and cannot start another
  // child.
  if (std::getenv(kInsideNamespace)) GTEST_SKIP() << "the outer half runs outside the namespace";
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  // readlink does not write a terminating zero. The zeroed buffer and the size less one make sure
  // that the path ends with one.
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The echo adds the exit status to the captured text, so one string holds both the test output
  // and the result.
  const std::string output = testing_support::runCommand(
      // Not this run's shard of the tests: only the one asked for.
      "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + std::string(kInsideNamespace) + "=1 unshare --net -- " +
      testing_support::quoted(self) +
      " --gtest_filter=DRTLReachabilityNamespaceTest.* 2>&1; echo exit=$?");
  if (output.find("unshare failed") != std::string::npos) GTEST_SKIP() << "network namespaces are not available";
  // A skipped inner test also exits with 0 but is not counted as passed, so the exit code alone
  // would not show that it ran.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
}

TEST(DRTLReachabilityNamespaceTest, DefaultRouteOnLoopbackGivesOneThenZero) {
  if (!std::getenv(kInsideNamespace)) GTEST_SKIP() << "runs only inside its own network namespace";
  // Loopback starts out down in a new network namespace, and a route through it can be added only
  // once it is up.
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  // Guards statuses, which the observer appends to and the wait conditions read.
  std::mutex mutex;
  std::vector<int> statuses;
  auto reachability = DRTL_Reachability::reachabilityForInternetConnection();
  platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
      kDRNetworkReachabilityChangedNotification, reachability.get(), [&](const platform::Notification&) {
        std::lock_guard lock(mutex);
        statuses.push_back(reachability->currentReachabilityStatus());
      });
  // Makes a condition for the wait below. The count is captured by value because the returned
  // lambda is used after this call has ended.
  auto seen = [&](std::size_t count) {
    return [&, count] {
      std::lock_guard lock(mutex);
      return statuses.size() >= count;
    };
  };
  reachability->startNotifier();
  // Each change waits for the notification of the one before, so that a quick add and delete
  // cannot pass as a single change. The result is 0 without a route, 1 with it and 0 again.
  ASSERT_TRUE(::testing_support::runMainLoopUntil(seen(1), "the first notification"));
  ASSERT_EQ(std::system("ip route add default dev lo"), 0);
  ASSERT_TRUE(::testing_support::runMainLoopUntil(seen(2), "the notification of the added route"));
  ASSERT_EQ(std::system("ip route del default dev lo"), 0);
  ASSERT_TRUE(::testing_support::runMainLoopUntil(seen(3), "the notification of the removed route"));
  reachability->stopNotifier();
  ::testing_support::runMainLoopUntil([] { return true; });
  std::lock_guard lock(mutex);
  EXPECT_EQ(statuses, (std::vector<int>{0, 1, 0}));
}

TEST(DRTLReachabilityTest, NothingReachesADestroyedObject) {
  int notifications = 0;
  // The observer names no sender, since the reachability object is created only afterwards. That
  // object is started and then released without a call to stopNotifier, which is the case under
  // test.
  platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
      kDRNetworkReachabilityChangedNotification, nullptr, [&](const platform::Notification&) { ++notifications; });
  {
    auto reachability = DRTL_Reachability::reachabilityForInternetConnection();
    reachability->startNotifier();
  }
  ::testing_support::runMainLoopUntil([] { return true; });
  EXPECT_EQ(notifications, 0);
}

}  // namespace
}  // namespace telemetry::core
