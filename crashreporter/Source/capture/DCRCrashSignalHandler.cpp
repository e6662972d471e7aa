/*
 * Routes monitored signals through one handler and a linked list of callbacks, then on to the
 * action the process had before. Registration saves the old action and puts the new callback ahead
 * of the forwarder; when a signal arrives, processHandler dispatches to the first callback, which
 * may pass it on through the token it receives. If the chain reports the signal as unhandled, the
 * default action is restored and the signal raised again. The callback list is shared by all
 * signals, so a callback also runs for signals other than the one it was registered with.
 */
#include "crashreporter/Source/capture/DCRCrashSignalHandler.h"

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "crashreporter/Source/DCRCrashReporterError.h"

namespace crashreporter {

// Where dispatch goes on from: a node of the callback list.
struct DCRCrashSignalNext {
  // The node whose callback is running; dispatch continues with the node after it.
  const void* from;
};

namespace {

constexpr std::uint8_t kStackPattern = 0xA5;

struct Callback {
  DCRCrashSignalCallback callback;
  void* context;
};

struct PreviousAction {
  int signal;
  struct sigaction action;
};

// The lock-free-for-readers list both tables use.
template <typename Value>
struct AsyncList {
  struct Node {
    Value value;
    Node* prev = nullptr;
    std::atomic<Node*> next{nullptr};
  };
  // Serialises writers only. Handlers do not take it, so a signal that interrupts a writer cannot
  // spin for ever on a lock its own thread holds.
  std::atomic_flag lock = ATOMIC_FLAG_INIT;
  std::atomic<Node*> head{nullptr};
  // tail, free and prev belong to writers under the lock; signal handlers follow only head and
  // next.
  Node* tail = nullptr;
  std::atomic<int> readers{0};
  Node* free = nullptr;

  void acquire() { while (lock.test_and_set(std::memory_order_acquire)) {} }
  void release() { lock.clear(std::memory_order_release); }

  // Needs the lock held. The node is completely filled before the caller links it, because a
  // handler may reach it as soon as head or a next pointer names it.
  Node* make(const Value& value) {
    Node* node = free;
    if (node != nullptr) free = node->next.load();
    else node = new Node;
    node->value = value;
    node->prev = nullptr;
    node->next.store(nullptr);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return node;
  }
  void append(const Value& value) {
    acquire();
    Node* node = make(value);
    if (tail != nullptr) {
      node->prev = tail;
      tail->next.store(node);
      tail = node;
    } else {
      tail = node;
      head.store(node);
    }
    release();
  }
  void prepend(const Value& value) {
    acquire();
    Node* node = make(value);
    Node* first = head.load();
    // Linked forward before head moves, so that a handler entering at the new node still finds the
    // rest of the list.
    node->next.store(first);
    if (first != nullptr) first->prev = node;
    else tail = node;
    head.store(node);
    release();
  }
  void removeAll() {
    readers.fetch_add(1);
    acquire();
    for (Node* node = head.load(); node != nullptr;) {
      Node* next = node->next.load();
      node->next.store(free);
      node->prev = nullptr;
      free = node;  // a reader may stand on it: reused, never freed
      node = next;
    }
    head.store(nullptr);
    tail = nullptr;
    release();
    readers.fetch_sub(1);
  }
};

AsyncList<Callback>& callbacks() {
  static auto* list = new AsyncList<Callback>;  // read by signal handlers until the process ends
  return *list;
}
AsyncList<PreviousAction>& previousActions() {
  static auto* list = new AsyncList<PreviousAction>;
  return *list;
}

std::mutex registrationMutex;

// Faults the failing instruction raises again when the handler returns.
bool isSynchronousFault(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGTRAP;
}

bool dispatch(const void* from, int signal, siginfo_t* info, void* ucontext) {
  using Node = AsyncList<Callback>::Node;
  auto& list = callbacks();
  list.readers.fetch_add(1);
  const Node* entry = from == nullptr ? list.head.load() : static_cast<const Node*>(from)->next.load();
  bool handled = false;
  if (entry != nullptr) {
    // Lives in this stack frame, so a callback may use next only until it returns.
    const DCRCrashSignalNext next{entry};
    const bool hasNext = entry->next.load() != nullptr;
    handled = entry->value.callback(signal, info, ucontext, entry->value.context, hasNext ? &next : nullptr);
  }
  list.readers.fetch_sub(1);
  return handled;
}

void processHandler(int signal, siginfo_t* info, void* ucontext) {
  const int savedErrno = errno;
  if (!dispatch(nullptr, signal, info, ucontext)) {
    // Nobody handled it: the default action must end the process, never this handler again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // The signal being handled is blocked until this handler returns, since SA_NODEFER is not set,
    // so the raised one stays pending and takes the default action after the return.
    raise(signal);
  }
  errno = savedErrno;
}

// The last callback of every signal: hands the signal to what was installed before.
bool previousActionForwarder(int signal, siginfo_t* info, void* ucontext, void*, const DCRCrashSignalNext* next) {
  if (next != nullptr && DCRCrashSignalCallNext(next, signal, info, ucontext)) return true;
  return DCRCrashSignalHandler::callPreviousAction(signal, info, ucontext);
}

struct AlternateStack {
  void* base = nullptr;
};
// The base is non-null while the thread has a stack from here. Nothing unmaps it at thread exit,
// so the release call has to come from the same thread before it ends.
thread_local AlternateStack currentAlternateStack;

}  // namespace

bool DCRCrashSignalHandler::callPreviousAction(int signal, siginfo_t* info, void* ucontext) {
  auto& list = previousActions();
  list.readers.fetch_add(1);
  const PreviousAction* found = nullptr;
  for (auto* node = list.head.load(); node != nullptr && found == nullptr; node = node->next.load()) {
    if (node->value.signal == signal) found = &node->value;
  }
  // Stays false for SIG_DFL and when no action was saved, which lets processHandler fall back to
  // the default action.
  bool handled = false;
  if (found != nullptr) {
    const struct sigaction& action = found->action;
    // SA_SIGINFO tells which member of the union holds the handler; calling through the other
    // would pass the wrong arguments.
    if (action.sa_flags & SA_SIGINFO) {
      action.sa_sigaction(signal, info, ucontext);
      handled = true;
    } else if (action.sa_handler == SIG_IGN) {
      // Ignoring a fault would run the faulting instruction again for ever.
      handled = !isSynchronousFault(signal);
    } else if (action.sa_handler != SIG_DFL) {
      action.sa_handler(signal);
      handled = true;
    }
  }
  list.readers.fetch_sub(1);
  return handled;
}

bool DCRCrashSignalCallNext(const DCRCrashSignalNext* next, int signal, siginfo_t* info, void* ucontext) {
  if (next == nullptr) return false;
  return dispatch(next->from, signal, info, ucontext);
}

DCRCrashSignalHandler& DCRCrashSignalHandler::sharedHandler() {
  static DCRCrashSignalHandler handler;
  return handler;
}

bool DCRCrashSignalHandler::installAlternateStackOnCurrentThread() {
  if (currentAlternateStack.base != nullptr) return true;
  void* base = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return false;
  // Filled before the kernel learns of the stack: filling it later could overwrite a running
  // handler's frames and would spoil the peak measurement.
  std::memset(base, kStackPattern, kAlternateStackSize);
  stack_t stack{};
  stack.ss_sp = base;
  stack.ss_size = kAlternateStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(base, kAlternateStackSize);
    return false;
  }
  currentAlternateStack.base = base;
  return true;
}

