#include "node-standin/attributes/GraphicsClipAttributes.h"

#include <cmath>
#include <cstdlib>
#include <set>

#include "engine/transitions/CVNTransitionsManager.h"
#include "foundation/media/CVNIOLibUtilities.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "graphics/projects/render/CVNCGGraphicAttributes.h"

namespace standin {
namespace {

using graphics::projects::render::CVNCGGraphicAttributes;
using platform::Value;

constexpr const char* kRunsDuringClip = "Runs During Clip";
constexpr unsigned kTextAttributeType = 2;
constexpr unsigned kFileAttributeType = 3;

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

std::optional<double> secondsOf(const Value& value) {
  if (value.isNumber()) return value.realOr(0);
  const std::string text = value.stringOr("");
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') return std::nullopt;
  return seconds;
}

// A project's published items as its attribute tree holds them, oldest first.
void addItemAttributes(const graphics::projects::CVNCGProjectDocument& project, const std::string& projectName,
                       const std::string& pluginName, ClipAttributeList::Attributes& attributes) {
  const auto children = project.projectAttribute()->children();
  for (auto child = children.rbegin(); child != children.rend(); ++child) {
    const graphics::items::CVNCGItem* item = (*child)->item();
    if (!item) continue;
    const unsigned type = foundation::CVNIOLibUtilities::attributeTypeForCGItemType(item->CGItemTypeKey());
    if (type != kTextAttributeType && type != kFileAttributeType) continue;
    const std::string itemName = item->displayName();
    ClipAttribute attribute = declared(projectName + ": " + itemName, itemName, pluginName,
                                       type == kTextAttributeType ? "String" : "File",
                                       (*child)->defaultStringValue().value_or(""), ClipAttributeRole::ProjectItem);
    attribute.projectName = projectName;
    attribute.itemName = itemName;
    attribute.itemTakesFile = type == kFileAttributeType;
    if (isClipAttributeName(attribute.name)) attributes.push_back(std::move(attribute));
  }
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
                                          kTransitionPluginName, "Number", "1.0",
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
    ClipAttribute runs = declared(name + ": " + kRunsDuringClip, kRunsDuringClip, pluginName, "MultipleValues",
                                  kProjectStops, ClipAttributeRole::ProjectRuns);
    runs.possibleValues = {kProjectRuns, kProjectStops};
    runs.projectName = name;
    if (!isClipAttributeName(runs.name)) continue;
    attributes.push_back(std::move(runs));
    addItemAttributes(*project, name, pluginName, attributes);
  }
  return attributes;
}

ClipAttributeSettings::ClipAttributeSettings(const ClipAttributeList& attributes,
                                             const engine::CVNTransitionsManager& transitions)
    : attributes_(attributes), transitions_(transitions) {}

void ClipAttributeSettings::apply(const Value& clipAttributes, platform::Dictionary& item) const {
  const platform::Dictionary* values = clipAttributes.dictionary();
  if (!values || values->empty()) return;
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
    if (value == values->end() || !value->second.isString()) continue;
    const std::string text = value->second.stringOr("");
    switch (attribute.role) {
      case ClipAttributeRole::Playout: break;
      case ClipAttributeRole::Transition:
        if (text != kNoTransition) transition = text;
        break;
      case ClipAttributeRole::TransitionDuration: duration = secondsOf(value->second); break;
      case ClipAttributeRole::ProjectRuns:
        if (text != kProjectRuns && text != kProjectStops) break;
        CVNCGGraphicAttributes::setGraphicAttributeObjectValue(Value(text == kProjectRuns ? 1 : 0),
                                                               attribute.projectName, "", "shouldRun", graphics);
        graphicsSet = true;
        break;
      case ClipAttributeRole::ProjectItem:
        CVNCGGraphicAttributes::setGraphicAttributeObjectValue(
            Value(text), attribute.projectName, attribute.itemName,
            attribute.itemTakesFile ? "itemPathValue" : "itemStringValue", graphics);
        graphicsSet = true;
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
