/*
 * Keeps a picture file on air in a graphics item while it decodes the files its clips need next. A
 * new URL runs through setFileURL to loadTexture, which shows a picture already prepared, leaves
 * the job to a decode under way, or posts a new one to the shared loading queue. Results are
 * uploaded as textures and end in showPicture. loadMutex_ guards the files and preparations;
 * onAirMutex_ lets one picture go on air at a time and is taken before loadMutex_. scheduleDecodes
 * decides under loadMutex_, and startDecodes must follow once it is released.
 */
#include "graphics/items/media/CVNCGImageItem.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>
#include <utility>

#include "engine/render/PictureMemory.h"
#include "foundation/digests/GenerateUniqueID.h"
#include "foundation/log/CVNLogController.h"
#include "graphics/items/media/ImageItemLoading.h"
#include "graphics/items/render/ItemGpuNumbers.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Texture.h"
#include "platform/media/DeclaredImageSize.h"
#include "platform/media/PixelFormat.h"

namespace graphics::items {

namespace {

// A budget's picture takes a fraction of a second on a software rasteriser.
constexpr auto kUploadTimeLimit = std::chrono::seconds(30);
// Seconds for the largest pictures: the load keeps no frame waiting, only the
// item (loads run side by side).
constexpr auto kDecodeTimeLimit = std::chrono::seconds(60);

platform::Error uploadFailure(const std::string& reason) {
  return platform::Error("CVNCGImageItem", 0, "The picture could not be uploaded: " + reason);
}

// The output pixels the item's picture covers at most: its frame times
// `overFrame` and the largest scale its and its parents' animations reach.
// Unknown (zero) while the frame is empty, as the picture then sets it.
platform::media::ImageSize shownPictureSize(const CVNCGItem& item, foundation::Size overFrame) {
  const foundation::Size size = item.frame().size;
  // Written as a negated test so that a NaN size counts as unknown too.
  if (!(size.width >= 1 && size.height >= 1)) return {};
  double scaleX = overFrame.width, scaleY = overFrame.height;
  for (const CVNCGItem* level = &item; level; level = level->superItem()) {
    const KeyFrameAnimationDictionary animations = level->animations();
    const auto scale = animations.find("scale");
    if (scale == animations.end() || !scale->second) continue;
    // Starting from 1 means that an animation which only shrinks the item does not lower the
    // result. Mirroring scales count by their absolute value.
    double mostX = 1, mostY = 1;
    for (const AnimationValue& value : scale->second->keyValues()) {
      const auto* position = std::get_if<CVNPosition>(&value);
      if (!position || !std::isfinite(position->x()) || !std::isfinite(position->y())) continue;
      mostX = std::max(mostX, std::abs(position->x()));
      mostY = std::max(mostY, std::abs(position->y()));
    }
    // The levels multiply. A frame of 200 x 100 with overFrame at 1, an item animated up to 1.5
    // and a parent up to 2 gives a factor of 3, so 600 x 300 pixels.
    scaleX *= mostX;
    scaleY *= mostY;
  }
  // Past the largest picture there is, the limits decide.
  const auto side = [](double length) {
    // Limited before the conversion, as a double too large for size_t has no defined result. Parts
    // of a pixel round up: 100.2 becomes 101.
    return static_cast<std::size_t>(std::ceil(std::min(length, double(platform::media::kMaxPixelBufferSide))));
  };
  return {side(size.width * scaleX), side(size.height * scaleY)};
}

// Where every image item of a device fills its textures: a GL context made
// once, as making one and its first mipmaps' shaders cost more than a small
// picture's whole load. A new device has a new one.
std::shared_ptr<platform::gpu::CommandQueue> uploadQueue(const std::shared_ptr<platform::gpu::Device>& device) {
  static std::mutex mutex;
  static std::weak_ptr<platform::gpu::Device> owner;
  static std::shared_ptr<platform::gpu::CommandQueue> queue;
  std::lock_guard guard(mutex);
  // A weak pointer to the device gone reads as null and so differs from the new one. Comparing
  // plain addresses could hand the old queue to a new device made at the same place.
  if (!queue || owner.lock() != device) {
    queue = device->newCommandQueue("ImageItemUpload");
    owner = device;
  }
  return queue;
}

// Does not throw: a file that cannot be read gets the default time. Two looks at a missing file
// therefore compare equal, and its later appearance shows as a changed date.
std::filesystem::file_time_type modificationDate(const std::filesystem::path& url) {
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(url, error);
  return error ? std::filesystem::file_time_type{} : modified;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// The project gathers its items' errors and warnings from their descriptions.
void announceDescription(CVNCGItem& item, std::string_view key, const std::optional<std::string>& old,
                         const std::optional<std::string>& now) {
  const auto value = [](const std::optional<std::string>& text) {
    return text ? platform::Value(*text) : platform::Value();
  };
  item.didChangeValueForKey(key, value(old), value(now));
}

}  // namespace

// Asks the running decodes to stop but does not wait for them. Their callbacks hold the item by a
// weak pointer and do nothing once it is gone.
CVNCGImageItem::~CVNCGImageItem() {
  std::lock_guard guard(loadMutex_);
  loadStop_.request_stop();
  for (const auto& [clip, decode] : clipPictures_) decode->stop.request_stop();
  if (awaited_) awaited_->stop.request_stop();
}

void CVNCGImageItem::init() {
  CVNCGItem::init();
  // Nothing is drawn until showPicture has a texture or failLoad an outline to show.
  setShouldRender(false);
  setKeepAspectRatio(true);
  setShouldPremultiplyRGBValuesByAlpha(true);
}

void CVNCGImageItem::setURL(const std::optional<std::filesystem::path>& url) {
  // Set first, because setFileURL may start the load and put a prepared picture on air before it
  // returns.
  setOriginalFileURL(url);
  setFileURL(url);
}

std::string CVNCGImageItem::imagePath() const {
  const auto url = fileURL();
  return url ? url->string() : std::string();
}

std::optional<std::filesystem::path> CVNCGImageItem::fileURL() const {
  std::lock_guard guard(loadMutex_);
  return fileURL_;
}

std::optional<std::filesystem::path> CVNCGImageItem::defaultFileURL() const {
  std::lock_guard guard(loadMutex_);
  return defaultFileURL_;
}

// Unset and empty paths both give nullopt here, where imagePath gives an empty string for both.
std::optional<std::string> CVNCGImageItem::filePath() const {
  const auto url = fileURL();
  if (!url || url->empty()) return std::nullopt;
  return url->string();
}

std::optional<std::filesystem::path> CVNCGImageItem::originalFileURL() const {
  std::lock_guard guard(loadMutex_);
  return originalFileURL_;
}

void CVNCGImageItem::setOriginalFileURL(std::optional<std::filesystem::path> url) {
  const auto old = originalFileURL();
  {
    std::lock_guard guard(loadMutex_);
    originalFileURL_ = url;
  }
  // Announced after the lock is released, so an observer can read the item's file properties back
  // without meeting loadMutex_.
  didChangeValueForKey("originalFileURL", platform::Value(old ? old->string() : std::string()),
                       platform::Value(url ? url->string() : std::string()));
}

std::string CVNCGImageItem::assetWrapperID() const {
  std::lock_guard guard(loadMutex_);
  return assetWrapperID_;
}

// Nullopt leaves the present ID as it is; an empty string replaces it.
void CVNCGImageItem::setAssetWrapperID(const std::optional<std::string>& assetWrapperID) {
  if (!assetWrapperID) return;
  std::lock_guard guard(loadMutex_);
  assetWrapperID_ = *assetWrapperID;
}

std::string CVNCGImageItem::assetUniqueID() const {
  std::lock_guard guard(loadMutex_);
  return assetUniqueID_;
}

// A new ID means other content, so the wrapper ID of the old content is dropped. Since setFileURL
// comes through here, a wrapper ID meant for the new file has to be set after it.
void CVNCGImageItem::setAssetUniqueID(std::string assetUniqueID) {
  std::lock_guard guard(loadMutex_);
  if (assetUniqueID == assetUniqueID_) return;
  assetUniqueID_ = std::move(assetUniqueID);
  assetWrapperID_.clear();
}

// Loads when either the path or the file's modification date differs from what is held, so setting
// the same path again picks up a rewritten file. No URL is stored as an empty path, which
// loadTexture answers by hiding the item.
void CVNCGImageItem::setFileURL(std::optional<std::filesystem::path> url) {
  if (!url) url = std::filesystem::path();
  const auto date = modificationDate(*url);
  bool urlChanged = false;
  std::optional<std::filesystem::path> old;
  {
    std::lock_guard guard(loadMutex_);
    old = fileURL_;
    urlChanged = fileURL_ != url;
    if (urlChanged) fileURL_ = url;
    const bool dateChanged = date != imageLastModificationDate_;
    if (dateChanged) imageLastModificationDate_ = date;
    if (!dateChanged && !urlChanged) return;  // nothing to load again
  }
  if (urlChanged)
    didChangeValueForKey("fileURL", platform::Value(old ? old->string() : std::string()),
                         platform::Value(url->string()));
  // The old file's messages go before loadTexture, which may show a prepared picture at once and
  // add messages of its own.
  clearMessages();
  setAssetUniqueID(foundation::GenerateUniqueID::hashStringForFileAtURL(*url).value_or(""));
  std::error_code error;
  const auto size = std::filesystem::file_size(*url, error);
  // A size that cannot be read leaves the byte count of the file before.
  if (!error) setAssetsBytesCount(size);
  loadTexture();
}

void CVNCGImageItem::setShouldPremultiplyRGBValuesByAlpha(bool premultiply) {
  // Read when the next picture is decoded (the one on air stays): set, the decoders multiply the
  // colours by alpha; unset, they keep them as stored, taken as multiplied already, where the format
  // lets them (PNG, WebP, an uncompressed BMP, a TIFF read by rows; any other is multiplied either
  // way). The blend is the same for both, one and one minus source alpha: the colours reach it
  // multiplied, once.
  shouldPremultiply_ = premultiply;
}

std::vector<std::string> CVNCGImageItem::warnings() const {
  std::lock_guard guard(messagesMutex_);
  return warnings_;
}

std::vector<std::string> CVNCGImageItem::errors() const {
  std::lock_guard guard(messagesMutex_);
  return errors_;
}

std::optional<std::string> CVNCGImageItem::warningDescription() const {
  const auto lines = warnings();
  if (lines.empty()) return std::nullopt;
  return joinedLines(lines);
}

std::optional<std::string> CVNCGImageItem::errorDescription() const {
  const auto lines = errors();
  if (lines.empty()) return std::nullopt;
  return joinedLines(lines);
}

void CVNCGImageItem::clearMessages() {
  // Both descriptions are taken before the lists are emptied, as observers are told the old text
  // along with the new. They lock messagesMutex_ themselves and so stay outside the block below.
  const auto oldWarnings = warningDescription();
  const auto oldErrors = errorDescription();
  {
    std::lock_guard guard(messagesMutex_);
    warnings_.clear();
    errors_.clear();
  }
  didChangeValueForKey("warnings", platform::Value(1), platform::Value(0));
  didChangeValueForKey("errors", platform::Value(1), platform::Value(0));
  announceDescription(*this, "warningDescription", oldWarnings, std::nullopt);
  announceDescription(*this, "errorDescription", oldErrors, std::nullopt);
}

void CVNCGImageItem::setupForMetalDevice() {
  CVNCGItem::setupForMetalDevice();
  // A URL set before there was a device got no further than the early return in loadTexture, so
  // the load is made up for here.
  loadTexture();
}

std::filesystem::file_time_type CVNCGImageItem::preparedDate(const std::filesystem::path& url) const {
  return modificationDate(url);
}

// Estimates from the file's header what its decoded picture will hold, after the size limits. The
// budget in scheduleDecodes counts with it until completeDecode puts the texture's real size in
// its place. An unreadable header counts as 0.
std::size_t CVNCGImageItem::declaredPixels(const std::filesystem::path& url) const {
  const auto declared = platform::media::decodableDeclaredImageSize(url);
  if (!declared) return 0;
  const platform::media::ImageSize fitted = decodeLimits().fit(*declared);
  return fitted.width * fitted.height;
}

CVNCGImageItem::DecodeRef CVNCGImageItem::newDecode(const std::filesystem::path& url,
                                                    std::filesystem::file_time_type date) const {
  // A file without a header fails before it holds anything.
  return std::make_shared<Decode>(url, date, declaredPixels(url));
}

// The callback runs with loadMutex_ held, so it sees the preparations standing still and should
// not call methods that take the lock themselves.
void CVNCGImageItem::readPreparations(const std::function<void()>& read) const {
  std::lock_guard guard(loadMutex_);
  read();
}

// Gets a clip's file decoded ahead of its start. Date and header are read before the lock, so a
// slow disk holds up nobody else. A decode already held for the same file and date is shared
// instead of made twice.
void CVNCGImageItem::prepareFileForClip(const std::string& clipID, const std::filesystem::path& url) {
  if (!renderer().device() || url.empty()) return;
  const auto date = preparedDate(url);
  DecodeRef fresh = newDecode(url, date);
  {
    std::lock_guard guard(loadMutex_);
    DecodeRef& held = clipPictures_[clipID];
    if (held && held->url == url && held->date == date) return;
    // A clip joins the order the first time it is prepared; changing its file later keeps its
    // place.
    if (!held) clipOrder_.push_back(clipID);
    DecodeRef shared = heldDecode(url, date);
    if (!shared) shared = std::move(fresh);
    // The new picture is put in before the old one is judged, since stopIfUnwanted looks for
    // remaining holders in the same map.
    const DecodeRef replaced = std::exchange(held, std::move(shared));
    if (replaced) stopIfUnwanted(replaced);
    scheduleDecodes();
  }
  startDecodes();
}

// The date is read between two locked parts, so the clip is looked up again afterwards: it may
// have been released or given another file meanwhile. Ready also covers a decode that failed, so a
// broken file does not keep a clip waiting for ever.
bool CVNCGImageItem::isFileReadyForClip(const std::string& clipID) {
  std::filesystem::path url;
  {
    std::lock_guard guard(loadMutex_);
    if (!renderer().device()) return true;
    const auto found = clipPictures_.find(clipID);
    if (found == clipPictures_.end()) return false;
    url = found->second->url;
  }
  const auto date = preparedDate(url);
  {
    std::lock_guard guard(loadMutex_);
    const auto found = clipPictures_.find(clipID);
    if (found == clipPictures_.end()) return false;
    if (found->second->url == url && found->second->date == date)
      return found->second->state == Decode::State::Ready;
  }
  // Rewritten since it was made ready: made ready again as it is now.
  prepareFileForClip(clipID, url);
  return false;
}

// Only looks at the state held. Unlike isFileReadyForClip it does not check the file's date and
// starts nothing.
bool CVNCGImageItem::isClipDecodeReady(const std::string& clipID) const {
  std::lock_guard guard(loadMutex_);
  if (!renderer().device()) return true;
  const auto found = clipPictures_.find(clipID);
  return found != clipPictures_.end() && found->second->state == Decode::State::Ready;
}

// The clips are gathered first and prepared after the lock is released, as prepareFileForClip
// takes it again and changes the map. A clip whose file still has the same date is left as it is.
void CVNCGImageItem::prepareClipsAgain(const DecodeRef& decode) {
  std::vector<std::string> clips;
  {
    std::lock_guard guard(loadMutex_);
    for (const auto& [clip, held] : clipPictures_) {
      if (held == decode) clips.push_back(clip);
    }
  }
  for (const std::string& clip : clips) prepareFileForClip(clip, decode->url);
}

void CVNCGImageItem::releaseFileForClip(const std::string& clipID) {
  {
    std::lock_guard guard(loadMutex_);
    forgetClip(clipID);
    // The forgotten picture may have made room in the budget, so a waiting decode may now get its
    // turn.
    scheduleDecodes();
  }
  startDecodes();
}

// Passes the clip to the load through two members set before setFileURL: loadTexture takes the
// leave-out flag, takeClipPicture the clip. The second locked part covers the case where
// setFileURL returned early; after a real load the clip is already forgotten and forgetClip finds
// nothing.
void CVNCGImageItem::setFileURLForClip(const std::string& clipID, std::optional<std::filesystem::path> url) {
  {
    std::lock_guard guard(loadMutex_);
    leaveOutWhileLoading_ = true;
    clipGoingOnAir_ = clipID;
  }
  setFileURL(std::move(url));
  {
    // The file on air already, nothing new loaded: the clip's picture is no longer needed either way.
    std::lock_guard guard(loadMutex_);
    leaveOutWhileLoading_ = false;
    clipGoingOnAir_.clear();
    forgetClip(clipID);
    scheduleDecodes();
  }
  startDecodes();
}

// Needs loadMutex_ held. The path and the date must both match, so a file rewritten since counts
// as a different picture.
CVNCGImageItem::DecodeRef CVNCGImageItem::heldDecode(const std::filesystem::path& url,
                                                     std::filesystem::file_time_type date) const {
  const auto matches = [&](const DecodeRef& decode) { return decode && decode->url == url && decode->date == date; };
  for (const DecodeRef& decode : {shown_, ownPicture_, awaited_}) {
    if (matches(decode)) return decode;
  }
  for (const auto& [clip, decode] : clipPictures_) {
    if (matches(decode)) return decode;
  }
  return nullptr;
}

// Needs loadMutex_ held, and the caller must have dropped its own hold in the members first: a
// decode still found in any of them is left running.
void CVNCGImageItem::stopIfUnwanted(const DecodeRef& decode) {
  if (decode == shown_ || decode == ownPicture_ || decode == awaited_) return;
  for (const auto& [clip, held] : clipPictures_) {
    if (held == decode) return;
  }
  decode->stop.request_stop();
}

void CVNCGImageItem::forgetClip(const std::string& clipID) {
  const auto found = clipPictures_.find(clipID);
  if (found == clipPictures_.end()) return;
  // Kept in a local reference and erased from the map before stopIfUnwanted, which would otherwise
  // find this very entry and not stop the decode.
  const DecodeRef decode = std::move(found->second);
  clipPictures_.erase(found);
  std::erase(clipOrder_, clipID);
  stopIfUnwanted(decode);
}

// Needs loadMutex_ held. Shares out the pixel budget along the line and notes the decodes to
// start. With a budget of 100 and pictures of 60, 30, 20 and 5, the first two make 90, the third
// would make 110 and waits, and so does the fourth, though it would fit.
void CVNCGImageItem::scheduleDecodes() {
  // The picture waited for on air first, then each clip's in the order the clips start, each file once.
  std::vector<DecodeRef> line;
  if (awaited_) line.push_back(awaited_);
  for (const std::string& clip : clipOrder_) {
    // at() relies on clipOrder_ and clipPictures_ naming the same clips: prepareFileForClip adds
    // to both and forgetClip removes from both under one lock.
    const DecodeRef& decode = clipPictures_.at(clip);
    if (std::find(line.begin(), line.end(), decode) == line.end()) line.push_back(decode);
  }
  std::size_t held = 0;
  bool full = false;
  for (const DecodeRef& decode : line) {
    if (decode == shown_ || decode == ownPicture_) continue;  // held anyway
    // The first in line always fits; past the budget every later one waits, however small.
    full = full || (held > 0 && held + decode->pixels > preparedPixelBudget());
    if (full) {
      if (decode->state == Decode::State::Waiting) continue;
      // A picture decoding or ready beyond the budget goes back to waiting. The fresh stop source
      // lets it be started again later, while the old decode still sees its own token stopped and
      // drops its result.
      std::exchange(decode->stop, std::stop_source()).request_stop();
      decode->letGo();
      decode->state = Decode::State::Waiting;
      continue;
    }
    if (decode->state == Decode::State::Waiting) {
      decode->state = Decode::State::Decoding;
      // The token is taken now, under the lock, because the stop source may be replaced before
      // startDecodes gets to this entry.
      decodeStarts_.push_back({decode, decode->stop.get_token()});
    }
    held += decode->pixels;
  }
}

// Swapping the list out under the lock gives each start to exactly one thread. The posting happens
// with loadMutex_ released.
void CVNCGImageItem::startDecodes() {
  std::vector<DecodeStart> starts;
  {
    std::lock_guard guard(loadMutex_);
    starts.swap(decodeStarts_);
  }
  for (DecodeStart& start : starts) startDecode(start.decode, std::move(start.stop));
}

void CVNCGImageItem::startDecode(const DecodeRef& decode, std::stop_token stop) {
  std::weak_ptr<CVNCGItem> weak = weak_from_this();
  decodeOnLoadingQueue(decode->url, stop,
                       [weak, decode, stop](platform::Result<platform::media::ScaledImage> result) {
                         if (const auto item = std::static_pointer_cast<CVNCGImageItem>(weak.lock()))
                           item->completeDecode(decode, stop, std::move(result));
                       });
}

// Finds the picture for a file going on air. A ready one is returned; one still waiting or
// decoding becomes awaited_ and sets pending, and completePreparation will have it shown. Null
// without pending means that the caller has to load the file itself.
CVNCGImageItem::DecodeRef CVNCGImageItem::takeClipPicture(const std::filesystem::path& url,
                                                          std::filesystem::file_time_type date, bool leaveOut,
                                                          bool* pending) {
  std::lock_guard guard(loadMutex_);
  const std::string clip = std::exchange(clipGoingOnAir_, std::string());
  DecodeRef decode;
  if (const auto own = clipPictures_.find(clip); own != clipPictures_.end()) decode = own->second;
  // Another file, or this one rewritten since: whatever holds it as it is now.
  if (!decode || decode->url != url || decode->date != date) decode = heldDecode(url, date);
  const bool ready = decode && decode->state == Decode::State::Ready;
  // A load replacing one waited for: that one is no longer wanted on air.
  const DecodeRef waited = std::exchange(awaited_, ready ? nullptr : decode);
  if (waited) stopIfUnwanted(waited);
  // Comes after awaited_ is set. In the other order a decode held only by this clip would be
  // stopped just when it is wanted on air.
  forgetClip(clip);
  if (!ready) {
    // Left out before its decode may finish and show it.
    if (leaveOut) {
      setShouldRender(false);
      // The start of the gap that showPicture measures and logs once the picture arrives.
      missingSince_ = platform::Clock::current().now();
    }
    *pending = decode != nullptr;
  }
  // The awaited picture now heads the line, so it gets its decode even if the budget had kept it
  // waiting behind other clips.
  scheduleDecodes();
  return ready ? decode : nullptr;
}

void CVNCGImageItem::loadTexture() {
  std::optional<std::filesystem::path> url;
  std::filesystem::file_time_type date;
  bool leaveOut = false;
  std::stop_token stop;
  {
    std::lock_guard guard(loadMutex_);
    // The file's load before, if still running, is no longer wanted.
    std::exchange(loadStop_, std::stop_source()).request_stop();
    stop = loadStop_.get_token();
    url = fileURL_;
    date = imageLastModificationDate_;
    leaveOut = std::exchange(leaveOutWhileLoading_, false);
    // A gap still being timed for the file before ends without a log line; takeClipPicture may
    // start a new one.
    missingSince_.reset();
  }
  if (!renderer().device() || !url || url->empty()) {
    setShouldRender(false);
    return;
  }
  bool pending = false;
  const DecodeRef ready = takeClipPicture(*url, date, leaveOut, &pending);
  startDecodes();
  if (ready) {
    // Taken with loadMutex_ free, as showPicture locks that one inside it.
    std::lock_guard onAir(onAirMutex_);
    showPicture(ready);
    return;
  }
  // Its preparation, still running, puts it on air.
  if (pending) return;
  std::weak_ptr<CVNCGItem> weak = weak_from_this();
  // Path and date are those of this load, not read again on completion, so completeLoad can tell
  // whether the item has moved on to another file.
  const auto complete = [weak, path = *url, date, stop](platform::Result<platform::media::ScaledImage> result) {
    if (const auto item = std::static_pointer_cast<CVNCGImageItem>(weak.lock()))
      item->completeLoad(path, date, stop, std::move(result));
  };
  decodeOnLoadingQueue(*url, stop, complete);
}

// Works the limits out afresh on each call, from the present device, frame and animations. The
// last flag is the reverse of the item's own: told to multiply, the decoder must not take the
// colours as multiplied already.
platform::media::ScaledImageLimits CVNCGImageItem::decodeLimits() const {
  platform::media::ScaledImageLimits limits;
  const auto device = renderer().device();
  const std::size_t side = device ? device->maxTextureSize() : platform::media::kMaxPixelBufferSide;
  limits.box = {side, side};
  limits.maxPixels = kImageItemPixelBudget;
  limits.timeLimit = kDecodeTimeLimit;
  limits.shown = shownPictureSize(*this, pictureScaleOverFrame());
  limits.coloursAlreadyMultiplied = !shouldPremultiply_;
  return limits;
}

void CVNCGImageItem::setFrameAnchorPoint(foundation::Rect frame, foundation::Point anchorPoint) {
  CVNCGItem::setFrameAnchorPoint(frame, anchorPoint);
  decodeAgainIfShownLarger();
}

void CVNCGImageItem::animationsDidChange() { decodeAgainIfShownLarger(); }

// Replaces the picture only by a larger one. With a texture of 500 x 250, a wanted 400 x 200
// returns early and 1000 x 500 starts a decode, unless the file itself has no more pixels.
// growing_ allows one such decode at a time; showPicture asks again at its end, which catches a
// frame that grew meanwhile.
void CVNCGImageItem::decodeAgainIfShownLarger() {
  if (!renderer().device()) return;
  const platform::media::ScaledImageLimits limits = decodeLimits();
  std::filesystem::path url;
  std::filesystem::file_time_type date;
  std::stop_token stop;
  {
    std::lock_guard guard(loadMutex_);
    if (growing_ || !shown_ || shown_->url != fileURL_ || !shown_->picture || !*shown_->picture) return;
    const ReadyPicture& picture = **shown_->picture;
    const platform::media::ImageSize wanted = limits.fit(picture.fileSize);
    if (wanted.width <= picture.texture->width() && wanted.height <= picture.texture->height()) return;
    growing_ = true;
    url = shown_->url;
    date = shown_->date;
    // A new file's load abandons it.
    stop = loadStop_.get_token();
  }
  std::weak_ptr<CVNCGItem> weak = weak_from_this();
  decodeOnLoadingQueue(url, stop, [weak, url, date, stop](platform::Result<platform::media::ScaledImage> result) {
    const auto item = std::static_pointer_cast<CVNCGImageItem>(weak.lock());
    if (!item) return;
    {
      std::lock_guard guard(item->loadMutex_);
      // Cleared whatever the result, or one failure would rule out later growth. It comes before
      // completeLoad, whose showPicture may need to start the next one.
      item->growing_ = false;
    }
    // One that fails leaves the smaller picture on air.
    if (result) item->completeLoad(url, date, stop, std::move(result));
  });
}

void CVNCGImageItem::decodeOnLoadingQueue(const std::filesystem::path& url, std::stop_token stop,
                                          std::function<void(platform::Result<platform::media::ScaledImage>)> done) {
  // The limits are those at the time of posting, not when the queue gets to the job. A frame that
  // grows in between is caught after the picture is shown.
  platform::media::ScaledImageLimits limits = decodeLimits();
  limits.stop = std::move(stop);
  ImageItemLoading::shared().post([url, limits, done = std::move(done)] {
    // Called when abandoned too: its caller's bookkeeping (a growth under way) ends either way.
    done(platform::media::decodeScaledImage(url, limits));
  });
}

void CVNCGImageItem::completeLoad(const std::filesystem::path& url, std::filesystem::file_time_type date,
                                  const std::stop_token& stop, platform::Result<platform::media::ScaledImage> result) {
  {
    std::lock_guard guard(loadMutex_);
    // Checked before the upload to spare that work for a file no longer set. The stop token is
    // tested again under onAirMutex_, since a newer load may arrive while the upload runs.
    if (fileURL_ != url) return;  // a newer file is loading
  }
  auto decode = std::make_shared<Decode>(url, date, 0);
  decode->picture = readyPicture(std::move(result));
  decode->state = Decode::State::Ready;
  std::lock_guard onAir(onAirMutex_);
  if (stop.stop_requested()) return;  // a newer load has replaced it
  showPicture(decode);
}

void CVNCGImageItem::completeDecode(const DecodeRef& decode, const std::stop_token& stop,
                                    platform::Result<platform::media::ScaledImage> result) {
  if (stop.stop_requested()) return;  // let go meanwhile
  // The upload can take long, so it is done before onAirMutex_ is taken and does not hold up
  // another picture going on air.
  auto picture = readyPicture(std::move(result));
  std::lock_guard onAir(onAirMutex_);
  const bool show = completePreparation(decode, stop, [&] {
    if (picture) decode->pixels = picture->texture->width() * picture->texture->height();
    decode->picture = std::move(picture);
  });
  // The decode was awaited, but the item's file may have changed since loadMutex_ was released, so
  // it is compared once more.
  if (show && fileURL() == decode->url) showPicture(decode);
}

// Marks a decode as finished and returns whether the item was waiting to show it. The stop token
// is tested under loadMutex_, where scheduleDecodes also withdraws decodes, so a withdrawn one is
// not filled.
bool CVNCGImageItem::completePreparation(const DecodeRef& decode, const std::stop_token& stop,
                                         const std::function<void()>& fill) {
  bool show = false;
  {
    std::lock_guard guard(loadMutex_);
    if (stop.stop_requested()) return false;
    // Filled before the state becomes Ready: whoever reads Ready under the lock may use the
    // picture.
    fill();
    decode->state = Decode::State::Ready;
    show = awaited_ == decode;
    if (show) awaited_ = nullptr;
    // The real size may differ from the header's estimate, so the budget is shared out again.
    scheduleDecodes();
  }
  startDecodes();
  return show;
}

// Turns a decoded picture into a texture ready to draw, and waits on the calling thread until the
// upload is done. Each failure on the way comes back as the error, which showPicture later
// reports. The device is asked for again, as it may have gone during the decode.
platform::Result<CVNCGImageItem::ReadyPicture> CVNCGImageItem::readyPicture(
    platform::Result<platform::media::ScaledImage> decoded) {
  if (!decoded) return decoded.error();
  const auto device = renderer().device();
  if (!device) return uploadFailure("no device");
  auto texture = textureWithPicture(*device, std::move(decoded->picture));
  if (!texture) return texture.error();
  // Filled, with its mipmaps, on the items' GL thread rather than in the
  // first frame that draws it.
  const auto buffer = uploadQueue(device)->commandBuffer();
  buffer->prepareTexture(*texture);
  buffer->commit();
  if (!buffer->waitUntilCompleted(kUploadTimeLimit) ||
      buffer->status() != platform::gpu::CommandBuffer::Status::Completed) {
    return uploadFailure(buffer->error());
  }
  return ReadyPicture{std::move(*texture), decoded->fileSize, std::move(decoded->cutShort)};
}

// Needs onAirMutex_ held and decode->picture set, if only to an error. A failed picture becomes
// shown_ as well but leaves the item hidden or outlined.
void CVNCGImageItem::showPicture(const DecodeRef& decode) {
  const platform::Result<ReadyPicture>& picture = *decode->picture;
  const std::filesystem::path& url = decode->url;
  const std::filesystem::file_time_type date = decode->date;
  std::optional<platform::Clock::TimePoint> missingSince;
  {
    std::lock_guard guard(loadMutex_);
    missingSince = std::exchange(missingSince_, std::nullopt);
    shown_ = decode;
    // A file shown whole is struck from the log memory, so trouble with it later is logged again.
    if (picture && picture->cutShort.empty()) loggedUnshowable_.erase(url);
    // The picture of the item's default file is kept while clips show others, so going back to it
    // needs no new decode. scheduleDecodes does not count it against the budget.
    if (picture && defaultFileURL_ == url) ownPicture_ = decode;
  }
  if (!picture) {
    // The log gets one line for each version of the file, but the item's error list gets the
    // reason every time.
    if (firstTimeSaid(url, date)) logCannotShow(url, picture.error().localizedDescription);
    failLoad(picture.error().localizedDescription);
    return;
  }
  if (!picture->cutShort.empty()) {
    if (firstTimeSaid(url, date)) {
      foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
          1, false, "GRV: the item '" + displayName() + "' shows '" + url.string() + "' in part: " + picture->cutShort);
    }
    // A warning: the picture is on air, as far as its data goes.
    const auto said = warnings();
    // The same file can be shown again without setFileURL clearing the messages, for instance
    // after growing, so a reason already listed is not added twice.
    if (std::find(said.begin(), said.end(), picture->cutShort) == said.end()) appendWarning(picture->cutShort);
  }
  const platform::gpu::Texture& texture = *picture->texture;
  const platform::media::ImageSize fileSize = picture->fileSize;
  platform::media::ScaledImageLimits unbounded;
  unbounded.shown = shownPictureSize(*this, pictureScaleOverFrame());
  // Both fits use the same shown size, so a difference comes from the item's own limits. A picture
  // made smaller just because its frame is small gives no warning.
  if (decodeLimits().fit(fileSize) != unbounded.fit(fileSize)) {
    appendWarning("The picture (" + std::to_string(fileSize.width) + " x " + std::to_string(fileSize.height) +
                  ") is shown from a copy of " + std::to_string(texture.width()) + " x " +
                  std::to_string(texture.height()) + ", the most an item holds");
  }
  // Laid out at the file's size, whatever size the texture was made at.
  const foundation::Size natural{static_cast<double>(fileSize.width), static_cast<double>(fileSize.height)};
  setNaturalSize(natural);
  const foundation::Size size = frame().size;
  // Only an empty frame takes the picture's size; one already set stays, whatever the new picture
  // measures.
  if (size.width == 0 || size.height == 0) revertToNaturalSize();
  renderer().setTexture(picture->texture, platform::media::kPixelFormat32RGBA);
  setFlipTextureVertically(flipTextureVertically());
  // These three settings undo the outline that failLoad may have left for an earlier file.
  renderer().setFragmentShaderOperation(1, false);
  renderer().setTriangleFillMode(0);
  renderer().setPrimitiveType(kTriangleStrip);
  // Turned on after the texture and the drawing modes are set, so that the item does not appear
  // with those of the file before.
  setShouldRender(true);
  setIsReadyForPlayback(true);
  // The frame may have grown while it was decoded.
  decodeAgainIfShownLarger();
  if (missingSince) {
    const auto missing = std::chrono::duration_cast<std::chrono::milliseconds>(platform::Clock::current().now() -
                                                                               *missingSince);
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        0, false, "GRV: the item '" + displayName() + "' was left out for " + std::to_string(missing.count()) +
                      " ms: its clip's file '" + imagePath() + "' was not ready when the clip started");
  }
}

