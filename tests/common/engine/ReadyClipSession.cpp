/*
 * Supplies clip sessions that report readiness without reading media. The factory's lambda has the
 * maker build a session, then queues announce(), which tells the delegate that it is initialized;
 * startBuffering() later reports it ready for playback. Subclasses wrap their images with
 * pictureSample(), whose timing rests on the same frame rate that the session and its optional
 * description report.
 */
#include "tests/common/engine/ReadyClipSession.h"

#include "engine/items/CVNMediaQueuePlayerItem.h"

namespace engine_host {

namespace pm = platform::media;

namespace {

constexpr std::int64_t kClipSeconds = 3600;

// What a file's reader tells of the clip: its display size and length.
class ClipDescription final : public media::CVNAssetReader {
 public:
  ClipDescription(foundation::Size displaySize, std::int32_t framesPerSecond)
      : media::CVNAssetReader(media::MediaURL::fileURLWithPath("/ready-clip.mov"), std::nullopt),
        displaySize_(displaySize),
        framesPerSecond_(framesPerSecond) {
    // Same length as the session's own duration; both use kClipSeconds so that they agree.
    setDuration(pm::MediaTime::make(kClipSeconds, 1));
  }
  foundation::Size displaySize() const override { return displaySize_; }
  pm::MediaTime frameRateAsCMTime() const override { return pm::MediaTime::make(framesPerSecond_, 1); }

 private:
  foundation::Size displaySize_;
  std::int32_t framesPerSecond_;
};

}  // namespace

ReadyClipSession::ReadyClipSession(DelegateRef delegate, std::shared_ptr<platform::DispatchQueue> queue,
                                   media::SessionContent content, std::int32_t framesPerSecond,
                                   foundation::Size displaySize)
    : media::CVNSessionBase(std::move(delegate), std::move(queue)), framesPerSecond_(framesPerSecond) {
  setContent(content);
  setDuration(pm::MediaTime::make(kClipSeconds, 1));
  // Both sides must be positive; with the default size asset() stays null and the clip has no
  // description.
  if (displaySize.width > 0 && displaySize.height > 0)
    description_ = std::make_shared<ClipDescription>(displaySize, framesPerSecond);
}

void ReadyClipSession::announce() {
  if (const auto item = delegate()) item->decompressionSessionDidInitialize(*this);
}

bool ReadyClipSession::startBuffering() {
  // The delegate is told before this returns, so its handler runs inside the startBuffering()
  // call. Without a delegate the report is skipped and the result is still true.
  if (const auto item = delegate()) item->decompressionSessionIsReadyForPlayback(*this);
  return true;
}

pm::MediaTime ReadyClipSession::frameRateAsCMTime() const { return pm::MediaTime::make(framesPerSecond_, 1); }

pm::SampleBufferRef ReadyClipSession::pictureSample(std::shared_ptr<pm::PixelBuffer> image, std::int64_t index) const {
  pm::SampleBufferRef sample;
  // Taken before `image` is moved into the sample, since the format is read from the image.
  const auto format = pm::FormatDescription::createForPixelBuffer(*image);
  // Duration, then presentation time, then no decode time. At 25 frames a second, picture 50 lasts
  // 1/25 s and is presented at 50/25 = 2 s.
  pm::SampleBuffer::createForImageBuffer(
      std::move(image), format,
      {pm::MediaTime::make(1, framesPerSecond_), pm::MediaTime::make(index, framesPerSecond_), pm::MediaTime::invalid()},
      &sample);
  return sample;
}

engine::items::MediaItemSessionFactory readyClipSessionFactory(ReadyClipSessionMaker make) {
  engine::items::MediaItemSessionFactory factory;
  factory.makeClipSession = [make = std::move(make)](const media::MediaURL&, const std::string&,
                                                     media::CVNSessionBase::DelegateRef delegate, auto queue) {
    auto session = make(std::move(delegate), queue);
    // Queued rather than called here, so announcing is a task of its own on the item's queue. The
    // captured pointer keeps the session alive until that task has run.
    queue->async([session] { session->announce(); });
    return std::static_pointer_cast<media::CVNSessionBase>(session);
  };
  factory.clipTypeOfSession = [](const media::CVNSessionBase&) { return engine::items::kClipTypeMovie; };
  return factory;
}

}  // namespace engine_host
