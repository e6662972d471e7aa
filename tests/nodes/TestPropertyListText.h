#pragma once
// A value as property-list text, as a node sends it.

#include <string>

#include "platform/plist/PropertyList.h"

namespace nodes {

inline std::string plist(const platform::Value& value) { return platform::writePropertyList(value).value(); }

}  // namespace nodes
