#include "platform/notifications/KeyTable.h"

#include <algorithm>
#include <deque>
#include <set>

namespace platform {

namespace {

void addEdge(std::map<std::string, std::vector<std::string>, std::less<>>& dependents, std::string_view from,
             const std::string& to) {
  auto& list = dependents[std::string(from)];
  if (std::find(list.begin(), list.end(), to) == list.end()) list.push_back(to);
}

}  // namespace

KeyTable::KeyTable(const KeyTable* inherited) {
  if (!inherited) return;
  keys_ = inherited->keys_;
  positions_ = inherited->positions_;
  dependents_ = inherited->dependents_;
  allDependents_ = inherited->allDependents_;
}

std::size_t KeyTable::position(std::string_view name) const {
  auto found = positions_.find(name);
  return found == positions_.end() ? keys_.size() : found->second;
}

KeyTable& KeyTable::add(KeyDescription key) {
  // A replaced key no longer depends on what the inherited one did.
  const std::size_t old = position(key.name);
  if (old != keys_.size()) {
    for (auto& [from, list] : dependents_) std::erase(list, key.name);
  }
  for (const std::string& affecting : key.affectingKeyPaths) {
    addEdge(dependents_, affecting, key.name);
    // A change of the object a key path goes through is a change of the path.
    if (auto dot = affecting.find('.'); dot != std::string::npos) {
      addEdge(dependents_, std::string_view(affecting).substr(0, dot), affecting);
    }
  }
  if (old != keys_.size()) {
    keys_[old] = std::move(key);
  } else {
    positions_.emplace(key.name, keys_.size());
    keys_.push_back(std::move(key));
  }
  // Any key path's dependents may have grown with this key: a class has a few
  // dozen keys and builds its table once.
  allDependents_.clear();
  for (const auto& [from, direct] : dependents_) allDependents_.emplace(from, walkDependents(from));
  return *this;
}

const KeyDescription* KeyTable::find(std::string_view name) const {
  const std::size_t found = position(name);
  return found == keys_.size() ? nullptr : &keys_[found];
}

const std::vector<std::string>& KeyTable::dependentKeyPaths(std::string_view keyPath) const {
  // Never destroyed: workers reach it during exit.
  static auto& none = *new const std::vector<std::string>();
  auto found = allDependents_.find(keyPath);
  return found == allDependents_.end() ? none : found->second;
}

std::vector<std::string> KeyTable::walkDependents(const std::string& keyPath) const {
  std::vector<std::string> found;
  std::set<std::string, std::less<>> seen{keyPath};
  std::deque<std::string> waiting{keyPath};
  // Breadth first, so the keys nearest the change come first; dependencies
  // may form cycles ("frame" and "width" depend on each other).
  while (!waiting.empty()) {
    auto it = dependents_.find(waiting.front());
    waiting.pop_front();
    if (it == dependents_.end()) continue;
    for (const std::string& dependent : it->second) {
      if (!seen.insert(dependent).second) continue;
      found.push_back(dependent);
      waiting.push_back(dependent);
    }
  }
  return found;
}

}  // namespace platform
