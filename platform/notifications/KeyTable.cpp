#include "platform/notifications/KeyTable.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <set>

namespace platform {

namespace {

void addEdge(std::map<std::string, std::vector<std::string>, std::less<>>& dependents, std::string_view from,
             const std::string& to) {
  auto& list = dependents[std::string(from)];
  if (std::find(list.begin(), list.end(), to) == list.end()) list.push_back(to);
}

// Key names differ in their length, their first characters or their last
// ("rotationX", "rotationY"): those, mixed, and no loop over the whole name.
std::uint64_t nameHash(std::string_view name) {
  std::uint64_t first = 0, last = 0;
  if (name.size() >= 8) {
    std::memcpy(&first, name.data(), 8);
    std::memcpy(&last, name.data() + name.size() - 8, 8);
  } else {
    for (char c : name) first = first << 8 | static_cast<unsigned char>(c);
  }
  return (first ^ std::rotl(last, 29) ^ name.size()) * 0x9E3779B97F4A7C15ull;
}

}  // namespace

KeyTable::KeyTable(const KeyTable* inherited) {
  if (!inherited) return;
  keys_ = inherited->keys_;
  slots_ = inherited->slots_;
  dependents_ = inherited->dependents_;
}

std::size_t KeyTable::position(std::string_view name) const {
  if (slots_.empty()) return keys_.size();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = nameHash(name) >> 32 & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = slots_[slot];
    if (entry == 0) return keys_.size();
    if (keys_[entry - 1].name == name) return entry - 1;
  }
}

void KeyTable::index(std::size_t position) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = nameHash(keys_[position].name) >> 32 & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<std::uint32_t>(position + 1);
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
    keys_.push_back(std::move(key));
    if (keys_.size() * 2 > slots_.size()) {
      // Every key again, into twice the slots.
      slots_.assign(std::max<std::size_t>(16, slots_.size() * 2), 0);
      for (std::size_t each = 0; each < keys_.size(); ++each) index(each);
    } else {
      index(keys_.size() - 1);
    }
  }
  return *this;
}

const KeyDescription* KeyTable::find(std::string_view name) const {
  const std::size_t found = position(name);
  return found == keys_.size() ? nullptr : &keys_[found];
}

std::vector<std::string> KeyTable::dependentKeyPaths(std::string_view keyPath) const {
  std::vector<std::string> found;
  std::set<std::string, std::less<>> seen{std::string(keyPath)};
  std::deque<std::string> waiting{std::string(keyPath)};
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
