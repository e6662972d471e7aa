#include "graphics/items/media/ImageSequenceDecoding.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"

namespace graphics::items {

namespace fs = std::filesystem;

namespace {

using Decoded = platform::Result<platform::media::ScaledImage>;

unsigned decoderCount() { return std::max(1u, std::thread::hardware_concurrency()); }

platform::DispatchQueue& decodingPool() {
  // Never destroyed: a load may still run while the process exits.
  static platform::ConcurrentQueue& pool = *new platform::ConcurrentQueue("ImageSequenceDecoding", decoderCount());
  return pool;
}

std::size_t bytesOf(const platform::media::ScaledImage& image) {
  return image.picture->bytesPerRow() * image.picture->height();
}

std::string describedBytes(std::size_t bytes) {
  constexpr std::size_t kGiB = std::size_t{1} << 30;
  return bytes % kGiB == 0 ? std::to_string(bytes / kGiB) + " GiB" : std::to_string(bytes) + " bytes";
}

// The files, what came of each one taken, and the workers still decoding.
class Decoding {
 public:
  Decoding(const std::vector<fs::path>& urls, ImageSequenceLimits limits)
      : urls_(urls), limits_(limits), results_(urls.size()) {}

  // Decodes the next file in order until none is left or a limit is passed.
  void work() {
    for (;;) {
      std::size_t index = 0;
      {
        std::lock_guard guard(mutex_);
        // Files are taken in order, so every picture done comes before the next
        // file: once they reach a limit, the rest lies past it.
        if (next_ == urls_.size() || pictures_ >= limits_.maxPictures || bytes_ > limits_.maxBytes ||
            limits_.picture.stop.stop_requested()) {
          return;
        }
        index = next_++;
      }
      Decoded decoded = platform::media::decodeScaledImage(urls_[index], limits_.picture);
      std::lock_guard guard(mutex_);
      if (decoded) {
        ++pictures_;
        bytes_ += bytesOf(*decoded);
      }
      results_[index] = std::move(decoded);
    }
  }

  void addHelper() {
    std::lock_guard guard(mutex_);
    ++helpers_;
  }
  void helperDone() {
    std::lock_guard guard(mutex_);
    --helpers_;
    helpersDone_.notify_all();
  }
  void waitForHelpers() {
    std::unique_lock lock(mutex_);
    helpersDone_.wait(lock, [this] { return helpers_ == 0; });
  }

  // The pictures in order, cut where the limits say.
  DecodedImageSequence sequence() {
    DecodedImageSequence sequence;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < urls_.size(); ++i) {
      if (sequence.pictures.size() == limits_.maxPictures) {
        sequence.failures.push_back("The sequence stops at " + std::to_string(limits_.maxPictures) + " pictures");
        break;
      }
      if (!results_[i]) break;  // not taken: past a limit met above
      Decoded& decoded = *results_[i];
      if (!decoded) {
        // A broken file leaves no gap: the sequence closes up.
        sequence.failures.push_back(urls_[i].filename().string() + ": " + decoded.error().localizedDescription);
        continue;
      }
      bytes += bytesOf(*decoded);
      if (bytes > limits_.maxBytes) {
        sequence.failures.push_back("The sequence stops at " + urls_[i].filename().string() + ": its pictures exceed " +
                                    describedBytes(limits_.maxBytes));
        break;
      }
      // Shown as far as its data goes, and said.
      if (!decoded->cutShort.empty()) {
        sequence.failures.push_back(urls_[i].filename().string() + ": " + decoded->cutShort);
      }
      sequence.pictures.push_back(std::move(*decoded));
    }
    return sequence;
  }

 private:
  const std::vector<fs::path>& urls_;
  const ImageSequenceLimits limits_;
  std::mutex mutex_;
  std::condition_variable helpersDone_;
  std::vector<std::optional<Decoded>> results_;  // guarded by mutex_
  std::size_t next_ = 0;                         // guarded by mutex_
  std::size_t pictures_ = 0;                     // guarded by mutex_
  std::size_t bytes_ = 0;                        // guarded by mutex_
  unsigned helpers_ = 0;                         // guarded by mutex_
};

}  // namespace

DecodedImageSequence decodeImageSequence(const std::vector<fs::path>& urls, ImageSequenceLimits limits) {
  Decoding decoding(urls, limits);
  // The caller decodes too, so it and its helpers are at most one a core.
  const std::size_t helpers = urls.empty() ? 0 : std::min<std::size_t>(decoderCount(), urls.size()) - 1;
  for (std::size_t i = 0; i < helpers; ++i) {
    decoding.addHelper();
    if (!decodingPool().async([&decoding] {
          decoding.work();
          decoding.helperDone();
        }))
      decoding.helperDone();
  }
  decoding.work();
  decoding.waitForHelpers();
  return decoding.sequence();
}

}  // namespace graphics::items
