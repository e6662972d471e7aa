/*
 * Adds the crash details to the shared error log: processor ids, path, signal, exception texts,
 * threads, binaries and registers. Each method calls its DRTLAbstractErrorLog counterpart first,
 * then handles its own fields. Threads, binaries and the exception are records held by shared
 * pointer that write and compare themselves through the record helpers, while the register map is
 * converted here entry by entry.
 */
#include "telemetry/services/crashes/logs/DRTLAppleErrorLog.h"

#include "telemetry/core/Logs/DRTLArchiveValues.h"
#include "telemetry/services/crashes/logs/DRTLRecordSupport.h"

namespace telemetry::crashes {

DRTLJSON DRTLAppleErrorLog::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLAbstractErrorLog::serializeToDictionary();
  putIfSet(dictionary, "primaryArchitectureId", primaryArchitectureId);
  putIfSet(dictionary, "architectureVariantId", architectureVariantId);
  putIfSet(dictionary, "applicationPath", applicationPath);
  putIfSet(dictionary, "osExceptionType", osExceptionType);
  putIfSet(dictionary, "osExceptionCode", osExceptionCode);
  putIfSet(dictionary, "osExceptionAddress", osExceptionAddress);
  putIfSet(dictionary, "exceptionType", exceptionType);
  putIfSet(dictionary, "exceptionReason", exceptionReason);
  putIfSet(dictionary, "selectorRegisterValue", selectorRegisterValue);
  // Unset and empty differ: an unset list leaves its key out, while a list that is set but empty
  // is still written.
  if (threads) dictionary["threads"] = serializeRecords(*threads);
  if (binaries) dictionary["binaries"] = serializeRecords(*binaries);
  // The formatter returns an empty map when no thread crashed, so such a log gets an empty
  // "registers" object rather than no key.
  if (registers) {
    DRTLJSON object = DRTLJSON::object();
    for (const auto& [name, value] : *registers) object[name] = value;
    dictionary["registers"] = std::move(object);
  }
  if (exception) dictionary["exception"] = exception->serializeToDictionary();
  return dictionary;
}

bool DRTLAppleErrorLog::isValid() const {
  if (!DRTLAbstractErrorLog::isValid()) return false;
  // Names the first gap in this order. The formatter sets the three osException fields from the
  // signal, so a report without signal info stops at osExceptionType and the log is invalid.
  // architectureVariantId and the exception texts may be unset.
  const char* missing = !primaryArchitectureId ? "primaryArchitectureId"
                        : !applicationPath     ? "applicationPath"
                        : !osExceptionType     ? "osExceptionType"
                        : !osExceptionCode     ? "osExceptionCode"
                        : !osExceptionAddress  ? "osExceptionAddress"
                                               : nullptr;
  if (!missing) return true;
  core::logInvalidProperty(className(), missing);
  return false;
}

bool DRTLAppleErrorLog::isEqual(const core::DRTLAbstractLog* other) const {
  const auto* same = dynamic_cast<const DRTLAppleErrorLog*>(other);
  // Comparing shared pointers with == would compare addresses, so a log read back from an archive
  // would differ from its source. The record helpers are used for threads, binaries and the
  // exception for that reason; the register map holds plain strings and can use ==.
  return same && DRTLAbstractErrorLog::isEqual(other) && primaryArchitectureId == same->primaryArchitectureId &&
         architectureVariantId == same->architectureVariantId && applicationPath == same->applicationPath &&
         osExceptionType == same->osExceptionType && osExceptionCode == same->osExceptionCode &&
         osExceptionAddress == same->osExceptionAddress && exceptionType == same->exceptionType &&
         exceptionReason == same->exceptionReason && selectorRegisterValue == same->selectorRegisterValue &&
         sameRecords(threads, same->threads) && sameRecords(binaries, same->binaries) &&
         registers == same->registers && sameRecord(exception, same->exception);
}

void DRTLAppleErrorLog::encode(platform::KeyedArchiveEncoder& encoder) const {
  DRTLAbstractErrorLog::encode(encoder);
  encodeUnsigned(encoder, "primaryArchitectureId", primaryArchitectureId);
  encodeUnsigned(encoder, "architectureVariantId", architectureVariantId);
  core::encodeString(encoder, "applicationPath", applicationPath);
  core::encodeString(encoder, "osExceptionType", osExceptionType);
  core::encodeString(encoder, "osExceptionCode", osExceptionCode);
  core::encodeString(encoder, "osExceptionAddress", osExceptionAddress);
  core::encodeString(encoder, "exceptionType", exceptionType);
  core::encodeString(encoder, "exceptionReason", exceptionReason);
  core::encodeString(encoder, "selectorRegisterValue", selectorRegisterValue);
  encodeRecords(encoder, "threads", threads);
  encodeRecords(encoder, "binaries", binaries);
  // No key is written for unset registers, which lets decode tell them apart from an empty map.
  if (registers) {
    platform::Dictionary dictionary;
    for (const auto& [name, value] : *registers) dictionary[name] = platform::Value(value);
    encoder.encodeValue("registers", platform::Value(std::move(dictionary)));
  }
  if (exception) encoder.encodeObject("exception", exception);
}

void DRTLAppleErrorLog::decode(const platform::KeyedArchiveDecoder& decoder) {
  DRTLAbstractErrorLog::decode(decoder);
  primaryArchitectureId = decodeUnsigned(decoder, "primaryArchitectureId");
  architectureVariantId = decodeUnsigned(decoder, "architectureVariantId");
  applicationPath = core::decodeString(decoder, "applicationPath");
  osExceptionType = core::decodeString(decoder, "osExceptionType");
  osExceptionCode = core::decodeString(decoder, "osExceptionCode");
  osExceptionAddress = core::decodeString(decoder, "osExceptionAddress");
  exceptionType = core::decodeString(decoder, "exceptionType");
  exceptionReason = core::decodeString(decoder, "exceptionReason");
  selectorRegisterValue = core::decodeString(decoder, "selectorRegisterValue");
  threads = decodeRecords<DRTLThread>(decoder, "threads");
  binaries = decodeRecords<DRTLBinary>(decoder, "binaries");
  // Clears registers left from earlier use of the object, since the block below does not run when
  // the archive has no dictionary under this key.
  registers.reset();
  if (const platform::Dictionary* dictionary = decoder.value("registers").dictionary()) {
    registers.emplace();
    for (const auto& [name, value] : *dictionary) {
      // An entry whose value is not a string is skipped and the other registers are kept, so one
      // bad entry does not fail the whole log.
      if (value.isString()) (*registers)[name] = *value.string();
    }
  }
  exception = decodeRecord<DRTLException>(decoder, "exception");
}

}  // namespace telemetry::crashes
