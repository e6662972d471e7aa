// Service discovery against a real mDNS daemon: the suite starts its own
// message bus and its own avahi-daemon, allowed on the loopback interface only
// (tests/common/DiscoveryDaemons.h). Skips, saying why, where the machine
// cannot host them.

#include <arpa/inet.h>
#include <dns_sd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nodes/link/DNSSDServiceBrowser.h"
#include "nodes/link/DataSource.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/application/UserDefaults.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/DiscoveryDaemons.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace nodes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;

using testing_support::DiscoveryDaemons;
using testing_support::kDaemonStartLimit;

// Stores each callback's arguments in order of arrival. The tests run the main loop until the list
// they wait for has what they need, then examine it.
class RecordingBrowserDelegate : public ServiceBrowserDelegate {
 public:
  void serviceBrowserDidFindService(const DiscoveredService& service, bool) override { found.push_back(service); }
  void serviceBrowserDidNotSearch(const platform::Error& error) override { searchErrors.push_back(error); }
  void serviceDidResolveAddress(const ResolvedService& service) override { resolved.push_back(service); }
  void serviceDidNotResolve(const DiscoveredService& service, const platform::Error& error) override {
    notResolved.emplace_back(service, error);
  }

  // The pointer refers into the found vector and is valid only until another service is recorded,
  // so a caller that goes on running the loop must copy the service first.
  const DiscoveredService* foundNamed(const std::string& name) const {
    for (const auto& service : found)
      if (service.name == name) return &service;
    return nullptr;
  }

  std::vector<DiscoveredService> found;
  std::vector<platform::Error> searchErrors;
  std::vector<ResolvedService> resolved;
  std::vector<std::pair<DiscoveredService, platform::Error>> notResolved;
};

// A service announced from this process through the daemon.
class RegisteredService {
 public:
  // Only sends the request; the daemon's answer comes later through the callback. The port is
  // converted to network byte order, as the API expects. The object's address is handed over as
  // the context, so the object must stay where it is while the reference is open.
  RegisteredService(const std::string& name, std::uint16_t port) {
    error_ = DNSServiceRegister(&ref_, 0, kDNSServiceInterfaceIndexAny, name.c_str(), kNodeServiceType, nullptr,
                                nullptr, htons(port), 0, nullptr, &RegisteredService::registered, this);
    // A null reference marks a failed request: the wait then returns at once and the destructor
    // has nothing to release.
    if (error_ != kDNSServiceErr_NoError) ref_ = nullptr;
  }
  ~RegisteredService() {
    // Releasing the reference also withdraws the announcement, so the service is visible only as
    // long as this object lives.
    if (ref_) DNSServiceRefDeallocate(ref_);
  }

  // Handles the daemon's answer (bounded): true once the name is announced.
  bool waitUntilRegistered() {
    // Uses the real steady clock, since the daemon works in real time while the fixture's manual
    // clock stands still unless advanced.
    const auto giveUp = std::chrono::steady_clock::now() + kDaemonStartLimit;
    while (ref_ && !registered_ && error_ == kDNSServiceErr_NoError && std::chrono::steady_clock::now() < giveUp) {
      pollfd polled{DNSServiceRefSockFD(ref_), POLLIN, 0};
      // DNSServiceProcessResult blocks when there is nothing to read, so it is called only after
      // poll reports the socket ready. The 250 ms limit on each poll brings the loop back to check
      // the deadline.
      if (::poll(&polled, 1, 250) > 0 && DNSServiceProcessResult(ref_) != kDNSServiceErr_NoError) break;
    }
    return registered_;
  }
  DNSServiceErrorType error() const { return error_; }

 private:
  // Called from within DNSServiceProcessResult, thus on the thread that waits, so the fields need
  // no locking. It is static because the C interface takes a plain function; the context leads
  // back to the object.
  static void DNSSD_API registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char*,
                                   const char*, const char*, void* context) {
    auto* self = static_cast<RegisteredService*>(context);
    // An error reported here ends the wait loop with registered_ still false, well before the
    // deadline.
    self->error_ = error;
    self->registered_ = error == kDNSServiceErr_NoError;
  }

  DNSServiceRef ref_ = nullptr;
  DNSServiceErrorType error_ = kDNSServiceErr_NoError;
  bool registered_ = false;
};

// The daemons are started once and shared by all tests of the suite, while each test gets a clock
// of its own. Services of one test can therefore still be visible in the next, and tests look for
// their own names instead of counting everything found.
class BonjourDiscoveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { daemons_ = DiscoveryDaemons::start(&skipReason_); }
  static void TearDownTestSuite() { daemons_.reset(); }

  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so the tests may use the daemons without
    // checking for null.
    if (!daemons_) GTEST_SKIP() << skipReason_;
    // Makes the test's thread the one that serves the main run loop, which the waits below run to
    // receive the callbacks.
    platform::RunLoop::main().attachCurrentThread();
  }

  // Adds the process id, for example "Discovery Check 4321", so that two test processes do not use
  // the same name.
  static std::string uniqueName(const std::string& what) { return what + " " + std::to_string(::getpid()); }

  static inline std::unique_ptr<DiscoveryDaemons> daemons_;
  static inline std::string skipReason_;

  // Time limits measured on this clock pass only when a test advances it. Declared before the
  // override that refers to it.
  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
};

