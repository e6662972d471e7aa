// The image item's forms: its project-file element, dictionaries and REST values.
#include <pugixml.hpp>

#include <system_error>

#include "graphics/items/media/CVNCGImageItem.h"

namespace graphics::items {

namespace {

namespace fs = std::filesystem;

const char* const kRESTPathKeys[] = {"path", "imagePath", "relativePath"};

bool isRegularFile(const fs::path& path) {
  std::error_code error;
  return !path.empty() && fs::is_regular_file(path, error);
}

std::string text(const pugi::xml_node& element, const char* name) { return element.child(name).text().get(); }

// The project's package, the base of relative paths; none before it is saved.
fs::path projectBase(const ItemProject* project) {
  if (!project) return {};
  const fs::path package = project->filePath();
  return package.is_absolute() ? package : fs::path();
}

bool isInside(const fs::path& path, const fs::path& folder) {
  std::error_code error;
  const fs::path base = fs::weakly_canonical(folder, error);
  if (error || base.empty()) return false;
  auto p = path.begin();
  for (auto f = base.begin(); f != base.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

void CVNCGImageItem::writeXMLChildren(pugi::xml_node element) const {
  CVNCGItem::writeXMLChildren(element);
  const auto original = originalFileURL();
  const std::string originalPath = original ? original->string() : std::string();
  std::string relativePath;
  if (!originalPath.empty()) {
    const fs::path base = projectBase(project());
    if (!base.empty()) relativePath = fs::path(originalPath).lexically_relative(base).string();
  }
  element.append_child("imagePath").text() = imagePath().c_str();
  element.append_child("premultiplyByAlpha").text() = shouldPremultiplyRGBValuesByAlpha() ? "true" : "false";
  element.append_child("originalPath").text() = originalPath.c_str();
  element.append_child("relativePath").text() = relativePath.c_str();
  element.append_child("assetID").text() = assetWrapperID().c_str();
}

std::optional<platform::Error> CVNCGImageItem::initWithXMLElement(const pugi::xml_node& element,
                                                                  ItemProject* project) {
  if (auto error = CVNCGItem::initWithXMLElement(element, project)) return error;
  const std::string imagePath = text(element, "imagePath");
  const std::string originalPath = text(element, "originalPath");
  const std::string relativePath = text(element, "relativePath");
  const fs::path base = projectBase(project);

  // The original file: the first of these that exists, else the last path read.
  std::optional<fs::path> original;
  if (isRegularFile(originalPath)) {
    original = originalPath;
  } else if (!relativePath.empty() && !base.empty() && isRegularFile(base / relativePath)) {
    original = (base / relativePath).lexically_normal();
  } else if (isRegularFile(imagePath)) {
    original = imagePath;
  } else if (!originalPath.empty()) {
    original = originalPath;
  } else if (!imagePath.empty()) {
    original = imagePath;
  }
  if (original) setOriginalFileURL(original);
  setAssetWrapperID(text(element, "assetID"));

  std::optional<fs::path> file = project ? project->assetURLForItem(*this) : std::nullopt;
  if (!file) {
    if (!isRegularFile(imagePath) && original && isRegularFile(*original)) {
      file = original;
    } else if (!imagePath.empty()) {
      file = fs::path(imagePath);
    }
  }
  if (const auto premultiply = element.child("premultiplyByAlpha"))
    setShouldPremultiplyRGBValuesByAlpha(std::string(premultiply.text().get()) == "true");
  if (file) {
    setFileURL(file);
    setAssetWrapperID(text(element, "assetID"));
  }
  loadTexture();
  return std::nullopt;
}

platform::Dictionary CVNCGImageItem::dictionaryRepresentation() const {
  platform::Dictionary dictionary = CVNCGItem::dictionaryRepresentation();
  dictionary["imagePath"] = imagePath();
  dictionary["premultiplyByAlpha"] = shouldPremultiplyRGBValuesByAlpha();
  return dictionary;
}

platform::Dictionary CVNCGImageItem::JSONDictionary() const {
  platform::Dictionary dictionary = CVNCGItem::JSONDictionary();
  dictionary["path"] = imagePath();
  dictionary["premultiply_by_alpha"] = shouldPremultiplyRGBValuesByAlpha();
  return dictionary;
}

bool CVNCGImageItem::isAllowedRESTPath(const fs::path& path) const {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(path, error);
  if (error || !isRegularFile(resolved)) return false;
  const fs::path base = projectBase(project());
  if (!base.empty() && isInside(resolved, base)) return true;
  const platform::Value folders = defaultValueForKey("graphicsMediaFolders");
  if (const platform::Array* list = folders.array()) {
    for (const platform::Value& folder : *list) {
      if (const std::string* name = folder.string(); name && !name->empty() && isInside(resolved, *name)) return true;
    }
  }
  return false;
}

bool CVNCGImageItem::canApplyValuesFromRESTDictionary(const platform::Dictionary& values,
                                                      std::string* outErrorString) const {
  platform::Dictionary remaining = values;
  std::string messages;
  const auto append = [&](const std::string& message) { messages += (messages.empty() ? "" : "\n") + message; };
  for (const char* key : kRESTPathKeys) {
    const auto found = remaining.find(key);
    if (found == remaining.end()) continue;
    const std::string* path = found->second.string();
    if (!path) {
      append("Wrong type for ImageItem '" + std::string(key) + "' property. Expected type 'string'");
    } else {
      const fs::path resolved = std::string_view(key) == "relativePath" ? projectBase(project()) / *path : fs::path(*path);
      if (!isAllowedRESTPath(resolved)) append("Path not allowed for ImageItem '" + std::string(key) + "' property");
    }
    remaining.erase(found);
  }
  if (messages.empty()) {
    std::string baseMessages;
    CVNCGItem::canApplyValuesFromRESTDictionary(remaining, &baseMessages);
    messages = baseMessages;
  }
  if (outErrorString) *outErrorString = messages;
  return messages.empty();
}

bool CVNCGImageItem::applyValuesFromRESTDictionary(const platform::Dictionary& values) {
  platform::Dictionary remaining = values;
  const auto stringFor = [&](const char* key) -> std::optional<std::string> {
    const auto found = values.find(key);
    if (found == values.end() || !found->second.string()) return std::nullopt;
    return *found->second.string();
  };
  if (const auto path = stringFor("path") ? stringFor("path") : stringFor("imagePath")) setURL(fs::path(*path));
  if (const auto relative = stringFor("relativePath")) {
    const fs::path resolved = projectBase(project()) / *relative;
    if (isRegularFile(resolved)) setURL(resolved.lexically_normal());
  }
  for (const char* key : kRESTPathKeys) remaining.erase(key);
  CVNCGItem::applyValuesFromRESTDictionary(remaining);
  return true;
}

std::vector<std::string> CVNCGImageItem::keysForValuesToObserveForUndo() const {
  auto keys = CVNCGItem::keysForValuesToObserveForUndo();
  keys.insert(keys.end(), {"originalFileURL", "fileURL"});
  return keys;
}

}  // namespace graphics::items
