/*
 * Checks Observable, a single value that tells its observers the old and the new value, and
 * ObservableObject, which does the same by key. Observers are called before set returns and only
 * for a real change, and a token ends its registration when it is reset, overwritten or destroyed.
 * The tests of removal across threads use Signals to hold a callback open while another thread
 * resets its token. Others let threads set, register and notify at once and compare counts after
 * joining them.
 */
#include "platform/notifications/Observable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/Diagnostics.h"
#include "tests/common/RunLoopWait.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// An upper limit in real time, so that a hang becomes a failed check. Waits end as soon as their
// signal is raised.
constexpr auto kTestWaitLimit = 10s;

using testing_support::Signal;

TEST(ObservableTest, NotifiesOldAndNewOnlyWhenTheValueChanges) {
  Observable<std::string> title("News");
  std::vector<std::pair<std::string, std::string>> seen;
  ObservationToken token = title.observe([&](const std::string& old, const std::string& now) {
    // Called outside the lock: reading the property again must not deadlock.
    EXPECT_EQ(title.get(), now);
    seen.emplace_back(old, now);
  });

  // set returns whether the value changed. Registering alone reports nothing, so the first pair
  // seen is News to Weather.
  EXPECT_TRUE(title.set("Weather"));
  EXPECT_FALSE(title.set("Weather"));
  EXPECT_TRUE(title.set("Sport"));

  using Change = std::pair<std::string, std::string>;
  EXPECT_EQ(seen, (std::vector<Change>{{"News", "Weather"}, {"Weather", "Sport"}}));
}

TEST(ObservableTest, TokenEndsObservationWhenResetMovedOrDestroyed) {
  Observable<int> level(0);
  int calls = 0;
  auto count = [&](const int&, const int&) { ++calls; };

  ObservationToken moved;
  {
    ObservationToken scoped = level.observe(count);
    ObservationToken reset = level.observe(count);
    // The third registration, which then moves to carried and back. Only the token that holds it
    // at the moment counts, and the emptied one ends nothing.
    moved = level.observe(count);
    ObservationToken carried = std::move(moved);
    moved = std::move(carried);  // round trip: still one registration
    reset.reset();
    EXPECT_FALSE(reset.isActive());
    // Of three registrations one has been reset, so this change makes two calls.
    level.set(1);
    EXPECT_EQ(calls, 2);  // scoped and moved
  }
  // scoped ended its registration when the block closed, which leaves one call and a total of 3.
  level.set(2);
  EXPECT_EQ(calls, 3);  // moved only
  // Assigning an empty token over an active one ends the registration that it held.
  moved = ObservationToken();
  level.set(3);
  EXPECT_EQ(calls, 3);
}

TEST(ObservableTest, TokenMayOutliveTheObservable) {
  // Declared outside the block, so the property is destroyed first while the token still holds its
  // registration.
  ObservationToken token;
  {
    Observable<int> shortLived(0);
    token = shortLived.observe([](const int&, const int&) {});
  }
  token.reset();  // must not touch the destroyed property
  EXPECT_FALSE(token.isActive());
}

TEST(ObservableTest, ObserversMayRemoveThemselvesAndOthersDuringANotification) {
  Observable<int> value(0);
  std::vector<std::string> calls;
  // The tokens exist before the callbacks that capture them by reference, and each is filled in
  // when its observer is registered.
  ObservationToken first;
  ObservationToken second;
  ObservationToken third;
  first = value.observe([&](const int&, const int&) {
    calls.push_back("first");
    first.reset();   // itself
    // third has not had its turn in this change yet and must be skipped, although it was
    // registered when the change began.
    third.reset();   // a later observer of the same change
  });
  second = value.observe([&](const int&, const int& now) {
    calls.push_back("second");
    // Without this condition the observer would answer its own change to 100 with another call of
    // set.
    if (now == 1) {
      // A re-entrant change must not deadlock; it reaches the observers still registered.
      static_cast<void>(value.set(100));
    }
  });
  third = value.observe([&](const int&, const int&) { calls.push_back("third"); });

  value.set(1);
  // Setting 1 calls first, which drops itself and third, and then second. That one sets 100, which
  // reaches only second again.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "second"}));
  calls.clear();
  // The value is 100 by now, so 2 is a change, and second is the only observer left.
  value.set(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"second"}));
}

