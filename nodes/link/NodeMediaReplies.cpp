/*
 * Turns raw node replies into checked values, and info dictionaries into updates of a MediaItem or
 * Attribute. The list readers walk an array, log and drop what they cannot use, and return the
 * rest. The two fill functions first read the fields they need into optionals through a
 * DictionaryFieldReader, then write what was found in one call, and finally return the reader's
 * status. That status can therefore report a bad field although the good ones have been applied.
 */
#include "nodes/link/NodeMediaReplies.h"

#include <cfloat>
#include <cstdio>
#include <limits>
#include <set>

#include "nodes/media/ClipInfoKeys.h"
#include "nodes/media/DictionaryFieldReader.h"
#include "platform/Diagnostics.h"

namespace nodes::detail {
namespace {

// Counts input bytes, not output: an escaped byte takes four characters, so 120 control bytes give
// a 480-character text.
constexpr std::size_t kMaxLoggedTextLength = 120;

// Takes an unsigned char so that UTF-8 bytes from 0x80 up are not controls; as a negative signed
// char, 0xC3 would compare below 0x20.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The space alone is enough here, since tab and line end are already caught by isControl.
bool isBlank(unsigned char c) { return c == ' '; }

bool hasAcceptableLength(std::string_view text) { return !text.empty() && text.size() <= kMaxNodeWordLength; }

// Both arguments must agree on T, so a field whose type differs from the value read goes through
// assignNumberIfSet instead.
template <typename T>
void assignIfSet(T& field, std::optional<T>&& value) {
  if (value) field = std::move(*value);
}

// The cast is unchecked: the limits given to the read call must already keep the value within what
// Field can hold.
template <typename Field, typename Read>
void assignNumberIfSet(Field& field, const std::optional<Read>& value) {
  if (value) field = static_cast<Field>(*value);
}

}  // namespace

void logNodeReplyProblem(const std::string& line) {
  platform::reportDiagnostic(platform::DiagnosticLevel::Warning, line);
}

std::string escapedForLog(std::string_view text) {
  std::string escaped;
  for (std::size_t i = 0; i < text.size() && i < kMaxLoggedTextLength; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (isControl(c)) {
      // An escape such as \x0A needs four characters and the terminator, which fits in eight.
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      escaped += code;
    } else {
      escaped += static_cast<char>(c);
    }
  }
  // Looks at the input length, so 120 bytes stay unmarked and 121 get the dots.
  if (text.size() > kMaxLoggedTextLength) escaped += "...";
  return escaped;
}

// "a b" fails here but passes isNodeCommandText, because a blank would split the word into two
// arguments.
bool isNodeCommandWord(std::string_view text) {
  if (!hasAcceptableLength(text)) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (isControl(byte) || isBlank(byte)) return false;
  }
  return true;
}