void DCRCrashSignalHandler::releaseAlternateStackOnCurrentThread() {
  if (currentAlternateStack.base == nullptr) return;
  stack_t disable{};
  disable.ss_flags = SS_DISABLE;
  // The kernel must let go of the stack before it is unmapped, or a signal in between would run on
  // memory that is gone.
  sigaltstack(&disable, nullptr);
  munmap(currentAlternateStack.base, kAlternateStackSize);
  currentAlternateStack.base = nullptr;
}

std::size_t DCRCrashSignalHandler::alternateStackPeakUseOnCurrentThread() {
  const auto* bytes = static_cast<const std::uint8_t*>(currentAlternateStack.base);
  if (bytes == nullptr) return 0;
  // Counts intact pattern bytes from the low end: if the first 57344 of 65536 are untouched, the
  // peak is 8192 bytes.
  std::size_t untouched = 0;  // the stack grows down from the top
  while (untouched < kAlternateStackSize && bytes[untouched] == kStackPattern) ++untouched;
  return kAlternateStackSize - untouched;
}

platform::Status DCRCrashSignalHandler::registerHandlerWithSignal(int signal) {
  std::lock_guard guard(registrationMutex);
  if (!installAlternateStackOnCurrentThread()) {
    platform::Dictionary info{{"NSUnderlyingError", platform::Value(std::string("POSIX ") + std::to_string(errno))}};
    return crashReporterError(DCRCrashReporterErrorCode::OperatingSystem, "Could not initialize alternative signal stack",
                              MessageText::AsIs, std::move(info));
  }
  // Appended, while registered callbacks are prepended, so the forwarder comes after them.
  callbacks().append(Callback{previousActionForwarder, nullptr});
  auto& previous = previousActions();
  for (auto* node = previous.head.load(); node != nullptr; node = node->next.load()) {
    // The saved action must stay the one from before the first installation; a second sigaction
    // would return processHandler itself as the previous action.
    if (node->value.signal == signal) return platform::Status::success();
  }
  struct sigaction action {};
  action.sa_sigaction = processHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  PreviousAction entry{signal, {}};
  if (sigaction(signal, &action, &entry.action) != 0) {
    platform::Dictionary info{{"NSUnderlyingError", platform::Value(std::string("POSIX ") + std::to_string(errno))}};
    return crashReporterError(DCRCrashReporterErrorCode::OperatingSystem, "Failed to register signal handler",
                              MessageText::AsIs, std::move(info));
  }
  previous.append(entry);
  return platform::Status::success();
}

platform::Status DCRCrashSignalHandler::registerHandlerForSignal(int signal, DCRCrashSignalCallback callback,
                                                                 void* context) {
  // The handler is installed first, so a failure leaves the callback out of the list.
  platform::Status installed = registerHandlerWithSignal(signal);
  if (!installed) return installed;
  callbacks().prepend(Callback{callback, context});
  return platform::Status::success();
}

void DCRCrashSignalHandler::resetHandlers() {
  previousActions().removeAll();
  callbacks().removeAll();
}

}  // namespace crashreporter
