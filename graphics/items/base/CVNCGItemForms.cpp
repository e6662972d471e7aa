// CVNCGItem: its element in the project file (written and read), a copy
// through it, and its dictionary and JSON forms.
#include <algorithm>
#include <array>
#include <charconv>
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
  // NaN would pass through the clamp, so it is replaced first; the clamp then keeps the cast in
  // range, which would otherwise be undefined. Examples: 12.9 gives 12, -3.7 gives -3, 1e12 gives
  // 2147483647, and infinity gives 0.
  if (!std::isfinite(value)) value = 0;
  const double clamped = std::clamp(std::trunc(value), double(std::numeric_limits<std::int32_t>::min()),
                                    double(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(clamped);
}

void appendBool(pugi::xml_node parent, const char* name, bool value) {
  appendText(parent, name, value ? "true" : "false");
}

std::string describeElement(const pugi::xml_node& element) {
  std::ostringstream text;
  // Raw format adds no indentation or line breaks, which keeps the log entry compact.
  element.print(text, "", pugi::format_raw);
  return text.str();
}

}  // namespace

// The element is named after the item's type key, the same name CVNCGItemFactory looks up. A type
// that is not registered there can be written but not read back.
pugi::xml_node CVNCGItem::XMLElement(pugi::xml_node parent) const {
  pugi::xml_node element = parent.append_child(CGItemTypeKey().c_str());
  writeXMLChildren(element);
  return element;
}

void CVNCGItem::expressionsAsXMLElement(pugi::xml_node parent) const {
  // Written even when there are no expressions; readExpressions returns at once for an empty
  // element.
  pugi::xml_node expressions = parent.append_child("expressions");
  for (const auto& [key, expression] : expressions_) {
    pugi::xml_node child = expressions.append_child("expression");
    child.append_attribute("itemPropertyName").set_value(key.c_str());
    child.append_attribute("function").set_value(expression->expressionString().c_str());
  }
}

// The reader finds children by name, so their order here carries no meaning, but a renamed child
// would no longer be read.
void CVNCGItem::writeXMLChildren(pugi::xml_node element) const {
  expressionsAsXMLElement(element);
  {
    // The stored texts, not copies of them.
    std::lock_guard guard(identityMutex_);
    appendText(element, "uniqueID", lockedUniqueID());
    pugi::xml_node name = element.append_child("displayName");
    // Tells XML tools that the spaces in the name count, including those at either end.
    name.append_attribute("xml:space").set_value("preserve");
    // Some control characters are not allowed in XML and would spoil the whole file, so a name
    // that contains them goes through a cleaned copy. The usual valid name is written without one.
    if (foundation::isValidXMLString(displayName_)) {
      name.text().set(displayName_.c_str(), displayName_.size());
    } else {
      name.text().set(foundation::validXMLString(displayName_).c_str());
    }
  }
  // Read once, so that origin and size belong to the same frame even if another thread moves the
  // item. Fractions are dropped on writing, and the anchor point is not written at all: a frame
  // read back starts with its anchor at the centre.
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
  // When this is left out, the reader gets empty text for the flag. The two baseline settings
  // below are likewise written only when they differ from false and 0.
  if (isPublishable()) appendBool(element, "published", isPublished());
  appendBool(element, "flipHorizontal", flipTextureHorizontally());
  appendBool(element, "flipVertical", flipTextureVertically());
  appendBool(element, "keepAspectRatio", keepAspectRatio());
  if (alignUsingBaseline()) appendBool(element, "alignUsingBaseline", true);
  // Kept to one decimal, so a finer offset does not survive saving or newItemCopy.
  if (baselineOffset() != 0) appendText(element, "baselineOffset", foundation::fixedDecimals(baselineOffset(), 1));
}

