/*
 * Fills a factory with the functions that open the real sessions, build start transitions and
 * classify a session by its reader. Clip and live event sessions come from
 * CVNDecompressionSession, while a live input comes from CVNZiraInputSession and is returned with
 * a controls object over the same session. The functions capture nothing, so copies of the factory
 * share no state.
 */
#include "engine/items/MediaItemSessionFactory.h"

#include "engine/items/transitions/TransitionItemFactory.h"

#include "media/live/CVNZiraAssetReader.h"
#include "media/live/CVNZiraInputSession.h"
#include "media/live/CVNZiraSource.h"
#include "media/readers/audio/CVNAudioAssetReader.h"
#include "media/readers/image/CVNImageAssetReader.h"
#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "media/sessions/CVNDecompressionSession.h"

namespace engine::items {

namespace {

// Forwards to the concrete session, whose extra calls are out of reach through the base pointer
// that travels beside it. It shares ownership, so the controls stay usable after the caller drops
// its session pointer. The session must not be null, since no method checks it.
class ZiraInputControls final : public LiveInputControls {
 public:
  explicit ZiraInputControls(std::shared_ptr<media::CVNZiraInputSession> session) : session_(std::move(session)) {}
  void setWaitForActionCompletionCallback(bool wait) override { session_->setWaitForActionCompletionCallback(wait); }
  void setPlayForever(bool value) override { session_->setPlayForever(value); }
  bool playForever() const override { return session_->playForever(); }
  std::string ziraSourceName() const override {
    // A session without a source gives an empty name.
    return session_->ziraSource() ? session_->ziraSource()->displayName() : std::string();
  }

 private:
  std::shared_ptr<media::CVNZiraInputSession> session_;
};

// Tells the type from the reader's class, so the answer depends on which reader the session has
// when asked.
std::int32_t clipTypeOfReader(const media::CVNSessionBase& session) {
  const auto reader = session.asset();
  const auto* asset = reader.get();
  if (dynamic_cast<const media::CVNImageAssetReader*>(asset)) return kClipTypeStillImage;
  if (dynamic_cast<const media::CVNFFmpegMovieAssetReader*>(asset)) {
    // Files and network streams share this reader class, so a second test separates them.
    return media::CVNDecompressionSession::isZiraStreamingAsset(asset) ? kClipTypeNetworkStream : kClipTypeMovie;
  }
  if (dynamic_cast<const media::CVNZiraAssetReader*>(asset)) return kClipTypeLiveEvent;
  if (dynamic_cast<const media::CVNAudioAssetReader*>(asset)) return kClipTypeAudioOnly;
  // Also reached when the session has no reader, because a dynamic_cast of null gives null;
  // kClipTypeUnknown is never returned.
  return kClipTypeLiveInput;
}

}  // namespace

MediaItemSessionFactory MediaItemSessionFactory::standard() {
  MediaItemSessionFactory factory;
  factory.makeClipSession = [](const media::MediaURL& url, const std::string& description, DelegateRef delegate,
                               QueueRef queue) -> std::shared_ptr<media::CVNSessionBase> {
    return media::CVNDecompressionSession::createWithMediaURL(url, description, std::move(delegate), std::move(queue));
  };
  factory.makeLiveEventSession = [](DelegateRef delegate, QueueRef queue,
                                    const std::string& description) -> std::shared_ptr<media::CVNSessionBase> {
    return media::CVNDecompressionSession::createWithZiraEvent(std::move(delegate), std::move(queue), description);
  };
  factory.makeLiveInputSession = [](std::shared_ptr<media::CVNZiraSource> source, DelegateRef delegate,
                                    QueueRef queue) -> LiveInputSession {
    auto session = media::CVNZiraInputSession::create(std::move(source), std::move(delegate), std::move(queue));
    // On failure both pointers are null, so testing the session also covers the controls.
    if (!session) return {};
    return {session, std::make_shared<ZiraInputControls>(session)};
  };
  // A clip's start transition is made as the queue player makes transitions:
  // without it no clip would ever play into another through one.
  factory.makeStartTransition = [](const platform::Dictionary& dictionary, const StartTransitionContext& context) {
    return transitionFromDictionary(dictionary, context);
  };
  factory.clipTypeOfSession = clipTypeOfReader;
  return factory;
}

}  // namespace engine::items
