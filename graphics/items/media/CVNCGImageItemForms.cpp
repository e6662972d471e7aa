// The image item's forms: its project-file element, dictionaries and REST values.
#include <pugixml.hpp>

#include <system_error>

#include "graphics/items/base/ItemFormText.h"
#include "graphics/items/base/ItemKeyHelpers.h"
#include "graphics/items/media/CVNCGImageItem.h"
#include "graphics/items/media/MediaPaths.h"
#include "platform/media/DeclaredImageSize.h"

namespace graphics::items {

namespace {

namespace fs = std::filesystem;

// canApplyValuesFromRESTDictionary checks these in this order. applyValuesFromRESTDictionary reads
// the same three keys by name, so a key added here must be added there too.
const char* const kRESTPathKeys[] = {"path", "imagePath", "relativePath"};

}  // namespace

// The elements are written even when empty, and initWithXMLElement reads them back by these names.
// An item with no original file, or with no project folder, gets an empty relativePath.
void CVNCGImageItem::writeXMLChildren(pugi::xml_node element) const {
  CVNCGItem::writeXMLChildren(element);
  const auto original = originalFileURL();
  const std::string originalPath = original ? original->string() : std::string();
  std::string relativePath;
  if (!originalPath.empty()) {
    const fs::path base = projectBasePath(project());
    // Worked out from the text of the paths without touching the disk: with the project in /show,
    // /show/img/a.png gives img/a.png and /other/a.png gives ../other/a.png. Paths with no common
    // root give an empty string.
    if (!base.empty()) relativePath = fs::path(originalPath).lexically_relative(base).string();
  }
  element.append_child("imagePath").text() = imagePath().c_str();
  element.append_child("premultiplyByAlpha").text() = shouldPremultiplyRGBValuesByAlpha() ? "true" : "false";
  element.append_child("originalPath").text() = originalPath.c_str();
  element.append_child("relativePath").text() = relativePath.c_str();
  element.append_child("assetID").text() = assetWrapperID().c_str();
}

// A picture that cannot be found does not fail the item: an error comes back only from the base
// class. Calls to setFileURL and loadTexture are virtual, so an image sequence read from XML lists
// and loads its files through its own overrides.
std::optional<platform::Error> CVNCGImageItem::initWithXMLElement(const pugi::xml_node& element,
                                                                  ItemProject* project) {
  if (auto error = CVNCGItem::initWithXMLElement(element, project)) return error;
  const std::string imagePath = childText(element, "imagePath");
  const std::string originalPath = childText(element, "originalPath");
  const std::string relativePath = childText(element, "relativePath");
  const fs::path base = projectBasePath(project);

  // The original file: the first of these that exists, else the last path read.
  const std::optional<fs::path> original = originalFileFromPaths(imagePath, originalPath, relativePath, base);
  if (original) setOriginalFileURL(original);
  // Set before the project is asked for the item's asset below, since the project is handed this
  // item to look it up.
  setAssetWrapperID(childText(element, "assetID"));

  // The project's asset comes first. Without one, imagePath is used if it is a media file, then
  // the original file if that is one, and else imagePath again even though nothing is there, so
  // the saved path is kept.
  std::optional<fs::path> file = project ? project->assetURLForItem(*this) : std::nullopt;
  if (!file) {
    if (!isRegularMediaFile(imagePath) && original && isRegularMediaFile(*original)) {
      file = original;
    } else if (!imagePath.empty()) {
      file = fs::path(imagePath);
    }
  }
  // A missing element leaves the setting as it was; text other than exactly "true" turns it off.
  if (const auto premultiply = element.child("premultiplyByAlpha"))
    setShouldPremultiplyRGBValuesByAlpha(std::string(premultiply.text().get()) == "true");
  if (file) {
    setFileURL(file);
    // Repeated after setFileURL so that the item ends up with the saved ID, whatever the change of
    // file does to it.
    setAssetWrapperID(childText(element, "assetID"));
  }
  {
    // Per-clip settings fall back to this when a clip gives no file of its own.
    std::lock_guard guard(loadMutex_);
    defaultFileURL_ = fileURL_;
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

// These are the REST names, unlike those of dictionaryRepresentation; "path" is also a key that
// applyValuesFromRESTDictionary accepts.
platform::Dictionary CVNCGImageItem::JSONDictionary() const {
  platform::Dictionary dictionary = CVNCGItem::JSONDictionary();
  dictionary["path"] = imagePath();
  dictionary["premultiply_by_alpha"] = shouldPremultiplyRGBValuesByAlpha();
  return dictionary;
}

bool CVNCGImageItem::isAllowedRESTPath(const fs::path& path) const { return isAllowedMediaPath(path, project()); }

// Changes nothing in the item. Problems with the path keys are gathered one to a line, and the
// base class is asked about the other values only when there are none.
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
    } else if (path->find('\0') != std::string::npos) {
      // The file system would read the path only up to its NUL.
      append("Wrong value for ImageItem '" + std::string(key) + "' property: it holds a NUL character");
    } else {
      // Joining with an absolute path drops the project folder: img/a.png under /show becomes
      // /show/img/a.png, but /tmp/a.png stays /tmp/a.png. The place is therefore checked on the
      // joined path, not on the text received.
      const fs::path resolved = std::string_view(key) == "relativePath" ? projectBasePath(project()) / *path : fs::path(*path);
      if (!isAllowedRESTPath(resolved)) {
        append("Path not allowed for ImageItem '" + std::string(key) +
               "' property: " + allowedMediaPlacesText(project()));
      } else if (const auto size = platform::media::decodableDeclaredImageSize(resolved); !size) {
        // Refused before the picture on air gives way to one that would not show.
        logCannotShow(resolved, size.error().localizedDescription);
        append("Wrong value for ImageItem '" + std::string(key) +
               "' property: the picture cannot be shown: " + size.error().localizedDescription);
      }
    }
    remaining.erase(found);
  }
  if (messages.empty()) {
    std::string baseMessages;
    // The base class's messages decide the result; its return value is not used.
    CVNCGItem::canApplyValuesFromRESTDictionary(remaining, &baseMessages);
    messages = baseMessages;
  }
  if (outErrorString) *outErrorString = messages;
  return messages.empty();
}

