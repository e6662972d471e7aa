// Connecting: host lookup, the race of the two families, Unix-domain paths and
// the connect time-out. Every connect() is non-blocking and finishes on the
// socket queue (writability, then SO_ERROR), so a close or time-out can never
// meet a connect() still running elsewhere with the descriptor.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "control/sockets/CVNSocket.h"
#include "control/sockets/CVNSocketInternal.h"
#include "platform/dispatch/Reactor.h"

namespace control {

// Gate shared by connectToHost and connectToAddress, called from their blocks on the socket queue.
// Each refusal returns before a field changes, so a rejected call leaves the queues and any stored
// interface addresses as they were.
platform::Status CVNSocket::preConnectWithInterface(const std::string& interface) {
  if (!delegate_.lock()) return socket_errors::badConfigError("Attempting to connect without a delegate. Set a delegate first.");
  if (!delegateQueue_) {
    return socket_errors::badConfigError("Attempting to connect without a delegate queue. Set a delegate queue first.");
  }
  if (flags_ & kStarted) {
    return socket_errors::badConfigError("Attempting to connect while connected or accepting connections. Disconnect first.");
  }
  const bool v4Disabled = config_ & kIPv4Disabled;
  const bool v6Disabled = config_ & kIPv6Disabled;
  if (v4Disabled && v6Disabled) {
    return socket_errors::badConfigError("Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first.");
  }
  if (!interface.empty()) {
    // Port 0 asks for no particular local port; createSocket later binds to these addresses before
    // connecting.
    auto addresses = socket_addresses::interfaceAddresses(interface, 0);
    if (!addresses.address4 && !addresses.address6) {
      return socket_errors::badParamError("Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address.");
    }
    if (v4Disabled && !addresses.address6) {
      return socket_errors::badParamError("IPv4 has been disabled and specified interface doesn't support IPv6.");
    }
    if (v6Disabled && !addresses.address4) {
      return socket_errors::badParamError("IPv6 has been disabled and specified interface doesn't support IPv4.");
    }
    connectInterface4_ = addresses.address4;
    connectInterface6_ = addresses.address6;
  }
  // Requests left from an earlier connection must not run on the new stream. Those queued after
  // this point wait until didConnect starts them.
  readQueue_.clear();
  writeQueue_.clear();
  return platform::Status::success();
}

// Returns as soon as the lookup is under way. Success therefore means only that the attempt
// started; later failures are reported through closeWithError.
platform::Status CVNSocket::connectToHost(const std::string& host, std::uint16_t port, double timeout,
                                          const std::string& interface) {
  platform::Status result;
  performBlock([&] {
    if (host.empty()) {
      result = socket_errors::badParamError(
          "Invalid host parameter (nil or \"\"). Should be a domain name or IP address string.");
      return;
    }
    if (auto checks = preConnectWithInterface(interface); !checks) {
      result = checks;
      return;
    }
    // Set before the lookup is handed off, so a second connect or accept is refused while the name
    // is still being resolved.
    flags_ |= kStarted;
    // Identifies this attempt. endConnectTimeout raises stateIndex_, so an answer that still
    // carries the old number is recognised as stale and dropped.
    const int index = stateIndex_;
    std::weak_ptr<CVNSocket> weak = weak_from_this();
    std::shared_ptr<HostResolver> resolver = resolver_;
    // The lookup runs on the global queue so that a slow resolver does not hold up the socket
    // queue. It captures copies and a weak pointer, so it reads no member off the socket queue and
    // does not keep an abandoned socket alive.
    platform::DispatchQueue::global().async([weak, index, host, port, resolver, queue = socketQueue_] {
      if (weak.expired()) return;
      auto addresses = socket_addresses::lookupHost(host, port, *resolver);
      queue->async([weak, index, addresses = std::move(addresses)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        if (!addresses) {
          self->lookupDidFail(index, addresses.error());
          return;
        }
        std::optional<Bytes> address4, address6;
        // Only the first address of each family is kept. From the list v6-A, v4-A, v6-B, the race
        // is between v6-A and v4-A, and v6-B is not tried.
        for (const Bytes& a : *addresses) {
          if (!address4 && socket_addresses::isIPv4Address(a)) address4 = a;
          if (!address6 && socket_addresses::isIPv6Address(a)) address6 = a;
        }
        self->lookupDidSucceed(index, std::move(address4), std::move(address6));
      });
    });
    // Armed when the lookup starts, so the one limit covers name resolution and both families'
    // connects together.
    startConnectTimeout(timeout);
  });
  return result;
}

// Back on the socket queue with at most one address per family. The caller of connectToHost
// already has its result, so errors from here on close the socket instead of being returned.
void CVNSocket::lookupDidSucceed(int index, std::optional<Bytes> address4, std::optional<Bytes> address6) {
  if (index != stateIndex_) return;
  if ((config_ & kIPv4Disabled) && !address6) {
    closeWithError(socket_errors::otherError("IPv4 has been disabled and DNS lookup found no IPv6 address."));
    return;
  }
  if ((config_ & kIPv6Disabled) && !address4) {
    closeWithError(socket_errors::otherError("IPv6 has been disabled and DNS lookup found no IPv4 address."));
    return;
  }
  // Addresses of a disabled family are not tried.
  if (config_ & kIPv4Disabled) address4.reset();
  if (config_ & kIPv6Disabled) address6.reset();
  if (auto status = connectWithAddress4(address4, address6); !status) closeWithError(status.error());
}

// A stale failure is ignored; otherwise a lookup that outlived its attempt could close a newer
// one.
void CVNSocket::lookupDidFail(int index, platform::Error error) {
  if (index != stateIndex_) return;
  endConnectTimeout();
  closeWithError(std::move(error));
}

// Makes a non-blocking descriptor, bound to the local interface address if one was given. The
// caller owns it on success; on failure it is already closed.
platform::Result<int> CVNSocket::createSocket(int family, const std::optional<Bytes>& connectInterface) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return socket_errors::errorWithErrno(errno, "Error in socket() function");
  if (connectInterface) {
    // Address reuse matters only for a fixed local port; with port 0 the kernel picks a free one.
    if (socket_addresses::portFromAddress(*connectInterface) != 0) {
      int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(connectInterface->data()),
               static_cast<socklen_t>(connectInterface->size())) != 0) {
      // Saved first, because closing the descriptor may overwrite errno.
      int error = errno;
      detail::closeDescriptor(fd);
      return socket_errors::errorWithErrno(error, "Error in bind() function");
    }
  }
  // Writes use MSG_NOSIGNAL; nothing to set per descriptor here.
  return fd;
}

