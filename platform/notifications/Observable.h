#pragma once
// Observation of changing values: the system's stand-in for key-value observing.
//
// - Observable<T>: one thread-safe property; observers get (old, new) after
//   each set() that changed the value.
// - ObservableObject: observers by key name for an object with many
//   properties (a model object, the user defaults); its owner calls
//   didChangeValueForKey(key, old, new) after each change.
// - ObservationToken: what observe() returns; the observer stays registered
//   until the token is reset or destroyed.
//
// Rules shared by all three (the same as the notification centre's):
// - Observers run on the thread that made the change, after every lock of the
//   observed object is released, so they may read or change it again.
// - Removing an observer (token reset or destroyed) is safe from inside its own
//   callback and from any other thread. Once removal returns on another thread
//   the callback is not running and will not run again; from inside the
//   callback, it is not called again after the current call.
// - Removal waits for a call in progress on another thread at most
//   kObserverRemovalWaitLimit; past that it reports a diagnostic and returns,
//   because a callback that never returns is a fault to be seen, not a reason
//   to hang the remover.
// - Changes made on several threads at once notify in no guaranteed order.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dispatch/SpinLock.h"
#include "platform/notifications/KeyTable.h"
#include "platform/plist/Value.h"

namespace platform {

class ObservableObject;

inline constexpr std::chrono::seconds kObserverRemovalWaitLimit{10};

namespace detail {

// The bookkeeping behind every observer list: registered callbacks (type-erased,
// optionally tagged with a key) and which threads are running each one. Shared
// by the observed object and, weakly, by its tokens. Thread-safe.
class ObserverRegistry {
 public:
  // The registry and its bookkeeping in one allocation: every model object has one.
  static std::shared_ptr<ObserverRegistry> create();
  ~ObserverRegistry();
  ObserverRegistry(const ObserverRegistry&) = delete;
  ObserverRegistry& operator=(const ObserverRegistry&) = delete;

  std::uint64_t add(std::string key, std::shared_ptr<void> callback);
  // As add, for a callback that hears each of several keys and is told which.
  std::uint64_t addForKeys(std::vector<std::string> keys, std::shared_ptr<void> callback);
  // As addForKeys without a copy, for keys that outlive the registry.
  std::uint64_t addForLastingKeys(std::span<const std::string> keys, std::shared_ptr<void> callback);
  // Unregisters `id`, waiting (bounded) for calls of it running on other threads.
  void remove(std::uint64_t id);
  // Ids registered for `key` alone now, in registration order.
  std::vector<std::uint64_t> idsForKey(std::string_view key) const;
  // Every id that hears `key` now, in registration order, each with whether
  // it was added for several keys (its callback is then told the key).
  std::vector<std::pair<std::uint64_t, bool>> listenersForKey(std::string_view key) const;
  bool hasObservers(std::string_view key) const;
  // Any callback at all, for any key.
  bool hasAnyObservers() const;

  // Marks a call of `id` as running on this thread and returns its callback,
  // or nullptr when it has been removed meanwhile. Pair with endCall.
  std::shared_ptr<void> beginCall(std::uint64_t id);
  void endCall(std::uint64_t id);

  // A change announced on the calling thread and not yet finished: the key
  // path and its value before the change (hasValue false for a key with no
  // value of its own).
  struct PendingChange {
    std::string keyPath;
    Value old;
    bool hasValue = false;
  };
  // One more announcement level on this thread; changes of key paths already
  // pending keep their first old value.
  void beginChanges(std::vector<PendingChange> changes);
  // One level less; at the outermost level, what was pending (in the order
  // first announced), else nothing.
  std::optional<std::vector<PendingChange>> endChanges();

 private:
  struct State;
  struct WithState;
  explicit ObserverRegistry(State& state) : state_(&state) {}

