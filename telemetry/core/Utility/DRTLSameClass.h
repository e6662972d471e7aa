#pragma once
// The equality checks of the telemetry records compare only objects of
// exactly the same class, never a subclass.
#include <typeinfo>

namespace telemetry::core {

// `other` as a T when it is of exactly the class T; null otherwise.
template <typename T, typename Base>
const T* sameClass(const Base* other) {
  return other && typeid(*other) == typeid(T) ? static_cast<const T*>(other) : nullptr;
}

}  // namespace telemetry::core
