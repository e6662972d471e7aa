// The movie reader's debugging aids: flag texts, a stream's index entries,
// and a file's timecodes written next to it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "tests/media/movie/MovieFixtures.h"

namespace {

using media::CVNFFmpegMovieAssetReader;
using media::MediaURL;

// The same number is read as two different bit sets. For example, 10 is 2 + 8: CORRUPTED and
// TRUSTED for a packet, BYTES and BY FRAME NUMBER for a seek. The seek text also names absent
// bits: without 1 it says FORWARD, and without 4 it says KEY FRAME ONLY. Bit 16 appears only in
// the packet text, as the row for 31 shows.
TEST(MovieDebugging, FlagTexts) {
  const struct {
    int flags;
    const char* packet;
    const char* seek;
  } rows[] = {
      {0, "Flags: 0", "Flags: 0 FORWARD KEY FRAME ONLY"},
      {1, "Flags: 1 KEY FRAME", "Flags: 1 BACKWARD KEY FRAME ONLY"},
      {5, "Flags: 5 KEY FRAME DISCARD", "Flags: 5 BACKWARD ANY TYPES"},
      {10, "Flags: 10 CORRUPTED TRUSTED", "Flags: 10 FORWARD BYTES KEY FRAME ONLY BY FRAME NUMBER"},
      {31, "Flags: 31 KEY FRAME CORRUPTED DISCARD TRUSTED DISPOSABLE",
       "Flags: 31 BACKWARD BYTES ANY TYPES BY FRAME NUMBER"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(CVNFFmpegMovieAssetReader::stringFromAVPacketFlags(row.flags), row.packet);
    EXPECT_EQ(CVNFFmpegMovieAssetReader::stringFromAVSeekFlag(row.flags), row.seek);
  }
}

TEST(MovieDebugging, IndexEntriesOneLineEach) {
  CVNFFmpegMovieAssetReader reader(MediaURL::fileURLWithPath(movie_fixtures::fixture("movie.mov")), "index");
  reader.loadInfo(false, false);
  ASSERT_TRUE(reader.isValid());
  AVFormatContext* context = reader.formatContext();
  ASSERT_TRUE(context);
  const std::string text = CVNFFmpegMovieAssetReader::AVIndexEntriesString(context, 0);
  std::istringstream lines(text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    // The longest text expected is five digits, a tab and "TS: ", ten characters and the
    // terminator, so 16 bytes are enough.
    char expected[16];
    std::snprintf(expected, sizeof expected, "%05i\tTS: ", count);
    // Searching backwards from position 0 can only match at the start of the line, which makes
    // this a prefix test. The rest of the line is left open.
    EXPECT_EQ(line.rfind(expected, 0), 0u) << line;
    ++count;
  }
  EXPECT_EQ(count, avformat_index_get_entries_count(context->streams[0]));
  // Without this, an empty text and an empty index would agree and the test would pass with
  // nothing compared.
  EXPECT_GT(count, 0);
  // A stream number outside the file and a null context both give an empty text.
  EXPECT_EQ(CVNFFmpegMovieAssetReader::AVIndexEntriesString(context, 99), "");
  EXPECT_EQ(CVNFFmpegMovieAssetReader::AVIndexEntriesString(nullptr, 0), "");
}

// A file's timecode track is written out beside the movie as a text of one
// timecode per picture.
TEST(MovieDebugging, TimecodeTextIsWrittenNextToTheMovie) {
  const auto movie = movie_fixtures::fixture("dropframe.mov");
  ASSERT_FALSE(movie.empty());
  // The text takes the movie's path with another extension, here dropframe.tc. Any earlier copy is
  // removed so that the lines read below come from this call.
  auto written = movie;
  written.replace_extension("tc");
  std::filesystem::remove(written);
  CVNFFmpegMovieAssetReader::printTimecodesFromFileAtURL(MediaURL::fileURLWithPath(movie));
  // One line per picture of the 1 s clip at 29.97, from its own start, with no jump marked.
  std::ifstream text(written);
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // The count is asserted because front() and back() need a line to exist. Thirty pictures number
  // from ;00 to ;29, so the last line is still inside the first second.
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines.front(), "10:00:00;00");
  EXPECT_EQ(lines.back(), "10:00:00;29");
  const auto missing = movie_fixtures::fixtureFolder() / "missing.mov";
  CVNFFmpegMovieAssetReader::printTimecodesFromFileAtURL(MediaURL::fileURLWithPath(missing));
  EXPECT_FALSE(std::filesystem::exists(movie_fixtures::fixtureFolder() / "missing.tc")) << "nothing for a file not read";
}

}  // namespace
