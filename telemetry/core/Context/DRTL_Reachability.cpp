/*
 * Answers whether a default route exists by dumping the kernel's routing table over netlink, and
 * watches for changes on a second netlink socket. currentFlags() turns the dump into flag bits and
 * networkStatusForFlags() turns those into a status. startNotifier() runs watch() on a thread of
 * its own, which dumps the table again after each burst of kernel messages and calls postChange()
 * when the flags differ. The monitor is started and stopped in main queue blocks, so monitor_
 * needs no lock there.
 */
#include "telemetry/core/Context/DRTL_Reachability.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/dispatch/Thread.h"
#include "telemetry/core/DRTLLogger.h"

namespace telemetry::core {
namespace {

// Closes its descriptor on every return path. Copying is deleted because two owners would close
// the same number twice.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool interfaceIsUp(int index) {
  char name[IF_NAMESIZE] = {};
  if (!if_indextoname(static_cast<unsigned>(index), name)) return false;
  // SIOCGIFFLAGS needs some socket to be issued on and takes a name, hence the look-up from the
  // index. No data is sent. Any failure, such as an interface that vanished since the dump, counts
  // as down.
  ScopedFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return false;
  ifreq request{};
  std::memcpy(request.ifr_name, name, sizeof request.ifr_name);
  if (::ioctl(probe.get(), SIOCGIFFLAGS, &request) < 0) return false;
  return (request.ifr_flags & IFF_UP) != 0;
}

// True when the dump holds a default route of the main table through an
// interface that is up (or through several next hops).
std::optional<bool> hasDefaultRoute() {
  ScopedFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    rtmsg message;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  // Asks for the routes of both IPv4 and IPv6 in one dump.
  request.message.rtm_family = AF_UNSPEC;
  if (::send(fd.get(), &request, request.header.nlmsg_len, 0) < 0) return std::nullopt;

  std::vector<char> buffer(32 * 1024);
  // Returned only when the kernel marks the dump as done. A timeout, a read error or an error
  // message gives no answer instead, so "no route" is not confused with "could not tell".
  bool found = false;
  // A routing table answers in a bounded number of parts; a peer that never
  // ends its dump is cut off.
  for (int parts = 0; parts < 4096; ++parts) {
    pollfd ready{fd.get(), POLLIN, 0};
    // Waits up to two seconds for each part, so a silent socket cannot block the caller forever.
    if (::poll(&ready, 1, 2000) <= 0) return std::nullopt;
    const ssize_t length = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (length <= 0) return std::nullopt;
    int remaining = static_cast<int>(length);
    // The kernel's walking macros compare its unsigned lengths with this int.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
#pragma GCC diagnostic pop
      if (header->nlmsg_type == NLMSG_DONE) return found;
      if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (header->nlmsg_type != RTM_NEWROUTE) continue;
      const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
      if (route->rtm_dst_len != 0 || route->rtm_table != RT_TABLE_MAIN || route->rtm_type != RTN_UNICAST) continue;
      int attributesLength = static_cast<int>(RTM_PAYLOAD(header));
      std::optional<int> outputInterface;
      bool multipath = false;
      for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, attributesLength);
           attribute = RTA_NEXT(attribute, attributesLength)) {
        if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(int)) {
          int index = 0;
          // Copied out rather than read through a cast pointer, as the payload is raw bytes of the
          // buffer.
          std::memcpy(&index, RTA_DATA(attribute), sizeof index);
          outputInterface = index;
        } else if (attribute->rta_type == RTA_MULTIPATH) {
          multipath = true;
        }
      }
      if (multipath || (outputInterface && interfaceIsUp(*outputInterface))) found = true;
    }
  }
  return std::nullopt;
}

}  // namespace

DRTL_Reachability::DRTL_Reachability() = default;

// Defined here because platform::Thread is only declared in the header and must be complete to be
// deleted. The thread has to end first, since watch() uses this object.
DRTL_Reachability::~DRTL_Reachability() { monitor_.reset(); }

std::shared_ptr<DRTL_Reachability> DRTL_Reachability::reachabilityForInternetConnection() {
  return std::shared_ptr<DRTL_Reachability>(new DRTL_Reachability());
}

std::optional<std::uint32_t> DRTL_Reachability::currentFlags() const {
  std::optional<bool> reachable = hasDefaultRoute();
  if (!reachable) return std::nullopt;
  // Yields 2 for a usable route and 0 for none; an unreadable table has already returned no value.
  return *reachable ? DRTLReachabilityFlagReachable : 0u;
}

