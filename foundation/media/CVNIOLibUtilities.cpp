/*
 * Translates status codes to display names and back, sorts item type names into attribute types,
 * and hands date conversion to the formatter of CVNJSONUtilities. The playback name table serves
 * both directions: the forward lookup indexes it and the reverse lookup scans it. Unknown input
 * raises no error but gives a fallback text, an empty string, 0 or no date.
 */
#include "foundation/media/CVNIOLibUtilities.h"

#include "foundation/text/CVNJSONUtilities.h"

#include <array>

namespace foundation {
namespace {

// The position in the table is the status code, so moving or inserting a name changes both
// conversions: "Paused" stands at index 3 and is code 3.
constexpr std::array<std::string_view, 7> kPlaybackStatusNames = {
    "Stopped", "Waiting", "Playing", "Paused", "Holding Last Frame", "Holding First Frame", "Stopping",
};

constexpr std::size_t kLoadingStatusLoading = 1;
constexpr std::size_t kLoadingStatusLoaded = 2;

constexpr unsigned kTextAttributeType = 2;
constexpr unsigned kMediaAttributeType = 3;

constexpr std::array<std::string_view, 2> kTextItemTypes = {"textField", "ticker"};
constexpr std::array<std::string_view, 6> kMediaItemTypes = {
    "image", "imageSequence", "watchFolderTicker", "analogClock", "sound", "movie",
};


template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

}  // namespace

std::string CVNIOLibUtilities::stringFromPlaybackStatus(std::size_t playbackStatus) {
  if (playbackStatus < kPlaybackStatusNames.size()) return std::string(kPlaybackStatusNames[playbackStatus]);
  // Codes from 7 up land here. This text does not convert back: playbackStatusFromString reads it
  // as 0.
  return "Missing description for Playback status: " + std::to_string(playbackStatus);
}

std::string CVNIOLibUtilities::stringFromLoadingStatus(std::size_t loadingStatus) {
  if (loadingStatus == kLoadingStatusLoaded) return "Loaded";
  if (loadingStatus == kLoadingStatusLoading) return "Loading";
  return std::string();
}

std::string CVNIOLibUtilities::stringFromPlaybackStatus(std::size_t playbackStatus, std::size_t loadingStatus) {
  // The loading status shows through only while playback is 0: (0, 1) gives "Loading", (0, 0) an
  // empty string, (0, 2) "Stopped" and (2, 1) "Playing".
  if (playbackStatus == 0 && loadingStatus != kLoadingStatusLoaded) return stringFromLoadingStatus(loadingStatus);
  return stringFromPlaybackStatus(playbackStatus);
}

std::size_t CVNIOLibUtilities::playbackStatusFromString(std::string_view name) {
  for (std::size_t status = 0; status < kPlaybackStatusNames.size(); ++status) {
    if (kPlaybackStatusNames[status] == name) return status;
  }
  // The same value as "Stopped", so a caller cannot tell an unknown name from a stopped item.
  return 0;
}

std::size_t CVNIOLibUtilities::loadingStatusFromString(std::string_view name) {
  if (name == "Loaded") return kLoadingStatusLoaded;
  if (name == "Loading") return kLoadingStatusLoading;
  return 0;
}

platform::Array CVNIOLibUtilities::numbersArrayFromIndexSet(const std::set<std::size_t>& indexes) {
  platform::Array numbers;
  numbers.reserve(indexes.size());
  for (std::size_t index : indexes) numbers.emplace_back(static_cast<std::int64_t>(index));
  return numbers;
}

unsigned CVNIOLibUtilities::attributeTypeForCGItemType(std::string_view itemType) {
  if (contains(kTextItemTypes, itemType)) return kTextAttributeType;
  if (contains(kMediaItemTypes, itemType)) return kMediaAttributeType;
  return 0;
}

// The one shared JSON date formatter ("yyyy-MM-dd'T'HH:mm:ssZZZ" in GMT).
const platform::DateFormatter& CVNIOLibUtilities::JSONDateFormatter() { return CVNJSONUtilities::JSONDateFormatter(); }

std::optional<CVNIOLibUtilities::TimePoint> CVNIOLibUtilities::dateWithJSONString(std::string_view text) {
  platform::Result<TimePoint> date = JSONDateFormatter().dateFromString(text);
  // The reason for the failure is dropped; the caller learns just that there is no date.
  if (!date.ok()) return std::nullopt;
  return *date;
}

std::string CVNIOLibUtilities::JSONStringWithDate(TimePoint date) { return JSONDateFormatter().stringFromDate(date); }

}  // namespace foundation
