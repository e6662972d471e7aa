/*
 * Gives the base log its JSON and archive forms, its validity and equality checks, and its locked
 * token set. JSON text is made from the virtual serializeToDictionary and then serializeJSON,
 * while archives go through the two halves of encode and come back through decode. The target
 * tokens appear in neither form and play no part in equality.
 */
#include "telemetry/core/Logs/DRTLAbstractLog.h"

#include "telemetry/core/Logs/DRTLArchiveValues.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace telemetry::core {

std::optional<std::string> serializeJSON(const DRTLJSON& value, bool prettyPrint) {
  try {
    // The strict handler throws on invalid UTF-8, and the catch turns that into none, so one bad
    // string cannot throw through the sender.
    return value.dump(prettyPrint ? 2 : -1, ' ', false, DRTLJSON::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

DRTLJSON DRTLAbstractLog::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLJSON::object();
  dictionary.get_ref<DRTLJSON::object_t&>().reserve(8);  // these six and a subclass's part
  // The order of these calls is the key order of the output, so moving one changes the wire
  // format.
  if (type) appendNewKey(dictionary, "type", *type);
  if (timestamp) appendNewKey(dictionary, "timestamp", DRTLUtility::dateToISO8601(*timestamp));
  if (sid) appendNewKey(dictionary, "sid", *sid);
  if (distributionGroupId) appendNewKey(dictionary, "distributionGroupId", *distributionGroupId);
  if (userId) appendNewKey(dictionary, "userId", *userId);
  if (device) appendNewKey(dictionary, "device", device->serializeToDictionary());
  return dictionary;
}

std::optional<std::string> DRTLAbstractLog::serializeLogWithPrettyPrinting(bool prettyPrint) const {
  // The dictionary call is virtual, so a subclass's fields are included without overriding this
  // method.
  return serializeJSON(serializeToDictionary(), prettyPrint);
}

bool DRTLAbstractLog::isValid() const {
  // Only the first problem is named, in the order type, timestamp, device; a device that is
  // present but invalid is reported the same way as a missing one.
  const char* missing = !type ? "type" : !timestamp ? "timestamp" : (!device || !device->isValid()) ? "device" : nullptr;
  if (!missing) return true;
  logInvalidProperty(className(), missing);
  return false;
}

bool DRTLAbstractLog::isEqual(const DRTLAbstractLog* other) const {
  if (!other) return false;
  // Two missing devices count as equal; if only one side has a device, the logs differ.
  const bool devicesEqual = (!device && !other->device) || (device && device->isEqual(other->device.get()));
  return tag == other->tag && type == other->type && timestamp == other->timestamp && sid == other->sid &&
         distributionGroupId == other->distributionGroupId && userId == other->userId && devicesEqual;
}

std::optional<std::set<std::string>> DRTLAbstractLog::transmissionTargetTokens() const {
  std::lock_guard lock(tokensMutex_);
  return transmissionTargetTokens_;
}

void DRTLAbstractLog::setTransmissionTargetTokens(std::optional<std::set<std::string>> tokens) {
  std::lock_guard lock(tokensMutex_);
  transmissionTargetTokens_ = std::move(tokens);
}

void DRTLAbstractLog::addTransmissionTargetToken(const std::string& token) {
  std::lock_guard lock(tokensMutex_);
  // A log with no set yet starts from an empty one, and adding a token it already has changes
  // nothing.
  std::set<std::string> copy = transmissionTargetTokens_.value_or(std::set<std::string>());
  copy.insert(token);
  transmissionTargetTokens_ = std::move(copy);
}

// In key order, as the archive lays them out: it then writes them straight through.
void DRTLAbstractLog::encode(platform::KeyedArchiveEncoder& encoder) const {
  encodeKeysBeforeProperties(encoder);
  encodeKeysAfterProperties(encoder);
}

void DRTLAbstractLog::encodeKeysBeforeProperties(platform::KeyedArchiveEncoder& encoder) const {
  encoder.encodeObject("device", device);
  encodeString(encoder, "distributionGroupId", distributionGroupId);
}

void DRTLAbstractLog::encodeKeysAfterProperties(platform::KeyedArchiveEncoder& encoder) const {
  encodeString(encoder, "sid", sid);
  encodeDate(encoder, "timestamp", timestamp);
  encodeString(encoder, "type", type);
  encodeString(encoder, "userId", userId);
}

void DRTLAbstractLog::decode(const platform::KeyedArchiveDecoder& decoder) {
  // Every field is overwritten, so a key that is absent clears whatever the object held before.
  type = decodeString(decoder, "type");
  timestamp = decodeDate(decoder, "timestamp");
  sid = decodeString(decoder, "sid");
  distributionGroupId = decodeString(decoder, "distributionGroupId");
  userId = decodeString(decoder, "userId");
  device.reset();
  if (decoder.contains("device")) {
    // A device that does not decode leaves the pointer null and the rest of the log intact;
    // isValid then reports the log as lacking a device.
    if (auto decoded = decoder.decodeObjectAs<DRTLDevice>("device"); decoded.ok()) device = std::move(*decoded);
  }
}

}  // namespace telemetry::core
