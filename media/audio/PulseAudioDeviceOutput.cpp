/*
 * Plays rendered float audio on the sound server's default output. Opening runs in three steps,
 * connection, output format and corked stream, and each ends by waiting for flags that the
 * library's callbacks set. After start(), write requests are rendered into the stream's own memory
 * until stop() or a loss. The mainloop lock covers the library objects and the playing state,
 * while stateMutex_ covers what the opening thread waits for. Waiting is done outside the mainloop
 * lock, because the callbacks need that lock to run.
 */
#include "media/audio/PulseAudioDeviceOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

#include "media/audio/PulseConnection.h"
#include "platform/dispatch/Clock.h"

namespace media {

namespace {

// How far ahead of the output the stream is kept, and the least the server
// asks for at a time. The server's output renders ahead from the stream's
// buffer all but about two requests' worth, so the requests are what stays
// queued for a late render: this thread and the server run at normal
// priority, and a busy machine holds either back by a few hundred
// milliseconds. 100 ms ahead in 25 ms requests left quarter-second gaps.
constexpr std::uint32_t kAheadMilliseconds = 800;
constexpr std::uint32_t kRequestMilliseconds = 300;

}  // namespace

std::unique_ptr<PulseAudioDeviceOutput> PulseAudioDeviceOutput::open(const std::string& name, Render render, Lost lost,
                                                                     std::string* error) {
  // The constructor is private, so make_unique cannot be used here.
  std::unique_ptr<PulseAudioDeviceOutput> output(new PulseAudioDeviceOutput(std::move(render), std::move(lost)));
  // Each step needs the one before it, and the first to fail sets the error. The destructor then
  // frees whatever had been made so far.
  if (!output->connect(name, error) || !output->readDefaultOutput(error) || !output->openStream(name, error)) {
    return nullptr;
  }
  return output;
}

PulseAudioDeviceOutput::PulseAudioDeviceOutput(Render render, Lost lost)
    : render_(std::move(render)), lost_(std::move(lost)) {}

bool PulseAudioDeviceOutput::connect(const std::string& name, std::string* error) {
  mainloop_ = pa_threaded_mainloop_new();
  // Without a mainloop the context stays null, so one check covers both failures.
  if (mainloop_) context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), name.c_str());
  if (!context_) {
    *error = "the sound server's connection could not be made";
    return false;
  }
  // Set before connecting and before the thread starts, so no change of state is missed.
  pa_context_set_state_callback(context_, &PulseAudioDeviceOutput::onContextState, this);
  // With NOAUTOSPAWN a missing server is an error and is not started on demand.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(mainloop_) < 0 || !waitFor([this] { return contextReady_; })) {
    *error = "no sound server answered";
    return false;
  }
  return true;
}

bool PulseAudioDeviceOutput::readDefaultOutput(std::string* error) {
  {
    // The lock ends with this block: holding it through the wait below would keep the answer from
    // being delivered.
    const PulseMainloopLock lock(mainloop_);
    // The library calls this with the sink's description and then once more with a non-zero end,
    // or just with a negative end on an error. Either way the wait finishes, and an error shows as
    // a rate or channel count still at zero.
    const auto onSink = [](pa_context*, const pa_sink_info* info, int end, void* self) {
      auto* output = static_cast<PulseAudioDeviceOutput*>(self);
      const std::lock_guard state(output->stateMutex_);
      if (info) {
        output->outputRate_ = info->sample_spec.rate;
        output->outputChannels_ = info->sample_spec.channels;
      }
      if (end != 0) output->outputKnown_ = true;
      output->stateCondition_.notify_all();
    };
    pa_operation* operation = pa_context_get_sink_info_by_name(context_, "@DEFAULT_SINK@", onSink, this);
    // This gives up the reference and does not cancel the request.
    if (operation) pa_operation_unref(operation);
  }
  if (!waitFor([this] { return outputKnown_; })) {
    *error = "the sound server did not describe its default output";
    return false;
  }
  const std::lock_guard state(stateMutex_);
  if (outputRate_ == 0 || outputChannels_ == 0) {
    *error = "the sound server has no default output";
    return false;
  }
  format_.sampleRate = outputRate_;
  format_.formatID = platform::media::kAudioFormatLinearPCM;
  format_.formatFlags = platform::media::kAudioFormatFlagIsFloat | platform::media::kAudioFormatFlagIsPacked;
  // Interleaved samples: two channels of 4-byte floats make 8 bytes a frame, and a packet is one
  // frame.
  format_.bytesPerPacket = static_cast<std::uint32_t>(sizeof(float)) * outputChannels_;
  format_.framesPerPacket = 1;
  format_.bytesPerFrame = format_.bytesPerPacket;
  format_.channelsPerFrame = outputChannels_;
  format_.bitsPerChannel = 32;
  return true;
}

