#pragma once
// A pasteboard as the items layer sees it: typed byte strings in the order
// they were declared. The editor maps them to and from the system clipboard.
// A plain value.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace graphics::items {

inline constexpr const char* kXMLCGItemPasteboardType = "CVNXMLCGItemPasteboardType";
inline constexpr const char* kFileNamesPasteboardType = "FileNamesPasteboardType";
inline constexpr const char* kStringPasteboardType = "StringPasteboardType";
// Larger item data is not read.
inline constexpr std::size_t kItemPasteboardMaxBytes = 16u << 20;

struct ItemPasteboard {
  struct Entry {
    std::string type;
    std::string bytes;
  };
  std::vector<Entry> entries;

  // The first entry of that type.
  const std::string* bytesForType(std::string_view type) const {
    for (const Entry& entry : entries) {
      if (entry.type == type) return &entry.bytes;
    }
    return nullptr;
  }
};

}  // namespace graphics::items
