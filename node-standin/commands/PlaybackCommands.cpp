// Transport and status: "pbstatus", "pbinitialize", "pbclose", "pbplay",
// "pbstartscheduler", "pbplayitem", "pbcue", "pbcueitem", "pbpause",
// "pbstop", "pbstopscheduler", "pbskiptonext" and "pbscrubtotime". The
// stand-in runs no schedules, so the scheduler commands act on the playlist
// (start is play, stop is stop).

#include "node-standin/commands/CommandTable.h"

namespace standin {
namespace {

using platform::Value;

// Chrono will not convert to a coarser integer tick by itself, so the cast is spelled out. It cuts
// toward zero instead of rounding: 1.2345678 s becomes 1.234567 s.
platform::Date dateOf(platform::Clock::WallTime time) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(time);
}

platform::Result<Reply> status(CommandContext& context) {
  // The playback fields all come from this one snapshot, not from separate calls to the model. The
  // authentication, slave mode, output failure and current time are read beside it, so they may
  // belong to a slightly later moment.
  const PlaybackSnapshot snapshot = context.node.playback().snapshot();
  platform::Array locked;
  for (const std::string& id : snapshot.lockedClips) locked.emplace_back(id);
  platform::Dictionary reply{
      {"status", Value(statusWord(snapshot.status))},
      {"playlistUniqueID", Value(snapshot.playlistUniqueID)},
      {"clipPlaybackUniqueID", Value(snapshot.clipPlaybackUniqueID)},
      {"position", Value(snapshot.position)},
      {"loopMode", Value(snapshot.loopMode)},
      {"chainMode", Value(snapshot.chainMode)},
      {"cueMode", Value(snapshot.cueMode)},
      {"lockedClips", Value(std::move(locked))},
      {"currentDateTime", Value(dateOf(platform::Clock::current().wallNow()))},
      {"schedulerDelayInSeconds", Value(0.0)},
      {"isAuthenticated", Value(context.authenticated)},
      {"slaveMode", Value(context.node.slaveMode())},
      {"lastCommandTimeStamp", Value(dateOf(snapshot.lastCommandTime))},
  };
  // Only once the output failed: clients that poll see it as operators must.
  if (std::optional<std::string> failure = context.node.outputFailure()) reply["outputFailure"] = Value(*failure);
  return Reply::propertyList(Value(std::move(reply)));
}

platform::Result<Reply> initialize(CommandContext& context) {
  context.node.playback().initialize();
  return Reply::ok();
}

platform::Result<Reply> close(CommandContext& context) {
  context.node.playback().close();
  return Reply::ok();
}

platform::Result<Reply> resume(CommandContext& context) {
  // "pbstartscheduler" lands here too, so it takes no arguments either.
  if (!noMoreArguments(context)) return badArguments("pbplay");
  return replyFor(context.node.playback().resume());
}

// "[PLAYBACK_ID [SECONDS]]", seconds as "%f" or "%lu".
struct ClipArguments {
  // No value means the line named no clip. That is handed on as it is, and the model decides which
  // clip is meant.
  std::optional<std::string> playbackUniqueID;
  // In seconds. It can only be given behind an ID, since the words are read by position.
  double offset = 0;
};

// The first word is the ID whatever it looks like: "abc 12.5" gives abc at 12.5 s, "abc" gives abc
// at 0, and "12.5" alone is a clip with the ID "12.5". An empty line is valid and leaves both
// defaults. A second word that is no number, or a third word, refuses the whole line, so no caller
// acts on half of it.
platform::Result<ClipArguments> clipArguments(CommandContext& context, std::string_view command) {
  ClipArguments result;
  if (const std::optional<std::string_view> id = context.arguments.word()) {
    // word() gives only a view, so the ID is copied and the result does not depend on the text
    // behind it.
    result.playbackUniqueID = std::string(*id);
    if (const std::optional<std::string_view> offset = context.arguments.word()) {
      const std::optional<double> seconds = parseSeconds(*offset);
      if (!seconds) return badArguments(command);
      result.offset = *seconds;
    }
  }
  if (!noMoreArguments(context)) return badArguments(command);
  return result;
}

platform::Result<Reply> playItem(CommandContext& context) {
  platform::Result<ClipArguments> clip = clipArguments(context, "pbplayitem");
  if (!clip) return clip.error();
  return replyFor(context.node.playback().playItem(clip->playbackUniqueID, clip->offset));
}

platform::Result<Reply> cue(CommandContext& context) {
  if (!noMoreArguments(context)) return badArguments("pbcue");
  // The same call that "pbcueitem" makes when it is sent without arguments.
  return replyFor(context.node.playback().cueItem(std::nullopt, 0));
}

platform::Result<Reply> cueItem(CommandContext& context) {
  platform::Result<ClipArguments> clip = clipArguments(context, "pbcueitem");
  if (!clip) return clip.error();
  return replyFor(context.node.playback().cueItem(clip->playbackUniqueID, clip->offset));
}

platform::Result<Reply> pause(CommandContext& context) { return replyFor(context.node.playback().pause()); }

platform::Result<Reply> stop(CommandContext& context) { return replyFor(context.node.playback().stop()); }

platform::Result<Reply> skipToNext(CommandContext& context) {
  return replyFor(context.node.playback().skipToNext());
}

platform::Result<Reply> scrubToTime(CommandContext& context) {
  const std::optional<std::string_view> text = context.arguments.word();
  // A missing word and an unreadable one both end as no value, so the single test below refuses
  // either.
  const std::optional<double> seconds = text ? parseSeconds(*text) : std::nullopt;
  // The time has to be taken off the line before the check for leftovers, which would otherwise
  // count it as one.
  if (!seconds || !noMoreArguments(context)) return badArguments("pbscrubtotime");
  return replyFor(context.node.playback().scrubToTime(*seconds));
}

// Each row ties a name to its access and handler. "pbstatus" alone is a Query, as its handler only
// reads; a new command that changes the playback belongs under Control. Names that mean the same
// share a handler, so a change to resume or stop changes both of its commands.
constexpr CommandEntry kPlaybackCommands[] = {
    {"pbstatus", CommandAccess::Query, status},
    {"pbinitialize", CommandAccess::Control, initialize},
    {"pbclose", CommandAccess::Control, close},
    {"pbplay", CommandAccess::Control, resume},
    {"pbstartscheduler", CommandAccess::Control, resume},
    {"pbplayitem", CommandAccess::Control, playItem},
    {"pbcue", CommandAccess::Control, cue},
    {"pbcueitem", CommandAccess::Control, cueItem},
    {"pbpause", CommandAccess::Control, pause},
    {"pbstop", CommandAccess::Control, stop},
    {"pbstopscheduler", CommandAccess::Control, stop},
    {"pbskiptonext", CommandAccess::Control, skipToNext},
    {"pbscrubtotime", CommandAccess::Control, scrubToTime},
};

}  // namespace

// The span points into an array of static storage, so callers may keep it, and its length follows
// the table when a row is added.
std::span<const CommandEntry> playbackCommands() { return kPlaybackCommands; }

}  // namespace standin
