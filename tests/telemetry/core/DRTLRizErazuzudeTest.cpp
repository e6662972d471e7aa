/*
 * Follows logs with a target token from the channel unit that receives them to the HTTP request
 * that carries them. The ingestion test posts a container to a local server and checks headers,
 * body and the masking in the log output. The delegate tests enqueue logs on the "Analytics" unit
 * and look in storage for what its mirror unit "Analytics/one" received, with sequence numbers
 * counted per token. Work on the units runs on the group's dispatch queue, so these tests drain
 * that queue before they look, and read shared state on it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "TelemetryChannelFixtures.h"
#include "TelemetryTestSupport.h"
#include "platform/dispatch/Clock.h"
#include "telemetry/core/Channel/DRTLRizErazuzudeChannelDelegate.h"
#include "telemetry/core/Utility/DRTLCSExtensions.h"
#include "telemetry/core/Storage/DRTLLogDBStorage.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/core/Ingestion/DRTLTicketCache.h"
#include "tests/common/HttpCaptureServer.h"
#include "tests/common/RunLoopWait.h"

namespace telemetry::core {
namespace {

using testing_support::FakeIngestion;
using testing_support::LogCapture;
using testing_support::pipelineLog;
using testing_support::targetedLog;

const std::string kTokenA = "aaaaaaaa-0000-0000-0000-00000000AAAA";
const std::string kTokenB = "bbbbbbbb-0000-0000-0000-00000000BBBB";

// The iKey is "o:" and the first eight characters of the token, so kTokenA gives "o:aaaaaaaa".
std::shared_ptr<DRTLSharedSchemaLog> sharedLog(const std::string& token, const std::string& name) {
  auto log = targetedLog(token);
  log->name = name;
  log->iKey = "o:" + token.substr(0, 8);
  return log;
}

TEST(DRTLRizErazuzudeIngestionTest, PostsOneLinePerLogWithTokensTicketsAndUploadTime) {
  LogCapture capture;
  DRTLLogger::setCurrentLogLevel(DRTLLogLevelVerbose);
  // The manual clock stands still unless it is moved, so the Upload-Time header can be compared
  // with the time read after the request.
  platform::ManualClock clock;
  platform::ScopedClockOverride override(clock);
  ::testing_support::HttpCaptureServer server;
  auto ingestion = DRTLHttpIngestion::make<DRTLRizErazuzudeIngestion>(DRTLHttpClient::create(4, nullptr),
                                                                      server.baseUrl());
  // Only key1 has a ticket in the cache. The log below also asks for "unknown", which must be left
  // out of the Tickets header.
  DRTLTicketCache::sharedInstance().setTicket("ticket-one", "key1");
  auto first = sharedLog(kTokenA, "clip.played");
  first->ext = std::make_shared<DRTLCSExtensions>();
  first->ext->protocolExt = std::make_shared<DRTLProtocolExtension>();
  first->ext->protocolExt->ticketKeys = std::vector<std::string>{"key1", "unknown"};
  // Two logs share token A and one has token B. The apikey header lists each token once, while the
  // body has a line for each of the three logs.
  auto container = std::make_shared<DRTLLogContainer>(
      "batch-9", std::vector<std::shared_ptr<DRTLAbstractLog>>{first, sharedLog(kTokenA, "a/b.c"), sharedLog(kTokenB, "other")});

  // The handler may run on another thread. It stores the id before it raises the atomic counter,
  // so the id can be read once the counter is seen to be 1.
  std::atomic<int> calls{0};
  std::optional<std::string> batchId;
  ingestion->sendAsync(container, [&](const std::optional<std::string>& id, const std::shared_ptr<DRTLHttpResponse>&,
                                      const std::optional<std::string>&, const std::optional<platform::Error>&) {
    batchId = id;
    ++calls;
  });
  ASSERT_TRUE(::testing_support::waitForCondition([&] { return calls == 1; }, "the handler"));
  ASSERT_TRUE(server.waitForRequests(1));
  EXPECT_EQ(batchId, "batch-9");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.path, "/RizErazuzude/1.0");
  EXPECT_EQ(request.header("Content-Type"), "application/x-json-stream; charset=utf-8");
  EXPECT_EQ(request.header("Client-Version"), "DRT-iOS-ObjectiveC-no-4.0.0-no");
  EXPECT_EQ(request.header("apikey"), kTokenA + "," + kTokenB);
  EXPECT_EQ(request.header("Upload-Time"), std::to_string(static_cast<long long>(DRTLUtility::nowInMilliseconds())));
  EXPECT_EQ(request.header("Tickets"), R"({"key1":"ticket-one"})");
  // A compressed body cannot be searched as text, so it is replaced by an empty string and the
  // newline count fails. Because that check is an ASSERT, back() is not reached with an empty
  // string.
  const std::string body = request.header("Content-Encoding") == "gzip" ? std::string() : request.body;
  ASSERT_EQ(std::count(body.begin(), body.end(), '\n'), 3);
  EXPECT_EQ(body.back(), '\n');
  EXPECT_NE(body.find("\"a/b.c\""), std::string::npos);

  // A token has 36 characters, of which the first 28 are masked and the last 8 stay readable, such
  // as 0000AAAA.
  const std::string masked = std::string(28, '*');
  EXPECT_TRUE(capture.contains(DRTLLogLevelVerbose, "apikey = " + masked + "0000AAAA," + masked + "0000BBBB"));
  EXPECT_TRUE(capture.contains(DRTLLogLevelVerbose, R"(Tickets = {"key1":"***"})"));
  EXPECT_FALSE(capture.contains(DRTLLogLevelVerbose, "ticket-one"));
  // Only the value of the token field is masked, and the id next to it stays as it was.
  EXPECT_EQ(*ingestion->obfuscateResponsePayload(R"({"token":"abc","id":1})"), R"({"token" : "***","id":1})");
  // The ticket cache is a shared instance, so the ticket is removed before other tests can pick it
  // up.
  DRTLTicketCache::sharedInstance().clearCache();

  std::optional<platform::Error> error;
  // Without a container the handler gets its error before sendAsync returns, which is why nothing
  // waits here.
  ingestion->sendAsync(nullptr, [&](const std::optional<std::string>&, const std::shared_ptr<DRTLHttpResponse>&,
                                    const std::optional<std::string>&, const std::optional<platform::Error>& e) { error = e; });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 1);
}

TEST(DRTLRizErazuzudeNameTest, NamesFollowTheRule) {
  LogCapture capture;
  // Names of 4 to 100 characters pass, so "abc" and the name of 101 characters fail. Dots may
  // stand between parts but not twice in a row or at the end. A leading underscore is refused, a
  // leading digit is not.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"abc", false}, {"abcd", true}, {"a.b.c.d", true}, {"a..b", false}, {"abcd.", false}, {"_abc", false},
      {std::string(100, 'a'), true}, {std::string(101, 'a'), false}, {"", false}, {std::nullopt, false},
      {"clip_played.v2", true}, {"9abc", true}};
  for (const auto& [name, valid] : cases) {
    EXPECT_EQ(DRTLRizErazuzudeChannelDelegate::validateLogName(name), valid) << name.value_or("none");
  }
  // The two are the empty name and the absent one, which share a message of their own instead of
  // the pattern error.
  EXPECT_EQ(capture.count(DRTLLogLevelError, "Log validation failed. Name must not be nil or empty."), 2);
  EXPECT_TRUE(capture.contains(DRTLLogLevelError, "Log validation failed. Name must match '" +
                                                       std::string(kDRTLLogNamePattern) + "' but was 'a..b'"));
}

class DRTLRizErazuzudeDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old database file is deleted before the storage opens it, or logs from an earlier test
    // would be counted. The delegate joins the group before "Analytics" is added, so it is in
    // place when the unit appears.
    DRTLUtility::deleteItemForPathComponent(kDRTLLogsFileName);
    storage_ = std::make_shared<DRTLLogDBStorage>();
    group_ = DRTLChannelGroupDefault::create(nullptr, storage_);
    delegate_ = std::make_shared<DRTLRizErazuzudeChannelDelegate>(DRTLHttpClient::create(4, nullptr), "install-9",
                                                                  "http://127.0.0.1:1");
    group_->addDelegate(delegate_);
    analytics_ = std::dynamic_pointer_cast<DRTLChannelUnitDefault>(group_->addChannelUnitWithConfiguration(
        DRTLChannelUnitConfiguration::defaultConfiguration("Analytics", 7), ingestion_));
  }
  // The empty block gets its turn after the blocks queued before it, so their work is done when
  // this returns. It fails after 10 seconds instead of hanging.
  void drain() { ASSERT_TRUE(group_->logsDispatchQueue()->sync([] {}, std::chrono::seconds(10))); }
  std::size_t storedIn(const std::string& group) {
    drain();
    std::size_t count = 0;
    // The count is taken on the logs queue, so that the storage is not read while a block there is
    // writing to it.
    group_->logsDispatchQueue()->sync([&] { count = storage_->logsFromDBWithGroupId(group).size(); },
                                      std::chrono::seconds(10));
    return count;
  }
  template <typename Read>
  auto onQueue(const Read& read) {
    // The value exists before the queue fills it, so the result type needs a default. That default
    // is what the caller gets if the block does not run in time.
    decltype(read()) value{};
    group_->logsDispatchQueue()->sync([&] { value = read(); }, std::chrono::seconds(10));
    return value;
  }

  platform::ManualClock clock_;
  // The override refers to clock_, so it must be declared after it: members are destroyed in
  // reverse order, and the override has to go first.
  platform::ScopedClockOverride override_{clock_};
  LogCapture capture_;
  std::shared_ptr<DRTLLogDBStorage> storage_;
  std::shared_ptr<FakeIngestion> ingestion_ = std::make_shared<FakeIngestion>();
  std::shared_ptr<DRTLChannelGroupDefault> group_;
  std::shared_ptr<DRTLRizErazuzudeChannelDelegate> delegate_;
  std::shared_ptr<DRTLChannelUnitDefault> analytics_;
};

TEST_F(DRTLRizErazuzudeDelegateTest, EachUnitGetsOneMirrorWithItsFlushInterval) {
  auto mirror = group_->channelUnitForGroupId("Analytics/one");
  ASSERT_TRUE(mirror);
  EXPECT_EQ(mirror->configuration().flushInterval, 7u);
  EXPECT_EQ(mirror->configuration().batchSizeLimit, 50u);
  EXPECT_EQ(mirror->configuration().pendingBatchesLimit, 3u);
  EXPECT_EQ(delegate_->mirrorForGroupId("Analytics"), mirror);
  // A mirror is a channel unit of the group as well, but it must not get a mirror of its own.
  EXPECT_FALSE(group_->channelUnitForGroupId("Analytics/one/one"));
  EXPECT_EQ(std::dynamic_pointer_cast<DRTLChannelUnitDefault>(mirror)->ingestion(), delegate_->ingestion());
}

TEST_F(DRTLRizErazuzudeDelegateTest, TargetedLogsMoveToTheMirrorAsSharedSchemaLogs) {
  auto one = testing_support::namedEventLog("one");
  one->addTransmissionTargetToken(kTokenA);
  auto two = testing_support::namedEventLog("two");
  two->addTransmissionTargetToken(kTokenA);
  two->addTransmissionTargetToken(kTokenB);
  // The log "one" has one token and "two" has two, which makes 1 + 2 = 3 logs in the mirror. Only
  // "plain", without a token, stays in "Analytics".
  analytics_->enqueueItem(one, 1);
  analytics_->enqueueItem(two, 1);
  analytics_->enqueueItem(pipelineLog("plain"), 1);
  EXPECT_EQ(storedIn("Analytics"), 1u);
  EXPECT_EQ(storedIn("Analytics/one"), 3u);

  // Stamped per key: the first log of a key gets 1, the next 2, with one epoch.
  std::vector<std::pair<std::string, std::int64_t>> stamps;
  // The expected order is "one" for token A, "two" for token A, then "two" for token B. That gives
  // the numbers 1, 2 and 1, with another epoch for the third.
  for (const auto& log : onQueue([&] { return storage_->logsFromDBWithGroupId("Analytics/one"); })) {
    auto& sdk = *dynamic_cast<DRTLSharedSchemaLog&>(*log).ext->sdkExt;
    EXPECT_EQ(sdk.installId, "install-9");
    stamps.emplace_back(*sdk.epoch, sdk.seq);
  }
  ASSERT_EQ(stamps.size(), 3u);
  EXPECT_EQ(stamps[0].second, 1);
  EXPECT_EQ(stamps[1].second, 2);
  EXPECT_EQ(stamps[0].first, stamps[1].first);
  EXPECT_EQ(stamps[2].second, 1);
  EXPECT_NE(stamps[2].first, stamps[0].first);

  // Turning the group off and on again resets the counters. The next log for token A starts at 1
  // under a new epoch, so its number cannot be confused with the earlier 1.
  group_->setEnabled(false, true);
  group_->setEnabled(true, false);
  drain();
  auto again = sharedLog(kTokenA, "after.reset");
  // Calling the delegate directly stamps the log without sending it through a unit, so its fields
  // can be read at once.
  delegate_->channelPrepareLog(analytics_.get(), again);
  EXPECT_EQ(again->ext->sdkExt->seq, 1);
  EXPECT_NE(again->ext->sdkExt->epoch, stamps[0].first);
}

TEST_F(DRTLRizErazuzudeDelegateTest, EightThreadsEnqueueingTargetedLogsNeverShareASequenceNumber) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 24;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto log = testing_support::namedEventLog("load");
        // The sum t + i switches the token on each turn, so a thread sends 12 of its 24 logs to
        // each. All eight threads together send 96 per token.
        log->addTransmissionTargetToken((t + i) % 2 ? kTokenA : kTokenB);
        analytics_->enqueueItem(log, 1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  drain();

  std::map<std::string, std::vector<std::int64_t>> byKey;
  std::set<std::string> epochs;
  for (const auto& log : onQueue([&] { return storage_->logsFromDBWithGroupId("Analytics/one"); })) {
    const auto& shared = dynamic_cast<DRTLSharedSchemaLog&>(*log);
    byKey[*shared.iKey].push_back(shared.ext->sdkExt->seq);
    epochs.insert(*shared.ext->sdkExt->epoch);
  }
  ASSERT_EQ(byKey.size(), 2u);
  EXPECT_EQ(epochs.size(), 2u);  // one per key
  for (auto& [key, sequence] : byKey) {
    // Threads may arrive in any order, so the numbers are sorted first. They must then be exactly
    // 1 to 96, and a duplicate or a gap shows up as a mismatch at its position.
    std::sort(sequence.begin(), sequence.end());
    ASSERT_EQ(sequence.size(), static_cast<std::size_t>(kThreads * kPerThread / 2)) << key;
    for (std::size_t i = 0; i < sequence.size(); ++i) ASSERT_EQ(sequence[i], static_cast<std::int64_t>(i + 1)) << key;
  }
}

TEST_F(DRTLRizErazuzudeDelegateTest, MirrorsFollowTheirUnitAndBadNamesAreFiltered) {
  auto mirror = std::dynamic_pointer_cast<DRTLChannelUnitDefault>(group_->channelUnitForGroupId("Analytics/one"));
  // The same object goes to the pause and to the resume, which ties the two calls together.
  auto pauser = std::make_shared<int>(0);
  analytics_->pauseWithIdentifyingObject(pauser);
  drain();
  EXPECT_TRUE(onQueue([&] { return mirror->isPaused(); }));
  analytics_->resumeWithIdentifyingObject(pauser);
  drain();
  EXPECT_FALSE(onQueue([&] { return mirror->isPaused(); }));

  // The name "ab" is shorter than four characters, so the log is dropped before it is stored, even
  // when it is put straight into the mirror.
  mirror->enqueueItem(sharedLog(kTokenA, "ab"), 1);
  EXPECT_EQ(storedIn("Analytics/one"), 0u);
  EXPECT_TRUE(capture_.contains(DRTLLogLevelError, "but was 'ab'"));

  analytics_->setEnabled(false, true);
  drain();
  // The first drain runs the change of the unit itself, and the second covers blocks which that
  // change has put on the queue in turn.
  drain();
  EXPECT_FALSE(onQueue([&] { return mirror->isEnabled(); }));
  EXPECT_TRUE(onQueue([&] { return mirror->discardsLogs(); }));
}

}  // namespace
}  // namespace telemetry::core
