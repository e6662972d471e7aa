/*
 * Connects to a receiver's socket, sends it frame messages and keeps a queue of the frames it has
 * not answered. Sending appends to the queue, reading answers removes from its front, and expiry
 * only drops an entry's picture, so the queue length alone decides whether the next frame is
 * skipped. Nothing here waits on the receiver: the socket is non-blocking, and a full one counts
 * as a skipped frame.
 */
#include "engine/vudododuva/ReceiverPort.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/vudododuva/PortMessages.h"
#include "engine/vudododuva/VudodoDuvaProtocol.h"

namespace engine::vudododuva {
namespace {

inline constexpr const char* kPortErrorDomain = "engine.vudododuva.port";
enum class PortError { BadName = 1, ConnectFailed = 2 };

}  // namespace

platform::Result<std::unique_ptr<ReceiverPort>> ReceiverPort::connect(const std::string& name,
                                                                      const std::filesystem::path& folder) {
  // Checked before the name joins the path, so that something like "../x" cannot lead out of the
  // folder.
  if (!isValidPortName(name)) return platform::Error(kPortErrorDomain, PortError::BadName, "Bad port name");
  const std::string path = (folder / (name + ".sock")).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path))
    return platform::Error(kPortErrorDomain, PortError::BadName, "Port path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return platform::Error(kPortErrorDomain, PortError::ConnectFailed, std::string("socket: ") + std::strerror(errno));
  auto port = std::unique_ptr<ReceiverPort>(new ReceiverPort(name, fd));  // closes fd on every return below
  // The socket is already non-blocking, so a listener whose backlog is full fails here at once
  // instead of stalling the caller.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return platform::Error(kPortErrorDomain, PortError::ConnectFailed,
                           "Cannot connect to " + path + ": " + std::strerror(errno));
  return port;
}

ReceiverPort::SendResult ReceiverPort::send(const std::string& message,
                                            const std::shared_ptr<platform::media::PixelBuffer>& picture,
                                            platform::Clock::TimePoint now, int* error) {
  // Expired entries count as well: with two frames unanswered, a third is skipped even if both
  // pictures were let go.
  if (unanswered_.size() >= static_cast<std::size_t>(kMaxUnansweredFrames)) {
    ++skippedFrames_;
    return SendResult::Skipped;
  }
  const auto& surface = picture->surface();
  const bool withDescriptor = !surfacesSent_.contains(surface->id());
  if (sendPortMessage(socket_.get(), message, withDescriptor ? surface->descriptor() : -1, MSG_DONTWAIT) < 0) {
    // The socket's buffer is full. Nothing was queued or marked as sent, so the next attempt
    // starts from the same state.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ++skippedFrames_;
      return SendResult::Skipped;
    }
    // The other end has closed or reset the connection; `*error` is left untouched, as it is only
    // set for Failed.
    if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN || errno == ECONNREFUSED) return SendResult::Gone;
    *error = errno;
    return SendResult::Failed;
  }
  // Marked only after a successful send; otherwise a skipped first frame would leave the receiver
  // without the descriptor for good.
  if (withDescriptor) surfacesSent_.insert(surface->id());
  // The shared pointer keeps the picture alive while the receiver may still be reading its
  // surface.
  unanswered_.push_back({picture, now});
  return SendResult::Sent;
}

bool ReceiverPort::readAnswers() {
  for (;;) {
    char answer[2];
    iovec part{answer, sizeof(answer)};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // No room for descriptors: any the receiver sends are closed by the kernel and flagged.
    const ssize_t length = ::recvmsg(socket_.get(), &header, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
    // An empty queue is the normal way out of the loop; an interrupted call also ends it and
    // leaves the rest for the next call.
    if (length < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    // A length of 0 means the connection was closed. MSG_TRUNC makes recvmsg report the real
    // length, so an oversized answer shows up here too.
    if (length != 1 || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || unanswered_.empty()) return false;
    // Answers carry no frame number, so each one is matched to the oldest unanswered frame.
    unanswered_.pop_front();
    ++answeredFrames_;
  }
}

void ReceiverPort::releasePicturesSentBy(platform::Clock::TimePoint sentBy) {
  for (auto& frame : unanswered_)
    if (frame.sentAt <= sentBy) frame.picture.reset();
}

std::size_t ReceiverPort::heldPictures() const {
  return static_cast<std::size_t>(
      std::count_if(unanswered_.begin(), unanswered_.end(), [](const Unanswered& frame) { return frame.picture != nullptr; }));
}

std::optional<platform::Clock::TimePoint> ReceiverPort::firstHeldSentAt() const {
  // Frames are appended as they are sent, so the first one with a picture is the oldest, provided
  // callers pass times that do not go backwards.
  const auto held = std::find_if(unanswered_.begin(), unanswered_.end(),
                                 [](const Unanswered& frame) { return frame.picture != nullptr; });
  if (held == unanswered_.end()) return std::nullopt;
  return held->sentAt;
}

}  // namespace engine::vudododuva