  State* state_;  // lives beside this in WithState
};

// Calls every observer of `key` registered now with `args`, skipping those
// removed before their turn.
template <typename Callback, typename... Args>
void notifyObservers(ObserverRegistry& registry, std::string_view key, const Args&... args) {
  for (std::uint64_t id : registry.idsForKey(key)) {
    std::shared_ptr<void> callback = registry.beginCall(id);
    if (!callback) continue;
    struct EndCall {
      ObserverRegistry& registry;
      std::uint64_t id;
      ~EndCall() { registry.endCall(id); }
    } endCall{registry, id};
    (*std::static_pointer_cast<Callback>(callback))(args...);
  }
}

}  // namespace detail

// Keeps one observer registered. Move-only; removal happens on reset() or
// destruction. Outliving the observed object is harmless. Not itself
// thread-safe: one owner resets it, though the callback may run elsewhere.
class [[nodiscard]] ObservationToken {
 public:
  ObservationToken() = default;
  ObservationToken(std::weak_ptr<detail::ObserverRegistry> registry, std::uint64_t id)
      : registry_(std::move(registry)), id_(id) {}
  ~ObservationToken() { reset(); }
  ObservationToken(ObservationToken&& other) noexcept
      : registry_(std::move(other.registry_)), id_(std::exchange(other.id_, 0)) {}
  ObservationToken& operator=(ObservationToken&& other) noexcept {
    if (this != &other) {
      reset();
      registry_ = std::move(other.registry_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ObservationToken(const ObservationToken&) = delete;
  ObservationToken& operator=(const ObservationToken&) = delete;

  // Removes the observer (see the removal rules at the top of this file).
  void reset() {
    if (id_ == 0) return;
    if (auto registry = registry_.lock()) registry->remove(id_);
    registry_.reset();
    id_ = 0;
  }
  bool isActive() const { return id_ != 0; }

 private:
  std::weak_ptr<detail::ObserverRegistry> registry_;
  std::uint64_t id_ = 0;
};

// One observable property. Owned by the object whose property it is; any
// thread. T must be copyable and equality-comparable.
template <typename T>
class Observable {
 public:
  using Callback = std::function<void(const T& old, const T& now)>;

  Observable() : value_() {}
  explicit Observable(T initial) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  T get() const {
    std::lock_guard guard(mutex_);
    return value_;
  }

  // Stores `value`; when it differs from the old one, notifies the observers
  // (after the lock is released) and returns true.
  bool set(T value) {
    std::optional<T> old;
    {
      std::lock_guard guard(mutex_);
      if (value_ == value) return false;
      old.emplace(std::exchange(value_, value));
    }
    detail::notifyObservers<Callback>(*registry_, {}, *old, value);
    return true;
  }

  ObservationToken observe(Callback callback) {
    std::uint64_t id = registry_->add({}, std::make_shared<Callback>(std::move(callback)));
    return ObservationToken(registry_, id);
  }

 private:
  mutable std::mutex mutex_;
  T value_;  // guarded by mutex_
  std::shared_ptr<detail::ObserverRegistry> registry_ = detail::ObserverRegistry::create();
};

// Observers by key name for an object with many properties. Embed it (or
// derive from it) in a model object; the object calls didChangeValueForKey
// after each change, without holding its own locks. Any thread.
//
// A class that describes its keys in a KeyTable (keyTable()) also gets values
// by key and key path, sets through the table, and change announcements that
// reach the observers of every key depending on the changed one:
// - willChangeValueForKey(key) before and didChangeValueForKey(key) after a
//   change (or changeValueForKey around it). Observers hear of it after the
//   outermost announcement on the thread ends, once per key path, and only
//   when its value changed; a key with no value of its own is heard of when
//   any key it depends on changed. Nothing is done while nobody observes.
// - A set through the table announces the change itself unless the key says
//   otherwise; the nesting makes a setter that also announces harmless.
// - A related object linked with setKeyPathOwner announces its changes in its
//   owner too, as key paths through the owner's key ("inAnimation.duration").
class ObservableObject {
 public:
  using KeyCallback = std::function<void(const Value& old, const Value& now)>;
  using KeysCallback = std::function<void(std::string_view key, const Value& old, const Value& now)>;

  ObservableObject();
  virtual ~ObservableObject();
  ObservableObject(const ObservableObject&) = delete;
  ObservableObject& operator=(const ObservableObject&) = delete;

  ObservationToken observeKey(std::string key, KeyCallback callback);
  // One observer of several keys, told which one changed: watching many keys
  // of an object registers once instead of once per key.
  ObservationToken observeKeys(std::vector<std::string> keys, KeysCallback callback);
  // As observeKeys for a list that lasts as long as the program (a class's
  // fixed list of keys): registered without copying it.
  ObservationToken observeLastingKeys(std::span<const std::string> keys, KeysCallback callback);
  ObservationToken observeLastingKeys(std::vector<std::string>&& keys, KeysCallback callback) = delete;
  // Notifies the observers of `key` when `old` and `now` differ.
  void didChangeValueForKey(std::string_view key, const Value& old, const Value& now);
  // Lets an owner skip computing values nobody is watching.
  bool hasObserversForKey(std::string_view key) const;
  // The same for every key at once: one check where an owner would ask key by key.
  bool hasObservers() const;

  // The class's keys; an empty table unless the class describes its own.
  virtual const KeyTable& keyTable() const;

  // None for a key without a value (unknown, or observed only for others).
  Value valueForKey(std::string_view key) const;
  // "inAnimation.duration": the related object's value; none when a step is missing.
  Value valueForKeyPath(std::string_view keyPath) const;
  // Sets through the key's setter. An unknown key goes to
  // setValueForUndefinedKey; a read-only key or a value of the wrong type is
  // refused with a diagnostic. Never throws.
  void setValue(const Value& value, std::string_view key);
  // The same for a key of this object's table found beforehand: a caller
  // that sets one key again and again (an expression) finds it once. Every
  // set by name comes here, so a class that guards its sets overrides this.
  virtual void setValue(const Value& value, const KeyDescription& key);
  void setValueForKeyPath(const Value& value, std::string_view keyPath);
  void setValuesForKeysWithDictionary(const Dictionary& values);
  // Reports a diagnostic; classes may handle such keys themselves.
  virtual void setValueForUndefinedKey(const Value& value, std::string_view key);

  void willChangeValueForKey(std::string_view key);
  void didChangeValueForKey(std::string_view key);
  template <typename Change>
  void changeValueForKey(std::string_view key, Change&& change) {
    willChangeValueForKey(key);
    std::forward<Change>(change)();
    didChangeValueForKey(key);
  }

  // Makes this object announce its changes in `owner` (not owned) as
  // "<keyInOwner>.<key>"; nullptr ends that. The owner clears the link
  // before it lets go of this object or is destroyed.
  void setKeyPathOwner(ObservableObject* owner, std::string keyInOwner);

 private:
  bool hasValueForKeyPath(std::string_view keyPath) const;
  // Calls the observers of `key`, those of it alone and those of several keys.
  void notifyKeyObservers(std::string_view key, const Value& old, const Value& now);
  // The registry is made for the first observer: most objects (an item read
  // from a file, its presets) are never observed themselves, and making one
  // for each cost an allocation and a lock's worth of state.
  detail::ObserverRegistry* registryIfMade() const { return registryMade_.load(std::memory_order_acquire); }
  detail::ObserverRegistry& registry();
  // nullptr when there is none.
  ObservableObject* keyPathOwner(std::string* keyInOwner) const;

  std::once_flag registryOnce_;
  std::shared_ptr<detail::ObserverRegistry> registry_;  // set once, under registryOnce_
  std::atomic<detail::ObserverRegistry*> registryMade_{nullptr};
  // The owner link lives here, not in the registry: every preset has one.
  mutable SpinLock ownerLock_;
  ObservableObject* owner_ = nullptr;  // guarded by ownerLock_
  std::string keyInOwner_;             // guarded by ownerLock_
  std::atomic<bool> hasOwner_{false};  // lets the common case skip the lock
};

}  // namespace platform
