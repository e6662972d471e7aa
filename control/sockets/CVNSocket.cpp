/*
 * Keeps the state of one stream socket, IPv4, IPv6 or Unix-domain, on its own queue, and from
 * there adopts, watches, queries and closes its descriptors. Getters, setters and disconnects
 * reach that state through the queue, either waiting for it or posting to it, and run directly
 * when already on it. For a connected descriptor a read and a write source feed the read and write
 * steps, and cancelling both is what closes it. The different ways to disconnect end in
 * closeWithError, which empties the queues, releases sources and descriptors, resets the flags and
 * then tells the delegate on the delegate's queue. The flags must therefore be read before that
 * reset.
 */
#include "control/sockets/CVNSocket.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "control/sockets/CVNSocketInternal.h"
#include "platform/dispatch/Reactor.h"
#include "platform/dispatch/StrandQueue.h"

namespace control {

namespace detail {

// Reads the flags first so that the others set on the descriptor survive. False when either call
// fails.
bool setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Takes -1, the value of an unset descriptor slot, and does nothing with it, so callers can pass
// the slots unchecked.
void closeDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace detail

namespace {

// The raw socket address of the far end (peer) or of this end, cut to the length the kernel
// reported. Empty when the call fails, for example when the peer of an unconnected socket is asked
// for.
Bytes peerOrLocalAddress(int fd, bool peer) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length)
                    : ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  if (result != 0) return {};
  const auto* p = reinterpret_cast<const std::uint8_t*>(&storage);
  return Bytes(p, p + length);
}

}  // namespace

// The socket has to live in a shared_ptr: async and the source handlers take weak pointers to it,
// and closeWithError a shared one.
std::shared_ptr<CVNSocket> CVNSocket::create(DelegatePtr delegate, QueuePtr delegateQueue, QueuePtr socketQueue) {
  return std::shared_ptr<CVNSocket>(new CVNSocket(std::move(delegate), std::move(delegateQueue), std::move(socketQueue)));
}

// A null socketQueue gives the socket a strand of its own. A null delegateQueue is accepted too,
// but then closeWithError reports no disconnect.
CVNSocket::CVNSocket(DelegatePtr delegate, QueuePtr delegateQueue, QueuePtr socketQueue)
    : delegate_(std::move(delegate)),
      delegateQueue_(std::move(delegateQueue)),
      socketQueue_(socketQueue ? std::move(socketQueue) : std::make_shared<platform::StrandQueue>("CVNSocket")),
      resolver_(HostResolver::system()) {}

CVNSocket::~CVNSocket() {
  // Nothing else can reach the socket any more (handlers hold it weakly and
  // fail to lock it now), so closing here cannot race with its queue.
  flags_ |= kDeallocating;
  // kDeallocating must be set before this call: closeWithError then hands the delegate a null
  // socket, because shared_from_this would throw once the last owner is gone.
  closeWithError(std::nullopt);
}

// Adopts a descriptor that is already connected. On success the socket owns it and closes it
// later; when an error is returned none of the slots holds it, so it still belongs to the caller.
platform::Result<std::shared_ptr<CVNSocket>> CVNSocket::socketFromConnectedSocketFD(int fd, DelegatePtr delegate,
                                                                                    QueuePtr delegateQueue,
                                                                                    QueuePtr socketQueue) {
  auto socket = create(std::move(delegate), std::move(delegateQueue), std::move(socketQueue));
  std::optional<platform::Error> error;
  socket->performBlock([&] {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Also serves as the check that the descriptor is connected, since getpeername fails on one
    // that has no peer. The family in the address then picks the slot.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      error = socket_errors::otherError("Attempt to create socket from socket FD failed. getpeername() failed");
      return;
    }
    if (address.ss_family == AF_INET) {
      socket->socket4FD_ = fd;
    } else if (address.ss_family == AF_INET6) {
      socket->socket6FD_ = fd;
    } else if (address.ss_family == AF_UNIX) {
      // A connected Unix-domain pair (socketpair) works like any other stream.
      socket->socketUN_ = fd;
    } else {
      error = socket_errors::otherError("Attempt to create socket from socket FD failed. socket FD is neither IPv4 nor IPv6");
      return;
    }
    socket->flags_ = kStarted;
    socket->didConnect(socket->stateIndex_);
  });
  if (error) return *error;
  return socket;
}

