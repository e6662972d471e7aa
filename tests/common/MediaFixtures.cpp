/*
 * Makes test media by running shell commands and keeps the results in a cache folder shared by the
 * processes of one build. makeFileOnce and commandOutputOnce name each entry by a hash of what
 * determines its content, write it under a partial name and rename it into place, so an entry that
 * exists is whole. The picture makers only assemble a python3 script and its arguments, and leave
 * running and caching to makeFileOnce, which appends the output path as the last argument.
 */
#include "tests/common/MediaFixtures.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

namespace testing_support {

namespace {

// Beside the test binary, so that every process of one build shares it.
std::filesystem::path fixtureCacheFolder() {
  std::error_code error;
  const auto binary = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::temp_directory_path() : binary.parent_path()) / "fixture-cache";
}

std::string hexHash(const std::string& text) {
  std::ostringstream hex;
  hex << std::hex << std::hash<std::string>{}(text);
  return hex.str();
}

// A name in the cache folder no other process writes at the same moment.
std::filesystem::path partialPath(const std::filesystem::path& folder, const std::string& name) {
  // The process id separates processes, the counter separates calls within one process.
  static std::atomic<int> made{0};
  return folder / (".partial-" + std::to_string(::getpid()) + "-" + std::to_string(made++) + "-" + name);
}

// The file in one read: copied byte by byte, a few megabytes took seconds in
// the sanitizer build.
template <typename Bytes>
Bytes wholeFile(const std::filesystem::path& path) {
  // Opened at the end so that tellg gives the size. A file that cannot be opened yields an empty
  // result, the same as an empty file.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return {};
  Bytes bytes(static_cast<std::size_t>(file.tellg()), 0);
  file.seekg(0);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

}  // namespace

bool runCommand(const std::string& command) {
  return std::system((command + " < /dev/null").c_str()) == 0;
}

std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " < /dev/null").c_str(), "r");
  if (!pipe) return output;
  char chunk[4096];
  std::size_t read;
  while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, read);
  // A command that exits non-zero loses even the output it had already written.
  if (::pclose(pipe) != 0) output.clear();
  return output;
}

bool makeFileOnce(const std::string& command, const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // The file name is part of the key because its extension can change what the command makes: the
  // same command for a.mp4 and a.mkv gives two entries.
  const std::string key = hexHash(command + '\n' + name);
  const auto folder = fixtureCacheFolder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const auto cached = folder / (key + "-" + name);
  if (!std::filesystem::exists(cached)) {
    // Written under a name of its own, then renamed into place: a process
    // making the same file at the same moment never reads half of it. The
    // name keeps its extension, which picks the tool's output format.
    const auto partial = partialPath(folder, key + "-" + name);
    const bool ran = runCommand(command + " " + shellQuoted(partial));
    // Both names lie in one folder, so the rename swaps the whole file in at once; if two
    // processes made it, the later one replaces an equivalent file.
    if (ran) std::filesystem::rename(partial, cached, error);
    if (!ran || error) {
      std::filesystem::remove(partial, error);
      return false;
    }
  }
  // The test gets a copy of its own, which it can change without touching the cached one. An
  // existing file at path is replaced.
  std::filesystem::copy_file(cached, path, std::filesystem::copy_options::overwrite_existing, error);
  return !error;
}

std::string commandOutputOnce(const std::string& before, const std::filesystem::path& input, const std::string& after) {
  // Hashes the input's bytes, not its path, so the same fixture copied into another test's folder
  // finds the same entry.
  const std::string key = hexHash(before + '\n' + after + '\n' + wholeFile<std::string>(input)) + "-output";
  const auto folder = fixtureCacheFolder();
  const auto cached = folder / key;
  if (std::filesystem::exists(cached)) return wholeFile<std::string>(cached);
  const std::string output = commandOutput(before + " " + shellQuoted(input) + " " + after);
  // Empty output counts as failure and is not stored, so the next call runs the command again.
  if (output.empty()) return output;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const auto partial = partialPath(folder, key);
  std::ofstream(partial, std::ios::binary) << output;
  std::filesystem::rename(partial, cached, error);
  // Failing to store the entry costs only a later rerun; the output is still returned.
  if (error) std::filesystem::remove(partial, error);
  return output;
}

