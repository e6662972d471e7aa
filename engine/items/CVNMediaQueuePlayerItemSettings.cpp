// Settings, the session's set-up and its initialisation callback.
#include <cmath>

#include "engine/items/CVNMediaQueuePlayerItem.h"
#include "engine/items/FrameRateConform.h"
#include "foundation/log/CVNLogController.h"
#include "media/readers/CVNAssetReader.h"

namespace engine::items {

namespace pm = platform::media;

namespace {

// A negative duration plays without end: this many units of the timescale.
constexpr std::int64_t kUnboundedDurationValue = 9223372036854775;
// A still image without a duration or an out point.
constexpr double kStillImageSeconds = 10.0;

}  // namespace

// Marks the item and logs the reason, but does not stop the caller: each caller has to return by
// itself, and the initialisation callback also sets the item finished.
void CVNMediaQueuePlayerItem::invalidate(const std::string& reason) {
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(1, false, "Error: %s %s", reason.c_str(),
                                                                           descriptionForLogs().c_str());
  setIsValid(false, reason);
}

// Returns true when the settings must not be applied. Only the first missing piece is reported,
// and the graphics device counts as missing only on the GPU path.
bool CVNMediaQueuePlayerItem::refuseSettingsOutOfOrder() {
  // The queue player sets these before the settings; a caller that does not
  // gets an invalid item instead of a stopped process.
  if (!delegate()) {
    invalidate("Settings applied before the delegate was set");
  } else if (!outputDisplayMode()) {
    invalidate("Settings applied before the output display mode was set");
  } else if (metalAPIEnabled() && !metalDevice()) {
    invalidate("Settings applied before the graphics device was set");
  } else {
    return false;
  }
  return true;
}

void CVNMediaQueuePlayerItem::applySettingsFromDictionary(const ItemDictionary& dictionary) {
  // Later steps dereference delegate() and outputDisplayMode() without a check and rely on this
  // one.
  if (refuseSettingsOutOfOrder()) return;
  // Runs before createSession(), which takes no dictionary and reads itemDictionary(),
  // displayName() and endBehaviour() instead.
  CVNQueuePlayerItem::applySettingsFromDictionary(dictionary);
  // An absent key leaves the field at the value it had.
  if (const auto value = boolForKey(dictionary, "itemAllowSmartResize")) allowDeinterlace_ = *value;
  if (const auto value = boolForKey(dictionary, "itemIgnoreOutputFrameRate")) ignoreOutputFrameRate_ = *value;
  if (const auto value = boolForKey(dictionary, "itemDequeueOneFrameRequestedKey")) dequeueOneFrameRequested_ = *value;
  if (const auto value = boolForKey(dictionary, "itemReverseFieldOrder")) explicitFieldInversion_ = *value;
  // The same key may hold a URL object or a plain file path; anything else leaves the URL as it
  // was.
  if (const auto* url = objectForKey<media::MediaURL>(dictionary, "itemURL")) {
    setURL(*url);
  } else if (const auto* path = stringForKey(dictionary, "itemURL")) {
    setURL(media::MediaURL::fileURLWithPath(*path));
  }
  // The type has to be settled before createSession(), which picks the kind of session by it. With
  // both flags set the input wins, because it is tested last.
  if (boolForKey(dictionary, "itemIsZiraEvent").value_or(false)) type_ = kClipTypeLiveEvent;
  if (boolForKey(dictionary, "itemIsZiraInput").value_or(false)) type_ = kClipTypeLiveInput;
  createSession();
  if (!session_) {
    invalidate("No session could be made for the clip");
    return;
  }
  configureSession(dictionary);
  // Comes after configureSession(), because the transition's context takes the audio format from
  // the session.
  if (const auto* transition = plistDictionaryForKey(dictionary, "itemStartTransition")) {
    buildStartTransition(*transition);
  }
}

void CVNMediaQueuePlayerItem::createSession() {
  // The item must already be owned by a shared_ptr, or shared_from_this() throws. The session gets
  // a weak pointer, so that item and session do not keep each other alive.
  const auto self = std::static_pointer_cast<CVNMediaQueuePlayerItem>(shared_from_this());
  const std::weak_ptr<media::CVNDecompressionSessionDelegate> weakSelf = self;
  const auto queue = delegate()->playerItemDelegateDispatchQueue();
  const std::string name = displayName().value_or("");
  if (type_ == kClipTypeLiveInput) {
    const auto* source = objectForKey<std::shared_ptr<media::CVNZiraSource>>(itemDictionary(), "itemZiraSource");
    // Returning without a session is how failure is told: applySettingsFromDictionary() then finds
    // session_ empty and invalidates the item.
    if (!source || !factory_.makeLiveInputSession) return;
    auto live = factory_.makeLiveInputSession(*source, weakSelf, queue);
    session_ = std::move(live.session);
    // The controls are kept only along with a session. The reverse can happen: a session without
    // controls stays in use, so users of liveInput_ have to test it.
    liveInput_ = session_ ? std::move(live.controls) : nullptr;
    if (!liveInput_) return;
    liveInput_->setWaitForActionCompletionCallback(
        boolForKey(itemDictionary(), "itemWaitForActionCompletionCallBack").value_or(false));
    liveInput_->setPlayForever(endBehaviour() == 2);
  } else if (type_ == kClipTypeLiveEvent) {
    if (factory_.makeLiveEventSession) session_ = factory_.makeLiveEventSession(weakSelf, queue, "Output - Vovi '" + name + "'");
  } else if (url_ && factory_.makeClipSession) {
    session_ = factory_.makeClipSession(*url_, "Output - Clip '" + name + "'", weakSelf, queue);
  }
}

void CVNMediaQueuePlayerItem::configureSession(const ItemDictionary& dictionary) {
  session_->setMetalAPIEnabled(metalAPIEnabled());
  session_->setShouldProduceGlobalIOSurface(!metalAPIEnabled());
  session_->setOutputDisplayMode(outputDisplayMode());
  if (const auto* subtitles = objectForKey<media::MediaURL>(dictionary, "itemSidecarSubtitleFileURL")) {
    session_->setSubtitleFilePath(subtitles->path());
  }
  const auto audio = outputAudioStreamBasicDescription();
  // Zero channels means there is no format to pass on, and the session keeps its own.
  if (audio.channelsPerFrame != 0) session_->setOutputAudioStreamBasicDescription(audio);
  session_->setDisplayName(displayName());
  if (const auto seconds = integerForKey(dictionary, "itemReadAheadBuffer")) {
    session_->setReadAheadBufferInSeconds(static_cast<double>(*seconds));
  }
  if (const auto volume = numberForKey(dictionary, "itemOutputVolume")) session_->setOutputVolume(*volume);
  applyDuration(dictionary);
  if (const auto mode = integerForKey(dictionary, "itemResizeMode")) resizeMode_ = static_cast<std::int32_t>(*mode);
  if (const auto option = integerForKey(dictionary, "itemResizeModeOption")) {
    resizeModeOption_ = static_cast<std::int32_t>(*option);
  }
  if (const auto* logo = objectForKey<media::MediaURL>(dictionary, "itemStaticOverlayLogoURL")) {
    staticOverlayLogoURL_ = *logo;
  }
}

void CVNMediaQueuePlayerItem::applyDuration(const ItemDictionary& dictionary) {
  pm::MediaTime frameDuration = pm::MediaTime::invalid();
  const auto value = integerForKey(dictionary, "itemFrameDuration");
  const auto timeScale = integerForKey(dictionary, "itemTimeScale");
  // Both numbers must be positive, and the timescale must fit the 32 bits MediaTime has for it. A
  // 29.97 frame is 1001 over 30000; a pair that fails the test leaves frameDuration invalid, as if
  // it were absent.
  if (value && timeScale && *value > 0 && *timeScale > 0 && *timeScale <= INT32_MAX) {
    frameDuration = pm::MediaTime::make(*value, static_cast<std::int32_t>(*timeScale));
    if (const auto asset = session_->asset()) asset->setFrameDuration(frameDuration);
  }
  auto seconds = finiteSecondsForKey(dictionary, "itemDuration");
  // A still image has no length of its own, so it falls back to the out point and then to
  // kStillImageSeconds. Other clips without a duration return below with the session's length
  // untouched.
  if (!seconds && session_->isStillImage()) {
    seconds = finiteSecondsForKey(dictionary, "itemOutPoint").value_or(kStillImageSeconds);
  }
  if (!seconds) return;
  if (frameDuration.isValid()) {
    setSessionDuration(*seconds, frameDuration);
  } else {
    // Counted in the session's own frames once it knows them.
    durationAwaitingFrameDuration_ = seconds;
  }
}

// Rounds the length down to whole frames: 10 s at 1001/30000 is 299.7 frames, so 299 are kept and
// the duration is 299299/30000, about 9.98 s. frameDuration.value is a divisor and must be
// positive, which both callers check beforehand.
void CVNMediaQueuePlayerItem::setSessionDuration(double seconds, pm::MediaTime frameDuration) {
  if (seconds < 0) {
    session_->setDuration(pm::MediaTime::make(kUnboundedDurationValue, frameDuration.timeScale));
    return;
  }
  const double frames = seconds * frameDuration.timeScale / static_cast<double>(frameDuration.value);
  // The cap keeps value times frameCount within 64 bits. It is compared as a double before the
  // cast, since casting a double that is out of range is undefined.
  const auto frameCount = frames >= static_cast<double>(INT64_MAX / frameDuration.value)
                              ? INT64_MAX / frameDuration.value
                              : static_cast<std::int64_t>(frames);
  session_->setDuration(pm::MediaTime::make(frameDuration.value * frameCount, frameDuration.timeScale));
}

void CVNMediaQueuePlayerItem::buildStartTransition(const platform::Dictionary& dictionary) {
  // Without a factory, or when it makes nothing, the item simply has no start transition.
  if (!factory_.makeStartTransition) return;
  StartTransitionContext context{metalDevice(), outputDisplayMode(), outputBufferFormat(),
                                 session_ ? session_->outputAudioStreamBasicDescription()
                                          : pm::AudioStreamBasicDescription{},
                                 delegate()};
  startTransition_ = factory_.makeStartTransition(dictionary, context);
  if (!startTransition_) return;
  startTransition_->setPlayerItemAfterTransition(shared_from_this());
  startTransition_->setItemBDictionary(plistEntries(itemDictionary()));
  // The hold moves from the item to the transition, so that only one of the two holds its first
  // frame.
  if (holdFirstFrame()) {
    startTransition_->setHoldFirstFrame(true);
    setHoldFirstFrame(false);
  }
}

bool CVNMediaQueuePlayerItem::updateWithAttributes(const ItemDictionary& attributes,
                                                   std::optional<std::string>* errorString) {
  // Keys handled here are removed from a copy, so the base class sees only what is left and the
  // caller's dictionary stays as it was.
  ItemDictionary remaining = attributes;
  if (const auto logo = remaining.find("itemStaticOverlayLogoURL"); logo != remaining.end()) {
    const auto* url = std::get_if<media::MediaURL>(&logo->second);
    // A key that is present without a URL clears the logo, whereas an absent key keeps it.
    staticOverlayLogoURL_ = url ? std::optional(*url) : std::nullopt;
    remaining.erase(logo);
  }
  if (const auto outPoint = finiteSecondsForKey(remaining, "itemOutPoint")) {
    if (session_) {
      session_->updateOutPoint(*outPoint);
      // The length is read back from the session instead of being computed from the out point, so
      // item and session agree on it.
      setPlaybackDuration(session_->playbackDuration().seconds());
    }
    remaining.erase("itemOutPoint");
  }
  if (const auto duration = finiteSecondsForKey(remaining, "itemDuration")) {
    if (session_) {
      session_->updatePlaybackDuration(*duration);
      setPlaybackDuration(session_->playbackDuration().seconds());
    }
    remaining.erase("itemDuration");
  }
  if (boolForKey(remaining, "itemWaitForActionCompletionCallBack")) {
    if (liveInput_) liveInput_->setWaitForActionCompletionCallback(false);
    remaining.erase("itemWaitForActionCompletionCallBack");
  }
  // Clears a message left from an earlier call before the base class may write its own.
  if (errorString) errorString->reset();
  return CVNQueuePlayerItem::updateWithAttributes(remaining, errorString);
}

// Takes over what the session has learned about the clip, in an order that matters: type, frame
// size, field order and natural rate come first, because the duration, the desired rate and the
// placement are worked out from them.
void CVNMediaQueuePlayerItem::decompressionSessionDidInitialize(media::CVNSessionBase& session) {
  if (!isValid()) {
    setIsValid(false, session.validationErrorReasonString());
    setIsFinished(true);
    return;
  }
  // Replaces the type taken from the settings; the size branches below and logUnreadableTiming()
  // depend on it.
  type_ = factory_.clipTypeOfSession ? factory_.clipTypeOfSession(session) : kClipTypeLiveInput;
  const auto& mode = outputDisplayMode();
  const foundation::Size outputSize{double(mode->width()), double(mode->height())};
  // There is no picture to measure, so the output's size stands in for the frame size.
  if (type_ == kClipTypeAudioOnly) {
    setVideoFrameSize(outputSize);
    session.setDecompressSize(outputSize);
  } else if (metalAPIEnabled()) {
    // The GPU scales the picture where it draws it: decoded at its own size,
    // it is neither scaled on the CPU nor uploaded larger than it is.
    setVideoFrameSize(session.decodedFrameSize());
    session.setOutputFrameDimensions(outputSize);
  } else {
    session.setDecompressSize(overridenDecompressionSize());
    session.setOutputFrameDimensions(outputSize);
  }
  setFieldOrder(session.fieldOrder());
  const auto naturalDuration = session.naturalFrameDuration();
  const bool hasNaturalDuration = naturalDuration.isValid() && naturalDuration.value > 0;
  // A rate is the frame duration turned over: 1001/30000 s becomes 30000/1001 frames a second.
  if (hasNaturalDuration) setNaturalPlaybackRate(reciprocalTime(naturalDuration));
  logUnreadableTiming(hasNaturalDuration);
  // Fields are swapped only when clip and output are both interlaced and lead with different
  // fields. This needs fieldOrder_, set just above.
  setShouldInvertFieldsOrder(isInterlaced() && mode->interlaced() &&
                             static_cast<std::int32_t>(mode->fieldDominance()) != fieldOrder_);
  // The length that applyDuration() put aside can be counted in frames now. Without a frame
  // duration it cannot be, and the item ends as invalid and finished.
  if (durationAwaitingFrameDuration_) {
    if (!hasNaturalDuration) {
      invalidate("No frame duration to count the frames of the clip");
      setIsFinished(true);
      return;
    }
    setSessionDuration(*durationAwaitingFrameDuration_, naturalDuration);
    // Cleared so that a second callback does not apply the old length again.
    durationAwaitingFrameDuration_.reset();
  }
  setPlaybackDuration(session.playbackDuration().seconds());
  session.setBufferFormat(outputBufferFormat());
  const auto& settings = itemDictionary();
  if (const auto in = finiteSecondsForKey(settings, "itemInPoint")) session.setInPointInSeconds(*in);
  if (const auto out = finiteSecondsForKey(settings, "itemOutPoint")) session.setOutPointInSeconds(*out);
  if (const auto start = finiteSecondsForKey(settings, "itemStartPosition")) session.setStartPositionInSeconds(*start);
  // Read a second time because the in and out points just set can change the length.
  setPlaybackDuration(session.playbackDuration().seconds());
  copyTimesFromSession();
  if (ignoreOutputFrameRate_) {
    setDesiredPlaybackRate(naturalPlaybackRate_, mode->interlaced());
  } else {
    // The mode stores a frame's duration, so timescale over duration gives its rate: 30000 over
    // 1001 is 29.97.
    setDesiredPlaybackRate(pm::MediaTime::make(mode->timeScale(), static_cast<std::int32_t>(mode->frameDuration())),
                           mode->interlaced());
  }
  if (const auto mix = finiteSecondsForKey(settings, "itemPreviousItemMixPoint")) setPreviousItemMixPoint(*mix);
  if (const auto mix = finiteSecondsForKey(settings, "itemNextItemMixPoint")) setNextItemMixPoint(*mix);
  setItemState(kItemStateInitialized);
  // Placement waits until the frame size and field order are known, since
  // movesPictureOneLineDown() compares against them.
  setContentRect(getFrameUsingResizeMode(resizeMode_));
  // Reading may have been requested before the session was ready; that request is honoured here,
  // once the item is initialised.
  if (requestedItemState() >= kItemStateReading) startReading();
}

void CVNMediaQueuePlayerItem::copyTimesFromSession(bool frameOnAirPlays) {
  if (!session_) return;
  setTimes(session_->elapsedTime(), session_->remainingTime());
  // True only after a picture was taken in a call that may dequeue, and not for a Zira input;
  // frameOnAirSeconds() adds nothing otherwise.
  frameOnAirPlays_ = frameOnAirPlays;
}

// The session's position is the start of the picture handed out. While
// playing, that picture has played by the time the player next chooses, as a
// transition's clock counts it: without it every mix point and transition
// into another clip would start a frame late.
double CVNMediaQueuePlayerItem::frameOnAirSeconds() const {
  const auto& mode = outputDisplayMode();
  if (!frameOnAirPlays_ || !mode || mode->frameDuration() <= 0 || mode->timeScale() <= 0) return 0;
  return static_cast<double>(mode->frameDuration()) / mode->timeScale();
}

double CVNMediaQueuePlayerItem::secondsPlayed() const {
  // The extra frame may not carry the position past the end: 9.98 s plus 0.04 s in a 10 s clip
  // gives 10. If elapsed time is already beyond the duration, it is returned as it is.
  return std::min(elapsedTime().seconds() + frameOnAirSeconds(), std::max(playbackDuration(), elapsedTime().seconds()));
}

double CVNMediaQueuePlayerItem::secondsLeftToPlay() const {
  // With 0.02 s remaining and a 0.04 s frame on air, the result is 0 and not negative.
  return std::max(0.0, remainingTime().seconds() - frameOnAirSeconds());
}

// A clip without a readable field order plays as progressive, and one
// without a readable rate at the output's: each said once.
void CVNMediaQueuePlayerItem::logUnreadableTiming(bool hasNaturalDuration) {
  if (type_ == kClipTypeStillImage || type_ == kClipTypeAudioOnly || isZiraInput()) return;
  const auto log = foundation::CVNLogController::sharedLogController();
  if (fieldOrder_ == 0) {
    log->logMessageWithLevel(1, false, "Warning: The field order of %s cannot be read; it plays as progressive",
                             descriptionForLogs().c_str());
  }
  const auto& mode = outputDisplayMode();
  if (!hasNaturalDuration && mode && mode->frameDuration() > 0) {
    // Has to happen before setDesiredPlaybackRate(), which compares the clip's rate with the
    // output's; here the two become equal.
    naturalPlaybackRate_ = pm::MediaTime::make(mode->timeScale(), static_cast<std::int32_t>(mode->frameDuration()));
    log->logMessageWithLevel(1, false, "Warning: The frame rate of %s cannot be read; it plays at the output's",
                             descriptionForLogs().c_str());
  }
}

void CVNMediaQueuePlayerItem::setNaturalPlaybackRate(pm::MediaTime rate) {
  if (const auto snapped = snappedPlaybackRate(rate)) {
    naturalPlaybackRate_ = *snapped;
    return;
  }
  // A rate that cannot be snapped is kept exactly as read and still plays; the warning is its only
  // consequence.
  naturalPlaybackRate_ = rate;
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
      1, false, "Warning: File uses a weird frame rate: %lli/%i (%s)", static_cast<long long>(rate.value),
      rate.timeScale, descriptionForLogs().c_str());
}

