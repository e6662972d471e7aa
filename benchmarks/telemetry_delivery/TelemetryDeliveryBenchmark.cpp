// Logs from enqueueItem to a 200 from the loopback capture server, in batches
// of 50, against a plain libcurl loop posting the same (gzipped) bodies to
// the same server on a kept connection.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "benchmarks/BenchmarkSupport.h"
#include "telemetry/core/Channel/DRTLChannelGroupDefault.h"
#include "telemetry/core/Channel/DRTLLogContainer.h"
#include "telemetry/core/Utility/DRTLCompression.h"
#include "telemetry/core/Logs/DRTLLogWithProperties.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "tests/common/HttpCaptureServer.h"

namespace {

using namespace telemetry::core;

// Measures how fast logs reach an HTTP server on the same machine, through the whole channel
// pipeline and through bare libcurl. The pipeline benchmark enqueues a batch, then blocks on a
// counter that the channel notifies for each delivered log, so an iteration covers the full trip.
// The libcurl benchmark compresses one equal-sized batch beforehand and posts it again and again,
// which leaves little but the transfer. Both count logs, not requests, so their rates can be
// compared.
constexpr int kBatch = 50;

// A memory file system when there is one: a loaded disk's flush time would
// hide everything else.
void useScratchFolders() {
  // A static initializer, so the variables are set once, before the first benchmark creates
  // telemetry objects.
  static const bool done = [] {
    const std::filesystem::path& folder = bench::memoryScratchFolder("telemetry-delivery");
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    return true;
  }();
  (void)done;
}

std::shared_ptr<DRTLLogWithProperties> sampleLog(int index) {
  auto device = std::make_shared<DRTLDevice>();
  device->sdkName = "diraraded.linux";
  device->sdkVersion = "4.0.0";
  device->osName = "Debian GNU/Linux";
  device->osVersion = "12.0.0";
  device->locale = "en_US";
  device->timeZoneOffset = 60;
  device->appVersion = "1.0";
  device->appBuild = "1";
  auto log = std::make_shared<DRTLLogWithProperties>();
  log->type = "event";
  log->timestamp = platform::Date(std::chrono::milliseconds(1700000000000 + index));
  log->device = device;
  // The clip name repeats every 13 logs: index 20 gives "clip7".
  log->properties = std::map<std::string, std::string>{{"clip", "clip" + std::to_string(index % 13)}};
  return log;
}

// Counts delivered logs and lets the benchmark wait for a number.
class DeliveryCounter : public DRTLChannelDelegate {
 public:
  // The lock is needed because the benchmark thread may be reading the count in waitFor while the
  // channel reports a delivery.
  void channelDidSucceedSendingLog(DRTLChannelProtocol*, const std::shared_ptr<DRTLAbstractLog>&) override {
    std::lock_guard lock(mutex_);
    ++delivered_;
    condition_.notify_all();
  }
  // Takes a running total, not a batch size. The predicate is tested before sleeping, so
  // deliveries that finished earlier are not missed. After 60 seconds it returns without telling
  // the caller that the count was not reached.
  void waitFor(std::int64_t count) {
    std::unique_lock lock(mutex_);
    condition_.wait_for(lock, std::chrono::seconds(60), [&] { return delivered_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  std::int64_t delivered_ = 0;
};

void BM_PipelineEnqueueToDelivered(benchmark::State& state) {
  useScratchFolders();
  // Removes logs left by an earlier call before the channel group exists; leftovers would
  // otherwise be sent and counted too.
  DRTLUtility::deleteItemForPathComponent("Logs.sqlite");
  // Declared before the group, so it is destroyed after it and still answers while the group shuts
  // down.
  testing_support::HttpCaptureServer server;
  auto group = DRTLChannelGroupDefault::create(DRTLHttpClient::create(4, nullptr), "install-1", server.baseUrl());
  group->setAppSecret("secret");
  auto counter = std::make_shared<DeliveryCounter>();
  group->addDelegate(counter);
  auto unit = group->addChannelUnitWithConfiguration(DRTLChannelUnitConfiguration::defaultConfiguration("Bench"));
  std::int64_t expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) unit->enqueueItem(sampleLog(i), 1);
    // The counter is never reset, so the target grows with it: after the third batch it is 150.
    expected += kBatch;
    counter->waitFor(expected);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PipelineEnqueueToDelivered)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reporting the full size tells libcurl that the data was consumed; a smaller number would abort
// the transfer. Without a callback libcurl would print the response to standard output.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void BM_PlainCurlPostSameBodies(benchmark::State& state) {
  useScratchFolders();
  testing_support::HttpCaptureServer server;
  std::vector<std::shared_ptr<DRTLAbstractLog>> logs;
  for (int i = 0; i < kBatch; ++i) logs.push_back(sampleLog(i));
  // Serialized and compressed once, outside the loop, so the posts carry no such cost.
  const std::string body = *DRTLCompression::compressData(DRTLLogContainer("batch", logs).serializeLog());
  const std::string url = server.baseUrl() + "/logs?api-version=1.0.0";
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  // "Expect:" with no value removes that header, so libcurl does not wait for a 100 Continue
  // before sending the body.
  for (const char* header : {"Content-Type: application/json", "Content-Encoding: gzip", "Install-ID: install-1",
                             "App-Secret: secret", "Expect:"}) {
    headers = curl_slist_append(headers, header);
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps only the pointer, so the body must outlive the posts. The size is given because
  // gzip data can contain zero bytes, which would end a plain string early.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  // The same handle serves each post, which is what lets libcurl reuse the connection.
  for (auto _ : state) {
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        status != 200) {
      // The benchmark library expects the loop to be left after an error is set, hence the break.
      state.SkipWithError("a post was not answered with 200");
      break;
    }
  }
  // The handle refers to the header list without copying it, so the list is freed only after the
  // last post.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PlainCurlPostSameBodies)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
