/*
 * Turns the extension parts and the data of a log into JSON dictionaries, compares them, and
 * writes them to and reads them from keyed archives. Each part handles its own fields, and the
 * container walks its parts through one table of slots, except when decoding, where every part
 * needs its concrete type. Free-form property trees pass through a pair of recursive converters
 * between JSON and platform values. Absent fields are left out of the JSON, and a part with
 * nothing to show drops out of the container's dictionary.
 */
#include "telemetry/core/Utility/DRTLCSExtensions.h"

#include "telemetry/core/Logs/DRTLArchiveValues.h"
#include "telemetry/core/Utility/DRTLSameClass.h"

namespace telemetry::core {
namespace {

// Only an absent value is skipped; a present but empty string is still written.
void addIfSet(DRTLJSON& dictionary, const char* key, const std::optional<std::string>& value) {
  if (value) dictionary[key] = *value;
}

// Turns an empty dictionary into none, which is how a part tells its container to leave out its
// key.
std::optional<DRTLJSON> unlessEmpty(DRTLJSON dictionary) {
  if (dictionary.empty()) return std::nullopt;
  return dictionary;
}

// Both absent, or both present and equal by `equal`.
template <typename T, typename Equal>
bool bothAbsentOr(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b, Equal equal) {
  // With at least one side absent, the answer is true only when the other is absent too, so the
  // dereferences below always have two objects.
  if (!a || !b) return !a && !b;
  return equal(*a, *b);
}

// Property trees compare as dictionaries: key order does not count.
bool sameTree(const std::optional<DRTLJSON>& a, const std::optional<DRTLJSON>& b) {
  if (!a || !b) return !a && !b;
  // Converting to nlohmann::json sorts the keys at every level, so {"a":1,"b":2} equals
  // {"b":2,"a":1}. The order of array elements still counts.
  return nlohmann::json(*a) == nlohmann::json(*b);
}

}  // namespace

// Converts depth first. Nulls inside objects and arrays are dropped, so the result can be smaller
// than the input, and a null at the root gives a default Value.
platform::Value propertyListFromJSON(const DRTLJSON& json) {
  switch (json.type()) {
    case DRTLJSON::value_t::object: {
      platform::Dictionary dictionary;
      for (const auto& [key, value] : json.items()) {
        // A null member loses its key as well: {"a":null,"b":1} becomes {"b":1}.
        if (!value.is_null()) dictionary[key] = propertyListFromJSON(value);
      }
      return platform::Value(std::move(dictionary));
    }
    case DRTLJSON::value_t::array: {
      platform::Array array;
      for (const auto& value : json) {
        // Later elements move up when a null is skipped: [1,null,2] becomes [1,2].
        if (!value.is_null()) array.push_back(propertyListFromJSON(value));
      }
      return platform::Value(std::move(array));
    }
    case DRTLJSON::value_t::string: return platform::Value(json.get<std::string>());
    case DRTLJSON::value_t::boolean: return platform::Value(json.get<bool>());
    case DRTLJSON::value_t::number_integer: return platform::Value(json.get<std::int64_t>());
    case DRTLJSON::value_t::number_unsigned: {
      const auto number = json.get<std::uint64_t>();
      // Platform integers are signed 64-bit here. 9223372036854775807 still fits and stays exact;
      // 9223372036854775808 and above become a double, which may round the number.
      return number <= static_cast<std::uint64_t>(INT64_MAX) ? platform::Value(static_cast<std::int64_t>(number))
                                                              : platform::Value(static_cast<double>(number));
    }
    case DRTLJSON::value_t::number_float: return platform::Value(json.get<double>());
    // Reached for null and for the JSON kinds without a case above, such as binary.
    default: return {};
  }
}

// The way back from propertyListFromJSON. It does not restore everything: dropped nulls stay gone,
// and an unsigned number returns as a signed integer or, when it was too large, as a real.
DRTLJSON jsonFromPropertyList(const platform::Value& value) {
  switch (value.type()) {
    case platform::Value::Type::Dictionary: {
      DRTLJSON object = DRTLJSON::object();
      for (const auto& [key, entry] : *value.dictionary()) object[key] = jsonFromPropertyList(entry);
      return object;
    }
    case platform::Value::Type::Array: {
      DRTLJSON array = DRTLJSON::array();
      for (const auto& entry : *value.array()) array.push_back(jsonFromPropertyList(entry));
      return array;
    }
    case platform::Value::Type::String: return *value.string();
    case platform::Value::Type::Integer: return *value.integer();
    case platform::Value::Type::Real: return *value.real();
    case platform::Value::Type::Boolean: return *value.boolean();
    // A platform value of any other type becomes JSON null, and inside a dictionary or array it
    // keeps its key or position.
    default: return nullptr;
  }
}

std::optional<DRTLJSON> DRTLProtocolExtension::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLJSON::object();
  // A present but empty list is written as [], which is enough to keep the whole part in the
  // output.
  if (ticketKeys) dictionary["ticketKeys"] = *ticketKeys;
  addIfSet(dictionary, "devMake", devMake);
  addIfSet(dictionary, "devModel", devModel);
  return unlessEmpty(std::move(dictionary));
}
bool DRTLProtocolExtension::isEqual(const DRTLCSExtensionPart* other) const {
  // A null from sameClass ends the comparison as unequal, before any field is read. The other
  // parts compare in the same way.
  const auto* same = sameClass<DRTLProtocolExtension>(other);
  return same && ticketKeys == same->ticketKeys && devMake == same->devMake && devModel == same->devModel;
}
void DRTLProtocolExtension::encode(platform::KeyedArchiveEncoder& encoder) const {
  // An empty list is archived as an empty array and an absent one not at all, so decode can tell
  // the two apart.
  if (ticketKeys) {
    platform::Array keys(ticketKeys->begin(), ticketKeys->end());
    encoder.encodeValue("ticketKeys", platform::Value(std::move(keys)));
  }
  encodeString(encoder, "devMake", devMake);
  encodeString(encoder, "devModel", devModel);
}
void DRTLProtocolExtension::decode(const platform::KeyedArchiveDecoder& decoder) {
  // Clears keys left from earlier use, since the archive may hold none.
  ticketKeys.reset();
  if (const platform::Array* keys = decoder.value("ticketKeys").array()) {
    // Created before the loop, so an archived empty array comes back as an empty list rather than
    // as none.
    ticketKeys.emplace();
    for (const auto& key : *keys) {
      // Elements that are not strings are skipped without failing the decode: ["a",5,"b"] gives
      // "a" and "b".
      if (key.isString()) ticketKeys->push_back(*key.string());
    }
  }
  devMake = decodeString(decoder, "devMake");
  devModel = decodeString(decoder, "devModel");
}

