#include "platform/media/SurfaceRecycler.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"

namespace platform::media {

namespace {

// Nearly the pools of two 1080 sessions (about 70 pictures of 4 MiB each),
// kept long enough to reach the session after next in a playlist of short
// clips; a full-screen text's lines and a ticker's words are a few MiB more.
constexpr std::size_t kSharedBudgetBytes = std::size_t{512} << 20;
constexpr Clock::Duration kSharedMaxAge = std::chrono::seconds(30);

// Zero-fills a kept mapping as a new one is, writing only the pages that
// hold data: a page of the memory file never written is a hole and reads as
// zero already. A pool's buffers made up front and never handed out are such
// holes; writing them whole faulted every page in at the next clip's start.
void zeroWrittenPages(const SurfaceMapping& mapping) {
  const auto end = static_cast<off_t>(mapping.size);
  off_t at = 0;
  while (at < end) {
    const off_t data = ::lseek(mapping.fd, at, SEEK_DATA);
    if (data < 0) {
      // Past the last data, or a file system that cannot tell: then all of it.
      if (errno != ENXIO) std::memset(mapping.data + at, 0, static_cast<std::size_t>(end - at));
      return;
    }
    off_t hole = ::lseek(mapping.fd, data, SEEK_HOLE);
    if (hole < 0 || hole > end) hole = end;
    std::memset(mapping.data + data, 0, static_cast<std::size_t>(hole - data));
    at = hole;
  }
}

}  // namespace

void releaseMapping(const SurfaceMapping& mapping) {
  if (mapping.fd < 0) {
    if (mapping.mappedOnItsOwn) {
      ::munmap(mapping.data, mapping.size);
    } else {
      std::free(mapping.data);
    }
    return;
  }
  ::munmap(mapping.data, mapping.size);
  ::close(mapping.fd);
}

struct SurfaceRecycler::State : std::enable_shared_from_this<State> {
  struct Kept {
    SurfaceMapping mapping;
    Clock::TimePoint since;
  };
  // Of one size and kind: how many are kept, and how many are in use.
  struct Counts {
    std::size_t kept = 0;
    std::size_t inUse = 0;
  };
  using Key = std::pair<Kind, std::size_t>;

  State(std::size_t budget, Clock::Duration age) : budgetBytes(budget), maxAge(age) {}
  ~State() {
    for (const Kept& k : kept) releaseMapping(k.mapping);
  }

  static Key keyOf(const SurfaceMapping& mapping) { return {kindOf(mapping), mapping.size}; }

  void forget(std::map<Key, Counts>::iterator it) {
    if (it->second.kept == 0 && it->second.inUse == 0) counts.erase(it);
  }

  void countInUse(const SurfaceMapping& mapping) { ++counts[keyOf(mapping)].inUse; }

  // A mapping kept that was neither taken nor handed out was never counted.
  void countBack(const SurfaceMapping& mapping) {
    const auto it = counts.find(keyOf(mapping));
    if (it == counts.end()) return;
    if (it->second.inUse > 0) --it->second.inUse;
    forget(it);
  }

  // An aged mapping is spared while no more of its size and kind are kept than are in use.
  bool spared(const SurfaceMapping& mapping) const {
    const auto it = counts.find(keyOf(mapping));
    return it != counts.end() && it->second.kept <= it->second.inUse;
  }

  std::deque<Kept>::iterator dropKept(std::deque<Kept>::iterator it, std::deque<SurfaceMapping>* released) {
    const auto count = counts.find(keyOf(it->mapping));
    --count->second.kept;
    forget(count);
    keptBytes -= it->mapping.size;
    if (released) released->push_back(it->mapping);
    return kept.erase(it);
  }

  // Takes out, oldest first, what lies beyond the budget, and what has waited
  // too long beyond as many of its size and kind as are in use.
  void collectExpired(Clock::TimePoint now, std::deque<SurfaceMapping>* released) {
    auto it = kept.begin();
    while (it != kept.end()) {
      const bool overBudget = keptBytes > budgetBytes;
      if (!overBudget && now - it->since < maxAge) return;
      it = !overBudget && spared(it->mapping) ? std::next(it) : dropKept(it, released);
    }
  }

