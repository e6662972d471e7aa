#pragma once
// Key descriptions of item values that are neither numbers nor plain text:
// colours travel as their dictionaries, file URLs as path text ("" for none).
// Sets through them announce the change, as the undo of the project expects.

#include <filesystem>
#include <optional>

#include "foundation/geometry/ColorAdditions.h"
#include "platform/notifications/KeyTable.h"

namespace graphics::items {

template <typename Item>
platform::KeyDescription colorKey(const char* name, foundation::Color (Item::*getter)() const,
                                  void (Item::*setter)(const foundation::Color&)) {
  platform::KeyDescription key;
  key.name = name;
  key.type = platform::Value::Type::Dictionary;
  key.getter = [getter](const platform::ObservableObject& object) {
    return platform::Value(foundation::dictionaryRepresentation((static_cast<const Item&>(object).*getter)()));
  };
  key.setter = [setter](platform::ObservableObject& object, const platform::Value& value) {
    if (const platform::Dictionary* dictionary = value.dictionary()) {
      if (auto color = foundation::colorFromDictionary(*dictionary)) (static_cast<Item&>(object).*setter)(*color);
    }
  };
  return key;
}

template <typename Item>
platform::KeyDescription fileURLKey(const char* name, std::optional<std::filesystem::path> (Item::*getter)() const,
                                    void (Item::*setter)(std::optional<std::filesystem::path>)) {
  platform::KeyDescription key;
  key.name = name;
  key.type = platform::Value::Type::String;
  key.getter = [getter](const platform::ObservableObject& object) {
    const auto url = (static_cast<const Item&>(object).*getter)();
    return platform::Value(url ? url->string() : std::string());
  };
  key.setter = [setter](platform::ObservableObject& object, const platform::Value& value) {
    if (const std::string* text = value.string()) {
      (static_cast<Item&>(object).*setter)(text->empty() ? std::nullopt
                                                         : std::optional<std::filesystem::path>(*text));
    }
  };
  return key;
}

}  // namespace graphics::items
