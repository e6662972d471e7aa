/*
 * Represents one HTTP request together with its retry state. The constructor fixes the final body
 * and headers, compressing larger bodies. On a failed attempt, startRetryTimer picks a delay,
 * schedules the given event and counts the retry; hasReachedMaxRetries tells when the intervals
 * are used up. The timer and the count are guarded by mutex_.
 */
#include "telemetry/core/Ingestion/DRTLHttpCall.h"

#include <random>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/text/AsciiCase.h"
#include "telemetry/core/Utility/DRTLCompression.h"
#include "telemetry/core/DRTLLogger.h"

namespace telemetry::core {

DRTLRandomSource defaultRandomSource() {
  return [](std::uint64_t bound) {
    // One generator per thread, so drawing a number needs no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // The range includes both ends, hence bound - 1; bound must be at least 1.
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(generator);
  };
}

DRTLHttpCall::DRTLHttpCall(std::string url, std::string method, const DRTLHttpHeaders& headers,
                           const std::optional<std::string>& data, std::vector<double> retryIntervals,
                           bool compressionEnabled, DRTLHttpRequestCompletionHandler completionHandler)
    : url(std::move(url)),
      method(std::move(method)),
      headers(headers),
      data(data),
      retryIntervals(std::move(retryIntervals)),
      completionHandler(std::move(completionHandler)) {
  // Inside this body plain `data` is the parameter, the uncompressed input; the member is reached
  // through `this`.
  if (compressionEnabled && data && data->size() >= kDRTLMinimumCompressionLength) {
    // A failed compression sends the body plain, without the encoding header.
    if (std::optional<std::string> compressed = DRTLCompression::compressData(data)) {
      this->data = std::move(compressed);
      this->headers["Content-Encoding"] = "gzip";
    }
  }
  if (data) {
    bool hasContentType = false;
    // Names are compared without case, so a caller's "content-type" is kept and no second header
    // is added.
    for (const auto& [name, value] : this->headers) {
      hasContentType = hasContentType || platform::asciiEqualsIgnoringCase(name, "Content-Type");
    }
    if (!hasContentType) this->headers["Content-Type"] = "application/json";
  }
}

bool DRTLHttpCall::hasReachedMaxRetries() {
  std::lock_guard lock(mutex_);
  // With three intervals this turns true once the third retry is scheduled; with none it is true
  // from the start.
  return static_cast<std::size_t>(retryCount_) >= retryIntervals.size();
}

int DRTLHttpCall::retryCount() {
  std::lock_guard lock(mutex_);
  return retryCount_;
}

void DRTLHttpCall::resetRetry() {
  std::lock_guard lock(mutex_);
  if (timer_) timer_->invalidate();
  timer_.reset();
  retryCount_ = 0;
}

// Gives half the interval plus a random part below that half, in milliseconds. An interval of 10 s
// gives a half of 5000 and a delay from 5000 to 9999.
std::int64_t DRTLHttpCall::delayForRetryCount(int count, const DRTLRandomSource& random) const {
  if (count < 0 || static_cast<std::size_t>(count) >= retryIntervals.size()) return 0;
  const auto half = static_cast<std::int64_t>(retryIntervals[static_cast<std::size_t>(count)] * 1e9 * 0.5 / 1e6);
  // Intervals under 2 ms truncate to a half of 0, which must not reach the modulo below.
  if (half <= 0) return 0;
  return half + static_cast<std::int64_t>(random(static_cast<std::uint64_t>(half)) % static_cast<std::uint64_t>(half));
}

void DRTLHttpCall::startRetryTimer(std::int64_t statusCode, std::optional<std::uint32_t> retryAfterMs,
                                   std::function<void()> event, const DRTLRandomSource& random) {
  std::lock_guard lock(mutex_);
  // A given retryAfterMs replaces the computed delay. The count is raised only at the end, so the
  // first retry uses interval 0.
  const std::int64_t delay = retryAfterMs ? *retryAfterMs : delayForRetryCount(retryCount_, random);
  // Replaces a pending timer, so the call keeps at most one.
  if (timer_) timer_->invalidate();
  timer_ = platform::Timer::scheduled(platform::DispatchQueue::global(), std::chrono::milliseconds(delay),
                                      platform::Timer::Mode::OneShot, std::move(event));
  // Logged once the timer runs, so the line marks a scheduled retry.
  DRTLLogWarning("Call attempt #" + std::to_string(retryCount_) + " failed with status code: " +
                 std::to_string(statusCode) + ", it will be retried in " + std::to_string(delay) + " ms.");
  ++retryCount_;
}

}  // namespace telemetry::core
