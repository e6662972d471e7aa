/*
 * Reads a property-list value as the type a caller asks for, and reports a mismatch as nullopt, a
 * fallback, false or a shared none value. The accessors branch on type() or on a null pointer from
 * the typed getters before touching storage_. Since type() is just the index of the variant, the
 * Type enumerators must stay in the same order as the alternatives of storage_.
 */
#include "platform/plist/Value.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace platform {

std::optional<Date> Value::date() const {
  if (const Date* d = std::get_if<Date>(&storage_)) return *d;
  return std::nullopt;
}

std::optional<std::int64_t> Value::integer() const {
  switch (type()) {
    case Type::Integer:
      return std::get<std::int64_t>(storage_);
    case Type::Boolean:
      return std::get<bool>(storage_) ? 1 : 0;
    case Type::Real: {
      double r = std::get<double>(storage_);
      // NaN fails both range checks below and would otherwise reach the cast, which is undefined
      // for it.
      if (std::isnan(r)) return 0;
      // Saturate: a cast of an out-of-range double is undefined behaviour.
      if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
      // The upper literal has no exact double and becomes 2^63, the first value that does not fit,
      // hence >= there. -2^63 is exact, so <= returns what the cast would.
      if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(r);
    }
    default:
      return std::nullopt;
  }
}

std::optional<bool> Value::boolean() const {
  switch (type()) {
    case Type::Boolean:
      return std::get<bool>(storage_);
    case Type::Integer:
      return std::get<std::int64_t>(storage_) != 0;
    case Type::Real:
      // Nothing is truncated first: 0.5 reads as true here although integer() gives 0 for it.
      return std::get<double>(storage_) != 0.0;
    default:
      return std::nullopt;
  }
}

std::string Value::stringOr(std::string_view fallback) const {
  if (const std::string* s = string()) return *s;
  return std::string(fallback);
}

// Lookups can be chained: a missing outer key yields none, and indexing none yields none again. A
// found reference lives only as long as its entry.
const Value& Value::operator[](std::string_view key) const {
  // Never destroyed: workers reach it during exit.
  static auto& none = *new const Value();
  if (const Dictionary* d = dictionary()) {
    auto it = d->find(key);
    if (it != d->end()) return it->second;
  }
  return none;
}

bool Value::contains(std::string_view key) const {
  const Dictionary* d = dictionary();
  // A key stored with a none value counts as present here, while operator[] returns a none in both
  // cases.
  return d && d->find(key) != d->end();
}

std::string Value::describe() const {
  switch (type()) {
    case Type::None:
      return "none";
    case Type::Dictionary:
      return "dictionary of " + std::to_string(dictionary()->size()) + " entries";
    case Type::Array:
      return "array of " + std::to_string(array()->size()) + " values";
    case Type::String: {
      const std::string& s = *string();
      return "\"" + (s.size() > 60 ? s.substr(0, 60) + "…" : s) + "\"";
    }
    case Type::Integer:
      return std::to_string(*integer());
    case Type::Real: {
      char buffer[32];
      // %g keeps six significant digits, so 1234567.0 reads "1.23457e+06".
      std::snprintf(buffer, sizeof buffer, "%g", *real());
      return buffer;
    }
    case Type::Boolean:
      return *boolean() ? "true" : "false";
    case Type::Date:
      // The count is in microseconds: 1,500,000 gives "date 1 s".
      return "date " + std::to_string(date()->time_since_epoch().count() / 1000000) + " s";
    case Type::Data:
      return "data of " + std::to_string(data()->size()) + " bytes";
  }
  // Reached when no case matches, as for a variant left valueless by an exception.
  return "?";
}

const char* typeName(Value::Type type) {
  switch (type) {
    case Value::Type::None: return "none";
    case Value::Type::Dictionary: return "dictionary";
    case Value::Type::Array: return "array";
    case Value::Type::String: return "string";
    case Value::Type::Integer: return "integer";
    case Value::Type::Real: return "real";
    case Value::Type::Boolean: return "boolean";
    case Value::Type::Date: return "date";
    case Value::Type::Data: return "data";
  }
  return "?";
}

}  // namespace platform
