// The read queue and the read engine.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "control/sockets/CVNSocket.h"
#include "control/sockets/CVNSocketInternal.h"

namespace control {

// Null has two meanings: no current read, or a TLS marker as the current one. Callers that must
// tell them apart test currentRead_ as well.
CVNSocketReadPacket* CVNSocket::currentReadPacket() const {
  if (!currentRead_) return nullptr;
  auto* packet = std::get_if<std::unique_ptr<CVNSocketReadPacket>>(&*currentRead_);
  return packet ? packet->get() : nullptr;
}

// The packet moves into a shared_ptr so that the closure stays copyable. The started and forbidden
// flags are tested on the socket queue, when the request arrives there; a request that fails the
// test is dropped without a delegate call.
void CVNSocket::queueRead(std::unique_ptr<CVNSocketReadPacket> packet) {
  std::weak_ptr<CVNSocket> weak = weak_from_this();
  auto shared = std::shared_ptr<CVNSocketReadPacket>(packet.release());
  platform::StrandQueue::handOff(*socketQueue_, [weak, shared] {
    auto self = weak.lock();
    if (!self) return;
    if ((self->flags_ & kStarted) && !(self->flags_ & kForbidReadsWrites)) {
      self->readQueue_.emplace_back(std::make_unique<CVNSocketReadPacket>(std::move(*shared)));
      self->maybeDequeueRead();
    }
  });
}

void CVNSocket::readDataWithTimeout(double timeout, std::int64_t tag) {
  readDataWithTimeout(timeout, nullptr, 0, 0, tag);
}

void CVNSocket::readDataWithTimeout(double timeout, SharedBytes buffer, std::size_t offset, std::size_t maxLength,
                                    std::int64_t tag) {
  // An offset past the end of the caller's buffer, or any offset without a buffer, makes the call
  // return silently; no read is queued and the tag is never reported.
  if (buffer ? offset > buffer->size() : offset > 0) return;
  queueRead(std::make_unique<CVNSocketReadPacket>(std::move(buffer), offset, maxLength, timeout, 0, Bytes{}, tag));
}

void CVNSocket::readDataToLength(std::size_t length, double timeout, std::int64_t tag) {
  readDataToLength(length, timeout, nullptr, 0, tag);
}

void CVNSocket::readDataToLength(std::size_t length, double timeout, SharedBytes buffer, std::size_t offset,
                                 std::int64_t tag) {
  // Zero in readLength marks a packet without a fixed length, so a zero request would otherwise
  // turn into a plain read.
  if (length == 0) return;
  if (buffer ? offset > buffer->size() : offset > 0) return;
  queueRead(std::make_unique<CVNSocketReadPacket>(std::move(buffer), offset, 0, timeout, length, Bytes{}, tag));
}

void CVNSocket::readDataToData(const Bytes& terminator, double timeout, std::int64_t tag) {
  readDataToData(terminator, timeout, nullptr, 0, 0, tag);
}

void CVNSocket::readDataToData(const Bytes& terminator, double timeout, std::size_t maxLength, std::int64_t tag) {
  readDataToData(terminator, timeout, nullptr, 0, maxLength, tag);
}

void CVNSocket::readDataToData(const Bytes& terminator, double timeout, SharedBytes buffer, std::size_t offset,
                               std::size_t maxLength, std::int64_t tag) {
  if (terminator.empty()) return;
  if (buffer ? offset > buffer->size() : offset > 0) return;
  // A cap below the terminator's size could never be met by a match. Zero passes, as it means no
  // cap.
  if (maxLength > 0 && maxLength < terminator.size()) return;
  queueRead(std::make_unique<CVNSocketReadPacket>(std::move(buffer), offset, maxLength, timeout, 0, terminator, tag));
}

void CVNSocket::readDataToDataOrMaxLength(const Bytes& terminator, double timeout, std::size_t maxLength,
                                          std::int64_t tag) {
  // Here a cap is required: zero is smaller than any non-empty terminator, so it is refused too.
  if (terminator.empty() || maxLength < terminator.size()) return;
  auto packet = std::make_unique<CVNSocketReadPacket>(nullptr, 0, maxLength, timeout, 0, terminator, tag);
  packet->endsAtMaxLength = true;
  queueRead(std::move(packet));
}

CVNSocket::Progress CVNSocket::progressOfReadReturningTag() const {
  return readOnQueue<Progress>([this] {
    Progress progress;
    const CVNSocketReadPacket* packet = currentReadPacket();
    if (!packet) {
      // NaN tells "no data read is current" apart from a read at 0.0; it is also the answer while
      // the TLS marker is current. Reads without a fixed length report 1.0 and a total of 0.
      progress.fraction = std::numeric_limits<float>::quiet_NaN();
      return progress;
    }
    progress.tag = packet->tag;
    progress.bytesDone = packet->bytesDone;
    progress.total = packet->readLength;
    progress.fraction = packet->readLength > 0 ? float(packet->bytesDone) / float(packet->readLength) : 1.0f;
    return progress;
  });
}

// Starts the next queued request if none is current. It and doReadData() call each other, so one
// call may finish several reads from bytes already at hand. With the queue empty it carries out a
// pending disconnect or, on a secured socket, keeps the source going.
void CVNSocket::maybeDequeueRead() {
  if (currentRead_ || !(flags_ & kConnected)) return;
  if (!readQueue_.empty()) {
    currentRead_ = std::move(readQueue_.front());
    readQueue_.pop_front();
    if (CVNSocketReadPacket* packet = currentReadPacket()) {
      // Timed only when it has to wait: a read done at once never needs the timer.
      doReadData();
      // doReadData() may have completed this packet, started a later one or closed the socket. The
      // pointer is therefore only compared, and a later packet has had its timer started by the
      // nested call.
      if (currentReadPacket() == packet) startPacketTimer(PacketKind::Read, packet->timeout);
    } else {
      flags_ |= kStartingReadTLS;
      maybeStartTLS();
    }
  } else if (flags_ & kDisconnectAfterReads) {
    // When both disconnect flags are set, the close also waits until no write is queued or
    // current.
    if (!((flags_ & kDisconnectAfterWrites) && (!writeQueue_.empty() || currentWrite_))) closeWithError(std::nullopt);
  } else if (flags_ & kSocketSecure) {
    sslFlushSSLBuffers();
    if (preBuffer_.availableBytes() == 0) resumeReadSource();
  }
}

// Moves the current read forward with one pass over the pre-buffer and at most one plain read() of
// the descriptor, then completes it, reports partial progress or waits. Errors and end of stream
// are acted on last, so bytes that arrived before them are delivered first.
void CVNSocket::doReadData() {
  CVNSocketReadPacket* packet = currentReadPacket();
  // The TLS marker counts as a current read: its events drive the handshake.
  if (!currentRead_ || (flags_ & kReadsPaused)) {
    if (flags_ & kSocketSecure) sslFlushSSLBuffers();
    // Nothing takes the bytes now: keep the source quiet so nothing spins.
    suspendReadSource();
    return;
  }
  // For a secured socket, bytes held by the TLS layer count too; the descriptor may have nothing
  // new while they still wait to be read.
  std::size_t estimated = socketFDBytesAvailable_;
  if (flags_ & kSocketSecure) estimated += sslBufferedBytes();
  if (estimated == 0 && preBuffer_.availableBytes() == 0) {
    resumeReadSource();
    return;
  }
  // The handshake goes on only once both queues have reached their TLS markers. Until then the
  // source is suspended, leaving the peer's bytes unread in the descriptor.
  if (flags_ & kStartingReadTLS) {
    if ((flags_ & kStartingWriteTLS) && sslHandshakeWouldBlock()) {
      sslContinueHandshake();
    } else {
      suspendReadSource();
    }
    return;
  }
  if (!packet) return;

  bool done = false;
  bool waiting = false;
  bool socketEOF = (flags_ & kReadEOF) != 0;
  std::optional<platform::Error> error;
  std::size_t totalBytesRead = 0;

  auto takeFromPreBuffer = [&] {
    std::size_t length;
    if (!packet->term.empty()) {
      length = packet->readLengthForTermWithPreBuffer(preBuffer_, done);
    } else {
      length = packet->readLengthForNonTermWithHint(preBuffer_.availableBytes());
    }
    // May move the buffer, so writePosition() is asked for afterwards; bytesDone advances only
    // after the copy because that position depends on it.
    packet->ensureCapacityForAdditionalDataOfLength(length);
    std::memcpy(packet->writePosition(), preBuffer_.readBuffer(), length);
    preBuffer_.didRead(length);
    packet->bytesDone += length;
    totalBytesRead += length;
    if (packet->readLength > 0) {
      done = packet->bytesDone == packet->readLength;
    } else if (packet->term.empty() && packet->maxLength > 0 && packet->bytesDone == packet->maxLength) {
      done = true;
    }
    // The cap was reached without the terminator: the packet either ends with the bytes so far or
    // fails with the maxed-out error.
    if (!done && !packet->term.empty() && packet->maxLength > 0 && packet->bytesDone >= packet->maxLength) {
      done = packet->endsAtMaxLength;
      if (!done) error = socket_errors::readMaxedOutError();
    }
  };

  // Step 1: bytes read ahead earlier.
  if (preBuffer_.availableBytes() > 0) takeFromPreBuffer();

  // Step 2: the descriptor, one read() per event.
  if (!done && !error && !socketEOF && preBuffer_.availableBytes() == 0) {
    // Only pre-buffered bytes brought us here, and they were not enough, so wait for the source.
    if (estimated == 0) {
      waiting = true;
    } else if (flags_ & kSocketSecure) {
      sslReadIntoPacket(*packet, estimated, done, waiting, socketEOF, error, totalBytesRead);
    } else {
      // Only terminator reads can overshoot. A fixed read of 100 with 40 done and 500 available
      // asks for 60, so the rest stays in the descriptor and needs no pre-buffer.
      bool readIntoPreBuffer = false;
      std::size_t bytesToRead;
      if (!packet->term.empty()) {
        bytesToRead = packet->readLengthForTermWithHint(estimated, readIntoPreBuffer);
      } else {
        bytesToRead = packet->readLengthForNonTermWithHint(estimated);
      }
      std::uint8_t* destination;
      if (readIntoPreBuffer) {
        preBuffer_.ensureCapacityForWrite(bytesToRead);
        destination = preBuffer_.writeBuffer();
      } else {
        packet->ensureCapacityForAdditionalDataOfLength(bytesToRead);
        destination = packet->writePosition();
      }
      ssize_t result = ::read(connectedFD(), destination, bytesToRead);
      std::size_t bytesRead = 0;
      if (result < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          waiting = true;
        } else {
          error = socket_errors::errorWithErrno(errno, "Error in read() function");
        }
        socketFDBytesAvailable_ = 0;
      } else if (result == 0) {
        socketEOF = true;
        socketFDBytesAvailable_ = 0;
      } else {
        bytesRead = static_cast<std::size_t>(result);
        // A short read means the descriptor is drained for now, so the next step is to wait for
        // the source.
        if (bytesRead < bytesToRead) {
          socketFDBytesAvailable_ = 0;
          waiting = true;
        } else {
          // The count is an estimate and may be lower than what was read, hence the clamp at 0
          // against wrap-around.
          socketFDBytesAvailable_ = socketFDBytesAvailable_ > bytesRead ? socketFDBytesAvailable_ - bytesRead : 0;
          if (socketFDBytesAvailable_ == 0) waiting = true;
        }
      }
      // The packet-owned buffer grew by what was asked; keep only what came.
      if (!readIntoPreBuffer && packet->bufferOwner) {
        // Must run before bytesDone advances. With 40 bytes held, 60 asked and 25 received, the
        // buffer goes from 100 to 65. Without the trim, room() would count the unfilled tail as
        // free space and steer later terminator reads away from the pre-buffer.
        packet->buffer->resize(packet->startOffset + packet->bytesDone + bytesRead);
      }
      if (bytesRead > 0) {
        if (packet->readLength > 0) {
          packet->bytesDone += bytesRead;
          totalBytesRead += bytesRead;
          done = packet->bytesDone == packet->readLength;
        } else if (!packet->term.empty()) {
          if (readIntoPreBuffer) {
            // Takes back out only the bytes up to the terminator or the cap; whatever follows
            // stays for the next read.
            preBuffer_.didWrite(bytesRead);
            takeFromPreBuffer();
          } else {
            const std::ptrdiff_t overflow = packet->searchForTermAfterPreBuffering(bytesRead);
            if (overflow == 0) {
              packet->bytesDone += bytesRead;
              totalBytesRead += bytesRead;
              done = true;
            } else if (overflow > 0) {
              // With 20 bytes read and 5 after the terminator, 15 belong to this packet and 5 move
              // to the pre-buffer. The copy comes before bytesDone advances, since writePosition()
              // must still point at the start of the new bytes.
              const std::size_t underflow = bytesRead - static_cast<std::size_t>(overflow);
              const std::uint8_t* after = packet->writePosition() + underflow;
              preBuffer_.ensureCapacityForWrite(static_cast<std::size_t>(overflow));
              std::memcpy(preBuffer_.writeBuffer(), after, static_cast<std::size_t>(overflow));
              preBuffer_.didWrite(static_cast<std::size_t>(overflow));
              packet->bytesDone += underflow;
              totalBytesRead += underflow;
              done = true;
            } else {
              packet->bytesDone += bytesRead;
              totalBytesRead += bytesRead;
            }
          }
          // Needed for bytes read straight into the packet, which do not pass through the cap
          // check in takeFromPreBuffer.
          if (!done && packet->maxLength > 0 && packet->bytesDone >= packet->maxLength) {
            done = packet->endsAtMaxLength;
            if (!done) error = socket_errors::readMaxedOutError();
          }
        } else {
          packet->bytesDone += bytesRead;
          totalBytesRead += bytesRead;
          done = true;
        }
      }
    }
  }

