#include "tests/common/engine/ReadyClipSession.h"

#include "engine/items/CVNMediaQueuePlayerItem.h"

namespace engine_host {

namespace pm = platform::media;

ReadyClipSession::ReadyClipSession(DelegateRef delegate, std::shared_ptr<platform::DispatchQueue> queue,
                                   media::SessionContent content, std::int32_t framesPerSecond)
    : media::CVNSessionBase(std::move(delegate), std::move(queue)), framesPerSecond_(framesPerSecond) {
  setContent(content);
  setDuration(pm::MediaTime::make(3600, 1));
}

void ReadyClipSession::announce() {
  if (const auto item = delegate()) item->decompressionSessionDidInitialize(*this);
}

bool ReadyClipSession::startBuffering() {
  if (const auto item = delegate()) item->decompressionSessionIsReadyForPlayback(*this);
  return true;
}

pm::MediaTime ReadyClipSession::frameRateAsCMTime() const { return pm::MediaTime::make(framesPerSecond_, 1); }

pm::SampleBufferRef ReadyClipSession::pictureSample(std::shared_ptr<pm::PixelBuffer> image, std::int64_t index) const {
  pm::SampleBufferRef sample;
  const auto format = pm::FormatDescription::createForPixelBuffer(*image);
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
    queue->async([session] { session->announce(); });
    return std::static_pointer_cast<media::CVNSessionBase>(session);
  };
  factory.clipTypeOfSession = [](const media::CVNSessionBase&) { return engine::items::kClipTypeMovie; };
  return factory;
}

}  // namespace engine_host