TEST(ObservableTest, RemovalFromAnotherThreadWaitsForTheRunningCallback) {
  Observable<int> value(0);
  Signal entered;
  Signal release;
  // True while the callback is held open. The remover copies it right after reset returns, so a
  // false copy means that the removal waited.
  std::atomic<bool> running{false};
  ObservationToken token = value.observe([&](const int&, const int&) {
    running = true;
    entered.raise();
    EXPECT_TRUE(release.waitFor(kTestWaitLimit));
    running = false;
  });

  std::thread notifier([&] { value.set(1); });
  // Without this wait the token could be reset before the callback has begun, and the removal
  // would have nothing to wait for.
  ASSERT_TRUE(entered.waitFor(kTestWaitLimit));

  Signal removed;
  // Starts as true, so the final check also fails if the remover never stores a value.
  std::atomic<bool> runningWhenRemovalReturned{true};
  std::thread remover([&] {
    token.reset();
    runningWhenRemovalReturned = running.load();
    removed.raise();
  });
  // A faulty removal returns at once; a correct one waits for the release.
  EXPECT_FALSE(removed.waitFor(100ms)) << "removal returned while the callback was running";
  // Must come before the joins: the notifier is waiting for this signal, and the remover is
  // waiting for the notifier's callback.
  release.raise();
  EXPECT_TRUE(removed.waitFor(kTestWaitLimit));
  remover.join();
  notifier.join();
  EXPECT_FALSE(runningWhenRemovalReturned);
}

TEST(ObservableTest, RemovalGivesUpOnACallbackThatNeverReturns) {
  ManualClock clock;
  // Declared after the clock, so the override ends before the clock is destroyed.
  ScopedClockOverride useManualClock(clock);
  std::vector<std::string> diagnostics;
  std::mutex diagnosticsMutex;
  setDiagnosticHandler([&](DiagnosticLevel, const std::string& message) {
    // The report can come from the remover's thread, so the list is guarded while threads are
    // running.
    std::lock_guard guard(diagnosticsMutex);
    diagnostics.push_back(message);
  });

  Observable<int> value(0);
  Signal entered;
  Signal release;
  ObservationToken token = value.observe([&](const int&, const int&) {
    entered.raise();
    EXPECT_TRUE(release.waitFor(kTestWaitLimit));
  });
  std::thread notifier([&] { value.set(1); });
  ASSERT_TRUE(entered.waitFor(kTestWaitLimit));

  Signal removed;
  std::thread remover([&] {
    token.reset();
    removed.raise();
  });
  // Advance until the remover's deadline passes; it may start waiting after
  // any one advance, so keep going (bounded in real time).
  const auto giveUpAt = std::chrono::steady_clock::now() + kTestWaitLimit;
  // Each round gives the remover a millisecond of real time and then moves the manual clock past
  // the whole limit.
  while (!removed.waitFor(1ms) && std::chrono::steady_clock::now() < giveUpAt) {
    clock.advance(kObserverRemovalWaitLimit + 1s);
  }
  // The callback is still held here, as release is raised only afterwards, so the removal must
  // have returned without it.
  EXPECT_TRUE(removed.isRaised());
  release.raise();
  remover.join();
  notifier.join();
  // The handler refers to local variables and has to be taken off before they go. After the joins,
  // neither thread can still report through it.
  setDiagnosticHandler(nullptr);

  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_NE(diagnostics[0].find("gave up waiting"), std::string::npos);
}

TEST(ObservableTest, ConcurrentSetsAndRegistrationsStayConsistent) {
  Observable<int> value(0);
  std::atomic<int> notifications{0};
  // Old and new must differ in each notice, even when the sets of several threads overlap.
  ObservationToken token = value.observe([&](const int& old, const int& now) {
    EXPECT_NE(old, now);
    ++notifications;
  });

  constexpr int kThreads = 4;
  constexpr int kSetsPerThread = 500;
  std::atomic<int> changes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 1; i <= kSetsPerThread; ++i) {
        // Thread 0 sets 1 to 500, thread 1 sets 501 to 1000 and so on. No number comes twice and
        // none is the starting 0, so each set is a change.
        if (value.set(t * kSetsPerThread + i)) ++changes;
        // Registers an observer and drops it at the end of the round, so the list of observers
        // keeps changing while other threads notify.
        ObservationToken churn = value.observe([](const int&, const int&) {});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Compared after the joins, when both counters are final: the lasting observer heard each change
  // exactly once.
  EXPECT_EQ(notifications.load(), changes.load());
}

