#pragma once
// A plug-in's C string as text; a plug-in may answer with null for "none".

#include <string>

namespace pluginframework::detail {

inline std::string text(const char* value) { return value ? value : ""; }

}  // namespace pluginframework::detail
