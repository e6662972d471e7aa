#pragma once
// Media fixtures made at test time with the ffmpeg and ffprobe programs:
// running a command and reading back what it wrote.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// Runs `command` through the shell with standard input closed; true when it
// exits 0. Its standard error goes to the test's log.
bool runCommand(const std::string& command);
// The standard output of `command` (empty when it fails).
std::string commandOutput(const std::string& command);
// Makes `path` by running `command` with an output path appended. The first
// test process of this build folder to ask for a command runs it; the others
// copy what it made. Every test case runs in a process of its own, so a
// fixture kept only for the process was made again for every case.
bool makeFileOnce(const std::string& command, const std::filesystem::path& path);
// The standard output of `before` + `input` + `after`, run once per build
// folder for the same command and the same bytes in `input`: a reference
// output of ffprobe or ffmpeg costs as much as the fixture it describes.
// Failures are not kept.
std::string commandOutputOnce(const std::string& before, const std::filesystem::path& input,
                              const std::string& after = "");
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);
// An ffmpeg input of `frames` pictures of `size` ("WxH") at 25 a second in
// 10-bit `pixelFormat`: luma ramps and chroma sawtooths, each step a few
// codes, inside what RGB carries (so a path through RGB clips nothing), and
// each picture another; a chroma sample read from the wrong place shows as
// several codes off.
std::string inGamutRampsInput(const std::string& size, const std::string& pixelFormat, int frames);
// Makes `path` a PNG of `side` x `side` pixels in four quadrants of one
// colour each (red, green / blue, white, 8-bit RGB), written by python3 row by
// row: 16000 a side compresses to under a megabyte, as large pictures of a few
// colours do, though it decodes to a gigabyte. Made once per build folder.
bool makeQuadrantsPicture(const std::filesystem::path& path, int side);
// Makes `path` a PNG whose header declares `width` x `height` RGBA pixels but
// whose data is one short row: some seventy bytes, however large the size it
// declares (a cut download, or a file made to deceive).
bool makePngDeclaringSize(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height);
// Makes `path` a 64 x 64 PNG whose header is whole but whose pixels fail their
// checksum: only decoding finds it damaged.
bool makePngWithDamagedPixels(const std::filesystem::path& path);
// A path quoted for the shell.
std::string shellQuoted(const std::filesystem::path& path);

}  // namespace testing_support
