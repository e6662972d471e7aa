/*
 * Holds one process-wide HTTP client behind a lock, and passes wrapper log messages on to the SDK
 * logger.
 */
#include "telemetry/core/Services/DRTLDependencyConfiguration.h"

#include <mutex>

namespace telemetry::core {
namespace {

std::mutex& dependencyMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<DRTLHttpClientProtocol>& injectedClient() {
  // Never destroyed: workers reach it during exit. Guarded by dependencyMutex().
  static auto& client = *new std::shared_ptr<DRTLHttpClientProtocol>;
  return client;
}

}  // namespace

std::shared_ptr<DRTLHttpClientProtocol> DRTLDependencyConfiguration::httpClient() {
  std::lock_guard lock(dependencyMutex());
  // Returns a copy of the shared pointer, so a client in use stays alive if another thread
  // replaces it. The result is null until one is set.
  return injectedClient();
}

void DRTLDependencyConfiguration::setHttpClient(std::shared_ptr<DRTLHttpClientProtocol> httpClient) {
  std::lock_guard lock(dependencyMutex());
  // Passing null removes the injected client.
  injectedClient() = std::move(httpClient);
}

void DRTLWrapperLogger::DRTLWrapperLog(const DRTLLogMessageProvider& message, const std::string& tag, int level) {
  DRTLLogger::logMessage(message, level, tag, __FILE__, __func__, __LINE__);
}

}  // namespace telemetry::core
