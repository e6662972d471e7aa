// The playlist: "plplaylist", "pllastchangenumber", "plclearall",
// "plsetuniqueid", "plsetloopmode", "plsetchainmode", "plsetcuemode",
// "pladditems", "pladditem", "plinsertitematindex", "plreplaceitematindex",
// "plremoveitematindex" and "plclearschedule". Clips arrive as XML property
// lists that span several lines of the one command line.
//
// A long playlist is read and written on a worker, off the port's thread:
// a "pladditems" line past kLongListBytes is checked and its clips made
// there, from the line and the media library alone, and the port's thread
// appends them in one step (an edit, PlaylistUse::Edits); a playlist of
// kLongPlaylistClips or more that changed since it was last asked for is
// made into its reply there, the server applying no edit meanwhile
// (PlaylistUse::Reads).
//
// A playlist holds at most kMaxPlaylistClips: a line whose clips would take
// it past that is refused before they are made, and nothing of it is added.

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "node-standin/media/ClipInfo.h"
#include "node-standin/commands/CommandTable.h"
#include "platform/plist/PropertyList.h"

namespace standin {
namespace {

using platform::Value;

// Below these, reading or writing the list costs the port's thread well under a millisecond.
constexpr std::size_t kLongListBytes = 256 * 1024;
constexpr std::size_t kLongPlaylistClips = 1000;

platform::Result<Value> propertyListArgument(CommandContext& context, std::string_view command) {
  const std::string_view text = context.arguments.rest();
  if (text.empty()) return badArguments(command);
  platform::Result<Value> value = platform::readPropertyList(text);
  if (!value) {
    return commandError(NodeCommandErrorCode::BadArguments,
                        std::string(command) + ": " + value.error().localizedDescription);
  }
  return value;
}

// Refused when `added` clips would take a playlist of `held` past kMaxPlaylistClips.
platform::Status roomFor(std::string_view command, std::size_t held, std::size_t added) {
  if (added <= kMaxPlaylistClips - std::min(held, kMaxPlaylistClips)) return platform::Status::success();
  return commandError(NodeCommandErrorCode::Refused,
                      std::string(command) + ": a playlist holds at most " + std::to_string(kMaxPlaylistClips) +
                          " clips: it holds " + std::to_string(held) + ", and " + std::to_string(added) +
                          " more were sent");
}

platform::Result<SharedPlaylistEntry> entryArgument(CommandContext& context, std::string_view command) {
  platform::Result<Value> clip = propertyListArgument(context, command);
  if (!clip) return clip.error();
  platform::Result<PlaylistEntry> entry =
      playlistEntryFromClipInfo(std::move(*clip), context.node.library(), context.node.identity());
  if (!entry) return entry.error();
  return std::make_shared<const PlaylistEntry>(std::move(entry.value()));
}

platform::Result<std::size_t> indexArgument(CommandContext& context, std::string_view command) {
  const std::optional<std::string_view> text = context.arguments.word();
  const std::optional<std::uint64_t> index = text ? parseUnsigned(*text) : std::nullopt;
  if (!index) return badArguments(command);
  return static_cast<std::size_t>(*index);
}

platform::Result<Reply> playlist(CommandContext& context) {
  PlaybackModel& playback = context.node.playback();
  if (std::shared_ptr<const Value> kept = playback.keptClipInfos()) return Reply::propertyList(std::move(kept));
  const std::uint64_t changeNumber = playback.playlistChangeNumber();
  if (playback.entries().size() < kLongPlaylistClips) {
    std::shared_ptr<const Value> made = playback.makeClipInfos();
    playback.keepClipInfos(made, changeNumber);
    return Reply::propertyList(std::move(made));
  }
  auto made = std::make_shared<std::shared_ptr<const Value>>();
  return Reply::after({[&playback, made](std::stop_token) { *made = playback.makeClipInfos(); },
                       [&playback, made, changeNumber]() -> platform::Result<Reply> {
                         playback.keepClipInfos(*made, changeNumber);
                         return Reply::propertyList(std::move(*made));
                       },
                       PlaylistUse::Reads});
}

platform::Result<Reply> playlistLastChangeNumber(CommandContext& context) {
  return Reply::text(std::to_string(context.node.playback().playlistChangeNumber()));
}

platform::Result<Reply> clearAll(CommandContext& context) {
  context.node.playback().clearAll();
  return Reply::ok();
}

platform::Result<Reply> setUniqueID(CommandContext& context) {
  const std::optional<std::string_view> id = context.arguments.word();
  if (!id || !noMoreArguments(context)) return badArguments("plsetuniqueid");
  context.node.playback().setPlaylistUniqueID(std::string(*id));
  return Reply::ok();
}

template <void (PlaybackModel::*setter)(bool)>
platform::Result<Reply> setMode(CommandContext& context) {
  const std::optional<std::string_view> word = context.arguments.word();
  const std::optional<bool> on = word ? parseFlag(*word) : std::nullopt;
  if (!on || !noMoreArguments(context)) return badArguments("plsetmode");
  (context.node.playback().*setter)(*on);
  return Reply::ok();
}

// The clips of a "pladditems" line, all checked: a bad list yields none.
// Reads the library (under its lock) and the node's identity only, so it runs
// on any thread, where what it made and let go is freed too (a free of the
// worker's memory on the port's thread may stop it to tidy the worker's heap).
// A list that would take a playlist of `held` clips past its bound is refused
// before its values are read where it is in the plain form writers produce
// (else once read, before its clips are made).
platform::Result<PlaylistEntries> clipsOfLine(std::string_view line, const MediaLibrary& library,
                                              const NodeIdentity& identity, std::size_t held) {
  if (const platform::Status text = checkCommandText(line); !text) return text.error();
  ArgumentReader reader(line);
  static_cast<void>(reader.word());  // the command
  const std::string_view text = reader.rest();
  if (text.empty()) return badArguments("pladditems");
  if (const std::optional<std::size_t> count = platform::countPlainPropertyListArrayElements(text)) {
    if (const platform::Status room = roomFor("pladditems", held, *count); !room) return room.error();
  }
  platform::Result<Value> list = platform::readPropertyList(text);
  if (!list) {
    return commandError(NodeCommandErrorCode::BadArguments, "pladditems: " + list.error().localizedDescription);
  }
  platform::Array* clips = list->array();
  if (!clips) return commandError(NodeCommandErrorCode::BadArguments, "pladditems: not an array");
  if (const platform::Status room = roomFor("pladditems", held, clips->size()); !room) return room.error();
  std::vector<SharedPlaylistEntry> entries;
  entries.reserve(clips->size());
  for (Value& clip : *clips) {
    platform::Result<PlaylistEntry> entry = playlistEntryFromClipInfo(std::move(clip), library, identity);
    if (!entry) return entry.error();
    entries.push_back(std::make_shared<const PlaylistEntry>(std::move(entry.value())));
  }
  PlaylistEntries made;
  made.append(std::move(entries));
  return made;
}

// A long line is read on a worker, where it is let go too.
platform::Result<Reply> addItems(NodeState& node, ClientBuffer line) {
  using Clips = platform::Result<PlaylistEntries>;
  auto append = [&node](Clips& clips) -> platform::Result<Reply> {
    if (!clips) return clips.error();
    const platform::Status room = roomFor("pladditems", node.playback().entries().size(), clips.value().size());
    if (!room) return room.error();
    node.playback().appendEntries(clips.value());
    return Reply::ok();
  };
  const std::size_t held = node.playback().entries().size();
  if (line.size() < kLongListBytes) {
    Clips clips = clipsOfLine(line, node.library(), node.identity(), held);
    return append(clips);
  }
  auto text = std::make_shared<ClientBuffer>(std::move(line));
  auto clips = std::make_shared<Clips>(PlaylistEntries{});
  return Reply::after({[&node, text, clips, held](std::stop_token) {
                         *clips = clipsOfLine(*text, node.library(), node.identity(), held);
                         clearClientBuffer(*text);
                       },
                       [clips, append] { return append(*clips); },
                       PlaylistUse::Edits});
}

platform::Result<Reply> addItem(CommandContext& context) {
  const platform::Status room = roomFor("pladditem", context.node.playback().entries().size(), 1);
  if (!room) return room.error();
  platform::Result<SharedPlaylistEntry> entry = entryArgument(context, "pladditem");
  if (!entry) return entry.error();
  context.node.playback().appendEntries({std::move(entry.value())});
  return Reply::ok();
}

platform::Result<Reply> insertItem(CommandContext& context) {
  platform::Result<std::size_t> index = indexArgument(context, "plinsertitematindex");
  if (!index) return index.error();
  const platform::Status room = roomFor("plinsertitematindex", context.node.playback().entries().size(), 1);
  if (!room) return room.error();
  platform::Result<SharedPlaylistEntry> entry = entryArgument(context, "plinsertitematindex");
  if (!entry) return entry.error();
  return replyFor(context.node.playback().insertEntry(*index, std::move(entry.value())));
}

platform::Result<Reply> replaceItem(CommandContext& context) {
  platform::Result<std::size_t> index = indexArgument(context, "plreplaceitematindex");
  if (!index) return index.error();
  platform::Result<SharedPlaylistEntry> entry = entryArgument(context, "plreplaceitematindex");
  if (!entry) return entry.error();
  return replyFor(context.node.playback().replaceEntry(*index, std::move(entry.value())));
}

platform::Result<Reply> removeItem(CommandContext& context) {
  platform::Result<std::size_t> index = indexArgument(context, "plremoveitematindex");
  if (!index) return index.error();
  if (!noMoreArguments(context)) return badArguments("plremoveitematindex");
  return replyFor(context.node.playback().removeEntry(*index));
}

// The stand-in runs no schedules: there is never one to clear.
platform::Result<Reply> clearSchedule(CommandContext&) { return Reply::ok(); }

constexpr CommandEntry kPlaylistCommands[] = {
    {"plplaylist", CommandAccess::Query, playlist},
    {"pllastchangenumber", CommandAccess::Query, playlistLastChangeNumber},
    {"plclearall", CommandAccess::Control, clearAll},
    {"plsetuniqueid", CommandAccess::Control, setUniqueID},
    {"plsetloopmode", CommandAccess::Control, setMode<&PlaybackModel::setLoopMode>},
    {"plsetchainmode", CommandAccess::Control, setMode<&PlaybackModel::setChainMode>},
    {"plsetcuemode", CommandAccess::Control, setMode<&PlaybackModel::setCueMode>},
    {"pladditem", CommandAccess::Control, addItem},
    {"plinsertitematindex", CommandAccess::Control, insertItem},
    {"plreplaceitematindex", CommandAccess::Control, replaceItem},
    {"plremoveitematindex", CommandAccess::Control, removeItem},
    {"plclearschedule", CommandAccess::Control, clearSchedule},
};

constexpr PlaylistLineCommand kAddItems{"pladditems", CommandAccess::Control, addItems};

}  // namespace

std::span<const CommandEntry> playlistCommands() { return kPlaylistCommands; }

const PlaylistLineCommand* playlistLineCommand(std::string_view command) {
  return command == kAddItems.name ? &kAddItems : nullptr;
}

bool commandCarriesPlaylist(std::string_view command) { return playlistLineCommand(command) != nullptr; }

bool commandReadsPlaylist(std::string_view command) { return command == "plplaylist"; }

bool commandEditsPlaylist(std::string_view command) {
  if (commandCarriesPlaylist(command)) return true;
  return std::any_of(std::begin(kPlaylistCommands), std::end(kPlaylistCommands), [&](const CommandEntry& entry) {
    return entry.name == command && entry.access == CommandAccess::Control;
  });
}

}  // namespace standin
