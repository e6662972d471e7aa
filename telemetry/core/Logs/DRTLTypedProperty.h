/*
 * Declares a base property and one subclass for each kind of value: string, boolean, date, long
 * and double. Callers can hold any of them through the base class, since serializing, comparing,
 * encoding and decoding are all virtual. Each subclass constructor sets the type name that ends up
 * in the JSON, and each subclass adds a value member of its own.
 */
#pragma once
// Typed event properties: a name, a type name and one typed value. Equality
// looks at the type and the value only (a long never equals a double), never
// at the name. Plain values used on one thread at a time.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/plist/KeyedArchive.h"
#include "telemetry/core/Context/DRTLDevice.h"

namespace telemetry::core {

// Holds the parts shared by all kinds. It has no value, so its JSON has at most the type and the
// name.
class DRTLTypedProperty : public platform::Archivable {
 public:
  // Unset in a plain base object; the subclass constructors fill it in. It stays a public member,
  // so code that changes it also changes the JSON and the result of isEqual.
  std::optional<std::string> type;
  std::optional<std::string> name;

  virtual DRTLJSON serializeToDictionary() const;
  // Takes the base class so that properties of different kinds can be compared; the overrides then
  // return false.
  virtual bool isEqual(const DRTLTypedProperty* other) const;

  std::string className() const override { return "DRTLTypedProperty"; }
  void encode(platform::KeyedArchiveEncoder& encoder) const override;
  // Virtual so that decoding through a base reference also restores the subclass's value. An
  // override has to call the base version, or type and name are not read.
  virtual void decode(const platform::KeyedArchiveDecoder& decoder);
};

class DRTLStringTypedProperty : public DRTLTypedProperty {
 public:
  DRTLStringTypedProperty() { type = "string"; }
  // None means no value was given, which differs from an empty string both in the JSON and in
  // isEqual.
  std::optional<std::string> value;

  DRTLJSON serializeToDictionary() const override;
  bool isEqual(const DRTLTypedProperty* other) const override;
  std::string className() const override { return "DRTLStringTypedProperty"; }
  void encode(platform::KeyedArchiveEncoder& encoder) const override;
  void decode(const platform::KeyedArchiveDecoder& decoder) override;
};

class DRTLBooleanTypedProperty : public DRTLTypedProperty {
 public:
  DRTLBooleanTypedProperty() { type = "boolean"; }
  // Has no unset state: a property that was never assigned serializes as false.
  bool value = false;

  DRTLJSON serializeToDictionary() const override;
  bool isEqual(const DRTLTypedProperty* other) const override;
  std::string className() const override { return "DRTLBooleanTypedProperty"; }
  void encode(platform::KeyedArchiveEncoder& encoder) const override;
  void decode(const platform::KeyedArchiveDecoder& decoder) override;
};

class DRTLDateTimeTypedProperty : public DRTLTypedProperty {
 public:
  DRTLDateTimeTypedProperty() { type = "dateTime"; }
  // None until assigned, and then the JSON has no "value" key.
  std::optional<platform::Date> value;

  DRTLJSON serializeToDictionary() const override;
  bool isEqual(const DRTLTypedProperty* other) const override;
  std::string className() const override { return "DRTLDateTimeTypedProperty"; }
  void encode(platform::KeyedArchiveEncoder& encoder) const override;
  void decode(const platform::KeyedArchiveDecoder& decoder) override;
};

class DRTLLongTypedProperty : public DRTLTypedProperty {
 public:
  // Differs from the name used for doubles, so 1 as a long and 1.0 as a double stay distinct in
  // the JSON.
  DRTLLongTypedProperty() { type = "long"; }
  std::int64_t value = 0;

  DRTLJSON serializeToDictionary() const override;
  bool isEqual(const DRTLTypedProperty* other) const override;
  std::string className() const override { return "DRTLLongTypedProperty"; }
  void encode(platform::KeyedArchiveEncoder& encoder) const override;
  void decode(const platform::KeyedArchiveDecoder& decoder) override;
};

class DRTLDoubleTypedProperty : public DRTLTypedProperty {
 public:
  DRTLDoubleTypedProperty() { type = "double"; }
  double value = 0;

  DRTLJSON serializeToDictionary() const override;
  bool isEqual(const DRTLTypedProperty* other) const override;
  std::string className() const override { return "DRTLDoubleTypedProperty"; }
  void encode(platform::KeyedArchiveEncoder& encoder) const override;
  void decode(const platform::KeyedArchiveDecoder& decoder) override;
};

}  // namespace telemetry::core
