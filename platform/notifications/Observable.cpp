#include "platform/notifications/Observable.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/Diagnostics.h"

namespace platform {
namespace detail {

namespace {

// Announcement levels begun on this thread and not yet ended, in all
// registries together.
thread_local std::size_t announcementsOnThisThread = 0;

}  // namespace

struct ObserverRegistry::State {
  struct Entry {
    std::uint64_t id = 0;
    std::string key;
    // An entry for several keys hears these, and `key` is unused. A list that
    // lasts as long as the program is only pointed to; any other is kept here.
    std::vector<std::string> ownKeys;
    std::span<const std::string> lastingKeys;
    bool forSeveralKeys = false;
    std::shared_ptr<void> callback;
    std::vector<std::thread::id> running;  // one element per call in progress
    bool removed = false;                  // left in place until the next compaction
  };

  static bool hears(const Entry& entry, std::string_view wanted) {
    if (!entry.callback) return false;
    if (!entry.forSeveralKeys) return entry.key == wanted;
    const std::span<const std::string> keys = entry.lastingKeys.empty() ? entry.ownKeys : entry.lastingKeys;
    return std::find(keys.begin(), keys.end(), wanted) != keys.end();
  }

  std::uint64_t add(Entry entry) {
    // Observers often come in a batch (a project watches some twenty keys of
    // each item): room for several at once, without growing one by one.
    constexpr std::size_t kFirstRoom = 8;
    if (entries.capacity() == 0) entries.reserve(kFirstRoom);
    entry.id = nextId++;
    if (entry.callback) callbacks.fetch_add(1, std::memory_order_release);
    entries.push_back(std::move(entry));
    return entries.back().id;
  }

  // The entry of `id`, or nullptr. Entries stay in ascending id order: each
  // new one goes at the end.
  Entry* find(std::uint64_t id) {
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const Entry& entry, std::uint64_t wanted) { return entry.id < wanted; });
    return it != entries.end() && it->id == id ? &*it : nullptr;
  }

  mutable std::mutex mutex;
  std::condition_variable callEnded;
  std::uint64_t nextId = 1;                // guarded by mutex
  // Guarded by mutex; in registration order. A vector rather than a map: an
  // object gets dozens of observers when a project opens, and a node each
  // would cost an allocation.
  std::vector<Entry> entries;
  std::size_t removedEntries = 0;  // guarded by mutex

  // Drops a removed entry: at once at the end, else once removed ones make
  // up half the entries, so removing them all costs no more than adding them.
  void erase(Entry& entry) {
    entry.removed = true;
    entry.key.clear();
    entry.ownKeys.clear();
    entry.lastingKeys = {};
    ++removedEntries;
    while (!entries.empty() && entries.back().removed) {
      entries.pop_back();
      --removedEntries;
    }
    if (removedEntries * 2 > entries.size()) {
      std::erase_if(entries, [](const Entry& candidate) { return candidate.removed; });
      removedEntries = 0;
    }
  }
  // Callbacks in entries, readable without the lock: most objects are never
  // observed, and asking them costs no lock.
  std::atomic<std::size_t> callbacks{0};

  struct ThreadChanges {
    int depth = 0;
    std::vector<PendingChange> changes;
  };
  // Announcements in progress, per thread: one thread's change never ends another's.
  std::map<std::thread::id, ThreadChanges> pending;  // guarded by mutex
};

struct ObserverRegistry::WithState final : ObserverRegistry {
  WithState() : ObserverRegistry(state) {}
  State state;
};

std::shared_ptr<ObserverRegistry> ObserverRegistry::create() { return std::make_shared<WithState>(); }

ObserverRegistry::~ObserverRegistry() = default;

std::uint64_t ObserverRegistry::add(std::string key, std::shared_ptr<void> callback) {
  State::Entry entry;
  entry.key = std::move(key);
  entry.callback = std::move(callback);
  std::lock_guard guard(state_->mutex);
  return state_->add(std::move(entry));
}