  // A plain read is satisfied by any bytes at all, including those from the pre-buffer or the TLS
  // path, which do not set done themselves.
  if (!done && packet->readLength == 0 && packet->term.empty() && totalBytesRead > 0) done = true;

  if (done) {
    completeCurrentRead();
    // completeCurrentRead() has destroyed the packet, so it must not be used from here on. At end
    // of stream the next read starts only if pre-buffered bytes remain for it; otherwise
    // doReadEOF() below decides what happens.
    if (!error && (!socketEOF || preBuffer_.availableBytes() > 0)) maybeDequeueRead();
  } else if (totalBytesRead > 0) {
    waiting = true;
    const std::int64_t tag = packet->tag;
    notifyDelegate([totalBytesRead, tag](CVNSocketDelegate& d, const std::shared_ptr<CVNSocket>& s) {
      d.socketDidReadPartialDataOfLength(s, totalBytesRead, tag);
    });
  }

  if (error) {
    closeWithError(std::move(error));
  } else if (socketEOF) {
    doReadEOF();
  } else if (waiting) {
    if (!(flags_ & kSocketSecure)) resumeReadSource();
  }
}

void CVNSocket::doReadEOF() {
  // Set before anything else so that the doReadData() call below skips the descriptor and uses
  // only the pre-buffer. That call ends in doReadEOF() again, which closes or half-closes once the
  // pre-buffer is empty. With bytes left but no current read, nothing is closed yet and a later
  // read picks them up.
  flags_ |= kReadEOF;
  if (flags_ & kSocketSecure) sslFlushSSLBuffers();
  bool shouldDisconnect = false;
  if ((flags_ & kStartingReadTLS) || (flags_ & kStartingWriteTLS)) {
    shouldDisconnect = true;
  } else if (flags_ & kReadStreamClosed) {
    suspendReadSource();
  } else if (preBuffer_.availableBytes() > 0) {
    // The queued reads drain what is left first.
    suspendReadSource();
    if (currentReadPacket()) doReadData();
  } else if (config_ & kAllowHalfDuplexConnection) {
    // A zero time-out makes this a check, not a wait. Writable without an error or hang-up means
    // that only the peer's sending side has ended, so the socket stays open for writes.
    pollfd pfd{connectedFD(), POLLOUT, 0};
    ::poll(&pfd, 1, 0);
    if ((pfd.revents & POLLOUT) && !(pfd.revents & (POLLERR | POLLHUP))) {
      flags_ |= kReadStreamClosed;
      notifyDelegate([](CVNSocketDelegate& d, const std::shared_ptr<CVNSocket>& s) { d.socketDidCloseReadStream(s); });
      suspendReadSource();
    } else {
      shouldDisconnect = true;
    }
  } else {
    shouldDisconnect = true;
  }
  if (!shouldDisconnect) return;
  // The error depends on the stage: an end during TLS start is an aborted handshake, then the TLS
  // layer may supply its own error, and otherwise it is a plain closed connection.
  if ((flags_ & kStartingReadTLS) || (flags_ & kStartingWriteTLS)) {
    closeWithError(socket_errors::sslError(kSSLClosedAbort));
  } else if (auto tlsError = sslEndOfStreamError()) {
    closeWithError(std::move(tlsError));
  } else {
    closeWithError(socket_errors::connectionClosedError());
  }
}

