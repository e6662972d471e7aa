#pragma once
// Downloaded feed bytes made UTF-8 before the XML reader sees them. Bytes in
// the reply's own charset (any IANA name ICU knows) are converted; without a
// usable charset they are read as UTF-8, else ISO Latin 1, else Mac OS Roman.
// A converted document's XML declaration is made to say UTF-8, so the reader
// does not decode the bytes a second time. Stateless; any thread.

#include <optional>
#include <string>

#include "platform/Error.h"

namespace graphics::projects {

// The text as UTF-8: unchanged when `textEncodingName` is "utf-8" (any case);
// an error with the feed parser's code 3 when no decoding fits.
platform::Result<std::string> feedTextAsUTF8(std::string data, const std::optional<std::string>& textEncodingName);

}  // namespace graphics::projects