// Luma stays within 350 to 699, cb within 392 to 628 and cr within 392 to 624. At X=10, Y=5, N=1
// the luma is 350 + 27 = 377, and cb and cr are both 432. The backslash before each comma inside
// mod() keeps ffmpeg from reading it as the end of a filter.
std::string inGamutRampsInput(const std::string& size, const std::string& pixelFormat, int frames) {
  return "-f lavfi -i \"nullsrc=size=" + size + ":rate=25,format=" + pixelFormat +
         ",geq=lum='350+mod(X+2*Y+7*N\\,350)':cb='392+4*mod(X\\,60)':cr='392+8*mod(Y\\,30)'\" -frames:v " +
         std::to_string(frames);
}

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
  return wholeFile<std::vector<std::uint8_t>>(path);
}

// The start of a python3 script that writes a PNG: its chunks with their checksums.
const std::string kPngChunkScript = R"(
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
)";

// Each row starts with a zero byte, PNG's "no filter" type. An odd side gives the extra column and
// row to the right and bottom: side 5 has half 2, so 2 red then 3 green pixels, in 2 top rows
// above 3 bottom ones. Rows are compressed one at a time, so the script never holds the unpacked
// picture.
bool makeQuadrantsPicture(const std::filesystem::path& path, int side) {
  static const std::string script = kPngChunkScript + R"(
side = int(sys.argv[1])
half = side // 2
top = b'\0' + bytes((255, 0, 0)) * half + bytes((0, 255, 0)) * (side - half)
bottom = b'\0' + bytes((0, 0, 255)) * half + bytes((255, 255, 255)) * (side - half)
packer = zlib.compressobj(9)
rows = [packer.compress(top if y < half else bottom) for y in range(side)] + [packer.flush()]
with open(sys.argv[2], 'wb') as out:
    out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 2, 0, 0, 0)))
    out.write(chunk(b'IDAT', b''.join(rows)) + chunk(b'IEND', b''))
)";
  return makeFileOnce("python3 -c " + shellQuoted(script) + " " + std::to_string(side), path);
}

// The data is nine zero bytes: one filter byte and two RGBA pixels. The size is part of the
// command, so each declared size has its own cache entry.
bool makePngDeclaringSize(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
  static const std::string script = kPngChunkScript + R"(
header = struct.pack('>IIBBBBB', int(sys.argv[1]), int(sys.argv[2]), 8, 6, 0, 0, 0)
with open(sys.argv[3], 'wb') as out:
    out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header))
    out.write(chunk(b'IDAT', zlib.compress(bytes(9))) + chunk(b'IEND', b''))
)";
  return makeFileOnce("python3 -c " + shellQuoted(script) + " " + std::to_string(width) + " " + std::to_string(height),
                      path);
}

// The data has its full length, 64 rows of 1 + 64 * 3 bytes or 12352 in all; only the chunk's last
// four bytes, its checksum, are replaced by zeros.
bool makePngWithDamagedPixels(const std::filesystem::path& path) {
  static const std::string script = kPngChunkScript + R"(
pixels = chunk(b'IDAT', zlib.compress(bytes(64 * (1 + 64 * 3))))
with open(sys.argv[1], 'wb') as out:
    out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 64, 64, 8, 2, 0, 0, 0)))
    out.write(pixels[:-4] + bytes(4) + chunk(b'IEND', b''))
)";
  return makeFileOnce("python3 -c " + shellQuoted(script), path);
}

std::string shellQuoted(const std::filesystem::path& path) {
  std::string quoted = "'";
  for (char c : path.string()) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace testing_support