std::optional<DRTLJSON> DRTLAppExtension::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLJSON::object();
  // The field appId goes under "id", both here and in the archive; encode and decode have to agree
  // on that key.
  addIfSet(dictionary, "id", appId);
  addIfSet(dictionary, "ver", ver);
  addIfSet(dictionary, "name", name);
  addIfSet(dictionary, "locale", locale);
  addIfSet(dictionary, "userId", userId);
  return unlessEmpty(std::move(dictionary));
}
bool DRTLAppExtension::isEqual(const DRTLCSExtensionPart* other) const {
  const auto* same = sameClass<DRTLAppExtension>(other);
  return same && appId == same->appId && ver == same->ver && name == same->name && locale == same->locale &&
         userId == same->userId;
}
void DRTLAppExtension::encode(platform::KeyedArchiveEncoder& encoder) const {
  encodeString(encoder, "id", appId);
  encodeString(encoder, "ver", ver);
  encodeString(encoder, "name", name);
  encodeString(encoder, "locale", locale);
  encodeString(encoder, "userId", userId);
}
void DRTLAppExtension::decode(const platform::KeyedArchiveDecoder& decoder) {
  appId = decodeString(decoder, "id");
  ver = decodeString(decoder, "ver");
  name = decodeString(decoder, "name");
  locale = decodeString(decoder, "locale");
  userId = decodeString(decoder, "userId");
}

