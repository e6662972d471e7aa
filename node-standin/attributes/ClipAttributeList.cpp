/*
 * Merges the attribute groups into one immutable list and journals how it differs from the list
 * before. Readers take a shared pointer under the lock and search without it, so replacing a group
 * never alters a list already handed out.
 */
#include "node-standin/attributes/ClipAttributeList.h"

#include <algorithm>
#include <set>

namespace standin {

// The initial attributes are not journaled: asking for the changes since 0 on a new list gives an
// empty answer.
ClipAttributeList::ClipAttributeList(std::uint64_t firstChangeNumber) : changeNumber_(firstChangeNumber) {
  groups_[Group::Playout] = playoutClipAttributes();
  all_ = std::make_shared<const Attributes>(groups_[Group::Playout]);
}

void ClipAttributeList::setGroup(Group group, Attributes attributes) {
  const std::lock_guard lock(mutex_);
  groups_[group] = std::move(attributes);
  auto all = std::make_shared<Attributes>();
  std::set<std::string> names;
  for (const auto& [ignored, members] : groups_) {
    for (const ClipAttribute& attribute : members) {
      // The map runs in the order of the Group enum, so the first group to declare a name wins.
      if (names.insert(attribute.name).second) all->push_back(attribute);
    }
  }
  std::map<std::string, const char*> changes;
  const auto find = [](const Attributes& list, const std::string& name) {
    return std::find_if(list.begin(), list.end(), [&](const ClipAttribute& a) { return a.name == name; });
  };
  // Merged lists are compared, not groups: a name that disappears from one group but is still
  // declared by a later one counts as changed, or as unchanged if its definition is equal.
  for (const ClipAttribute& attribute : *all) {
    const auto before = find(*all_, attribute.name);
    if (before == all_->end()) {
      changes[attribute.name] = kAttributeChangeAdded;
    } else if (!(*before == attribute)) {
      changes[attribute.name] = kAttributeChangeChanged;
    }
  }
  for (const ClipAttribute& attribute : *all_) {
    if (find(*all, attribute.name) == all->end()) changes[attribute.name] = kAttributeChangeDeleted;
  }
  // Must follow both comparisons, which still need the old list. It happens even without changes,
  // since the order alone may differ.
  all_ = std::move(all);
  if (changes.empty()) return;
  ++changeNumber_;
  // Names changed together share a number: at 5, adding one name and deleting another records both
  // under 6.
  for (const auto& [name, type] : changes) journal_[name] = Change{changeNumber_, type};
}

std::shared_ptr<const ClipAttributeList::Attributes> ClipAttributeList::attributes() const {
  const std::lock_guard lock(mutex_);
  return all_;
}

std::optional<ClipAttribute> ClipAttributeList::attributeNamed(const std::string& name) const {
  // attributes() takes the lock itself, so this must not be called with the mutex held; it is not
  // recursive.
  const std::shared_ptr<const Attributes> all = attributes();
  const auto found = std::find_if(all->begin(), all->end(), [&](const ClipAttribute& a) { return a.name == name; });
  if (found == all->end()) return std::nullopt;
  return *found;
}

std::uint64_t ClipAttributeList::lastChangeNumber() const {
  const std::lock_guard lock(mutex_);
  return changeNumber_;
}

platform::Array ClipAttributeList::changesSince(std::uint64_t number) const {
  std::vector<std::pair<std::uint64_t, platform::Dictionary>> found;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [name, change] : journal_) {
      if (change.number <= number) continue;
      const platform::Value number(static_cast<std::int64_t>(change.number));
      found.emplace_back(change.number, platform::Dictionary{{"changeType", platform::Value(change.type)},
                                                             {"attributeName", platform::Value(name)},
                                                             {"changeNumber", number}});
    }
  }
  // The journal is ordered by name, so it is sorted by number here; the stable sort keeps names
  // alphabetical within one number.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  platform::Array changes;
  for (auto& [ignored, change] : found) changes.emplace_back(std::move(change));
  return changes;
}

}  // namespace standin
