#include "nodes/link/NodeStatusPoller.h"

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "nodes/link/NodeConnection.h"
#include "nodes/link/NodeSocket.h"
#include "nodes/link/TelnetCommand.h"
#include "nodes/link/TelnetController.h"
#include "platform/dispatch/Thread.h"

namespace nodes {
namespace {

using TimePoint = platform::Clock::TimePoint;

constexpr auto kStatusPeriod = NodeConnection::kPollingTick * NodeConnection::kStatusPollTicks;
// The longest sleep while polls are due; every event that matters wakes the
// thread before.
constexpr std::chrono::seconds kLongestSleep{10};

thread_local bool onPollerThread = false;

// The first boundary of the shared status grid after `time`: every node's
// status ticks fall on it, so one wake-up serves them all.
TimePoint nextGridPoint(TimePoint time) {
  const auto periods = time.time_since_epoch() / kStatusPeriod + 1;
  return TimePoint(std::chrono::duration_cast<platform::Clock::Duration>(kStatusPeriod * periods));
}

// Ticks of a node (tick 0 at `tickZero`) that come before `time`.
std::uint64_t ticksBefore(TimePoint tickZero, TimePoint time) {
  if (time <= tickZero) return 0;
  const auto elapsed = time - tickZero;
  return static_cast<std::uint64_t>((elapsed + NodeConnection::kPollingTick - platform::Clock::Duration(1)) /
                                    NodeConnection::kPollingTick);
}

timespec sleepUntil(TimePoint wake) {
  const auto remaining = std::clamp<platform::Clock::Duration>(wake - platform::Clock::current().now(),
                                                               platform::Clock::Duration::zero(), kLongestSleep);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>(std::chrono::nanoseconds(remaining - seconds).count())};
}

}  // namespace

// One subscribed node. Everything but `subscribed` is the poller thread's
// alone once the entry is listed.
struct PollEntry {
  std::shared_ptr<NodeStatusPoller::Subscription> handle;
  std::weak_ptr<NodeConnection> connection;
  const platform::Clock* clock = nullptr;  // compared, never used
  TimePoint tickZero{};
  TimePoint pollAt{};  // the poll awaiting its reply, or the next one
  std::shared_ptr<TelnetCommand> inFlight;
  std::uint64_t generation = 0;
  TimePoint deadline{};
  int replySocket = -1;  // where the poller reads the reply; -1: the link thread does
  bool readable = false;
  bool subscribed = true;  // guarded by Impl::mutex
};

struct NodeStatusPoller::Impl {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<std::shared_ptr<PollEntry>> entries;  // guarded by mutex
  const PollEntry* busy = nullptr;                 // guarded by mutex: being served unlocked
  // The thread's own, reused every round so that a round allocates nothing.
  std::vector<std::shared_ptr<PollEntry>> round;
  std::vector<std::shared_ptr<PollEntry>> watched;
  std::vector<pollfd> descriptors;
  detail::WakeupEvent wakeup;
  platform::ClockObserver clockObserver{[this](auto, auto&, auto&) { wakeup.signal(); }};
  std::unique_ptr<platform::Thread> thread;  // guarded by mutex; joined by the destructor

  void run(const std::stop_token& stop);
  void serve(PollEntry& entry);
  void startPoll(PollEntry& entry, TimePoint now);
  void endPoll(PollEntry& entry, TimePoint now);
  void publish(PollEntry& entry) { entry.handle->ticksDone_ = ticksBefore(entry.tickZero, entry.pollAt); }
  void sleep(std::unique_lock<std::mutex>& lock);
};

void NodeStatusPoller::Impl::run(const std::stop_token& stop) {
  onPollerThread = true;
  std::unique_lock lock(mutex);
  while (!stop.stop_requested()) {
    round.assign(entries.begin(), entries.end());
    for (const auto& entry : round) {
      if (!entry->subscribed || stop.stop_requested()) continue;
      busy = entry.get();
      lock.unlock();
      serve(*entry);
      lock.lock();
      busy = nullptr;
      idle.notify_all();
    }
    round.clear();
    sleep(lock);
  }
}

void NodeStatusPoller::Impl::serve(PollEntry& entry) {
  platform::Clock& clock = platform::Clock::current();
  if (entry.clock != &clock) {  // a test replaced the clock: the node starts over on it
    entry.clock = &clock;
    entry.tickZero = clock.now();
    entry.pollAt = nextGridPoint(entry.tickZero);
    entry.inFlight.reset();
    publish(entry);
  }
  const TimePoint now = clock.now();
  if (entry.inFlight && !entry.inFlight->isFinished()) {
    if (entry.readable) {
      if (auto connection = entry.connection.lock()) connection->telnetController().readReply(*entry.inFlight);
    } else if (now >= entry.deadline) {
      if (auto connection = entry.connection.lock()) {
        connection->telnetController().replyTimedOut(entry.generation, entry.inFlight);
      }
    }
  }
  entry.readable = false;
  if (entry.inFlight && entry.inFlight->isFinished()) endPoll(entry, now);
  if (!entry.inFlight && now >= entry.pollAt) startPoll(entry, now);
  entry.replySocket = -1;
  if (entry.inFlight) {
    if (auto connection = entry.connection.lock()) entry.replySocket = connection->telnetController().replyDescriptor();
  }
}

