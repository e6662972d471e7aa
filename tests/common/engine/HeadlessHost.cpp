/*
 * Guards scripted items and recorded reports with a mutex in each object, so a test may read them
 * while other threads report. Host callbacks go through record() and come back as copies. For
 * pictures, pull() asks the output's delegate for a frame, while NumberedFrameRenderer stamps each
 * picture with a number that frameNumberOf() reads back. The mutexes are not recursive, so a
 * locked section must not call another locking method of the same object.
 */
#include "tests/common/engine/HeadlessHost.h"

#include <algorithm>
#include <cstring>

#include "platform/media/PixelBufferPool.h"

namespace engine_host {
namespace {

// Marks a numbered picture, so black (which lacks it) is told apart from frame 0.
constexpr std::uint32_t kNumberedMark = 0x4E554D42;

}  // namespace

// Replaces whatever is left of an earlier script; the calls recorded so far stay.
void ScriptedHostDelegate::script(std::vector<engine::items::ItemDictionary> items) {
  const std::lock_guard lock(mutex_);
  script_.assign(items.begin(), items.end());
}

void ScriptedHostDelegate::setRepeat(std::optional<engine::items::ItemDictionary> item) {
  const std::lock_guard lock(mutex_);
  repeat_ = std::move(item);
}

std::optional<engine::items::ItemDictionary> ScriptedHostDelegate::nextItemAfterItem(
    const engine::items::ItemDictionary*, bool becauseOfError, platform::Dictionary*) {
  // Comes before the lock because record() takes the same mutex. A request is logged even when the
  // answer is empty.
  record("nextItemAfterItem", becauseOfError);
  const std::lock_guard lock(mutex_);
  if (script_.empty()) return repeat_;
  auto item = std::move(script_.front());
  script_.pop_front();
  return item;
}

void ScriptedHostDelegate::itemsOrStatusChanged(std::int32_t status, const engine::items::ItemDictionary*,
                                                const engine::items::ItemDictionary*,
                                                const engine::items::ItemDictionary*) {
  // The status becomes part of the name, so count() needs the full text: status 2 is found as
  // "itemsOrStatusChanged 2", not as "itemsOrStatusChanged".
  record("itemsOrStatusChanged " + std::to_string(status));
}

void ScriptedHostDelegate::playbackStatusDidChange(std::int32_t status, Timestamp timestamp) {
  record("playbackStatusDidChange " + std::to_string(status), false, timestamp.has_value());
}

void ScriptedHostDelegate::record(std::string name, bool becauseOfError, bool timestamped) {
  const std::lock_guard lock(mutex_);
  calls_.push_back({std::move(name), std::this_thread::get_id(), becauseOfError, timestamped});
}

std::vector<HostCall> ScriptedHostDelegate::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> ScriptedHostDelegate::callNames() const {
  std::vector<std::string> names;
  // calls() returns a copy, so the loop runs without the mutex and misses calls recorded
  // meanwhile.
  for (const auto& call : calls()) names.push_back(call.name);
  return names;
}

std::size_t ScriptedHostDelegate::count(const std::string& name) const {
  std::size_t n = 0;
  for (const auto& call : calls()) n += call.name == name ? 1 : 0;
  return n;
}

void RecordingEngine::videoMixerStatusDidChange(std::uint64_t) {}

void RecordingEngine::itemsOrStatusChanged(std::int32_t engineStatus, const engine::items::ItemDictionary*,
                                           const engine::items::ItemDictionary* currentItem,
                                           const engine::items::ItemDictionary*) {
  // Both lists grow under one lock, so entry i of each belongs to the same report. A report
  // without a current item still adds an empty entry to keep them aligned.
  const std::lock_guard lock(mutex_);
  engineStatuses_.push_back(engineStatus);
  currentItems_.push_back(currentItem ? std::optional(engine::items::plistEntries(*currentItem)) : std::nullopt);
}

std::vector<std::optional<platform::Dictionary>> RecordingEngine::currentItems() const {
  const std::lock_guard lock(mutex_);
  return currentItems_;
}

std::vector<std::int32_t> RecordingEngine::engineStatuses() const {
  const std::lock_guard lock(mutex_);
  return engineStatuses_;
}

void TestOutput::setDelegate(pluginframework::CVNVideoOutputDelegate* delegate) {
  ++delegateChangesAsked;
  const std::lock_guard lock(mutex_);
  delegate_ = delegate;
}

bool TestOutput::startPlayback(platform::Error* error) {
  // On failure `running` keeps its earlier value, and `error` may be null.
  if (startError) {
    if (error) *error = platform::Error("TestOutput", 1, *startError);
    return false;
  }
  running = true;
  return true;
}

void TestOutput::stopPlaybackWithReason(const std::string& reason) {
  running = false;
  const std::lock_guard lock(mutex_);
  stopReasons_.push_back(reason);
}

void TestOutput::sendFrame(const std::shared_ptr<platform::media::PixelBuffer>&, const std::uint8_t*, std::size_t,
                           const platform::media::SampleBufferRef&, const platform::media::SampleBufferRef&,
                           const pluginframework::VANCPackets&, const platform::media::AudioStreamBasicDescription&) {
  const std::lock_guard lock(mutex_);
  ++framesSent_;
}

bool TestOutput::pull(std::uint32_t audioFrames, std::shared_ptr<platform::media::PixelBuffer>* picture,
                      std::vector<std::int16_t>* audio) {
  std::vector<std::int16_t> scratch;
  auto& samples = audio ? *audio : scratch;
  // Zeroed room for 16-bit samples: 1920 frames at 4 bytes per frame give 1920 * 2 = 3840. The
  // minimum of one sample per frame covers a format left at its zero default.
  samples.assign(std::size_t{audioFrames} * std::max<std::uint32_t>(audioFormat.bytesPerFrame / 2, 1), 0);
  std::shared_ptr<platform::media::PixelBuffer> frame;
  // Held across the delegate call, so the delegate cannot be replaced mid-pull. The delegate must
  // therefore not call back into setDelegate, sendFrame, stopPlaybackWithReason or pull on this
  // thread, which would deadlock.
  const std::lock_guard lock(mutex_);
  if (!delegate_) return false;
  ++pullsInProgress;
  // The index advances for each pull that reaches a delegate, even if no frame comes back; a pull
  // without a delegate uses up no number.
  const bool pulled = delegate_->outputWantsFrame(nextFrameIndex++, audioFrames, &frame, samples.data(), nullptr);
  --pullsInProgress;
  if (picture) *picture = std::move(frame);
  return pulled;
}

std::vector<std::string> TestOutput::stopReasons() const {
  const std::lock_guard lock(mutex_);
  return stopReasons_;
}

std::size_t TestOutput::framesSent() const {
  const std::lock_guard lock(mutex_);
  return framesSent_;
}

bool NumberedFrameRenderer::prepare(const engine::render::RenderTarget& target, std::string*) {
  pool_ = target.pool;
  return true;
}

std::shared_ptr<platform::media::PixelBuffer> NumberedFrameRenderer::renderFrame(std::int64_t frameNumber) {
  {
    std::unique_lock lock(control_->mutex);
    // Recorded before the stall and the failure check, so a test can wait on `changed` until a
    // render has begun and then act while it is blocked. To release it, the test clears `stalling`
    // under the mutex and notifies `changed`.
    control_->begun.push_back(frameNumber);
    control_->changed.notify_all();
    control_->changed.wait(lock, [this] { return !control_->stalling; });
    // Read after the stall, so a test can decide on failure while the render is still held.
    if (control_->failing) return nullptr;
  }
  std::shared_ptr<platform::media::PixelBuffer> picture;
  // Needs the pool from prepare(); after release() there is none until the next prepare().
  if (pool_->createPixelBuffer(&picture) != platform::media::kCVReturnSuccess) return nullptr;
  std::memcpy(picture->baseAddress(), &kNumberedMark, sizeof kNumberedMark);
  // The mark takes bytes 0 to 3 and the number bytes 4 to 11, so the buffer needs at least 12
  // bytes. memcpy avoids an unaligned 64-bit write at offset 4.
  std::memcpy(picture->baseAddress() + sizeof kNumberedMark, &frameNumber, sizeof frameNumber);
  return picture;
}

std::int64_t frameNumberOf(const platform::media::PixelBuffer& picture) {
  std::uint32_t mark = 0;
  std::memcpy(&mark, picture.baseAddress(), sizeof mark);
  if (mark != kNumberedMark) return -1;
  std::int64_t frameNumber = 0;
  std::memcpy(&frameNumber, picture.baseAddress() + sizeof mark, sizeof frameNumber);
  return frameNumber;
}

}  // namespace engine_host