std::optional<DRTLJSON> DRTLNetExtension::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLJSON::object();
  addIfSet(dictionary, "provider", provider);
  return unlessEmpty(std::move(dictionary));
}
bool DRTLNetExtension::isEqual(const DRTLCSExtensionPart* other) const {
  const auto* same = sameClass<DRTLNetExtension>(other);
  return same && provider == same->provider;
}
void DRTLNetExtension::encode(platform::KeyedArchiveEncoder& encoder) const {
  encodeString(encoder, "provider", provider);
}
void DRTLNetExtension::decode(const platform::KeyedArchiveDecoder& decoder) {
  provider = decodeString(decoder, "provider");
}

std::optional<DRTLJSON> DRTLMetadataExtension::serializeToDictionary() const {
  // Metadata that is not a JSON object counts as absent here, so the container writes no key for
  // it.
  if (!metadata || !metadata->is_object()) return std::nullopt;
  return unlessEmpty(*metadata);
}
bool DRTLMetadataExtension::isEqual(const DRTLCSExtensionPart* other) const {
  const auto* same = sameClass<DRTLMetadataExtension>(other);
  return same && sameTree(metadata, same->metadata);
}
void DRTLMetadataExtension::encode(platform::KeyedArchiveEncoder& encoder) const {
  // The tree is archived under the single key "root". Its nulls are lost on the way, so metadata
  // {"a":null} decodes as {} and no longer compares equal to the original.
  if (metadata) encoder.encodeValue("root", propertyListFromJSON(*metadata));
}
void DRTLMetadataExtension::decode(const platform::KeyedArchiveDecoder& decoder) {
  metadata.reset();
  // A missing root, or one that is not a dictionary, leaves metadata absent.
  if (decoder.value("root").isDictionary()) metadata = jsonFromPropertyList(decoder.value("root"));
}

std::optional<DRTLJSON> DRTLUserExtension::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLJSON::object();
  addIfSet(dictionary, "localId", localId);
  addIfSet(dictionary, "locale", locale);
  return unlessEmpty(std::move(dictionary));
}
bool DRTLUserExtension::isEqual(const DRTLCSExtensionPart* other) const {
  const auto* same = sameClass<DRTLUserExtension>(other);
  return same && localId == same->localId && locale == same->locale;
}
void DRTLUserExtension::encode(platform::KeyedArchiveEncoder& encoder) const {
  encodeString(encoder, "localId", localId);
  encodeString(encoder, "locale", locale);
}
void DRTLUserExtension::decode(const platform::KeyedArchiveDecoder& decoder) {
  localId = decodeString(decoder, "localId");
  locale = decodeString(decoder, "locale");
}

std::optional<DRTLJSON> DRTLDeviceExtension::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLJSON::object();
  addIfSet(dictionary, "localId", localId);
  return unlessEmpty(std::move(dictionary));
}
bool DRTLDeviceExtension::isEqual(const DRTLCSExtensionPart* other) const {
  const auto* same = sameClass<DRTLDeviceExtension>(other);
  return same && localId == same->localId;
}
void DRTLDeviceExtension::encode(platform::KeyedArchiveEncoder& encoder) const {
  encodeString(encoder, "localId", localId);
}
void DRTLDeviceExtension::decode(const platform::KeyedArchiveDecoder& decoder) {
  localId = decodeString(decoder, "localId");
}