std::uint64_t ObserverRegistry::addForKeys(std::vector<std::string> keys, std::shared_ptr<void> callback) {
  State::Entry entry;
  entry.ownKeys = std::move(keys);
  entry.forSeveralKeys = true;
  entry.callback = std::move(callback);
  std::lock_guard guard(state_->mutex);
  return state_->add(std::move(entry));
}

std::uint64_t ObserverRegistry::addForLastingKeys(std::span<const std::string> keys, std::shared_ptr<void> callback) {
  State::Entry entry;
  entry.lastingKeys = keys;
  entry.forSeveralKeys = true;
  entry.callback = std::move(callback);
  std::lock_guard guard(state_->mutex);
  return state_->add(std::move(entry));
}

void ObserverRegistry::remove(std::uint64_t id) {
  std::shared_ptr<void> released;  // destroyed after the lock: its captures may remove other observers
  std::unique_lock lock(state_->mutex);
  State::Entry* entry = state_->find(id);
  if (!entry || entry->removed) return;
  // From now on beginCall refuses this id, so only calls already running remain.
  released = std::move(entry->callback);
  if (released) state_->callbacks.fetch_sub(1, std::memory_order_release);

  const std::thread::id self = std::this_thread::get_id();
  // Looked up again each time: other registrations may move the entries while we wait.
  auto runningElsewhere = [&] {
    const State::Entry* waiting = state_->find(id);
    if (!waiting) return false;
    return std::any_of(waiting->running.begin(), waiting->running.end(), [&](std::thread::id t) { return t != self; });
  };
  bool finished = !runningElsewhere();
  if (!finished) {
    Clock& clock = Clock::current();
    finished = clock.waitUntil(lock, state_->callEnded, clock.now() + kObserverRemovalWaitLimit,
                               [&] { return !runningElsewhere(); });
  }
  if (State::Entry* gone = state_->find(id)) state_->erase(*gone);
  lock.unlock();
  if (!finished) {
    reportDiagnostic(DiagnosticLevel::Error,
                     "Observer removal gave up waiting for a callback still running on another thread after " +
                         std::to_string(kObserverRemovalWaitLimit.count()) + " s");
  }
}

std::vector<std::uint64_t> ObserverRegistry::idsForKey(std::string_view key) const {
  std::lock_guard guard(state_->mutex);
  std::vector<std::uint64_t> ids;
  for (const State::Entry& entry : state_->entries) {
    if (!entry.forSeveralKeys && State::hears(entry, key)) ids.push_back(entry.id);
  }
  return ids;
}

std::vector<std::pair<std::uint64_t, bool>> ObserverRegistry::listenersForKey(std::string_view key) const {
  std::lock_guard guard(state_->mutex);
  std::vector<std::pair<std::uint64_t, bool>> listeners;
  for (const State::Entry& entry : state_->entries) {
    if (State::hears(entry, key)) listeners.emplace_back(entry.id, entry.forSeveralKeys);
  }
  return listeners;
}