  // An idle process gives back what it keeps too, not only at the next take or keep.
  void scheduleTrim() {
    Clock::Duration delay;
    {
      std::lock_guard lock(mutex);
      const auto next = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return !spared(k.mapping); });
      if (trimScheduled || next == kept.end()) return;
      trimScheduled = true;
      delay = next->since + maxAge - Clock::current().now();
    }
    std::weak_ptr<State> weak = weak_from_this();
    const auto handle = DispatchQueue::global(DispatchQueue::Priority::Background).after(delay, [weak] {
      if (const auto state = weak.lock()) state->trim();
    });
    if (!handle) {
      std::lock_guard lock(mutex);
      trimScheduled = false;
    }
  }

  void trim() {
    std::deque<SurfaceMapping> released;
    {
      std::lock_guard lock(mutex);
      trimScheduled = false;
      collectExpired(Clock::current().now(), &released);
    }
    for (const SurfaceMapping& mapping : released) releaseMapping(mapping);
    scheduleTrim();
  }

  const std::size_t budgetBytes;
  const Clock::Duration maxAge;
  std::mutex mutex;
  std::deque<Kept> kept;         // oldest first; guarded by mutex
  std::map<Key, Counts> counts;  // of the sizes and kinds kept or in use; guarded by mutex
  std::size_t keptBytes = 0;     // guarded by mutex
  bool trimScheduled = false;    // guarded by mutex
};

SurfaceRecycler::SurfaceRecycler(std::size_t budgetBytes, Clock::Duration maxAge)
    : state_(std::make_shared<State>(budgetBytes, maxAge)) {}

SurfaceRecycler::~SurfaceRecycler() = default;

SurfaceRecycler& SurfaceRecycler::shared() {
  // Never destroyed: surfaces may be freed after statics are gone.
  static auto* instance = new SurfaceRecycler(kSharedBudgetBytes, kSharedMaxAge);
  return *instance;
}

std::optional<SurfaceMapping> SurfaceRecycler::take(std::size_t size, SurfaceContents contents) {
  auto found = takeKept(size, Kind::Shared);
  if (found && contents != SurfaceContents::Undefined) zeroWrittenPages(*found);
  return found;
}

std::optional<SurfaceMapping> SurfaceRecycler::takePrivate(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t size = std::max<std::size_t>(1, (bytes + page - 1) / page) * page;
  if (auto kept = takeKept(size, Kind::Private)) return kept;
  // From the heap: a text's words are many small drawings, whose memory the
  // heap reuses even when none of their size is kept (a mapping of its own
  // each made a 500-word text half as slow again to be ready).
  void* data = std::malloc(size);
  if (!data) return std::nullopt;
  const SurfaceMapping fresh{-1, static_cast<std::uint8_t*>(data), size};
  handOut(fresh);
  return fresh;
}

std::optional<SurfaceMapping> SurfaceRecycler::takeMappedOnItsOwn(std::size_t size) {
  return takeKept(size, Kind::MappedOnItsOwn);
}

SurfaceRecycler::Kind SurfaceRecycler::kindOf(const SurfaceMapping& mapping) {
  if (mapping.fd >= 0) return Kind::Shared;
  return mapping.mappedOnItsOwn ? Kind::MappedOnItsOwn : Kind::Private;
}

std::optional<SurfaceMapping> SurfaceRecycler::takeKept(std::size_t size, Kind kind) {
  State& state = *state_;
  std::deque<SurfaceMapping> released;
  std::optional<SurfaceMapping> found;
  {
    std::lock_guard lock(state.mutex);
    state.collectExpired(Clock::current().now(), &released);
    // The newest first: its pages are the likeliest still in the caches.
    const auto it = std::find_if(state.kept.rbegin(), state.kept.rend(), [&](const State::Kept& k) {
      return k.mapping.size == size && kindOf(k.mapping) == kind;
    });
    if (it != state.kept.rend()) {
      found = it->mapping;
      state.dropKept(std::next(it).base(), nullptr);
      state.countInUse(*found);
    }
  }
  for (const SurfaceMapping& mapping : released) releaseMapping(mapping);
  return found;
}

void SurfaceRecycler::handOut(const SurfaceMapping& mapping) {
  std::lock_guard lock(state_->mutex);
  state_->countInUse(mapping);
}

void SurfaceRecycler::keep(SurfaceMapping mapping) {
  State& state = *state_;
  if (mapping.size > state.budgetBytes) return release(mapping);
  std::deque<SurfaceMapping> released;
  {
    std::lock_guard lock(state.mutex);
    const auto now = Clock::current().now();
    state.countBack(mapping);
    state.kept.push_back({mapping, now});
    ++state.counts[State::keyOf(mapping)].kept;
    state.keptBytes += mapping.size;
    state.collectExpired(now, &released);
  }
  for (const SurfaceMapping& old : released) releaseMapping(old);
  state.scheduleTrim();
}

void SurfaceRecycler::release(const SurfaceMapping& mapping) {
  std::deque<SurfaceMapping> released;
  {
    std::lock_guard lock(state_->mutex);
    state_->countBack(mapping);
    // Fewer in use: what the mapping spared may have waited its age out.
    state_->collectExpired(Clock::current().now(), &released);
  }
  releaseMapping(mapping);
  for (const SurfaceMapping& old : released) releaseMapping(old);
  state_->scheduleTrim();
}

std::size_t SurfaceRecycler::keptBytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->keptBytes;
}

}  // namespace platform::media
