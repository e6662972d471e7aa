/*
 * Plays PCM through a PulseAudio playback stream driven by a threaded mainloop. create() checks
 * the format, then connects the context and after it the stream, waiting for each to become ready.
 * From then on the server's write callback reaches requestBuffers(), which asks the preview for
 * whole buffers, and the preview supplies them through enqueue(). Callbacks and playback calls
 * share the play flags under the mainloop lock. Once lost_ is set it stays set, and the playback
 * calls do nothing.
 */
#include "media/preview/PulseAudioPreviewStream.h"

#include <pulse/pulseaudio.h>

#include "media/audio/PulseConnection.h"
#include "platform/dispatch/Clock.h"
#include "platform/Diagnostics.h"

namespace media {
namespace {

// The sound server's sample format for interleaved little-endian PCM, or
// PA_SAMPLE_INVALID for a layout it cannot play as is.
pa_sample_format_t pulseSampleFormat(const platform::media::AudioStreamBasicDescription& format) {
  const bool isFloat = (format.formatFlags & platform::media::kAudioFormatFlagIsFloat) != 0;
  // Only tightly packed frames pass: 16-bit stereo has 4 bytes, and 4 * 8 equals 16 * 2, but
  // 24-bit stereo in 32-bit slots has 8 bytes, and 64 is not 48.
  if (format.channelsPerFrame == 0 || format.bytesPerFrame * 8 != format.bitsPerChannel * format.channelsPerFrame)
    return PA_SAMPLE_INVALID;
  if (isFloat) return format.bitsPerChannel == 32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_INVALID;
  if ((format.formatFlags & platform::media::kAudioFormatFlagIsSignedInteger) == 0) return PA_SAMPLE_INVALID;
  switch (format.bitsPerChannel) {
    case 16: return PA_SAMPLE_S16LE;
    case 24: return PA_SAMPLE_S24LE;
    case 32: return PA_SAMPLE_S32LE;
    default: return PA_SAMPLE_INVALID;
  }
}

}  // namespace

AudioPreviewStreamFactory PulseAudioPreviewStream::factory() {
  return [](const platform::media::AudioStreamBasicDescription& format, std::size_t bufferBytes,
            AudioPreviewWriteRequest writeRequest) -> std::unique_ptr<AudioPreviewStream> {
    return create(format, bufferBytes, std::move(writeRequest));
  };
}

std::unique_ptr<PulseAudioPreviewStream> PulseAudioPreviewStream::create(
    const platform::media::AudioStreamBasicDescription& format, std::size_t bufferBytes,
    AudioPreviewWriteRequest writeRequest) {
  // The channel limit keeps the later cast to eight bits exact and the count within a pa_cvolume;
  // a buffer size of zero would be a division by zero in requestBuffers().
  if (pulseSampleFormat(format) == PA_SAMPLE_INVALID || format.channelsPerFrame > PA_CHANNELS_MAX ||
      format.sampleRate < 1.0 || format.sampleRate > PA_RATE_MAX || bufferBytes == 0) {
    return nullptr;
  }
  std::unique_ptr<PulseAudioPreviewStream> stream(
      new PulseAudioPreviewStream(bufferBytes, format.channelsPerFrame, std::move(writeRequest)));
  if (!stream->connect(format)) return nullptr;
  return stream;
}

PulseAudioPreviewStream::PulseAudioPreviewStream(std::size_t bufferBytes, std::uint32_t channels,
                                                 AudioPreviewWriteRequest writeRequest)
    : bufferBytes_(bufferBytes), channels_(channels), writeRequest_(std::move(writeRequest)) {}

bool PulseAudioPreviewStream::connect(const platform::media::AudioStreamBasicDescription& format) {
  mainloop_ = pa_threaded_mainloop_new();
  if (!mainloop_) return false;
  context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Clip Preview");
  if (!context_) return false;
  // Set before connecting, so no state change is missed; the mainloop thread is not running yet,
  // so no lock is needed.
  pa_context_set_state_callback(context_, &PulseAudioPreviewStream::onContextState, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  if (pa_threaded_mainloop_start(mainloop_) < 0) return false;
  if (!waitUntilReady(contextReady_)) return false;
  {
    // One hold of the lock covers creating and connecting the stream, because stateChanged()
    // counts a stream that exists but is unconnected as failed.
    const PulseMainloopLock lock(mainloop_);
    pa_sample_spec sampleFormat{pulseSampleFormat(format), static_cast<std::uint32_t>(format.sampleRate),
                        static_cast<std::uint8_t>(format.channelsPerFrame)};
    stream_ = pa_stream_new(context_, "Preview", &sampleFormat, nullptr);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &PulseAudioPreviewStream::onStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseAudioPreviewStream::onWriteRequest, this);
    const auto buffer = static_cast<std::uint32_t>(bufferBytes_);
    // With 4096-byte buffers the server aims to hold 12288 bytes, accepts up to 16384 and starts
    // playing once 4096 are in; fragsize matters only for recording.
    pa_buffer_attr attributes{};
    attributes.maxlength = buffer * 4;
    attributes.tlength = buffer * 3;
    attributes.prebuf = buffer;
    attributes.minreq = buffer;
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, PA_STREAM_START_CORKED, nullptr, nullptr) < 0) {
      return false;
    }
  }
  // The lock is released by now, since the mainloop thread needs it to deliver the state change
  // awaited here.
  return waitUntilReady(streamReady_);
}

