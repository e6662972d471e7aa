/*
 * Turns two kinds of property-carrying logs into JSON, compares them, and moves them to and from a
 * keyed archive. Both build on the base log's output, but the first stores strings as one object
 * while the second stores typed values, each with its type name. serializeProperty supplies those
 * names, archivedProperty reuses them and unarchivedProperty maps them back, so the three have to
 * change together. Each decode resets properties before filling it, so nothing from an earlier
 * state of the object survives.
 */
#include "telemetry/core/Logs/DRTLLogWithProperties.h"

#include "telemetry/core/Logs/DRTLArchiveValues.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {

DRTLJSON DRTLLogWithProperties::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLAbstractLog::serializeToDictionary();
  // An absent map and an empty one both leave the key out of the JSON, although isEqual tells them
  // apart.
  if (properties && !properties->empty()) {
    DRTLJSON object = DRTLJSON::object();
    object.get_ref<DRTLJSON::object_t&>().reserve(properties->size());
    for (const auto& [key, value] : *properties) appendNewKey(object, key, value);  // a map's keys are unique
    appendNewKey(dictionary, "properties", std::move(object));
  }
  return dictionary;
}

bool DRTLLogWithProperties::isEqual(const DRTLAbstractLog* other) const {
  const auto* same = dynamic_cast<const DRTLLogWithProperties*>(other);
  return same && DRTLAbstractLog::isEqual(other) && properties == same->properties;
}

void DRTLLogWithProperties::encode(platform::KeyedArchiveEncoder& encoder) const {
  encodeKeysBeforeProperties(encoder);
  // An absent map writes no key here, which is how decode gets back an absent map rather than an
  // empty one.
  if (properties) encoder.encodeStrings("properties", *properties);
  encodeKeysAfterProperties(encoder);
}

void DRTLLogWithProperties::decode(const platform::KeyedArchiveDecoder& decoder) {
  DRTLAbstractLog::decode(decoder);
  properties.reset();
  if (const platform::Dictionary* dictionary = decoder.value("properties").dictionary()) {
    properties.emplace();
    for (const auto& [key, value] : *dictionary) {
      // A value that is not a string is skipped, and the other entries are still kept.
      if (value.isString()) (*properties)[key] = *value.string();
    }
  }
}

DRTLJSON DRTLCustomPropertiesLog::serializeProperty(const DRTLCustomPropertyValue& value) {
  DRTLJSON property = DRTLJSON::object();
  std::visit(
      [&](const auto& typed) {
        using T = std::decay_t<decltype(typed)>;
        // The branch is chosen at compile time from the stored alternative, so a bool is never
        // taken for a number. The last branch serves std::string; an alternative added to the
        // variant would land there too unless it gets a branch of its own.
        if constexpr (std::is_same_v<T, DRTLCustomPropertyClear>) {
          property["type"] = "clear";
        } else if constexpr (std::is_same_v<T, bool>) {
          property["type"] = "boolean";
          property["value"] = typed;
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
          property["type"] = "number";
          property["value"] = typed;
        } else if constexpr (std::is_same_v<T, platform::Date>) {
          property["type"] = "dateTime";
          property["value"] = DRTLUtility::dateToISO8601(typed);
        } else {
          property["type"] = "string";
          property["value"] = typed;
        }
      },
      value);
  return property;
}

DRTLJSON DRTLCustomPropertiesLog::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLAbstractLog::serializeToDictionary();
  // Unlike the string map above, an empty map still yields an empty array. A map holding "seats" =
  // 5 gives one element with type "number", value 5 and name "seats".
  if (properties) {
    DRTLJSON array = DRTLJSON::array();
    for (const auto& [key, value] : *properties) {
      DRTLJSON property = serializeProperty(value);
      property["name"] = key;
      array.push_back(std::move(property));
    }
    dictionary["properties"] = std::move(array);
  }
  return dictionary;
}

bool DRTLCustomPropertiesLog::isValid() const {
  if (!DRTLAbstractLog::isValid()) return false;
  // An absent map and an empty one are both invalid, since such a log would carry nothing. A
  // failure in the base check returns earlier, so this message is logged only when the base part
  // is valid.
  if (properties && !properties->empty()) return true;
  logInvalidProperty(className(), "properties");
  return false;
}

bool DRTLCustomPropertiesLog::isEqual(const DRTLAbstractLog* other) const {
  const auto* same = dynamic_cast<const DRTLCustomPropertiesLog*>(other);
  return same && DRTLAbstractLog::isEqual(other) && properties == same->properties;
}

namespace {

// One value as {"type": …, "value": …}; dates as reals, like every archived date.
platform::Value archivedProperty(const DRTLCustomPropertyValue& value) {
  // Only the type name is taken from the JSON form. The value comes from the variant itself,
  // because the JSON has already turned a date into text. A cleared property matches none of the
  // branches below and so gets no "value" key.
  DRTLJSON serialized = DRTLCustomPropertiesLog::serializeProperty(value);
  platform::Dictionary entry{{"type", platform::Value(serialized["type"].get<std::string>())}};
  if (const auto* date = std::get_if<platform::Date>(&value)) {
    entry["value"] = platform::Value(secondsSince1970(*date));
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    entry["value"] = platform::Value(*text);
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    entry["value"] = platform::Value(*flag);
  } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    entry["value"] = platform::Value(*integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    entry["value"] = platform::Value(*real);
  }
  return platform::Value(std::move(entry));
}

// The type name and the kind of the stored value must both fit; otherwise the result is empty and
// decode drops that one property. Integers and doubles share the name "number" and are told apart
// by the stored kind, so 5 comes back as std::int64_t and 2.5 as double.
std::optional<DRTLCustomPropertyValue> unarchivedProperty(const platform::Value& entry) {
  const std::string type = entry["type"].stringOr("");
  const platform::Value& value = entry["value"];
  if (type == "clear") return DRTLCustomPropertyClear{};
  if (type == "boolean" && value.isBoolean()) return *value.boolean();
  if (type == "number" && value.isInteger()) return *value.integer();
  if (type == "number" && value.isReal()) return *value.real();
  if (type == "dateTime" && value.isNumber()) return dateFromSecondsSince1970(*value.real());
  if (type == "string" && value.isString()) return *value.string();
  return std::nullopt;
}

}  // namespace

void DRTLCustomPropertiesLog::encode(platform::KeyedArchiveEncoder& encoder) const {
  DRTLAbstractLog::encode(encoder);
  encodeString(encoder, "customProperties", type);
  // An absent map writes no key, while an empty one writes an empty dictionary, so decode restores
  // the same state and isEqual still holds for this field.
  if (!properties) return;
  platform::Dictionary dictionary;
  for (const auto& [key, value] : *properties) dictionary[key] = archivedProperty(value);
  encoder.encodeValue("properties", platform::Value(std::move(dictionary)));
}

void DRTLCustomPropertiesLog::decode(const platform::KeyedArchiveDecoder& decoder) {
  DRTLAbstractLog::decode(decoder);
  // The key must match the one used in encode. Without an archived value, type keeps what it held
  // after the base decode.
  if (auto archivedType = decodeString(decoder, "customProperties")) type = archivedType;
  properties.reset();
  if (const platform::Dictionary* dictionary = decoder.value("properties").dictionary()) {
    properties.emplace();
    for (const auto& [key, entry] : *dictionary) {
      if (auto value = unarchivedProperty(entry)) (*properties)[key] = std::move(*value);
    }
  }
}

}  // namespace telemetry::core
