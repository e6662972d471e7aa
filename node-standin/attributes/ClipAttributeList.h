#pragma once
// ClipAttributeList: the clip attributes the node declares, in groups (the
// playout's own, the transition, the graphics projects'), and the journal of
// their changes that "atattributechangessince" answers from. Replacing a
// group with a different list raises the change number by one and records,
// under that number, each name added, changed or deleted; a name keeps only
// its latest change, so the journal holds at most one entry per name ever
// declared. A name declared by an earlier group is left out of a later one.
//
// The main thread replaces groups (projects opened and closed), the server
// thread answers from it and the engine's item source reads it: thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "node-standin/attributes/ClipAttribute.h"
#include "platform/plist/Value.h"

namespace standin {

inline constexpr const char* kAttributeChangeAdded = "attributeChangeTypeAdded";
inline constexpr const char* kAttributeChangeChanged = "attributeChangeTypeChanged";
inline constexpr const char* kAttributeChangeDeleted = "attributeChangeTypeDeleted";

class ClipAttributeList {
 public:
  using Attributes = std::vector<ClipAttribute>;
  enum class Group { Playout, Transition, Graphics };

  // The playout's attributes, at `firstChangeNumber` (a node's start time in
  // seconds keeps a restarted node's numbers above the ones clients saw).
  explicit ClipAttributeList(std::uint64_t firstChangeNumber = 1);

  void setGroup(Group group, Attributes attributes);

  // Every attribute, groups in order.
  std::shared_ptr<const Attributes> attributes() const;
  std::optional<ClipAttribute> attributeNamed(const std::string& name) const;
  std::uint64_t lastChangeNumber() const;
  // {"changeType", "attributeName", "changeNumber"} of the names changed
  // after `number`, oldest first.
  platform::Array changesSince(std::uint64_t number) const;

 private:
  struct Change {
    std::uint64_t number = 0;
    const char* type = kAttributeChangeAdded;
  };

  mutable std::mutex mutex_;
  std::map<Group, Attributes> groups_;                                            // guarded by mutex_
  std::shared_ptr<const Attributes> all_ = std::make_shared<const Attributes>();  // guarded by mutex_
  std::uint64_t changeNumber_;                                                    // guarded by mutex_
  std::map<std::string, Change> journal_;                                         // guarded by mutex_
};

}  // namespace standin
