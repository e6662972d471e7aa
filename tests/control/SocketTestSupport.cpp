/*
 * Turns socket callbacks into short text events that tests can wait for and compare, and supplies
 * connected pairs, a resolver that can be held back and a count of close() calls. Callbacks append
 * to the event list under a mutex and wake the test thread blocked in waitFor. Other results, such
 * as the accepted sockets and the disconnect error, are stored before their event is recorded, so
 * a woken test finds them in place. echo, acceptTLS and trustAnswer are read without the lock and
 * must be set before traffic starts.
 */
#include "tests/control/SocketTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "control/sockets/CVNSocketTrust.h"
#include "platform/dispatch/StrandQueue.h"

// These names follow the linker's --wrap=close option: calls to close() land in __wrap_close, and
// __real_close is the C library's own. They need C linkage to match the symbols.
extern "C" int __real_close(int fd);
extern "C" int __wrap_close(int fd) {
  auto& record = control_testing::closeRecord();
  record.closes++;
  // F_GETFD fails with EBADF when the descriptor is not open, which exposes a double close. It has
  // to run before the real close, after which every descriptor would look bad.
  if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) record.badCloses++;
  return __real_close(fd);
}

namespace control_testing {

using namespace std::chrono_literals;

CloseRecord& closeRecord() {
  // Built on first use, so a close() during static initialisation finds it ready. The counts cover
  // the whole process.
  static CloseRecord record;
  return record;
}

void RecordingDelegate::record(std::string event) {
  {
    std::lock_guard guard(mutex_);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

void RecordingDelegate::socketDidAcceptNewSocket(const std::shared_ptr<CVNSocket>&,
                                                 const std::shared_ptr<CVNSocket>& newSocket) {
  {
    std::lock_guard guard(mutex_);
    accepted_.push_back(newSocket);
  }
  // TLS is requested before the first read, so that read gets decrypted bytes. "accept" is
  // recorded last, when both requests are already queued.
  if (acceptTLS) newSocket->startTLS(*acceptTLS);
  if (echo) newSocket->readDataWithTimeout(-1, 0);
  record("accept");
}

void RecordingDelegate::socketDidSecure(const std::shared_ptr<CVNSocket>&) { record("secure"); }

void RecordingDelegate::socketDidReceiveTrust(const std::shared_ptr<CVNSocket>&,
                                              const std::shared_ptr<control::CVNSocketTrust>& trust,
                                              std::function<void(bool)> completion) {
  record(std::string("trust ") + (trust->verified() ? "verified" : "unverified"));
  completion(*trustAnswer);
  completion(!*trustAnswer);  // a second answer is ignored
}

void RecordingDelegate::socketDidConnectToHost(const std::shared_ptr<CVNSocket>&, const std::string& host,
                                               std::uint16_t port) {
  record("connect " + host + " " + std::to_string(port));
}

void RecordingDelegate::socketDidConnectToUrl(const std::shared_ptr<CVNSocket>&, const std::filesystem::path& url) {
  record("connect url " + url.string());
}

void RecordingDelegate::socketDidReadData(const std::shared_ptr<CVNSocket>& socket, const control::CVNSocketData& data,
                                          std::int64_t tag) {
  if (echo) {
    // The write outlives this callback, so it gets its own copy of the bytes. Echo mode records no
    // read events, so waiting for "read" on such a delegate times out.
    socket->writeData(std::make_shared<const Bytes>(data.copy()), -1, 0);
    socket->readDataWithTimeout(-1, 0);
    return;
  }
  record("read " + std::to_string(tag) + " " + std::string(data.view()));
}

void RecordingDelegate::socketDidReadPartialDataOfLength(const std::shared_ptr<CVNSocket>&, std::size_t length,
                                                         std::int64_t tag) {
  record("partial " + std::to_string(tag) + " " + std::to_string(length));
}

std::optional<double> RecordingDelegate::socketShouldTimeoutReadWithTag(const std::shared_ptr<CVNSocket>&,
                                                                        std::int64_t tag, double elapsed,
                                                                        std::size_t bytesDone) {
  // Each question uses up one extension, and 0 is the answer once none are left. The lock is
  // released before record(), which takes the same mutex.
  double answer = 0;
  {
    std::lock_guard guard(mutex_);
    if (!readExtensions.empty()) {
      answer = readExtensions.front();
      readExtensions.pop_front();
    }
  }
  // The elapsed time is cut to whole seconds: 7.0 and 7.9 both print as 7.
  record("timeout? " + std::to_string(tag) + " elapsed " + std::to_string(static_cast<int>(elapsed)) + " done " +
         std::to_string(bytesDone));
  return answer;
}

void RecordingDelegate::socketDidWriteDataWithTag(const std::shared_ptr<CVNSocket>&, std::int64_t tag) {
  if (echo) return;
  record("wrote " + std::to_string(tag));
}

void RecordingDelegate::socketDidCloseReadStream(const std::shared_ptr<CVNSocket>&) { record("read stream closed"); }

void RecordingDelegate::socketDidDisconnect(const std::shared_ptr<CVNSocket>&, const std::optional<platform::Error>& error) {
  {
    std::lock_guard guard(mutex_);
    disconnectError_ = error;
  }
  record(error ? "disconnect " + error->domain + " " + std::to_string(error->code) : std::string("disconnect"));
}

std::vector<std::string> RecordingDelegate::events() const {
  std::lock_guard guard(mutex_);
  return events_;
}

std::size_t RecordingDelegate::count(const std::string& prefix) const {
  std::lock_guard guard(mutex_);
  std::size_t n = 0;
  // rfind with position 0 tests for a prefix. "read 1" therefore also matches "read 10 x", and
  // "read" matches "read stream closed".
  for (const auto& e : events_) n += e.rfind(prefix, 0) == 0;
  return n;
}

bool RecordingDelegate::has(const std::string& prefix) const { return count(prefix) > 0; }

bool RecordingDelegate::waitFor(const std::string& prefix, std::size_t occurrences) const {
  std::unique_lock lock(mutex_);
  // Counts here instead of calling count(), which would lock the mutex a second time and deadlock.
  // After 30 seconds it returns false.
  return changed_.wait_for(lock, 30s, [&] {
    std::size_t n = 0;
    for (const auto& e : events_) n += e.rfind(prefix, 0) == 0;
    return n >= occurrences;
  });
}

std::optional<platform::Error> RecordingDelegate::disconnectError() const {
  std::lock_guard guard(mutex_);
  return disconnectError_;
}

std::vector<std::shared_ptr<CVNSocket>> RecordingDelegate::acceptedSockets() const {
  std::lock_guard guard(mutex_);
  return accepted_;
}

platform::Result<std::vector<Bytes>> ScriptedResolver::resolve(const std::string&, std::uint16_t) {
  calls_++;
  std::unique_lock lock(mutex_);
  // The wait gives up the mutex so that release() can get in, and ends after 10 seconds so that a
  // test which never releases cannot hang.
  if (blocking_) changed_.wait_for(lock, 10s, [&] { return released_; });
  answered_ = true;
  changed_.notify_all();
  return addresses_;
}

void ScriptedResolver::release() {
  std::lock_guard guard(mutex_);
  // Stays set, so a release that comes before the lookup is not lost.
  released_ = true;
  changed_.notify_all();
}

bool ScriptedResolver::waitUntilAnswered() const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, 10s, [&] { return answered_; });
}

std::shared_ptr<platform::DispatchQueue> makeDelegateQueue() {
  return std::make_shared<platform::SerialQueue>("test.socket.delegate");
}

SocketPair::~SocketPair() {
  if (socket) socket->disconnect();
  // The socket closes its own descriptor; the raw end belongs to the pair.
  if (peer >= 0) ::close(peer);
}

SocketPair makeSocketPair(const std::shared_ptr<RecordingDelegate>& delegate,
                          const std::shared_ptr<platform::DispatchQueue>& queue) {
  int fds[2];
  // Close-on-exec keeps both ends out of child processes, whose copies would hold the connection
  // open after a close here.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
  SocketPair pair;
  auto socket = CVNSocket::socketFromConnectedSocketFD(fds[0], delegate, queue);
  // A refused descriptor still belongs to this function, so both ends are closed here.
  if (!socket) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  pair.socket = *socket;
  pair.peer = fds[1];
  return pair;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would kill the test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string readExactly(int fd, std::size_t count) {
  std::string result;
  while (result.size() < count) {
    pollfd pfd{fd, POLLIN, 0};
    // Each wait allows 10 seconds. A time-out, an error or the end of the stream returns what has
    // come so far, so callers must check the size.
    if (::poll(&pfd, 1, 10000) <= 0) break;
    char buffer[65536];
    // Capped at what is still missing, so bytes beyond count stay in the socket for the next call.
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - result.size()));
    if (n <= 0) break;
    result.append(buffer, static_cast<std::size_t>(n));
  }
  return result;
}

void flushSocketQueue(CVNSocket& socket) {
  // The empty block acts as a barrier behind work already on the socket's queue. It does not cover
  // the delegate queue, which tests drain with a sync of their own.
  socket.performBlock([] {});
}

}  // namespace control_testing