// Opens a socket for each address given, then starts the preferred family at once and the other
// after alternateAddressDelay_. Both descriptors exist before the first connect, which lets
// connectFinished tell from them whether another candidate remains.
platform::Status CVNSocket::connectWithAddress4(const std::optional<Bytes>& address4,
                                                const std::optional<Bytes>& address6) {
  if (address4) {
    auto fd = createSocket(AF_INET, connectInterface4_);
    if (!fd) return fd.error();
    socket4FD_ = *fd;
  }
  if (address6) {
    auto fd = createSocket(AF_INET6, connectInterface6_);
    if (!fd) {
      // Gives back the IPv4 descriptor made just above, so an error return leaves neither socket
      // open.
      closeSocket(socket4FD_);
      return fd.error();
    }
    socket6FD_ = *fd;
  }
  if (socket4FD_ < 0 && socket6FD_ < 0) return socket_errors::badParamError("A valid IPv4 or IPv6 address was not given");
  // IPv4 goes first unless IPv6 is preferred and has a socket, or there is no IPv4 socket at all.
  // With both addresses and the default settings, IPv4 starts at 0 s and IPv6 at 0.3 s.
  const bool preferIPv6 = ((config_ & kPreferIPv6) && socket6FD_ >= 0) || socket4FD_ < 0;
  const int index = stateIndex_;
  connectSocket(preferIPv6 ? socket6FD_ : socket4FD_, preferIPv6 ? *address6 : *address4, index);
  // Must be worked out after connectSocket, which can finish at once: a success has already closed
  // the other descriptor, while a failure leaves it open and still to be tried.
  const bool hasAlternate = preferIPv6 ? socket4FD_ >= 0 : socket6FD_ >= 0;
  if (hasAlternate) {
    const int alternateFD = preferIPv6 ? socket4FD_ : socket6FD_;
    Bytes alternate = preferIPv6 ? *address4 : *address6;
    std::weak_ptr<CVNSocket> weak = weak_from_this();
    // The delay is not cut short when the first family fails: if IPv4 is refused after 0.1 s, IPv6
    // still starts at 0.3 s. The index check drops the task once the attempt has ended.
    alternateConnect_ = socketQueue_->after(detail::seconds(alternateAddressDelay_), [weak, alternateFD, alternate, index] {
      if (auto self = weak.lock()) {
        if (index == self->stateIndex_) self->connectSocket(alternateFD, alternate, index);
      }
    });
  }
  return platform::Status::success();
}

