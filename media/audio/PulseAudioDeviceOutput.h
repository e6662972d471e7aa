#pragma once
// The audio engine's device: one float playback stream on the sound server's
// default output, at that output's rate and channel count. The server's
// requests pace the rendering (the device's clock): each request is rendered
// in place into the stream's memory on the connection's thread. Opening waits
// at most kOpenLimit on platform::Clock. A lost server or stream is reported
// once through `lost` on that thread; the stream then renders nothing more.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/media/AudioFormat.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace media {

class PulseAudioDeviceOutput {
 public:
  static constexpr std::chrono::seconds kOpenLimit{2};
  // Fills `frames` interleaved frames of format().
  using Render = std::function<void(float* interleaved, std::uint32_t frames)>;
  using Lost = std::function<void()>;

  // Nullptr with `*error` set when there is no server or no output.
  static std::unique_ptr<PulseAudioDeviceOutput> open(const std::string& name, Render render, Lost lost,
                                                      std::string* error);
  ~PulseAudioDeviceOutput();
  PulseAudioDeviceOutput(const PulseAudioDeviceOutput&) = delete;
  PulseAudioDeviceOutput& operator=(const PulseAudioDeviceOutput&) = delete;

  // Interleaved 32-bit float at the output's rate and channel count.
  const platform::media::AudioStreamBasicDescription& format() const { return format_; }
  // Starts or stops the requests; false once the server is lost.
  bool start();
  bool stop();
  bool isLost() const;
  // Runs `work` while no request is being rendered.
  void runExclusive(const std::function<void()>& work);

 private:
  PulseAudioDeviceOutput(Render render, Lost lost);
  bool connect(const std::string& name, std::string* error);
  bool readDefaultOutput(std::string* error);
  bool openStream(const std::string& name, std::string* error);
  // Waits until `done` holds or the connection failed; false on failure or time-out.
  bool waitFor(const std::function<bool()>& done);
  void stateChanged();
  void renderRequest(std::size_t bytes);
  static void onContextState(pa_context* context, void* self);
  static void onStreamState(pa_stream* stream, void* self);
  static void onWriteRequest(pa_stream* stream, std::size_t bytes, void* self);

  const Render render_;
  const Lost lost_;
  platform::media::AudioStreamBasicDescription format_;
  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool opened_ = false;        // guarded by the mainloop lock
  bool started_ = false;       // guarded by the mainloop lock
  bool reportedLost_ = false;  // guarded by the mainloop lock

  // What the opening thread waits for; taken inside the mainloop lock, never around it.
  mutable std::mutex stateMutex_;
  std::condition_variable stateCondition_;
  bool contextReady_ = false;  // guarded by stateMutex_
  bool streamReady_ = false;   // guarded by stateMutex_
  bool outputKnown_ = false;   // guarded by stateMutex_
  bool failed_ = false;        // guarded by stateMutex_
  std::uint32_t outputRate_ = 0;      // guarded by stateMutex_
  std::uint32_t outputChannels_ = 0;  // guarded by stateMutex_
};

}  // namespace media