void CVNMediaQueuePlayerItem::setDesiredPlaybackRate(pm::MediaTime rate, bool interlaced) {
  if (!metalAPIEnabled()) {
    // The CPU path leaves drops and repeats to the session at the output's rate.
    oneFrameDecodedUsedToOuputTwoFrames_ = false;
    shouldAlternateFields_ = false;
    twoFramesDecodedUsedToOuputOneFrame_ = false;
    shouldUseTextureTwice_ = false;
    // The rate is turned over into a frame duration, so its value must be positive: 25/1 becomes
    // 1/25 s.
    if (session_ && rate.isValid() && rate.value > 0) session_->setOutputFrameDuration(reciprocalTime(rate));
    return;
  }
  // The GPU path draws per field: flags are only ever set here, never cleared.
  const ConformDecision decision =
      gpuConformDecision(isInterlaced(), interlaced, naturalPlaybackRate_, rate, shouldAlternateFields_);
  if (decision.twoFramesDecodedToOne) twoFramesDecodedUsedToOuputOneFrame_ = true;
  if (decision.oneFrameDecodedToTwo) oneFrameDecodedUsedToOuputTwoFrames_ = true;
  if (decision.turnAlternateFieldsOff) shouldAlternateFields_ = false;
  if (decision.useTextureTwice) shouldUseTextureTwice_ = true;
  // The session gets the rate that the conform decision settled on, which need not be the one
  // asked for.
  if (session_ && decision.rate.isValid() && decision.rate.value > 0)
    session_->setOutputFrameDuration(reciprocalTime(decision.rate));
}

}  // namespace engine::items
