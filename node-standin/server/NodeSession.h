#pragma once
// NodeSession: one client of the node. It parses each command line, checks
// that control commands come from a client that unlocked the node, runs the
// command and turns the result into its reply (NodeReply). Refusals are
// logged with the command (passwords left out) and answered "ERROR" or
// "LOCKED"; the link stays open. A command whose reply waits for slow work
// hands the work to the server (DeferredReply), which finishes it here. A
// line that carries a playlist is not parsed here: the command takes it
// whole (PlaylistLineCommand).
//
// A client starts unlocked when the node has no password, locked otherwise.
//
// NodeSessions: created by NodeSessionFactory for the server, one per
// client; server thread only. The factory borrows the node state, which
// outlives the server.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "node-standin/commands/CommandTable.h"
#include "node-standin/server/LineSession.h"
#include "node-standin/NodeState.h"

namespace standin {

class NodeSession final : public LineSession {
 public:
  using CommandMap = std::map<std::string, CommandEntry, std::less<>>;

  NodeSession(NodeState& node, const CommandMap& commands, std::string peer);

  LineReply replyToLine(ClientBuffer line) override;
  std::string replyToRefusedLine(const std::string& why) override;

  bool isAuthenticated() const { return authenticated_; }

 private:
  class Work;

  platform::Result<Reply> run(std::string_view line, std::string& commandName);
  platform::Result<Reply> runPlaylistLine(const PlaylistLineCommand& command, ClientBuffer line);
  // `shown`: the command as the log may quote it.
  LineReply wireReply(const platform::Result<Reply>& reply, const std::string& shown);

  NodeState& node_;              // not owned; outlives the session
  const CommandMap& commands_;   // owned by the factory, which outlives the session
  std::string peer_;
  bool authenticated_;
};

class NodeSessionFactory final : public LineSessionFactory {
 public:
  explicit NodeSessionFactory(NodeState& node);  // node: not owned, outlives the factory

  std::unique_ptr<LineSession> newSession(const std::string& peer) override;
  bool carriesPlaylist(std::string_view command) const override;
  bool editsPlaylist(std::string_view command) const override;
  bool readsPlaylist(std::string_view command) const override;

 private:
  NodeState& node_;
  NodeSession::CommandMap commands_;
};

}  // namespace standin
