/*
 * Plays a numbered run of picture files as an animation, from finding the files to choosing the
 * picture for each pass. Setting a file lists its siblings; loadTexture then takes a decode
 * already made for a clip or starts one on the loading queue, and both ways end in completeLoad,
 * which puts the pictures on air. The render pass uploads them and picks one by project time. The
 * file list, pictures, index and load stop are shared between threads under texturesMutex_, which
 * is not recursive, so methods that lock it must be called without it held. A result whose file
 * list no longer matches the item's is dropped.
 */
#include "graphics/items/media/CVNCGImageSequenceItem.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "foundation/log/CVNLogController.h"
#include "graphics/items/AsciiText.h"
#include "graphics/items/base/ItemProject.h"
#include "graphics/items/media/ImageItemLoading.h"
#include "graphics/items/media/ImageSequenceDecoding.h"
#include "graphics/items/render/ItemGpuNumbers.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Texture.h"
#include "platform/media/PixelFormat.h"
#include "platform/media/TypeIdentifiers.h"
#include "platform/text/NumberFormatter.h"

namespace graphics::items {

namespace fs = std::filesystem;

// Asks a running load to stop, so its remaining work is abandoned. Its callback holds the item
// weakly and does nothing once the item is gone.
CVNCGImageSequenceItem::~CVNCGImageSequenceItem() {
  std::lock_guard guard(texturesMutex_);
  loadStop_.request_stop();
}

void CVNCGImageSequenceItem::init() {
  CVNCGImageItem::init();
  renderer().setFragmentShaderOperation(1, false);
}

// For shot_0042.png the stem is shot_0042, the digits start at index 5, and the result is "shot_"
// with endNumber 42. A name of digits alone gives an empty string.
std::string CVNCGImageSequenceItem::fileNameByDeletingEndNumber(const std::string& fileName, std::uint64_t* endNumber) {
  const std::string name = fs::path(fileName).stem().string();
  // The whole run of trailing digits is the number, so shot_0000 … shot_0099 is one sequence.
  std::size_t start = name.size();
  while (start > 0 && isDigit(name[start - 1])) --start;
  std::uint64_t number = 0;
  for (std::size_t i = start; i < name.size(); ++i) {
    // The value stops growing at this point, but the whole run of digits is still cut from the
    // name.
    if (number > (UINT64_MAX - 9) / 10) break;  // keep a long run from overflowing
    number = number * 10 + static_cast<std::uint64_t>(name[i] - '0');
  }
  if (endNumber) *endNumber = number;
  return name.substr(0, start);
}

std::vector<fs::path> CVNCGImageSequenceItem::urlsForImageSequenceWithFileURL(const fs::path& fileURL) {
  std::error_code error;
  const fs::file_status status = fs::status(fileURL, error);
  if (error || fs::is_directory(status)) return {};
  const std::string base = fileNameByDeletingEndNumber(fileURL.filename().string(), nullptr);
  std::vector<fs::path> urls;
  fs::directory_iterator entries(fileURL.parent_path(), error);
  if (error) {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
        1, true, "error " + error.message() + " for URL " + fileURL.parent_path().string());
    return {};
  }
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    std::error_code entryError;
    if (name.empty() || name.front() == '.' || entry.is_directory(entryError)) continue;
    if (fileNameByDeletingEndNumber(name, nullptr) != base) continue;
    if (platform::media::mediaFileKindForPath(entry.path()) != platform::media::MediaFileKind::Image) continue;
    urls.push_back(entry.path());
  }
  // Folder entries come in no set order. The file name settles ties between equal stems such as
  // a1.jpg and a1.png, so the first file, by which clips know the sequence, stays the same from
  // one listing to the next.
  std::sort(urls.begin(), urls.end(), [](const fs::path& a, const fs::path& b) {
    const int order = platform::localizedStandardCompare(a.stem().string(), b.stem().string());
    return order != 0 ? order < 0 : a.filename() < b.filename();
  });
  return urls;
}

