/*
 * Adds an error id and an exception to what the base log writes, checks, compares and restores.
 * Each operation runs the base class version first and then handles these two fields.
 */
#include "telemetry/services/crashes/logs/DRTLHandledErrorLog.h"

#include "telemetry/core/Logs/DRTLArchiveValues.h"
#include "telemetry/services/crashes/logs/DRTLRecordSupport.h"

namespace telemetry::crashes {

DRTLJSON DRTLHandledErrorLog::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLLogWithProperties::serializeToDictionary();
  putIfSet(dictionary, "id", errorId);
  // Without an exception the key is left out, not written as null.
  if (exception) dictionary["exception"] = exception->serializeToDictionary();
  return dictionary;
}

bool DRTLHandledErrorLog::isValid() const {
  if (!DRTLLogWithProperties::isValid()) return false;
  // Just the first gap is reported: with both fields unset, "errorId" is named.
  const char* missing = !errorId ? "errorId" : !exception ? "exception" : nullptr;
  if (!missing) return true;
  core::logInvalidProperty(className(), missing);
  return false;
}

bool DRTLHandledErrorLog::isEqual(const core::DRTLAbstractLog* other) const {
  // The cast gives null for a null argument or another log type, and the result is then false.
  const auto* same = dynamic_cast<const DRTLHandledErrorLog*>(other);
  return same && DRTLLogWithProperties::isEqual(other) && errorId == same->errorId &&
         sameRecord(exception, same->exception);
}

void DRTLHandledErrorLog::encode(platform::KeyedArchiveEncoder& encoder) const {
  DRTLLogWithProperties::encode(encoder);
  core::encodeString(encoder, "id", errorId);
  if (exception) encoder.encodeObject("exception", exception);
}

void DRTLHandledErrorLog::decode(const platform::KeyedArchiveDecoder& decoder) {
  DRTLLogWithProperties::decode(decoder);
  // These keys must stay the same as in encode, or archived logs lose the fields.
  errorId = core::decodeString(decoder, "id");
  exception = decodeRecord<DRTLException>(decoder, "exception");
}

}  // namespace telemetry::crashes
