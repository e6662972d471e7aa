#pragma once
// One clip's reading held back until the test lets it go, as a busy machine
// delays a clip's first pictures: while held, its movie reader answers that
// nothing has arrived yet, as a slow stream's does, and its session asks again
// on the clock. Other clips read as usual. The movie reader is registered for
// the object's lifetime.

#include <atomic>
#include <filesystem>
#include <memory>

#include "media/readers/AssetReaderRegistry.h"

namespace item_fakes {

class HeldBackClipReading {
 public:
  explicit HeldBackClipReading(const std::filesystem::path& clip);
  // Readers already made read on.
  ~HeldBackClipReading() { release(); }
  HeldBackClipReading(const HeldBackClipReading&) = delete;
  HeldBackClipReading& operator=(const HeldBackClipReading&) = delete;

  // From now on the clip reads as any other.
  void release() { held_->store(false); }
  // Reads of the clip answered with nothing so far.
  int refusedReads() const { return refused_->load(); }

 private:
  const std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(true);
  const std::shared_ptr<std::atomic<int>> refused_ = std::make_shared<std::atomic<int>>(0);
  media::ScopedAssetReaderRegistration registration_;
};

}  // namespace item_fakes
