#include "node-standin/graphics/CompactJSON.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "foundation/text/CVNJSONUtilities.h"

namespace standin {

namespace {

nlohmann::json toJSON(const platform::Value& value) {
  using Type = platform::Value::Type;
  switch (value.type()) {
    case Type::Dictionary: {
      nlohmann::json object = nlohmann::json::object();
      for (const auto& [key, element] : *value.dictionary()) object[key] = toJSON(element);
      return object;
    }
    case Type::Array: {
      nlohmann::json array = nlohmann::json::array();
      for (const auto& element : *value.array()) array.push_back(toJSON(element));
      return array;
    }
    case Type::String: return *value.string();
    case Type::Integer: return *value.integer();
    case Type::Real: {
      const double number = *value.real();
      return std::isfinite(number) ? nlohmann::json(number) : nlohmann::json();
    }
    case Type::Boolean: return *value.boolean();
    case Type::Date: return foundation::CVNJSONUtilities::safeJSONStringWithDate(value.date());
    case Type::None:
    case Type::Data: break;
  }
  return nullptr;
}

}  // namespace

std::string compactJSON(const platform::Value& value) {
  // Text that is not UTF-8 is replaced rather than refused: an answer always goes out.
  return toJSON(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace standin
