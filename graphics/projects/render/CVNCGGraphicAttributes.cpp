/*
 * Looks up and edits settings kept in a list of project entries, each holding a projectName, a
 * shouldRun value and an itemValues list whose entries are found by itemName. Lookups on a mutable
 * list return pointers into it and can add what is missing, and the setter writes through them.
 * Lookups on a const list return copies, so changes to the result stay with the caller. The value
 * readers build on the const lookups and add nothing.
 */
#include "graphics/projects/render/CVNCGGraphicAttributes.h"

#include <utility>

#include "platform/Diagnostics.h"

namespace graphics::projects::render {

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// Linear search for an exact name; the first match wins, and entries whose name is missing or no
// string are passed over. Reading through as_const keeps the search on the read-only operator[].
template <typename List>
auto* findEntry(List& list, std::string_view key, std::string_view name) {
  for (auto& entry : list) {
    const Value& entryName = std::as_const(entry)[key];
    if (entryName.string() && *entryName.string() == name) return &entry;
  }
  // The cast gives both returns one type, Value* or const Value*, as auto* needs. The begin()
  // inside decltype is not evaluated, so an empty list is fine.
  return static_cast<decltype(&*list.begin())>(nullptr);
}

Dictionary newProjectEntry(std::string_view projectName) {
  // itemValues starts as an empty array, so findOrAddItem can append to a new project at once.
  return Dictionary{{"projectName", Value(projectName)}, {"shouldRun", Value(0)}, {"itemValues", Value(Array{})}};
}

void logImmutableList() { platform::reportDiagnostic(platform::DiagnosticLevel::Warning, "Can't add attribute to an unmutableArray"); }

Dictionary* findOrAddItem(Dictionary& project, std::string_view itemName, bool createIfNeeded) {
  Value& values = project["itemValues"];
  if (values.isNone() && createIfNeeded) values = Value(Array{});
  Array* items = values.array();
  // An itemValues of another type is neither replaced nor added to: the caller gets null.
  if (!items) return nullptr;
  if (Value* found = findEntry(*items, "itemName", itemName)) return found->dictionary();
  if (!createIfNeeded) return nullptr;
  items->push_back(Value(Dictionary{{"itemName", Value(itemName)}}));
  // Points into the list itself. Use it before adding further entries, which may move this one.
  return items->back().dictionary();
}

// None and the number -1 both mean remove. 0 and 1 are kept as values, and so is the text "-1",
// which is no number.
bool removesShouldRun(const Value& value) {
  return value.isNone() || (value.isNumber() && value.realOr(0) == -1);
}

}  // namespace

Dictionary* CVNCGGraphicAttributes::projectGraphicAttributeDictionaryFromArray(Array& list,
                                                                               std::string_view projectName,
                                                                               bool createIfNeeded) {
  // A matching entry ends the search even if it is no dictionary: the result is then null and no
  // second entry is added.
  if (Value* found = findEntry(list, "projectName", projectName)) return found->dictionary();
  if (!createIfNeeded) return nullptr;
  list.push_back(Value(newProjectEntry(projectName)));
  return list.back().dictionary();
}

std::optional<Dictionary> CVNCGGraphicAttributes::projectGraphicAttributeDictionaryFromArray(
    const Array& list, std::string_view projectName, bool createIfNeeded) {
  if (const Value* found = findEntry(list, "projectName", projectName)) {
    if (const Dictionary* entry = found->dictionary()) return *entry;
    return std::nullopt;
  }
  // Missing and not to be created is a plain none, without a warning. Otherwise the caller gets a
  // default entry that the list never holds, and the warning says so.
  if (!createIfNeeded) return std::nullopt;
  logImmutableList();
  return newProjectEntry(projectName);
}

// A missing project gives a none value. The result is returned by value, as the entry it is read
// from is a temporary copy.
Value CVNCGGraphicAttributes::projectGraphicAttributeValueFromArray(const Array& list, std::string_view projectName,
                                                                    std::string_view property) {
  auto entry = projectGraphicAttributeDictionaryFromArray(list, projectName, false);
  return entry ? Value(*entry)[property] : Value();
}

Dictionary* CVNCGGraphicAttributes::itemGraphicAttributeDictionaryFromArray(Array& list,
                                                                            std::string_view projectName,
                                                                            std::string_view itemName,
                                                                            bool createIfNeeded) {
  // With createIfNeeded one call can add both levels, first the project and then the item in it.
  Dictionary* project = projectGraphicAttributeDictionaryFromArray(list, projectName, createIfNeeded);
  return project ? findOrAddItem(*project, itemName, createIfNeeded) : nullptr;
}

std::optional<Dictionary> CVNCGGraphicAttributes::itemGraphicAttributeDictionaryFromArray(
    const Array& list, std::string_view projectName, std::string_view itemName, bool createIfNeeded) {
  auto project = projectGraphicAttributeDictionaryFromArray(list, projectName, createIfNeeded);
  if (!project) return std::nullopt;
  // A copy: whatever is made here never reaches the list.
  const Dictionary* item = findOrAddItem(*project, itemName, createIfNeeded);
  return item ? std::optional<Dictionary>(*item) : std::nullopt;
}

Value CVNCGGraphicAttributes::itemGraphicAttributeValueFromArray(const Array& list, std::string_view projectName,
                                                                 std::string_view itemName,
                                                                 std::string_view property) {
  auto entry = itemGraphicAttributeDictionaryFromArray(list, projectName, itemName, false);
  return entry ? Value(*entry)[property] : Value();
}

// Accepts three properties and ignores any other name. shouldRun belongs to the project, so
// itemName plays no part in it; the two others belong to the item. Entries are created before the
// value is looked at, so even clearing a property adds a missing project or item.
void CVNCGGraphicAttributes::setGraphicAttributeObjectValue(const Value& value, std::string_view projectName,
                                                            std::string_view itemName, std::string_view property,
                                                            Array& list) {
  if (property == "shouldRun") {
    Dictionary* project = projectGraphicAttributeDictionaryFromArray(list, projectName, true);
    if (!project) return;
    if (removesShouldRun(value)) {
      project->erase("shouldRun");
    } else {
      (*project)["shouldRun"] = value;
    }
  } else if (property == "itemStringValue" || property == "itemPathValue") {
    Dictionary* item = itemGraphicAttributeDictionaryFromArray(list, projectName, itemName, true);
    // Null when the project's itemValues is no array; nothing is stored then.
    if (!item) return;
    if (value.isNone()) {
      item->erase(std::string(property));
    } else {
      (*item)[std::string(property)] = value;
    }
  }
}

// Chosen when the list is const: nothing is written, and a warning is logged for the same three
// names the mutable version accepts.
void CVNCGGraphicAttributes::setGraphicAttributeObjectValue(const Value&, std::string_view, std::string_view,
                                                            std::string_view property, const Array&) {
  if (property == "shouldRun" || property == "itemStringValue" || property == "itemPathValue") logImmutableList();
}

}  // namespace graphics::projects::render