// Every path returns no error: a faulty expression is logged and skipped, not reported to the
// caller. The steps depend on their order, as the key frames need the frame, the timing and the
// presets to be in place.
std::optional<platform::Error> CVNCGItem::initWithXMLElement(const pugi::xml_node& element, ItemProject* project) {
  // Not a user item until step 2: the key frames are built once, in step 4,
  // not again for the frame of step 1.
  isUserItem_ = false;
  // 1. The frame, the anchor at its centre.
  const pugi::xml_node origin = element.child("origin");
  // pugixml answers a missing child or attribute with a null handle and empty text, not with a
  // failure, so incomplete elements go through the same calls.
  const pugi::xml_node size = element.child("size");
  initWithFrame(foundation::Rect{
      {double(leadingInteger(origin.attribute("x").value())), double(leadingInteger(origin.attribute("y").value()))},
      {double(leadingInteger(size.attribute("width").value())),
       double(leadingInteger(size.attribute("height").value()))}});
  // 2. Identity.
  setProject(project);
  setUniqueID(childText(element, "uniqueID"));
  setDisplayName(childText(element, "displayName"));
  // From here on, a change of frame rebuilds the key frames again; see setFrameAnchorPoint.
  setIsUserItem(true);
  // 3. Timing.
  setBeginTime(leadingDouble(element.child("beginTime").text().get()));
  setHoldDuration(leadingDouble(element.child("holdDuration").text().get()));
  setStayForever(leadingBool(element.child("stayForever").text().get()));
  setStayForeverDelay(leadingDouble(element.child("stopDelay").text().get()));
  // 4. The presets (those init() made are not yet shared), then their key frames.
  if (const pugi::xml_node in = element.child("inAnimation")) readPreset(inAnimation_, in, "inAnimation");
  if (const pugi::xml_node out = element.child("outAnimation")) readPreset(outAnimation_, out, "outAnimation");
  // Called directly, because the frame was set while the item did not yet count as a user item and
  // so built none.
  updateKeyFrameAnimations();
  // 5. Flags.
  setIsLocked(leadingBool(element.child("locked").text().get()));
  setIsHidden(leadingBool(element.child("hidden").text().get()));
  // Per-clip settings fall back to this when a clip does not say.
  defaultIsHidden_ = isHidden();
  setIsPublished(leadingBool(element.child("published").text().get()));
  // A flip the item already has would only write the same texture coordinates again.
  if (const bool flip = leadingBool(element.child("flipHorizontal").text().get()); flip != flipTextureHorizontally())
    setFlipTextureHorizontally(flip);
  if (const bool flip = leadingBool(element.child("flipVertical").text().get()); flip != flipTextureVertically())
    setFlipTextureVertically(flip);
  setKeepAspectRatio(leadingBool(element.child("keepAspectRatio").text().get()));
  // 6. Expressions, started later by the project.
  readExpressions(element.child("expressions"), project);
  // 7. Baseline.
  setAlignUsingBaseline(leadingBool(element.child("alignUsingBaseline").text().get()));
  setBaselineOffset(leadingDouble(element.child("baselineOffset").text().get()));
  return std::nullopt;
}

void CVNCGItem::readExpressions(const pugi::xml_node& expressions, ItemProject* project) {
  if (!expressions.first_child()) return;
  // Fetched once before the loop, and only if there is something to check against it.
  const std::vector<std::string> keys = availablePropertyKeys();
  // Without a project the data source is null, and each expression is given that null.
  const CVNExpressionDataSource* dataSource = project ? project->expressionDataSource() : nullptr;
  for (const pugi::xml_node child : expressions.children("expression")) {
    const std::string function = child.attribute("function").value();
    const std::string key = child.attribute("itemPropertyName").value();
    // An expression without a function or a property name is logged and passed over; the ones
    // after it are still read.
    if (function.empty() || key.empty()) {
      logProblem("GRV: CGItem: Error: Invalid expression " + describeElement(child));
      continue;
    }
    // Only names this item offers are accepted, so an expression from another item class is
    // dropped here instead of being bound to a property that does not exist.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      logProblem("GRV: CGItem: Error: Invalid expression (property " + key + " doesn't exist)");
      continue;
    }
    // shared_from_this needs a shared_ptr that already owns the item, so an element with
    // expressions cannot be read from within a constructor.
    auto expression = CVNExpression::initWithObject(shared_from_this(), key, dataSource);
    expression->setExpressionString(function);
    addExpression(std::move(expression));
  }
}

// The copy carries what the XML form carries and nothing more: fractions of the frame are lost,
// and the original's uniqueID is handed on. An unregistered type or a failing maker gives null
// after a log entry.
std::shared_ptr<CVNCGItem> CVNCGItem::newItemCopy() const {
  pugi::xml_document document;
  // The element is only a handle into the local document, which therefore has to live until the
  // factory has finished reading.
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
  // Plain pointers suffice, since both keys are string literals.
  const char* key;
  const char* jsonKey;
  platform::Value value;
};

// One table feeds both dictionaries, so a value cannot be in one and absent from the other. The
// count must match the rows: with fewer rows than 11, the rest would have null keys.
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
  // The array is a temporary that lives until the loop ends and belongs to this call alone, so its
  // values can be moved out.
  for (FormEntry& entry : formEntries(*this)) dictionary.emplace(entry.key, std::move(entry.value));
  return dictionary;
}

platform::Dictionary CVNCGItem::JSONDictionary() const {
  platform::Dictionary dictionary;
  // The same values under their JSON names, for example display_name in place of displayName.
  for (FormEntry& entry : formEntries(*this)) dictionary.emplace(entry.jsonKey, std::move(entry.value));
  return dictionary;
}

}  // namespace graphics::items
