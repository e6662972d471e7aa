/*
 * Drives the JSON form, the archive, comparison and validation of the wrapper and device records
 * from tables that pair a key with a pointer to a member. Each operation walks the table and
 * reaches the field through that pointer, so a new field needs a member and one table row rather
 * than a change in each method. The device versions handle the wrapper's fields through the base
 * class first and then their own. A further list of key names tells which device fields must be
 * present.
 */
#include "telemetry/core/Context/DRTLDevice.h"

#include <iterator>

#include "telemetry/core/Logs/DRTLArchiveValues.h"
#include "telemetry/core/DRTLLogger.h"

namespace telemetry::core {
namespace {

using StringField = std::optional<std::string> DRTLWrapperSdk::*;
using DeviceStringField = std::optional<std::string> DRTLDevice::*;

// The same key names the field in the JSON and in the archive.
struct NamedField {
  const char* key;
  StringField field;
};

// Row order is the key order of the JSON. Renaming a key also changes the archive key, so values
// archived under the old name would no longer be found.
constexpr NamedField kWrapperFields[] = {
    {"wrapperSdkVersion", &DRTLWrapperSdk::wrapperSdkVersion},
    {"wrapperSdkName", &DRTLWrapperSdk::wrapperSdkName},
    {"wrapperRuntimeVersion", &DRTLWrapperSdk::wrapperRuntimeVersion},
    {"ziraUpdateReleaseLabel", &DRTLWrapperSdk::ziraUpdateReleaseLabel},
    {"ziraUpdateDeploymentKey", &DRTLWrapperSdk::ziraUpdateDeploymentKey},
    {"ziraUpdatePackageHash", &DRTLWrapperSdk::ziraUpdatePackageHash},
};

// The device's own fields in wire order; integers are the two null entries.
struct DeviceField {
  const char* key;
  // Exactly one of text and number is set in each row. The loops test text and otherwise use
  // number unchecked, so a row with neither would dereference a null member pointer.
  DeviceStringField text;
  std::optional<std::int64_t> DRTLDevice::*number;
};

constexpr DeviceField kDeviceFields[] = {
    {"sdkName", &DRTLDevice::sdkName, nullptr},
    {"sdkVersion", &DRTLDevice::sdkVersion, nullptr},
    {"model", &DRTLDevice::model, nullptr},
    {"oemName", &DRTLDevice::oemName, nullptr},
    {"osName", &DRTLDevice::osName, nullptr},
    {"osVersion", &DRTLDevice::osVersion, nullptr},
    {"osBuild", &DRTLDevice::osBuild, nullptr},
    {"osApiLevel", nullptr, &DRTLDevice::osApiLevel},
    {"locale", &DRTLDevice::locale, nullptr},
    {"timeZoneOffset", nullptr, &DRTLDevice::timeZoneOffset},
    {"screenSize", &DRTLDevice::screenSize, nullptr},
    {"appVersion", &DRTLDevice::appVersion, nullptr},
    {"carrierName", &DRTLDevice::carrierName, nullptr},
    {"carrierCountry", &DRTLDevice::carrierCountry, nullptr},
    {"appBuild", &DRTLDevice::appBuild, nullptr},
    {"appNamespace", &DRTLDevice::appNamespace, nullptr},
};

// The other eight device fields may be missing without making the record invalid. Each name must
// equal a key in kDeviceFields, since isValid finds no row for a misspelt one and so would not
// check it.
constexpr const char* kRequiredDeviceFields[] = {"sdkName",  "sdkVersion",     "osName",     "osVersion",
                                                 "locale",   "timeZoneOffset", "appVersion", "appBuild"};

// Present means set: an empty string counts, and so does the number 0.
bool isPresent(const DRTLDevice& device, const DeviceField& field) {
  return field.text ? (device.*field.text).has_value() : (device.*field.number).has_value();
}

}  // namespace

void logInvalidProperty(const std::string& className, const std::string& property) {
  DRTLLogVerbose(className + ": \"" + property + "\" is not valid.");
}

DRTLWrapperSdk::DRTLWrapperSdk(std::optional<std::string> version, std::optional<std::string> name,
                               std::optional<std::string> runtimeVersion, std::optional<std::string> releaseLabel,
                               std::optional<std::string> deploymentKey, std::optional<std::string> packageHash)
    : wrapperSdkVersion(std::move(version)),
      wrapperSdkName(std::move(name)),
      wrapperRuntimeVersion(std::move(runtimeVersion)),
      ziraUpdateReleaseLabel(std::move(releaseLabel)),
      ziraUpdateDeploymentKey(std::move(deploymentKey)),
      ziraUpdatePackageHash(std::move(packageHash)) {}

DRTLJSON DRTLWrapperSdk::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLJSON::object();
  for (const NamedField& field : kWrapperFields) {
    // A field set to an empty string is still written; only an unset one leaves its key out. The
    // table must hold no key twice, because appendNewKey does not look for an earlier one.
    if (this->*field.field) appendNewKey(dictionary, field.key, *(this->*field.field));
  }
  return dictionary;
}

