#include "node-standin/attributes/GraphicsClipAttributes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "engine/transitions/CVNTransitionsManager.h"
#include "foundation/media/CVNIOLibUtilities.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/media/CVNCGAttribute.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "graphics/projects/render/CVNCGGraphicAttributes.h"

namespace standin {
namespace {

using graphics::projects::render::CVNCGGraphicAttributes;
using platform::Value;
using Tree = graphics::items::CVNCGAttribute;

constexpr const char* kRunsDuringClip = "Runs During Clip";
constexpr const char* kHidden = "Hidden";
// What an unset "Transition Duration" plays: not a number, so a clip given it plays that too.
constexpr const char* kOwnLength = "Own Length";

ClipAttribute declared(std::string name, std::string displayName, std::string pluginName, std::string type,
                       std::string defaultValue, ClipAttributeRole role) {
  ClipAttribute attribute;
  attribute.name = std::move(name);
  attribute.displayName = std::move(displayName);
  attribute.pluginName = std::move(pluginName);
  attribute.type = std::move(type);
  attribute.defaultValue = std::move(defaultValue);
  attribute.role = role;
  return attribute;
}

ClipAttribute yesOrNo(std::string name, std::string displayName, std::string pluginName, std::string defaultValue,
                      ClipAttributeRole role) {
  ClipAttribute attribute = declared(std::move(name), std::move(displayName), std::move(pluginName),
                                     "MultipleValues", std::move(defaultValue), role);
  attribute.possibleValues = {kYes, kNo};
  return attribute;
}

std::optional<double> secondsOf(const Value& value) {
  if (value.isNumber()) return value.realOr(0);
  const std::string text = value.stringOr("");
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') return std::nullopt;
  return seconds;
}

// A project's published items as its attribute tree holds them, oldest first.
// An item is offered only when what a clip gives reaches it: the controller
// sets the text of a text item and the file of any other item that shows a
// file, so the kind the project files the item under (the tree's type) must
// be the one its type names (a folder ticker names a file but is filed as a
// text, which it does not show: it is not offered).
void addItemAttributes(const graphics::projects::CVNCGProjectDocument& project, const std::string& projectName,
                       const std::string& pluginName, ClipAttributeList::Attributes& attributes) {
  const auto children = project.projectAttribute()->children();
  for (auto child = children.rbegin(); child != children.rend(); ++child) {
    const graphics::items::CVNCGItem* item = (*child)->item();
    if (!item) continue;
    const std::uint64_t type = foundation::CVNIOLibUtilities::attributeTypeForCGItemType(item->CGItemTypeKey());
    if (type != (*child)->attributeType() || (type != Tree::kTextItem && type != Tree::kAssetItem)) continue;
    const std::string itemName = item->displayName();
    ClipAttribute value = declared(projectName + ": " + itemName, itemName, pluginName,
                                   type == Tree::kTextItem ? "String" : "File",
                                   (*child)->defaultStringValue().value_or(""), ClipAttributeRole::ProjectItem);
    ClipAttribute hidden = yesOrNo(value.name + ": " + kHidden, itemName + ": " + kHidden, pluginName,
                                   item->defaultIsHidden() ? kYes : kNo, ClipAttributeRole::ProjectItemHidden);
    for (ClipAttribute* attribute : {&value, &hidden}) {
      attribute->projectName = projectName;
      attribute->itemName = itemName;
      attribute->itemTakesFile = type == Tree::kAssetItem;
    }
    if (!isClipAttributeName(hidden.name)) continue;
    attributes.push_back(std::move(value));
    attributes.push_back(std::move(hidden));
  }
}

// A file the node has: a regular file, named in full, inside one of its media
// folders and not hidden there (the files its clients see), so a clip cannot
// point an item at any other file of the node's disk.
bool isMediaFolderFile(const std::string& path, const std::vector<std::filesystem::path>& folders) {
  std::error_code error;
  const std::filesystem::path file(path);
  if (!file.is_absolute()) return false;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(file, error);
  if (error || !std::filesystem::is_regular_file(resolved, error)) return false;
  return std::any_of(folders.begin(), folders.end(), [&](const std::filesystem::path& folder) {
    const std::filesystem::path base = std::filesystem::weakly_canonical(folder, error);
    if (error) return false;
    const std::filesystem::path inside = resolved.lexically_relative(base);
    return !inside.empty() && std::none_of(inside.begin(), inside.end(), [](const std::filesystem::path& name) {
      return name.string().starts_with('.');
    });
  });
}

// The clip's entry of project `name`, made without the values the clip does
// not give: a "shouldRun" it leaves unset must stay absent.
void addProjectEntry(platform::Array& graphics, const std::string& name) {
  for (const Value& entry : graphics) {
    if (entry["projectName"] == Value(name)) return;
  }
  graphics.emplace_back(platform::Dictionary{{"projectName", Value(name)}, {"itemValues", Value(platform::Array{})}});
}

}  // namespace

ClipAttributeList::Attributes transitionClipAttributes(const engine::CVNTransitionsManager& transitions) {
  ClipAttribute transition = declared(kTransitionAttribute, kTransitionAttribute, kTransitionPluginName,
                                      "MultipleValues", kNoTransition, ClipAttributeRole::Transition);
  transition.possibleValues.push_back(kNoTransition);
  std::set<std::string> names{kNoTransition};
  for (const auto& shown : transitions.transitions()) {
    const std::optional<std::string> name = shown->name();
    if (!shown->show() || !name || !isClipAttributeName(*name) || !names.insert(*name).second) continue;
    transition.possibleValues.push_back(*name);
  }
  return {std::move(transition), declared(kTransitionDurationAttribute, kTransitionDurationAttribute,
                                          kTransitionPluginName, "Number", kOwnLength,
                                          ClipAttributeRole::TransitionDuration)};
}

ClipAttributeList::Attributes projectClipAttributes(
    const std::vector<std::shared_ptr<graphics::projects::CVNCGProjectDocument>>& projects) {
  ClipAttributeList::Attributes attributes;
  for (const auto& project : projects) {
    // Clips set only the projects that are not global, as the controller resolves them.
    if (!project || project->isGlobal()) continue;
    const std::string name = project->displayName();
    const std::string pluginName = "Graphics: " + name;
    ClipAttribute runs = yesOrNo(name + ": " + kRunsDuringClip, kRunsDuringClip, pluginName, kUnchanged,
                                 ClipAttributeRole::ProjectRuns);
    runs.possibleValues.insert(runs.possibleValues.begin(), kUnchanged);
    runs.projectName = name;
    if (!isClipAttributeName(runs.name)) continue;
    attributes.push_back(std::move(runs));
    addItemAttributes(*project, name, pluginName, attributes);
  }
  return attributes;
}

ClipAttributeSettings::ClipAttributeSettings(const ClipAttributeList& attributes,
                                             const engine::CVNTransitionsManager& transitions,
                                             std::vector<std::filesystem::path> mediaFolders,
                                             std::function<void(const std::string&)> log)
    : attributes_(attributes), transitions_(transitions), mediaFolders_(std::move(mediaFolders)), log_(std::move(log)) {}

void ClipAttributeSettings::apply(const Value& clipAttributes, platform::Dictionary& item) const {
  static const platform::Dictionary none;
  const platform::Dictionary* values = clipAttributes.dictionary() ? clipAttributes.dictionary() : &none;
  const std::shared_ptr<const ClipAttributeList::Attributes> declared = attributes_.attributes();
  std::optional<std::string> transition;
  std::optional<double> duration;
  platform::Array graphics;
  if (const auto found = item.find("itemCGProjects"); found != item.end() && found->second.isArray()) {
    graphics = *found->second.array();
  }
  bool graphicsSet = false;
  for (const ClipAttribute& attribute : *declared) {
    const auto value = values->find(attribute.name);
    // Unset is left out: the controller then takes what the project file gives.
    if (value == values->end() || !value->second.isString()) continue;
    const std::string text = value->second.stringOr("");
    switch (attribute.role) {
      case ClipAttributeRole::Playout: break;
      case ClipAttributeRole::Transition:
        if (text != kNoTransition) transition = text;
        break;
      case ClipAttributeRole::TransitionDuration: duration = secondsOf(value->second); break;
      case ClipAttributeRole::ProjectRuns:
        if (text != kYes && text != kNo) break;
        addProjectEntry(graphics, attribute.projectName);
        CVNCGGraphicAttributes::setGraphicAttributeObjectValue(Value(text == kYes ? 1 : 0), attribute.projectName,
                                                               "", "shouldRun", graphics);
        graphicsSet = true;
        break;
      case ClipAttributeRole::ProjectItem:
        // The item's own file (the default, as its project file gives it) it may always play.
        if (attribute.itemTakesFile && text != attribute.defaultValue && !isMediaFolderFile(text, mediaFolders_)) {
          if (log_) log_("'" + attribute.name + "' names no file the node has: '" + text + "'; the item keeps its own");
          break;
        }
        addProjectEntry(graphics, attribute.projectName);
        CVNCGGraphicAttributes::setGraphicAttributeObjectValue(
            Value(text), attribute.projectName, attribute.itemName,
            attribute.itemTakesFile ? "itemPathValue" : "itemStringValue", graphics);
        graphicsSet = true;
        break;
      case ClipAttributeRole::ProjectItemHidden:
        if (text != kYes && text != kNo) break;
        addProjectEntry(graphics, attribute.projectName);
        if (platform::Dictionary* entry = CVNCGGraphicAttributes::itemGraphicAttributeDictionaryFromArray(
                graphics, attribute.projectName, attribute.itemName, true)) {
          (*entry)["itemHiddenValue"] = Value(text == kYes);
          graphicsSet = true;
        }
        break;
    }
  }
  if (graphicsSet) item["itemCGProjects"] = Value(std::move(graphics));
  if (!transition) return;
  std::shared_ptr<engine::CVNTransition> chosen;
  if (duration && std::isfinite(*duration) && *duration > 0) {
    chosen = transitions_.transitionWithName(*transition, std::min(*duration, kMaximumTransitionSeconds));
  } else {
    chosen = transitions_.transitionWithName(*transition);
  }
  if (chosen) item["itemStartTransition"] = Value(chosen->dictionaryRepresentation());
}

}  // namespace standin
