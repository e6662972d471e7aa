// Identity and access: "version", "nodeuniqueid", "nodename", "lock",
// "unlock PASSWORD" and "setslavemode 0|1".

#include "node-standin/commands/CommandTable.h"

namespace standin {
namespace {

platform::Result<Reply> version(CommandContext&) { return Reply::text(kNodeProtocolVersion); }

platform::Result<Reply> nodeUniqueID(CommandContext& context) {
  return Reply::text(context.node.identity().uniqueID);
}

platform::Result<Reply> nodeName(CommandContext& context) { return Reply::text(context.node.identity().name); }

// Clears the flag of the calling client alone, through the reference in its context; the node
// itself holds no lock here, and locking twice is harmless.
platform::Result<Reply> lock(CommandContext& context) {
  context.authenticated = false;
  return Reply::ok();
}

// The password is the rest of the line as sent, blanks included. Without a
// node password any text unlocks (an empty one too).
platform::Result<Reply> unlock(CommandContext& context) {
  const std::string_view given = context.verbatimArguments;
  const std::optional<std::string>& password = context.node.password();
  if (password && given != *password) {
    // A failed attempt also locks a client that was unlocked before, so a wrong password never
    // leaves earlier access standing.
    context.authenticated = false;
    return commandError(NodeCommandErrorCode::Refused, "wrong password");
  }
  context.authenticated = true;
  return Reply::ok();
}

platform::Result<Reply> setSlaveMode(CommandContext& context) {
  const std::optional<std::string_view> word = context.arguments.word();
  // A missing word and one that parseFlag refuses both end up as nullopt, so the single check
  // below covers them; the mode changes only once the whole line has passed.
  const std::optional<bool> on = word ? parseFlag(*word) : std::nullopt;
  if (!on || !noMoreArguments(context)) return badArguments("setslavemode");
  context.node.setSlaveMode(*on);
  return Reply::ok();
}

// "unlock" has to be a Query: as a Control command it would demand the very access it grants.
constexpr CommandEntry kIdentityCommands[] = {
    {"version", CommandAccess::Query, version},
    {"nodeuniqueid", CommandAccess::Query, nodeUniqueID},
    {"nodename", CommandAccess::Query, nodeName},
    {"lock", CommandAccess::Query, lock},
    {"unlock", CommandAccess::Query, unlock},
    {"setslavemode", CommandAccess::Control, setSlaveMode},
};

}  // namespace

std::span<const CommandEntry> identityCommands() { return kIdentityCommands; }

platform::Error badArguments(std::string_view command) {
  return commandError(NodeCommandErrorCode::BadArguments, "bad arguments for " + std::string(command));
}

// Looks at what the reader has not yet consumed, so call it after taking the expected words: in
// "setslavemode 1 x" the "x" is left over and the command is refused.
bool noMoreArguments(CommandContext& context) { return context.arguments.atEnd(); }

platform::Result<Reply> replyFor(const platform::Status& status) {
  if (!status) return status.error();
  return Reply::ok();
}

}  // namespace standin
