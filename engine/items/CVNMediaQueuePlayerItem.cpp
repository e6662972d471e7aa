/*
 * Puts a media session behind the queue player's item interface. Read-ahead, subtitle and content
 * calls go to the session, and while there is none they do nothing or answer with zero or empty
 * values. In the other direction, the session's delegate callbacks move the item through its
 * states and mark it ready or finished. startReading joins the two: it needs an initialised, valid
 * item, starts the session's buffering once and then hands over the read-ahead kept from earlier.
 */
#include "engine/items/CVNMediaQueuePlayerItem.h"

#include <algorithm>

#include "foundation/log/CVNLogController.h"
#include "foundation/geometry/GeometryUtil.h"

namespace engine::items {

namespace pm = platform::media;

std::shared_ptr<CVNMediaQueuePlayerItem> CVNMediaQueuePlayerItem::create(MediaItemSessionFactory factory) {
  return std::shared_ptr<CVNMediaQueuePlayerItem>(new CVNMediaQueuePlayerItem(std::move(factory)));
}

CVNMediaQueuePlayerItem::CVNMediaQueuePlayerItem(MediaItemSessionFactory factory) : factory_(std::move(factory)) {
  setCanReturnNewTexture(true);
}

CVNMediaQueuePlayerItem::~CVNMediaQueuePlayerItem() {
  if (!session_) return;
  // Detached first, so the session no longer reports to an item that is going away.
  session_->setDelegate({});
  // Discarding waits for the session's own queues: never on the player's queue.
  platform::DispatchQueue::global(platform::DispatchQueue::Priority::Background).async([session = session_] {
    // The block's own copy of the session keeps it alive until the discard has run, after the item
    // itself is gone.
    session->discard();
  });
}

std::string CVNMediaQueuePlayerItem::stringFromQueuePlayerItemState(std::int32_t state) {
  static const char* const kTexts[] = {"Not Initialized",  "Initialized",       "Reading",
                                       "Finished reading", "Finished decoding", "Finished"};
  // The texts are indexed by state, so kItemStateFinished must stay the last one and a new state
  // needs its text at the same position.
  if (state < 0 || state > kItemStateFinished) return "Missing state string";
  return kTexts[state];
}

std::int32_t CVNMediaQueuePlayerItem::fieldDominanceFromAVFieldOrder(std::int32_t fieldOrder,
                                                                     std::string* outStringValue) {
  struct Row {
    std::int32_t dominance;
    const char* text;
  };
  // The position in the table is the decoder's field order value, so rows must not be reordered.
  // The field coded first decides the dominance, not the one displayed first: 2 and 4 both give 2,
  // 3 and 5 both give 1.
  static constexpr Row kRows[] = {{0, "/!\\ Unknown field order"},
                                  {3, "Progressive"},
                                  {2, "Top coded_first, top displayed first"},
                                  {1, "Bottom coded first, bottom displayed first"},
                                  {2, "Top coded first, bottom displayed first"},
                                  {1, "Bottom coded first, top displayed first"}};
  // A value outside the table gives dominance 0, as the unknown order does, but with an empty text
  // instead of the unknown one.
  const bool known = fieldOrder >= 0 && fieldOrder < static_cast<std::int32_t>(std::size(kRows));
  if (outStringValue) *outStringValue = known ? kRows[fieldOrder].text : "";
  return known ? kRows[fieldOrder].dominance : 0;
}

void CVNMediaQueuePlayerItem::setOutputDisplayMode(DisplayModeRef mode) {
  CVNQueuePlayerItem::setOutputDisplayMode(mode);
  // The raster takes the mode's display width, while setVideoFrameSize falls back to its plain
  // width. Without a mode the last raster size stays.
  if (mode) setRasterSize({double(mode->displayWidth()), double(mode->height())});
}

void CVNMediaQueuePlayerItem::setMetalDevice(render::Device* device) {
  // Only the GPU path makes a texture cache for the device.
  if (!metalAPIEnabled() || device == metalDevice()) return;
  CVNQueuePlayerItem::setMetalDevice(device);
}

void CVNMediaQueuePlayerItem::setEndBehaviour(std::int32_t behaviour) {
  CVNQueuePlayerItem::setEndBehaviour(behaviour);
  if (liveInput_) liveInput_->setPlayForever(behaviour == 2);
}

bool CVNMediaQueuePlayerItem::playForever() const { return liveInput_ && liveInput_->playForever(); }

void CVNMediaQueuePlayerItem::setURL(const media::MediaURL& url) {
  url_ = url;
  // A name already set is kept, so a second URL does not rename the item. A file at
  // /media/intro.mov is named intro.mov; other URLs give what follows the last slash of their
  // text.
  if (!displayName() || displayName()->empty()) {
    setDisplayName(url.isFileURL() ? url.path().filename().string()
                                   : std::filesystem::path(url.absoluteString()).filename().string());
  }
}

std::string CVNMediaQueuePlayerItem::urlText() const { return url_ ? url_->absoluteString() : "(null)"; }

// Only cuts the callbacks; the session itself is kept and is discarded by the destructor.
void CVNMediaQueuePlayerItem::discard() {
  if (session_) session_->setDelegate({});
}

void CVNMediaQueuePlayerItem::setAllowedReadAheadDurationInSeconds(double seconds) {
  // Kept here as well, because the session may be missing or have no buffer yet; startReading
  // passes it on again.
  allowedReadAheadSeconds_ = seconds;
  CVNQueuePlayerItem::setAllowedReadAheadDurationInSeconds(seconds);
  passAllowedReadAheadToSession();
}

// The session takes a share of its buffer, not seconds: 1 s allowed of a 4 s buffer gives 0.25,
// and 6 s is cut to 1. Without a session the buffer reads as 0, which skips the call and the
// division.
void CVNMediaQueuePlayerItem::passAllowedReadAheadToSession() {
  // A clip whose start is already due (opened after its predecessor's mix
  // point) is owed more than the whole read-ahead: the session ignores a share
  // above one, and would never decode it.
  if (const double buffer = readAheadBufferInSeconds(); buffer > 0 && allowedReadAheadSeconds_ > 0)
    setAllowedBufferCompletionPercentage(std::min(allowedReadAheadSeconds_ / buffer, 1.0));
}

void CVNMediaQueuePlayerItem::setAllowedBufferCompletionPercentage(double fraction) {
  if (session_) session_->setAllowedBufferPercentage(fraction);
}

double CVNMediaQueuePlayerItem::readAheadBufferInSeconds() const {
  return session_ ? session_->readAheadBufferInSeconds() : 0;
}

double CVNMediaQueuePlayerItem::currentReadAheadDurationInSeconds() {
  return session_ ? session_->currentReadAheadInSeconds() : 0;
}

void CVNMediaQueuePlayerItem::addSubtitleRecords(const captions::SubtitleRecords& records) {
  if (session_) session_->addSubtitleRecords(records);
}

void CVNMediaQueuePlayerItem::deleteSubtitleRecords() {
  if (session_) session_->deleteSubtitleRecords();
}

std::optional<captions::SubtitleRecords> CVNMediaQueuePlayerItem::subtitleRecords() const {
  return session_ ? session_->subtitleRecords() : std::nullopt;
}

// A session that found neither picture nor sound makes the item invalid, which startReading treats
// as an error.
bool CVNMediaQueuePlayerItem::isValid() const {
  return CVNQueuePlayerItem::isValid() && session_ && session_->content() != media::kContentNothing;
}

bool CVNMediaQueuePlayerItem::hasVideo() const {
  return session_ && (session_->content() == media::kContentVideoAndAudio ||
                      session_->content() == media::kContentVideoOnly);
}

void CVNMediaQueuePlayerItem::setRequestedItemState(std::int32_t state) {
  // A request can only rise: asking for reading after a later state was requested changes nothing.
  CVNQueuePlayerItem::setRequestedItemState(std::max(requestedItemState(), state));
}

void CVNMediaQueuePlayerItem::setVideoFrameSize(foundation::Size size) {
  // One missing dimension is enough to drop the given size for the output mode's, or for an empty
  // size when there is no mode. This fallback is stored as it is, without the x2Size step.
  if (size.width == 0 || size.height == 0) {
    const auto& mode = outputDisplayMode();
    videoFrameSize_ = mode ? foundation::Size{double(mode->width()), double(mode->height())} : foundation::Size{};
    return;
  }
  videoFrameSize_ = foundation::GeometryUtil::x2Size(size);
}

foundation::Size CVNMediaQueuePlayerItem::videoDisplaySize() const {
  return session_ ? session_->displaySize() : foundation::Size{};
}

void CVNMediaQueuePlayerItem::setFieldOrder(std::int32_t decoderFieldOrder) {
  fieldOrder_ = fieldDominanceFromAVFieldOrder(decoderFieldOrder, nullptr);
}

std::string CVNMediaQueuePlayerItem::logDescription() const {
  return "Name: " + displayName().value_or("(null)") + " UID:" + uniqueID();
}

std::string CVNMediaQueuePlayerItem::descriptionForLogs() const {
  const std::string name = displayName().value_or("");
  if (!isZiraInput()) return "'" + name + "' (UID: '" + uniqueID() + "')";
  std::string text = "'" + name + "' (Vovi Input '" + (liveInput_ ? liveInput_->ziraSourceName() : std::string()) +
                     "' - UID: '" + uniqueID() + "')";
  if (const auto* source = plistValueForKey(itemDictionary(), "itemVirtualSourceUniqueID")) {
    text += " - VS Source ID: \"" + source->stringOr(source->describe()) + "\"";
  }
  if (const auto* description = plistValueForKey(itemDictionary(), "itemVirtualSourceDisplayName")) {
    text += " - VS Description: \"" + description->stringOr(description->describe()) + "\"";
  }
  return text;
}

void CVNMediaQueuePlayerItem::startReading() {
  // The request is recorded even when the item is not initialised yet, so that initialisation can
  // find it and go on to read.
  if (itemState() < kItemStateReading) setRequestedItemState(kItemStateReading);
  if (itemState() == kItemStateNotInitialized) return;  // initialisation starts reading
  // The player asks again every frame; a session buffers only once.
  if (itemState() >= kItemStateReading) return;
  const auto log = foundation::CVNLogController::sharedLogController();
  if (!isValid()) {
    log->logMessageWithLevel(1, false, "Error: Trying to start reading invalid clip '%s'",
                             descriptionForLogs().c_str());
    // Marked finished, since an item with nothing to play would otherwise stay waiting in its
    // state.
    setIsFinished(true);
    return;
  }
  if (session_->startBuffering()) {
    // Set only once the session has accepted, because this state is what makes the player's later
    // calls return early.
    setItemState(kItemStateReading);
    // The player gives an item it is switching to its read-ahead only once,
    // before the session could take it; without it nothing would be decoded.
    passAllowedReadAheadToSession();
    return;
  }
  log->logMessageWithLevel(0, false, "Error: Failed to start Buffering item '%s' - URL: '%s'",
                           descriptionForLogs().c_str(), urlText().c_str());
  setIsFinished(true);
}

void CVNMediaQueuePlayerItem::stopReadingAndDecodingFrames() {
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
      2, false, "Canceling reading and decoding for item '%s' - URL: '%s'", descriptionForLogs().c_str(),
      urlText().c_str());
  // The item is marked canceled before the session stops, so whatever runs during the stop already
  // sees it; without a session the mark is all that happens.
  setIsCanceled(true);
  if (session_) session_->stopBuffering();
}