// Expects values that canApplyValuesFromRESTDictionary has accepted, as the allowed places are not
// checked again here. "path" wins over "imagePath", and "relativePath", applied last, wins over
// both if it names a media file; otherwise it is passed over silently.
bool CVNCGImageItem::applyValuesFromRESTDictionary(const platform::Dictionary& values) {
  const auto stringFor = [&](const char* key) -> std::optional<std::string> {
    const auto found = values.find(key);
    if (found == values.end() || !found->second.string()) return std::nullopt;
    return *found->second.string();
  };
  if (const auto path = stringFor("path") ? stringFor("path") : stringFor("imagePath")) setURL(fs::path(*path));
  if (const auto relative = stringFor("relativePath")) {
    const fs::path resolved = projectBasePath(project()) / *relative;
    if (isRegularMediaFile(resolved)) setURL(resolved.lexically_normal());
  }
  CVNCGItem::applyValuesFromRESTDictionary(values);
  return true;
}

const std::vector<std::string>& CVNCGImageItem::keysForValuesToObserveForUndo() const {
  static const std::vector<std::string> keys =
      undoKeysAdding(CVNCGItem::keysForValuesToObserveForUndo(), {"originalFileURL", "fileURL"});
  return keys;
}

// The base table is asked for by its qualified name, since a plain virtual call would come back
// here.
const platform::KeyTable& CVNCGImageItem::keyTable() const {
  // Made once, from the first item asked: the base tables are the same for all.
  static const platform::KeyTable table = [this] {
    platform::KeyTable keys(&CVNCGItem::keyTable());
    keys.add(fileURLKey("originalFileURL", &CVNCGImageItem::originalFileURL, &CVNCGImageItem::setOriginalFileURL));
    keys.add(fileURLKey("fileURL", &CVNCGImageItem::fileURL, &CVNCGImageItem::setFileURL));
    return keys;
  }();
  return table;
}

std::optional<std::string> CVNCGImageItem::presentablePropertyNameForKey(std::string_view key) {
  if (key == "originalFileURL" || key == "fileURL") return "Image Relink";
  return CVNCGItem::presentablePropertyNameForKey(key);
}

}  // namespace graphics::items