bool PulseAudioDeviceOutput::openStream(const std::string& name, std::string* error) {
  {
    const PulseMainloopLock lock(mainloop_);
    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format_.sampleRate),
                              static_cast<std::uint8_t>(format_.channelsPerFrame)};
    stream_ = pa_stream_new(context_, name.c_str(), &sampleFormat, nullptr);
    if (!stream_) {
      *error = "the sound server refused the stream's format";
      return false;
    }
    pa_stream_set_state_callback(stream_, &PulseAudioDeviceOutput::onStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseAudioDeviceOutput::onWriteRequest, this);
    const auto bytesFor = [&](std::uint32_t milliseconds) {
      // Whole frames are worked out before the bytes, so the result never splits a frame. At 48000
      // Hz stereo, 800 ms is 38400 frames or 307200 bytes.
      return static_cast<std::uint32_t>(format_.sampleRate) * milliseconds / 1000 * format_.bytesPerFrame;
    };
    pa_buffer_attr attributes{};
    // The largest 32-bit value leaves the choice to the server.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = bytesFor(kAheadMilliseconds);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = bytesFor(kRequestMilliseconds);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    // Opened corked, so nothing plays before start().
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, PA_STREAM_START_CORKED, nullptr, nullptr) < 0) {
      *error = "the sound server refused the stream";
      return false;
    }
  }
  if (!waitFor([this] { return streamReady_; })) {
    *error = "the stream did not open on the sound server";
    return false;
  }
  return true;
}

// The condition is tested with stateMutex_ held, so it may read the flags that mutex guards. A
// failure ends the wait early and wins even when the condition also holds. The time limit is
// counted afresh for each call.
bool PulseAudioDeviceOutput::waitFor(const std::function<bool()>& done) {
  std::unique_lock lock(stateMutex_);
  auto& clock = platform::Clock::current();
  clock.waitUntil(lock, stateCondition_, clock.now() + kOpenLimit, [&] { return done() || failed_; });
  return done() && !failed_;
}

// The context's and the stream's state callbacks both end here, with the mainloop lock held once
// the thread runs. It takes stateMutex_ itself, so library calls that can change a state must not
// be made while that mutex is held.
void PulseAudioDeviceOutput::stateChanged() {
  const auto contextState = pa_context_get_state(context_);
  const auto streamState = stream_ ? pa_stream_get_state(stream_) : PA_STREAM_UNCONNECTED;
  // Before openStream() there is no stream, and that must not count as a failure.
  const bool failed = !PA_CONTEXT_IS_GOOD(contextState) || (stream_ && !PA_STREAM_IS_GOOD(streamState));
  {
    const std::lock_guard lock(stateMutex_);
    contextReady_ = contextState == PA_CONTEXT_READY;
    streamReady_ = streamState == PA_STREAM_READY;
    // The ready flags follow the current state, but a failure is never taken back.
    failed_ = failed_ || failed;
    stateCondition_.notify_all();
  }
  // Only a loss after opening is news: a failed open is the caller's error.
  opened_ = opened_ || streamState == PA_STREAM_READY;
  // One loss can change both the context's and the stream's state, so the flag is set before the
  // call to report it once. stateMutex_ is free by now, which lets the callback use isLost().
  if (failed && opened_ && !reportedLost_) {
    reportedLost_ = true;
    if (lost_) lost_();
  }
}