void CVNCGImageItem::failLoad(const std::string& reason) {
  if (showOfflineFiles()) {
    // Offline files show as a red outline at the item's frame.
    setColor(foundation::Color::calibratedRGB(1, 0, 0, 0.9));
    renderer().setFragmentShaderOperation(0, false);
    renderer().setTriangleFillMode(1);
    renderer().setPrimitiveType(kLineStrip);
    setShouldRender(true);
  } else {
    // Without the offline outline a failed file hides the item, including a picture that was on
    // air until now. The reason is recorded in both cases.
    setShouldRender(false);
  }
  appendError(reason);
}

// Asks and records in one step: true for a file not yet noted or noted with another date, false
// for the same version again. Calling it therefore uses up the one log line.
bool CVNCGImageItem::firstTimeSaid(const std::filesystem::path& url, std::filesystem::file_time_type date) {
  std::lock_guard guard(loadMutex_);
  const auto [logged, added] = loggedUnshowable_.try_emplace(url, date);
  if (!added && logged->second == date) return false;
  logged->second = date;
  return true;
}

void CVNCGImageItem::logCannotShow(const std::filesystem::path& url, const std::string& reason) const {
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
      1, false, "GRV: the item '" + displayName() + "' cannot show '" + url.string() + "': " + reason);
}