// Setting the same file again returns at once and does not list the folder anew. Otherwise drawing
// is turned off until completeLoad has pictures for the new list, and that list is in place before
// the base class learns of the file.
void CVNCGImageSequenceItem::setFileURL(std::optional<fs::path> url) {
  if (url == fileURL()) return;
  {
    std::lock_guard guard(texturesMutex_);
    setShouldRender(false);
    imageURLs_ = url ? urlsForImageSequenceWithFileURL(*url) : std::vector<fs::path>();
  }
  CVNCGImageItem::setFileURL(std::move(url));
}

std::vector<fs::path> CVNCGImageSequenceItem::imageURLs() const {
  std::lock_guard guard(texturesMutex_);
  return imageURLs_;
}

std::size_t CVNCGImageSequenceItem::textureCount() const {
  std::lock_guard guard(texturesMutex_);
  return pictures_.size();
}

std::uint64_t CVNCGImageSequenceItem::currentIndex() const {
  std::lock_guard guard(texturesMutex_);
  return currentIndex_;
}

// Gives 0 without a project or display mode. loopDuration then answers 1 second, and
// prepareForTime stays on the first picture.
double CVNCGImageSequenceItem::displayFrameRate() const {
  const auto mode = project() ? project()->displayMode() : nullptr;
  return mode ? mode->frameRate() : 0.0;
}

double CVNCGImageSequenceItem::loopDuration() const {
  const double rate = displayFrameRate();
  if (rate == 0) return 1.0;
  // 50 files at 2 frames each on a 25 fps output last 100 / 25 = 4 seconds.
  return static_cast<double>(imageCount() * framesPerImage()) / rate;
}

void CVNCGImageSequenceItem::updateDisplayNameBasedOnPath() {
  const auto url = fileURL();
  if (!url) return;
  std::string name = fileNameByDeletingEndNumber(url->filename().string(), nullptr);
  std::replace(name.begin(), name.end(), '_', ' ');
  setDisplayName(name);
}

void CVNCGImageSequenceItem::prepareFileForClip(const std::string& clipID, const fs::path& url) {
  const std::vector<fs::path> urls = urlsForImageSequenceWithFileURL(url);
  // Known by its first file, so clips naming any file of one sequence share its decode.
  CVNCGImageItem::prepareFileForClip(clipID, urls.empty() ? url : urls.front());
}

// Rewriting one file moves the newest date forward, which is how startDecode notices that a
// finished decode is out of date. The base method is called by its qualified name for each file; a
// virtual call would recurse.
fs::file_time_type CVNCGImageSequenceItem::preparedDate(const fs::path& firstURL) const {
  const std::vector<fs::path> urls = urlsForImageSequenceWithFileURL(firstURL);
  if (urls.empty()) return {};
  // Dates may lie before the file clock's epoch: counted from its lowest.
  fs::file_time_type newest = fs::file_time_type::min();
  for (const fs::path& url : urls) newest = std::max(newest, CVNCGImageItem::preparedDate(url));
  return newest;
}

CVNCGImageItem::DecodeRef CVNCGImageSequenceItem::newDecode(const fs::path& firstURL, fs::file_time_type date) const {
  std::vector<fs::path> urls = urlsForImageSequenceWithFileURL(firstURL);
  // A sequence's pictures are alike: as many as its first holds, within what a sequence may hold.
  const std::size_t count = std::min(urls.size(), kMaxImageCount);
  // An estimate until startDecode counts the real pixels. The cap is 2^30 bytes at 4 bytes a
  // pixel, or 268,435,456 pixels: 100 pictures of 1920x1080 count as 207,360,000, while 200 would
  // be 414,720,000 and are held to the cap.
  const std::size_t pixels = urls.empty() ? 0 : std::min(declaredPixels(urls.front()) * count, kMaxDecodedBytes / 4);
  auto decode = std::make_shared<SequenceDecode>(firstURL, date, pixels);
  decode->urls = std::move(urls);
  return decode;
}

