/*
 * Keeps one key of a target object set to the result of an arithmetic text that refers to keys of
 * other objects. updateObservers finds the references, observes their keys and compiles the text;
 * each change then runs updateValue, which reads the current values, computes and stores the
 * result. A compiled program is tried first, and the text with its numbers filled in is the
 * fallback. The mutex guards the text, the observed list and the compiled form, while getters and
 * the final store run outside it. After a new text is set, updateObservers has to run for its new
 * references to count.
 */
#include "graphics/items/animation/CVNExpression.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "graphics/items/ItemLog.h"
#include "graphics/items/animation/ExpressionEvaluator.h"
#include "platform/Diagnostics.h"

namespace graphics::items {

namespace {

// Counts the updateValue calls nested on this thread. Storing a result can notify another
// expression, which stores in turn, so two expressions that refer to each other would otherwise
// recurse without end.
thread_local int chainDepth = 0;

// The text a number stands as in the expression: integers as integers, so
// the evaluator's integer arithmetic sees them as stored projects expect,
// and other doubles in their shortest exact form.
std::string operandText(const platform::Value& value) {
  if (value.isBoolean() || value.isInteger()) return std::to_string(value.integerOr(0));
  const double number = value.realOr(0);
  // to_chars would write "inf" or "nan" here, which are not numbers in an arithmetic text.
  if (!std::isfinite(number)) return "0";
  char buffer[64];
  // The shortest form of a double fits well within 64 characters, so the error code is not tested.
  // 0.1 gives "0.1", and a whole double such as 2.0 gives "2".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  return std::string(buffer, result.ptr);
}

}  // namespace

// Hands out shared ownership, which updateObservers depends on: its callbacks reach the expression
// through weak_from_this.
std::shared_ptr<CVNExpression> CVNExpression::initWithObject(const std::shared_ptr<platform::ObservableObject>& object,
                                                             std::string key,
                                                             const CVNExpressionDataSource* dataSource) {
  return std::shared_ptr<CVNExpression>(new CVNExpression(object, std::move(key), dataSource));
}

// The lookup uses keyToUpdate_, since `key` has been moved from by then, so that member must be
// declared before keyDescription_. The data source is a plain pointer that is not owned and must
// outlive calls to updateObservers; null is allowed and makes references unresolvable.
CVNExpression::CVNExpression(const std::shared_ptr<platform::ObservableObject>& object, std::string key,
                             const CVNExpressionDataSource* dataSource)
    : dataSource_(dataSource),
      objectToUpdate_(object),
      keyToUpdate_(std::move(key)),
      keyDescription_(object ? object->keyTable().find(keyToUpdate_) : nullptr) {}

CVNExpression::~CVNExpression() { stopObservers(); }

std::string CVNExpression::expressionString() const {
  std::lock_guard guard(mutex_);
  return expressionString_;
}

void CVNExpression::setExpressionString(std::string text) {
  std::lock_guard guard(mutex_);
  expressionString_ = std::move(text);
  // The compiled form belongs to the old text. The next updateValue compiles the new one against
  // the objects observed so far, so a reference to another object reads 0 until updateObservers
  // runs.
  compiled_.reset();
}

void CVNExpression::stopObservers() {
  std::vector<Observed> stopped;
  {
    std::lock_guard guard(mutex_);
    stopped.swap(observed_);
    // The pieces index the list just emptied. If updateValue runs after this, it compiles against
    // no objects and its references read 0.
    compiled_.reset();
  }
  // The tokens end here, outside the lock: removal may wait for a callback
  // in progress, which takes the lock.
  stopped.clear();
}

void CVNExpression::updateObservers() {
  stopObservers();
  // Works on a copy, so the data source and the registrations below are called without the lock.
  const std::string text = expressionString();
  if (text.size() > kExpressionTextMaxLength) {
    logProblem("GRV: Expression: Error: text of " + std::to_string(text.size()) + " characters for '" + keyToUpdate_ +
               "' not observed");
    return;
  }
  std::vector<Observed> observed;
  std::vector<std::shared_ptr<platform::ObservableObject>> objects;  // alive while we register
  forEachExpressionReference(text, [&](std::string_view inside, std::size_t, std::size_t) {
    // Split at the first dot, so the key may contain dots itself. A reference with no dot or
    // nothing after it is not observed.
    const std::size_t dot = inside.find('.');
    if (dot == std::string_view::npos || dot + 1 == inside.size() || !dataSource_) return;
    const std::string_view uniqueID = inside.substr(0, dot);
    const std::string key(inside.substr(dot + 1));
    std::shared_ptr<platform::ObservableObject> object = dataSource_->objectWithUniqueID(uniqueID);
    if (!object) return;
    // One entry for each object and one registration for each key: references to A.x, A.y and A.x
    // again give a single entry with the keys x and y. `objects` and `observed` grow together, so
    // one index serves both.
    auto found = std::find(objects.begin(), objects.end(), object);
    if (found == objects.end()) {
      objects.push_back(object);
      observed.push_back(Observed{object, std::string(uniqueID), {}, {}, {}});
      found = objects.end() - 1;
    }
    std::vector<std::string>& keys = observed[found - objects.begin()].keys;
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  });

  // The tokens belong to the expression, so a strong pointer in their callbacks would keep it
  // alive for good.
  const std::weak_ptr<CVNExpression> weakSelf = weak_from_this();
  for (std::size_t index = 0; index < observed.size(); ++index) {
    Observed& entry = observed[index];
    // Keys that cannot be read are dropped, which keeps keys, descriptions and tokens in step;
    // runProgram picks a description by the key's index.
    std::vector<std::string> kept;
    for (const std::string& key : entry.keys) {
      const platform::KeyDescription* description = objects[index]->keyTable().find(key);
      if (!description || !description->getter) {
        platform::reportDiagnostic(platform::DiagnosticLevel::Warning,
                                   entry.uniqueID + " doesn't responds to " + key);
        continue;
      }
      kept.push_back(key);
      entry.descriptions.push_back(description);
      entry.tokens.push_back(objects[index]->observeKey(key, [weakSelf](const platform::Value&, const platform::Value&) {
        if (const auto self = weakSelf.lock()) self->updateValue();
      }));
    }
    entry.keys = std::move(kept);
  }
  std::lock_guard guard(mutex_);
  // Must come before the move, because compile reads the local list. It takes the current text,
  // which may have changed since the copy.
  compiled_ = compile(expressionString_, observed);
  observed_ = std::move(observed);
}

// Cuts the text into literal pieces and reference pieces, then compiles it with a slot mark for
// each reference. A reference followed by " * 2" gives an empty literal, the reference and " * 2",
// and the program sees the mark followed by " * 2".
std::shared_ptr<const CVNExpression::Compiled> CVNExpression::compile(const std::string& text,
                                                                      const std::vector<Observed>& observed) {
  auto compiled = std::make_shared<Compiled>();
  for (const Observed& entry : observed) {
    // Objects and descriptions are copied in, so a run in progress does not depend on observed_,
    // which another thread may replace.
    compiled->objects.push_back(entry.object);
    compiled->descriptions.push_back(entry.descriptions);
  }
  std::size_t copied = 0;
  const auto appendLiteral = [&](std::string_view literal) {
    // Neighbouring literals are joined, so the "0" put in for an unknown reference becomes part of
    // the text around it.
    if (compiled->pieces.empty() || compiled->pieces.back().object >= 0) compiled->pieces.emplace_back();
    compiled->pieces.back().literal += literal;
  };
  forEachExpressionReference(text, [&](std::string_view inside, std::size_t offset, std::size_t length) {
    appendLiteral(std::string_view(text).substr(copied, offset - copied));
    copied = offset + length;
    const std::size_t dot = inside.find('.');
    if (dot != std::string_view::npos) {
      for (std::size_t object = 0; object < observed.size(); ++object) {
        if (observed[object].uniqueID != inside.substr(0, dot)) continue;
        const std::vector<std::string>& keys = observed[object].keys;
        const auto key = std::find(keys.begin(), keys.end(), inside.substr(dot + 1));
        if (key == keys.end()) break;
        compiled->pieces.push_back(Piece{{}, static_cast<int>(object), static_cast<int>(key - keys.begin())});
        return;
      }
    }
    // An unknown or deleted item, whatever characters its ID has, or a key it lacks.
    appendLiteral("0");
  });
  appendLiteral(std::string_view(text).substr(copied));
  // A text holding the slot mark itself is left to the evaluator, which refuses it.
  std::string withSlots;
  bool markFree = true;
  for (const Piece& piece : compiled->pieces) {
    if (piece.object < 0) {
      // A mark inside a literal would count as one more slot and shift the values after it.
      markFree = markFree && piece.literal.find(kArithmeticSlot) == std::string::npos;
      withSlots += piece.literal;
    } else {
      withSlots += kArithmeticSlot;
    }
  }
  if (markFree) compiled->program = ArithmeticProgram::compile(withSlots);
  return compiled;
}

// Fills the slots in the order of the reference pieces, so the first reference goes to the first
// mark. Up to eight values stay on the stack, which spares the usual short expression an
// allocation. An empty result sends updateValue to the text evaluator.
std::optional<double> CVNExpression::runProgram(const Compiled& compiled) {
  constexpr std::size_t kInlineSlots = 8;
  ArithmeticNumber inlineSlots[kInlineSlots];
  std::vector<ArithmeticNumber> manySlots;
  const std::size_t count = compiled.program->slotCount();
  ArithmeticNumber* slots = inlineSlots;
  if (count > kInlineSlots) {
    manySlots.resize(count);
    slots = manySlots.data();
  }
  std::size_t slot = 0;
  for (const Piece& piece : compiled.pieces) {
    if (piece.object < 0) continue;
    // As substitutedText writes them: values are read without the lock, and
    // a value that is not a number, or an item gone, counts as 0.
    const auto object = compiled.objects[piece.object].lock();
    const platform::Value value =
        object ? compiled.descriptions[piece.object][piece.key]->getter(*object) : platform::Value();
    ArithmeticNumber& number = slots[slot++];
    if (value.isBoolean() || value.isInteger()) {
      number = arithmeticNumberOfInteger(value.integerOr(0));
    } else if (value.isNumber()) {
      number = arithmeticNumberOfReal(value.realOr(0));
    } else {
      number = arithmeticNumberOfInteger(0);
    }
  }
  return compiled.program->run(std::span<const ArithmeticNumber>(slots, count));
}

// Rebuilds the text with current values in place of references: with a value of 200, a reference
// followed by " * 2" becomes "200 * 2".
std::string CVNExpression::substitutedText(const Compiled& compiled) {
  std::vector<std::shared_ptr<platform::ObservableObject>> objects;
  objects.reserve(compiled.objects.size());
  for (const auto& object : compiled.objects) objects.push_back(object.lock());
  std::string text;
  for (const Piece& piece : compiled.pieces) {
    if (piece.object < 0) {
      text += piece.literal;
      continue;
    }
    // Values are read without the lock: a getter may reach other expressions.
    const auto& object = objects[piece.object];
    const platform::Value value =
        object ? compiled.descriptions[piece.object][piece.key]->getter(*object) : platform::Value();
    // A value that is not a number, or an item gone, counts as 0.
    text += value.isNumber() || value.isBoolean() ? operandText(value) : "0";
  }
  return text;
}

void CVNExpression::updateValue() {
  if (chainDepth >= kExpressionChainLimit) {
    logProblem("GRV: Expression: Error: chain of expressions deeper than " + std::to_string(kExpressionChainLimit) +
               ", '" + keyToUpdate_ + "' not updated");
    return;
  }
  const auto object = objectToUpdate_.lock();
  if (!object) return;
  ++chainDepth;
  // Lowers the depth on each return below, including the early ones and an exception.
  struct Leave {
    ~Leave() { --chainDepth; }
  } leave;
  std::shared_ptr<const Compiled> compiled;
  {
    std::lock_guard guard(mutex_);
    if (expressionString_.size() > kExpressionTextMaxLength) return;
    // Compiled on demand after a change of text and then reused. The local pointer keeps this form
    // alive even if another thread resets the member during the run.
    if (!compiled_) compiled_ = compile(expressionString_, observed_);
    compiled = compiled_;
  }
  if (compiled->program) {
    if (const std::optional<double> value = runProgram(*compiled)) {
      setResult(*object, *value);
      return;
    }
  }
  // The text itself, for the evaluator's message where the program fails.
  const std::string text = substitutedText(*compiled);
  const ExpressionResult result = evaluateArithmetic(text);
  if (!result.ok()) {
    // The target keeps its previous value after an error, and the log gets at most 200 characters
    // of the text.
    logProblem("GRV: Expression: Error: '" + text.substr(0, 200) + "' for '" + keyToUpdate_ + "': " + result.error);
    return;
  }
  setResult(*object, result.value);
}

// Uses the description looked up at construction to avoid a search by name on each update; the
// name is used when none was found. Called without the lock, as the store may notify observers
// that lead back to this expression.
void CVNExpression::setResult(platform::ObservableObject& object, double result) const {
  if (keyDescription_) {
    object.setValue(platform::Value(result), *keyDescription_);
  } else {
    object.setValue(platform::Value(result), keyToUpdate_);
  }
}

std::size_t CVNExpression::observedObjectCount() const {
  std::lock_guard guard(mutex_);
  return observed_.size();
}

// An index past the end gives an empty list. Keys dropped during registration do not appear.
std::vector<std::string> CVNExpression::keysToObserve(std::size_t index) const {
  std::lock_guard guard(mutex_);
  return index < observed_.size() ? observed_[index].keys : std::vector<std::string>{};
}

// In the order the objects first occur in the text, so positions match the index keysToObserve
// takes.
std::vector<std::string> CVNExpression::uniqueIDs() const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> ids;
  for (const Observed& entry : observed_) ids.push_back(entry.uniqueID);
  return ids;
}

}  // namespace graphics::items
