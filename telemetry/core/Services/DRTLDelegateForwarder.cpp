/*
 * Keeps a switch, a list of weakly held delegates and a list of selectors for each forwarder, plus
 * one trace buffer shared by the whole process. Traces are queued until the first flushTraceBuffer
 * call, which replays them in order; later ones run at once. The application forwarder is created
 * on first use and reads its switch from the main bundle before any caller gets it. Three separate
 * kinds of lock guard the forwarder's members, the trace buffer and the shared instance.
 */
#include "telemetry/core/Services/DRTLDelegateForwarder.h"

#include <algorithm>
#include <optional>

#include "platform/application/Bundle.h"
#include "telemetry/core/DRTLLogger.h"

namespace telemetry::core {
namespace {

struct TraceBuffer {
  std::mutex mutex;
  // Starts as an engaged, empty list. Being engaged is what marks buffering as active, so an empty
  // list and no list mean different things.
  std::optional<std::vector<DRTLDelegateForwarder::TraceBlock>> blocks{std::in_place};  // none once flushed
  bool started = false;
};

TraceBuffer& traceBuffer() {
  static TraceBuffer* const buffer = new TraceBuffer;  // lives for the process
  return *buffer;
}

}  // namespace

void DRTLDelegateForwarder::setEnabledFromPlistForKey(const std::string& key) {
  bool enabled = true;
  // With no main bundle, or no boolean under the key, the forwarder stays enabled.
  if (auto bundle = platform::Bundle::main()) enabled = bundle->objectForInfoDictionaryKey(key).booleanOr(true);
  setEnabled(enabled);
  // Key and switch are captured by value because the block may run long after this call has
  // returned.
  addTraceBlock([key, enabled] {
    DRTLLogDebug("Delegate forwarder for info.plist key '" + key +
                 (enabled ? "' enabled. It may use swizzling." : "' disabled. It won't use swizzling."));
  });
}

void DRTLDelegateForwarder::setEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
  // Disabling forgets the delegates, so enabling again starts with an empty list. The remembered
  // selectors are kept.
  if (!enabled) delegates_.clear();
}

bool DRTLDelegateForwarder::isEnabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void DRTLDelegateForwarder::addDelegate(const std::shared_ptr<void>& delegate) {
  std::lock_guard lock(mutex_);
  // The same delegate added twice is stored twice; removeDelegate drops both entries.
  if (enabled_ && delegate) delegates_.push_back(delegate);
}

void DRTLDelegateForwarder::removeDelegate(const std::shared_ptr<void>& delegate) {
  std::lock_guard lock(mutex_);
  if (!enabled_) return;
  std::erase_if(delegates_, [&](const std::weak_ptr<void>& held) {
    // Expired entries are swept out along the way. Neither side ordering before the other means
    // both share one owner, a test that needs no lock() on the weak pointer.
    return held.expired() || (!held.owner_before(delegate) && !delegate.owner_before(held));
  });
}

std::size_t DRTLDelegateForwarder::delegateCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(delegates_.begin(), delegates_.end(), [](const auto& held) { return !held.expired(); }));
}

void DRTLDelegateForwarder::addDelegateSelectorToSwizzle(const std::string& selector) {
  std::lock_guard lock(mutex_);
  if (enabled_) selectorsToSwizzle_.push_back(selector);
}

void DRTLDelegateForwarder::addTraceBlock(TraceBlock block) {
  TraceBuffer& buffer = traceBuffer();
  {
    std::lock_guard lock(buffer.mutex);
    if (buffer.blocks) {
      // The opening line goes in just once, ahead of the first buffered trace.
      if (!buffer.started) {
        buffer.started = true;
        buffer.blocks->push_back([] { DRTLLogVerbose(std::string("Start buffering traces.")); });
      }
      buffer.blocks->push_back(std::move(block));
      return;
    }
  }
  // Reached only after the flush, and outside the lock's scope, so a block that runs here may add
  // traces itself.
  if (block) block();
}

void DRTLDelegateForwarder::flushTraceBuffer() {
  TraceBuffer& buffer = traceBuffer();
  std::lock_guard lock(buffer.mutex);
  if (!buffer.blocks) return;
  // The lock is held during the replay, so traces from other threads wait and come out after the
  // buffered ones. A buffered block must not call addTraceBlock, because the mutex is not
  // recursive.
  for (const TraceBlock& block : *buffer.blocks) {
    if (block) block();
  }
  buffer.blocks.reset();
  DRTLLogVerbose(std::string("Stop buffering traces, flushed."));
}

namespace {

std::mutex& forwarderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<DRTLAppDelegateForwarder>& forwarderSlot() {
  // Never destroyed: workers reach it during exit. Guarded by forwarderMutex().
  static auto& forwarder = *new std::shared_ptr<DRTLAppDelegateForwarder>;
  return forwarder;
}

}  // namespace

std::shared_ptr<DRTLAppDelegateForwarder> DRTLAppDelegateForwarder::sharedInstance() {
  std::lock_guard lock(forwarderMutex());
  if (!forwarderSlot()) {
    forwarderSlot() = std::make_shared<DRTLAppDelegateForwarder>();
    // Still under the lock, so no other thread can get the instance before its switch has been
    // read.
    forwarderSlot()->setEnabledFromPlistForKey(kEnabledKey);
  }
  return forwarderSlot();
}

void DRTLAppDelegateForwarder::resetSharedInstance() {
  std::lock_guard lock(forwarderMutex());
  // Callers that hold the old instance keep it alive; the next sharedInstance call makes a new one
  // and reads the switch again.
  forwarderSlot().reset();
}

}  // namespace telemetry::core
