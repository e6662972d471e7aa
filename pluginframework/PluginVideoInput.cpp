/*
 * Adapts one plug-in input to the CVNVideoInput interface by forwarding control calls with handle_
 * through the plug-in's C function table. Frames travel the other way: deliver() checks the
 * picture against the mode and format the plug-in reports at that moment, wraps picture, audio,
 * captions and ancillary packets as samples that start at one time stamp, and hands them to the
 * delegate. delegateMutex_ is held through each delegate callback, so a delegate must not call
 * setDelegate() from inside one, as the mutex is not recursive. The settings have a mutex of their
 * own, apart from frame delivery.
 */
#include "pluginframework/PluginVideoInput.h"

#include <array>

#include "captions/CVNCCUtilities.h"
#include "captions/CVNVANCPacket.h"
#include "platform/dispatch/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/media/BlockBuffer.h"
#include "platform/media/FormatDescription.h"
#include "platform/media/PixelBuffer.h"
#include "pluginframework/PluginLibrary.h"
#include "pluginframework/PluginText.h"

namespace pluginframework {
namespace {

using namespace platform::media;

// Wraps the frame's interleaved 16-bit samples as one audio sample buffer, or returns null when
// the frame carries none. Writing the rate test as !(rate > 0) rejects NaN along with zero and
// negative rates.
SampleBufferRef audioSample(const CVNPluginInputFrame& frame, const SampleTimingInfo& timing) {
  if (!frame.audio || frame.audioFrames == 0 || frame.audioChannels == 0 || !(frame.audioSampleRate > 0)) {
    return nullptr;
  }
  AudioStreamBasicDescription format;
  format.sampleRate = frame.audioSampleRate;
  format.formatID = 0x6c70636d;  // 'lpcm'
  format.formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
  format.bytesPerFrame = 2 * frame.audioChannels;
  format.bytesPerPacket = format.bytesPerFrame;
  format.framesPerPacket = 1;
  format.channelsPerFrame = frame.audioChannels;
  format.bitsPerChannel = 16;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.audio);
  // The bytes are copied, so the plug-in may reuse its audio memory after the call. 1920 frames of
  // two channels make 1920 * 4 = 7680 bytes.
  auto block = BlockBuffer::createWithCopy({bytes, std::size_t{frame.audioFrames} * format.bytesPerFrame});
  SampleTimingInfo audioTiming = timing;
  // The duration is that of a single audio frame, 1/48000 s at 48 kHz, not of the whole buffer;
  // the start time stays the picture's.
  audioTiming.duration = MediaTime::make(1, static_cast<std::int32_t>(frame.audioSampleRate));
  SampleBufferRef sample;
  SampleBuffer::createReady(block, FormatDescription::createAudio(format), frame.audioFrames, {audioTiming},
                            {format.bytesPerFrame}, &sample);
  return sample;
}

// The frame's ancillary packets as one 436M element.
SampleBufferRef vancSample(const CVNPluginInputFrame& frame, const SampleTimingInfo& timing) {
  if (!frame.vanc || frame.vancCount == 0) return nullptr;
  std::vector<captions::VANCPacketRef> packets;
  for (std::uint32_t i = 0; i < frame.vancCount; ++i) {
    const CVNPluginVANCPacket& packet = frame.vanc[i];
    // A packet that claims a length without data is left out; one of length zero is kept with an
    // empty payload.
    if (packet.length > 0 && !packet.data) continue;
    packets.push_back(std::make_shared<captions::CVNVANCPacket>(
        packet.lineNumber, packet.did, packet.sdid,
        std::vector<std::uint8_t>(packet.data, packet.data + packet.length)));
  }
  const auto element = captions::CVNVANCPacket::MXFDataPacketWithVANCPackets(packets);
  SampleBufferRef sample;
  SampleBuffer::createReady(BlockBuffer::createWithCopy(element),
                            FormatDescription::create(fourCC("meta"), captions::kVANCBufferFormatSMPTE436M), 1,
                            {timing}, {element.size()}, &sample);
  return sample;
}

}  // namespace

PluginVideoInput::PluginVideoInput(std::shared_ptr<PluginLibrary> library, CVNPluginInput* handle,
                                   std::int32_t deviceType)
    : library_(std::move(library)), handle_(handle), deviceType_(deviceType) {}

const CVNPluginInputTable& PluginVideoInput::table() const { return *library_->table().input; }

std::string PluginVideoInput::name() const { return detail::text(table().name(handle_)); }
std::string PluginVideoInput::uniqueID() const { return detail::text(table().uniqueID(handle_)); }
bool PluginVideoInput::isRunning() const { return table().isRunning(handle_) != 0; }
std::uint32_t PluginVideoInput::audioChannels() const { return table().audioChannels(handle_); }
std::uint32_t PluginVideoInput::bufferFormat() const { return table().bufferFormat(handle_); }

// Asks the plug-in at each call, so a mode it changed by itself shows at once; null when it
// reports none.
std::shared_ptr<const CVNDisplayMode> PluginVideoInput::selectedDisplayMode() const {
  CVNPluginDisplayMode mode{};
  if (table().displayMode(handle_, &mode) != 0) return nullptr;
  mode.name[sizeof(mode.name) - 1] = '\0';
  return std::make_shared<CVNDisplayMode>(mode.name, mode.frameDuration, mode.timeScale, mode.width, mode.height,
                                          static_cast<FieldDominance>(mode.fieldDominance));
}

void PluginVideoInput::setSelectedDisplayMode(std::shared_ptr<const CVNDisplayMode> mode) {
  if (mode) table().setSetting(handle_, "displayModeName", mode->name().c_str());
}

