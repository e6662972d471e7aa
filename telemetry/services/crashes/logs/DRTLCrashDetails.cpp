/*
 * Turns the nested parts of an error log into JSON and archive entries and back, and compares and
 * checks them. A thread owns frames and perhaps an exception, an exception owns frames and inner
 * exceptions, and the record helpers carry each call down this tree. The JSON and archive keys are
 * shared, so they have to be changed in both directions at once. Validity checks look at one
 * record and do not descend into its children.
 */
#include "telemetry/services/crashes/logs/DRTLCrashDetails.h"

#include "telemetry/core/Logs/DRTLArchiveValues.h"
#include "telemetry/services/crashes/logs/DRTLRecordSupport.h"

namespace telemetry::crashes {

using core::decodeInteger;
using core::decodeString;
using core::encodeInteger;
using core::encodeString;

// Stack frame

DRTLJSON DRTLStackFrame::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLJSON::object();
  // A thread frame built by the log formatter sets just address and code, and a frame of its
  // exception just the address; the remaining keys are then left out.
  putIfSet(dictionary, "address", address);
  putIfSet(dictionary, "code", code);
  putIfSet(dictionary, "className", declaringClassName);
  putIfSet(dictionary, "methodName", methodName);
  putIfSet(dictionary, "lineNumber", lineNumber);
  putIfSet(dictionary, "fileName", fileName);
  return dictionary;
}

bool DRTLStackFrame::isEqual(const DRTLStackFrame* other) const {
  // A null argument gives false. The parameter is already a frame pointer, so no cast is needed as
  // in the log classes.
  return other && address == other->address && code == other->code &&
         declaringClassName == other->declaringClassName && methodName == other->methodName &&
         lineNumber == other->lineNumber && fileName == other->fileName;
}

void DRTLStackFrame::encode(platform::KeyedArchiveEncoder& encoder) const {
  encodeString(encoder, "address", address);
  encodeString(encoder, "code", code);
  encodeString(encoder, "className", declaringClassName);
  encodeString(encoder, "methodName", methodName);
  encodeInteger(encoder, "lineNumber", lineNumber);
  encodeString(encoder, "fileName", fileName);
}

void DRTLStackFrame::decode(const platform::KeyedArchiveDecoder& decoder) {
  address = decodeString(decoder, "address");
  code = decodeString(decoder, "code");
  // The archive key is "className" while the member is declaringClassName; encode and the JSON use
  // the same key.
  declaringClassName = decodeString(decoder, "className");
  methodName = decodeString(decoder, "methodName");
  lineNumber = decodeInteger(decoder, "lineNumber");
  fileName = decodeString(decoder, "fileName");
}

// Exception

DRTLJSON DRTLException::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLJSON::object();
  putIfSet(dictionary, "type", type);
  putIfSet(dictionary, "message", message);
  putIfSet(dictionary, "stackTrace", stackTrace);
  putIfSet(dictionary, "wrapperSdkName", wrapperSdkName);
  if (frames) dictionary["frames"] = serializeRecords(*frames);
  // Inner exceptions are written in the same way, level by level. The tree must not contain a
  // cycle, or this would not end.
  if (innerExceptions) dictionary["innerExceptions"] = serializeRecords(*innerExceptions);
  return dictionary;
}

bool DRTLException::isValid() const {
  // Unset frames and an empty list both count as missing, and testing for unset first keeps
  // empty() from being called on an unset optional. An exception with neither type nor frames is
  // reported for its type alone.
  const char* missing = !type ? "type" : (!frames || frames->empty()) ? "frames" : nullptr;
  if (!missing) return true;
  core::logInvalidProperty(className(), missing);
  return false;
}

bool DRTLException::isEqual(const DRTLException* other) const {
  // Frames and inner exceptions are compared through the record helper, as pointer equality would
  // fail for two separately built copies.
  return other && type == other->type && wrapperSdkName == other->wrapperSdkName && message == other->message &&
         sameRecords(frames, other->frames) && sameRecords(innerExceptions, other->innerExceptions) &&
         stackTrace == other->stackTrace;
}

void DRTLException::encode(platform::KeyedArchiveEncoder& encoder) const {
  encodeString(encoder, "type", type);
  encodeString(encoder, "message", message);
  encodeString(encoder, "stackTrace", stackTrace);
  encodeRecords(encoder, "frames", frames);
  encodeRecords(encoder, "innerExceptions", innerExceptions);
  encodeString(encoder, "wrapperSdkName", wrapperSdkName);
}

void DRTLException::decode(const platform::KeyedArchiveDecoder& decoder) {
  type = decodeString(decoder, "type");
  message = decodeString(decoder, "message");
  stackTrace = decodeString(decoder, "stackTrace");
  frames = decodeRecords<DRTLStackFrame>(decoder, "frames");
  // Each inner exception is decoded by this same method, so the nesting comes back as it was
  // archived.
  innerExceptions = decodeRecords<DRTLException>(decoder, "innerExceptions");
  wrapperSdkName = decodeString(decoder, "wrapperSdkName");
}

