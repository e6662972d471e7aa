// Debugging aids of the movie reader: text for packet and seek flags and for
// a stream's index, a stream's metadata and the library's pixel formats in
// the log, and a file's timecodes with their jumps marked.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "media/buffers/CVNCMSampleBufferUtilities.h"
#include "media/readers/ReaderLog.h"
#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "media/readers/movie/FFmpegText.h"
#include "pluginframework/CVNTimeValue.h"

namespace media {

// The raw value goes first, so a bit without a name below still shows in the number. A value of 5
// reads "Flags: 5 KEY FRAME DISCARD".
std::string CVNFFmpegMovieAssetReader::stringFromAVPacketFlags(int flags) {
  std::string text = "Flags: " + std::to_string(flags);
  if (flags & AV_PKT_FLAG_KEY) text += " KEY FRAME";
  if (flags & AV_PKT_FLAG_CORRUPT) text += " CORRUPTED";
  if (flags & AV_PKT_FLAG_DISCARD) text += " DISCARD";
  if (flags & AV_PKT_FLAG_TRUSTED) text += " TRUSTED";
  if (flags & AV_PKT_FLAG_DISPOSABLE) text += " DISPOSABLE";
  return text;
}

// Direction and frame type are written whether their bit is set or not, because a clear bit has a
// meaning of its own: 0 reads "Flags: 0 FORWARD KEY FRAME ONLY".
std::string CVNFFmpegMovieAssetReader::stringFromAVSeekFlag(int flags) {
  std::string text = "Flags: " + std::to_string(flags);
  text += (flags & AVSEEK_FLAG_BACKWARD) ? " BACKWARD" : " FORWARD";
  if (flags & AVSEEK_FLAG_BYTE) text += " BYTES";
  text += (flags & AVSEEK_FLAG_ANY) ? " ANY TYPES" : " KEY FRAME ONLY";
  if (flags & AVSEEK_FLAG_FRAME) text += " BY FRAME NUMBER";
  return text;
}

void CVNFFmpegMovieAssetReader::logAvailableMetadataForStream(const AVStream* stream) {
  if (!stream) return;
  const AVDictionaryEntry* entry = nullptr;
  // Handing the previous entry back makes the lookup go on after it; a null result ends the walk.
  while ((entry = av_dict_get(stream->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    logLine(3, "MovieAssetReader: Metadata \"%s\":\"%s\"", printableText(entry->key ? entry->key : "").c_str(),
            printableText(entry->value ? entry->value : "").c_str());
  }
}

void CVNFFmpegMovieAssetReader::logPixelFormats() {
  // Runs from -1 (NONE) up to and including NB. Neither is a real format, so both get their names
  // by hand, and a value the library has no name for becomes UNKNOWN.
  for (int format = AV_PIX_FMT_NONE; format <= AV_PIX_FMT_NB; ++format) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    std::string constant = std::string("AV_PIX_FMT_") + (format == AV_PIX_FMT_NONE ? "NONE"
                                                          : format == AV_PIX_FMT_NB ? "NB"
                                                          : name                    ? name
                                                                                    : "UNKNOWN");
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : constant) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // One to three tabs, so the numbers line up for names of most lengths.
    const std::string tabs(std::clamp<std::size_t>(3 - std::min<std::size_t>(constant.size() / 8, 3), 1, 3), '\t');
    // AV_PIX_FMT_NB has 13 characters and gets 3 - 1 = 2 tabs; AV_PIX_FMT_YUV420P has 18 and gets
    // 1. The inner minimum of 3 keeps the unsigned subtraction from wrapping on names of 32
    // characters or more.
    logLine(3, "MovieAssetReader: %s %s%i", constant.c_str(), tabs.c_str(), format);
  }
}

std::optional<std::vector<std::uint8_t>> CVNFFmpegMovieAssetReader::convertAnnexBFrame(std::span<const std::uint8_t> frame,
                                                                                       std::string* error) {
  return CVNCMSampleBufferUtilities::convertAnnexBFrame(frame, error);
}

std::string CVNFFmpegMovieAssetReader::AVIndexEntriesString(AVFormatContext* context, int streamIndex) {
  // The sign is tested before the cast, since a negative index would turn into a huge unsigned
  // one. A bad index gives the same empty text as a stream without index entries.
  if (!context || streamIndex < 0 || static_cast<unsigned>(streamIndex) >= context->nb_streams) return {};
  AVStream* stream = context->streams[streamIndex];
  std::string text;
  const int count = avformat_index_get_entries_count(stream);
  for (int entry = 0; entry < count; ++entry) {
    const AVIndexEntry* index = avformat_index_get_entry(stream, entry);
    if (!index) break;
    char line[64];
    // Entry 3 at timestamp 1001 gives "00003", a tab and "TS: 1001". Even the longest int and
    // 64-bit values need fewer than 40 characters, so the line is not cut.
    std::snprintf(line, sizeof line, "%05i\tTS: %lli\n", entry, static_cast<long long>(index->timestamp));
    text += line;
  }
  return text;
}

void CVNFFmpegMovieAssetReader::printTimecodesFromFileAtURL(const MediaURL& url) {
  const std::filesystem::path& path = url.path();
  if (path.empty()) return;
  // A reader of its own, so the read position of other readers on the same file stays where it is.
  CVNFFmpegMovieAssetReader reader(url, std::string("Debug print TC"));
  reader.loadInfo(false, false);
  if (!reader.isValid()) return;
  // Has to come before the first sample is asked for: it sets the start offset and starts the
  // timecode count.
  reader.initReading();
  std::string text;
  std::vector<std::size_t> jumps;
  std::optional<std::int64_t> previous;
  std::size_t position = 0;
  // Reads the movie to its end, since timecode samples come interleaved with the samples of the
  // other tracks, which are dropped here.
  while (const auto sample = reader.nextSampleBufferForTrackIndex(nullptr)) {
    const auto& format = sample->formatDescription();
    if (!format || format->mediaType() != platform::media::kMediaTypeTimeCode) continue;
    const auto value = pluginframework::CVNTimeValue::timeValueWithTimecodeSampleBuffer(*sample);
    if (!value) continue;
    // A step of three or more frames in either direction is a jump: 100 to 102 is not marked, 100
    // to 103 and 100 to 97 are. The first timecode has nothing to be compared with.
    const bool jump = previous && std::llabs(value->frameNumber() - *previous) >= 3;
    if (jump) jumps.push_back(position);
    text += value->string() + (jump ? " <---------" : "") + "\n";
    // Updated after a jump as well, so one break in the count marks one line and not all that
    // follow it.
    previous = value->frameNumber();
    ++position;
  }
  // The zero-based line numbers of the marked timecodes follow the list, one to a line.
  for (const std::size_t jump : jumps) text += std::to_string(jump) + "\n";
  // Written beside the movie: clip.mov gives clip.tc, and an existing file of that name is
  // overwritten.
  std::ofstream(std::filesystem::path(path).replace_extension("tc"), std::ios::binary) << text;
}

}  // namespace media
