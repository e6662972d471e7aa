#pragma once
// UpdatesWebSocket: one client of the graphics updates. Messages wait in a
// queue of at most 256 and go out together once the previous batch was
// written, so a client that does not read holds back at most the queue: when
// it is full, a newer "elapsed_time" of a path replaces the queued one, and
// anything else closes the client (1008).
//
// enqueue runs on any thread; sending and the write callbacks on the
// socket's queue.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "control/websocket/CVNServerWebSocket.h"

namespace standin {

class UpdatesWebSocket : public control::CVNServerWebSocket {
 public:
  static constexpr std::size_t kMaximumQueuedMessages = 256;
  static constexpr std::uint16_t kPolicyViolation = 1008;

  static std::shared_ptr<UpdatesWebSocket> make(std::shared_ptr<control::CVNSocket> socket,
                                                control::HTTPMessage request, std::string protocol);
  const std::string& protocol() const { return protocol_; }
  // One message's text, shared by every client it goes to.
  using Text = std::shared_ptr<const std::string>;
  // `elapsedOnly`: the message only carries a path's "elapsed_time".
  void enqueue(Text text, const std::string& path, bool elapsedOnly);
  bool isClosedForSlowness() const;
  std::size_t queuedCount() const;

  // The handshake's write has tag 0, a batch's kBatchTag.
  bool wantsWriteProgressForTag(std::int64_t tag) const override { return tag == 0 || tag == kBatchTag; }
  void socketDidWriteDataWithTag(const std::shared_ptr<control::CVNSocket>& socket, std::int64_t tag) override;

 private:
  static constexpr std::int64_t kBatchTag = 1;
  struct Queued {
    Text text;
    std::string path;
    bool elapsedOnly = false;
  };
  UpdatesWebSocket() = default;
  void sendQueued();
  void closeForSlowness();

  std::string protocol_;
  mutable std::mutex mutex_;
  // Two lists that trade places at each batch, so steady sending allocates nothing.
  std::vector<Queued> queue_;    // guarded by mutex_
  std::vector<Queued> sending_;  // on the socket's queue only
  std::vector<std::string_view> sendingTexts_;  // on the socket's queue only
  bool handshakeWritten_ = false;               // on the socket's queue only
  bool writing_ = true;       // guarded by mutex_; the handshake's write comes first
  bool closed_ = false;       // guarded by mutex_
};

}  // namespace standin
