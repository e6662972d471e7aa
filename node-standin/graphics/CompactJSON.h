#pragma once
// One-line JSON text of a property-list value, as WebSocket frames and REST
// answers carry it: dates as JSON date text, data and non-finite numbers as
// null.

#include <string>

#include "platform/plist/Value.h"

namespace standin {

std::string compactJSON(const platform::Value& value);

}  // namespace standin