void PulseAudioDeviceOutput::onContextState(pa_context*, void* self) {
  static_cast<PulseAudioDeviceOutput*>(self)->stateChanged();
}

void PulseAudioDeviceOutput::onStreamState(pa_stream*, void* self) {
  static_cast<PulseAudioDeviceOutput*>(self)->stateChanged();
}

void PulseAudioDeviceOutput::onWriteRequest(pa_stream*, std::size_t bytes, void* self) {
  static_cast<PulseAudioDeviceOutput*>(self)->renderRequest(bytes);
}

// Must run with the mainloop lock held, either from the write callback or from start().
void PulseAudioDeviceOutput::renderRequest(std::size_t bytes) {
  // The server asks for its buffer's worth as soon as the stream opens; the renderer is ready at start().
  if (!started_) return;
  const std::size_t frameBytes = format_.bytesPerFrame;
  // The library may hand out less memory than was asked for, so this repeats until less than one
  // frame remains.
  while (bytes >= frameBytes) {
    void* data = nullptr;
    std::size_t size = bytes;
    if (pa_stream_begin_write(stream_, &data, &size) < 0 || !data) return;
    // Cut to the request and rounded down to whole frames: 1001 bytes of 8-byte frames become
    // 1000.
    size = std::min(size, bytes) / frameBytes * frameBytes;
    if (size == 0) {
      // Memory that was begun but not filled has to be given back.
      pa_stream_cancel_write(stream_);
      return;
    }
    render_(static_cast<float*>(data), static_cast<std::uint32_t>(size / frameBytes));
    // The data lies in the stream's own memory, so no free function is passed.
    if (pa_stream_write(stream_, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    bytes -= size;
  }
}

bool PulseAudioDeviceOutput::start() {
  const PulseMainloopLock lock(mainloop_);
  if (reportedLost_ || !stream_) return false;
  pa_operation* operation = pa_stream_cork(stream_, 0, nullptr, nullptr);
  if (!operation) return false;
  pa_operation_unref(operation);
  // Set before the call below, which would otherwise return at once.
  started_ = true;
  // What the server asked for before the start is not asked again.
  const std::size_t writable = pa_stream_writable_size(stream_);
  // The largest size_t is the library's error value. This first render runs on the thread that
  // called start(), so the render callback must not count on being on the mainloop's thread.
  if (writable != static_cast<std::size_t>(-1)) renderRequest(writable);
  return true;
}

bool PulseAudioDeviceOutput::stop() {
  const PulseMainloopLock lock(mainloop_);
  if (reportedLost_ || !stream_) return false;
  // Cleared first, so later requests are ignored even when corking fails. Corking pauses without
  // discarding, so audio already queued is heard first after the next start().
  started_ = false;
  pa_operation* operation = pa_stream_cork(stream_, 1, nullptr, nullptr);
  if (!operation) return false;
  pa_operation_unref(operation);
  return true;
}

// Takes stateMutex_ alone, so it does not wait for a render in progress.
bool PulseAudioDeviceOutput::isLost() const {
  const std::lock_guard lock(stateMutex_);
  return failed_;
}

// The mainloop lock is held throughout, so long work delays the server's requests, and work that
// waits for a callback would never finish.
void PulseAudioDeviceOutput::runExclusive(const std::function<void()>& work) {
  const PulseMainloopLock lock(mainloop_);
  work();
}

// Stops the mainloop's thread, so the object must not be destroyed on that thread, for example
// from inside the lost callback.
PulseAudioDeviceOutput::~PulseAudioDeviceOutput() { closePulseConnection(mainloop_, context_, stream_); }

}  // namespace media
