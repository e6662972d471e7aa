#pragma once

// Plain ASCII digit test for the text of project files and expressions: the
// locale's classification would cost a call per character.

namespace graphics::items {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace graphics::items