void CVNMediaQueuePlayerItem::decompressionSessionIsReadyForPlayback(media::CVNSessionBase& session) {
  markAsReadyForPlayback();
  // Takes the session's own answer either way, so a finished mark set earlier is cleared when the
  // session still has something to play.
  setIsFinished(session.isFinishedPlaying());
  // Either request wants a new picture shown, so the texture update is forced. Only the scrub
  // request is used up here; the single-frame request stays set.
  if (scrubRequested_ || dequeueOneFrameRequested_) {
    scrubRequested_ = false;
    setShouldForceTextureUpdate(true);
  }
}

void CVNMediaQueuePlayerItem::decompressionSessionDidReadAllFrames(media::CVNSessionBase&) {
  setItemState(kItemStateFinishedReading);
}

void CVNMediaQueuePlayerItem::decompressionSessionDidDecompressAllFrames(media::CVNSessionBase&) {
  setItemState(kItemStateFinishedDecoding);
}

// The item moves the picture itself on the CPU path (the first line repeated,
// as the GPU path's first pass does), whatever the decoder and the size:
// decoders shift only some sizes, and one that shifted too would swap back.
bool CVNMediaQueuePlayerItem::shouldInverseFieldOrder() { return false; }

void CVNMediaQueuePlayerItem::ziraSessionDidNotReceiveAnyFramesSince(media::CVNSessionBase& session, double seconds) {
  // The delegate is fetched once and held for the call; without one the report is dropped. The
  // item adds itself so the delegate can tell which input went quiet.
  if (const auto delegate = callDelegate())
    delegate->ziraSessionDidNotReceiveAnyFramesSinceForPlayerItem(session, seconds, *this);
}

}  // namespace engine::items
