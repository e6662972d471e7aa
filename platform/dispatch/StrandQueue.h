#pragma once
// StrandQueue: a labelled serial queue without a thread of its own. Its tasks
// run one at a time, in FIFO order, on the default global pool, so thousands of
// them (one per socket) cost no threads while idle. Same guarantees as every
// DispatchQueue (bounded, delayed tasks on Clock::current(), sync with a limit,
// isCurrent inside its tasks).
//
// Owned by whoever creates it (sockets share theirs through shared_ptr).
// Destruction refuses new tasks, drops delayed ones, and runs the tasks already
// queued on the destroying thread, unless it happens inside one of the strand's
// own tasks: then the running drain finishes them.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

class StrandQueue final : public DispatchQueue {
 public:
  explicit StrandQueue(std::string label, std::size_t capacity = kDefaultCapacity);
  ~StrandQueue() override;

  bool isCurrent() const override;

  // Runs `task` here, on the calling thread, as the strand's next task when
  // the strand is idle (then also what it queued meanwhile, one turn);
  // otherwise queues it like async(). For a thread that would only wake a
  // pool thread to run it and wait (the reactor). False when refused.
  bool runOrAsync(Task task);

  // Runs `body` here with the strand held when it is idle: meanwhile nothing
  // else runs on it, and on this thread it counts as current (as if this
  // thread's queue were its target), so `body` may work on what the strand
  // guards. What `body` queued on it then runs here too, one turn, instead of
  // waking a pool thread. A busy strand is not held: `body` just runs.
  void runHolding(const std::function<void()>& body);

  // Like sync(), but never waits for a pool thread: the calling thread runs
  // the strand's turn itself, `task` and whatever was ready before it, waiting
  // only while another thread is in the middle of a turn. A pool thread may
  // call it without starving the pool. False (the task never runs) when it did
  // not get the strand within `timeout`, or when called from inside a turn of
  // this strand further up the same thread.
  bool syncHere(const Task& task, Clock::Duration timeout);

  // Queues `task` on `queue` like async(), for a poster that never waits for
  // it. When `queue` is an idle strand and the calling thread is a pool thread
  // in a strand's turn with no hand-off yet, that thread runs the strand's
  // turn itself once its own turn is over, instead of waking another pool
  // thread for it: a socket and its delegate then hand work to each other
  // without a thread switch. A poster that waits for the task (or for
  // anything it starts) before its turn ends must use async(). False when
  // refused.
  static bool handOff(DispatchQueue& queue, Task task);

 private:
  struct State;
  static StrandQueue* claimLocked(State& state);
  static void drain(const std::shared_ptr<State>& state);
  static void drainTurn(const std::shared_ptr<State>& state);
  static void runTurn(const std::shared_ptr<State>& state, StrandQueue* owner);
  static void scheduleDrain(const std::shared_ptr<State>& state);
  static void postDrain(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace platform
