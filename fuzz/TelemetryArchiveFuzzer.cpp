// Stored telemetry logs and texts read back from disk or the network: keyed
// archives, ISO 8601 dates, JSON bodies and the server's retry delay must
// never crash, and whatever unarchives must archive again, or be refused as a
// value the archive cannot hold (the reader takes characters XML cannot carry,
// which the writer refuses with a clear error).

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/plist/KeyedArchive.h"
#include "telemetry/core/Logs/DRTLAbstractLog.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/core/Ingestion/DRTLHttpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using telemetry::core::DRTLUtility;
  if (auto object = DRTLUtility::unarchiveKeyedData(text)) {
    const platform::Result<std::string> archived = platform::archivedData(*object);
    if (!archived.ok() &&
        !archived.error().is(platform::kKeyedArchiveErrorDomain, platform::KeyedArchiveErrorCode::UnsupportedValue)) {
      std::abort();
    }
    if (auto log = std::dynamic_pointer_cast<telemetry::core::DRTLAbstractLog>(object)) {
      (void)log->serializeLogWithPrettyPrinting(true);
      (void)log->isValid();
    }
  }
  if (auto date = DRTLUtility::dateFromISO8601(text)) {
    if (DRTLUtility::dateToISO8601(*date) != text) std::abort();
  }
  (void)DRTLUtility::prettyPrintJson(text);
  if (auto delay = telemetry::core::parseRetryAfterMs(text); delay && *delay > telemetry::core::kDRTLMaxRetryAfterMs) {
    std::abort();
  }
  return 0;
}
