#pragma once
// NodeLineClient: speaks a node's line protocol directly, for tests that
// check what the node itself reports (the stand-in, in or out of process).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/plist/PropertyList.h"

namespace testing_support {

// A client of the node over a real loopback socket. The connect, every write
// and every read are guarded by a ten-second limit, so a node that never
// accepts, reads or replies fails the test instead of hanging it.
class NodeLineClient {
 public:
  // `receiveBufferBytes` (0: the system's) narrows what the link holds for
  // the client, as a slow link to a distant one does.
  explicit NodeLineClient(std::uint16_t port, int receiveBufferBytes = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receiveBufferBytes > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    setGuard(std::chrono::seconds(10));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NodeLineClient() { ::close(fd_); }
  NodeLineClient(const NodeLineClient&) = delete;
  NodeLineClient& operator=(const NodeLineClient&) = delete;

  // The limit on each write and read from now on, for a node that takes long to answer.
  void setGuard(std::chrono::seconds limit) {
    const timeval guard{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
  }

  bool connected() const { return connected_; }
  int socket() const { return fd_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (written <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  // Sends one command as clients do (LF CR) and reads a plain reply.
  std::string command(std::string_view line) {
    send(std::string(line) + "\n\r");
    return readReply(false);
  }

  // Sends one command and parses its property-list reply; none when the
  // reply is a refusal or does not parse.
  std::optional<platform::Value> query(std::string_view line) {
    send(std::string(line) + "\n\r");
    const std::string reply = readReply(true);
    platform::Result<platform::Value> value = platform::readPropertyList(reply);
    if (!value) return std::nullopt;
    return value.value();
  }

  // Reads until a reply is complete by the clients' rules, a line end for
  // plain replies, "</plist>\n" for property lists (or a refusal), and
  // takes it off the front of what arrived.
  std::string readReply(bool propertyList) {
    // The search resumes where the last one stopped, so a long reply costs
    // no search of its start at each read.
    std::size_t searched = 0;
    while (true) {
      std::size_t end = std::string::npos;
      const std::size_t refusalEnd = buffer_.substr(0, 9).find("\r\n");  // a refusal, "ERROR"
      if (!propertyList || refusalEnd != std::string::npos) {
        end = propertyList ? refusalEnd : buffer_.find("\r\n", searched);
        if (end != std::string::npos) end += 2;
      } else {
        end = buffer_.find("</plist>\n", searched);
        if (end != std::string::npos) end += 9;
      }
      if (end != std::string::npos) {
        std::string reply = buffer_.substr(0, end);
        buffer_.erase(0, end);
        return reply;
      }
      searched = buffer_.size() < 9 ? 0 : buffer_.size() - 9;
      if (!receive()) return "<closed: " + std::exchange(buffer_, {}) + ">";
    }
  }

  // Reads `count` replies that are all `reply`; true when exactly those came.
  bool readRepeatedReply(std::string_view reply, std::size_t count) {
    while (buffer_.size() < reply.size() * count) {
      if (!receive()) return false;
    }
    for (std::size_t at = 0; at < buffer_.size(); at += reply.size()) {
      if (std::string_view(buffer_).substr(at, reply.size()) != reply) return false;
    }
    const bool exact = buffer_.size() == reply.size() * count;
    buffer_.clear();
    return exact;
  }

  // Reads until `bytes` have come, a small read at a time; what came.
  std::string readBytesInSmallReads(std::size_t bytes) {
    while (buffer_.size() < bytes) {
      if (!receive(1024)) break;
    }
    return std::exchange(buffer_, {});
  }

  // Everything the node still sends, up to its end of the link.
  std::string readUntilClosed() {
    while (receive()) {
    }
    return std::exchange(buffer_, {});
  }

 private:
  bool receive(std::size_t atMost = 65536) {
    char chunk[65536];
    const ssize_t received = ::recv(fd_, chunk, std::min(atMost, sizeof chunk), 0);
    if (received <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(received));
    return true;
  }

  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

}  // namespace testing_support
