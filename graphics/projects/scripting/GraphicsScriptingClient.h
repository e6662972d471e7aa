#pragma once
// The client side of the graphics scripting channel: sends one command line
// and waits for its answer. The answer is one line ("OK", "DISABLED",
// "ERROR <text>"), or for "list" the project lines up to the empty one;
// it comes back without its last line end. A connection that fails, closes
// before the answer is whole, or stays silent for `timeoutSeconds` (on
// platform::Clock) is an error. Any thread but the socket strands'; blocks
// the caller until the answer or the error.

#include <filesystem>
#include <string>

#include "platform/Error.h"

namespace graphics::projects {

inline constexpr double kScriptingClientTimeoutSeconds = 10;
// Longer answers are refused: a list line holds an ID and a display name.
inline constexpr std::size_t kScriptingClientMaximumAnswerBytes = 1024 * 1024;

platform::Result<std::string> sendScriptingCommand(const std::filesystem::path& socketPath, const std::string& line,
                                                   double timeoutSeconds = kScriptingClientTimeoutSeconds);

}  // namespace graphics::projects
