/*
 * Turns one client line into reply bytes, or into work whose reply is made later. A line goes
 * through the parser and the command map or, when its command word names a playlist line, whole to
 * that command; both ways check that the client may run it. Results and errors then meet in
 * wireReply, which logs refusals and makes the bytes, and deferred work comes back to it when
 * finished. The log excerpt is taken first, because the line may be moved away.
 */
#include "node-standin/server/NodeSession.h"

#include "platform/text/Utf8.h"

namespace standin {
namespace {

constexpr std::size_t kLoggedExcerptBytes = 120;

// A line that starts with the unlock word carries a password, whatever else
// is wrong with it (a bad byte, a wrong case): only the word is logged.
bool carriesPassword(std::string_view line) {
  constexpr std::string_view kUnlock = "unlock";
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.size() < kUnlock.size()) return false;
  for (std::size_t i = 0; i < kUnlock.size(); ++i) {
    // Setting bit 0x20 folds ASCII capitals onto small letters: 'U' is 0x55 and becomes 0x75, 'u'.
    // Just the prefix is compared, so "unlocked" counts too and is left out of the log.
    if ((line[i] | 0x20) != kUnlock[i]) return false;
  }
  return true;
}

// Client text for a log line, valid UTF-8 whatever was sent: control
// characters and ill-formed bytes shown as '?', cut short at a character.
std::string excerpt(std::string_view text) {
  std::string result;
  std::size_t index = 0;
  // The limit is tested where a character starts, so a four-byte character at offset 119 is kept
  // whole and 123 bytes are taken before the dots.
  while (index < text.size() && index < kLoggedExcerptBytes) {
    const platform::Utf8Character character = platform::decodeUtf8(text, index);
    const char32_t code = character.codePoint;
    if (!character.wellFormed || code < 0x20 || code == 0x7F) {
      result.push_back('?');
    } else {
      result.append(text.substr(index, character.length));
    }
    index += character.length;
  }
  if (index < text.size()) result += "...";
  return result;
}

}  // namespace

// The password is looked up once, as the session is made; this start value does not follow a later
// change.
NodeSession::NodeSession(NodeState& node, const CommandMap& commands, std::string peer)
    : node_(node), commands_(commands), peer_(std::move(peer)), authenticated_(!node.password().has_value()) {}

platform::Result<Reply> NodeSession::run(std::string_view line, std::string& commandName) {
  platform::Result<NodeCommand> command = parseNodeCommand(line);
  if (!command) return command.error();
  commandName = command->name;
  const auto entry = commands_.find(command->name);
  if (entry == commands_.end()) {
    return commandError(NodeCommandErrorCode::UnknownCommand, "unknown command");
  }
  // The access level comes from the table entry, so an unknown name is refused as unknown even
  // while the client is locked.
  if (entry->second.access == CommandAccess::Control && !authenticated_) {
    return commandError(NodeCommandErrorCode::Locked, "the client has not unlocked the node");
  }
  CommandContext context{node_, authenticated_, ArgumentReader(command->arguments), command->verbatimArguments};
  return entry->second.run(context);
}

// A command's slow work: run on a worker, its reply made by the session.
class NodeSession::Work final : public DeferredReply {
 public:
  Work(NodeSession& session, std::shared_ptr<ReplyWork> work, std::string shown)
      : session_(session), work_(std::move(work)), shown_(std::move(shown)) {}

  void run(std::stop_token stop) override { work_->run(std::move(stop)); }
  LineReply finish() override { return session_.wireReply(work_->finish(), shown_); }
  PlaylistUse playlistUse() const override { return work_->playlistUse; }

 private:
  NodeSession& session_;  // the server finishes only while the session lives
  std::shared_ptr<ReplyWork> work_;
  std::string shown_;
};

// A line that carries a playlist is handed over whole, unparsed: the
// command reads it, on a worker when it is long.
platform::Result<Reply> NodeSession::runPlaylistLine(const PlaylistLineCommand& command, ClientBuffer line) {
  // Repeats the check in run(), which a playlist line does not pass through. It comes before the
  // line is handed on, so a locked client's playlist never reaches the command.
  if (command.access == CommandAccess::Control && !authenticated_) {
    return commandError(NodeCommandErrorCode::Locked, "the client has not unlocked the node");
  }
  return command.read(node_, std::move(line));
}

LineReply NodeSession::replyToLine(ClientBuffer line) {
  std::string shown = carriesPassword(line) ? "unlock" : excerpt(line);
  const PlaylistLineCommand* playlistLine = playlistLineCommand(commandWord(line));
  std::string commandName;
  platform::Result<Reply> reply =
      playlistLine ? runPlaylistLine(*playlistLine, std::move(line)) : run(line, commandName);
  if (reply) {
    // There are no bytes to send yet. The excerpt travels with the work, since the line is gone
    // when finish() needs it for the log.
    if (auto* work = std::get_if<std::shared_ptr<ReplyWork>>(&reply.value().body)) {
      return {{}, {}, std::make_shared<Work>(*this, std::move(*work), std::move(shown))};
    }
  }
  return wireReply(reply, shown);
}

LineReply NodeSession::wireReply(const platform::Result<Reply>& reply, const std::string& shown) {
  if (!reply) {
    node_.log("client " + peer_ + ": \"" + shown + "\" refused: " + reply.error().localizedDescription);
    return {plainReplyBytes(replyWordFor(reply.error())), {}};
  }
  // A command can succeed and its reply still fail to become bytes; the client then gets the error
  // word, so the line is answered.
  platform::Result<LineReply> bytes = lineReply(reply.value());
  if (!bytes) {
    node_.log("client " + peer_ + ": \"" + shown + "\" has no reply: " + bytes.error().describe());
    return {plainReplyBytes(kErrorWord), {}};
  }
  return std::move(bytes.value());
}

std::string NodeSession::replyToRefusedLine(const std::string& why) {
  node_.log("client " + peer_ + ": " + why);
  return plainReplyBytes(kErrorWord);
}

NodeSessionFactory::NodeSessionFactory(NodeState& node) : node_(node) {
  for (const auto table : {identityCommands(), mediaCommands(), attributeCommands(), playlistCommands(),
                           playbackCommands()}) {
    // emplace keeps an entry already there, so if two tables share a name the earlier one wins.
    // Sessions refer to this map, which stays unchanged after the constructor.
    for (const CommandEntry& entry : table) commands_.emplace(std::string(entry.name), entry);
  }
}

std::unique_ptr<LineSession> NodeSessionFactory::newSession(const std::string& peer) {
  return std::make_unique<NodeSession>(node_, commands_, peer);
}

// Answered from the command word alone, without a session, so it cannot depend on whether the
// client has unlocked.
bool NodeSessionFactory::carriesPlaylist(std::string_view command) const { return commandCarriesPlaylist(command); }

bool NodeSessionFactory::editsPlaylist(std::string_view command) const { return commandEditsPlaylist(command); }

bool NodeSessionFactory::readsPlaylist(std::string_view command) const { return commandReadsPlaylist(command); }

}  // namespace standin
