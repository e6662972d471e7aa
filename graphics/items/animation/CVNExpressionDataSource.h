#pragma once
// What an expression asks of its project: the object behind a unique ID in
// its text. The project document implements it and outlives its items'
// expressions.

#include <memory>
#include <string_view>

#include "platform/notifications/Observable.h"

namespace graphics::items {

class CVNExpressionDataSource {
 public:
  // None when no object has that ID.
  virtual std::shared_ptr<platform::ObservableObject> objectWithUniqueID(std::string_view uniqueID) const = 0;

 protected:
  ~CVNExpressionDataSource() = default;
};

}  // namespace graphics::items