bool isNodeCommandText(std::string_view text) {
  if (!hasAcceptableLength(text)) return false;
  for (const char c : text) {
    if (isControl(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// digits10 is 19 for this type, so 20-character replies are refused even where the number would
// fit. "42" builds up as 4, then 4 * 10 + 2; leading zeros are accepted, so "007" gives 7.
std::optional<std::uint64_t> readChangeNumber(std::string_view reply, std::uint64_t max) {
  if (reply.empty() || reply.size() > std::numeric_limits<std::uint64_t>::digits10) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : reply) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');  // 19 digits cannot overflow
  }
  if (number > max) return std::nullopt;
  return number;
}

// An array with no usable entry gives an empty list, which callers can tell from the nullopt of a
// reply of the wrong kind.
std::optional<std::vector<std::string>> readNameList(const platform::Value& reply, std::string_view what,
                                                     bool (*accept)(std::string_view)) {
  const platform::Array* array = reply.array();
  if (!array) {
    logNodeReplyProblem(std::string(what) + ": expected an array, received " + reply.describe());
    return std::nullopt;
  }
  std::vector<std::string> names;
  // Remembers names already taken while the vector keeps the reply's order: "b", "a", "b" gives
  // "b", "a".
  std::set<std::string, std::less<>> seen;
  for (const platform::Value& element : *array) {
    const std::string* name = element.string();
    // The null test must come first, as accept is handed the dereferenced name.
    if (!name || !accept(*name)) {
      logNodeReplyProblem(std::string(what) + ": skipped the entry " +
                          (name ? "\"" + escapedForLog(*name) + "\"" : element.describe()));
      continue;
    }
    // A repeat is dropped without a log line, since it is not a fault in the reply.
    if (seen.insert(*name).second) names.push_back(*name);
  }
  return names;
}

// Unlike readNameList this keeps repeats, so several changes of one item all come through in
// order. The change type only has to be a string; an unknown one is passed on.
std::vector<NodeMediaItemChange> readMediaItemChanges(const platform::Array& changes, std::string_view what) {
  std::vector<NodeMediaItemChange> read;
  for (const platform::Value& change : changes) {
    const std::string* type = change["changeType"].string();
    const std::string* id = change["mediaItemUniqueID"].string();
    if (!type || !id || !isNodeCommandWord(*id)) {
      logNodeReplyProblem(std::string(what) + ": skipped the change " + escapedForLog(change.describe()));
      continue;
    }
    // Appended before the number is looked at, so a bad number cannot cost the change. The
    // reference holds only until the next emplace_back, which comes in the next pass.
    NodeMediaItemChange& taken = read.emplace_back(NodeMediaItemChange{*type, *id, std::nullopt});
    if (const platform::Value& number = change["changeNumber"]; !number.isNone()) {
      // The sign test guards the cast below: -1 would become 18446744073709551615.
      if (number.isInteger() && *number.integer() >= 0) {
        taken.changeNumber = static_cast<std::uint64_t>(*number.integer());
      } else {
        logNodeReplyProblem(std::string(what) + ": left out the change number " + escapedForLog(number.describe()) +
                            " of " + *id);
      }
    }
  }
  return read;
}

std::vector<NodeAttributeChange> readAttributeChanges(const platform::Array& changes, std::string_view what) {
  std::vector<NodeAttributeChange> read;
  for (const platform::Value& change : changes) {
    const std::string* type = change["changeType"].string();
    const std::string* name = change["attributeName"].string();
    if (!type || !name || !isNodeCommandText(*name)) {
      logNodeReplyProblem(std::string(what) + ": skipped the change " + escapedForLog(change.describe()));
      continue;
    }
    // Dereferencing the dictionary relies on the checks above: strings found under both keys mean
    // the change is a dictionary.
    read.push_back({*type, *name, *change.dictionary()});
  }
  return read;
}

// An error status does not mean the item is unchanged: valid fields, the node name and ID and the
// initialized flag are set either way.
platform::Status fillMediaItemFromNodeInfo(MediaItem& item, const platform::Dictionary& info,
                                           const std::string& nodeName, const std::string& nodeUniqueID) {
  constexpr auto kInt32Min = std::numeric_limits<std::int32_t>::min();
  constexpr auto kInt32Max = std::numeric_limits<std::int32_t>::max();
  constexpr double kDoubleMax = std::numeric_limits<double>::max();
  DictionaryFieldReader read(info, "MediaItem " + escapedForLog(item.uniqueID().value_or("")));

  auto absolutePath = read.string(clipinfo::kAbsolutePathToMediaItem);
  auto relativePath = read.string(clipinfo::kRelativePathToMediaItem);
  auto lastModificationDate = read.date(clipinfo::kLastModificationDate);
  auto languages = read.stringArray(clipinfo::kLanguages);
  auto displayName = read.string(clipinfo::kDisplayName);
  // The 32-bit limits are applied here because the later assignment casts without a check.
  auto validationStatus = read.integer(clipinfo::kValidationStatus, kInt32Min, kInt32Max);
  auto invalidReason = read.integer(clipinfo::kInvalidReason, kInt32Min, kInt32Max);
  // The upper limit keeps infinity out, the lower one negative durations.
  auto duration = read.real(clipinfo::kDurationInSeconds, 0, kDoubleMax);
  auto framesPerSecond = read.real(clipinfo::kFramesPerSecond, 0, kDoubleMax);
  auto dropFrame = read.boolean(clipinfo::kDropFrame);
  auto videoCodec = read.integer(clipinfo::kVideoCodec, 0, std::numeric_limits<std::uint32_t>::max());
  auto videoCodecDescription = read.string(clipinfo::kVideoCodecDescription);
  auto finderLabelIndex = read.integer(clipinfo::kFinderLabelIndex, std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max());
  auto finderLabelName = read.string(clipinfo::kFinderLabelName);
  // Limited to the float range: 1e300 is a valid double but far above FLT_MAX, about 3.4e38.
  auto naturalWidth = read.real(clipinfo::kNaturalVideoSizeWidth, 0, FLT_MAX);
  auto naturalHeight = read.real(clipinfo::kNaturalVideoSizeHeight, 0, FLT_MAX);
  auto startTimeCode = read.string(clipinfo::kStartTimeCode);
  auto mediaFolderPath = read.string(clipinfo::kMediaFolderPath);
  auto metadata = read.dictionary(clipinfo::kMetadata);

  // The lambda moves from the locals it captures by reference, so it must run before this function
  // returns, and the optionals must not be read afterwards.
  item.update([&](MediaItemInfo& fields) {
    // Without the test, an absent key would move an empty optional in and clear the path already
    // known.
    if (absolutePath) fields.absolutePath = std::move(absolutePath);
    if (relativePath) fields.relativePath = std::move(relativePath);
    if (lastModificationDate) fields.lastModificationDate = lastModificationDate;
    assignIfSet(fields.languagesArray, std::move(languages));
    if (displayName) fields.displayName = std::move(displayName);
    assignNumberIfSet(fields.validationStatus, validationStatus);
    assignNumberIfSet(fields.invalidReason, invalidReason);
    assignIfSet(fields.durationInSeconds, std::move(duration));
    assignIfSet(fields.framesPerSecond, std::move(framesPerSecond));
    assignIfSet(fields.dropFrame, std::move(dropFrame));
    assignNumberIfSet(fields.videoCodec, videoCodec);
    assignIfSet(fields.videoCodecDescription, std::move(videoCodecDescription));
    assignIfSet(fields.finderLabelIndex, std::move(finderLabelIndex));
    assignIfSet(fields.finderLabelName, std::move(finderLabelName));
    assignNumberIfSet(fields.naturalVideoSizeWidth, naturalWidth);
    assignNumberIfSet(fields.naturalVideoSizeHeight, naturalHeight);
    fields.nodeName = nodeName;
    fields.nodeUniqueID = nodeUniqueID;
    fields.initialized = true;
    assignIfSet(fields.startTimeCode, std::move(startTimeCode));
    if (mediaFolderPath) fields.mediaFolderPath = std::move(mediaFolderPath);
    assignIfSet(fields.nodeMetadataDict, std::move(metadata));
  });
  return read.status();
}

platform::Status fillAttributeFromNodeInfo(Attribute& attribute, const platform::Dictionary& info) {
  DictionaryFieldReader read(info, "Attribute " + escapedForLog(attribute.name().value_or("")));
  auto pluginName = read.string("attributePluginName");
  auto displayName = read.string("attributeDisplayName");
  auto defaultValue = read.string("attributeDefaultValue");
  // A missing direction is not neutral like the other fields: an empty optional does not equal
  // "Output", so isWritable is written as false.
  auto direction = read.string("attributeDirection");
  auto valueType = read.string("attributeType");
  std::optional<std::vector<std::string>> possibleValues;
  // With no type read the comparison is false, so the possible values are neither read nor
  // reported.
  if (valueType == "MultipleValues") possibleValues = read.stringArray("attributePossibleValues");

  // The attribute's own dictionary form, so its fields change in one step.
  platform::Dictionary fields{{"isWritable", platform::Value(direction == "Output")}};
  // Values that were not read stay out of the dictionary instead of going in as empty ones.
  if (pluginName) fields["pluginName"] = std::move(*pluginName);
  if (displayName) fields["displayName"] = std::move(*displayName);
  if (defaultValue) fields["attributeDefaultValue"] = std::move(*defaultValue);
  // Moved from here, so the "MultipleValues" comparison has to come earlier.
  if (valueType) fields["attributeType"] = std::move(*valueType);
  if (possibleValues) {
    platform::Array values(possibleValues->begin(), possibleValues->end());
    fields["attributePossibleValues"] = std::move(values);
  }
  (void)attribute.setValuesFromDictionary(fields);  // every value was checked above
  return read.status();
}

}  // namespace nodes::detail
