/*
 * The overrides here call the base and add the optional name to its JSON, validity check,
 * comparison and archive. Encode and decode share one key, so they must change together. The page
 * and start-session logs only narrow the comparison to their own type.
 */
#include "telemetry/services/analytics/DRTLLogWithNameAndProperties.h"

#include "telemetry/core/Logs/DRTLArchiveValues.h"

namespace telemetry::analytics {

core::DRTLJSON DRTLLogWithNameAndProperties::serializeToDictionary() const {
  core::DRTLJSON dictionary = DRTLLogWithProperties::serializeToDictionary();
  if (name) dictionary["name"] = *name;
  return dictionary;
}

bool DRTLLogWithNameAndProperties::isValid() const {
  if (!DRTLLogWithProperties::isValid()) return false;
  if (name) return true;
  core::logInvalidProperty(className(), "name");
  return false;
}

bool DRTLLogWithNameAndProperties::isEqual(const core::DRTLAbstractLog* other) const {
  // A null or unnamed log makes the cast null, so the comparison ends in false before the base is
  // asked.
  const auto* same = dynamic_cast<const DRTLLogWithNameAndProperties*>(other);
  return same && DRTLLogWithProperties::isEqual(other) && name == same->name;
}

void DRTLLogWithNameAndProperties::encode(platform::KeyedArchiveEncoder& encoder) const {
  DRTLLogWithProperties::encode(encoder);
  core::encodeString(encoder, "name", name);
}

void DRTLLogWithNameAndProperties::decode(const platform::KeyedArchiveDecoder& decoder) {
  DRTLLogWithProperties::decode(decoder);
  name = core::decodeString(decoder, "name");
}

// The named log's comparison accepts whatever derives from it; the extra cast refuses a non-page
// log even when name and properties match.
bool DRTLPageLog::isEqual(const core::DRTLAbstractLog* other) const {
  return dynamic_cast<const DRTLPageLog*>(other) && DRTLLogWithNameAndProperties::isEqual(other);
}

bool DRTLStartSessionLog::isEqual(const core::DRTLAbstractLog* other) const {
  return dynamic_cast<const DRTLStartSessionLog*>(other) && DRTLAbstractLog::isEqual(other);
}

}  // namespace telemetry::analytics
