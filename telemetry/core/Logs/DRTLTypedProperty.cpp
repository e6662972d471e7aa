/*
 * Serializes, compares and archives typed event properties. Each subclass method first runs the
 * base version, which handles the type and the name, and then adds its own value under the key
 * "value". Encode and decode of a class use the same keys and have to change together. String and
 * date values are optional and can be left out of the JSON, while boolean, long and double values
 * are written even when they are false or zero.
 */
#include "telemetry/core/Logs/DRTLTypedProperty.h"

#include "telemetry/core/Logs/DRTLArchiveValues.h"
#include "telemetry/core/Utility/DRTLSameClass.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {

DRTLJSON DRTLTypedProperty::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLJSON::object();
  if (type) dictionary["type"] = *type;
  if (name) dictionary["name"] = *name;
  return dictionary;
}

// A null argument compares unequal. The subclasses call this for the type check and then compare
// their values.
bool DRTLTypedProperty::isEqual(const DRTLTypedProperty* other) const { return other && type == other->type; }

void DRTLTypedProperty::encode(platform::KeyedArchiveEncoder& encoder) const {
  encodeString(encoder, "type", type);
  encodeString(encoder, "name", name);
}

void DRTLTypedProperty::decode(const platform::KeyedArchiveDecoder& decoder) {
  // The decoded result replaces the type set by the constructor, with no fallback to that default.
  type = decodeString(decoder, "type");
  name = decodeString(decoder, "name");
}

DRTLJSON DRTLStringTypedProperty::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLTypedProperty::serializeToDictionary();
  // An absent string leaves the key out, whereas an empty string is written as "".
  if (value) dictionary["value"] = *value;
  return dictionary;
}
bool DRTLStringTypedProperty::isEqual(const DRTLTypedProperty* other) const {
  // A null result stops the comparison before the value is read, so the value is only reached
  // through a pointer of this class.
  const auto* same = sameClass<DRTLStringTypedProperty>(other);
  return same && DRTLTypedProperty::isEqual(other) && value == same->value;
}
void DRTLStringTypedProperty::encode(platform::KeyedArchiveEncoder& encoder) const {
  DRTLTypedProperty::encode(encoder);
  encodeString(encoder, "value", value);
}
void DRTLStringTypedProperty::decode(const platform::KeyedArchiveDecoder& decoder) {
  DRTLTypedProperty::decode(decoder);
  value = decodeString(decoder, "value");
}

DRTLJSON DRTLBooleanTypedProperty::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLTypedProperty::serializeToDictionary();
  // Written without a check, because false is a real value here and not a sign of a missing one.
  dictionary["value"] = value;
  return dictionary;
}
bool DRTLBooleanTypedProperty::isEqual(const DRTLTypedProperty* other) const {
  const auto* same = sameClass<DRTLBooleanTypedProperty>(other);
  return same && DRTLTypedProperty::isEqual(other) && value == same->value;
}
void DRTLBooleanTypedProperty::encode(platform::KeyedArchiveEncoder& encoder) const {
  DRTLTypedProperty::encode(encoder);
  encoder.encodeValue("value", platform::Value(value));
}
void DRTLBooleanTypedProperty::decode(const platform::KeyedArchiveDecoder& decoder) {
  DRTLTypedProperty::decode(decoder);
  // A missing value, or one that is not a boolean, decodes as false, the same as the member's
  // default.
  value = decoder.value("value").booleanOr(false);
}

DRTLJSON DRTLDateTimeTypedProperty::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLTypedProperty::serializeToDictionary();
  // The JSON carries the date as ISO 8601 text. The archive goes through encodeDate and decodeDate
  // instead, so the two forms are not interchangeable.
  if (value) dictionary["value"] = DRTLUtility::dateToISO8601(*value);
  return dictionary;
}
bool DRTLDateTimeTypedProperty::isEqual(const DRTLTypedProperty* other) const {
  const auto* same = sameClass<DRTLDateTimeTypedProperty>(other);
  return same && DRTLTypedProperty::isEqual(other) && value == same->value;
}
void DRTLDateTimeTypedProperty::encode(platform::KeyedArchiveEncoder& encoder) const {
  DRTLTypedProperty::encode(encoder);
  encodeDate(encoder, "value", value);
}
void DRTLDateTimeTypedProperty::decode(const platform::KeyedArchiveDecoder& decoder) {
  DRTLTypedProperty::decode(decoder);
  value = decodeDate(decoder, "value");
}

DRTLJSON DRTLLongTypedProperty::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLTypedProperty::serializeToDictionary();
  // The value goes in as a 64-bit integer and does not pass through a double, which could not hold
  // every integer above 2^53 exactly.
  dictionary["value"] = value;
  return dictionary;
}
bool DRTLLongTypedProperty::isEqual(const DRTLTypedProperty* other) const {
  const auto* same = sameClass<DRTLLongTypedProperty>(other);
  return same && DRTLTypedProperty::isEqual(other) && value == same->value;
}
void DRTLLongTypedProperty::encode(platform::KeyedArchiveEncoder& encoder) const {
  DRTLTypedProperty::encode(encoder);
  encoder.encodeValue("value", platform::Value(value));
}
void DRTLLongTypedProperty::decode(const platform::KeyedArchiveDecoder& decoder) {
  DRTLTypedProperty::decode(decoder);
  // When no integer can be decoded the value becomes 0, so a reader cannot tell that case from a
  // stored 0.
  value = decodeInteger(decoder, "value").value_or(0);
}

DRTLJSON DRTLDoubleTypedProperty::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLTypedProperty::serializeToDictionary();
  dictionary["value"] = value;
  return dictionary;
}
bool DRTLDoubleTypedProperty::isEqual(const DRTLTypedProperty* other) const {
  const auto* same = sameClass<DRTLDoubleTypedProperty>(other);
  // The comparison is exact, with no tolerance: 0.1 + 0.2 does not equal 0.3, and a NaN does not
  // equal itself.
  return same && DRTLTypedProperty::isEqual(other) && value == same->value;
}
void DRTLDoubleTypedProperty::encode(platform::KeyedArchiveEncoder& encoder) const {
  DRTLTypedProperty::encode(encoder);
  encoder.encodeValue("value", platform::Value(value));
}
void DRTLDoubleTypedProperty::decode(const platform::KeyedArchiveDecoder& decoder) {
  DRTLTypedProperty::decode(decoder);
  // Falls back to 0 when there is no usable number, matching the member's default.
  value = decoder.value("value").realOr(0);
}

}  // namespace telemetry::core