// The flag comes by reference so that the predicate sees what stateChanged() writes under the same
// mutex. A failure ends the wait early, and a timeout leaves the flag false.
bool PulseAudioPreviewStream::waitUntilReady(const bool& ready) {
  std::unique_lock lock(stateMutex_);
  auto& clock = platform::Clock::current();
  clock.waitUntil(lock, stateCondition_, clock.now() + kConnectLimit, [&] { return ready || failed_; });
  return ready && !failed_;
}

void PulseAudioPreviewStream::stateChanged() {
  const auto contextState = pa_context_get_state(context_);
  const auto streamState = stream_ ? pa_stream_get_state(stream_) : PA_STREAM_UNCONNECTED;
  const bool failed = !PA_CONTEXT_IS_GOOD(contextState) || (stream_ && !PA_STREAM_IS_GOOD(streamState));
  if (failed && !lost_) {
    lost_ = true;
    // A missing server shows as an unconfigured preview; only a loss while
    // playing is worth a line.
    if (hasPlayed_) platform::reportDiagnostic(platform::DiagnosticLevel::Error, "Audio preview: the sound server was lost");
  }
  const std::lock_guard lock(stateMutex_);
  contextReady_ = contextState == PA_CONTEXT_READY;
  streamReady_ = streamState == PA_STREAM_READY;
  // Failure sticks, so a later good state cannot make waitUntilReady() succeed.
  failed_ = failed_ || failed;
  stateCondition_.notify_all();
}

void PulseAudioPreviewStream::onContextState(pa_context*, void* self) {
  static_cast<PulseAudioPreviewStream*>(self)->stateChanged();
}

void PulseAudioPreviewStream::onStreamState(pa_stream*, void* self) {
  static_cast<PulseAudioPreviewStream*>(self)->stateChanged();
}

void PulseAudioPreviewStream::onWriteRequest(pa_stream*, std::size_t bytes, void* self) {
  static_cast<PulseAudioPreviewStream*>(self)->requestBuffers(bytes);
}

void PulseAudioPreviewStream::requestBuffers(std::size_t writable) {
  // Requests before start() are the priming, which the preview does itself.
  if (!requestsEnabled_ || lost_) return;
  // Whole buffers only: 10000 writable bytes with 4096-byte buffers give two requests, and the
  // other 1808 bytes wait. The callback runs with the mainloop lock held.
  for (std::size_t n = writable / bufferBytes_; n > 0; --n) writeRequest_(*this);
}

PulseAudioPreviewStream::~PulseAudioPreviewStream() { closePulseConnection(mainloop_, context_, stream_); }

int PulseAudioPreviewStream::enqueue(const std::uint8_t* bytes, std::size_t count) {
  const PulseMainloopLock lock(mainloop_);
  // Silence without a server; the loss was logged once.
  if (lost_) return 0;
  // Without a free callback PulseAudio copies the bytes, so the caller may reuse them on return.
  return pa_stream_write(stream_, bytes, count, nullptr, 0, PA_SEEK_RELATIVE);
}

// Gives each channel the same level. True means the request was sent, not that the server has
// applied it.
bool PulseAudioPreviewStream::setVolume(double volume) {
  const PulseMainloopLock lock(mainloop_);
  if (lost_) return false;
  pa_cvolume volumes;
  pa_cvolume_set(&volumes, static_cast<unsigned>(channels_), pa_sw_volume_from_linear(volume));
  pa_operation* operation =
      pa_context_set_sink_input_volume(context_, pa_stream_get_index(stream_), &volumes, nullptr, nullptr);
  if (!operation) return false;
  pa_operation_unref(operation);
  return true;
}

void PulseAudioPreviewStream::start() {
  const PulseMainloopLock lock(mainloop_);
  if (lost_) return;
  // Read before the flag changes: true on the first start and after stop(), false after pause(),
  // which leaves requests enabled.
  const bool resuming = !requestsEnabled_;
  requestsEnabled_ = true;
  hasPlayed_ = true;
  if (pa_operation* operation = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(operation);
  // After a drain the server asks for nothing until room is written into.
  if (resuming) {
    const std::size_t writable = pa_stream_writable_size(stream_);
    // PulseAudio returns -1 as a size on error, which would otherwise count as enormous room.
    if (writable != static_cast<std::size_t>(-1)) requestBuffers(writable);
  }
}

void PulseAudioPreviewStream::pause() {
  const PulseMainloopLock lock(mainloop_);
  if (lost_) return;
  if (pa_operation* operation = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(operation);
}

void PulseAudioPreviewStream::stop() {
  const PulseMainloopLock lock(mainloop_);
  if (lost_) return;
  // Cleared before the drain, so requests that arrive while the queued audio plays out bring in
  // nothing new.
  requestsEnabled_ = false;
  if (pa_operation* operation = pa_stream_drain(stream_, nullptr, nullptr)) pa_operation_unref(operation);
}

}  // namespace media
