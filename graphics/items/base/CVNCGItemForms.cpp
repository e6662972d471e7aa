// CVNCGItem: its element in the project file (written and read), a copy
// through it, and its dictionary and JSON forms.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include <pugixml.hpp>

#include "foundation/geometry/GeometryStrings.h"
#include "foundation/log/CVNLogController.h"
#include "foundation/text/XMLValidation.h"
#include "graphics/items/animation/CVNExpression.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/base/LenientText.h"

namespace graphics::items {

namespace {

std::string formatted(const char* format, double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// "%i" of the value truncated toward zero, within 32 bits.
std::string truncatedInteger(double value) {
  if (!std::isfinite(value)) value = 0;
  const double clamped = std::clamp(std::trunc(value), double(std::numeric_limits<std::int32_t>::min()),
                                    double(std::numeric_limits<std::int32_t>::max()));
  return std::to_string(static_cast<std::int32_t>(clamped));
}

void appendText(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).text().set(text.c_str());
}

void appendBool(pugi::xml_node parent, const char* name, bool value) {
  appendText(parent, name, value ? "true" : "false");
}

std::string childText(const pugi::xml_node& element, const char* name) {
  return element.child(name).text().get();
}

void logLevel1(const std::string& message) {
  foundation::CVNLogController::sharedLogController().logMessageWithLevel(1, false, message);
}

std::string describeElement(const pugi::xml_node& element) {
  std::ostringstream text;
  element.print(text, "", pugi::format_raw);
  return text.str();
}

}  // namespace

pugi::xml_node CVNCGItem::XMLElement(pugi::xml_node parent) const {
  pugi::xml_node element = parent.append_child(CGItemTypeKey().c_str());
  writeXMLChildren(element);
  return element;
}

void CVNCGItem::expressionsAsXMLElement(pugi::xml_node parent) const {
  pugi::xml_node expressions = parent.append_child("expressions");
  for (const auto& [key, expression] : expressions_) {
    pugi::xml_node child = expressions.append_child("expression");
    child.append_attribute("itemPropertyName").set_value(key.c_str());
    child.append_attribute("function").set_value(expression->expressionString().c_str());
  }
}

void CVNCGItem::writeXMLChildren(pugi::xml_node element) const {
  expressionsAsXMLElement(element);
  appendText(element, "uniqueID", uniqueID());
  pugi::xml_node name = element.append_child("displayName");
  name.append_attribute("xml:space").set_value("preserve");
  name.text().set(foundation::validXMLString(displayName()).c_str());
  const foundation::Rect rect = frame();
  pugi::xml_node origin = element.append_child("origin");
  origin.append_attribute("x").set_value(truncatedInteger(rect.origin.x).c_str());
  origin.append_attribute("y").set_value(truncatedInteger(rect.origin.y).c_str());
  pugi::xml_node size = element.append_child("size");
  size.append_attribute("width").set_value(truncatedInteger(rect.size.width).c_str());
  size.append_attribute("height").set_value(truncatedInteger(rect.size.height).c_str());
  appendText(element, "beginTime", formatted("%f", beginTime()));
  appendText(element, "holdDuration", formatted("%f", holdDuration()));
  appendBool(element, "stayForever", stayForever());
  appendText(element, "stopDelay", formatted("%f", stayForeverDelay()));
  inAnimation()->XMLElementWithName(element, "inAnimation");
  outAnimation()->XMLElementWithName(element, "outAnimation");
  appendBool(element, "locked", isLocked());
  appendBool(element, "hidden", isHidden());
  if (isPublishable()) appendBool(element, "published", isPublished());
  appendBool(element, "flipHorizontal", flipTextureHorizontally());
  appendBool(element, "flipVertical", flipTextureVertically());
  appendBool(element, "keepAspectRatio", keepAspectRatio());
  if (alignUsingBaseline()) appendBool(element, "alignUsingBaseline", true);
  if (baselineOffset() != 0) appendText(element, "baselineOffset", formatted("%0.1f", baselineOffset()));
}

std::optional<platform::Error> CVNCGItem::initWithXMLElement(const pugi::xml_node& element, ItemProject* project) {
  // 1. The frame, the anchor at its centre.
  const pugi::xml_node origin = element.child("origin");
  const pugi::xml_node size = element.child("size");
  initWithFrame(foundation::Rect{
      {double(leadingInteger(origin.attribute("x").value())), double(leadingInteger(origin.attribute("y").value()))},
      {double(leadingInteger(size.attribute("width").value())),
       double(leadingInteger(size.attribute("height").value()))}});
  // 2. Identity.
  setProject(project);
  setUniqueID(childText(element, "uniqueID"));
  setDisplayName(childText(element, "displayName"));
  setIsUserItem(true);
  // 3. Timing.
  setBeginTime(leadingDouble(childText(element, "beginTime")));
  setHoldDuration(leadingDouble(childText(element, "holdDuration")));
  setStayForever(leadingBool(childText(element, "stayForever")));
  setStayForeverDelay(leadingDouble(childText(element, "stopDelay")));
  // 4. The presets, then their key frames.
  if (const pugi::xml_node in = element.child("inAnimation")) setInAnimation(CVNBasicAnimation::initWithXMLElement(in));
  if (const pugi::xml_node out = element.child("outAnimation"))
    setOutAnimation(CVNBasicAnimation::initWithXMLElement(out));
  updateKeyFrameAnimations();
  // 5. Flags.
  setIsLocked(leadingBool(childText(element, "locked")));
  setIsHidden(leadingBool(childText(element, "hidden")));
  setIsPublished(leadingBool(childText(element, "published")));
  setFlipTextureHorizontally(leadingBool(childText(element, "flipHorizontal")));
  setFlipTextureVertically(leadingBool(childText(element, "flipVertical")));
  setKeepAspectRatio(leadingBool(childText(element, "keepAspectRatio")));
  // 6. Expressions, started later by the project.
  readExpressions(element.child("expressions"), project);
  // 7. Baseline.
  setAlignUsingBaseline(leadingBool(childText(element, "alignUsingBaseline")));
  setBaselineOffset(leadingDouble(childText(element, "baselineOffset")));
  return std::nullopt;
}

void CVNCGItem::readExpressions(const pugi::xml_node& expressions, ItemProject* project) {
  const std::vector<std::string> keys = availablePropertyKeys();
  const CVNExpressionDataSource* dataSource = project ? project->expressionDataSource() : nullptr;
  for (const pugi::xml_node child : expressions.children("expression")) {
    const std::string function = child.attribute("function").value();
    const std::string key = child.attribute("itemPropertyName").value();
    if (function.empty() || key.empty()) {
      logLevel1("GRV: CGItem: Error: Invalid expression " + describeElement(child));
      continue;
    }
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      logLevel1("GRV: CGItem: Error: Invalid expression (property " + key + " doesn't exist)");
      continue;
    }
    auto expression = CVNExpression::initWithObject(shared_from_this(), key, dataSource);
    expression->setExpressionString(function);
    addExpression(std::move(expression));
  }
}

