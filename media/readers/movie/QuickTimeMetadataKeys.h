#pragma once
// The key a QuickTime metadata item goes by in the reader's metadata: its
// four-character code ("©nam", "cprt", an unknown atom's own code), as the
// movie file stores it, where the demuxing library renamed it ("title",
// "copyright") or handed the code over as raw bytes (0xA9 "xyz"); reverse-DNS
// keys ("com.apple.quicktime.software") stay as they are. None for entries
// that are not metadata items (the file type's brands, the creation time of
// the movie header) and for "meta".

#include <optional>
#include <string>
#include <string_view>

namespace media {

std::optional<std::string> quickTimeMetadataKey(std::string_view libraryKey);

}  // namespace media