bool ObserverRegistry::hasObservers(std::string_view key) const {
  if (state_->callbacks.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard guard(state_->mutex);
  return std::any_of(state_->entries.begin(), state_->entries.end(),
                     [&](const State::Entry& entry) { return State::hears(entry, key); });
}

bool ObserverRegistry::hasAnyObservers() const { return state_->callbacks.load(std::memory_order_acquire) != 0; }

std::shared_ptr<void> ObserverRegistry::beginCall(std::uint64_t id) {
  std::lock_guard guard(state_->mutex);
  State::Entry* entry = state_->find(id);
  if (!entry || !entry->callback) return nullptr;
  entry->running.push_back(std::this_thread::get_id());
  return entry->callback;
}

void ObserverRegistry::endCall(std::uint64_t id) {
  {
    std::lock_guard guard(state_->mutex);
    State::Entry* entry = state_->find(id);
    // Gone already when the callback removed itself.
    if (!entry) return;
    auto& running = entry->running;
    auto mine = std::find(running.begin(), running.end(), std::this_thread::get_id());
    if (mine != running.end()) running.erase(mine);
  }
  state_->callEnded.notify_all();
}

void ObserverRegistry::beginChanges(std::vector<PendingChange> changes) {
  std::lock_guard guard(state_->mutex);
  State::ThreadChanges& mine = state_->pending[std::this_thread::get_id()];
  ++mine.depth;
  ++announcementsOnThisThread;
  for (PendingChange& change : changes) {
    const bool known = std::any_of(mine.changes.begin(), mine.changes.end(),
                                   [&](const PendingChange& pending) { return pending.keyPath == change.keyPath; });
    if (!known) mine.changes.push_back(std::move(change));
  }
}

std::optional<std::vector<ObserverRegistry::PendingChange>> ObserverRegistry::endChanges() {
  // Most changes are made while nobody observes: nothing was begun, and no lock is needed to know it.
  if (announcementsOnThisThread == 0) return std::nullopt;
  std::lock_guard guard(state_->mutex);
  auto it = state_->pending.find(std::this_thread::get_id());
  if (it == state_->pending.end()) return std::nullopt;
  --announcementsOnThisThread;
  if (--it->second.depth > 0) return std::nullopt;
  std::vector<PendingChange> changes = std::move(it->second.changes);
  state_->pending.erase(it);
  return changes;
}

}  // namespace detail

ObservableObject::ObservableObject() = default;

ObservableObject::~ObservableObject() = default;

detail::ObserverRegistry& ObservableObject::registry() {
  std::call_once(registryOnce_, [this] {
    registry_ = detail::ObserverRegistry::create();
    registryMade_.store(registry_.get(), std::memory_order_release);
  });
  return *registry_;
}

ObservationToken ObservableObject::observeKey(std::string key, KeyCallback callback) {
  std::uint64_t id = registry().add(std::move(key), std::make_shared<KeyCallback>(std::move(callback)));
  return ObservationToken(registry_, id);
}

ObservationToken ObservableObject::observeKeys(std::vector<std::string> keys, KeysCallback callback) {
  std::uint64_t id = registry().addForKeys(std::move(keys), std::make_shared<KeysCallback>(std::move(callback)));
  return ObservationToken(registry_, id);
}

ObservationToken ObservableObject::observeLastingKeys(std::span<const std::string> keys, KeysCallback callback) {
  std::uint64_t id = registry().addForLastingKeys(keys, std::make_shared<KeysCallback>(std::move(callback)));
  return ObservationToken(registry_, id);
}

void ObservableObject::didChangeValueForKey(std::string_view key, const Value& old, const Value& now) {
  if (old == now) return;
  notifyKeyObservers(key, old, now);
}

void ObservableObject::notifyKeyObservers(std::string_view key, const Value& old, const Value& now) {
  detail::ObserverRegistry* registry = registryIfMade();
  if (!registry) return;
  for (const auto& [id, hearsSeveral] : registry->listenersForKey(key)) {
    std::shared_ptr<void> callback = registry->beginCall(id);
    if (!callback) continue;
    struct EndCall {
      detail::ObserverRegistry& registry;
      std::uint64_t id;
      ~EndCall() { registry.endCall(id); }
    } endCall{*registry, id};
    if (hearsSeveral) {
      (*std::static_pointer_cast<KeysCallback>(callback))(key, old, now);
    } else {
      (*std::static_pointer_cast<KeyCallback>(callback))(old, now);
    }
  }
}

bool ObservableObject::hasObserversForKey(std::string_view key) const {
  const detail::ObserverRegistry* registry = registryIfMade();
  return registry && registry->hasObservers(key);
}

bool ObservableObject::hasObservers() const {
  const detail::ObserverRegistry* registry = registryIfMade();
  return registry && registry->hasAnyObservers();
}

}  // namespace platform
