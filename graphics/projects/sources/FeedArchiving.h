#pragma once
// What the feed records share when they are archived: absent values (empty
// text, no date) are not written.

#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/KeyedArchive.h"

namespace graphics::projects {

inline void encodeText(platform::KeyedArchiveEncoder& encoder, std::string_view key, const std::string& text) {
  if (!text.empty()) encoder.encodeString(key, text);
}

inline void encodeDate(platform::KeyedArchiveEncoder& encoder, std::string_view key,
                       const std::optional<platform::Date>& date) {
  if (date) encoder.encodeValue(key, platform::Value(*date));
}

}  // namespace graphics::projects