// Starts one candidate's connect. Whether it ends immediately or later through the write source,
// the outcome goes to connectFinished.
void CVNSocket::connectSocket(int fd, Bytes address, int index) {
  if (flags_ & kConnected) {
    closeSocket(fd);
    return;
  }
  if (fd != socket4FD_ && fd != socket6FD_) return;  // already given up
  int result = ::connect(fd, reinterpret_cast<const sockaddr*>(address.data()), static_cast<socklen_t>(address.size()));
  if (result == 0 || errno != EINPROGRESS) {
    connectFinished(fd, index, result == 0 ? 0 : errno);
    return;
  }
  // The source has no cancel handler, so cancelling it leaves the descriptor open; closeSocket, or
  // the established connection, takes care of it from there.
  std::weak_ptr<CVNSocket> weak = weak_from_this();
  auto source = platform::IoSource::create(
      fd, platform::IoSource::Kind::Write, socketQueue_,
      [weak, fd, index](std::size_t) {
        auto self = weak.lock();
        if (!self) return;
        int error = 0;
        socklen_t length = sizeof error;
        // Writability only says that the connect has ended, not how. SO_ERROR holds the outcome: 0
        // for connected, otherwise the errno of the failure.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        // The source has done its work and must go before connectFinished, which either closes the
        // descriptor or sets up the read and write sources on it.
        auto& slot = fd == self->socket4FD_ ? self->connect4Source_ : self->connect6Source_;
        if (slot) {
          slot->cancel();
          slot.reset();
        }
        self->connectFinished(fd, index, error);
      },
      nullptr);
  if (!source) {
    connectFinished(fd, index, EBADF);
    return;
  }
  (fd == socket4FD_ ? connect4Source_ : connect6Source_) = source;
  source->resume();
}

// Decides the race. The first candidate to succeed wins and closes the other; a failure ends the
// attempt only when no other descriptor is left. If IPv4 fails while socket6FD_ is still open,
// nothing is reported yet.
void CVNSocket::connectFinished(int fd, int index, int error) {
  if (flags_ & kConnected) {
    closeSocket(fd);
    return;
  }
  if (index != stateIndex_) return;
  if (error != 0) {
    closeSocket(fd);
    // The other family may still succeed; only the last failure is reported.
    if (socket4FD_ < 0 && socket6FD_ < 0) didNotConnect(index, socket_errors::errorWithErrno(error, "Error in connect() function"));
    return;
  }
  // The loser's descriptor goes now.
  closeSocket(fd == socket4FD_ ? socket6FD_ : socket4FD_);
  // If the winner finished within the delay, the other family's start is still pending and is
  // dropped here.
  alternateConnect_.cancel();
  didConnect(index);
}

// Closes a candidate and clears its field. A number that is no longer in either field is ignored,
// so one candidate can be given up from several places without closing a descriptor that has since
// reused the number.
void CVNSocket::closeSocket(int fd) {
  if (fd < 0) return;
  if (fd == socket4FD_ || fd == socket6FD_) {
    auto& source = fd == socket4FD_ ? connect4Source_ : connect6Source_;
    if (source) {
      // Cancelled before the close, so the source does not go on watching a descriptor number that
      // may be reused.
      source->cancel();
      source.reset();
    }
    detail::closeDescriptor(fd);
    (fd == socket4FD_ ? socket4FD_ : socket6FD_) = -1;
  }
}

