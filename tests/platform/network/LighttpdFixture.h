/*
 * Constructing the fixture picks a port, writes the served files, the password file and the
 * configuration into a temporary folder, then starts the server and polls until it accepts a
 * connection. Tests check ready() first, build addresses with url() and count requests by
 * rereading the error log, where the configuration sends request heads. The destructor stops the
 * server before the folder member is destroyed.
 */
#pragma once
// A lighttpd on 127.0.0.1 for HTTP client tests: "/basic/" and "/digest/"
// guarded by the realm "Switcher" (user "operator", password "right"),
// "/open/" free, and a log of request heads whose lines can be counted.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include "tests/common/ChildProcess.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace testing_support {

// A port nothing listens on right now.
inline int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays zero from the initialiser, so bind lets the kernel choose a free one and
  // getsockname reads it back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Connects and closes without sending anything, so polling adds no request head to the log that
// tests count.
inline bool acceptsConnections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

inline std::string md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of each byte comes first, so 0xAF becomes "af"; MD5's 16 bytes give 32 digits.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

class LighttpdFixture {
 public:
  LighttpdFixture() : port_(freeLoopbackPort()) {
    const auto root = folder_.path();
    for (const char* sub : {"www/basic", "www/digest", "www/open"}) std::filesystem::create_directories(root / sub);
    for (const char* file : {"www/basic/index.txt", "www/digest/index.txt", "www/open/index.txt"}) {
      std::ofstream(root / file) << "hello";
    }
    std::ofstream(root / "www/open/big.bin") << std::string(2 << 20, 'x');
    // htdigest line: user:realm:md5(user:realm:password).
    std::ofstream(root / "users.htdigest") << "operator:Switcher:" << md5Hex("operator:Switcher:right") << "\n";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the server reads it.
    std::ofstream(root / "lighttpd.conf")
        << "server.document-root = \"" << (root / "www").string() << "\"\n"
        << "server.bind = \"127.0.0.1\"\nserver.port = " << port_ << "\n"
        << "server.errorlog = \"" << (root / "error.log").string() << "\"\n"
        << "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
        // Request heads go to the error log as they arrive (the access log is buffered).
        << "debug.log-request-header = \"enable\"\n"
        << "auth.backend = \"htdigest\"\n"
        << "auth.backend.htdigest.userfile = \"" << (root / "users.htdigest").string() << "\"\n"
        << "auth.require = ( \"/basic/\" => (\"method\" => \"basic\", \"realm\" => \"Switcher\", "
           "\"require\" => \"valid-user\"),\n"
        << "  \"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"Switcher\", \"require\" => \"valid-user\") )\n";
    std::string error;
    // With -D the server stays in the foreground, so the child process started here is the server
    // itself and stop() reaches it.
    server_ = ChildProcess::start({"/usr/sbin/lighttpd", "-D", "-f", (root / "lighttpd.conf").string()}, {}, &error);
    // If the start failed there is nothing to wait for, and ready_ stays false.
    ready_ = server_ && waitForCondition([&] { return acceptsConnections(port_); }, "lighttpd");
  }
  ~LighttpdFixture() {
    if (server_) server_->stop();
  }

  bool ready() const { return ready_; }
  // The path has to begin with a slash, as it is appended straight after the port.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Requests for `path` the server has received.
  std::size_t requestsFor(const std::string& path) const { return linesContaining(" " + path + " HTTP/"); }
  // Lines of the request heads received so far that hold `text`.
  std::size_t linesContaining(const std::string& text) const {
    // Opened anew on each call to see what has been logged since; a log that does not exist yet
    // counts as zero lines.
    std::ifstream log(folder_.path() / "error.log");
    std::size_t count = 0;
    // Adds one per matching line, however often the text occurs in it.
    for (std::string line; std::getline(log, line);) count += line.find(text) != std::string::npos;
    return count;
  }

 private:
  // Declared before the server, so it is destroyed after it and the server's files outlast the
  // process object.
  TemporaryDirectory folder_;
  int port_;
  std::unique_ptr<ChildProcess> server_;
  bool ready_ = false;
};

}  // namespace testing_support