void NodeStatusPoller::Impl::startPoll(PollEntry& entry, TimePoint now) {
  const auto connection = entry.connection.lock();
  if (!connection) {
    entry.pollAt = nextGridPoint(now);
    return;
  }
  auto command = std::make_shared<TelnetCommand>("pbstatus", kTelnetPriorityControl, true);
  command->setFinishObserver([this] { wakeup.signal(); });
  const std::optional<std::uint64_t> generation = connection->telnetController().startCommand(command);
  if (!generation) {  // no link: its polling thread is ending
    entry.pollAt = nextGridPoint(now);
    publish(entry);
    return;
  }
  entry.inFlight = std::move(command);
  entry.generation = *generation;
  entry.deadline = now + TelnetController::kReplyTimeLimit;
}

void NodeStatusPoller::Impl::endPoll(PollEntry& entry, TimePoint now) {
  const auto command = std::move(entry.inFlight);
  entry.inFlight.reset();
  if (command->hasResponse()) {
    if (auto connection = entry.connection.lock()) connection->reportPlaybackStatusReply(*command);
  }
  // A reply slower than a period skips the polls it overlapped.
  entry.pollAt += kStatusPeriod;
  if (entry.pollAt <= now) entry.pollAt = nextGridPoint(now);
  publish(entry);
}

void NodeStatusPoller::Impl::sleep(std::unique_lock<std::mutex>& lock) {
  descriptors.clear();
  watched.clear();
  descriptors.push_back(pollfd{wakeup.fd(), POLLIN, 0});
  std::optional<TimePoint> wake;
  for (const auto& entry : entries) {
    const TimePoint due = entry->inFlight ? entry->deadline : entry->pollAt;
    wake = wake ? std::min(*wake, due) : due;
    if (entry->inFlight && entry->replySocket >= 0) {
      descriptors.push_back(pollfd{entry->replySocket, POLLIN | POLLRDHUP, 0});
      watched.push_back(entry);
    }
  }
  lock.unlock();
  timespec timeout{};
  if (wake) timeout = sleepUntil(*wake);
  // A socket closed meanwhile only ends this wait early: it is read under
  // its link's lock, which checks that the link still stands.
  (void)::ppoll(descriptors.data(), descriptors.size(), wake ? &timeout : nullptr, nullptr);
  lock.lock();
  if (descriptors.front().revents != 0) wakeup.drain();
  for (std::size_t i = 0; i < watched.size(); ++i) {
    if (descriptors[i + 1].revents != 0) watched[i]->readable = true;
  }
  watched.clear();
}

NodeStatusPoller& NodeStatusPoller::shared() {
  static NodeStatusPoller poller;
  return poller;
}

NodeStatusPoller::NodeStatusPoller() : impl_(std::make_unique<Impl>()) {
  (void)platform::Clock::current();  // the clock's statics outlive this one
}

NodeStatusPoller::~NodeStatusPoller() {
  std::unique_ptr<platform::Thread> thread;
  {
    std::lock_guard lock(impl_->mutex);
    thread = std::move(impl_->thread);
  }
  if (thread) thread->requestStop();
  impl_->wakeup.signal();
  thread.reset();
}

std::shared_ptr<NodeStatusPoller::Subscription> NodeStatusPoller::subscribe(std::weak_ptr<NodeConnection> connection,
                                                                            platform::Clock::TimePoint tickZero) {
  auto entry = std::make_shared<PollEntry>();
  entry->handle = std::make_shared<Subscription>();
  entry->connection = std::move(connection);
  entry->clock = &platform::Clock::current();
  entry->tickZero = tickZero;
  entry->pollAt = nextGridPoint(tickZero);
  impl_->publish(*entry);
  auto handle = entry->handle;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->entries.push_back(std::move(entry));
    if (!impl_->thread) {
      impl_->thread = std::make_unique<platform::Thread>("com.dirarovazovo.nodeStatus",
                                                         [impl = impl_.get()](std::stop_token stop) { impl->run(stop); });
    }
  }
  impl_->wakeup.signal();
  return handle;
}

void NodeStatusPoller::unsubscribe(const std::shared_ptr<Subscription>& subscription) {
  std::unique_lock lock(impl_->mutex);
  const auto found = std::find_if(impl_->entries.begin(), impl_->entries.end(),
                                  [&](const auto& entry) { return entry->handle == subscription; });
  if (found == impl_->entries.end()) return;
  const std::shared_ptr<PollEntry> entry = *found;
  entry->subscribed = false;
  impl_->entries.erase(found);
  if (onPollerThread) return;
  impl_->idle.wait(lock, [&] { return impl_->busy != entry.get(); });
}

bool NodeStatusPoller::isCurrentThread() const { return onPollerThread; }

}  // namespace nodes
