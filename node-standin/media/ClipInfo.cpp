/*
 * Translates between what the node knows of a media file and the clip dictionaries it exchanges
 * with clients. One direction builds a full dictionary from an indexed file and its probe. The
 * other checks a client's dictionary, looks its media up in the library, works out the played
 * length and fills gaps from that same full dictionary. Refusals come before the lookup and before
 * the client's dictionary is moved.
 */
#include "node-standin/media/ClipInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/digests/GenerateUniqueID.h"
#include "node-standin/attributes/GraphicsClipAttributes.h"
#include "node-standin/server/CommandLine.h"

namespace standin {
namespace {

using platform::Dictionary;
using platform::Value;

// Drops the sub-folder and the last extension only: "News/opener.final.mov" shows as
// "opener.final".
std::string displayNameOf(const MediaItemRecord& item) {
  return std::filesystem::path(item.relativePath).stem().string();
}

Value stringsValue(const std::vector<std::string>& strings) {
  platform::Array array;
  for (const std::string& text : strings) array.emplace_back(text);
  return Value(std::move(array));
}

constexpr const char* kFileLengthKey = "clipInfoMediaFileDurationInSeconds";

// A number written as text, as clip attributes carry them ("2.5"); none for other text.
std::optional<double> numberInText(const Value& value) {
  const std::string* text = value.string();
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  // strtod also reads "inf", "nan" and overflowing text such as "1e999" (as infinity), which is
  // how such attributes reach the finiteness test in impossibleNumber.
  const double number = std::strtod(text->c_str(), &end);
  // The whole text must be consumed: "2.5s" stops at the "s" and counts as no number.
  if (end != text->c_str() + text->size()) return std::nullopt;
  return number;
}

// The first real under `value` that is not finite, named by its key path.
std::optional<std::string> firstNonFiniteReal(const Value& value, const std::string& key) {
  if (value.isReal() && !std::isfinite(value.realOr(0))) return key;
  if (const Dictionary* dictionary = value.dictionary()) {
    for (const auto& [name, child] : *dictionary) {
      // The top level passes an empty key, so a path starts without a dot; nested names and
      // indexes build up as in "a.b[2]".
      if (auto found = firstNonFiniteReal(child, key.empty() ? name : key + "." + name)) return found;
    }
  }
  if (const platform::Array* array = value.array()) {
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (auto found = firstNonFiniteReal((*array)[i], key + "[" + std::to_string(i) + "]")) return found;
    }
  }
  return std::nullopt;
}

// What no clip can have: a number that is not finite (as a real or as the
// text of a numeric attribute) or a negative length.
std::optional<std::string> impossibleNumber(const Value& clipInfo) {
  // Runs before the sign test because NaN < 0 is false, so a NaN length would not be caught there.
  if (auto key = firstNonFiniteReal(clipInfo, "")) return *key + " is not a finite number";
  // The file's length; "clipInfoDurationInSeconds" is the node's to set (a
  // client's in point after its out point gives a negative one).
  if (const Value& length = clipInfo[kFileLengthKey]; length.isNumber() && length.realOr(0) < 0) {
    return std::string(kFileLengthKey) + " is a negative duration";
  }
  const Value& attributes = clipInfo["clipInfoAttributes"];
  for (const char* name : {kTransitionDurationAttribute, "Audio Volume"}) {
    const std::optional<double> number = numberInText(attributes[name]);
    const std::string key = std::string("clipInfoAttributes.") + name;
    if (number && !std::isfinite(*number)) return key + " is not a finite number";
    // Only the transition must be zero or more; a volume of "-6" passes. The string_view makes
    // this compare text, not pointers.
    if (number && *number < 0 && name == std::string_view(kTransitionDurationAttribute)) {
      return key + " is a negative duration";
    }
  }
  return std::nullopt;
}

}  // namespace

// The fallbacks -1 and 0 fail the range tests, so a flag without a number yields no point. The
// points are judged separately: an in point after the out point is kept here and handled where the
// duration is computed.
ClipPoints clipPoints(const Value& clipInfo, std::optional<double> fileLength) {
  ClipPoints points;
  // An unknown length becomes infinity, leaving finite points without an upper bound. With a
  // length of 10, an out point of 10 becomes none, which still means the file's end.
  const double limit = fileLength.value_or(HUGE_VAL);
  if (clipInfo["clipInfoHasInPoint"].booleanOr(false)) {
    const double in = clipInfo["clipInfoInPointInSeconds"].realOr(-1);
    if (in >= 0 && in < limit) points.inPoint = in;
  }
  if (clipInfo["clipInfoHasOutPoint"].booleanOr(false)) {
    const double out = clipInfo["clipInfoOutPointInSeconds"].realOr(0);
    if (out > 0 && out < limit) points.outPoint = out;
  }
  return points;
}