TEST(ObservableObjectTest, KeyObserversHearOnlyRealChangesOfTheirKey) {
  ObservableObject model;
  std::vector<std::pair<Value, Value>> durationChanges;
  int titleChanges = 0;
  ObservationToken duration =
      model.observeKey("duration", [&](const Value& old, const Value& now) { durationChanges.emplace_back(old, now); });
  ObservationToken title = model.observeKey("title", [&](const Value&, const Value&) { ++titleChanges; });

  EXPECT_TRUE(model.hasObserversForKey("duration"));
  EXPECT_FALSE(model.hasObserversForKey("position"));

  // The caller supplies both values, and the object compares them. Going from an empty Value to 10
  // counts as a change.
  model.didChangeValueForKey("duration", Value(), Value(10));
  model.didChangeValueForKey("duration", Value(10), Value(10));  // not a change
  model.didChangeValueForKey("duration", Value(10), Value(10.5));
  model.didChangeValueForKey("position", Value(1), Value(2));

  using Change = std::pair<Value, Value>;
  EXPECT_EQ(durationChanges, (std::vector<Change>{{Value(), Value(10)}, {Value(10), Value(10.5)}}));
  EXPECT_EQ(titleChanges, 0);

  // This was the last observer of the key, so the object must stop reporting any for it.
  duration.reset();
  EXPECT_FALSE(model.hasObserversForKey("duration"));
  model.didChangeValueForKey("duration", Value(10.5), Value(11));
  EXPECT_EQ(durationChanges.size(), 2u);
}

// An object's observer bookkeeping is made for its first observer: threads
// that observe a fresh object at once all end up in the same one.
TEST(ObservableObjectTest, ObserversAddedAtOnceToAFreshObjectAllHearItsChanges) {
  constexpr int kThreads = 4;
  // Only the first observers of a new object can collide over its bookkeeping, so each round
  // starts with a new one to give the threads many chances.
  for (int round = 0; round < 50; ++round) {
    ObservableObject model;
    EXPECT_FALSE(model.hasObservers());
    model.didChangeValueForKey("x", Value(0), Value(1));  // nobody to tell yet
    std::atomic<int> heard{0};
    // Sized in advance, so each thread writes to its own element and the vector never grows under
    // them.
    std::vector<ObservationToken> tokens(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while the threads are starting.
      threads.emplace_back([&, t] { tokens[t] = model.observeKey("x", [&](const Value&, const Value&) { ++heard; }); });
    }
    for (auto& thread : threads) thread.join();
    model.didChangeValueForKey("x", Value(1), Value(2));
    ASSERT_EQ(heard.load(), kThreads);
  }
}

TEST(ObservableObjectTest, AnObserverOfSeveralKeysIsToldWhichChangedInRegistrationOrder) {
  // The same whether the object keeps a copy of the keys or only points to a lasting list.
  static const std::vector<std::string> kLastingKeys{"x", "y"};
  using Registration = std::function<ObservationToken(ObservableObject&, ObservableObject::KeysCallback)>;
  // Both ways of registering go through the same checks and must behave alike.
  const std::pair<const char*, Registration> registrations[] = {
      {"copied",
       [](ObservableObject& model, ObservableObject::KeysCallback callback) {
         return model.observeKeys({"x", "y"}, std::move(callback));
       }},
      {"lasting",
       [](ObservableObject& model, ObservableObject::KeysCallback callback) {
         return model.observeLastingKeys(kLastingKeys, std::move(callback));
       }},
  };
  for (const auto& [name, observeSeveral] : registrations) {
    SCOPED_TRACE(name);
    ObservableObject model;
    std::vector<std::string> heard;
    ObservationToken first = model.observeKey("x", [&](const Value&, const Value&) { heard.push_back("x alone"); });
    // The key arrives as a view and is copied into the record, which outlives the call.
    ObservationToken several = observeSeveral(model, [&](std::string_view key, const Value& old, const Value& now) {
      heard.push_back(std::string(key) + " " + old.describe() + "->" + now.describe());
    });
    // Registered after the observer of several keys, which must therefore be called between the
    // two observers of "x" alone.
    ObservationToken last = model.observeKey("x", [&](const Value&, const Value&) { heard.push_back("x last"); });

    EXPECT_TRUE(model.hasObserversForKey("y"));
    model.didChangeValueForKey("x", Value(1), Value(2));
    model.didChangeValueForKey("y", Value(3), Value(4));
    model.didChangeValueForKey("z", Value(5), Value(6));
    EXPECT_EQ(heard, (std::vector<std::string>{"x alone", "x " + Value(1).describe() + "->" + Value(2).describe(),
                                               "x last", "y " + Value(3).describe() + "->" + Value(4).describe()}));

    // Its token ends the observation of all its keys at once.
    several.reset();
    // Only the observer of several keys was watching "y", so ending it leaves none there.
    EXPECT_FALSE(model.hasObserversForKey("y"));
    heard.clear();
    model.didChangeValueForKey("x", Value(2), Value(3));
    EXPECT_EQ(heard, (std::vector<std::string>{"x alone", "x last"}));
  }
}

}  // namespace
}  // namespace platform
