#pragma once
// Starting a web server on a free loopback port, and plain blocking clients
// of it (header only).

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "control/http/CVNWebServer.h"

namespace control_testing {

// A port free right now on ::1 (the server listens on both families).
inline int freePort() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin6_port);
}

// Starts the server on a free port and answers it, or 0. Another test may take
// a probed port before the server listens on it (or on its other family), so a
// few ports are tried.
inline int startOnAFreePort(control::CVNWebServer& server) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int port = freePort();
    server.setPort(port);
    if (server.start()) return port;
  }
  return 0;
}

// A blocking TCP connection to 127.0.0.1:`port`, or -1.
inline int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace control_testing