// Also describes files whose probe is not valid, told apart by status and reason.
// playlistEntryFromClipInfo takes its defaults from here, so a key added to this list also turns
// up in playlist entries whose client left it out.
Dictionary mediaItemClipInfo(const MediaFolderIndex& folder, const MediaItemRecord& item, const NodeIdentity& node) {
  const MediaProbe& probe = item.probe;
  const bool valid = probe.isValid();
  return Dictionary{
      {"clipInfoMediaItemUniqueID", Value(item.uniqueID)},
      {"clipInfoMediaFolderUniqueID", Value(folder.uniqueID())},
      {"clipInfoMediaFolderPath", Value(folder.pathText())},
      {"clipInfoAbsolutePathToMediaItem", Value(item.absolutePath.string())},
      {"clipInfoRelativePathToMediaItem", Value(item.relativePath)},
      {"clipInfoDisplayName", Value(displayNameOf(item))},
      {"clipInfoLanguages", stringsValue(probe.languages)},
      {"clipInfoLastModificationDate", Value(item.modificationDate)},
      {"clipInfoStartTimeCode", Value(probe.startTimeCode)},
      {"clipInfoValidationStatus", Value(valid ? kValidationStatusValid : kValidationStatusInvalid)},
      {"clipInfoInvalidReason", Value(static_cast<std::int64_t>(probe.invalidReason))},
      {"clipInfoDurationInSeconds", Value(probe.durationInSeconds)},
      {"clipInfoFramesPerSecond", Value(probe.framesPerSecond)},
      {"clipInfoDropFrame", Value(probe.dropFrame)},
      {"clipInfoVideoCodec", Value(static_cast<std::int64_t>(probe.videoCodec))},
      {"clipInfoVideoCodecDescription", Value(probe.videoCodecDescription)},
      {"clipInfoFinderLabelIndex", Value(0)},
      {"clipInfoFinderLabelName", Value("")},
      {"clipInfoNaturalVideoSizeWidth", Value(static_cast<double>(probe.width))},
      {"clipInfoNaturalVideoSizeHeight", Value(static_cast<double>(probe.height))},
      {"clipInfoOnline", Value(true)},
      {"clipInfoNodeName", Value(node.name)},
      {"clipInfoNodeUniqueID", Value(node.uniqueID)},
      {"clipInfoMetadata", Value(probe.metadata)},
  };
}

platform::Result<PlaylistEntry> playlistEntryFromClipInfo(Value clipInfo, const MediaLibrary& library,
                                                          const NodeIdentity& node) {
  // Points into clipInfo. Once the dictionary is moved into the entry, neither clipInfo nor
  // playbackID, a reference into it, may be read for the client's values.
  Dictionary* received = clipInfo.dictionary();
  if (!received) return commandError(NodeCommandErrorCode::BadArguments, "a clip is not a dictionary");
  if (std::optional<std::string> impossible = impossibleNumber(clipInfo)) {
    return commandError(NodeCommandErrorCode::BadArguments, *impossible);
  }
  // A missing ID passes and is generated further down, as is an empty one; a value of another type
  // is refused instead of replaced.
  const Value& playbackID = clipInfo["clipInfoPlaybackUniqueID"];
  if (!playbackID.isNone() && !playbackID.isString()) {
    return commandError(NodeCommandErrorCode::BadArguments, "clipInfoPlaybackUniqueID is not a string");
  }

  PlaylistEntry entry;
  entry.playbackUniqueID = playbackID.stringOr("");
  entry.endBehaviour =
      clipEndBehaviourNamed(clipInfo["clipInfoAttributes"]["Clip End Behaviour"].stringOr("Normal"));

  std::optional<double> fileLength;
  std::optional<Dictionary> known;  // what the node knows of the clip's file
  library.withItem(clipInfo["clipInfoMediaFolderUniqueID"].stringOr(""),
                   clipInfo["clipInfoMediaItemUniqueID"].stringOr(""),
                   clipInfo["clipInfoAbsolutePathToMediaItem"].stringOr(""),
                   [&](std::optional<MediaLibrary::Found> media) {
                     // A file with an invalid probe is treated like an absent one: no length, no
                     // details, and the entry ends up offline.
                     if (!media || !media->item->probe.isValid()) return;
                     // Length and details are copied out, so no pointer into the library leaves
                     // the callback.
                     fileLength = media->item->probe.durationInSeconds;
                     known = mediaItemClipInfo(*media->folder, *media->item, node);
                   });
  // Has to come after the lookup, which supplies the length, and before the move below, which
  // empties clipInfo.
  const ClipPoints points = clipPoints(clipInfo, fileLength);
  // The client's dictionary becomes the entry's, not a copy of it: a clip costs what it holds once.
  entry.clipInfo = std::move(*received);
  // The field and the dictionary must carry the same ID, so a generated one is written to both.
  if (entry.playbackUniqueID.empty()) {
    entry.playbackUniqueID = foundation::GenerateUniqueID::generateUniqueID();
    entry.clipInfo["clipInfoPlaybackUniqueID"] = Value(entry.playbackUniqueID);
  }
  if (known) {
    // The client's values stay, but not its empty texts: a row sent without
    // the file's path would leave the engine nothing to play.
    for (auto& [key, value] : *known) {
      // Relies on try_emplace leaving value unmoved when the key is already held, since the next
      // line may still move it. The "-" fallback makes a held value that is not text count as
      // filled.
      const auto [held, added] = entry.clipInfo.try_emplace(key, std::move(value));
      if (!added && held->second.stringOr("-").empty()) held->second = std::move(value);
    }
  }
  const bool online = fileLength.has_value();
  // The probed length replaces the client's. Offline, the client's figure stays in the dictionary
  // but plays no part in the duration.
  if (online) entry.clipInfo[kFileLengthKey] = Value(*fileLength);
  const std::optional<double> end = points.outPoint ? points.outPoint : fileLength;
  // For a 60 second file, in 10 and out 25 give 15, and in 10 alone gives 50. In 25 with out 10
  // would give -15 and is raised to 0.
  entry.durationInSeconds = end ? std::max(0.0, *end - points.inPoint.value_or(0)) : 0.0;
  // These assignments follow the merge so they win over both the client's values and the
  // whole-file duration that known brought in.
  entry.clipInfo["clipInfoDurationInSeconds"] = Value(entry.durationInSeconds);
  entry.clipInfo["clipInfoOnline"] = Value(online);
  entry.clipInfo["clipInfoNodeName"] = Value(node.name);
  entry.clipInfo["clipInfoNodeUniqueID"] = Value(node.uniqueID);
  return entry;
}

}  // namespace standin
