#pragma once
// HTML entity escaping and unescaping of UTF-8 text. Characters are counted
// as UTF-16 code units, as the entity tables are: a character outside the
// basic plane is escaped as its two surrogates ("&#55357;&#56832;"), and two
// such references read back as the one character. Stateless; any thread.

#include <span>
#include <string>
#include <string_view>

#include "graphics/projects/sources/HTMLEntityTables.h"

namespace graphics::projects {

// Each code unit found in `table` becomes its entity; with `escapingUnicode`
// every other unit of 128 or above becomes "&#N;". Unchanged text is copied
// in runs.
std::string cvn_stringByEscapingHTMLUsingTable(std::string_view text, std::span<const HTMLEscapeEntry> table,
                                               bool escapingUnicode);
// The markup characters and the special characters of HTML 4.01 only.
std::string cvn_stringByEscapingForHTML(std::string_view text);
// Every entity HTML 4.01 names, everything else above ASCII numerically: the
// result is pure ASCII.
std::string cvn_stringByEscapingForAsciiHTML(std::string_view text);

// Replaces "&name;" (any entity of HTML 4.01, or "&apos;"), "&#N;" and
// "&#xH;" for values 1 to 65534. A reference is the text from "&" to the
// first ";" before the next "&", 4 to 10 characters long; anything else stays
// as written.
std::string cvn_stringByUnescapingFromHTML(std::string_view text);

// The five predefined XML entities and numeric character references of any
// character; anything else stays as written.
std::string stringByUnescapingEntitiesFromString(std::string_view text);

}  // namespace graphics::projects