// The old text is read before the line is added and the new one after. Both reads lock
// messagesMutex_, so they and the announcements stay outside the locked block.
void CVNCGImageItem::appendWarning(const std::string& reason) {
  const auto old = warningDescription();
  {
    std::lock_guard guard(messagesMutex_);
    warnings_.push_back(reason);
  }
  didChangeValueForKey("warnings", platform::Value(0), platform::Value(1));
  announceDescription(*this, "warningDescription", old, warningDescription());
}

void CVNCGImageItem::appendError(const std::string& reason) {
  const auto old = errorDescription();
  {
    std::lock_guard guard(messagesMutex_);
    errors_.push_back(reason);
  }
  didChangeValueForKey("errors", platform::Value(0), platform::Value(1));
  announceDescription(*this, "errorDescription", old, errorDescription());
}

platform::Result<std::shared_ptr<platform::gpu::Texture>> CVNCGImageItem::textureWithPicture(
    platform::gpu::Device& device, std::shared_ptr<platform::media::PixelBuffer> picture) {
  platform::gpu::TextureDescriptor descriptor;
  descriptor.pixelFormat = platform::gpu::PixelFormat::RGBA8Unorm;
  // The size is read while the picture is still here; further down it is moved into the texture's
  // memory.
  descriptor.width = picture->width();
  descriptor.height = picture->height();
  descriptor.mipmapLevelCount = platform::gpu::mipmapLevelCountFor(descriptor.width, descriptor.height);
  auto texture = device.newTexture(descriptor);
  if (!texture) return texture;
  // Not copied: a fresh copy of a large picture costs more in page faults than its decoding.
  (*texture)->replaceWithMemory(engine::render::pictureMemory(std::move(picture)));
  return texture;
}

}  // namespace graphics::items
