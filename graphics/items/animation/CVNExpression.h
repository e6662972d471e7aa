#pragma once
// CVNExpression: binds one key of an object (an item's "minX") to arithmetic
// over numeric keys of other objects of its project, referenced in the text
// as "$(<unique ID>.<key>)". It observes each referenced key and, on every
// change, substitutes the current numbers, evaluates the text with our own
// evaluator (ExpressionEvaluator.h) and sets the result through the object's
// key table, which refuses a set of a key already being set (a loop).
//
// Made with create(); held by its item, which it holds only weakly, as it
// does the objects it reads: an object that goes away ends its observation
// and its references evaluate as 0. No dangling call: observers reach the
// expression through a weak reference and tear-down ends them first.
//
// Threads: parsed and started on the main thread; evaluated on whichever
// thread changed an observed key. One lock guards the text and the observed
// lists; it is never held while values are read or set.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/items/animation/CVNExpressionDataSource.h"
#include "graphics/items/animation/ExpressionEvaluator.h"
#include "graphics/items/animation/ItemExpression.h"
#include "platform/notifications/Observable.h"

namespace graphics::items {

// Chains of expressions (one item following another, following another)
// evaluate inside one another on one thread; past this depth the chain stops
// with a log line instead of running off the stack.
inline constexpr int kExpressionChainLimit = 256;
// A longer text (from a broken or hostile file) observes nothing and
// evaluates to nothing: the references in it could not shrink it to what the
// evaluator takes.
inline constexpr std::size_t kExpressionTextMaxLength = 64 * 1024;

class CVNExpression final : public ItemExpression, public std::enable_shared_from_this<CVNExpression> {
 public:
  // `dataSource` is not owned and outlives the expression (it may be null:
  // then nothing resolves).
  static std::shared_ptr<CVNExpression> initWithObject(const std::shared_ptr<platform::ObservableObject>& object,
                                                       std::string key, const CVNExpressionDataSource* dataSource);
  ~CVNExpression() override;
  CVNExpression(const CVNExpression&) = delete;
  CVNExpression& operator=(const CVNExpression&) = delete;

  const std::string& keyToUpdate() const override { return keyToUpdate_; }
  std::string expressionString() const override;
  // Does not parse the text again: updateObservers does.
  void setExpressionString(std::string text);
  std::shared_ptr<platform::ObservableObject> objectToUpdate() const { return objectToUpdate_.lock(); }

  // Parses the references and observes each key once per object; keys the
  // object lacks are dropped with a log line.
  void updateObservers() override;
  // Evaluates and sets the value; an error leaves the value and logs.
  void updateValue() override;
  // Ends every observation and empties the observed lists.
  void stopObservers() override;

  // What is observed now, in order of first reference.
  std::size_t observedObjectCount() const;
  std::vector<std::string> keysToObserve(std::size_t index) const;
  std::vector<std::string> uniqueIDs() const;

 private:
  CVNExpression(const std::shared_ptr<platform::ObservableObject>& object, std::string key,
                const CVNExpressionDataSource* dataSource);
  struct Observed {
    std::weak_ptr<platform::ObservableObject> object;
    std::string uniqueID;
    std::vector<std::string> keys;
    // The keys' entries in the object's key table (which lives as long as
    // the program), in the order of `keys`.
    std::vector<const platform::KeyDescription*> descriptions;
    std::vector<platform::ObservationToken> tokens;
  };
  // The text cut at its references once per parse: literal pieces, and the
  // references to observed keys, which are read at each evaluation (every
  // other reference is the literal "0").
  struct Piece {
    std::string literal;
    int object = -1;
    int key = -1;
  };
  struct Compiled {
    std::vector<Piece> pieces;
    std::vector<std::weak_ptr<platform::ObservableObject>> objects;
    std::vector<std::vector<const platform::KeyDescription*>> descriptions;
    // The text parsed once with its references as operands, when that gives
    // what evaluating the substituted text gives; evaluated with the numbers
    // alone, without writing them into the text.
    std::optional<ArithmeticProgram> program;
  };
  static std::shared_ptr<const Compiled> compile(const std::string& text, const std::vector<Observed>& observed);
  static std::string substitutedText(const Compiled& compiled);
  // None where the program fails: the caller then evaluates the text itself.
  static std::optional<double> runProgram(const Compiled& compiled);

  const CVNExpressionDataSource* dataSource_;  // not owned
  // Sets the result on the object, through its table's entry for the key
  // where it has one (else by name, as a key path would be).
  void setResult(platform::ObservableObject& object, double result) const;

  std::weak_ptr<platform::ObservableObject> objectToUpdate_;
  const std::string keyToUpdate_;
  // The key's entry in the object's table, found once (the table lives as
  // long as the program); nullptr for a key the table lacks.
  const platform::KeyDescription* const keyDescription_;
  mutable std::mutex mutex_;
  std::string expressionString_;              // guarded by mutex_
  std::vector<Observed> observed_;            // guarded by mutex_
  std::shared_ptr<const Compiled> compiled_;  // guarded by mutex_; none until observed
};

// Calls `found` with the inside of every reference "$(…)" in `text` (at
// least one character, then everything up to the first ")"), with the
// reference's offset and length. Shared by parsing and substitution.
template <typename Found>
void forEachExpressionReference(std::string_view text, Found&& found) {
  std::size_t at = 0;
  while ((at = text.find("$(", at)) != std::string_view::npos) {
    const std::size_t first = at + 2;
    // The first character may be anything but a line break, ")" included.
    if (first >= text.size() || text[first] == '\n') {
      ++at;
      continue;
    }
    const std::size_t close = text.find(')', first + 1);
    if (close == std::string_view::npos) return;
    found(text.substr(first, close - first), at, close + 1 - at);
    at = close + 1;
  }
}

}  // namespace graphics::items
