/*
 * Ties a list of key paths to one callback and keeps a token for each registration, in the order
 * they were added. Removing means resetting the token and then dropping its pair.
 */
#include "foundation/categories/KeyPathObserving.h"

#include <memory>

namespace foundation {

void KeyPathObserving::addObserver(platform::ObservableObject& object, const std::vector<std::string>& keyPaths,
                                   Callback callback) {
  // The registrations share one callable, so state inside it is common to all the key paths of
  // this call.
  auto shared = std::make_shared<Callback>(std::move(callback));
  for (const std::string& keyPath : keyPaths) {
    platform::ObservationToken token =
        object.observeKey(keyPath, [shared, keyPath](const platform::Value& old, const platform::Value& now) {
          (*shared)(keyPath, old, now);
        });
    registrations_.emplace_back(keyPath, std::move(token));
  }
}

void KeyPathObserving::removeObserver(const std::vector<std::string>& keyPaths) {
  for (const std::string& keyPath : keyPaths) {
    std::erase_if(registrations_, [&](auto& registration) {
      // Key paths are compared as whole strings: removing "a" leaves "a.b" registered, and an
      // unknown path does nothing.
      if (registration.first != keyPath) return false;
      registration.second.reset();
      return true;
    });
  }
}

void KeyPathObserving::removeAll() {
  for (auto& registration : registrations_) registration.second.reset();
  registrations_.clear();
}

}  // namespace foundation
