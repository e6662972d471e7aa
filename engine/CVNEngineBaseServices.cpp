// CVNEngineBase's class services: media information and thumbnails through
// the engine's work queue, playability, devices and texts.

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "engine/CVNEngineBase.h"
#include "engine/services/EngineWorkPerformers.h"
#include "foundation/log/CVNLogController.h"
#include "media/readers/CVNAssetReader.h"
#include "media/readers/movie/CVNFFmpegMovieAssetReader.h"
#include "media/thumbnails/CVNAssetThumbnailGenerator.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/ImageSource.h"
#include "platform/media/TypeIdentifiers.h"

namespace engine {

namespace {

// Indexed by the ClipEndBehaviour value, so the order must follow the enum: 0 is "Normal", 7 is
// "Cue Next". A new behaviour needs its name at the matching position and a larger array size.
constexpr std::array<const char*, 8> kClipEndBehaviourNames = {"Normal", "Stop",  "Hold",  "Chain",
                                                               "Loop",   "Color", "Image", "Cue Next"};

// The types the platform's image class reads.
constexpr std::array<std::string_view, 6> kReadableImageTypes = {"public.png", "public.jpeg", "public.tiff",
                                                                 "public.bmp", "public.gif",  "public.webp"};

// Returned as a shared pointer by value, so the controller stays alive for the whole of the call
// made on it.
std::shared_ptr<pluginframework::CVNDeviceController> devices() {
  return pluginframework::CVNDeviceController::sharedDeviceController();
}

}  // namespace

bool CVNEngineBase::canPlayItemWithURL(const media::MediaURL& url) {
  return media::CVNAssetReader::mediaURLIsValidAsset(url);
}

bool CVNEngineBase::canPlayItemWithURL(const media::MediaURL& url, bool* isImage, bool* isAudioOnly) {
  return media::CVNAssetReader::mediaURLIsValidAsset(url, isImage, isAudioOnly);
}

void CVNEngineBase::loadInfoDictionaryForURL(const media::MediaURL& url, InfoCompletionHandler completionHandler) {
  loadInfoDictionaryForURL(url, "", std::move(completionHandler));
}

// Describes the work as a dictionary of keys and puts it on the shared queue; the result comes
// only through the handler. The URL travels as its absolute text, so the job does not depend on
// the caller's object.
void CVNEngineBase::loadInfoDictionaryForURL(const media::MediaURL& url, const std::string& sourceDescription,
                                             InfoCompletionHandler completionHandler) {
  EngineWorkJob job;
  job.keys = {{kWorkTypeKey, static_cast<std::int64_t>(kEngineWorkTypeLoadInformation)},
              {kWorkURLKey, url.absoluteString()},
              {kWorkSourceDescriptionKey, sourceDescription}};
  job.workCompletionHandler = std::move(completionHandler);
  sharedEngineWorkQueue().enqueue(std::move(job));
}

// Queued like the information request, with the work type telling the two apart. The handler is
// moved into the job, since it has to outlive this call.
void CVNEngineBase::thumbnailForURL(const media::MediaURL& url, ThumbnailDimensions dimensions, double seconds,
                                    bool precisely, std::uint32_t format,
                                    ThumbnailCompletionHandler completionHandler) {
  EngineWorkJob job;
  job.keys = {{kWorkTypeKey, static_cast<std::int64_t>(kEngineWorkTypeThumbnail)},
              {kWorkURLKey, url.absoluteString()},
              {kWorkThumbnailSizeKey, platform::Array{dimensions.width, dimensions.height}},
              {kWorkThumbnailTimeKey, seconds},
              {kWorkThumbnailPrecisionKey, precisely},
              {kWorkThumbnailFormatKey, static_cast<std::int64_t>(format)}};
  job.workCompletionHandler = std::move(completionHandler);
  sharedEngineWorkQueue().enqueue(std::move(job));
}

void CVNEngineBase::thumbnailForURL(const media::MediaURL& url, ThumbnailDimensions dimensions, double seconds,
                                    bool precisely, ThumbnailCompletionHandler completionHandler) {
  thumbnailForURL(url, dimensions, seconds, precisely, media::kThumbnailFormatJPEG, std::move(completionHandler));
}

// Turns the generator's callback into a blocking call: start the request, then sleep until the
// handler reports or the time runs out. The handler has to be able to run while the caller is
// blocked, which is why the calling thread must not be one it depends on. Null stands for a
// missing generator, a failed thumbnail and a timeout alike; only the timeout is logged here.
media::ThumbnailDataRef CVNEngineBase::thumbnailForURL(const media::MediaURL& url, ThumbnailDimensions dimensions,
                                                       double seconds, bool precisely) {
  const auto generator = media::CVNAssetThumbnailGenerator::createWithMediaURL(url);
  if (!generator) return nullptr;
  // Shared with the handler, which may come after this call gave up.
  struct Answer {
    std::mutex mutex;
    std::condition_variable arrived;
    // Separate from the data, because a failed thumbnail answers with null data. Waiting for
    // non-null data would turn each such failure into the full 30 seconds.
    bool done = false;             // guarded by mutex
    media::ThumbnailDataRef data;  // guarded by mutex
  };
  // The handler holds its own reference, so an answer that arrives after the timeout still writes
  // to live memory and not to this call's finished stack frame.
  const auto answer = std::make_shared<Answer>();
  generator->thumbnailWithDimensions(dimensions.width, dimensions.height, seconds, precisely,
                                     media::kThumbnailFormatJPEG,
                                     [answer](media::ThumbnailDataRef data, std::int64_t) {
                                       // Data and flag are set under one lock, so the waiter
                                       // cannot see the flag without its data.
                                       std::lock_guard guard(answer->mutex);
                                       answer->data = std::move(data);
                                       answer->done = true;
                                       answer->arrived.notify_all();
                                     });
  // Locked only after the request is made, so a handler that runs at once on this thread does not
  // block on a mutex the thread already holds.
  std::unique_lock lock(answer->mutex);
  // The condition is tested before sleeping, so an answer that came before the wait began is not
  // missed, and a spurious wakeup goes back to waiting.
  if (!platform::waitOnCurrentClock(lock, answer->arrived, kSynchronousThumbnailTimeout,
                                    [&] { return answer->done; })) {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        1, false, "Engine: Error: no thumbnail of '" + url.absoluteString() + "' within 30 seconds");
    return nullptr;
  }
  // The result is copied before the lock is released at the end of the scope.
  return answer->data;
}

