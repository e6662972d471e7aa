/*
 * Searches for services over DNS-SD and resolves each to a host name, port and IPv4 addresses,
 * with the daemon work on one thread. Main-thread calls become commands queued by post(); the
 * thread loops over running them, expiring resolutions and polling the daemon's sockets, and the
 * DNS-SD callbacks fire inside that loop. A resolution makes two queries in turn, the service
 * record and then the host's address, under a single deadline. Answers return through deliver(),
 * which hops to the main thread and checks a shared Delivery there, so stop() can silence answers
 * already on their way.
 */
#include "nodes/link/DNSSDServiceBrowser.h"

#include <arpa/inet.h>
#include <dns_sd.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/application/DNSServiceDiscovery.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"

namespace nodes {
namespace {

using platform::Clock;

constexpr const char* kThreadLabel = "com.dirarovazovo.serviceBrowser";
// Longest single wait on the daemon's sockets: bounds how long a stop request
// or a clock change can go unnoticed.
constexpr std::chrono::milliseconds kBrowsePollSlice{250};

platform::Error browserError(ServiceBrowserErrorCode code, std::string description) {
  return platform::Error(kServiceBrowserErrorDomain, code, std::move(description));
}

std::string dnssdErrorText(DNSServiceErrorType error) { return platform::describeDNSServiceError(error); }

// Where the answers of one search or resolution go. Touched on the main
// thread only; stop() deactivates it so answers already posted are dropped.
struct Delivery {
  ServiceBrowserDelegate* delegate = nullptr;  // not owned; see ServiceBrowser::setDelegate
  bool active = true;
};

// A pipe that wakes the browser thread out of poll().
class WakePipe {
 public:
  // Both ends are non-blocking: drain() reads until the pipe is empty and must not hang there, and
  // wake() must not stall its caller on a full pipe. If the pipe cannot be made, both ends stay at
  // -1; poll() ignores a negative descriptor, so commands are then noticed only when a wait ends,
  // within kBrowsePollSlice.
  WakePipe() {
    if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~WakePipe() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptors a second time.
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  int readEnd() const { return fds_[0]; }
  void wake() const {
    if (fds_[1] < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(fds_[1], &byte, 1);  // a full pipe already wakes
  }
  // Empties the pipe however many wake-ups have piled up, as one pass of the loop answers them
  // all. A byte left behind would make the next poll() return at once.
  void drain() const {
    char buffer[64];
    while (fds_[0] >= 0 && ::read(fds_[0], buffer, sizeof buffer) > 0) {
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace

std::string ServiceAddress::ipv4DottedText() const {
  if (family != Family::IPv4) return "0.0.0.0";
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

std::unique_ptr<ServiceBrowser> makeDNSSDServiceBrowser() { return std::make_unique<DNSSDServiceBrowser>(); }

struct DNSSDServiceBrowser::Impl {
  // One resolution: first the service record (host, port), then the host's
  // address records. Lives on the browser thread.
  struct Resolution {
    Resolution() = default;
    ~Resolution() {
      if (ref) DNSServiceRefDeallocate(ref);
    }
    // The DNS-SD calls hold this object's address as their callback context, and it owns ref, so
    // it must be neither copied nor moved.
    Resolution(const Resolution&) = delete;
    Resolution& operator=(const Resolution&) = delete;

    Impl* impl = nullptr;
    std::shared_ptr<Delivery> delivery;
    DiscoveredService service;
    Clock::TimePoint deadline;
    DNSServiceRef ref = nullptr;  // the resolve, then the address query
    // Filled in steps: the service at the start, host and port by resolveReply, addresses by
    // addressReply.
    ResolvedService result;
    bool finished = false;  // answered; removed after the current callback
  };

  ~Impl() {
    clockObserver.reset();  // before the thread, so no wake-up reaches a dead pipe
    thread.reset();         // requests a stop (which wakes the poll) and joins
  }

  // --- main thread -------------------------------------------------------

  void post(std::function<void()> command) {
    {
      // Queued before the thread is started or woken, so the pass that follows finds the command.
      // Commands run in the order they were posted.
      std::lock_guard lock(commandsMutex);
      commands.push_back(std::move(command));
    }
    ensureThread();
    wakePipe.wake();
  }

  // Starts the thread on the first command and does nothing after that. It is reached only from
  // the main thread, so `thread` itself needs no lock.
  void ensureThread() {
    if (thread) return;
    clockObserver = std::make_unique<platform::ClockObserver>(
        [this](platform::ClockObserver::Event event, Clock& previous, Clock& current) {
          if (event == platform::ClockObserver::Event::Replaced) {
            // Keep each pending time limit's remaining time on the new clock.
            const Clock::Duration shift = current.now() - previous.now();
            // With the old clock at 100 s, the new one at 500 s and a deadline at 110 s, the shift
            // is 400 s and the deadline becomes 510 s, still 10 s away. The change goes through
            // the queue because the resolutions belong to the browser thread; queue order also
            // lets it reach a resolution whose start was posted earlier but has not run yet.
            std::lock_guard lock(commandsMutex);
            commands.push_back([this, shift] {
              for (auto& resolution : resolutions) resolution->deadline += shift;
            });
          }
          wakePipe.wake();
        });
    thread = std::make_unique<platform::Thread>(kThreadLabel, [this](std::stop_token stop) { run(stop); });
  }

  template <typename Call>
  static void deliver(const std::shared_ptr<Delivery>& delivery, Call call) {
    // The task shares ownership of the Delivery, so it can run even after the browser is gone.
    // Both `active` and `delegate` are read when the task runs, not when it is posted, so a stop()
    // or setDelegate() in between still counts.
    platform::DispatchQueue::main().async([delivery, call = std::move(call)] {
      if (delivery->active && delivery->delegate) call(*delivery->delegate);
    });
  }

  // --- browser thread ----------------------------------------------------

  void run(const std::stop_token& stop) {
    // A stop request alone does not end a poll() in progress; the byte written here does, and the
    // loop condition is then checked.
    std::stop_callback wakeOnStop(stop, [this] { wakePipe.wake(); });
    while (!stop.stop_requested()) {
      // Commands come first, so that a clock shift or a cancellation takes effect before deadlines
      // are judged and before the next wait.
      runCommands();
      expireResolutions();
      waitAndProcess();
    }
    endBrowse();
    resolutions.clear();  // deallocates their references
  }

  void runCommands() {
    std::deque<std::function<void()>> pending;
    {
      // The queue is swapped out so that the lock is not held while commands run. One posted
      // meanwhile waits for the next pass, and its wake byte keeps that pass from sleeping first.
      std::lock_guard lock(commandsMutex);
      pending.swap(commands);
    }
    for (auto& command : pending) command();
  }

  void waitAndProcess() {
    // `polled` and `refs` run in parallel: entry i of one belongs to entry i of the other. Slot 0
    // is the wake pipe, which has no DNS-SD reference, so the processing loop starts at 1.
    std::vector<pollfd> polled{{wakePipe.readEnd(), POLLIN, 0}};
    std::vector<DNSServiceRef> refs{nullptr};
    if (browseRef) {
      polled.push_back({DNSServiceRefSockFD(browseRef), POLLIN, 0});
      refs.push_back(browseRef);
    }
    for (auto& resolution : resolutions) {
      if (!resolution->ref) continue;
      polled.push_back({DNSServiceRefSockFD(resolution->ref), POLLIN, 0});
      refs.push_back(resolution->ref);
    }
    auto timeout = kBrowsePollSlice;
    const Clock::TimePoint now = Clock::current().now();
    // Shortens the wait to the nearest deadline: with 900 ms and 120 ms left, the 250 ms slice
    // stays at 250 and then drops to 120. Rounding up makes 0.4 ms left a wait of 1 ms rather than
    // a busy loop of zero waits; a deadline already past gives 0.
    for (auto& resolution : resolutions) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(resolution->deadline - now);
      timeout = std::clamp(left, std::chrono::milliseconds{0}, timeout);
    }
    const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(timeout.count()));
    // Zero is a timeout and a negative value an error such as an interrupting signal; either way
    // run() simply makes another pass.
    if (ready <= 0) return;
    if (polled[0].revents) wakePipe.drain();
    for (std::size_t i = 1; i < polled.size(); ++i) {
      if (polled[i].revents) process(refs[i]);
    }
  }

  // Runs the callbacks of one reference, which may end the browse or a
  // resolution; references are released only after their callback returned.
  void process(DNSServiceRef ref) {
    const bool isBrowse = ref == browseRef;
    auto owner = std::find_if(resolutions.begin(), resolutions.end(), [ref](auto& r) { return r->ref == ref; });
    if (!isBrowse && owner == resolutions.end()) return;  // ended earlier in this round
    // The DNS-SD callbacks run inside this call. They release nothing themselves but leave
    // browseFailed, finished or pendingQueryHost behind, and the code below acts on those once the
    // call has returned.
    const DNSServiceErrorType error = DNSServiceProcessResult(ref);
    if (isBrowse) {
      if (error != kDNSServiceErr_NoError || browseFailed) {
        // When only browseFailed is set, browseReply has already told the delegate, so the browse
        // ends without a second report.
        if (error != kDNSServiceErr_NoError)
          deliver(browseDelivery, [text = dnssdErrorText(error)](ServiceBrowserDelegate& delegate) {
            delegate.serviceBrowserDidNotSearch(
                browserError(ServiceBrowserErrorCode::SearchFailed, "Lost the link to the mDNS daemon: " + text));
          });
        endBrowse();
      }
      return;
    }
    Resolution& resolution = **owner;
    // A callback may have answered or failed the resolution before the error came back; `finished`
    // keeps the delegate from hearing twice.
    if (error != kDNSServiceErr_NoError && !resolution.finished) {
      fail(resolution, ServiceBrowserErrorCode::ResolveFailed,
           "Lost the link to the mDNS daemon: " + dnssdErrorText(error));
    }
    if (resolution.finished) {
      resolutions.erase(owner);
    } else if (pendingQueryHost) {
      startAddressQuery(resolution, *pendingQueryHost);
      pendingQueryHost.reset();
    }
  }

  // The deadline spans both queries, so a host that never yields an address ends here too. A
  // deadline equal to now counts as expired, which matches the zero wait that waitAndProcess()
  // computes for it.
  void expireResolutions() {
    const Clock::TimePoint now = Clock::current().now();
    for (auto it = resolutions.begin(); it != resolutions.end();) {
      if ((*it)->deadline <= now) {
        fail(**it, ServiceBrowserErrorCode::ResolveTimedOut, "No address before the time limit");
        it = resolutions.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Reports and marks the resolution finished but does not remove it; that is left to the caller
  // or to process(). The service is copied because the resolution may be gone when the delegate is
  // called.
  void fail(Resolution& resolution, ServiceBrowserErrorCode code, std::string description) {
    resolution.finished = true;
    deliver(resolution.delivery, [service = resolution.service, error = browserError(code, std::move(description))](
                                     ServiceBrowserDelegate& delegate) { delegate.serviceDidNotResolve(service, error); });
  }

  void startBrowse(const std::string& type, const std::string& domain, std::shared_ptr<Delivery> delivery) {
    // There is one browse at a time: a new search replaces the running one.
    endBrowse();
    browseDelivery = std::move(delivery);
    browseFailed = false;
    const DNSServiceErrorType error =
        DNSServiceBrowse(&browseRef, 0, kDNSServiceInterfaceIndexAny, type.c_str(),
                         domain.empty() ? nullptr : domain.c_str(), &Impl::browseReply, this);
    if (error != kDNSServiceErr_NoError) {
      browseRef = nullptr;
      deliver(browseDelivery, [text = dnssdErrorText(error)](ServiceBrowserDelegate& delegate) {
        delegate.serviceBrowserDidNotSearch(browserError(ServiceBrowserErrorCode::DaemonUnavailable,
                                                         "Cannot browse for services: " + text));
      });
    }
  }

  void endBrowse() {
    if (browseRef) DNSServiceRefDeallocate(browseRef);
    browseRef = nullptr;
  }

  void startResolve(const DiscoveredService& service, Clock::TimePoint deadline, std::shared_ptr<Delivery> delivery) {
    // Asking again for a service drops its pending resolution without a delegate call and starts
    // over with the new deadline.
    std::erase_if(resolutions, [&](auto& r) { return r->service == service; });
    auto resolution = std::make_unique<Resolution>();
    resolution->impl = this;
    resolution->delivery = std::move(delivery);
    resolution->service = service;
    resolution->result.service = service;
    resolution->deadline = deadline;
    // The context is the heap address of the resolution, which stays the same when the unique_ptr
    // moves into the list below.
    const DNSServiceErrorType error = DNSServiceResolve(
        &resolution->ref, 0, service.interfaceIndex, service.name.c_str(), service.type.c_str(),
        service.domain.empty() ? "local." : service.domain.c_str(), &Impl::resolveReply, resolution.get());
    if (error != kDNSServiceErr_NoError) {
      // Cleared so that the destructor does not deallocate a reference that was never made.
      resolution->ref = nullptr;
      fail(*resolution, ServiceBrowserErrorCode::DaemonUnavailable, "Cannot resolve: " + dnssdErrorText(error));
      return;
    }
    resolutions.push_back(std::move(resolution));
  }

  // The resolve reference cannot be released inside its own callback; the
  // address query starts once that callback has returned.
  void startAddressQuery(Resolution& resolution, const std::string& host) {
    DNSServiceRefDeallocate(resolution.ref);
    resolution.ref = nullptr;
    const DNSServiceErrorType error =
        DNSServiceQueryRecord(&resolution.ref, 0, resolution.service.interfaceIndex, host.c_str(), kDNSServiceType_A,
                              kDNSServiceClass_IN, &Impl::addressReply, &resolution);
    if (error != kDNSServiceErr_NoError) {
      resolution.ref = nullptr;
      fail(resolution, ServiceBrowserErrorCode::ResolveFailed, "Cannot look up " + host + ": " + dnssdErrorText(error));
      // `resolution` dangles after this line, so neither this method nor process() may touch it
      // again.
      std::erase_if(resolutions, [&](auto& r) { return r.get() == &resolution; });
    }
  }

  static void DNSSD_API browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                    DNSServiceErrorType error, const char* name, const char* type,
                                    const char* domain, void* context) {
    auto* impl = static_cast<Impl*>(context);
    if (error != kDNSServiceErr_NoError) {
      // The browse reference cannot be released inside its own callback; the flag makes process()
      // do it afterwards.
      impl->browseFailed = true;
      deliver(impl->browseDelivery, [text = dnssdErrorText(error)](ServiceBrowserDelegate& delegate) {
        delegate.serviceBrowserDidNotSearch(
            browserError(ServiceBrowserErrorCode::SearchFailed, "The search ended: " + text));
      });
      return;
    }
    DiscoveredService service{name ? name : "", type ? type : "", domain ? domain : "", interfaceIndex};
    const bool moreComing = (flags & kDNSServiceFlagsMoreComing) != 0;
    if (flags & kDNSServiceFlagsAdd) {
      deliver(impl->browseDelivery, [service, moreComing](ServiceBrowserDelegate& delegate) {
        delegate.serviceBrowserDidFindService(service, moreComing);
      });
    } else {
      deliver(impl->browseDelivery, [service, moreComing](ServiceBrowserDelegate& delegate) {
        delegate.serviceBrowserDidRemoveService(service, moreComing);
      });
    }
  }

  static void DNSSD_API resolveReply(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex,
                                     DNSServiceErrorType error, const char*, const char* hostTarget, uint16_t port,
                                     uint16_t, const unsigned char*, void* context) {
    auto* resolution = static_cast<Resolution*>(context);
    // Several replies can arrive in one processing call; the first usable host is kept and later
    // ones are ignored.
    if (resolution->finished || resolution->impl->pendingQueryHost) return;
    if (error != kDNSServiceErr_NoError || !hostTarget) {
      resolution->impl->fail(*resolution, ServiceBrowserErrorCode::ResolveFailed,
                             "The service did not resolve: " + dnssdErrorText(error));
      return;
    }
    // Index 0 stands for any interface. Taking over the one that answered sends the address query
    // to the same network.
    if (resolution->service.interfaceIndex == 0) resolution->service.interfaceIndex = interfaceIndex;
    resolution->result.hostName = hostTarget;
    // The port arrives in network byte order: bytes 0x13 0x88 become 5000.
    resolution->result.port = ntohs(port);
    resolution->impl->pendingQueryHost = hostTarget;
  }

  static void DNSSD_API addressReply(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error,
                                     const char*, uint16_t recordType, uint16_t, uint16_t length, const void* data,
                                     uint32_t, void* context) {
    auto* resolution = static_cast<Resolution*>(context);
    if (resolution->finished) return;
    if (error != kDNSServiceErr_NoError) {
      resolution->impl->fail(*resolution, ServiceBrowserErrorCode::ResolveFailed,
                             "The host address did not resolve: " + dnssdErrorText(error));
      return;
    }
    if ((flags & kDNSServiceFlagsAdd) && data) {
      addAddressRecord(resolution->result.addresses, recordType,
                       {static_cast<const std::uint8_t*>(data), length});
    }
    // Addresses are gathered until the daemon signals no more are waiting, then delivered
    // together. If two records come and the first carries the more-coming flag, the delegate gets
    // one result with both. A batch that ends without an address leaves the query open until the
    // deadline.
    if (!(flags & kDNSServiceFlagsMoreComing) && !resolution->result.addresses.empty()) {
      resolution->finished = true;
      deliver(resolution->delivery, [result = resolution->result](ServiceBrowserDelegate& delegate) {
        delegate.serviceDidResolveAddress(result);
      });
    }
  }

  // Main thread only.
  std::shared_ptr<Delivery> delivery = std::make_shared<Delivery>();

  WakePipe wakePipe;
  std::mutex commandsMutex;
  std::deque<std::function<void()>> commands;  // guarded by commandsMutex

  // Browser thread only.
  DNSServiceRef browseRef = nullptr;
  bool browseFailed = false;
  std::shared_ptr<Delivery> browseDelivery;
  std::list<std::unique_ptr<Resolution>> resolutions;
  std::optional<std::string> pendingQueryHost;  // set by a resolve callback, used after it

  std::unique_ptr<platform::ClockObserver> clockObserver;
  std::unique_ptr<platform::Thread> thread;  // last: joined first
};

bool DNSSDServiceBrowser::addAddressRecord(std::vector<ServiceAddress>& addresses, std::uint16_t recordType,
                                           std::span<const std::uint8_t> data) {
  if (recordType != kDNSServiceType_A || data.size() != 4) return false;
  const ServiceAddress address = ServiceAddress::ipv4(data[0], data[1], data[2], data[3]);
  const auto same = [&](const ServiceAddress& a) { return a.bytes == address.bytes; };
  if (std::any_of(addresses.begin(), addresses.end(), same)) return false;
  addresses.push_back(address);
  return true;
}

DNSSDServiceBrowser::DNSSDServiceBrowser() : impl_(std::make_unique<Impl>()) {}

DNSSDServiceBrowser::~DNSSDServiceBrowser() { stop(); }

// Changes the current Delivery in place, so answers already posted with it go to the new delegate,
// or nowhere after nullptr.
void DNSSDServiceBrowser::setDelegate(ServiceBrowserDelegate* delegate) { impl_->delivery->delegate = delegate; }

void DNSSDServiceBrowser::searchForServicesOfType(const std::string& type, const std::string& domain) {
  Impl* impl = impl_.get();
  // The Delivery is captured here on the main thread, which ties the search to it even if stop()
  // installs another before the command runs. The raw `impl` stays valid because ~Impl joins the
  // thread that runs the commands.
  impl->post([impl, type, domain, delivery = impl->delivery] { impl->startBrowse(type, domain, delivery); });
}

void DNSSDServiceBrowser::resolveService(const DiscoveredService& service, platform::Clock::Duration timeout) {
  Impl* impl = impl_.get();
  // The time limit runs from this call, not from when the thread gets to it.
  const Clock::TimePoint deadline = Clock::current().now() + timeout;
  impl->post([impl, service, deadline, delivery = impl->delivery] { impl->startResolve(service, deadline, delivery); });
}

void DNSSDServiceBrowser::stop() {
  // Silences everything requested so far, including answers already waiting on the main queue. The
  // fresh Delivery keeps the delegate, so a search started after stop() reports normally.
  impl_->delivery->active = false;
  auto fresh = std::make_shared<Delivery>();
  fresh->delegate = impl_->delivery->delegate;
  impl_->delivery = std::move(fresh);
  // Without a thread nothing was ever requested, and posting would start one just to cancel
  // nothing.
  if (!impl_->thread) return;
  Impl* impl = impl_.get();
  impl->post([impl] {
    impl->endBrowse();
    impl->resolutions.clear();
  });
}

}  // namespace nodes
