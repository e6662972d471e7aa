#pragma once
// The graphics scripting channel: a Unix-domain stream socket in the user's
// runtime folder, "$XDG_RUNTIME_DIR/<bundle name>/graphics-scripting.sock"
// (folder 0700, socket 0600; a stale socket is replaced, a live one is left
// to its owner). Each connection sends command lines and gets one answer per
// line (GraphicsScriptingCommands.h), answered on the handler queue.
//
// Limits: a line over 4 KiB closes its connection; at most 16 connections: at
// the cap, the one whose last whole line (or acceptance) lies furthest back
// is closed to make room, so peers trickling bytes cannot keep scripts out; a
// connection idle for 60 s is closed; a peer running as another user is
// closed at once.
//
// Sockets run on their own strands and tell this object on its own strand.
// Made with create(); the target must outlive the channel.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "control/sockets/CVNSocket.h"
#include "control/sockets/CVNSocketDelegate.h"
#include "graphics/projects/scripting/GraphicsScriptingCommands.h"
#include "platform/Error.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/StrandQueue.h"

namespace graphics::projects {

inline constexpr std::size_t kScriptingMaximumLineBytes = 4096;
inline constexpr std::size_t kScriptingMaximumConnections = 16;
inline constexpr double kScriptingIdleSeconds = 60;

// The channel's socket path; none without XDG_RUNTIME_DIR or a bundle name.
std::optional<std::filesystem::path> graphicsScriptingSocketPath(const std::string& bundleName);

class GraphicsScriptingChannel : public control::CVNSocketDelegate,
                                 public std::enable_shared_from_this<GraphicsScriptingChannel> {
 public:
  // `handlerQueue` runs the target's handlers (the main queue in programs).
  static std::shared_ptr<GraphicsScriptingChannel> create(GraphicsScriptingTarget& target,
                                                          platform::DispatchQueue& handlerQueue);
  ~GraphicsScriptingChannel() override;

  // Makes the folder and listens at `socketPath`.
  platform::Status open(const std::filesystem::path& socketPath);
  void close();
  std::size_t connectionCount() const;

  void socketDidAcceptNewSocket(const std::shared_ptr<control::CVNSocket>& listener,
                                const std::shared_ptr<control::CVNSocket>& newSocket) override;
  void socketDidReadData(const std::shared_ptr<control::CVNSocket>& socket, const control::CVNSocketData& data,
                         std::int64_t tag) override;
  void socketDidDisconnect(const std::shared_ptr<control::CVNSocket>& socket,
                           const std::optional<platform::Error>& error) override;

 private:
  GraphicsScriptingChannel(GraphicsScriptingTarget& target, platform::DispatchQueue& handlerQueue);
  void readNextLine(const std::shared_ptr<control::CVNSocket>& socket);

  GraphicsScriptingTarget& target_;
  platform::DispatchQueue& handlerQueue_;
  std::shared_ptr<platform::StrandQueue> queue_;
  std::shared_ptr<control::CVNSocket> listener_;
  mutable std::mutex connectionsMutex_;
  // Each open connection and when it last sent a whole line (or was accepted); guarded by connectionsMutex_.
  std::map<std::shared_ptr<control::CVNSocket>, platform::Clock::TimePoint> connections_;
};

}  // namespace graphics::projects
