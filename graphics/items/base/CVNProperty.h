#pragma once
// CVNProperty: an item property that expressions may reference, by the name
// shown to users and its key ("Left Edge", "minX"). A plain value.

#include <string>

namespace graphics::items {

class CVNProperty {
 public:
  CVNProperty(std::string displayName, std::string key) : displayName_(std::move(displayName)), key_(std::move(key)) {}
  static CVNProperty propertyWithDisplayName(std::string displayName, std::string key) {
    return CVNProperty(std::move(displayName), std::move(key));
  }

  const std::string& displayName() const { return displayName_; }
  const std::string& key() const { return key_; }

 private:
  std::string displayName_;
  std::string key_;
};

}  // namespace graphics::items
