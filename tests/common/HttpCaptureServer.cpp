/*
 * Runs a python3 peer as a child process joined by two pipes and turns the lines it prints into
 * captured requests. start() reads the first line itself to learn the base URL, then hands the
 * same line reader to a thread that parses one JSON record per line until the peer's output ends.
 * That thread and the public accessors share requests_ under mutex_. Shutdown depends on order:
 * closing the peer's input ends it, and its exit ends the thread's input.
 */
#include "tests/common/HttpCaptureServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/plist/Base64.h"
#include "platform/text/AsciiCase.h"
#include "tests/common/RunLoopWait.h"

namespace testing_support {
namespace {

// Lines from a descriptor, read in blocks: the records carry whole bodies in
// Base64, and a read per byte made the reader cost more than the server.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line (without the newline); false at end of input.
  bool next(std::string& line) {
    for (;;) {
      if (const std::size_t end = pending_.find('\n', scanned_); end != std::string::npos) {
        line.assign(pending_, 0, end);
        // What follows the newline has not been searched yet, so the scan starts again from 0.
        pending_.erase(0, end + 1);
        scanned_ = 0;
        return true;
      }
      scanned_ = pending_.size();
      char block[65536];
      const ssize_t got = read(fd_, block, sizeof block);
      // At end of input or on a read error, leftover bytes without a newline are returned as a
      // last line; the call after that returns false.
      if (got <= 0) {
        line.swap(pending_);
        pending_.clear();
        scanned_ = 0;
        return !line.empty();
      }
      pending_.append(block, static_cast<std::size_t>(got));
    }
  }

  int fd() const { return fd_; }

 private:
  int fd_;
  std::string pending_;
  // No newline lies in the first scanned_ bytes of pending_, so a long record arriving in many
  // blocks is searched once, not again for each block.
  std::size_t scanned_ = 0;
};

}  // namespace

std::string CapturedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (platform::asciiEqualsIgnoringCase(key, name)) return value;
  }
  return {};
}

bool CapturedRequest::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& entry) { return platform::asciiEqualsIgnoringCase(entry.first, name); });
}

HttpCaptureServer::HttpCaptureServer(const std::string& script, const std::optional<TlsIdentity>& tls) {
  std::vector<std::string> arguments = {script};
  if (tls) arguments.insert(arguments.end(), {tls->certificateFile, tls->keyFile});
  start(std::string(VZ_TEST_SUPPORT_DIR) + "/http_capture_server.py", arguments);
}

HttpCaptureServer::HttpCaptureServer(const std::string& peerScript, const std::vector<std::string>& arguments) {
  start(peerScript, arguments);
}

void HttpCaptureServer::start(const std::string& peerScript, const std::vector<std::string>& arguments) {
  int toChild[2];
  int fromChild[2];
  if (pipe(toChild) != 0) return;
  if (pipe(fromChild) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return;
  }
  // These pointers borrow from peerScript and arguments, which stay alive until the child has
  // called execvp.
  std::vector<const char*> argv = {"python3", peerScript.c_str()};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    // The child must drop its copy of toChild[1]: holding a write end of its own input, it would
    // never see that input close.
    close(toChild[0]);
    close(toChild[1]);
    close(fromChild[0]);
    close(fromChild[1]);
    execvp("python3", const_cast<char* const*>(argv.data()));
    // Reached only when execvp fails; _exit leaves without running the exit handlers or flushing
    // the stream buffers copied from the test process.
    _exit(127);
  }
  close(toChild[0]);
  // With this write end still open here, the reader thread would never reach end of input, and the
  // destructor's join would hang.
  close(fromChild[1]);
  stdinFd_ = toChild[1];
  // Shared with the thread because reading the first line may already have pulled later records
  // into its buffer.
  auto lines = std::make_shared<LineReader>(fromChild[0]);
  std::string line;
  if (pid_ > 0 && lines->next(line) && line.rfind("listening on ", 0) == 0) {
    baseUrl_ = line.substr(13);
  }
  reader_ = std::thread([this, lines] {
    std::string record;
    while (lines->next(record)) addRecord(record);
    close(lines->fd());
  });
}

HttpCaptureServer::~HttpCaptureServer() {
  if (stdinFd_ >= 0) close(stdinFd_);  // the server ends when its input closes
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (reader_.joinable()) reader_.join();
}

void HttpCaptureServer::addRecord(const std::string& line) {
  const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
  // Parsing runs with exceptions off, so a line that is not JSON is dropped here.
  if (record.is_discarded()) return;
  CapturedRequest request;
  request.method = record.value("method", "");
  request.path = record.value("path", "");
  request.query = record.value("query", "");
  for (const auto& header : record.value("headers", nlohmann::json::array())) {
    request.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
  }
  if (auto bytes = platform::base64Decode(record.value("body", ""))) request.body.assign(bytes->begin(), bytes->end());
  // Taken only once the request is complete, so waiting tests are not held up by parsing and
  // decoding.
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

std::vector<CapturedRequest> HttpCaptureServer::requests() const {
  std::lock_guard lock(mutex_);
  // A copy, so the caller can walk it while the thread goes on appending.
  return requests_;
}

std::size_t HttpCaptureServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool HttpCaptureServer::waitForRequests(std::size_t count) const {
  return waitForCondition([&] { return requestCount() >= count; }, "captured requests");
}

}  // namespace testing_support
