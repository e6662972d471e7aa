#pragma once
// CVNCGGraphicAttributes: finds, creates and edits the entries of a graphic
// attribute list, the per-clip graphics settings a playlist clip carries
// under "itemCGProjects":
//   [{"projectName", "projectIsGlobal", "shouldRun", "itemValues": [
//      {"itemName", "itemStringValue", "itemPathValue", "itemHiddenValue"}]}]
// Entries are matched by name, the first match wins. A list passed as const
// is never changed: an entry made for it is handed back without being added.

#include <optional>
#include <string_view>

#include "platform/plist/Value.h"

namespace graphics::projects::render {

inline constexpr const char* kGraphicAttributesClipKey = "itemCGProjects";

class CVNCGGraphicAttributes {
 public:
  // The project's entry; with create, one is made ({"projectName", "shouldRun": 0,
  // "itemValues": []}) and appended. None when absent and not created, or when
  // the list holds a malformed entry of that name.
  static platform::Dictionary* projectGraphicAttributeDictionaryFromArray(platform::Array& list,
                                                                         std::string_view projectName,
                                                                         bool createIfNeeded);
  // A const list gets a fresh entry that is not added (logged).
  static std::optional<platform::Dictionary> projectGraphicAttributeDictionaryFromArray(
      const platform::Array& list, std::string_view projectName, bool createIfNeeded);
  static platform::Value projectGraphicAttributeValueFromArray(const platform::Array& list,
                                                               std::string_view projectName,
                                                               std::string_view property);

  // The item's entry in the project's "itemValues"; with create, the project
  // entry and {"itemName"} are made as needed. None when "itemValues" is not a list.
  static platform::Dictionary* itemGraphicAttributeDictionaryFromArray(platform::Array& list,
                                                                      std::string_view projectName,
                                                                      std::string_view itemName,
                                                                      bool createIfNeeded);
  static std::optional<platform::Dictionary> itemGraphicAttributeDictionaryFromArray(
      const platform::Array& list, std::string_view projectName, std::string_view itemName, bool createIfNeeded);
  static platform::Value itemGraphicAttributeValueFromArray(const platform::Array& list,
                                                            std::string_view projectName, std::string_view itemName,
                                                            std::string_view property);

  // "shouldRun" on the project entry (none, null or -1 removes it);
  // "itemStringValue" and "itemPathValue" on the item entry (none removes
  // them); any other property changes nothing. `itemName` is read only for
  // the item properties.
  static void setGraphicAttributeObjectValue(const platform::Value& value, std::string_view projectName,
                                             std::string_view itemName, std::string_view property,
                                             platform::Array& list);
  // A const list is left alone and the refusal logged.
  static void setGraphicAttributeObjectValue(const platform::Value& value, std::string_view projectName,
                                             std::string_view itemName, std::string_view property,
                                             const platform::Array& list);
};

}  // namespace graphics::projects::render
