#pragma once
// Clip items without a file: a session that is ready at once (announce()
// reports it initialized, buffering reports it ready for playback), an hour
// long at a whole number of frames a second. Subclasses hand out the
// pictures, and the audio when they have some. Given a display size, the
// clip is described as a file's reader describes it, so items place its
// pictures as they place a file's. readyClipSessionFactory makes one for
// every clip an item opens, announced on the item's queue.
//
// Lives on: the item's queue, like any session.

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/items/MediaItemSessionFactory.h"
#include "media/readers/CVNAssetReader.h"
#include "media/sessions/CVNSessionBase.h"

namespace engine_host {

class ReadyClipSession : public media::CVNSessionBase {
 public:
  ReadyClipSession(DelegateRef delegate, std::shared_ptr<platform::DispatchQueue> queue, media::SessionContent content,
                   std::int32_t framesPerSecond, foundation::Size displaySize = {});

  void announce();
  bool startBuffering() override;
  platform::media::MediaTime frameRateAsCMTime() const override;
  platform::media::FormatDescriptionRef closedCaptionFormatDescription() const override { return nullptr; }
  bool isValid() const override { return true; }
  std::shared_ptr<media::CVNAssetReader> asset() const override { return description_; }

 protected:
  // `image` as the clip's picture number `index`.
  platform::media::SampleBufferRef pictureSample(std::shared_ptr<platform::media::PixelBuffer> image,
                                                 std::int64_t index) const;

 private:
  std::int32_t framesPerSecond_;
  std::shared_ptr<media::CVNAssetReader> description_;
};

using ReadyClipSessionMaker = std::function<std::shared_ptr<ReadyClipSession>(
    media::CVNSessionBase::DelegateRef delegate, std::shared_ptr<platform::DispatchQueue> queue)>;

// Sessions from `make` for every clip (a movie), whatever its URL.
engine::items::MediaItemSessionFactory readyClipSessionFactory(ReadyClipSessionMaker make);

}  // namespace engine_host