// The cast relies on newDecode, which makes each decode of this class a SequenceDecode. The item
// is held weakly, so a long decode does not keep it alive.
void CVNCGImageSequenceItem::startDecode(const DecodeRef& decode, std::stop_token stop) {
  const auto sequence = std::static_pointer_cast<SequenceDecode>(decode);
  std::weak_ptr<CVNCGItem> weak = weak_from_this();
  decodeSequenceOnLoadingQueue(sequence->urls, stop, [weak, sequence, stop](LoadedSequence loaded) {
    const auto item = std::static_pointer_cast<CVNCGImageSequenceItem>(weak.lock());
    if (!item) return;
    // Dated here rather than when readiness is asked: rewritten since its clips named it (before or while
    // it was decoded), they have it made ready again as it is now, and this one, let go, ends below.
    if (item->preparedDate(sequence->url) != sequence->date) item->prepareClipsAgain(sequence);
    // Counted at the sizes the pictures were decoded at, which may be smaller than their files;
    // this replaces newDecode's estimate.
    std::size_t pixels = 0;
    for (const Picture& picture : loaded.pictures) pixels += picture.heldSize.width * picture.heldSize.height;
    LoadedSequence onAir;
    const bool show = item->completePreparation(sequence, stop, [&] {
      sequence->pixels = pixels;
      sequence->loaded = std::move(loaded);
      // Copied along with the store, because the decode may be let go, and its pictures cleared,
      // before completeLoad runs. The copy shares the pixel buffers rather than duplicating them.
      onAir = sequence->loaded;
    });
    // Its clip started while it was decoded.
    if (show) item->completeLoad(onAir);
  });
}

// The sequence is looked up by its first file and newest date, the same pair prepareFileForClip
// leads to. A ready decode goes on air at once, a pending one when startDecode's callback
// finishes, and with neither the item loads the files itself.
void CVNCGImageSequenceItem::loadTexture() {
  const std::vector<fs::path> urls = imageURLs();
  if (!urls.empty()) {
    bool pending = false;
    const DecodeRef ready = takeClipPicture(urls.front(), preparedDate(urls.front()), false, &pending);
    startDecodes();
    if (ready || pending) {
      // Stops the item's own earlier load, which could otherwise finish later and replace the
      // clip's pictures.
      replaceLoad();
      // Else the clip's decode, still running, puts it on air.
      if (ready) {
        LoadedSequence onAir;
        readPreparations([&] { onAir = static_cast<const SequenceDecode&>(*ready).loaded; });
        completeLoad(onAir);
      }
      return;
    }
  }
  loadSequence();
}

// A stop source cannot be used again once stop was requested, so each load gets a new one.
std::stop_token CVNCGImageSequenceItem::replaceLoad() {
  std::lock_guard guard(texturesMutex_);
  // The sequence's load before, if still running, is no longer wanted.
  std::exchange(loadStop_, std::stop_source()).request_stop();
  return loadStop_.get_token();
}

void CVNCGImageSequenceItem::loadSequence() {
  // Comes before the check for an empty list, so clearing the file also stops a load still
  // running.
  const std::stop_token stop = replaceLoad();
  std::vector<fs::path> urls = imageURLs();
  if (urls.empty()) return;
  std::weak_ptr<CVNCGItem> weak = weak_from_this();
  decodeSequenceOnLoadingQueue(std::move(urls), stop, [weak](LoadedSequence loaded) {
    if (const auto item = std::static_pointer_cast<CVNCGImageSequenceItem>(weak.lock())) item->completeLoad(loaded);
  });
}

// The job captures no pointer to the item, so it can outlive it. The size limits are read here, at
// the time of the call; a frame that grows later is handled by decodeAgainIfShownLarger.
void CVNCGImageSequenceItem::decodeSequenceOnLoadingQueue(std::vector<fs::path> urls, std::stop_token stop,
                                                          std::function<void(LoadedSequence)> done) {
  ImageSequenceLimits limits{kMaxImageCount, kMaxDecodedBytes, decodeLimits()};
  // Lets a stop reach the decoding of a single picture, not just the check after the whole
  // sequence.
  limits.picture.stop = stop;
  ImageItemLoading::shared().post([urls = std::move(urls), limits, stop, done = std::move(done)] {
    DecodedImageSequence decoded = decodeImageSequence(urls, limits);
    if (stop.stop_requested()) return;
    LoadedSequence loaded{urls, {}, std::move(decoded.failures)};
    loaded.pictures.reserve(decoded.pictures.size());
    for (auto& image : decoded.pictures) {
      // Must be read before the next statement moves the picture away.
      const platform::media::ImageSize held{image.picture->width(), image.picture->height()};
      loaded.pictures.push_back({std::move(image.picture), nullptr, image.fileSize, held});
    }
    done(std::move(loaded));
  });
}

