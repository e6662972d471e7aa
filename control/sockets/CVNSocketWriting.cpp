// The write queue and the write engine.
#include <sys/socket.h>

#include <cerrno>
#include <limits>

#include "control/sockets/CVNSocket.h"
#include "control/sockets/CVNSocketInternal.h"

namespace control {

// Null both when no write is current and when the current one is the TLS marker. Code that must
// tell these apart checks currentWrite_ as well.
CVNSocketWritePacket* CVNSocket::currentWritePacket() const {
  if (!currentWrite_) return nullptr;
  auto* packet = std::get_if<std::unique_ptr<CVNSocketWritePacket>>(&*currentWrite_);
  return packet ? packet->get() : nullptr;
}

void CVNSocket::writeData(ConstBytes data, double timeout, std::int64_t tag) {
  // Dropped without a completion call. This also keeps empty buffers out of the queue, so the
  // progress fraction never divides by zero.
  if (!data || data->empty()) return;
  std::weak_ptr<CVNSocket> weak = weak_from_this();
  platform::StrandQueue::handOff(*socketQueue_, [weak, data = std::move(data), timeout, tag] {
    auto self = weak.lock();
    if (!self) return;
    // Tested on the socket queue when the request's turn comes, not when the caller made it. A
    // request that arrives before the start or after writes are forbidden is dropped.
    if ((self->flags_ & kStarted) && !(self->flags_ & kForbidReadsWrites)) {
      auto packet = std::make_unique<CVNSocketWritePacket>();
      packet->buffer = data;
      packet->timeout = timeout;
      packet->tag = tag;
      self->writeQueue_.emplace_back(std::move(packet));
      self->maybeDequeueWrite();
    }
  });
}

CVNSocket::Progress CVNSocket::progressOfWriteReturningTag() const {
  return readOnQueue<Progress>([this] {
    Progress progress;
    const CVNSocketWritePacket* packet = currentWritePacket();
    if (!packet) {
      // NaN tells the caller that no data write is current. Otherwise the fraction is sent over
      // total: 50 of 200 bytes gives 0.25.
      progress.fraction = std::numeric_limits<float>::quiet_NaN();
      return progress;
    }
    progress.tag = packet->tag;
    progress.bytesDone = packet->bytesDone;
    progress.total = packet->buffer->size();
    progress.fraction = float(packet->bytesDone) / float(packet->buffer->size());
    return progress;
  });
}

void CVNSocket::maybeDequeueWrite() {
  if (currentWrite_ || !(flags_ & kConnected)) return;
  if (!writeQueue_.empty()) {
    currentWrite_ = std::move(writeQueue_.front());
    writeQueue_.pop_front();
    if (CVNSocketWritePacket* packet = currentWritePacket()) {
      // Timed only when it has to wait: a write done at once never needs the timer.
      doWriteData();
      // A completed write has already freed its packet, so the old pointer is only compared here;
      // the timeout is read only if the packet is still current.
      if (currentWritePacket() == packet) startPacketTimer(PacketKind::Write, packet->timeout);
    } else {
      // Marks just the write half as ready. doWriteData continues a handshake only once
      // kStartingReadTLS is set too.
      flags_ |= kStartingWriteTLS;
      maybeStartTLS();
    }
  } else if (flags_ & kDisconnectAfterWrites) {
    // The write queue has run dry. If closing after reads was requested as well, the socket stays
    // open until no read is queued or current; the close carries no error.
    if (!((flags_ & kDisconnectAfterReads) && (!readQueue_.empty() || currentRead_))) closeWithError(std::nullopt);
  }
}

// Makes one attempt to send the rest of the current packet. Whatever the system does not take
// waits for the next writability event, so the method never loops or blocks the queue.
void CVNSocket::doWriteData() {
  CVNSocketWritePacket* packet = currentWritePacket();
  // The TLS marker counts as a current write: its events drive the handshake.
  if (!currentWrite_ || (flags_ & kWritesPaused)) {
    // Nothing may be sent now, so a socket that already accepts bytes needs no further writability
    // events.
    if (flags_ & kSocketCanAcceptBytes) suspendWriteSource();
    return;
  }
  if (!(flags_ & kSocketCanAcceptBytes)) {
    resumeWriteSource();
    return;
  }
  if (flags_ & kStartingWriteTLS) {
    if ((flags_ & kStartingReadTLS) && sslHandshakeWouldBlock()) {
      sslContinueHandshake();
    } else {
      suspendWriteSource();
    }
    return;
  }
  if (!packet) return;

  bool waiting = false;
  std::optional<platform::Error> error;
  std::size_t written = 0;
  if (flags_ & kSocketSecure) {
    sslWritePacket(*packet, written, waiting, error);
  } else {
    const std::size_t remaining = packet->buffer->size() - packet->bytesDone;
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a signal that
    // would end the process.
    ssize_t result = ::send(connectedFD(), packet->buffer->data() + packet->bytesDone, remaining, MSG_NOSIGNAL);
    if (result < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        waiting = true;
      } else {
        error = socket_errors::errorWithErrno(errno, "Error in write() function");
      }
    } else {
      written = static_cast<std::size_t>(result);
    }
  }

  if (waiting) {
    // With the flag cleared, the next call returns early until the write source reports room
    // again.
    flags_ &= ~kSocketCanAcceptBytes;
    resumeWriteSource();
  }
  packet->bytesDone += written;
  if (packet->bytesDone == packet->buffer->size()) {
    // This frees the packet, so nothing below may touch it on this path. The next write starts
    // from a queued task, which keeps a run of short writes from nesting calls.
    completeCurrentWrite();
    if (!error) {
      std::weak_ptr<CVNSocket> weak = weak_from_this();
      socketQueue_->async([weak] {
        if (auto self = weak.lock()) self->maybeDequeueWrite();
      });
    }
  } else {
    // The system took only a part. If 300 of 1000 bytes went out, bytesDone is 300 and the other
    // 700 wait for the socket to become writable.
    if (!waiting && !error) {
      flags_ &= ~kSocketCanAcceptBytes;
      resumeWriteSource();
    }
    if (written > 0 && delegateWantsWriteProgress(packet->tag)) {
      const std::int64_t tag = packet->tag;
      notifyDelegate([written, tag](CVNSocketDelegate& d, const std::shared_ptr<CVNSocket>& s) {
        d.socketDidWritePartialDataOfLength(s, written, tag);
      });
    }
  }
  // Closing comes last, after the bytes sent have been counted and any progress has been reported.
  if (error) closeWithError(std::move(error));
}

// The current write must be a data packet: the TLS marker has no tag to read.
void CVNSocket::completeCurrentWrite() {
  const std::int64_t tag = currentWritePacket()->tag;
  if (delegateWantsWriteProgress(tag)) {
    notifyDelegate([tag](CVNSocketDelegate& d, const std::shared_ptr<CVNSocket>& s) { d.socketDidWriteDataWithTag(s, tag); });
  }
  endCurrentWrite();
}

bool CVNSocket::delegateWantsWriteProgress(std::int64_t tag) const {
  auto delegate = delegate_.lock();
  return delegate && delegate->wantsWriteProgressForTag(tag);
}

// doPacketTimeout acts on whichever packet is current, so a timer left running here would expire
// against the next write.
void CVNSocket::endCurrentWrite() {
  writeTimer_.cancel();
  writeTimer_ = {};
  currentWrite_.reset();
}

}  // namespace control
