#pragma once
// CVNCondition: whether one key of one item equals a value now ("textAvailable"
// equal to 1, shown as "Running"). A project starts or stops by itself when
// its selected condition changes. The condition observes the key and tells
// the item's project of every change, once, on the main queue; the shared
// "None" condition is always met and never changes.
//
// Made with initWithItem() or initWithXMLElement(); it holds its item weakly:
// an item that goes away ends the observation, and nothing is told of it.
//
// Threads: the observation runs on the thread that changed the key; the flag
// and the item are guarded by one lock, never held while calling out.

#include <memory>
#include <mutex>
#include <string>

#include <pugixml.hpp>

#include "platform/Error.h"
#include "platform/notifications/Observable.h"

namespace graphics::items {

class CVNCGItem;
class ItemProject;

inline constexpr const char* kConditionErrorDomain = "CVNCondition";

class CVNCondition : public platform::ObservableObject, public std::enable_shared_from_this<CVNCondition> {
 public:
  // `value` is a string or a number; isMet starts as whether the item's value
  // equals it, without a change being told.
  static std::shared_ptr<CVNCondition> initWithItem(const std::shared_ptr<CVNCGItem>& item, std::string key,
                                                    platform::Value value, std::string userDescription);
  // The four reading errors: domain "CVNCondition", code 1.
  static platform::Result<std::shared_ptr<CVNCondition>> initWithXMLElement(const pugi::xml_node& element,
                                                                            const ItemProject& project);
  // "None": no item, always met.
  static const std::shared_ptr<CVNCondition>& noneCondition();
  ~CVNCondition() override;

  const platform::KeyTable& keyTable() const override;

  bool isMet() const;
  // A change is logged and told to the item's project on the main queue.
  void setIsMet(bool isMet);
  std::shared_ptr<CVNCGItem> item() const;
  // Stops observing the previous item and observes the new one (none:
  // nothing), whose value then decides the flag (a change is told).
  void setItem(const std::shared_ptr<CVNCGItem>& item);
  const std::string& key() const { return key_; }
  platform::Value value() const;
  void setValue(platform::Value value);
  using platform::ObservableObject::setValue;  // values by key stay reachable
  std::string userDescription() const;
  void setUserDescription(std::string description);
  // "'<item's display name>' <description>", or the description alone.
  std::string descriptionWithItemDisplayName() const;
  // Same item, key, value (numbers by value) and description.
  bool isEqualTo(const CVNCondition& other) const;

  // Fills `element` (the project names it) with the condition's children.
  void writeXMLChildren(pugi::xml_node element) const;

 private:
  CVNCondition(std::string key, platform::Value value, std::string userDescription);
  void startObservingItem();
  void itemValueChanged(const platform::Value& now);

  const std::string key_;
  mutable std::mutex mutex_;
  std::weak_ptr<CVNCGItem> item_;         // guarded by mutex_
  platform::Value value_;                 // guarded by mutex_
  std::string userDescription_;           // guarded by mutex_
  std::string itemDisplayName_;           // guarded by mutex_; followed for the description
  bool isMet_ = false;                    // guarded by mutex_
  bool isNone_ = false;
  platform::ObservationToken valueToken_;  // guarded by mutex_
  platform::ObservationToken nameToken_;   // guarded by mutex_
};

}  // namespace graphics::items
