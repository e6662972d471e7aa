#pragma once
// What a graphics item asks of an expression that computes one of its keys
// from other items' values. CVNExpression (parsing, evaluation and the
// observers it keeps on other items) implements this; the item keeps its
// expressions by key, starts and stops them and writes their text.

#include <string>

namespace graphics::items {

class ItemExpression {
 public:
  virtual ~ItemExpression() = default;

  // The item key the expression sets.
  virtual const std::string& keyToUpdate() const = 0;
  // The text with its references, "$(<unique ID>.<key>) + 10".
  virtual std::string expressionString() const = 0;
  // Stops observing the items it reads.
  virtual void stopObservers() = 0;
  // Observes the items it reads now.
  virtual void updateObservers() = 0;
  // Computes its value and sets it on the item.
  virtual void updateValue() = 0;
};

}  // namespace graphics::items
