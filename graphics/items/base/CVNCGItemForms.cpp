// CVNCGItem: its element in the project file (written and read), a copy
// through it, and its dictionary and JSON forms.
#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>
#include <cmath>
#include <limits>
#include <sstream>

#include <pugixml.hpp>

#include "foundation/geometry/GeometryStrings.h"
#include "foundation/text/FixedDecimals.h"
#include "foundation/text/XMLValidation.h"
#include "graphics/items/ItemLog.h"
#include "graphics/items/animation/CVNExpression.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/base/ItemFormText.h"
#include "graphics/items/base/LenientText.h"

namespace graphics::items {

namespace {

// The value truncated toward zero, within 32 bits: written as "%i" writes it.
int truncatedInteger(double value) {
  if (!std::isfinite(value)) value = 0;
  const double clamped = std::clamp(std::trunc(value), double(std::numeric_limits<std::int32_t>::min()),
                                    double(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(clamped);
}

void appendBool(pugi::xml_node parent, const char* name, bool value) {
  appendText(parent, name, value ? "true" : "false");
}

// The children the base reads, in the order it writes them.
constexpr std::array<std::string_view, 19> kChildNames = {
    "expressions",  "uniqueID",     "displayName",    "origin",       "size",
    "beginTime",    "holdDuration", "stayForever",    "stopDelay",    "inAnimation",
    "outAnimation", "locked",       "hidden",         "published",    "flipHorizontal",
    "flipVertical", "keepAspectRatio", "alignUsingBaseline", "baselineOffset"};

// The place of `name` among them; a name not listed does not compile.
consteval std::size_t childSlot(std::string_view name) {
  for (std::size_t index = 0; index < kChildNames.size(); ++index) {
    if (name == kChildNames[index]) return index;
  }
  throw "not a child the base reads";
}

// Whether the null-terminated `text` is `name`, compared inline: a library
// call per comparison cost more than the rest of the pass over the children.
// Reads no further than the terminator.
bool isName(const char* text, std::string_view name) {
  for (const char c : name) {
    if (*text != c) return false;
    ++text;
  }
  return *text == '\0';
}

// The first child of each name the base reads, found in one pass over the
// children. A file the item wrote has them in the order written, so each is
// usually met where the previous one leads to expect it, in one comparison.
class FirstChildren {
 public:
  explicit FirstChildren(const pugi::xml_node& element) {
    std::size_t expected = 0;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
      const std::size_t found = place(child.name(), expected);
      if (found == kChildNames.size() || child.type() != pugi::node_element) continue;
      if (!children_[found]) children_[found] = child;
      expected = found + 1;
    }
  }
  pugi::xml_node operator[](std::size_t slot) const { return children_[slot]; }
  std::string_view text(std::size_t slot) const { return children_[slot].text().get(); }

 private:
  // kChildNames.size() for a name the base does not read.
  static std::size_t place(const char* name, std::size_t expected) {
    if (expected < kChildNames.size() && isName(name, kChildNames[expected])) return expected;
    std::size_t index = 0;
    while (index < kChildNames.size() && !isName(name, kChildNames[index])) ++index;
    return index;
  }
  std::array<pugi::xml_node, kChildNames.size()> children_;
};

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
  {
    // The stored texts, not copies of them.
    std::lock_guard guard(identityMutex_);
    appendText(element, "uniqueID", lockedUniqueID());
    pugi::xml_node name = element.append_child("displayName");
    name.append_attribute("xml:space").set_value("preserve");
    if (foundation::isValidXMLString(displayName_)) {
      name.text().set(displayName_.c_str(), displayName_.size());
    } else {
      name.text().set(foundation::validXMLString(displayName_).c_str());
    }
  }
  const foundation::Rect rect = frame();
  pugi::xml_node origin = element.append_child("origin");
  origin.append_attribute("x").set_value(truncatedInteger(rect.origin.x));
  origin.append_attribute("y").set_value(truncatedInteger(rect.origin.y));
  pugi::xml_node size = element.append_child("size");
  size.append_attribute("width").set_value(truncatedInteger(rect.size.width));
  size.append_attribute("height").set_value(truncatedInteger(rect.size.height));
  appendText(element, "beginTime", foundation::fixedDecimals(beginTime(), 6));
  appendText(element, "holdDuration", foundation::fixedDecimals(holdDuration(), 6));
  appendBool(element, "stayForever", stayForever());
  appendText(element, "stopDelay", foundation::fixedDecimals(stayForeverDelay(), 6));
  writePreset(element, inAnimation_, "inAnimation");
  writePreset(element, outAnimation_, "outAnimation");
  appendBool(element, "locked", isLocked());
  appendBool(element, "hidden", isHidden());
  if (isPublishable()) appendBool(element, "published", isPublished());
  appendBool(element, "flipHorizontal", flipTextureHorizontally());
  appendBool(element, "flipVertical", flipTextureVertically());
  appendBool(element, "keepAspectRatio", keepAspectRatio());
  if (alignUsingBaseline()) appendBool(element, "alignUsingBaseline", true);
  if (baselineOffset() != 0) appendText(element, "baselineOffset", foundation::fixedDecimals(baselineOffset(), 1));
}

std::optional<platform::Error> CVNCGItem::initWithXMLElement(const pugi::xml_node& element, ItemProject* project) {
  const FirstChildren children(element);
  // Not a user item until step 2: the key frames are built once, in step 4,
  // not again for the frame of step 1.
  isUserItem_ = false;
  // 1. The frame, the anchor at its centre.
  const pugi::xml_node origin = children[childSlot("origin")];
  const pugi::xml_node size = children[childSlot("size")];
  initWithFrame(foundation::Rect{
      {double(leadingInteger(origin.attribute("x").value())), double(leadingInteger(origin.attribute("y").value()))},
      {double(leadingInteger(size.attribute("width").value())),
       double(leadingInteger(size.attribute("height").value()))}});
  // 2. Identity.
  setProject(project);
  setUniqueID(std::string(children.text(childSlot("uniqueID"))));
  setDisplayName(std::string(children.text(childSlot("displayName"))));
  setIsUserItem(true);
  // 3. Timing.
  setBeginTime(leadingDouble(children.text(childSlot("beginTime"))));
  setHoldDuration(leadingDouble(children.text(childSlot("holdDuration"))));
  setStayForever(leadingBool(children.text(childSlot("stayForever"))));
  setStayForeverDelay(leadingDouble(children.text(childSlot("stopDelay"))));
  // 4. The presets (those init() made are not yet shared), then their key frames.
  if (const pugi::xml_node in = children[childSlot("inAnimation")]) readPreset(inAnimation_, in, "inAnimation");
  if (const pugi::xml_node out = children[childSlot("outAnimation")]) readPreset(outAnimation_, out, "outAnimation");
  updateKeyFrameAnimations();
  // 5. Flags.
  setIsLocked(leadingBool(children.text(childSlot("locked"))));
  setIsHidden(leadingBool(children.text(childSlot("hidden"))));
  setIsPublished(leadingBool(children.text(childSlot("published"))));
  // A flip the item already has would only write the same texture coordinates again.
  if (const bool flip = leadingBool(children.text(childSlot("flipHorizontal"))); flip != flipTextureHorizontally())
    setFlipTextureHorizontally(flip);
  if (const bool flip = leadingBool(children.text(childSlot("flipVertical"))); flip != flipTextureVertically())
    setFlipTextureVertically(flip);
  setKeepAspectRatio(leadingBool(children.text(childSlot("keepAspectRatio"))));
  // 6. Expressions, started later by the project.
  readExpressions(children[childSlot("expressions")], project);
  // 7. Baseline.
  setAlignUsingBaseline(leadingBool(children.text(childSlot("alignUsingBaseline"))));
  setBaselineOffset(leadingDouble(children.text(childSlot("baselineOffset"))));
  return std::nullopt;
}

void CVNCGItem::readExpressions(const pugi::xml_node& expressions, ItemProject* project) {
  if (!expressions.first_child()) return;
  const std::vector<std::string> keys = availablePropertyKeys();
  const CVNExpressionDataSource* dataSource = project ? project->expressionDataSource() : nullptr;
  for (const pugi::xml_node child : expressions.children("expression")) {
    const std::string function = child.attribute("function").value();
    const std::string key = child.attribute("itemPropertyName").value();
    if (function.empty() || key.empty()) {
      logProblem("GRV: CGItem: Error: Invalid expression " + describeElement(child));
      continue;
    }
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      logProblem("GRV: CGItem: Error: Invalid expression (property " + key + " doesn't exist)");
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
    logProblem("GRV: CGItem: Error: Failed to copy item: " + copy.error().localizedDescription);
    return nullptr;
  }
  return std::move(*copy);
}

namespace {

// The base's share of both dictionaries: the internal key, the JSON key, the value.
struct FormEntry {
  const char* key;
  const char* jsonKey;
  platform::Value value;
};

std::array<FormEntry, 11> formEntries(const CVNCGItem& item) {
  return {{{"type", "type", platform::Value(item.CGItemTypeKey())},
          {"uniqueID", "unique_id", platform::Value(item.uniqueID())},
          {"displayName", "display_name", platform::Value(item.displayName())},
          {"frame", "frame", platform::Value(foundation::stringFromRect(item.frame()))},
          {"beginTime", "begin_time", platform::Value(item.beginTime())},
          {"holdDuration", "hold_duration", platform::Value(item.holdDuration())},
          {"stayForever", "stay_forever", platform::Value(item.stayForever())},
          {"locked", "is_locked", platform::Value(item.isLocked())},
          {"hidden", "is_hidden", platform::Value(item.isHidden())},
          {"published", "is_published", platform::Value(item.isPublished())},
          {"defaultValue", "default_value", platform::Value("")}}};
}

}  // namespace

platform::Dictionary CVNCGItem::dictionaryRepresentation() const {
  platform::Dictionary dictionary;
  for (FormEntry& entry : formEntries(*this)) dictionary.emplace(entry.key, std::move(entry.value));
  return dictionary;
}

platform::Dictionary CVNCGItem::JSONDictionary() const {
  platform::Dictionary dictionary;
  for (FormEntry& entry : formEntries(*this)) dictionary.emplace(entry.jsonKey, std::move(entry.value));
  return dictionary;
}

}  // namespace graphics::items
