/*
 * Turns protobuf text into report bytes and back by running the protoc program, and collects what
 * the crash-time file output writes by handing it an in-memory descriptor. A fixture passes
 * through readTestFile, encodeText and withHeader in that order, while both decoders expect
 * message bytes with no header in front. A missing fixture or a failing protoc run throws
 * std::runtime_error, so a test stops there and not on empty bytes.
 */
#include "CrashReportFixtures.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "crashreporter/Source/report/DCRCrashReportFormat.h"
#include "tests/common/TemporaryDirectory.h"

namespace crash_test {
namespace {

// popen in "r" mode gives a pipe from the child only, so the input reaches protoc through a file
// redirected to its standard input. The directory object must outlive pclose, since the shell
// opens that file by path.
std::string runProtoc(const std::string& arguments, const std::string& input) {
  testing_support::TemporaryDirectory directory;
  const auto inputPath = directory / "input";
  // The temporary stream closes at the end of this statement, which puts the bytes in the file
  // before protoc starts.
  std::ofstream(inputPath, std::ios::binary) << input;
  // Raw decoding needs only the wire format; the other modes name a message type that protoc has
  // to look up in the schema.
  const std::string schema = arguments == "--decode_raw" ? "" : " -I" CRASH_TEST_PROTO_DIR " drcrash.proto";
  const std::string command = std::string(CRASH_TEST_PROTOC) + " " + arguments + schema + " < " + inputPath.string() +
                              " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run protoc");
  std::string output;
  std::array<char, 4096> buffer;
  while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  const int status = pclose(pipe);
  if (status != 0) throw std::runtime_error("protoc " + arguments + " failed");
  return output;
}

}  // namespace

std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer;
  while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  pclose(pipe);
  return output;
}

std::string readTestFile(const std::string& relativePath) {
  std::ifstream in(std::string(CRASH_TEST_DATA_DIR) + "/" + relativePath, std::ios::binary);
  if (!in) throw std::runtime_error("missing test file " + relativePath);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Bytes encodeText(const std::string& protoText) {
  const std::string bytes = runProtoc("--encode=drcrash.CrashReport", protoText);
  return Bytes(bytes.begin(), bytes.end());
}

// An empty message gives a report of the header alone.
Bytes withHeader(const Bytes& message) {
  Bytes report(crashreporter::kDrcrashHeaderLength + message.size());
  std::copy(std::begin(crashreporter::kDrcrashReportHeader), std::end(crashreporter::kDrcrashReportHeader), report.begin());
  std::copy(message.begin(), message.end(), report.begin() + crashreporter::kDrcrashHeaderLength);
  return report;
}

Bytes reportFromFixture(const std::string& fixtureName) {
  return withHeader(encodeText(readTestFile("fixtures/" + fixtureName + ".txt")));
}

std::string decodeMessage(const Bytes& message) {
  return runProtoc("--decode=drcrash.CrashReport", std::string(message.begin(), message.end()));
}

std::string decodeRaw(const Bytes& message) {
  return runProtoc("--decode_raw", std::string(message.begin(), message.end()));
}

Bytes captureOutput(const std::function<void(crashreporter::drcrash_async_file*)>& write, std::uint64_t limit) {
  const int fd = memfd_create("crash-test-output", 0);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  crashreporter::drcrash_async_file file;
  crashreporter::drcrash_async_file_init(&file, fd, limit);
  // The flush must come before the size is taken, or bytes still held in the output's buffer would
  // be left out. pread takes its own offset, so the seek to the end does not affect it, and an
  // empty file skips the read.
  write(&file);
  crashreporter::drcrash_async_file_flush(&file);
  const off_t size = lseek(fd, 0, SEEK_END);
  Bytes bytes(static_cast<std::size_t>(size));
  if (size > 0 && pread(fd, bytes.data(), bytes.size(), 0) != size) throw std::runtime_error("short read");
  close(fd);
  return bytes;
}

}  // namespace crash_test
