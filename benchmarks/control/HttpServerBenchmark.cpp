// The HTTP server against lighttpd, in the same run: ab (one request per
// connection, 8 and 64 at a time) fetching 1 KiB from a CVNWebServer route and the
// same 1 KiB file from lighttpd on loopback; and TLS handshakes per second
// with openssl s_time -new against the server and against openssl s_server.
// The counter "requests_per_second" (or "handshakes_per_second") compares.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "benchmarks/BenchmarkSupport.h"
#include "control/http/CVNWebServer.h"
#include "tests/common/ChildProcess.h"

namespace {

using control::CVNWebConnection;
using control::CVNWebServer;
using testing_support::ChildProcess;

// The total for one ab run, shared by its clients: 800 requests each at 8 clients and 100 each at
// 64.
constexpr int kRequests = 6400;
// Both servers send this same string, one from memory and one from a file, so the response bodies
// are equal in size.
const std::string kKilobyte(1024, 'k');

class KilobyteConnection : public CVNWebConnection {
 public:
  // The path is compared without its leading slash, so the URL's "/kb" has to arrive here as "kb".
  bool respondsToMethod(const std::string& method, const std::string& path) override {
    return method == "GET" && path == "kb";
  }
  std::optional<std::string> responseForMethod(const std::string&, const std::string&) override { return kKilobyte; }
};

// Leaves the port at zero when binding, so the kernel picks an unused one, and reads the choice
// back with getsockname. The socket is closed before returning so that the server can bind the
// same number.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Tries one loopback connect and closes it at once. Success shows that something is listening on
// the port, not that it speaks the right protocol.
bool answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return up;
}

// Tries up to 200 times with 25 ms between, which gives a server about 5 s to start. Returns false
// when that time runs out.
bool waitUntilAnswering(int port) {
  for (int i = 0; i < 200; ++i) {
    if (answers(port)) return true;
    ::usleep(25000);  // a server process starting, not this process's work
  }
  return false;
}

// Returns everything the command printed, with its error output mixed in so that a failure's
// message reaches the benchmark report. The exit status is not passed on, so callers judge success
// by the text. An empty string comes back if the pipe cannot be opened.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The figure after `label` in a tool's report.
std::optional<double> figureAfter(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  // strtod skips the spaces that pad the report's columns and stops at the unit, so "Requests per
  // second:   5120.50 [#/sec]" gives 5120.5. It gives 0 when no number follows the label.
  return std::strtod(text.c_str() + at + label.size(), nullptr);
}

// The argument is how many requests are under way at once. A server that
// stalls fails the run after ab's 10 s time-out rather than hanging it.
void measureRequests(benchmark::State& state, const std::string& url) {
  std::optional<double> rate;
  for (auto _ : state) {
    const std::string report =
        run("ab -q -s 10 -n " + std::to_string(kRequests) + " -c " + std::to_string(state.range(0)) + " " + url);
    rate = figureAfter(report, "Requests per second:");
    // ab adds the "Non-2xx responses" line only when there were some, so its presence means the
    // server answered with errors, however fast. The whole report becomes the error message.
    if (!rate || report.find("Non-2xx responses") != std::string::npos) state.SkipWithError(report.c_str());
  }
  if (rate) state.counters["requests_per_second"] = *rate;
}

// The -new option makes s_time negotiate a new session for each connection, so no handshake is
// shortened by resuming an earlier one.
void measureHandshakes(benchmark::State& state, int port) {
  std::optional<double> rate;
  for (auto _ : state) {
    const std::string report =
        run("openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " -new -time 3");
    // "N connections in T real seconds"
    const auto at = report.find(" connections in ");
    // Without the phrase there is no figure to read, so the report itself becomes the error
    // message and the loop ends.
    if (at == std::string::npos) {
      state.SkipWithError(report.c_str());
      break;
    }
    // Goes back to the start of the line that holds the match. If the match is on the first line,
    // rfind returns npos, and adding 1 wraps it to 0, the start of the report.
    const double count = std::strtod(report.c_str() + report.rfind('\n', at) + 1, nullptr);
    const double seconds = std::strtod(report.c_str() + at + 16, nullptr);
    if (seconds > 0) rate = count / seconds;
  }
  if (rate) state.counters["handshakes_per_second"] = *rate;
}

// A certificate and key made by openssl for this run.
struct Identity {
  // The servers are given paths into this folder, so an Identity has to live as long as the server
  // using it. Both callers declare it first, and so it is destroyed last.
  bench::TemporaryFolder folder{"http-bench"};
  bool make() {
    const std::string dir = folder.path().string();
    // The -nodes option leaves the key without a passphrase, so a server can load it unattended.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost -keyout " +
        dir + "/key.pem -out " + dir + "/cert.pem");
    std::filesystem::create_directory(folder.path() / "resources");
    std::error_code error;
    // The certificate is copied under this name into the folder the server's bundle is opened on.
    // The copy is also the check on openssl: if it wrote no certificate, the copy fails and make
    // returns false.
    std::filesystem::copy_file(folder.path() / "cert.pem", folder.path() / "resources" / "SSLCertificate.cer", error);
    ::chmod((folder.path() / "key.pem").c_str(), 0600);
    return !error;
  }
};

