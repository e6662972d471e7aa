#pragma once
// PrivateSoundServer: a sound server of the test's own, with one null sink
// ("vz_null", 48000 Hz stereo) under a private runtime folder, reached
// through PULSE_SERVER while the helper lives; and a recorder of the sink's
// monitor (16-bit stereo at 48000 Hz) into a file. Programs missing: the
// test skips, saying so. The server ends with the helper.
//
// Header-only test helper; owned by one test, used from its thread.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/ChildProcess.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/RunLoopWait.h"

namespace testing_support {

class PrivateSoundServer {
 public:
  static constexpr const char* kServerProgram = "/usr/bin/pulseaudio";
  static constexpr const char* kRecorderProgram = "/usr/bin/parec";

  static bool programsPresent() {
    return std::filesystem::exists(kServerProgram) && std::filesystem::exists(kRecorderProgram);
  }

  // Starts the server in `folder` (owner-only); check started() with ASSERT_TRUE.
  explicit PrivateSoundServer(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    const std::string runtime = folder.string();
    std::string error;
    server_ = ChildProcess::start({kServerProgram, "-n", "--daemonize=no", "--exit-idle-time=-1", "-L",
                                   "module-native-protocol-unix socket=" + runtime + "/pulse.sock auth-anonymous=1",
                                   "-L", "module-null-sink sink_name=vz_null rate=48000"},
                                  {{"XDG_RUNTIME_DIR", runtime}, {"HOME", runtime}}, &error);
    if (!server_) {
      error_ = error;
      return;
    }
    if (!waitForCondition([&] { return std::filesystem::exists(folder / "pulse.sock"); }, "the sound server's socket")) {
      error_ = "the sound server made no socket";
      return;
    }
    address_ = "unix:" + runtime + "/pulse.sock";
    ::setenv("PULSE_SERVER", address_.c_str(), 1);
  }
  ~PrivateSoundServer() { ::unsetenv("PULSE_SERVER"); }
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  bool started() const { return !address_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }
  // Ends the server at once, as a crash would.
  void kill() { server_->signalAndWaitForExit(SIGKILL, ChildProcess::kStopLimit); }

  // Starts recording the sink's monitor into `file`; false when parec did not start.
  bool startRecording(const std::filesystem::path& file) {
    std::string error;
    recorder_ = ChildProcess::start({"/bin/sh", "-c",
                                     std::string(kRecorderProgram) +
                                         " -d vz_null.monitor --raw --format=s16le --rate=48000 --channels=2 > " +
                                         shellQuoted(file)},
                                    {{"PULSE_SERVER", address_}}, &error);
    return recorder_ && waitForCondition(
                            [&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 0; },
                            "the recorder to start");
  }

  // The recording so far, interleaved stereo.
  static std::vector<std::int16_t> recorded(const std::filesystem::path& file) {
    const auto bytes = readFileBytes(file);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> recorder_;
  std::string address_;
  std::string error_;
};

}  // namespace testing_support
