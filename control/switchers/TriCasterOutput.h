#pragma once
// TriCasterOutput: one output of a TriCaster switcher (the controller has
// "Program", identifier "0", and "Preview", identifier "1") and the source
// selected on it, none at first. Every member is safe from any thread.

#include <mutex>
#include <optional>
#include <string>

namespace control {

class TriCasterOutput {
 public:
  TriCasterOutput(std::string name, std::string identifier)
      : name_(std::move(name)), identifier_(std::move(identifier)) {}

  std::string name() const {
    std::lock_guard lock(mutex_);
    return name_;
  }
  void setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
  }
  std::string identifier() const {
    std::lock_guard lock(mutex_);
    return identifier_;
  }
  void setIdentifier(std::string identifier) {
    std::lock_guard lock(mutex_);
    identifier_ = std::move(identifier);
  }
  std::optional<std::string> selectedSourceIdentifier() const {
    std::lock_guard lock(mutex_);
    return selectedSourceIdentifier_;
  }
  void setSelectedSourceIdentifier(std::optional<std::string> identifier) {
    std::lock_guard lock(mutex_);
    selectedSourceIdentifier_ = std::move(identifier);
  }

 private:
  mutable std::mutex mutex_;
  std::string name_;                                   // guarded by mutex_
  std::string identifier_;                             // guarded by mutex_
  std::optional<std::string> selectedSourceIdentifier_;  // guarded by mutex_
};

}  // namespace control