// Needs a data packet as the current read; a TLS marker would give a null pointer here. The
// delegate call is queued before the packet is dropped, with data and tag captured by value.
void CVNSocket::completeCurrentRead() {
  CVNSocketReadPacket* packet = currentReadPacket();
  CVNSocketData data;
  if (packet->bufferOwner) {
    packet->buffer->resize(packet->bytesDone);
    data = CVNSocketData(packet->buffer, 0, packet->bytesDone);
  } else {
    if (packet->buffer->size() > packet->originalBufferLength) {
      // Undoes growth of the caller's buffer, but never below its original length or the end of
      // the data. From an original 100, offset 90 with 30 bytes done leaves 120, while offset 10
      // with 5 done leaves 100.
      packet->buffer->resize(std::max(packet->startOffset + packet->bytesDone, packet->originalBufferLength));
    }
    data = CVNSocketData(packet->buffer, packet->startOffset, packet->bytesDone);
  }
  const std::int64_t tag = packet->tag;
  notifyDelegate([data, tag](CVNSocketDelegate& d, const std::shared_ptr<CVNSocket>& s) {
    d.socketDidReadData(s, data, tag);
  });
  endCurrentRead();
}

// Cancels the timer so that it cannot fire for a later read, and destroys the packet, which
// invalidates pointers from currentReadPacket(). It does not start the next read; the caller does
// that.
void CVNSocket::endCurrentRead() {
  readTimer_.cancel();
  readTimer_ = {};
  currentRead_.reset();
}

}  // namespace control