// Reached from the loading queue and directly from loadTexture. With no pictures the earlier ones
// are still cleared, the first failure becomes the load's error and the others are appended.
void CVNCGImageSequenceItem::completeLoad(const LoadedSequence& loaded) {
  const bool hasPictures = !loaded.pictures.empty();
  const platform::media::ImageSize natural = hasPictures ? loaded.pictures.front().fileSize : platform::media::ImageSize{};
  {
    std::lock_guard guard(texturesMutex_);
    if (loaded.urls != imageURLs_) return;  // a newer sequence is loading
    pictures_ = loaded.pictures;
    // The new set may be shorter: index 40 with 10 pictures becomes 9, and with none it becomes 0.
    currentIndex_ = std::min<std::uint64_t>(currentIndex_, pictures_.empty() ? 0 : pictures_.size() - 1);
    if (hasPictures) {
      // Laid out at its first file's size, whatever size the pictures were decoded at.
      setNaturalSize({static_cast<double>(natural.width), static_cast<double>(natural.height)});
      setFlipTextureVertically(flipTextureVertically());
      renderer().setFragmentShaderOperation(1, false);
      renderer().setTriangleFillMode(0);
      renderer().setPrimitiveType(kTriangleStrip);
      setShouldRender(true);
    }
  }
  if (hasPictures) {
    // Outside the lock: a new frame looks at the pictures.
    if (frame().size.width == 0 || frame().size.height == 0) revertToNaturalSize();
    // The frame may have grown while it was decoded.
    decodeAgainIfShownLarger();
  }
  std::vector<std::string> failures = loaded.failures;
  if (!hasPictures && !failures.empty()) {
    failLoad(failures.front());
    failures.erase(failures.begin());
  }
  for (const std::string& failure : failures) appendError(failure);
  // Decoded or failed, nothing is left to wait for: a project starting waits for its items only so long.
  setIsReadyForPlayback(true);
}

// Looks for a picture held smaller than it would now be decoded. A 3840x2160 file held at 960x540
// is too small once the limits allow 1920x1080, and the whole sequence is loaded again. A
// shrinking frame changes nothing, and neither does an empty list. Takes texturesMutex_ itself, so
// the caller must not hold it.
void CVNCGImageSequenceItem::decodeAgainIfShownLarger() {
  const platform::media::ScaledImageLimits limits = decodeLimits();
  {
    std::lock_guard guard(texturesMutex_);
    const bool covered = std::all_of(pictures_.begin(), pictures_.end(), [&](const Picture& picture) {
      const platform::media::ImageSize wanted = limits.fit(picture.fileSize);
      return wanted.width <= picture.heldSize.width && wanted.height <= picture.heldSize.height;
    });
    if (covered) return;
  }
  // The pictures on air stay until the larger ones replace them.
  loadSequence();
}

// Called on the rendering thread. Pictures that have a texture are skipped, so repeated calls cost
// little, and one whose texture could not be made keeps its pixels and is tried again at the next
// call.
void CVNCGImageSequenceItem::uploadPictures() {
  const auto device = renderer().device();
  if (!device) return;
  std::lock_guard guard(texturesMutex_);
  for (Picture& picture : pictures_) {
    if (picture.texture || !picture.pixels) continue;
    auto texture = textureWithPicture(*device, picture.pixels);
    if (!texture) continue;
    picture.texture = std::move(*texture);
    picture.pixels.reset();  // the texture holds it until uploaded
  }
}