bool PluginVideoInput::startCapture(platform::Error* error) {
  std::array<char, 256> reason{};
  const bool started = table().startCapture(handle_, reason.data(), reason.size()) == 0;
  reason.back() = '\0';
  const platform::Error failure{"PluginVideoInput", 1, reason.data()};
  if (!started && error) *error = failure;
  // Locked only after the plug-in's call has returned: its capture thread may already be
  // delivering, and deliver() needs this mutex too.
  std::lock_guard guard(delegateMutex_);
  if (delegate_ && started) delegate_->inputDidStart();
  if (delegate_ && !started) delegate_->inputFailedToStart(failure);
  return started;
}

void PluginVideoInput::stopCaptureWithReason(const std::string& reason) { table().stopCapture(handle_, reason.c_str()); }

platform::Dictionary PluginVideoInput::settings() const {
  std::lock_guard guard(settingsMutex_);
  return settings_;
}

// The plug-in's answers are not looked at, so settings() later returns the whole dictionary,
// including keys the plug-in refused and values of kinds skipped here.
void PluginVideoInput::setSettings(const platform::Dictionary& settings) {
  // Texts, numbers and booleans go to the plug-in as texts.
  for (const auto& [key, value] : settings) {
    std::string asText;
    if (value.isString()) {
      asText = *value.string();
    } else if (value.isBoolean()) {
      asText = value.booleanOr(false) ? "1" : "0";
    } else if (value.isInteger()) {
      asText = std::to_string(value.integer().value_or(0));
    } else if (value.isReal()) {
      // std::to_string writes six decimals, so 29.97 goes out as "29.970000".
      asText = std::to_string(value.realOr(0.0));
    } else {
      continue;
    }
    table().setSetting(handle_, key.c_str(), asText.c_str());
  }
  // Taken after the loop because setSetting may call back into this object on the same thread, as
  // a connection change does in Fake Input; a delegate or observer reading settings() would then
  // block.
  std::lock_guard guard(settingsMutex_);
  settings_ = settings;
}

void PluginVideoInput::setDelegate(CVNVideoInputDelegate* delegate) {
  std::lock_guard guard(delegateMutex_);
  delegate_ = delegate;
}

void PluginVideoInput::setIgnoreLogs(bool ignore) { table().setIgnoreLogs(handle_, ignore ? 1 : 0); }

void PluginVideoInput::deliver(const CVNPluginInputFrame& frame) {
  auto picture = PluginLibrary::takePicture(frame.picture);
  const auto mode = selectedDisplayMode();
  // Mode and format are read again for each frame, so after a format change a picture is measured
  // against the new one. The positive time values required here keep the rational times below
  // valid.
  if (frame.size < sizeof(CVNPluginInputFrame) || !picture || !mode || frame.timeScale <= 0 ||
      frame.frameDuration <= 0 || picture->width() != static_cast<std::size_t>(mode->width()) ||
      picture->height() != static_cast<std::size_t>(mode->height()) ||
      picture->pixelFormatType() != bufferFormat()) {
    platform::reportDiagnostic(platform::DiagnosticLevel::Warning,
                               "Input \"" + name() + "\": frame dropped (not in the input's format)");
    return;
  }
  SampleTimingInfo timing;
  timing.duration = MediaTime::make(frame.frameDuration, frame.timeScale);
  // Times count from index zero: index 50 at 1001/30000 gives 50050/30000, about 1.668 s.
  timing.presentationTimeStamp = MediaTime::make(frame.frameIndex * frame.frameDuration, frame.timeScale);
  timing.decodeTimeStamp = timing.presentationTimeStamp;
  CVNInputFrame out;
  SampleBuffer::createForImageBuffer(picture, FormatDescription::createForPixelBuffer(*picture), timing, &out.video);
  out.audio = audioSample(frame, timing);
  // Caption bytes go on in groups of three, so a trailing partial group is cut: 8 bytes give 8 - 8
  // % 3 = 6. The sequence number advances only on frames with captions and wraps from 65535 to 0.
  if (frame.captions && frame.captionsLength >= 3) {
    out.closedCaption = captions::CVNCCUtilities::createCEA708SampleBufferWithSampleTimingInfo(
        timing, timing.duration, captionSequence_++, {frame.captions, frame.captionsLength - frame.captionsLength % 3});
  }
  out.vanc = vancSample(frame, timing);
  out.systemTime =
      std::chrono::duration<double>(platform::Clock::current().now().time_since_epoch()).count();
  out.frameIndex = frame.frameIndex;
  std::lock_guard guard(delegateMutex_);
  if (!delegate_) return;
  if (out.audio && out.audio->formatDescription()) {
    const auto* format = out.audio->formatDescription()->audioStreamBasicDescription();
    // The first audio sets the format; a later one in another says it changed.
    const bool changed = format && lastAudioFormat_ && !(*format == *lastAudioFormat_);
    // The new format is stored between the two calls, and both come before the frame that carries
    // it. A frame without audio leaves the remembered format alone, so a gap in the sound is no
    // change.
    if (changed) delegate_->inputAudioFormatWillChange(*format);
    if (format) lastAudioFormat_ = *format;
    if (changed) delegate_->inputAudioFormatDidChange();
  }
  delegate_->inputDidProduceFrame(out);
}

void PluginVideoInput::formatChanged() {
  std::lock_guard guard(delegateMutex_);
  if (delegate_) delegate_->inputFormatDidChange();
}

void PluginVideoInput::connectionChanged() {
  connectionDescription().set(detail::text(table().connectionDescription(handle_)));
}

}  // namespace pluginframework
