#pragma once
// One-line JSON text of a property-list value, as WebSocket frames and REST
// answers carry it: dates as JSON date text, data and non-finite numbers as
// null.

#include <string>
#include <string_view>

#include "platform/plist/Value.h"

namespace standin {

std::string compactJSON(const platform::Value& value);
// The text of a dictionary, and of a string, appended to `out`.
void appendCompactJSON(const platform::Dictionary& dictionary, std::string& out);
void appendCompactJSON(std::string_view text, std::string& out);

}  // namespace standin
