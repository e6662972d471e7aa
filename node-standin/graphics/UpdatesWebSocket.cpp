#include "node-standin/graphics/UpdatesWebSocket.h"

#include <algorithm>

namespace standin {

std::shared_ptr<UpdatesWebSocket> UpdatesWebSocket::make(std::shared_ptr<control::CVNSocket> socket,
                                                         control::HTTPMessage request, std::string protocol) {
  auto webSocket = std::shared_ptr<UpdatesWebSocket>(new UpdatesWebSocket());
  webSocket->protocol_ = protocol;
  adopt(webSocket, std::move(socket), std::move(request), std::move(protocol));
  return webSocket;
}

void UpdatesWebSocket::enqueue(Text text, const std::string& path, bool elapsedOnly) {
  bool startSending = false;
  bool closing = false;
  {
    std::lock_guard guard(mutex_);
    if (closed_) return;
    if (queue_.size() < kMaximumQueuedMessages) {
      queue_.push_back({std::move(text), path, elapsedOnly});
      startSending = !std::exchange(writing_, true);
    } else {
      auto older = std::find_if(queue_.begin(), queue_.end(), [&](const Queued& queued) {
        return elapsedOnly && queued.elapsedOnly && queued.path == path;
      });
      if (older == queue_.end()) {
        closing = closed_ = true;
        queue_.clear();
      } else {
        // The newer time goes last, so a client never sees time run backwards.
        queue_.erase(older);
        queue_.push_back({std::move(text), path, true});
      }
    }
  }
  if (!startSending && !closing) return;
  std::weak_ptr<UpdatesWebSocket> weak = std::static_pointer_cast<UpdatesWebSocket>(shared_from_this());
  socketQueue()->async([weak, closing] {
    auto self = weak.lock();
    if (!self) return;
    if (closing) {
      self->closeForSlowness();
    } else {
      self->sendQueued();
    }
  });
}

bool UpdatesWebSocket::isClosedForSlowness() const {
  std::lock_guard guard(mutex_);
  return closed_;
}

std::size_t UpdatesWebSocket::queuedCount() const {
  std::lock_guard guard(mutex_);
  return queue_.size();
}

void UpdatesWebSocket::sendQueued() {
  {
    std::lock_guard guard(mutex_);
    sending_.swap(queue_);
    if (sending_.empty()) {
      writing_ = false;
      return;
    }
  }
  // One write for the batch: the next waits until all of it was written, so a
  // client that stops reading fills the queue instead of the socket's writes.
  for (const Queued& queued : sending_) sendingTexts_.push_back(*queued.text);
  sendTextsInOneWrite(sendingTexts_, kBatchTag);
  sendingTexts_.clear();
  sending_.clear();
}

void UpdatesWebSocket::socketDidWriteDataWithTag(const std::shared_ptr<control::CVNSocket>&, std::int64_t tag) {
  // Tag 0 is also a pong's or the close's: only the first, the handshake's, starts sending.
  const bool mayGoOn = tag == kBatchTag || (tag == 0 && !std::exchange(handshakeWritten_, true));
  if (mayGoOn && !isClosedForSlowness()) sendQueued();
}

void UpdatesWebSocket::closeForSlowness() {
  closeWithStatus(kPolicyViolation);
  // The peer reads nothing: the close frame may never leave, so the link goes now.
  if (socket()) socket()->disconnect();
}

}  // namespace standin