std::optional<DRTLJSON> DRTLOSExtension::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLJSON::object();
  addIfSet(dictionary, "name", name);
  addIfSet(dictionary, "ver", ver);
  return unlessEmpty(std::move(dictionary));
}
bool DRTLOSExtension::isEqual(const DRTLCSExtensionPart* other) const {
  const auto* same = sameClass<DRTLOSExtension>(other);
  return same && name == same->name && ver == same->ver;
}
void DRTLOSExtension::encode(platform::KeyedArchiveEncoder& encoder) const {
  encodeString(encoder, "name", name);
  encodeString(encoder, "ver", ver);
}
void DRTLOSExtension::decode(const platform::KeyedArchiveDecoder& decoder) {
  name = decodeString(decoder, "name");
  ver = decodeString(decoder, "ver");
}

std::optional<DRTLJSON> DRTLSDKExtension::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLJSON::object();
  addIfSet(dictionary, "libVer", libVer);
  addIfSet(dictionary, "epoch", epoch);
  // Zero stands for unset in the JSON: a part with seq 0 and no strings gives no dictionary at
  // all.
  if (seq != 0) dictionary["seq"] = seq;
  addIfSet(dictionary, "installId", installId);
  return unlessEmpty(std::move(dictionary));
}
bool DRTLSDKExtension::isEqual(const DRTLCSExtensionPart* other) const {
  const auto* same = sameClass<DRTLSDKExtension>(other);
  return same && libVer == same->libVer && epoch == same->epoch && seq == same->seq && installId == same->installId;
}
void DRTLSDKExtension::encode(platform::KeyedArchiveEncoder& encoder) const {
  encodeString(encoder, "libVer", libVer);
  encodeString(encoder, "epoch", epoch);
  // Unlike in the JSON, seq is archived even when it is 0.
  encoder.encodeValue("seq", platform::Value(seq));
  encodeString(encoder, "installId", installId);
}
void DRTLSDKExtension::decode(const platform::KeyedArchiveDecoder& decoder) {
  libVer = decodeString(decoder, "libVer");
  epoch = decodeString(decoder, "epoch");
  // An archive without a readable seq gives 0, the value that the JSON leaves out.
  seq = decodeInteger(decoder, "seq").value_or(0);
  installId = decodeString(decoder, "installId");
}

std::optional<DRTLJSON> DRTLLocExtension::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLJSON::object();
  addIfSet(dictionary, "tz", tz);
  return unlessEmpty(std::move(dictionary));
}
bool DRTLLocExtension::isEqual(const DRTLCSExtensionPart* other) const {
  const auto* same = sameClass<DRTLLocExtension>(other);
  return same && tz == same->tz;
}
void DRTLLocExtension::encode(platform::KeyedArchiveEncoder& encoder) const { encodeString(encoder, "tz", tz); }
void DRTLLocExtension::decode(const platform::KeyedArchiveDecoder& decoder) { tz = decodeString(decoder, "tz"); }

std::optional<DRTLOrderedDictionary> DRTLCSData::serializeToDictionary() const {
  // Only absent or non-object properties give none. An empty object gives an empty dictionary,
  // unlike in the extension parts.
  if (!properties || !properties->is_object()) return std::nullopt;
  DRTLOrderedDictionary dictionary;
  // These two keys are set first so that they lead the ordered result: properties in the order z,
  // baseData, baseType come out as baseType, baseData, z.
  for (const char* first : {"baseType", "baseData"}) {
    if (properties->contains(first)) dictionary.setObject((*properties)[first], first);
  }
  // Passes over baseType and baseData a second time with the same values; their lead depends on
  // setObject keeping the place of a key that is set again.
  for (const auto& [key, value] : properties->items()) dictionary.setObject(value, key);
  return dictionary;
}
bool DRTLCSData::isEqual(const DRTLCSData* other) const { return other && sameTree(properties, other->properties); }
void DRTLCSData::encode(platform::KeyedArchiveEncoder& encoder) const {
  if (properties) encoder.encodeValue("root", propertyListFromJSON(*properties));
}
void DRTLCSData::decode(const platform::KeyedArchiveDecoder& decoder) {
  properties.reset();
  // As with metadata, any root other than a dictionary leaves properties absent.
  if (decoder.value("root").isDictionary()) properties = jsonFromPropertyList(decoder.value("root"));
}

