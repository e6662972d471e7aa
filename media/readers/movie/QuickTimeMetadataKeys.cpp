/*
 * Turns the demuxing library's metadata names back into the codes a movie file stores. A key
 * passes through the cases in a fixed order: entries that are not metadata are refused, known
 * names are looked up in a table, raw four-byte codes are re-encoded, and whatever is left is
 * returned unchanged.
 */
#include "media/readers/movie/QuickTimeMetadataKeys.h"

#include <map>

namespace media {

namespace {

// What the library calls the user-data atoms it knows.
const std::map<std::string_view, std::string_view>& renamedAtoms() {
  // Built on the first call and kept for the program's life. The views point at string literals,
  // so they never dangle.
  static const std::map<std::string_view, std::string_view> table{
      {"album", "\u00a9alb"},       {"album_artist", "aART"},   {"artist", "\u00a9ART"},
      {"comment", "\u00a9cmt"},     {"composer", "\u00a9wrt"},  {"copyright", "cprt"},
      {"date", "\u00a9day"},        {"description", "desc"},    {"encoder", "\u00a9too"},
      {"genre", "\u00a9gen"},       {"grouping", "\u00a9grp"},  {"location", "\u00a9xyz"},
      {"lyrics", "\u00a9lyr"},      {"make", "\u00a9mak"},      {"model", "\u00a9mod"},
      {"synopsis", "ldes"},         {"title", "\u00a9nam"},     {"track", "trkn"},
      {"disc", "disk"},             {"show", "tvsh"},           {"network", "tvnn"},
      {"episode_id", "tven"},       {"season_number", "tvsn"},  {"episode_sort", "tves"},
      {"media_type", "stik"},       {"rating", "rtng"},         {"compilation", "cpil"},
      {"hd_video", "hdvd"},         {"gapless_playback", "pgap"}, {"sort_name", "sonm"},
      {"sort_album", "soal"},       {"sort_artist", "soar"},    {"sort_album_artist", "soaa"},
      {"sort_composer", "soco"},    {"sort_show", "sosn"},
  };
  return table;
}

bool isFileHeaderEntry(std::string_view key) {
  return key == "major_brand" || key == "minor_version" || key == "compatible_brands" || key == "creation_time";
}

}  // namespace

std::optional<std::string> quickTimeMetadataKey(std::string_view libraryKey) {
  // An empty optional means the caller has no item to store; an unknown key is not refused but
  // falls through to the last return.
  if (libraryKey.empty() || libraryKey == "meta" || isFileHeaderEntry(libraryKey)) return std::nullopt;
  if (const auto renamed = renamedAtoms().find(libraryKey); renamed != renamedAtoms().end()) {
    return std::string(renamed->second);
  }
  // A code handed over as its four bytes: the leading 0xA9 is the copyright sign.
  if (libraryKey.size() == 4 && static_cast<unsigned char>(libraryKey.front()) == 0xA9) {
    // The lone byte 0xA9 is not valid UTF-8, so the sign is written anew and only the last three
    // bytes are kept: A9 "xyz" becomes "©xyz", the same key that "location" yields.
    return "\u00a9" + std::string(libraryKey.substr(1));
  }
  return std::string(libraryKey);
}

}  // namespace media
