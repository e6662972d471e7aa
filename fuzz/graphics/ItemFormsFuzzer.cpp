// The graphics items' forms from files, pasteboards and REST clients. The
// first byte picks what the rest is read as:
//   0 a pasteboard's item document: items pasted, written again and copied
//   1 a gradient element, written back and through its dictionary
//   2 a dash pattern string, written back
//   3 an expression over two items of a project, evaluated
//   4 a property list of REST values, checked and (when accepted) applied
//   5 a condition element read against a project with one item
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "graphics/items/animation/CVNExpression.h"
#include "graphics/items/animation/ExpressionEvaluator.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/CVNCondition.h"
#include "graphics/items/shapes/CVNCoreGraphicsUtil.h"
#include "graphics/items/shapes/CVNGradient.h"
#include "platform/plist/PropertyList.h"

namespace {

using namespace graphics::items;

// Plays two roles for the readers below: the project that items belong to, and the source
// expressions ask for values. The time, status, durations and display size are constants, so none
// of them makes the same input behave differently between runs.
class Project : public ItemProject, public CVNExpressionDataSource {
 public:
  double currentTime() const override { return 12; }
  std::int32_t playbackStatus() const override { return 2; }
  double overridenDuration() const override { return 0; }
  double maxItemStopDuration() const override { return 0; }
  foundation::Size displaySize() const override { return {1920, 1080}; }
  const CVNExpressionDataSource* expressionDataSource() const override { return this; }
  // An unknown ID gives a null pointer here too, since the lookup is passed on to
  // itemWithUniqueID.
  std::shared_ptr<platform::ObservableObject> objectWithUniqueID(std::string_view uniqueID) const override {
    return itemWithUniqueID(uniqueID);
  }
  std::shared_ptr<CVNCGItem> itemWithUniqueID(std::string_view uniqueID) const override {
    // The map compares std::string keys only, so the view has to be copied into a string before
    // the lookup.
    const auto found = items.find(std::string(uniqueID));
    return found == items.end() ? nullptr : found->second;
  }
  std::map<std::string, std::shared_ptr<CVNCGItem>> items;
};

// The item receives the project's address while the project's map shares ownership of the item.
// Callers therefore declare the project before they hold the returned pointer, so that it outlives
// that pointer.
std::shared_ptr<CVNCGItem> addItem(Project& project, const char* uniqueID) {
  auto item = CVNCGItem::createWithFrame(foundation::Rect{{10, 20}, {300, 100}});
  item->setUniqueID(uniqueID);
  item->setProject(&project);
  project.items[uniqueID] = item;
  return item;
}

void pasteItems(std::string_view text) {
  ItemPasteboard pasteboard{{{kXMLCGItemPasteboardType, std::string(text)}}};
  const auto items = CVNCGItem::itemsFromPasteboard(pasteboard);
  for (const auto& item : items) {
    item->dictionaryRepresentation();
    item->newItemCopy();
  }
  // Copying starts from a fresh pasteboard and also runs when nothing was pasted, with an empty
  // list.
  ItemPasteboard copied;
  CVNCGItem::copyItemsToPasteboard(items, copied);
}

void readGradient(std::string_view text) {
  pugi::xml_document document;
  if (!document.load_buffer(text.data(), text.size())) return;
  platform::Error error;
  const auto gradient = CVNGradient::initWithXMLElement(document.document_element(), &error);
  pugi::xml_document written;
  CVNGradient::initWithXMLElement(gradient->XMLElement(written), nullptr);
  CVNGradient::initWithDictionary(gradient->dictionaryRepresentation());
}

void readPattern(std::string_view text) {
  // Zeroed along with the count, so writing the pattern back reads initialised values however much
  // of the text was parsed.
  std::array<double, kStrokePatternLength> lengths{};
  std::int64_t count = 0;
  CVNCoreGraphicsUtil::patternFromString(text, lengths, count);
  CVNCoreGraphicsUtil::strokePatternStringWithPattern(lengths, count);
}

// Runs the text twice: directly through the arithmetic evaluator, then as an expression that
// drives minX of one item while a second item is there to be referred to.
void evaluate(std::string_view text) {
  evaluateArithmetic(text);
  Project project;
  const auto source = addItem(project, "A");
  const auto target = addItem(project, "B-1");
  const auto expression = CVNExpression::initWithObject(target, "minX", &project);
  expression->setExpressionString(std::string(text));
  target->addExpression(expression);
  target->startExpressions();
  // The item was created 300 wide, so this is a real change, made once the expressions are
  // running.
  source->setWidth(250);
}

void applyREST(std::string_view text) {
  const auto values = platform::readPropertyList(text);
  // A property list whose root is not a dictionary, such as an array, is dropped here.
  if (!values || !values->dictionary()) return;
  Project project;
  const auto item = addItem(project, "A");
  std::string message;
  // Values are applied only after the check has accepted the same dictionary.
  if (item->canApplyValuesFromRESTDictionary(*values->dictionary(), &message))
    item->applyValuesFromRESTDictionary(*values->dictionary());
}

void readCondition(std::string_view text) {
  pugi::xml_document document;
  if (!document.load_buffer(text.data(), text.size())) return;
  Project project;
  const auto item = addItem(project, "A");
  auto condition = CVNCondition::initWithXMLElement(document.document_element(), project);
  if (!condition) return;
  pugi::xml_document written;
  (*condition)->writeXMLChildren(written.append_child("condition"));
  // Flipping the flag changes it whichever way it started, and does so while the condition is
  // still alive.
  item->setIsHidden(!item->isHidden());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no selector to read, and size - 1 would wrap around.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The remainder maps every byte value to a reader: 10 gives 4 and applies REST values, while 5
  // and 11 both give 5 and fall to the default.
  switch (data[0] % 6) {
    case 0: pasteItems(text); break;
    case 1: readGradient(text); break;
    case 2: readPattern(text); break;
    case 3: evaluate(text); break;
    case 4: applyREST(text); break;
    default: readCondition(text); break;
  }
  return 0;
}