// The one table behind serializing, validating, comparing and encoding: the key used in JSON and
// archive, the field name for the log message, and the part itself. Its order is the order in
// which keys are added to the JSON and parts are validated. A new extension needs an entry here
// and a matching line in decode, which does not use the table.
std::vector<DRTLCSExtensions::Slot> DRTLCSExtensions::slots() const {
  return {{"metadata", "metadataExt", metadataExt}, {"protocol", "protocolExt", protocolExt},
          {"user", "userExt", userExt},             {"device", "deviceExt", deviceExt},
          {"os", "osExt", osExt},                   {"app", "appExt", appExt},
          {"net", "netExt", netExt},                {"sdk", "sdkExt", sdkExt},
          {"loc", "locExt", locExt}};
}

DRTLJSON DRTLCSExtensions::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLJSON::object();
  for (const Slot& slot : slots()) {
    if (!slot.part) continue;
    // A part that is present but has nothing to serialize is left out like an absent one. With an
    // OS name "X" and an app part without fields, the result is {"os":{"name":"X"}}; with no parts
    // at all it is {}, never none.
    if (std::optional<DRTLJSON> part = slot.part->serializeToDictionary()) dictionary[slot.key] = std::move(*part);
  }
  return dictionary;
}

bool DRTLCSExtensions::isValid() const {
  for (const Slot& slot : slots()) {
    // An absent part is valid. The first invalid one is logged by its field name and ends the
    // check, so later parts are not examined.
    if (slot.part && !slot.part->isValid()) {
      logInvalidProperty(className(), slot.fieldName);
      return false;
    }
  }
  return true;
}

bool DRTLCSExtensions::isEqual(const DRTLCSExtensions* other) const {
  if (!other) return false;
  // Both lists come from the same fixed table, so index i names the same extension on each side
  // and the sizes are equal.
  const std::vector<Slot> mine = slots(), theirs = other->slots();
  for (std::size_t i = 0; i < mine.size(); ++i) {
    if (!bothAbsentOr(mine[i].part, theirs[i].part,
                      [](const DRTLCSExtensionPart& a, const DRTLCSExtensionPart& b) { return a.isEqual(&b); })) {
      return false;
    }
  }
  return true;
}

void DRTLCSExtensions::encode(platform::KeyedArchiveEncoder& encoder) const {
  // An absent part is passed to the encoder as a null pointer, under the same key that decode
  // looks up.
  for (const Slot& slot : slots()) encoder.encodeObject(slot.key, slot.part.get());
}

namespace {

// Gives null both for a key that is not in the archive and for a part that fails to decode, so one
// unreadable part does not keep the others from loading.
template <typename T>
std::shared_ptr<T> decodePart(const platform::KeyedArchiveDecoder& decoder, const char* key) {
  if (!decoder.contains(key)) return nullptr;
  auto part = decoder.decodeObjectAs<T>(key);
  return part.ok() ? std::move(*part) : nullptr;
}

}  // namespace

// Every field is assigned, so parts held before are replaced, by null where the archive has none.
// The concrete types are spelled out because a slot knows only the base class, and each key must
// equal the one in slots().
void DRTLCSExtensions::decode(const platform::KeyedArchiveDecoder& decoder) {
  metadataExt = decodePart<DRTLMetadataExtension>(decoder, "metadata");
  protocolExt = decodePart<DRTLProtocolExtension>(decoder, "protocol");
  userExt = decodePart<DRTLUserExtension>(decoder, "user");
  deviceExt = decodePart<DRTLDeviceExtension>(decoder, "device");
  osExt = decodePart<DRTLOSExtension>(decoder, "os");
  appExt = decodePart<DRTLAppExtension>(decoder, "app");
  netExt = decodePart<DRTLNetExtension>(decoder, "net");
  sdkExt = decodePart<DRTLSDKExtension>(decoder, "sdk");
  locExt = decodePart<DRTLLocExtension>(decoder, "loc");
}

}  // namespace telemetry::core
