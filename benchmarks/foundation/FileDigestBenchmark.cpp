// File SHA-1 throughput against the system's sha1sum on the same 1 GiB file.
// The file is written once (pseudo-random bytes, not sparse) before the run
// and removed after it. Counter "throughput_vs_sha1sum" is the ratio of our
// best throughput to sha1sum's best over the same number of passes; the target
// is at least 0.9.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/digests/FileDigest.h"

namespace {

constexpr std::size_t kFileSize = std::size_t{1} << 30;
// Must divide kFileSize evenly, since createFile writes whole chunks only: 1 GiB is exactly 256
// chunks of 4 MiB.
constexpr std::size_t kWriteChunk = std::size_t{4} << 20;
constexpr double kMiB = 1024.0 * 1024.0;

// Both paths are shared by the set-up, the benchmark and the teardown. An empty gFile tells the
// benchmark that the set-up failed.
std::filesystem::path gFolder;
std::filesystem::path gFile;

void createFile(const benchmark::State&) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vz-digest-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the string
  // holds the real folder name afterwards.
  if (!::mkdtemp(pattern.data())) return;
  gFolder = pattern;
  gFile = gFolder / "one-gibibyte.bin";
  std::ofstream out(gFile, std::ios::binary);
  std::vector<std::uint64_t> chunk(kWriteChunk / sizeof(std::uint64_t));
  // The seed must not be zero, because xorshift would then yield zeros for ever. The state runs on
  // from chunk to chunk, so the chunks differ.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;  // xorshift64: cheap, incompressible enough
  for (std::size_t written = 0; written < kFileSize && out; written += kWriteChunk) {
    for (std::uint64_t& word : chunk) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(kWriteChunk));
  }
  // gFolder stays set here, so the teardown still deletes a partly written file.
  if (!out) gFile.clear();
}

void removeFile(const benchmark::State&) {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing. The folder name is empty
  // when mkdtemp failed, and then nothing is removed.
  if (!gFolder.empty()) std::filesystem::remove_all(gFolder, ignored);
  gFolder.clear();
  gFile.clear();
}

// High nibble first and in lower case, as sha1sum prints it, because the two texts are compared
// directly: 0xA7 becomes "a7".
std::string hexOf(const platform::Data& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall time of one sha1sum over the file; its digest goes to `digest`.
double timeSha1sum(const std::filesystem::path& file, std::string& digest) {
  // The quotes keep a path with spaces as one argument, and "--" ends the options.
  const std::string command = "sha1sum -- '" + file.string() + "'";
  const auto start = std::chrono::steady_clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1.0;
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  // pclose waits for the command to end, so the measured time also covers starting and ending the
  // process, not only the hashing.
  const int status = ::pclose(pipe);
  const double seconds = secondsSince(start);
  // A negative time marks failure; the caller tests for it before using the digest.
  if (!read || status != 0) return -1.0;
  // The line starts with the digest, 20 bytes as 40 hex digits, followed by the file name, which
  // is cut off here.
  digest.assign(line, std::min<std::size_t>(40, std::strlen(line)));
  return seconds;
}

void BM_FileSHA1VersusSha1sum(benchmark::State& state) {
  if (gFile.empty()) {
    state.SkipWithError("cannot create the 1 GiB test file");
    return;
  }
  std::vector<double> ours;
  std::string ourDigest;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    platform::Result<platform::Data> digest = foundation::sha1DigestOfFile(gFile);
    // The time is taken before the result is checked or turned into text, so neither counts.
    ours.push_back(secondsSince(start));
    if (!digest.ok()) {
      state.SkipWithError(digest.error().describe().c_str());
      return;
    }
    ourDigest = hexOf(*digest);
  }

  std::vector<double> theirs;
  std::string theirDigest;
  // One sha1sum pass for each of ours, so both minima are drawn from the same number of samples.
  for (std::size_t pass = 0; pass < ours.size(); ++pass) {
    const double seconds = timeSha1sum(gFile, theirDigest);
    if (seconds < 0) {
      state.SkipWithError("sha1sum failed");
      return;
    }
    theirs.push_back(seconds);
  }
  // Different digests end the run before any counter is set, so a speed is reported only for
  // matching results.
  if (theirDigest != ourDigest) {
    state.SkipWithError("sha1sum disagrees with the file digest");
    return;
  }

  const double ourBest = *std::min_element(ours.begin(), ours.end());
  const double theirBest = *std::min_element(theirs.begin(), theirs.end());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  state.counters["ours_MiB_per_s"] = kFileSize / kMiB / ourBest;
  state.counters["sha1sum_MiB_per_s"] = kFileSize / kMiB / theirBest;
  // The file size cancels out, which leaves the times inverted: 1.0 s for sha1sum against 1.25 s
  // for ours gives 0.8.
  state.counters["throughput_vs_sha1sum"] = theirBest / ourBest;
}

BENCHMARK(BM_FileSHA1VersusSha1sum)
    ->Setup(createFile)
    ->Teardown(removeFile)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