// --- queue discipline -------------------------------------------------------

bool CVNSocket::onSocketQueue() const { return socketQueue_->isCurrent(); }

// Runs work on the socket queue and waits for it, at most kSocketQueueWait. False means it was not
// run in time, which disconnect answers by queueing the close instead.
bool CVNSocket::waitForQueue(const std::function<void()>& work) const {
  if (auto* strand = dynamic_cast<platform::StrandQueue*>(socketQueue_.get())) {
    return strand->syncHere(work, detail::kSocketQueueWait);
  }
  return socketQueue_->sync(work, detail::kSocketQueueWait);
}

// Already on the queue, the block runs in place: waiting there for the same serial queue would
// wait for itself.
void CVNSocket::performBlock(const std::function<void()>& block) const {
  if (onSocketQueue()) {
    block();
  } else {
    waitForQueue(block);
  }
}

// Off the queue, a setter that is not synchronous returns before its change is made. On the queue
// both kinds take effect before returning.
void CVNSocket::setOnQueue(std::function<void()> setter, bool synchronously) {
  if (onSocketQueue()) {
    setter();
  } else if (synchronously) {
    waitForQueue(setter);
  } else {
    socketQueue_->async(std::move(setter));
  }
}

void CVNSocket::async(std::function<void(CVNSocket&)> work) {
  // Queued work does not keep the socket alive: if it is gone when the turn comes, the work is
  // dropped. Once locked, it stays alive until the work is done.
  std::weak_ptr<CVNSocket> weak = weak_from_this();
  socketQueue_->async([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

// --- configuration ----------------------------------------------------------

std::shared_ptr<CVNSocketDelegate> CVNSocket::delegate() const {
  return readOnQueue<std::shared_ptr<CVNSocketDelegate>>([this] { return delegate_.lock(); });
}
void CVNSocket::setDelegate(DelegatePtr delegate) {
  setOnQueue([this, delegate] { delegate_ = delegate; }, false);
}
void CVNSocket::synchronouslySetDelegate(DelegatePtr delegate) {
  setOnQueue([this, delegate] { delegate_ = delegate; }, true);
}
CVNSocket::QueuePtr CVNSocket::delegateQueue() const {
  return readOnQueue<QueuePtr>([this] { return delegateQueue_; });
}
void CVNSocket::setDelegateQueue(QueuePtr queue) {
  setOnQueue([this, queue] { delegateQueue_ = queue; }, false);
}
void CVNSocket::synchronouslySetDelegateQueue(QueuePtr queue) {
  setOnQueue([this, queue] { delegateQueue_ = queue; }, true);
}
void CVNSocket::setDelegate(DelegatePtr delegate, QueuePtr queue) {
  // Both are replaced in one step on the queue, so no event there sees the new delegate paired
  // with the old queue.
  setOnQueue([this, delegate, queue] { delegate_ = delegate, delegateQueue_ = queue; }, false);
}
void CVNSocket::synchronouslySetDelegate(DelegatePtr delegate, QueuePtr queue) {
  setOnQueue([this, delegate, queue] { delegate_ = delegate, delegateQueue_ = queue; }, true);
}
bool CVNSocket::isIPv4Enabled() const {
  // The options are stored as their opposites, so with no bits set in config_ both families are
  // enabled, IPv4 is preferred and a closed read stream disconnects.
  return readOnQueue<bool>([this] { return !(config_ & kIPv4Disabled); });
}
void CVNSocket::setIPv4Enabled(bool enabled) {
  setOnQueue([this, enabled] { enabled ? config_ &= ~kIPv4Disabled : config_ |= kIPv4Disabled; }, false);
}
bool CVNSocket::isIPv6Enabled() const {
  return readOnQueue<bool>([this] { return !(config_ & kIPv6Disabled); });
}
void CVNSocket::setIPv6Enabled(bool enabled) {
  setOnQueue([this, enabled] { enabled ? config_ &= ~kIPv6Disabled : config_ |= kIPv6Disabled; }, false);
}
bool CVNSocket::isIPv4PreferredOverIPv6() const {
  return readOnQueue<bool>([this] { return !(config_ & kPreferIPv6); });
}
void CVNSocket::setIPv4PreferredOverIPv6(bool preferred) {
  setOnQueue([this, preferred] { preferred ? config_ &= ~kPreferIPv6 : config_ |= kPreferIPv6; }, false);
}
double CVNSocket::alternateAddressDelay() const {
  return readOnQueue<double>([this] { return alternateAddressDelay_; });
}
void CVNSocket::setAlternateAddressDelay(double seconds) {
  setOnQueue([this, seconds] { alternateAddressDelay_ = seconds; }, false);
}
std::shared_ptr<void> CVNSocket::userData() const {
  return readOnQueue<std::shared_ptr<void>>([this] { return userData_; });
}
void CVNSocket::setUserData(std::shared_ptr<void> data) {
  setOnQueue([this, data] { userData_ = data; }, false);
}
bool CVNSocket::autoDisconnectOnClosedReadStream() const {
  return readOnQueue<bool>([this] { return !(config_ & kAllowHalfDuplexConnection); });
}
void CVNSocket::setAutoDisconnectOnClosedReadStream(bool enabled) {
  setOnQueue(
      [this, enabled] { enabled ? config_ &= ~kAllowHalfDuplexConnection : config_ |= kAllowHalfDuplexConnection; },
      false);
}
void CVNSocket::setHostResolver(std::shared_ptr<HostResolver> resolver) {
  // Null goes back to the system resolver, so resolver_ is never empty.
  setOnQueue([this, resolver] { resolver_ = resolver ? resolver : HostResolver::system(); }, true);
}

// --- state ------------------------------------------------------------------

bool CVNSocket::isDisconnected() const {
  // Not the reverse of isConnected: a socket that has started but has no connection yet answers
  // false to both.
  return readOnQueue<bool>([this] { return !(flags_ & kStarted); });
}
bool CVNSocket::isConnected() const {
  return readOnQueue<bool>([this] { return (flags_ & kConnected) != 0; });
}
std::string CVNSocket::connectedHost() const {
  return readOnQueue<std::string>([this] {
    // IPv4 is looked at first, then IPv6. A Unix-domain socket has neither and gives an empty host
    // here and port 0 in connectedPort; its path comes from connectedUrl.
    int fd = socket4FD_ >= 0 ? socket4FD_ : socket6FD_;
    return fd >= 0 ? socket_addresses::hostFromAddress(peerOrLocalAddress(fd, true)) : std::string();
  });
}
std::uint16_t CVNSocket::connectedPort() const {
  return readOnQueue<std::uint16_t>([this] {
    int fd = socket4FD_ >= 0 ? socket4FD_ : socket6FD_;
    return fd >= 0 ? socket_addresses::portFromAddress(peerOrLocalAddress(fd, true)) : std::uint16_t{0};
  });
}
std::optional<std::filesystem::path> CVNSocket::connectedUrl() const {
  return readOnQueue<std::optional<std::filesystem::path>>([this]() -> std::optional<std::filesystem::path> {
    if (socketUN_ < 0) return std::nullopt;
    Bytes address = peerOrLocalAddress(socketUN_, true);
    return socket_addresses::pathFromUnixAddress(address, address.size());
  });
}
std::string CVNSocket::localHost() const {
  return readOnQueue<std::string>([this] {
    int fd = socket4FD_ >= 0 ? socket4FD_ : socket6FD_;
    return fd >= 0 ? socket_addresses::hostFromAddress(peerOrLocalAddress(fd, false)) : std::string();
  });
}
std::uint16_t CVNSocket::localPort() const {
  return readOnQueue<std::uint16_t>([this] {
    int fd = socket4FD_ >= 0 ? socket4FD_ : socket6FD_;
    return fd >= 0 ? socket_addresses::portFromAddress(peerOrLocalAddress(fd, false)) : std::uint16_t{0};
  });
}
Bytes CVNSocket::connectedAddress() const {
  return readOnQueue<Bytes>([this] {
    // IPv6 comes first here and in localAddress, the reverse of the host and port getters. With
    // both descriptors open, localAddress describes the IPv6 one and localHost the IPv4 one.
    int fd = socket6FD_ >= 0 ? socket6FD_ : socket4FD_;
    return fd >= 0 ? peerOrLocalAddress(fd, true) : Bytes();
  });
}
Bytes CVNSocket::localAddress() const {
  return readOnQueue<Bytes>([this] {
    int fd = socket6FD_ >= 0 ? socket6FD_ : socket4FD_;
    return fd >= 0 ? peerOrLocalAddress(fd, false) : Bytes();
  });
}
bool CVNSocket::isIPv4() const {
  return readOnQueue<bool>([this] { return socket4FD_ >= 0; });
}
bool CVNSocket::isIPv6() const {
  return readOnQueue<bool>([this] { return socket6FD_ >= 0; });
}
bool CVNSocket::isSecure() const {
  return readOnQueue<bool>([this] { return (flags_ & kSocketSecure) != 0; });
}
int CVNSocket::stateIndex() const {
  return readOnQueue<int>([this] { return stateIndex_; });
}
int CVNSocket::socketFD() const {
  // Descriptors are given out on the socket queue only. Elsewhere the socket could close while the
  // caller holds the number, and the system may reuse it for another file.
  if (!onSocketQueue()) return -1;
  return connectedFD();
}
int CVNSocket::socket4FD() const { return onSocketQueue() ? socket4FD_ : -1; }
int CVNSocket::socket6FD() const { return onSocketQueue() ? socket6FD_ : -1; }

// The first open slot in the order IPv4, IPv6, Unix-domain; -1 when none is open.
int CVNSocket::connectedFD() const {
  if (socket4FD_ >= 0) return socket4FD_;
  if (socket6FD_ >= 0) return socket6FD_;
  return socketUN_;
}

// Like the other separators, built once on first use and kept for the life of the program, so the
// reference stays valid.
const Bytes& CVNSocket::CRLFData() {
  static const Bytes bytes{0x0D, 0x0A};
  return bytes;
}
const Bytes& CVNSocket::CRData() {
  static const Bytes bytes{0x0D};
  return bytes;
}
const Bytes& CVNSocket::LFData() {
  static const Bytes bytes{0x0A};
  return bytes;
}
const Bytes& CVNSocket::ZeroData() {
  static const Bytes bytes{0x00};
  return bytes;
}

// --- sources and closing ----------------------------------------------------

void CVNSocket::setupReadAndWriteSourcesForNewlyConnectedSocket(int fd) {
  // The sources belong to the socket and their handlers hold it weakly; a strong pointer would
  // form a cycle and the socket would never be destroyed.
  std::weak_ptr<CVNSocket> weak = weak_from_this();
  // The descriptor is closed once, after both sources were cancelled.
  auto remaining = std::make_shared<int>(2);
  // Each cancelled source counts down once: 2 to 1 leaves the descriptor open, 1 to 0 closes it.
  // Closing at the first would let the number be reused while the other source still refers to it.
  auto closeAfterBoth = [remaining, fd] {
    if (--*remaining == 0) detail::closeDescriptor(fd);
  };
  readSource_ = platform::IoSource::create(
      fd, platform::IoSource::Kind::Read, socketQueue_,
      [weak](std::size_t available) {
        auto self = weak.lock();
        if (!self) return;
        // The count is stored before the read step runs. A read event with 0 bytes available means
        // the peer has ended its stream, hence doReadEOF.
        self->socketFDBytesAvailable_ = available;
        if (available > 0) {
          self->doReadData();
        } else {
          self->doReadEOF();
        }
      },
      // A peer's close is then handled where it was seen, not after waking a pool thread.
      closeAfterBoth, platform::IoSource::Delivery::HangUpOnReactorWhenIdle);
  writeSource_ = platform::IoSource::create(
      fd, platform::IoSource::Kind::Write, socketQueue_,
      [weak](std::size_t) {
        auto self = weak.lock();
        if (!self) return;
        self->flags_ |= kSocketCanAcceptBytes;
        self->doWriteData();
      },
      closeAfterBoth);
  // A new connection is assumed to have room, so a first write need not wait for an event. The
  // write source has not been resumed yet, and the flag says so, which lets resumeWriteSource
  // start it later.
  flags_ |= kSocketCanAcceptBytes | kWriteSourceSuspended;
  // Bytes already there (a client's request usually is, by the time its
  // connection is accepted) are what the source's first event would report:
  // the first read takes them at once, and the source stays suspended until
  // a read waits, instead of the reactor waking a pool thread to report them.
  int pending = 0;
  // With 300 bytes waiting the count becomes 300 and the source is left suspended. With none, or
  // when ioctl fails, it becomes 0 and the source is resumed below to report what arrives.
  socketFDBytesAvailable_ = ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0 ? static_cast<std::size_t>(pending) : 0;
  if (socketFDBytesAvailable_ > 0) {
    flags_ |= kReadSourceSuspended;
    return;
  }
  flags_ &= ~kReadSourceSuspended;
  // Last: an accepted socket is set up off its queue, whose events may run from here on.
  if (readSource_) readSource_->resume();
}

// The flag mirrors the state of the source, so repeated calls do nothing and each suspend is
// matched by one resume. The write pair works the same way.
void CVNSocket::suspendReadSource() {
  if (!(flags_ & kReadSourceSuspended)) {
    if (readSource_) readSource_->suspend();
    flags_ |= kReadSourceSuspended;
  }
}
void CVNSocket::resumeReadSource() {
  if (flags_ & kReadSourceSuspended) {
    if (readSource_) readSource_->resume();
    flags_ &= ~kReadSourceSuspended;
  }
}
void CVNSocket::suspendWriteSource() {
  if (!(flags_ & kWriteSourceSuspended)) {
    if (writeSource_) writeSource_->suspend();
    flags_ |= kWriteSourceSuspended;
  }
}
void CVNSocket::resumeWriteSource() {
  if (flags_ & kWriteSourceSuspended) {
    if (writeSource_) writeSource_->resume();
    flags_ &= ~kWriteSourceSuspended;
  }
}

// Safe to reach from any state: whatever is absent is skipped. Requests still queued are
// discarded, so callers that want them finished go through maybeClose.
void CVNSocket::closeWithError(std::optional<platform::Error> error) {
  endConnectTimeout();
  if (currentRead_) endCurrentRead();
  if (currentWrite_) endCurrentWrite();
  readQueue_.clear();
  writeQueue_.clear();
  preBuffer_.reset();
  alternateConnect_.cancel();
  sslEndSession();

  // Connect attempts still waiting own their descriptors through their sources.
  for (auto* source : {&connect4Source_, &connect6Source_}) {
    if (*source) {
      (*source)->cancel();
      source->reset();
    }
  }
  // Noted before the sources are reset, because it decides who closes the descriptors. With
  // sources, cancelling them does it; closing here as well could hit a number already reused.
  // Without any, they are closed directly below.
  const bool hadSources = accept4Source_ || accept6Source_ || acceptUNSource_ || readSource_ || writeSource_;
  if (hadSources) {
    for (auto* source : {&accept4Source_, &accept6Source_, &acceptUNSource_, &readSource_, &writeSource_}) {
      if (*source) {
        (*source)->cancel();
        source->reset();
      }
    }
    // The socket file is removed for a listener but left for a connected socket, whose path may
    // belong to the other side. This must come before socketUN_ and socketUrl_ are reset.
    if (socketUN_ >= 0 && socketUrl_ && !(flags_ & kConnected)) {
      std::error_code ignored;
      std::filesystem::remove(*socketUrl_, ignored);
    }
  } else {
    for (int fd : {socket4FD_, socket6FD_, socketUN_}) detail::closeDescriptor(fd);
    if (socketUN_ >= 0 && socketUrl_) {
      std::error_code ignored;
      std::filesystem::remove(*socketUrl_, ignored);
    }
  }
  socket4FD_ = socket6FD_ = socketUN_ = -1;
  socketUrl_.reset();

  // Copied out because flags_ is zeroed next. With kStarted gone, a later disconnect finds nothing
  // to do and the delegate is not told twice.
  const bool wasStarted = flags_ & kStarted;
  const bool deallocating = flags_ & kDeallocating;
  socketFDBytesAvailable_ = 0;
  flags_ = 0;
  acceptPaused_ = false;

  if (wasStarted && delegateQueue_) {
    auto delegate = delegate_.lock();
    if (!delegate) return;
    std::shared_ptr<CVNSocket> self = deallocating ? nullptr : shared_from_this();
    // The task holds the delegate and, unless it is being destroyed, the socket, so both last
    // until the call is made.
    platform::StrandQueue::handOff(*delegateQueue_, [delegate, self, error] { delegate->socketDidDisconnect(self, error); });
  }
}

void CVNSocket::disconnect() {
  // The check is made when the task runs, not when it is queued, so a close that comes second does
  // nothing.
  const auto close = [](CVNSocket& s) {
    if (s.flags_ & kStarted) s.closeWithError(std::nullopt);
  };
  if (onSocketQueue()) return close(*this);
  auto* strand = dynamic_cast<platform::StrandQueue*>(socketQueue_.get());
  const platform::DispatchQueue* caller = platform::DispatchQueue::current();
  // On a queue other than the main one the close is handed over, and the socket may still be open
  // when disconnect returns. The main queue and threads outside any queue go on to wait below.
  if (caller && caller != &platform::DispatchQueue::main()) {
    // A queue's task never waits for the socket queue: that wait, four pool
    // threads at once, starved the very pool the socket queue runs on.
    std::weak_ptr<CVNSocket> weak = weak_from_this();
    const auto task = [weak, close] {
      if (auto self = weak.lock()) close(*self);
    };
    if (strand) {
      strand->runOrAsync(task);
    } else {
      socketQueue_->async(task);
    }
    return;
  }
  // Not run in time: closed as soon as the queue gets to it, never left open.
  if (!waitForQueue([&] { close(*this); })) async(close);
}

// Reads already queued are finished and new requests refused. Writes do not hold the close back:
// those still pending are discarded by it.
void CVNSocket::disconnectAfterReading() {
  async([](CVNSocket& s) {
    if (!(s.flags_ & kStarted)) return;
    s.flags_ |= kForbidReadsWrites | kDisconnectAfterReads;
    // Checked at once, since with nothing pending no later completion would bring the close about.
    s.maybeClose();
  });
}
// The mirror case: queued writes are sent first, while reads still waiting are given up.
void CVNSocket::disconnectAfterWriting() {
  async([](CVNSocket& s) {
    if (!(s.flags_ & kStarted)) return;
    s.flags_ |= kForbidReadsWrites | kDisconnectAfterWrites;
    s.maybeClose();
  });
}
void CVNSocket::disconnectAfterReadingAndWriting() {
  async([](CVNSocket& s) {
    if (!(s.flags_ & kStarted)) return;
    s.flags_ |= kForbidReadsWrites | kDisconnectAfterReads | kDisconnectAfterWrites;
    s.maybeClose();
  });
}

// Closes once the requests named by the flags are finished; with neither flag set it does nothing.
// An empty queue is not enough, as the request in progress has already left it. With both flags,
// no reads and one write under way, readsDone is true and writesDone false, so the socket stays
// open until that write ends and this is asked again.
void CVNSocket::maybeClose() {
  bool shouldClose = false;
  const bool readsDone = readQueue_.empty() && !currentRead_;
  const bool writesDone = writeQueue_.empty() && !currentWrite_;
  if (flags_ & kDisconnectAfterReads) {
    shouldClose = readsDone && (!(flags_ & kDisconnectAfterWrites) || writesDone);
  } else if (flags_ & kDisconnectAfterWrites) {
    shouldClose = writesDone;
  }
  if (shouldClose) closeWithError(std::nullopt);
}

}  // namespace control