std::shared_ptr<CVNCGItem> CVNCGItem::newItemCopy() const {
  pugi::xml_document document;
  auto copy = CVNCGItemFactory::itemFromXMLElement(XMLElement(document), project());
  if (!copy) {
    logLevel1("GRV: CGItem: Error: Failed to copy item: " + copy.error().localizedDescription);
    return nullptr;
  }
  return std::move(*copy);
}

platform::Dictionary CVNCGItem::dictionaryRepresentation() const {
  return {{"type", platform::Value(CGItemTypeKey())},
          {"uniqueID", platform::Value(uniqueID())},
          {"displayName", platform::Value(displayName())},
          {"frame", platform::Value(foundation::stringFromRect(frame()))},
          {"beginTime", platform::Value(beginTime())},
          {"holdDuration", platform::Value(holdDuration())},
          {"stayForever", platform::Value(stayForever())},
          {"locked", platform::Value(isLocked())},
          {"hidden", platform::Value(isHidden())},
          {"published", platform::Value(isPublished())},
          {"defaultValue", platform::Value("")}};
}

platform::Dictionary CVNCGItem::JSONDictionary() const {
  return {{"type", platform::Value(CGItemTypeKey())},
          {"unique_id", platform::Value(uniqueID())},
          {"display_name", platform::Value(displayName())},
          {"frame", platform::Value(foundation::stringFromRect(frame()))},
          {"begin_time", platform::Value(beginTime())},
          {"hold_duration", platform::Value(holdDuration())},
          {"stay_forever", platform::Value(stayForever())},
          {"is_locked", platform::Value(isLocked())},
          {"is_hidden", platform::Value(isHidden())},
          {"is_published", platform::Value(isPublished())},
          {"default_value", platform::Value("")}};
}

}  // namespace graphics::items
