/*
 * Holds back the opening or the reads of one clip by registering a factory that makes a delaying
 * reader for that path and a plain one for others. The holder and its readers share one state
 * object, so a reader may outlive the holder. While the flag is up, reads return null or openings
 * are queued as closures; release() lowers the flag and runs the queue.
 */
#include "tests/engine/items/HeldBackClip.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"

namespace item_fakes {

// Shared by the holder and the readers it made.
struct HeldClipState {
  explicit HeldClipState(HeldBackClip::Hold what) : hold(what) {}
  const HeldBackClip::Hold hold;
  std::atomic<bool> held{true};
  std::atomic<int> timesHeld{0};
  std::mutex mutex;
  std::vector<std::function<void()>> openingsHeld;  // guarded by mutex
};

namespace {

class HeldBackMovieReader final : public media::CVNFFmpegMovieAssetReader {
 public:
  HeldBackMovieReader(media::MediaURL url, std::optional<std::string> sourceDescription,
                      std::shared_ptr<HeldClipState> state)
      : CVNFFmpegMovieAssetReader(std::move(url), std::move(sourceDescription)), state_(std::move(state)) {}

  void loadInfoWithMetadata(bool withMetadata, bool validateUsingMediaInfo, CompletionHandler handler) override {
    if (state_->hold == HeldBackClip::Hold::Opening) {
      // The flag is tested and the opening queued under one lock, so release() either finds the
      // closure in the list or has already lowered the flag. Without it an opening could be queued
      // after the swap and never start.
      std::lock_guard lock(state_->mutex);
      if (state_->held.load()) {
        state_->timesHeld.fetch_add(1);
        // A weak reference avoids a cycle from the state through the closure to the reader and
        // back. A reader dropped before the release is skipped, and its handler is then not
        // called.
        state_->openingsHeld.push_back(
            [weak = weak_from_this(), withMetadata, validateUsingMediaInfo, handler = std::move(handler)] {
              if (const auto self = std::static_pointer_cast<HeldBackMovieReader>(weak.lock()))
                self->CVNFFmpegMovieAssetReader::loadInfoWithMetadata(withMetadata, validateUsingMediaInfo, handler);
            });
        return;
      }
    }
    CVNFFmpegMovieAssetReader::loadInfoWithMetadata(withMetadata, validateUsingMediaInfo, std::move(handler));
  }

  platform::media::SampleBufferRef nextSampleBufferForTrackIndex(std::int32_t* trackIndex) override {
    if (state_->hold == HeldBackClip::Hold::Reading && state_->held.load()) {
      state_->timesHeld.fetch_add(1);
      return nullptr;
    }
    return CVNFFmpegMovieAssetReader::nextSampleBufferForTrackIndex(trackIndex);
  }

 private:
  const std::shared_ptr<HeldClipState> state_;
};

}  // namespace

// state_ is declared before registration_, so it exists when the factory copies it.
HeldBackClip::HeldBackClip(const std::filesystem::path& clip, Hold hold)
    : state_(std::make_shared<HeldClipState>(hold)),
      registration_(media::AssetReaderRegistration{
          media::AssetReaderKind::Movie, &media::CVNFFmpegMovieAssetReader::canOpenAssetWithMediaURL,
          [clip, state = state_](const media::MediaURL& url, const std::optional<std::string>& description)
              -> std::shared_ptr<media::CVNAssetReader> {
            if (url.path() != clip) return std::make_shared<media::CVNFFmpegMovieAssetReader>(url, description);
            return std::make_shared<HeldBackMovieReader>(url, description, state);
          }}) {}

int HeldBackClip::timesHeld() const { return state_->timesHeld.load(); }

void HeldBackClip::release() {
  std::vector<std::function<void()>> openings;
  {
    std::lock_guard lock(state_->mutex);
    state_->held.store(false);
    // Taken out under the lock but run after it, since an opening that led back to
    // loadInfoWithMetadata() on this thread would block on the same mutex. A second release(), as
    // from the destructor, finds the list empty.
    openings.swap(state_->openingsHeld);
  }
  // The reader examines on a queue of its own: this only starts it.
  for (const auto& open : openings) open();
}

}  // namespace item_fakes
