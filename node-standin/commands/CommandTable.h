#pragma once
// The commands a node answers, grouped by area: each area's file gives a
// table of command words, whether the command needs an unlocked client, and
// the function that answers it. NodeSession joins the tables and dispatches.
//
// Command functions run on the server thread; they read their arguments from
// the context and answer a reply or an Error (refusals become "ERROR" or
// "LOCKED" in NodeReply). One that decodes, lists or probes answers
// Reply::after: that work runs on a worker, off the server thread. A command
// whose line carries a playlist is a PlaylistLineCommand: its line is handed
// over whole, unparsed, and read on a worker.

#include <cstddef>
#include <span>
#include <string_view>

#include "node-standin/server/CommandLine.h"
#include "node-standin/server/NodeReply.h"
#include "node-standin/NodeState.h"

namespace standin {

struct CommandContext {
  NodeState& node;
  bool& authenticated;  // this client's lock state
  ArgumentReader arguments;
  std::string_view verbatimArguments;  // NodeCommand::verbatimArguments
};

enum class CommandAccess {
  Query = 1,    // any client
  Control = 2,  // only a client that unlocked the node
};

using CommandFunction = platform::Result<Reply> (*)(CommandContext& context);

// `read`: the reply to the whole line (the command word first; its text not
// yet checked).
struct PlaylistLineCommand {
  std::string_view name;
  CommandAccess access;
  platform::Result<Reply> (*read)(NodeState& node, ClientBuffer line);
};

struct CommandEntry {
  std::string_view name;
  CommandAccess access;
  CommandFunction run;
};

std::span<const CommandEntry> identityCommands();   // version, name, ID, lock, unlock, slave mode
std::span<const CommandEntry> mediaCommands();      // "fm..."
std::span<const CommandEntry> attributeCommands();  // "at..."
std::span<const CommandEntry> playlistCommands();   // "pl..."
std::span<const CommandEntry> playbackCommands();   // "pb..."

// The command that carries a whole playlist ("pladditems"), so its line may
// be far longer than others; null for any other.
const PlaylistLineCommand* playlistLineCommand(std::string_view command);
bool commandCarriesPlaylist(std::string_view command);
// The commands that change the playlist ("plclearall", "pladditems", ...).
bool commandEditsPlaylist(std::string_view command);
// The command whose reply is the whole playlist ("plplaylist").
bool commandReadsPlaylist(std::string_view command);

// The clips a playlist holds at most. A line's bytes do not bound what its
// clips cost (an empty dictionary is 7 bytes and becomes a clip of about
// 1 KB; a clip of a listed file holds 5 to 7 KB), so the count does: more
// than a 64 MiB line carries of the application's rows (1.1 to 1.4 KB each).
inline constexpr std::size_t kMaxPlaylistClips = 65536;

// Shared by the command files: a refusal for bad arguments, the check that
// no argument is left over, and the reply to an action: "OK" or its error.
platform::Error badArguments(std::string_view command);
bool noMoreArguments(CommandContext& context);
platform::Result<Reply> replyFor(const platform::Status& status);

}  // namespace standin
