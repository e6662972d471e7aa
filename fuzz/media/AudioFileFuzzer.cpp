// Audio files as a folder hands them over: opened from disk, described, their
// pictures (an MPEG-4 cover, ID3 pictures) made into a JPEG cover, and their
// first packets read within a bounded buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "media/readers/audio/AudioFile.h"
#include "media/readers/audio/CoverArtwork.h"

namespace {

std::string audioFile() {
  static const std::string path = [] {
    std::string folder = "/tmp/audio-file-fuzz-XXXXXX";
    if (!::mkdtemp(folder.data())) std::abort();
    return folder + "/sound";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = audioFile();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  const auto file = media::AudioFile::open(path);
  if (!file) return 0;
  (void)file->channelLayout();
  (void)file->estimatedDuration();
  (void)media::jpegFromPicture(file->albumArtwork());
  (void)media::coverFromPictures(file->id3Pictures());
  std::vector<std::uint8_t> bytes;
  std::vector<platform::media::AudioStreamPacketDescription> descriptions;
  std::uint32_t read = 0;
  (void)file->readPackets(0, 16, 1 << 16, bytes, &descriptions, &read);
  if (bytes.size() > (1 << 16)) __builtin_trap();
  return 0;
}
