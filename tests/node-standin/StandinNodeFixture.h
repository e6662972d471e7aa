#pragma once
// A stand-in node served over loopback for the protocol tests: two media
// files probed by a fake (no FFmpeg needed), a manual clock, the node's log
// kept for checks, and TestClient, a client over a real socket.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "node-standin/media/MediaLibrary.h"
#include "node-standin/server/NodeServer.h"
#include "node-standin/server/NodeSession.h"
#include "node-standin/NodeState.h"
#include "platform/dispatch/Clock.h"
#include "platform/plist/PropertyList.h"
#include "tests/common/NodeLineClient.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"

namespace standin {
namespace testing_node {

using namespace std::chrono_literals;
using platform::Value;

constexpr std::size_t kTestLineLimit = 64 * 1024;

using TestClient = testing_support::NodeLineClient;

// The client's address as the node names it in its log.
inline std::string peerName(const TestClient& client) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(client.socket(), reinterpret_cast<sockaddr*>(&address), &length);
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// A slow link keeps the sender's socket small, so the node sends a long reply
// a little at a time. The server runs in this process: its end of the
// client's link is found among this process's sockets and narrowed.
inline bool narrowTheNodesEnd(const TestClient& client) {
  sockaddr_storage clientAddress{};
  socklen_t length = sizeof clientAddress;
  if (::getsockname(client.socket(), reinterpret_cast<sockaddr*>(&clientAddress), &length) != 0) return false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (fd == client.socket() || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
    if (peerLength != length || std::memcmp(&peer, &clientAddress, length) != 0) continue;
    const int bytes = 8192;
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
  }
  return false;
}

inline MediaProbe fakeProbe(const std::filesystem::path& path) {
  MediaProbe probe;
  probe.durationInSeconds = path.filename() == "a.mov" ? 4.0 : 6.0;
  probe.framesPerSecond = 25;
  return probe;
}

// A node over two media files of 4 s and 6 s (probed by a fake, so no FFmpeg
// is needed), listening on 127.0.0.1 with a free port, on a manual clock.
class NodeProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(media_ / "a.mov") << "a";
    std::ofstream(media_ / "b.mov") << "b";
  }

  void startNode(std::optional<std::string> password = std::nullopt,
                 NodeServer::Options serverOptions = {.maxLineBytes = kTestLineLimit}) {
    MediaLibrary::Options options;
    options.prober = prober_;
    options.log = [this](const std::string& line) { keepLogLine(line); };
    library_.emplace(std::vector<std::filesystem::path>{media_.path()}, options);
    NodeState::Settings settings{{"NODE-ID", "Studio A"}, std::move(password), thumbnail_,
                                 [this](const std::string& line) { keepLogLine(line); },
                                 {},
                                 attributes_,
                                 [this] {
                                   const std::lock_guard lock(logMutex_);
                                   return outputFailure_;
                                 }};
    node_.emplace(std::move(settings), *library_);
    sessions_.emplace(*node_);
    LineSessionFactory& served = servedSessions_ ? *servedSessions_ : *sessions_;
    server_.emplace(served, serverOptions, [this](const std::string& line) { keepLogLine(line); });
    const platform::Status started = server_->start("127.0.0.1", 0);
    ASSERT_TRUE(started.ok()) << started.error().describe();
    ASSERT_NE(server_->port(), 0);
  }

  // What the node and its server logged so far.
  std::vector<std::string> logLines() const {
    const std::lock_guard lock(logMutex_);
    return logLines_;
  }

  // Waits (a real-time guard) until the log holds a line with `text`.
  bool logged(const std::string& text) const {
    return testing_support::waitForCondition(
        [&] {
          const std::vector<std::string> lines = logLines();
          return std::any_of(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
        },
        "the log line \"" + text + "\"");
  }

  std::string folderID() const { return library_->folders().front().uniqueID(); }
  std::string itemID(const char* name) const {
    return library_->findItemAtPath((media_.path() / name).string())->item->uniqueID;
  }

  // Two clips as a client sends them: one property-list text over many lines.
  std::string clipsText() const {
    auto clip = [&](const char* playbackID, const char* name, const char* endBehaviour) {
      return Value(platform::Dictionary{
          {"clipInfoPlaybackUniqueID", Value(playbackID)},
          {"clipInfoMediaFolderUniqueID", Value(folderID())},
          {"clipInfoMediaItemUniqueID", Value(itemID(name))},
          {"clipInfoAttributes", Value(platform::Dictionary{{"Clip End Behaviour", Value(endBehaviour)}})},
          {"clipInfoHasInPoint", Value(true)},
          {"clipInfoInPointInSeconds", Value(1.0)},
          {"clipInfoHasOutPoint", Value(false)},
          {"clipInfoOutPointInSeconds", Value(0.0)},
      });
    };
    return platform::writePropertyList(
               Value(platform::Array{clip("P1", "a.mov", "Chain"), clip("P2", "b.mov", "Normal")}))
        .value();
  }

  void setOutputFailure(std::string reason) {
    const std::lock_guard lock(logMutex_);
    outputFailure_ = std::move(reason);
  }

  void keepLogLine(const std::string& line) {
    const std::lock_guard lock(logMutex_);
    logLines_.push_back(line);
  }

  mutable std::mutex logMutex_;
  std::vector<std::string> logLines_;
  platform::ManualClock clock_;
  platform::ScopedClockOverride override_{clock_};
  testing_support::TemporaryDirectory media_;
  std::shared_ptr<const ClipAttributeList> attributes_;  // none: the playout's own
  std::optional<std::string> outputFailure_;             // what the node's output reports; under logMutex_
  MediaProber prober_ = fakeProbe;
  // Thumbnails: two bytes of TIFF and the position's whole seconds.
  ThumbnailFunction thumbnail_ = [](const std::filesystem::path&, double seconds,
                                    std::stop_token) -> platform::Result<platform::Data> {
    return platform::Data{'I', 'I', static_cast<std::uint8_t>(seconds)};
  };
  std::optional<MediaLibrary> library_;
  std::optional<NodeState> node_;
  std::optional<NodeSessionFactory> sessions_;
  LineSessionFactory* servedSessions_ = nullptr;  // what the server serves instead of sessions_ (not owned)
  std::optional<NodeServer> server_;  // declared last: stops first
};

}  // namespace testing_node
}  // namespace standin