// Announces a service from this process, then finds and resolves it through the browser. The
// announcement is confirmed first, so a failure to find it is not a failure to register.
TEST_F(BonjourDiscoveryTest, BrowserFindsAndResolvesAServiceOnLoopback) {
  const std::string name = uniqueName("Discovery Check");
  RegisteredService service(name, 40123);
  ASSERT_EQ(service.error(), kDNSServiceErr_NoError);
  ASSERT_TRUE(service.waitUntilRegistered());

  RecordingBrowserDelegate delegate;
  DNSSDServiceBrowser browser;
  browser.setDelegate(&delegate);
  browser.searchForServicesOfType(kNodeServiceType, "");
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return delegate.foundNamed(name) != nullptr; },
                                                "the registered service to be found"));
  // A copy, because the loop runs again below and further services may move the vector's elements.
  const DiscoveredService found = *delegate.foundNamed(name);
  EXPECT_EQ(found.type, kNodeServiceType);
  EXPECT_EQ(found.domain, "local.");

  // The manual clock is not advanced in this test, so the time limit cannot run out however slow
  // the daemon is.
  browser.resolveService(found, DataSource::kServiceResolveTimeLimit);
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return !delegate.resolved.empty(); }, "the resolution"));
  const ResolvedService& resolved = delegate.resolved.front();
  EXPECT_EQ(resolved.service, found);
  // The same number as registered: it was put into network order for the daemon and arrives here
  // back in host order.
  EXPECT_EQ(resolved.port, 40123);
  ASSERT_FALSE(resolved.addresses.empty());
  // The daemon is allowed on the loopback interface only, so no other address may appear.
  for (const ServiceAddress& address : resolved.addresses) EXPECT_EQ(address.ipv4DottedText(), "127.0.0.1");
  EXPECT_TRUE(delegate.searchErrors.empty());
}

TEST_F(BonjourDiscoveryTest, ResolutionOfAMissingServiceEndsAtItsTimeLimit) {
  RecordingBrowserDelegate delegate;
  DNSSDServiceBrowser browser;
  browser.setDelegate(&delegate);
  // Written by hand instead of found by browsing, since nothing announces this name.
  const DiscoveredService missing{uniqueName("Nobody Here"), kNodeServiceType, "local.", 0};
  browser.resolveService(missing, DataSource::kServiceResolveTimeLimit);

  // Moves past the whole limit in one step, so no real waiting is needed. The failure is still
  // delivered through the main loop, which has to run afterwards.
  clock_.advance(DataSource::kServiceResolveTimeLimit);
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return !delegate.notResolved.empty(); },
                                                "the resolution to time out"));
  EXPECT_EQ(delegate.notResolved.front().first, missing);
  EXPECT_TRUE(delegate.notResolved.front().second.is(kServiceBrowserErrorDomain, ServiceBrowserErrorCode::ResolveTimedOut));
  EXPECT_TRUE(delegate.resolved.empty());
}

// The whole way from announcement to connection, with a separate node process. The test never
// gives the data source an address or port; it has to learn both through discovery.
TEST_F(BonjourDiscoveryTest, DataSourceFindsResolvesAndConnectsAnAnnouncedNode) {
  const auto program = testing_support::standInNodeProgram();
  if (!program) GTEST_SKIP() << "the stand-in node program is not built (target node-standin)";
  testing_support::TemporaryDirectory folder;
  fs::create_directories(folder / "media");
  platform::UserDefaults defaults(folder / "defaults.plist");
  // Declared before the data source, so it is still in force when the data source is destroyed.
  platform::ScopedStandardUserDefaultsOverride defaultsOverride(defaults);

  const std::string name = uniqueName("Announced Node");
  std::string error;
  const std::string uniqueID = "announced-node-" + std::to_string(::getpid());
  // The daemons' environment is passed on so that the child process announces itself through the
  // suite's own daemon. The port is read from the returned node afterwards.
  auto node = testing_support::startStandInNode(*program, folder / "media", name, uniqueID, 0, {"--bonjour"},
                                                daemons_->environment(), &error);
  ASSERT_TRUE(node) << error;
  // Browsing starts only after the node has reported its announcement, which keeps its start-up
  // time out of the wait for the connection.
  ASSERT_TRUE(node->process->waitForOutput("announced", true, kDaemonStartLimit)) << node->process->standardError();

  auto dataSource = DataSource::create(makeDNSSDServiceBrowser());
  dataSource->startBrowsingForNodes();
  NodeConnectionPtr connection;
  ASSERT_TRUE(testing_support::runMainLoopUntil(
      [&] {
        // Looked up afresh on every pass, because the node is missing at first and its position
        // may change as others are found. A negative index means not found yet.
        const std::int64_t index = dataSource->indexOfNodeWithNodeUniqueID(uniqueID);
        if (index < 0) return false;
        connection = dataSource->nodes()[static_cast<std::size_t>(index)];
        // Being listed is not enough: the link must be open and the name must match before the
        // checks below apply.
        return connection->isConnected() && connection->name() == name;
      },
      "the announced node to be connected"));
  EXPECT_TRUE(connection->discoveredByNetServices());
  EXPECT_EQ(connection->address(), "127.0.0.1");
  EXPECT_EQ(connection->portNumber(), std::to_string(node->port));
  // Stops the test here if there is no service, as the next line dereferences it.
  ASSERT_TRUE(connection->netService());
  EXPECT_EQ(connection->netService()->name, name);
  // Services of earlier tests may still be announced; this one is found once.
  EXPECT_EQ(std::count_if(dataSource->nodes().begin(), dataSource->nodes().end(),
                          [&](const NodeConnectionPtr& n) { return n->netService() && n->netService()->name == name; }),
            1);
}

}  // namespace
}  // namespace nodes