// Connects to one raw socket address, so there is no lookup and no second family to race. The size
// must match the family exactly: 16 bytes for IPv4, 28 for IPv6.
platform::Status CVNSocket::connectToAddress(const Bytes& address, double timeout, const std::string& interface) {
  platform::Status result;
  performBlock([&] {
    std::optional<Bytes> address4, address6;
    if (address.size() == 28 && socket_addresses::isIPv6Address(address)) {
      address6 = address;
    } else if (address.size() == 16 && socket_addresses::isIPv4Address(address)) {
      address4 = address;
    } else {
      result = socket_errors::badParamError("A valid IPv4 or IPv6 address was not given");
      return;
    }
    if (address4 && (config_ & kIPv4Disabled)) {
      result = socket_errors::badParamError("IPv4 has been disabled and an IPv4 address was passed.");
      return;
    }
    if (address6 && (config_ & kIPv6Disabled)) {
      result = socket_errors::badParamError("IPv6 has been disabled and an IPv6 address was passed.");
      return;
    }
    if (auto checks = preConnectWithInterface(interface); !checks) {
      result = checks;
      return;
    }
    // A failure to create or bind the socket is returned directly with kStarted still unset, so
    // the caller can try another address straight away.
    if (auto status = connectWithAddress4(address4, address6); !status) {
      result = status;
      return;
    }
    flags_ |= kStarted;
    startConnectTimeout(timeout);
  });
  return result;
}

// Moves on only when an attempt cannot be started. With an unusable address followed by A and B,
// it returns after starting A, and B is not tried even if A later refuses. An empty list gives the
// initial error, and the attempt has no time limit.
platform::Status CVNSocket::connectToNetService(const std::vector<Bytes>& resolvedAddresses) {
  platform::Status last = socket_errors::badParamError("A valid IPv4 or IPv6 address was not given");
  for (const Bytes& address : resolvedAddresses) {
    last = connectToAddress(address);
    if (last) return last;
  }
  return last;
}

// Does its own checks instead of calling preConnectWithInterface, since the IPv4 and IPv6 switches
// and the interface have no bearing on a path.
platform::Status CVNSocket::connectToUrl(const std::filesystem::path& path, double timeout) {
  platform::Status result;
  performBlock([&] {
    if (path.empty()) {
      result = socket_errors::badParamError("Invalid unix domain socket url.");
      return;
    }
    if (!delegate_.lock()) {
      result = socket_errors::badConfigError("Attempting to connect without a delegate. Set a delegate first.");
      return;
    }
    if (!delegateQueue_) {
      result = socket_errors::badConfigError("Attempting to connect without a delegate queue. Set a delegate queue first.");
      return;
    }
    if (flags_ & kStarted) {
      result = socket_errors::badConfigError(
          "Attempting to connect while connected or accepting connections. Disconnect first.");
      return;
    }
    auto address = socket_addresses::unixAddress(path);
    if (!address) {
      result = socket_errors::badParamError("Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address.");
      return;
    }
    connectInterfaceUN_ = address;
    readQueue_.clear();
    writeQueue_.clear();
    // From here on, failures go through closeWithError or didNotConnect and not through the
    // returned status.
    flags_ |= kStarted;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      closeWithError(socket_errors::errorWithErrno(errno, "Error in socket() function"));
      return;
    }
    socketUN_ = fd;
    const int index = stateIndex_;
    // A Unix-domain connect() finishes at once: connected, or refused (EAGAIN:
    // the listener's backlog is full, also a refusal).
    const int error = ::connect(fd, reinterpret_cast<const sockaddr*>(address->data()),
                                static_cast<socklen_t>(address->size())) == 0
                          ? 0
                          : errno;
    std::weak_ptr<CVNSocket> weak = weak_from_this();
    // The outcome is known but handled in a later task, so that the time-out below is armed first
    // and endConnectTimeout can cancel it. Handled directly, a success would be followed by a
    // timer that nothing had cancelled.
    socketQueue_->async([weak, index, error] {
      auto self = weak.lock();
      if (!self) return;
      if (error == 0) {
        self->didConnect(index);
      } else {
        self->didNotConnect(index, socket_errors::errorWithErrno(error, "Error in connect() function"));
      }
    });
    startConnectTimeout(timeout);
  });
  return result;
}