void CVNCGImageSequenceItem::prepareForTime(double time) {
  uploadPictures();
  {
    std::lock_guard guard(texturesMutex_);
    const std::size_t count = pictures_.size();
    // With no pictures, the modulo would divide by zero and count - 1 would wrap.
    if (count > 0) {
      if (!std::isnan(time) && time >= startOfInTransition() && time <= endOfOutTransition()) {
        // At 25 fps and 2 frames per image, 2 seconds after the in transition starts gives 25 * 2
        // / 2 = 25. With 10 pictures, looping shows index 25 % 10 = 5 and holding shows 9. Outside
        // the item's time the last index stays.
        const double frames = displayFrameRate() * (time - startOfInTransition()) / static_cast<double>(framesPerImage());
        const auto n = static_cast<std::uint64_t>(std::max(0.0, std::floor(frames)));
        currentIndex_ = loop() ? n % count : std::min<std::uint64_t>(n, count - 1);
      }
      currentIndex_ = std::min<std::uint64_t>(currentIndex_, count - 1);
      if (const auto& texture = pictures_[currentIndex_].texture)
        renderer().setTexture(texture, platform::media::kPixelFormat32RGBA);
    }
  }
  CVNCGImageItem::prepareForTime(time);
}

void CVNCGImageSequenceItem::render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
                                    platform::gpu::RenderPassDescriptor& pass) {
  // Catches pictures that completeLoad stored after prepareForTime ran.
  uploadPictures();
  CVNCGImageItem::render(context, buffer, pass);
}

void CVNCGImageSequenceItem::writeXMLChildren(pugi::xml_node element) const {
  CVNCGImageItem::writeXMLChildren(element);
  element.append_child("loop").text() = loop() ? "true" : "false";
  // Written as an int, so larger counts are capped: 3,000,000,000 is saved as 2,147,483,647
  // instead of wrapping.
  element.append_child("framesPerImage").text() = static_cast<int>(std::min<std::uint64_t>(framesPerImage(), INT32_MAX));
}

// The base class sets the file and starts the load before these two values are read. That order
// works because prepareForTime reads both afresh at each pass.
std::optional<platform::Error> CVNCGImageSequenceItem::initWithXMLElement(const pugi::xml_node& element,
                                                                          ItemProject* project) {
  if (auto error = CVNCGImageItem::initWithXMLElement(element, project)) return error;
  if (const pugi::xml_node loop = element.child("loop")) setLoop(std::string(loop.text().get()) == "true");
  // Negative numbers and text that is no number become 0 here, which setFramesPerImage raises to
  // 1, so prepareForTime never divides by zero. A missing element keeps the present value.
  if (const pugi::xml_node frames = element.child("framesPerImage"))
    setFramesPerImage(static_cast<std::uint64_t>(std::max(0LL, frames.text().as_llong())));
  return std::nullopt;
}

const std::vector<std::string>& CVNCGImageSequenceItem::keysForValuesToObserveForUndo() const {
  static const std::vector<std::string> keys =
      undoKeysAdding(CVNCGImageItem::keysForValuesToObserveForUndo(), {"loop", "framesPerImage"});
  return keys;
}

// Both keys go through the setters, so a framesPerImage of 0 set by key also becomes 1. Keys
// listed for undo above need an entry here to be restored.
const platform::KeyTable& CVNCGImageSequenceItem::keyTable() const {
  // Made once, from the first item asked: the base tables are the same for all.
  static const platform::KeyTable table = [this] {
    using platform::property;
    platform::KeyTable keys(&CVNCGImageItem::keyTable());
    keys.add(property("loop", &CVNCGImageSequenceItem::loop, &CVNCGImageSequenceItem::setLoop));
    keys.add(property("framesPerImage", &CVNCGImageSequenceItem::framesPerImage,
                      &CVNCGImageSequenceItem::setFramesPerImage));
    return keys;
  }();
  return table;
}

// Other keys go on to the image item, so a changed file is still named "Image Relink".
std::optional<std::string> CVNCGImageSequenceItem::presentablePropertyNameForKey(std::string_view key) {
  if (key == "loop") return "Image Sequence Loop";
  if (key == "framesPerImage") return "Image Sequence fpi";
  return CVNCGImageItem::presentablePropertyNameForKey(key);
}

}  // namespace graphics::items