// An unset field equals only another unset field, not an empty string. Only wrapper fields are
// compared here, so a plain wrapper can equal a device, while the same question asked of the
// device gives false.
bool DRTLWrapperSdk::isEqual(const DRTLWrapperSdk* other) const {
  if (!other) return false;
  for (const NamedField& field : kWrapperFields) {
    if (this->*field.field != other->*field.field) return false;
  }
  return true;
}

void DRTLWrapperSdk::encode(platform::KeyedArchiveEncoder& encoder) const {
  for (const NamedField& field : kWrapperFields) encodeString(encoder, field.key, this->*field.field);
}

void DRTLWrapperSdk::decode(const platform::KeyedArchiveDecoder& decoder) {
  // Each field is assigned, so whatever the object held before is replaced.
  for (const NamedField& field : kWrapperFields) this->*field.field = decodeString(decoder, field.key);
}

DRTLJSON DRTLDevice::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLWrapperSdk::serializeToDictionary();
  // The ordered object is stored as a vector, so reserving once avoids moving entries as it grows.
  // With two wrapper fields set, it makes room for 2 + 16 = 18 entries.
  dictionary.get_ref<DRTLJSON::object_t&>().reserve(dictionary.size() + std::size(kDeviceFields));
  // The device's keys differ from the wrapper's.
  for (const DeviceField& field : kDeviceFields) {
    // This check is what allows the optionals to be dereferenced below.
    if (!isPresent(*this, field)) continue;
    if (field.text) {
      appendNewKey(dictionary, field.key, *(this->*field.text));
    } else {
      appendNewKey(dictionary, field.key, *(this->*field.number));
    }
  }
  return dictionary;
}

// Stops at the first missing field and logs only that one, in the order of kRequiredDeviceFields.
// A record lacking both osName and locale reports osName.
bool DRTLDevice::isValid() const {
  if (!DRTLWrapperSdk::isValid()) return false;
  for (const char* required : kRequiredDeviceFields) {
    for (const DeviceField& field : kDeviceFields) {
      // Compared as string_view, since comparing the two char pointers would compare addresses and
      // not text.
      if (std::string_view(field.key) == required && !isPresent(*this, field)) {
        logInvalidProperty(className(), required);
        return false;
      }
    }
  }
  return true;
}

bool DRTLDevice::isEqual(const DRTLWrapperSdk* other) const {
  // The cast gives null for a null argument and for a plain wrapper, so both count as unequal.
  const auto* device = dynamic_cast<const DRTLDevice*>(other);
  if (!device || !DRTLWrapperSdk::isEqual(other)) return false;
  for (const DeviceField& field : kDeviceFields) {
    if (field.text ? this->*field.text != device->*field.text : this->*field.number != device->*field.number) {
      return false;
    }
  }
  return true;
}

void DRTLDevice::encode(platform::KeyedArchiveEncoder& encoder) const {
  // The wrapper's fields share one archive with the device's, which works because no key occurs in
  // both tables; decode reads them back the same way.
  DRTLWrapperSdk::encode(encoder);
  for (const DeviceField& field : kDeviceFields) {
    if (field.text) {
      encodeString(encoder, field.key, this->*field.text);
    } else {
      encodeInteger(encoder, field.key, this->*field.number);
    }
  }
}

void DRTLDevice::decode(const platform::KeyedArchiveDecoder& decoder) {
  DRTLWrapperSdk::decode(decoder);
  for (const DeviceField& field : kDeviceFields) {
    if (field.text) {
      this->*field.text = decodeString(decoder, field.key);
    } else {
      this->*field.number = decodeInteger(decoder, field.key);
    }
  }
}

}  // namespace telemetry::core