pluginframework::InputList CVNEngineBase::availableInputs() { return devices()->availableInputs(); }

std::shared_ptr<pluginframework::CVNVideoInput> CVNEngineBase::inputWithUniqueID(const std::string& uniqueID) {
  return devices()->inputWithUniqueID(uniqueID);
}

std::shared_ptr<pluginframework::CVNVideoInput> CVNEngineBase::inputWithName(const std::string& name) {
  return devices()->inputWithName(name);
}

pluginframework::OutputList CVNEngineBase::availableOutputs() { return devices()->availableOutputs(); }

pluginframework::OutputList CVNEngineBase::availableDeviceOutputs() { return devices()->availableDeviceOutputs(); }

// Goes from the cheap tests to the costly one: a file URL, a listed type, and last an image
// actually created from the file. The type alone does not prove that the content can be decoded.
bool CVNEngineBase::isValidOverlayLogoFileAtURL(const media::MediaURL& url) {
  if (!url.isFileURL()) return false;
  const auto* type = platform::media::fileTypeForPath(url.path());
  // The null test has to come first, as a path without a known type has no identifier to compare.
  // The comparison is exact, so "public.png" passes and an image type outside the list is refused.
  if (!type || std::find(kReadableImageTypes.begin(), kReadableImageTypes.end(), type->identifier) ==
                   kReadableImageTypes.end()) {
    return false;
  }
  auto source = platform::media::ImageSource::createWithURL(url.path());
  // The source is dereferenced only when opening it succeeded; the && keeps that order.
  return source.ok() && (*source)->createImage().ok();
}

void CVNEngineBase::printTimecodesFromFileAtURL(const media::MediaURL& url) {
  media::CVNFFmpegMovieAssetReader::printTimecodesFromFileAtURL(url);
}

std::optional<std::string> CVNEngineBase::stringFromClipEndBehaviour(std::int32_t behaviour) {
  // The negative test matters because the cast to size_t would turn -1 into a huge index. Here 7
  // gives "Cue Next", while 8 and -1 both fall through to the log line and no value.
  if (behaviour >= 0 && behaviour < static_cast<std::int32_t>(kClipEndBehaviourNames.size())) {
    return kClipEndBehaviourNames[static_cast<std::size_t>(behaviour)];
  }
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
      2, false, "Missing string for clip End Behaviour %i", behaviour);
  return std::nullopt;
}

}  // namespace engine
