/*
 * Answers text commands over a local socket, one answer line for each command line. After open(),
 * an accepted connection is entered in a map and given a single read; the line it yields is
 * answered on the handler queue, and only then is the next read requested. The map is shared by
 * the socket callbacks, close() and connectionCount(), so it is touched only under its mutex, and
 * connections are disconnected after the mutex is released. The channel has to be owned by a
 * shared pointer, because the listener and queued work refer to it weakly.
 */
#include "graphics/projects/scripting/GraphicsScriptingChannel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace graphics::projects {
namespace {

// One tag serves reads and writes alike, as the read callback ignores it.
constexpr std::int64_t kLineTag = 1;
constexpr const char* kSocketName = "graphics-scripting.sock";

// Whether the peer runs as this process's user.
bool peerIsSameUser(control::CVNSocket& socket) {
  // Stays false when the credentials cannot be read, so a peer that cannot be identified is turned
  // away.
  bool same = false;
  socket.performBlock([&] {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    same = ::getsockopt(socket.socketFD(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::geteuid();
  });
  return same;
}

platform::Error channelError(const std::string& text) { return platform::Error("GraphicsScriptingChannel", 1, text); }

}  // namespace

std::optional<std::filesystem::path> graphicsScriptingSocketPath(const std::string& bundleName) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The bundle name must be a single folder name. With "." or ".." the path would lead to the
  // runtime folder itself or its parent, and open() would then change the permissions of that
  // folder.
  if (runtime == nullptr || *runtime == '\0' || bundleName.empty() ||
      bundleName.find('/') != std::string::npos || bundleName == "." || bundleName == "..") {
    return std::nullopt;
  }
  return std::filesystem::path(runtime) / bundleName / kSocketName;
}

std::shared_ptr<GraphicsScriptingChannel> GraphicsScriptingChannel::create(GraphicsScriptingTarget& target,
                                                                           platform::DispatchQueue& handlerQueue) {
  // The constructor is private, which std::make_shared cannot reach, hence the plain new.
  return std::shared_ptr<GraphicsScriptingChannel>(new GraphicsScriptingChannel(target, handlerQueue));
}

GraphicsScriptingChannel::GraphicsScriptingChannel(GraphicsScriptingTarget& target,
                                                   platform::DispatchQueue& handlerQueue)
    : target_(target),
      handlerQueue_(handlerQueue),
      queue_(std::make_shared<platform::StrandQueue>("GraphicsScriptingChannel")) {}

GraphicsScriptingChannel::~GraphicsScriptingChannel() { close(); }

// The folder is restricted before the socket exists, so other users are already shut out in the
// moment between the socket's creation and its own chmod. The listener is stored only once each
// step has succeeded.
platform::Status GraphicsScriptingChannel::open(const std::filesystem::path& socketPath) {
  std::error_code error;
  const std::filesystem::path folder = socketPath.parent_path();
  std::filesystem::create_directories(folder, error);
  if (error) return channelError("Cannot make " + folder.string() + ": " + error.message());
  // Only this user may reach the socket, whatever the umask made.
  if (::chmod(folder.c_str(), 0700) != 0) return channelError("Cannot restrict " + folder.string());
  auto listener = control::CVNSocket::create(weak_from_this(), queue_);
  if (auto status = listener->acceptOnUrl(socketPath); !status) return status;
  if (::chmod(socketPath.c_str(), 0600) != 0) {
    // Listening has already begun by now, so it is stopped before the error is returned.
    listener->disconnect();
    return channelError("Cannot restrict " + socketPath.string());
  }
  listener_ = std::move(listener);
  return {};
}

// The connections are swapped out under the lock and disconnected outside it, because
// socketDidDisconnect takes the same mutex, which is not recursive. A second call finds nothing
// left to do.
void GraphicsScriptingChannel::close() {
  if (listener_) listener_->disconnect();
  listener_.reset();
  std::map<std::shared_ptr<control::CVNSocket>, platform::Clock::TimePoint> connections;
  {
    std::lock_guard guard(connectionsMutex_);
    connections.swap(connections_);
  }
  for (const auto& [connection, lastLine] : connections) connection->disconnect();
}

std::size_t GraphicsScriptingChannel::connectionCount() const {
  std::lock_guard guard(connectionsMutex_);
  return connections_.size();
}

void GraphicsScriptingChannel::socketDidAcceptNewSocket(const std::shared_ptr<control::CVNSocket>&,
                                                        const std::shared_ptr<control::CVNSocket>& newSocket) {
  // Checked before the map is touched, so a refused peer cannot push out an accepted one.
  if (!peerIsSameUser(*newSocket)) {
    newSocket->disconnect();
    return;
  }
  std::shared_ptr<control::CVNSocket> leastActive;
  {
    std::lock_guard guard(connectionsMutex_);
    // With 16 connections open, the one with the earliest time is removed and the new one brings
    // the count back to 16. The shared pointer taken first keeps the removed socket alive until it
    // is disconnected below.
    if (connections_.size() >= kScriptingMaximumConnections) {
      const auto oldest = std::min_element(connections_.begin(), connections_.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
      leastActive = oldest->first;
      connections_.erase(oldest);
    }
    connections_.emplace(newSocket, platform::Clock::current().now());
  }
  if (leastActive) leastActive->disconnect();
  readNextLine(newSocket);
}

void GraphicsScriptingChannel::readNextLine(const std::shared_ptr<control::CVNSocket>& socket) {
  // The line end counts toward the limit; the idle time-out closes the connection.
  socket->readDataToData(control::CVNSocket::LFData(), kScriptingIdleSeconds, kScriptingMaximumLineBytes + 1,
                         kLineTag);
}

void GraphicsScriptingChannel::socketDidReadData(const std::shared_ptr<control::CVNSocket>& socket,
                                                 const control::CVNSocketData& data, std::int64_t) {
  {
    std::lock_guard guard(connectionsMutex_);
    const auto known = connections_.find(socket);
    // Only an entry still in the map is refreshed; a connection already removed is not put back.
    if (known != connections_.end()) known->second = platform::Clock::current().now();
  }
  std::string line(data.view());
  // Only the line feed is removed. An empty line is still passed on and gets its answer.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  // Weak references keep a waiting line from prolonging the life of the channel or socket. If
  // either is gone when its turn comes, the line is dropped and the target is not touched.
  std::weak_ptr<control::CVNSocket> weakSocket = socket;
  std::weak_ptr<GraphicsScriptingChannel> weakSelf = weak_from_this();
  handlerQueue_.async([weakSelf, weakSocket, line = std::move(line)] {
    auto self = weakSelf.lock();
    auto socket = weakSocket.lock();
    if (!self || !socket) return;
    const std::string answer = answerScriptingLine(line, self->target_) + "\n";
    socket->writeData(control::makeBytes(answer), -1, kLineTag);
    // Asking for more only after the answer is handed over keeps answers in the order of the
    // commands, even when a peer sends several lines at once.
    self->readNextLine(socket);
  });
}

void GraphicsScriptingChannel::socketDidDisconnect(const std::shared_ptr<control::CVNSocket>& socket,
                                                   const std::optional<platform::Error>&) {
  if (!socket) return;
  std::lock_guard guard(connectionsMutex_);
  // Erasing an absent socket does nothing, so this also suits connections already removed by
  // close() or to make room.
  connections_.erase(socket);
}

}  // namespace graphics::projects
