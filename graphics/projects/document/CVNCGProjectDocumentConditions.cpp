// The project's start and stop conditions: the lists its items offer (each
// starting with the none condition), the selected ones with undo, their
// elements in the project file, and the news of a selected one changing.
#include <algorithm>

#include "graphics/items/base/ItemRoles.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"

namespace graphics::projects {

using items::CVNCondition;

namespace {

// Feeds the start and stop lists from items that can act as condition sources; other items
// contribute nothing. Both lists go through the same private helpers, which take the list to work
// on. Every change of selection passes through setSelectedCondition, which also registers its
// undo. conditionsMutex_ guards both lists and is held just for short reads and edits, then
// released before another helper that locks it is called. Reading a project file matches the saved
// condition against those already offered, so the items' conditions need to be in the lists first
// for the items' own objects to be selected.
std::vector<CVNCGProjectDocument::ConditionRef> offeredConditions(const ItemRef& item, bool start) {
  auto* source = dynamic_cast<items::ProjectConditionSourceItem*>(item.get());
  if (!source) return {};
  return start ? source->possibleStartConditions() : source->possibleStopConditions();
}

}  // namespace

std::vector<CVNCGProjectDocument::ConditionRef> CVNCGProjectDocument::possibleStartConditions() const {
  std::lock_guard guard(conditionsMutex_);
  return startConditions_.possible;
}

std::vector<CVNCGProjectDocument::ConditionRef> CVNCGProjectDocument::possibleStopConditions() const {
  std::lock_guard guard(conditionsMutex_);
  return stopConditions_.possible;
}

CVNCGProjectDocument::ConditionRef CVNCGProjectDocument::selectedStartCondition() const {
  std::lock_guard guard(conditionsMutex_);
  return startConditions_.selected;
}

CVNCGProjectDocument::ConditionRef CVNCGProjectDocument::selectedStopCondition() const {
  std::lock_guard guard(conditionsMutex_);
  return stopConditions_.selected;
}

void CVNCGProjectDocument::addPossibleConditions(ConditionList& list, const std::vector<ConditionRef>& conditions) {
  std::lock_guard guard(conditionsMutex_);
  for (const ConditionRef& condition : conditions) {
    // Null entries are left out because readCondition calls isEqualTo through each entry of the
    // list. Duplicates are kept.
    if (condition) list.possible.push_back(condition);
  }
}

void CVNCGProjectDocument::removePossibleConditions(ConditionList& list, const std::vector<ConditionRef>& conditions) {
  if (conditions.empty()) return;
  ConditionRef selected;
  {
    std::lock_guard guard(conditionsMutex_);
    selected = list.selected;
  }
  // A selected condition that is about to go is first replaced by the none condition, so the
  // selection does not point outside the list. The replacement registers an undo that selects the
  // old one again. The lock is not held here, since setSelectedCondition takes it.
  if (std::find(conditions.begin(), conditions.end(), selected) != conditions.end())
    setSelectedCondition(list, CVNCondition::noneCondition());
  std::lock_guard guard(conditionsMutex_);
  // The none condition stays even if an item offered it, so there is something to fall back to.
  std::erase_if(list.possible, [&](const ConditionRef& condition) {
    return condition != CVNCondition::noneCondition() &&
           std::find(conditions.begin(), conditions.end(), condition) != conditions.end();
  });
}

// The undo action calls this method with the previous condition, which registers the opposite
// change and so gives redo. It keeps a reference to the list, so the list must be one of the
// document's own members, not a local.
void CVNCGProjectDocument::setSelectedCondition(ConditionList& list, ConditionRef condition) {
  ConditionRef previous;
  {
    std::lock_guard guard(conditionsMutex_);
    // Choosing the current condition again leaves no undo step.
    if (list.selected == condition) return;
    previous = std::exchange(list.selected, std::move(condition));
  }
  undoManager().registerUndo([this, &list, previous] { setSelectedCondition(list, previous); });
}

void CVNCGProjectDocument::addPossibleStartConditions(const std::vector<ConditionRef>& conditions) {
  addPossibleConditions(startConditions_, conditions);
}

void CVNCGProjectDocument::addPossibleStopConditions(const std::vector<ConditionRef>& conditions) {
  addPossibleConditions(stopConditions_, conditions);
}

void CVNCGProjectDocument::removePossibleStartConditions(const std::vector<ConditionRef>& conditions) {
  removePossibleConditions(startConditions_, conditions);
}

void CVNCGProjectDocument::removePossibleStopConditions(const std::vector<ConditionRef>& conditions) {
  removePossibleConditions(stopConditions_, conditions);
}

void CVNCGProjectDocument::setSelectedStartCondition(ConditionRef condition) {
  setSelectedCondition(startConditions_, std::move(condition));
}

void CVNCGProjectDocument::setSelectedStopCondition(ConditionRef condition) {
  setSelectedCondition(stopConditions_, std::move(condition));
}

void CVNCGProjectDocument::addConditionsOfItems(const ItemList& added) {
  for (const ItemRef& item : added) {
    addPossibleStartConditions(offeredConditions(item, true));
    addPossibleStopConditions(offeredConditions(item, false));
  }
}

void CVNCGProjectDocument::removeConditionsOfItems(const ItemList& removed) {
  for (const ItemRef& item : removed) {
    // The item is asked again and its answer is matched by identity, so it has to return the same
    // condition objects it offered when it was added.
    removePossibleStartConditions(offeredConditions(item, true));
    removePossibleStopConditions(offeredConditions(item, false));
  }
}

void CVNCGProjectDocument::conditionChangedTo(const ConditionRef& condition, bool isMet) {
  if (!delegate_ || !condition) return;
  // One condition may be selected for both start and stop; the delegate then gets both calls.
  if (condition == selectedStartCondition()) delegate_->CGProjectDocumentStartConditionValueChangedTo(*this, isMet);
  if (condition == selectedStopCondition()) delegate_->CGProjectDocumentStopConditionValueChangedTo(*this, isMet);
}

bool CVNCGProjectDocument::selectedStartConditionIsNone() const {
  return selectedStartCondition() == CVNCondition::noneCondition();
}

bool CVNCGProjectDocument::startConditionIsMetForRestart() const {
  const ConditionRef condition = selectedStartCondition();
  // Neither an unset selection nor the none condition counts as met, and neither is asked.
  return condition && condition != CVNCondition::noneCondition() && condition->isMet();
}

void CVNCGProjectDocument::writeConditionElements(pugi::xml_node root) const {
  const std::pair<const char*, ConditionRef> selected[] = {{"startCondition", selectedStartCondition()},
                                                           {"stopCondition", selectedStopCondition()}};
  for (const auto& [name, condition] : selected) {
    // Without a real condition no element is written, and readCondition takes a missing element as
    // nothing to do.
    if (condition && condition != CVNCondition::noneCondition()) condition->writeXMLChildren(root.append_child(name));
  }
}

std::optional<platform::Error> CVNCGProjectDocument::readCondition(const pugi::xml_node& element, ConditionList& list) {
  if (!element) return std::nullopt;
  platform::Result<ConditionRef> read = CVNCondition::initWithXMLElement(element, *this);
  if (!read) return read.error();
  ConditionRef chosen = *read;
  {
    std::lock_guard guard(conditionsMutex_);
    // Compared by content, since the condition just read is a new object. Taking the offered one
    // matters because conditionChangedTo recognises the selected condition by identity.
    auto equal = std::find_if(list.possible.begin(), list.possible.end(),
                              [&](const ConditionRef& offered) { return offered->isEqualTo(*chosen); });
    if (equal != list.possible.end()) {
      chosen = *equal;
    } else {
      // With no equal on offer, the read condition joins the list, so the selection is still one
      // of its entries.
      list.possible.push_back(chosen);
    }
  }
  setSelectedCondition(list, chosen);
  return std::nullopt;
}

std::optional<platform::Error> CVNCGProjectDocument::readConditionElements(const pugi::xml_node& root) {
  // A failure in the start condition ends the reading before the stop condition is looked at.
  if (auto failure = readCondition(root.child("startCondition"), startConditions_)) return failure;
  return readCondition(root.child("stopCondition"), stopConditions_);
}

}  // namespace graphics::projects