int DRTL_Reachability::networkStatusForFlags(std::uint32_t flags) {
  if (!(flags & DRTLReachabilityFlagReachable)) return DRTLNotReachable;
  const bool automatic = flags & (DRTLReachabilityFlagConnectionOnTraffic | DRTLReachabilityFlagConnectionOnDemand);
  const bool intervention = flags & DRTLReachabilityFlagInterventionRequired;
  // A required connection still counts as reachable if it can come up by itself. Flags 2 give
  // reachable, 6 (2+4) not, 14 (2+4+8) reachable again, and 30 (2+4+8+16) not, as the user would
  // have to step in.
  if (!automatic || intervention) {
    return (flags & DRTLReachabilityFlagConnectionRequired) ? DRTLNotReachable : DRTLReachableViaWiFi;
  }
  return DRTLReachableViaWiFi;
}

int DRTL_Reachability::currentReachabilityStatus() const {
  std::optional<std::uint32_t> flags = currentFlags();
  // An unreadable table is reported as not reachable.
  return flags ? networkStatusForFlags(*flags) : DRTLNotReachable;
}

bool DRTL_Reachability::connectionRequired() const {
  std::optional<std::uint32_t> flags = currentFlags();
  return flags && (*flags & DRTLReachabilityFlagConnectionRequired);
}

void DRTL_Reachability::postChange() {
  // Called from the watching thread too, so the post is handed to the main queue. The weak
  // reference lets the object die while the block waits; the block then does nothing.
  platform::DispatchQueue::main().async([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      platform::NotificationCenter::defaultCenter().post(kDRNetworkReachabilityChangedNotification, self.get());
    }
  });
}

void DRTL_Reachability::startNotifier() {
  platform::DispatchQueue::main().async([weak = weak_from_this()] {
    auto self = weak.lock();
    // A second start while the monitor exists is ignored and posts nothing.
    if (!self || self->monitor_) return;
    // Must not block: watch() drains it until recv finds nothing more, and a blocking read there
    // would also hold up the stop signal.
    int netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    // The thread sleeps in poll with no timeout and would not notice a stop token, so the stop
    // callback writes to this descriptor to wake it. If the stop comes before the callback is
    // registered, the callback runs at once and the written count stays readable for poll.
    int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (netlink < 0 || stop < 0 || ::bind(netlink, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
      DRTLLogError(std::string("Reachability: cannot watch the routing table: ") + std::strerror(errno));
      if (netlink >= 0) ::close(netlink);
      if (stop >= 0) ::close(stop);
      return;
    }
    DRTL_Reachability* raw = self.get();  // outlives the thread: the destructor joins it
    self->monitor_ = std::make_unique<platform::Thread>(
        "TelemetryCore.Reachability", [raw, stop, netlink](std::stop_token token) {
          {
            std::stop_callback wake(token, [stop] {
              std::uint64_t one = 1;
              (void)!::write(stop, &one, sizeof one);
            });
            raw->watch(stop, netlink);
          }
          // Only once the callback is gone (its end waits for a running one):
          // a number closed earlier could be reused and written to.
          ::close(netlink);
          ::close(stop);
        });
    self->postChange();
  });
}

void DRTL_Reachability::stopNotifier() {
  platform::DispatchQueue::main().async([weak = weak_from_this()] {
    // Destroying the thread object ends the watch, and a later startNotifier() can then create a
    // new one.
    if (auto self = weak.lock()) self->monitor_.reset();
  });
}

void DRTL_Reachability::watch(int stopFd, int netlinkFd) {
  // Read after the socket was bound, so a route change during this first dump is still queued and
  // gets looked at in the loop.
  std::optional<std::uint32_t> last = currentFlags();
  std::array<char, 16 * 1024> buffer{};
  while (true) {
    std::array<pollfd, 2> fds{{{stopFd, POLLIN, 0}, {netlinkFd, POLLIN, 0}}};
    // An interrupted poll leaves the freshly zeroed revents untouched, so the checks below simply
    // go round again.
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    if (!(fds[1].revents & POLLIN)) continue;
    // Drain the burst, then look at the table once.
    while (::recv(netlinkFd, buffer.data(), buffer.size(), 0) > 0) {
    }
    std::optional<std::uint32_t> now = currentFlags();
    // Many route messages leave the answer unchanged and are not announced. Going from flags 2 to
    // an unreadable table does count as a change, since an empty optional differs from any value.
    if (now != last) {
      last = now;
      postChange();
    }
  }
}

}  // namespace telemetry::core
