#pragma once
// NodeStatusPoller: the one thread ("com.dirarovazovo.nodeStatus") that polls
// the playback status of every connected node. Each node's status ticks fall
// on one process-wide grid of status periods, so a single timer wake-up sends
// "pbstatus" to every node due, and the replies are read and compared on this
// thread as they come, without waking the nodes' own threads.
//
// A NodeConnection subscribes once its polling thread has run tick 0 and
// unsubscribes before that thread ends. The thread starts with the first
// subscription and is joined when the poller (a process-wide static) is
// destroyed; with nothing subscribed it sleeps without waking.
//
// Guarantees:
// - a node's status is polled every kStatusPollTicks ticks, first within one
//   status period after its tick 0; a poll whose reply is still awaited is
//   not sent again, and after kReplyTimeLimit its link is closed;
// - after unsubscribe() returns, no status poll of that node runs;
// - the poller never holds a connection while it sleeps.
// Every member is safe from any thread.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/dispatch/Clock.h"

namespace nodes {

class NodeConnection;

class NodeStatusPoller {
 public:
  // One node's place on the poller.
  class Subscription {
   public:
    // The node's ticks whose status work is done: those before its next
    // status poll, or before the one awaiting its reply.
    std::uint64_t ticksDone() const { return ticksDone_.load(); }

   private:
    friend class NodeStatusPoller;
    std::atomic<std::uint64_t> ticksDone_{0};
  };

  static NodeStatusPoller& shared();
  ~NodeStatusPoller();
  NodeStatusPoller(const NodeStatusPoller&) = delete;
  NodeStatusPoller& operator=(const NodeStatusPoller&) = delete;

  // Polls `connection` from now on; its tick 0 ran at `tickZero` on
  // Clock::current().
  std::shared_ptr<Subscription> subscribe(std::weak_ptr<NodeConnection> connection,
                                          platform::Clock::TimePoint tickZero);
  // Stops polling; waits while a poll of this node is being handled.
  void unsubscribe(const std::shared_ptr<Subscription>& subscription);
  // The calling thread is the poller's.
  bool isCurrentThread() const;

  struct Impl;

 private:
  NodeStatusPoller();
  std::unique_ptr<Impl> impl_;
};

}  // namespace nodes