// A null identity gives plain HTTP. Everything is configured before start is called, and a failed
// start returns null, which callers must test.
std::shared_ptr<CVNWebServer> startServer(int port, Identity* identity) {
  auto server = CVNWebServer::create(port);
  server->setConnectionClass<KilobyteConnection>();
  if (identity) {
    server->setIsSSL(true);
    server->setBundle(std::make_shared<platform::Bundle>(identity->folder.path() / "resources"));
    server->setPrivateKeyPath(identity->folder.path() / "key.pem");
  }
  return server->start() ? server : nullptr;
}

void BM_Requests_CVNWebServer(benchmark::State& state) {
  const int port = freePort();
  auto server = startServer(port, nullptr);
  if (!server) return state.SkipWithError("server did not start");
  measureRequests(state, "http://127.0.0.1:" + std::to_string(port) + "/kb");
  server->stop();
}

void BM_Requests_Lighttpd(benchmark::State& state) {
  bench::TemporaryFolder folder("lighttpd-bench");
  const int port = freePort();
  // Both streams are temporaries that close at the end of their statements, so the files are
  // complete on disk before lighttpd is started.
  std::ofstream(folder.path() / "kb") << kKilobyte;
  std::ofstream(folder.path() / "lighttpd.conf") << "server.document-root = \"" << folder.path().string()
                                                 << "\"\nserver.bind = \"127.0.0.1\"\nserver.port = " << port << "\n";
  std::string error;
  // The -D option keeps lighttpd in the foreground, so the child process held here is the server
  // itself and not a parent that has already exited.
  auto lighttpd = ChildProcess::start({"/usr/sbin/lighttpd", "-D", "-f", (folder.path() / "lighttpd.conf").string()}, {}, &error);
  // Starting the process does not mean it is listening yet, so ab must not run before a connect
  // has succeeded.
  if (!lighttpd || !waitUntilAnswering(port)) return state.SkipWithError("lighttpd did not start");
  measureRequests(state, "http://127.0.0.1:" + std::to_string(port) + "/kb");
}

void BM_Handshakes_CVNWebServer(benchmark::State& state) {
  Identity identity;
  if (!identity.make()) return state.SkipWithError("no certificate");
  const int port = freePort();
  auto server = startServer(port, &identity);
  if (!server) return state.SkipWithError("server did not start");
  measureHandshakes(state, port);
  server->stop();
}

void BM_Handshakes_OpensslServer(benchmark::State& state) {
  Identity identity;
  if (!identity.make()) return state.SkipWithError("no certificate");
  const int port = freePort();
  const std::string dir = identity.folder.path().string();
  std::string error;
  // The -www option makes s_server answer requests with a status page, and -quiet stops it
  // printing details of each session.
  auto server = ChildProcess::start({"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                     "-cert", dir + "/cert.pem", "-key", dir + "/key.pem", "-www", "-quiet"},
                                    {}, &error);
  if (!server || !waitUntilAnswering(port)) return state.SkipWithError("openssl s_server did not start");
  measureHandshakes(state, port);
}

// Arg is the number of simultaneous clients handed to ab. One iteration is enough, as it already
// covers all 6400 requests.
BENCHMARK(BM_Requests_CVNWebServer)->Arg(8)->Arg(64)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Requests_Lighttpd)->Arg(8)->Arg(64)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Handshakes_CVNWebServer)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Handshakes_OpensslServer)->Iterations(1)->UseRealTime();

}  // namespace
