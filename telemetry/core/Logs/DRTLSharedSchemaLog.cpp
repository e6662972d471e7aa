/*
 * Builds the Shared Schema JSON of a log, checks its required fields, compares it and archives it.
 * The JSON starts from a fresh ordered dictionary instead of the base log's, so the order of the
 * calls sets the order of the keys. The archive does include the base fields, along with members
 * the JSON leaves out, so a stored log can be restored in full before it is serialized.
 */
#include "telemetry/core/Logs/DRTLSharedSchemaLog.h"

#include "telemetry/core/Logs/DRTLArchiveValues.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {

DRTLJSON DRTLSharedSchemaLog::serializeToDictionary() const {
  DRTLOrderedDictionary dictionary;
  if (ver) dictionary.setObject(*ver, "ver");
  if (name) dictionary.setObject(*name, "name");
  if (timestamp) dictionary.setObject(DRTLUtility::dateToISO8601(*timestamp), "time");
  if (iKey) dictionary.setObject(*iKey, "iKey");
  if (flags != 0) dictionary.setObject(flags, "flags");
  if (ext) dictionary.setObject(ext->serializeToDictionary(), "ext");
  if (data) {
    // The data part may return no dictionary, and then the key is left out even though data is
    // set. The ext part has no such case and is written whenever it is set.
    if (std::optional<DRTLOrderedDictionary> part = data->serializeToDictionary()) dictionary.setObject(part->json(), "data");
  }
  return dictionary.json();
}

bool DRTLSharedSchemaLog::isValid() const {
  // Only the first missing field is reported: with ver and name both absent, the log names just
  // "ver".
  const char* missing = !timestamp ? "timestamp" : !ver ? "ver" : !name ? "name" : nullptr;
  if (!missing) return true;
  logInvalidProperty(className(), missing);
  return false;
}

bool DRTLSharedSchemaLog::isEqual(const DRTLAbstractLog* other) const {
  const auto* same = dynamic_cast<const DRTLSharedSchemaLog*>(other);
  if (!same || !DRTLAbstractLog::isEqual(other)) return false;
  // The parts are compared by content, not by pointer. Two absent parts are equal; a part absent
  // here but present in the other log is not.
  const bool extEqual = (!ext && !same->ext) || (ext && ext->isEqual(same->ext.get()));
  const bool dataEqual = (!data && !same->data) || (data && data->isEqual(same->data.get()));
  return ver == same->ver && name == same->name && popSample == same->popSample && iKey == same->iKey &&
         flags == same->flags && cV == same->cV && extEqual && dataEqual;
}

void DRTLSharedSchemaLog::encode(platform::KeyedArchiveEncoder& encoder) const {
  DRTLAbstractLog::encode(encoder);
  encodeString(encoder, "ver", ver);
  encodeString(encoder, "name", name);
  encoder.encodeValue("popSample", platform::Value(popSample));
  encodeString(encoder, "iKey", iKey);
  encoder.encodeValue("flags", platform::Value(flags));
  encodeString(encoder, "cV", cV);
  encoder.encodeObject("ext", ext);
  encoder.encodeObject("data", data);
}

void DRTLSharedSchemaLog::decode(const platform::KeyedArchiveDecoder& decoder) {
  DRTLAbstractLog::decode(decoder);
  ver = decodeString(decoder, "ver");
  name = decodeString(decoder, "name");
  popSample = decoder.value("popSample").realOr(0);
  iKey = decodeString(decoder, "iKey");
  flags = decodeInteger(decoder, "flags").value_or(0);
  cV = decodeString(decoder, "cV");
  // Both pointers are cleared first, so a part that is absent or fails to decode ends up null
  // instead of keeping an old object, and the rest of the log is still restored.
  ext.reset();
  data.reset();
  if (decoder.contains("ext")) {
    if (auto decoded = decoder.decodeObjectAs<DRTLCSExtensions>("ext"); decoded.ok()) ext = std::move(*decoded);
  }
  if (decoder.contains("data")) {
    if (auto decoded = decoder.decodeObjectAs<DRTLCSData>("data"); decoded.ok()) data = std::move(*decoded);
  }
}

}  // namespace telemetry::core