// Turns the winning descriptor into a live connection. The delegate's connect call is queued
// before the sources exist, so it comes ahead of calls caused by incoming data.
void CVNSocket::didConnect(int index) {
  if (index != stateIndex_) return;
  flags_ |= kConnected;
  // Besides stopping the timer, this raises stateIndex_, so late results of the same attempt no
  // longer match.
  endConnectTimeout();
  const int fd = connectedFD();
  if (delegateQueue_) {
    if (auto delegate = delegate_.lock()) {
      // The queued call holds the socket and the delegate, so both live until it has run.
      auto self = shared_from_this();
      if (socket4FD_ >= 0 || socket6FD_ >= 0) {
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length);
        const auto* p = reinterpret_cast<const std::uint8_t*>(&storage);
        // getpeername sets length to the size of the actual address, so only that part of the
        // larger storage is copied.
        const Bytes peer(p, p + length);
        const std::string host = socket_addresses::hostFromAddress(peer);
        const std::uint16_t port = socket_addresses::portFromAddress(peer);
        delegateQueue_->async([delegate, self, host, port] { delegate->socketDidConnectToHost(self, host, port); });
      } else if (socketUN_ >= 0) {
        sockaddr_un peer{};
        socklen_t length = sizeof peer;
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
        const auto* p = reinterpret_cast<const std::uint8_t*>(&peer);
        auto url = socket_addresses::pathFromUnixAddress(Bytes(p, p + sizeof peer), length);
        // An unnamed peer (one end of a socketpair) has no URL to tell.
        if (!url.empty()) delegateQueue_->async([delegate, self, url] { delegate->socketDidConnectToUrl(self, url); });
      }
    }
  }
  if (!detail::setNonBlocking(fd)) {
    closeWithError(socket_errors::otherError("Error enabling non-blocking IO on socket (fcntl)"));
    return;
  }
  setupReadAndWriteSourcesForNewlyConnectedSocket(fd);
  // Starts the reads and writes that were requested while the connect was still in progress.
  maybeDequeueRead();
  maybeDequeueWrite();
}

// Reached when the last candidate has failed or a Unix-domain connect was refused. An outcome from
// an attempt that has already ended is ignored.
void CVNSocket::didNotConnect(int index, platform::Error error) {
  if (index != stateIndex_) return;
  closeWithError(std::move(error));
}

// A negative value means no limit, while 0 still arms a timer that is due at once. The timer holds
// the socket weakly, so a pending limit does not prolong its life.
void CVNSocket::startConnectTimeout(double timeout) {
  if (timeout < 0) return;
  std::weak_ptr<CVNSocket> weak = weak_from_this();
  connectTimer_ = socketQueue_->after(detail::seconds(timeout), [weak] {
    if (auto self = weak.lock()) self->doConnectTimeout();
  });
}

// Ends the connecting phase, whatever the outcome. Raising stateIndex_ is what disarms work
// already in flight: a lookup started with index 4 finds 5 here and returns without touching the
// socket.
void CVNSocket::endConnectTimeout() {
  connectTimer_.cancel();
  connectTimer_ = {};
  ++stateIndex_;
  connectInterface4_.reset();
  connectInterface6_.reset();
}

// Carries no index, so it relies on endConnectTimeout having cancelled the timer of a finished
// attempt. Raising the index before closing makes connect or lookup results queued behind this
// task stale.
void CVNSocket::doConnectTimeout() {
  endConnectTimeout();
  closeWithError(socket_errors::connectTimeoutError());
}

}  // namespace control
