/*
 * Connections run as a chain of callbacks: accepting one asks for its first read, and each read
 * writes the bytes back and asks for the next, so a connection has one read requested at a time.
 * SocketServer ties the delegate, its serial queue and the listener together, setting greet before
 * it starts to listen. It listens on port 0, so clients take the real port from the listener and
 * pass it to connectTo.
 */
#pragma once
// The CVNSocket echo server the control benchmarks share (it echoes whatever
// it reads, optionally greeting each connection with "!"), and a blocking
// loopback connect for their clients.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "control/sockets/CVNSocket.h"
#include "platform/dispatch/DispatchQueue.h"

namespace control_benchmarks {

using control::Bytes;
using control::CVNSocket;

class EchoDelegate : public control::CVNSocketDelegate {
 public:
  void socketDidAcceptNewSocket(const std::shared_ptr<CVNSocket>&, const std::shared_ptr<CVNSocket>& s) override {
    {
      std::lock_guard guard(mutex_);
      // Holds a reference to the connection until its disconnect callback removes it.
      sockets_.push_back(s);
    }
    // Written before the first read is requested, so the greeting goes ahead of any echo.
    if (greet) s->writeData(control::makeBytes("!"), -1, 0);
    s->readDataWithTimeout(-1, 0);
  }
  void socketDidReadData(const std::shared_ptr<CVNSocket>& s, const control::CVNSocketData& data, std::int64_t) override {
    s->writeData(std::make_shared<const Bytes>(data.copy()), -1, 0);
    s->readDataWithTimeout(-1, 0);
  }
  void socketDidDisconnect(const std::shared_ptr<CVNSocket>& s, const std::optional<platform::Error>&) override {
    std::lock_guard guard(mutex_);
    std::erase(sockets_, s);
  }
  bool greet = false;

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<CVNSocket>> sockets_;
};

struct SocketServer {
  explicit SocketServer(bool greet) {
    delegate->greet = greet;
    listener = CVNSocket::create(delegate, queue);
    // A null listener tells that listening failed.
    if (!listener->acceptOnInterface("127.0.0.1", 0)) listener.reset();
  }
  ~SocketServer() {
    if (listener) listener->disconnect();
  }
  std::shared_ptr<EchoDelegate> delegate = std::make_shared<EchoDelegate>();
  std::shared_ptr<platform::DispatchQueue> queue = std::make_shared<platform::SerialQueue>("bench.socket.delegate");
  std::shared_ptr<CVNSocket> listener;
};

// Returns a blocking descriptor the caller must close, or -1.
inline int connectTo(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace control_benchmarks
