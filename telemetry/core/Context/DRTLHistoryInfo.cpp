/*
 * Turns history entries into keyed archive fields and back. Each derived entry first calls the
 * DRTLHistoryInfo version for the time, then handles its own value. Encode and decode must keep
 * the same key strings, or histories already stored lose that field.
 */
#include "telemetry/core/Context/DRTLHistoryInfo.h"

#include "telemetry/core/Logs/DRTLArchiveValues.h"

namespace telemetry::core {

void DRTLHistoryInfo::encode(platform::KeyedArchiveEncoder& encoder) const {
  encodeDate(encoder, "timestampKey", timestamp);
}
void DRTLHistoryInfo::decode(const platform::KeyedArchiveDecoder& decoder) {
  timestamp = decodeDate(decoder, "timestampKey");
}

void DRTLSessionHistoryInfo::encode(platform::KeyedArchiveEncoder& encoder) const {
  DRTLHistoryInfo::encode(encoder);
  encodeString(encoder, "sessionIdKey", sessionId);
}
void DRTLSessionHistoryInfo::decode(const platform::KeyedArchiveDecoder& decoder) {
  DRTLHistoryInfo::decode(decoder);
  sessionId = decodeString(decoder, "sessionIdKey");
}

void DRTLUserIdHistoryInfo::encode(platform::KeyedArchiveEncoder& encoder) const {
  DRTLHistoryInfo::encode(encoder);
  encodeString(encoder, "userIdKey", userId);
}
void DRTLUserIdHistoryInfo::decode(const platform::KeyedArchiveDecoder& decoder) {
  DRTLHistoryInfo::decode(decoder);
  userId = decodeString(decoder, "userIdKey");
}

void DRTLDeviceHistoryInfo::encode(platform::KeyedArchiveEncoder& encoder) const {
  DRTLHistoryInfo::encode(encoder);
  encoder.encodeObject("deviceKey", device);
}
void DRTLDeviceHistoryInfo::decode(const platform::KeyedArchiveDecoder& decoder) {
  DRTLHistoryInfo::decode(decoder);
  // Cleared first so that an object decoded into twice cannot keep its old device. A missing key
  // or a device that fails to decode leaves null while the timestamp stays, so users of an entry
  // must expect a null device.
  device.reset();
  if (decoder.contains("deviceKey")) {
    if (auto decoded = decoder.decodeObjectAs<DRTLDevice>("deviceKey"); decoded.ok()) device = std::move(*decoded);
  }
}

}  // namespace telemetry::core
