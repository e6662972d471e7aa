/*
 * Adapts one plug-in output to the CVNVideoOutput interface. The mode, format and channel setters
 * turn their values into text for the plug-in's setSetting(), and the matching getters ask the
 * plug-in again instead of keeping a copy. In the other direction the plug-in's thread calls
 * pull() for each frame, which asks the delegate for picture, sound and timecode and keeps count
 * of the slots that were missed. Those counters are atomics, so other threads can read them during
 * a pull.
 */
#include "pluginframework/PluginVideoOutput.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/dispatch/Clock.h"
#include "platform/media/PixelBuffer.h"
#include "pluginframework/PluginLibrary.h"
#include "pluginframework/PluginText.h"

namespace pluginframework {

PluginVideoOutput::PluginVideoOutput(std::shared_ptr<PluginLibrary> library, CVNPluginOutput* handle)
    : library_(std::move(library)), handle_(handle) {}

const CVNPluginOutputTable& PluginVideoOutput::table() const { return *library_->table().output; }

std::string PluginVideoOutput::name() const { return detail::text(table().name(handle_)); }
std::string PluginVideoOutput::uniqueID() const { return detail::text(table().uniqueID(handle_)); }
bool PluginVideoOutput::isRunning() const { return table().isRunning(handle_) != 0; }

std::optional<std::string> PluginVideoOutput::failure() const {
  std::array<char, 512> reason{};
  // The table entry may be null, and an answer of 0 means nothing has failed; both give nullopt.
  if (!table().failure || table().failure(handle_, reason.data(), reason.size()) == 0) return std::nullopt;
  reason.back() = '\0';
  return detail::text(reason.data());
}

std::shared_ptr<const CVNDisplayMode> PluginVideoOutput::selectedDisplayMode() const {
  CVNPluginDisplayMode mode{};
  if (table().displayMode(handle_, &mode) != 0) return nullptr;
  mode.name[sizeof(mode.name) - 1] = '\0';
  return std::make_shared<CVNDisplayMode>(mode.name, mode.frameDuration, mode.timeScale, mode.width, mode.height,
                                          static_cast<FieldDominance>(mode.fieldDominance));
}

bool PluginVideoOutput::force169() const {
  const auto mode = selectedDisplayMode();
  return mode && mode->name().ends_with("Anamorphic");
}

void PluginVideoOutput::setSelectedDisplayMode(std::shared_ptr<const CVNDisplayMode> mode) {
  if (mode) setSetting("displayModeName", mode->name());
}

platform::media::FourCharCode PluginVideoOutput::bufferFormat() const { return table().bufferFormat(handle_); }

void PluginVideoOutput::setBufferFormat(platform::media::FourCharCode format) {
  setSetting("pixelFormat", platform::media::fourCCString(format));
}

platform::media::AudioStreamBasicDescription PluginVideoOutput::audioStreamBasicDescription() const {
  platform::media::AudioStreamBasicDescription format;
  const std::uint32_t channels = table().audioChannels(handle_);
  // Rate and sample size are fixed here; only the channel count comes from the plug-in. Two
  // channels give 2 * 2 = 4 bytes a frame.
  format.sampleRate = 48000;
  format.formatID = platform::media::fourCC("lpcm");
  format.formatFlags = platform::media::kAudioFormatFlagIsSignedInteger | platform::media::kAudioFormatFlagIsPacked;
  format.bytesPerFrame = 2 * channels;
  format.bytesPerPacket = format.bytesPerFrame;
  format.framesPerPacket = 1;
  format.channelsPerFrame = channels;
  format.bitsPerChannel = 16;
  return format;
}

void PluginVideoOutput::setNumberOfChannels(std::uint32_t channels) {
  setSetting("audioChannels", std::to_string(channels));
}

bool PluginVideoOutput::setSetting(const std::string& key, const std::string& value) {
  return table().setSetting(handle_, key.c_str(), value.c_str()) == 0;
}

void PluginVideoOutput::setDelegate(CVNVideoOutputDelegate* delegate) {
  std::lock_guard guard(delegateMutex_);
  delegate_ = delegate;
}

bool PluginVideoOutput::startPlayback(platform::Error* error) {
  // Zero-filled here and closed by force below, so the reason is a valid string even when the
  // plug-in writes none.
  std::array<char, 256> reason{};
  if (table().startPlayback(handle_, reason.data(), reason.size()) == 0) return true;
  reason.back() = '\0';
  if (error) *error = platform::Error{"PluginVideoOutput", 1, reason.data()};
  return false;
}

void PluginVideoOutput::stopPlaybackWithReason(const std::string& reason) {
  table().stopPlayback(handle_, reason.c_str());
}

void PluginVideoOutput::countLeftOutSlots(const CVNPluginOutputFrame& frame) {
  // An output held back past whole slots goes on from the first slot still to
  // come, as a card does: each slot it left out showed the frame before again
  // (black before the first). A run's indexes start at 0 and only grow, so an
  // index no higher than the one before begins a new run, whose first pull may
  // already have left slots out.
  // Those the output's own writing held it back past are its, not late frames.
  std::int64_t previousIndex = std::exchange(previousFrameIndex_, frame.frameIndex);
  // A restart at index 2 after 500 takes -1 as its predecessor, so slots 0 and 1 count as left
  // out.
  if (frame.frameIndex <= previousIndex) previousIndex = -1;
  // Pulls off the clock have still moved previousFrameIndex_ above, so a later clocked pull is
  // compared with the latest index.
  if (frame.dueNanoseconds <= 0 || frame.frameIndex <= previousIndex + 1) return;
  const auto leftOut = static_cast<std::uint64_t>(frame.frameIndex - previousIndex - 1);
  // Index 8 after 4 leaves out 8 - 4 - 1 = 3 slots; with heldBackSlots at 1, one counts as held
  // back and two as late. The min keeps the unsigned subtraction below from wrapping when the
  // output reports more than were skipped.
  const std::uint64_t heldBack = std::min<std::uint64_t>(frame.heldBackSlots, leftOut);
  heldBackSlots_.fetch_add(heldBack);
  latePulls_.fetch_add(leftOut - heldBack);
}

void PluginVideoOutput::countMissedSlot(std::int64_t dueNanoseconds) {
  // Answered after its slot went on air: the output showed the frame before there.
  // An output off the clock has no slots.
  if (dueNanoseconds <= 0) return;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(platform::Clock::current().now().time_since_epoch()).count();
  if (now > dueNanoseconds) latePulls_.fetch_add(1);
}

// Returns false when the frame struct is smaller than the host's, when no delegate is set or when
// the delegate declines; in the last two cases the timecode is already emptied.
bool PluginVideoOutput::pull(CVNPluginOutputFrame& frame) {
  if (frame.size < sizeof(CVNPluginOutputFrame)) return false;
  countLeftOutSlots(frame);
  // Set before the delegate is asked, so pullHasNoSlot() describes this pull while the delegate
  // works out its answer.
  pullHasNoSlot_.store(frame.dueNanoseconds <= 0);
  frame.timecode[0] = '\0';
  std::shared_ptr<platform::media::PixelBuffer> picture;
  std::string timecode;
  std::lock_guard guard(delegateMutex_);
  if (!delegate_) return false;
  const bool answered = delegate_->outputWantsFrame(frame.frameIndex, frame.audioFrames, &picture, frame.audio, &timecode);
  // Measured after the delegate returns, so both the wait for the mutex and the delegate's work
  // can make a pull late. A declined pull is counted as well.
  countMissedSlot(frame.dueNanoseconds);
  pulls_.fetch_add(1);
  if (!answered) return false;
  frame.picture = picture ? library_->boxPicture(std::move(picture)) : nullptr;
  std::snprintf(frame.timecode, sizeof(frame.timecode), "%s", timecode.c_str());
  return true;
}

}  // namespace pluginframework