// Thread

DRTLJSON DRTLThread::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLJSON::object();
  putIfSet(dictionary, "id", threadId);
  putIfSet(dictionary, "name", name);
  if (frames) dictionary["frames"] = serializeRecords(*frames);
  if (exception) dictionary["exception"] = exception->serializeToDictionary();
  return dictionary;
}

bool DRTLThread::isValid() const {
  // The logged name is the member's, "threadId", although the key in JSON and archive is "id".
  // Thread number 0 counts as set. A thread without frames fails here, but
  // DRTLAppleErrorLog::isValid does not ask its threads, so the log holding it can still be valid.
  const char* missing = !threadId ? "threadId" : (!frames || frames->empty()) ? "frames" : nullptr;
  if (!missing) return true;
  core::logInvalidProperty(className(), missing);
  return false;
}

bool DRTLThread::isEqual(const DRTLThread* other) const {
  return other && threadId == other->threadId && name == other->name && sameRecords(frames, other->frames) &&
         sameRecord(exception, other->exception);
}

void DRTLThread::encode(platform::KeyedArchiveEncoder& encoder) const {
  encodeInteger(encoder, "id", threadId);
  encodeString(encoder, "name", name);
  encodeRecords(encoder, "frames", frames);
  // The exception is optional: the formatter gives one to the crashed thread alone, and for other
  // threads no key is written.
  if (exception) encoder.encodeObject("exception", exception);
}

void DRTLThread::decode(const platform::KeyedArchiveDecoder& decoder) {
  threadId = decodeInteger(decoder, "id");
  name = decodeString(decoder, "name");
  frames = decodeRecords<DRTLStackFrame>(decoder, "frames");
  exception = decodeRecord<DRTLException>(decoder, "exception");
}

// Binary

DRTLJSON DRTLBinary::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLJSON::object();
  putIfSet(dictionary, "id", binaryId);
  putIfSet(dictionary, "startAddress", startAddress);
  putIfSet(dictionary, "endAddress", endAddress);
  putIfSet(dictionary, "name", name);
  putIfSet(dictionary, "path", path);
  putIfSet(dictionary, "architecture", architecture);
  putIfSet(dictionary, "primaryArchitectureId", primaryArchitectureId);
  putIfSet(dictionary, "architectureVariantId", architectureVariantId);
  return dictionary;
}

bool DRTLBinary::isValid() const {
  // Reports the first gap by member name, so a missing id is logged as "binaryId", not "id". The
  // architecture and the two numeric ids may be unset without failing the check.
  const char* missing = !binaryId       ? "binaryId"
                        : !startAddress ? "startAddress"
                        : !endAddress   ? "endAddress"
                        : !name         ? "name"
                        : !path         ? "path"
                                        : nullptr;
  if (!missing) return true;
  core::logInvalidProperty(className(), missing);
  return false;
}

bool DRTLBinary::isEqual(const DRTLBinary* other) const {
  // The addresses are text and are compared as text: 0x1000 padded to 8 digits is not equal to the
  // same address padded to 16.
  return other && binaryId == other->binaryId && startAddress == other->startAddress &&
         endAddress == other->endAddress && name == other->name && path == other->path &&
         architecture == other->architecture && primaryArchitectureId == other->primaryArchitectureId &&
         architectureVariantId == other->architectureVariantId;
}

void DRTLBinary::encode(platform::KeyedArchiveEncoder& encoder) const {
  encodeString(encoder, "id", binaryId);
  encodeString(encoder, "startAddress", startAddress);
  encodeString(encoder, "endAddress", endAddress);
  encodeString(encoder, "name", name);
  encodeString(encoder, "path", path);
  encodeString(encoder, "architecture", architecture);
  // The two processor ids are unsigned 64-bit values, so they go through the unsigned helpers here
  // and in decode; the two sides must stay paired.
  encodeUnsigned(encoder, "primaryArchitectureId", primaryArchitectureId);
  encodeUnsigned(encoder, "architectureVariantId", architectureVariantId);
}

void DRTLBinary::decode(const platform::KeyedArchiveDecoder& decoder) {
  binaryId = decodeString(decoder, "id");
  startAddress = decodeString(decoder, "startAddress");
  endAddress = decodeString(decoder, "endAddress");
  name = decodeString(decoder, "name");
  path = decodeString(decoder, "path");
  architecture = decodeString(decoder, "architecture");
  primaryArchitectureId = decodeUnsigned(decoder, "primaryArchitectureId");
  architectureVariantId = decodeUnsigned(decoder, "architectureVariantId");
}

}  // namespace telemetry::crashes
