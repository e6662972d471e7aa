// The movie family's forms: its project-file children, dictionaries, REST
// values and the names the editor shows.
#include <pugixml.hpp>

#include <cmath>

#include "graphics/items/base/ItemFormText.h"
#include "graphics/items/base/ItemKeyHelpers.h"
#include "graphics/items/base/ItemProject.h"
#include "graphics/items/media/CVNCGAVAssetItem.h"
#include "graphics/items/media/MediaPaths.h"

namespace graphics::items {

namespace {

namespace fs = std::filesystem;

// An absent child gives nullopt, so the caller can leave the item's present setting alone. Only
// the exact text "true" counts as true; "1" or "True" reads as false.
std::optional<bool> boolChild(const pugi::xml_node& element, const char* name) {
  const pugi::xml_node child = element.child(name);
  if (!child) return std::nullopt;
  return std::string(child.text().get()) == "true";
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// NaN and both infinities become 0.0, so the times put into a dictionary are finite numbers.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

}  // namespace

// The base class's children come first. Everything after them depends on a file URL: without one
// none of the children below is written.
void CVNCGAVAssetItem::writeXMLChildren(pugi::xml_node element) const {
  CVNCGQueuePlayerItem::writeXMLChildren(element);
  if (!fileURL()) return;
  const auto original = originalFileURL();
  const std::string originalPath = original ? original->string() : std::string();
  std::string relativePath;
  const fs::path base = projectBasePath(project());
  // lexically_relative compares the path texts without touching the disk, so the file need not
  // exist. With a base of /show, /show/media/a.mov gives media/a.mov and /media/a.mov gives
  // ../media/a.mov. Without an original path or a base the text stays empty.
  if (!originalPath.empty() && !base.empty()) relativePath = fs::path(originalPath).lexically_relative(base).string();
  element.append_child("moviePath").text() = moviePath().c_str();
  element.append_child("originalPath").text() = originalPath.c_str();
  element.append_child("relativePath").text() = relativePath.c_str();
  element.append_child("loop").text() = boolText(loop());
  element.append_child("assetID").text() = assetWrapperID().c_str();
  element.append_child("continueOnPause").text() = boolText(continueOnPause());
}

// Only an error of the base class fails the read. A movie that cannot be found leaves a valid item
// behind, with the reason in fileReadError_ if there is not even a path to keep.
std::optional<platform::Error> CVNCGAVAssetItem::initWithXMLElement(const pugi::xml_node& element,
                                                                    ItemProject* project) {
  if (auto error = CVNCGQueuePlayerItem::initWithXMLElement(element, project)) return error;
  if (const auto loop = boolChild(element, "loop")) setLoop(*loop);
  if (const auto continueOnPause = boolChild(element, "continueOnPause")) setContinueOnPause(*continueOnPause);
  if (!readsFileFromXML()) return std::nullopt;

  const std::string moviePath = childText(element, "moviePath");
  const std::string originalPath = childText(element, "originalPath");
  const std::string relativePath = childText(element, "relativePath");
  const fs::path base = projectBasePath(project);
  const std::optional<fs::path> original = originalFileFromPaths(moviePath, originalPath, relativePath, base);
  // The original URL and the asset ID are in place before assetURLForItem is called, as the
  // project is handed this item to find its asset.
  if (original) setOriginalFileURL(original);
  setAssetWrapperID(childText(element, "assetID"));

  // Candidates are tried in a fixed order, and the first that is a regular media file wins: the
  // project's asset, the stored movie path, then the original file worked out from the three
  // stored paths.
  const std::optional<fs::path> asset = project ? project->assetURLForItem(*this) : std::nullopt;
  std::optional<fs::path> file;
  if (asset && isRegularMediaFile(*asset)) {
    file = asset;
  } else if (isRegularMediaFile(moviePath)) {
    file = fs::path(moviePath);
  } else if (original && isRegularMediaFile(*original)) {
    file = original;
  } else if (element.child("moviePath")) {
    // Nothing was found on disk. A stored moviePath is kept even so, and the item goes on naming
    // its missing file; an empty one is caught by the check below.
    file = fs::path(moviePath);
  } else {
    file = asset;
  }
  if (!file || file->empty()) {
    // The item is kept without a file; the reason stays with it.
    fileReadError_ = platform::Error("Invalid URL", 0, "");
    return std::nullopt;
  }
  setFileURL(file);
  // Written again after setFileURL, so the stored ID is the one the item ends up with even if
  // taking the file changed it.
  setAssetWrapperID(childText(element, "assetID"));
  // Per-clip settings fall back to this when a clip gives no file of its own.
  std::lock_guard guard(propertyMutex_);
  defaultFileURL_ = fileURL_;
  return std::nullopt;
}

platform::Dictionary CVNCGAVAssetItem::dictionaryRepresentation() const {
  platform::Dictionary dictionary = CVNCGQueuePlayerItem::dictionaryRepresentation();
  dictionary["moviePath"] = moviePath();
  // The player is fetched once, so both times come from the same one. Without a player both are 0.
  const auto player = queuePlayer();
  dictionary["elapsed"] = player ? finiteOrZero(player->currentItemElapsed()) : 0.0;
  dictionary["remaining"] = player ? finiteOrZero(player->currentItemRemaining()) : 0.0;
  return dictionary;
}

platform::Dictionary CVNCGAVAssetItem::JSONDictionary() const {
  platform::Dictionary dictionary = CVNCGQueuePlayerItem::JSONDictionary();
  dictionary["path"] = moviePath();
  return dictionary;
}

// Checks without changing the item. The path keys are judged here and taken out of a copy, so the
// base class sees only what is left; the verdict is whether any message was gathered.
bool CVNCGAVAssetItem::canApplyValuesFromRESTDictionary(const platform::Dictionary& values,
                                                        std::string* outErrorString) const {
  platform::Dictionary remaining = values;
  std::string messages;
  const auto append = [&](const std::string& message) { messages += (messages.empty() ? "" : "\n") + message; };
  const std::string pathKeys[] = {filePathDictionaryKey(), "relativePath", "path"};
  for (const std::string& key : pathKeys) {
    const auto found = remaining.find(key);
    if (found == remaining.end()) continue;
    const std::string* path = found->second.string();
    if (!path) {
      append("Wrong type for '" + key + "' property. Expected type 'string'");
    } else {
      // Remote clients may name only files of the package or the media folders.
      const fs::path resolved = key == "relativePath" ? projectBasePath(project()) / *path : fs::path(*path);
      // Joining with an absolute right-hand path yields that path alone, so an absolute value
      // under relativePath is judged as it stands and not as a place below the project.
      if (!isAllowedMediaPath(resolved, project())) {
        append("Path not allowed for MovieItem '" + key + "' property: " + allowedMediaPlacesText(project()));
      }
    }
    remaining.erase(found);
  }
  // The base class is asked only when the paths passed. Its return value is not used: what it
  // writes into messages decides.
  if (messages.empty()) CVNCGQueuePlayerItem::canApplyValuesFromRESTDictionary(remaining, &messages);
  if (outErrorString) *outErrorString = messages;
  return messages.empty();
}

// Applies the file first and the base class's values after it. The test for allowed places is in
// canApplyValuesFromRESTDictionary and is not repeated here, so that call has to come before this
// one.
bool CVNCGAVAssetItem::applyValuesFromRESTDictionary(const platform::Dictionary& values) {
  const auto stringFor = [&](const std::string& key) -> std::optional<std::string> {
    const auto found = values.find(key);
    if (found == values.end() || !found->second.string()) return std::nullopt;
    return *found->second.string();
  };
  auto path = stringFor("path");
  if (!path) path = stringFor(filePathDictionaryKey());
  if (path) setURL(fs::path(*path));
  // Handled after the other two keys, so a relative path that leads to a regular file replaces
  // what they set; one that does not is passed over. Normalising turns /show/media/../a.mov into
  // /show/a.mov.
  if (const auto relative = stringFor("relativePath")) {
    const fs::path resolved = projectBasePath(project()) / *relative;
    if (isRegularMediaFile(resolved)) setURL(resolved.lexically_normal());
  }
  CVNCGQueuePlayerItem::applyValuesFromRESTDictionary(values);
  return true;
}

const std::vector<std::string>& CVNCGAVAssetItem::keysForValuesToObserveForUndo() const {
  static const std::vector<std::string> keys =
      undoKeysAdding(CVNCGQueuePlayerItem::keysForValuesToObserveForUndo(),
                     {"originalFileURL", "fileURL", "loop", "continueOnPause"});
  return keys;
}

const platform::KeyTable& CVNCGAVAssetItem::keyTable() const {
  // Made once, from the first item asked: the base tables are the same for all.
  static const platform::KeyTable table = [this] {
    using platform::property;
    // The base table must be asked for by its qualified name: a virtual call could come back to
    // this function while its static is still being made.
    platform::KeyTable keys(&CVNCGQueuePlayerItem::keyTable());
    keys.add(fileURLKey("originalFileURL", &CVNCGAVAssetItem::originalFileURL, &CVNCGAVAssetItem::setOriginalFileURL));
    keys.add(fileURLKey("fileURL", &CVNCGAVAssetItem::fileURL, &CVNCGAVAssetItem::setFileURL));
    keys.add(property("loop", &CVNCGAVAssetItem::loop, &CVNCGAVAssetItem::setLoop));
    keys.add(property("continueOnPause", &CVNCGAVAssetItem::continueOnPause, &CVNCGAVAssetItem::setContinueOnPause));
    return keys;
  }();
  return table;
}

// The two URL keys share one name, so the editor shows the same text for either. Keys not listed
// here go to the base class.
std::optional<std::string> CVNCGAVAssetItem::presentablePropertyNameForKey(std::string_view key) {
  if (key == "originalFileURL" || key == "fileURL") return "Movie Relink";
  if (key == "loop") return "Movie is looping";
  if (key == "explicitInvertFieldOrder") return "Invert Movie Fields Priority";
  if (key == "shouldPremultiplyByAlpha") return "Movie with Premultiplied Alpha";
  if (key == "allowSmartResize") return "Zuvod Adoded is enabled";
  if (key == "continueOnPause") return "Continue Playback while in pause";
  return CVNCGQueuePlayerItem::presentablePropertyNameForKey(key);
}

}  // namespace graphics::items
