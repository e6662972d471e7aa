#pragma once
// CVNCGImageItem: a still picture from a file. The file is decoded off the
// rendering thread (ImageItemLoading: a few loads side by side, so that a slow
// file holds no other item's picture) and uploaded there as an 'RGBA'
// texture, on one GPU queue all image items of the device share, before the
// item is ready for playback: an output's frames never pay for a picture
// coming in. A load no longer wanted (its file replaced, its prepared picture
// let go, its item gone) is abandoned: its decode ends at its next look at
// its limits.
//
// A picture is decoded at the size it is shown at, never larger than the
// file's: the least that covers the item's frame (output pixels) times the
// largest scale its and its parents' animations reach. A frame or scale that
// grows later has the picture decoded again at the new size, the smaller one
// on air meanwhile; one that shrinks keeps what it has. An empty frame takes
// the picture's own size. Its natural size stays the file's.
//
// The picture is held within kImageItemPixelBudget: 2^24 pixels, 64 MiB of
// RGBA (85 MiB with its mipmaps), twice a 2160-line output's pixels, so a
// picture filling a 2160 output keeps its detail even zoomed 1.4 times, and
// one filling a 1080 output zoomed 2.8 times. One shown larger is decoded
// straight to the largest size within the budget and the device's texture
// limit (a warning says so): streamed for
// PNG, JPEG, TIFF, BMP and WebP; a progressive JPEG's coefficients, a lossless
// WebP, a GIF and an interlaced PNG shown taller than its last pass are whole
// in memory while decoding. Every decode takes its memory from the still
// decoding budget the node's thumbnails share (platform::media::
// StillDecodeMemory), waiting for room; one needing more than the whole
// budget fails with its size and the budget in errors(). A load that
// fails leaves its reason in errors() (and the project's errors, through
// errorDescription) and the item invisible, or a red outline while offline
// files are shown; the log names the item, the file and the reason once for
// each file as it is on disk. A REST path whose header already says it cannot
// be shown is refused with its reason and logged. A completion for a file that
// is no longer the item's is dropped. Base of the image sequence and analog
// clock.
//
// What a clip sets is made ready for that clip and held by it
// (prepareFileForClip, by the engine's clip ID): decoded and uploaded beside
// the picture on air, which stays, until the clip puts it on air
// (setFileURLForClip, at once) or leaves (releaseFileForClip). A file is
// known by its path and modification date: clips naming the same one share
// one decode, and one rewritten since is made ready again. Past the pixel
// budget, pictures are made ready in the order their clips start: a later
// clip's waits until an earlier clip has taken its own or left, and one made
// ready already is let go to wait again when one ahead of it grows past the
// budget (an edit naming a larger file, a picture on air waited for). The picture
// on air and the project file's own (once shown) are held besides, outside
// the budget. A clip whose picture is not ready when it goes on air leaves
// the item out until it is, never the picture before in its place, and a
// line says for how long.
//
// Made by create(); the file is set on the main thread, completions and
// uploads run on the decoding queue (texture and drawing state change under
// the item's property lock). Errors and warnings are guarded by a mutex of
// their own; the file by loadMutex_.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/ItemRoles.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/ScaledImageDecoding.h"

namespace platform::gpu {
class Device;
}

namespace graphics::items {

inline constexpr std::size_t kImageItemPixelBudget = std::size_t{1} << 24;

class CVNCGImageItem : public CVNCGItem, public CVNCGAssetItem {
 public:
  explicit CVNCGImageItem(ConstructionKey key) : CVNCGItem(key) {}

  ~CVNCGImageItem() override;

  // A decoded picture as the items show it: an RGBA texture with every
  // mipmap level, the lower ones made after the upload. The texture takes the
  // picture as it is and lets go of it once uploaded.
  static platform::Result<std::shared_ptr<platform::gpu::Texture>> textureWithPicture(
      platform::gpu::Device& device, std::shared_ptr<platform::media::PixelBuffer> picture);

  std::string CGItemTypeKey() const override { return "image"; }
  std::string defaultDisplayName() const override { return "Image"; }

  // The original file, then the file.
  void setURL(const std::optional<std::filesystem::path>& url);
  std::string imagePath() const;
  void setImagePath(const std::string& path) { setURL(std::filesystem::path(path)); }
  std::optional<std::filesystem::path> fileURL() const override;
  std::optional<std::filesystem::path> defaultFileURL() const override;
  void setFileURL(std::optional<std::filesystem::path> url) override;
  void prepareFileForClip(const std::string& clipID, const std::filesystem::path& url) override;
  void setFileURLForClip(const std::string& clipID, std::optional<std::filesystem::path> url) override;
  bool isFileReadyForClip(const std::string& clipID) override;
  void releaseFileForClip(const std::string& clipID) override;
  std::optional<std::filesystem::path> originalFileURL() const;
  void setOriginalFileURL(std::optional<std::filesystem::path> url);
  std::string assetWrapperID() const override;
  // Nil (none) is ignored.
  void setAssetWrapperID(const std::optional<std::string>& assetWrapperID);
  std::string assetUniqueID() const override;
  // A new value means the file no longer matches its asset entry.
  void setAssetUniqueID(std::string assetUniqueID);
  std::optional<std::string> filePath() const override;

  // Whether the file's colours are multiplied by its alpha once (true), or
  // taken as multiplied already (false: PNG, WebP, an uncompressed BMP and a
  // TIFF read by rows only; others are multiplied either way). Read when a
  // picture is decoded: set it before the file, as a project does.
  bool shouldPremultiplyRGBValuesByAlpha() const { return shouldPremultiply_; }
  void setShouldPremultiplyRGBValuesByAlpha(bool premultiply);

  std::vector<std::string> warnings() const;
  std::vector<std::string> errors() const;
  bool hasWarnings() const { return !warnings().empty(); }
  bool hasErrors() const { return !errors().empty(); }
  std::optional<std::string> warningDescription() const override;
  std::optional<std::string> errorDescription() const override;

  // Starts decoding the file; without a device or a file the item draws nothing.
  virtual void loadTexture();
  void setupForMetalDevice() override;
  // A frame that grows has the picture decoded again, larger.
  void setFrameAnchorPoint(foundation::Rect frame, foundation::Point anchorPoint) override;

  // Forms (CVNCGImageItemForms.cpp).
  void writeXMLChildren(pugi::xml_node element) const override;
  platform::Dictionary dictionaryRepresentation() const override;
  platform::Dictionary JSONDictionary() const override;
  bool isPublishable() const override { return true; }
  std::vector<std::string> publishedKeys() const override { return {"imagePath"}; }
  bool canApplyValuesFromRESTDictionary(const platform::Dictionary& values,
                                        std::string* outErrorString) const override;
  bool applyValuesFromRESTDictionary(const platform::Dictionary& values) override;
  const std::vector<std::string>& keysForValuesToObserveForUndo() const override;
  // The undo keys of its own, set through the table (as undo restores them) with their announcements.
  const platform::KeyTable& keyTable() const override;
  static std::optional<std::string> presentablePropertyNameForKey(std::string_view key);
  std::optional<std::string> presentablePropertyName(std::string_view key) const override {
    return presentablePropertyNameForKey(key);
  }
  // Whether REST may point the item at `path`: a regular file inside the
  // project's package or one of the "graphicsMediaFolders" defaults.
  bool isAllowedRESTPath(const std::filesystem::path& path) const;

 protected:
  void init() override;
  std::optional<platform::Error> initWithXMLElement(const pugi::xml_node& element, ItemProject* project) override;
  // Appends a reason to errors() and shows the item as offline (or hides it).
  void failLoad(const std::string& reason);
  void appendError(const std::string& reason);
  // A scale that grows has the picture decoded again, larger.
  void animationsDidChange() override;
  // The picture's drawn size over the frame's: more than one where a part of
  // it is drawn over the whole frame.
  virtual foundation::Size pictureScaleOverFrame() const { return {1, 1}; }
  // The item's budget and device, and the size its picture is shown at.
  platform::media::ScaledImageLimits decodeLimits() const;
  // The picture on air decoded again when it is shown larger than it was decoded for, one decode at a time.
  virtual void decodeAgainIfShownLarger();

  // A picture decoded and uploaded, ready to go on air.
  struct ReadyPicture {
    std::shared_ptr<platform::gpu::Texture> texture;
    platform::media::ImageSize fileSize;
    std::string cutShort;  // why it is shown only in part, else empty
  };
  // A file as it is on disk, decoded (a still's also uploaded) once for every clip that names it.
  struct Decode {
    enum class State { Waiting, Decoding, Ready };
    Decode(std::filesystem::path url, std::filesystem::file_time_type date, std::size_t pixels)
        : url(std::move(url)), date(date), pixels(pixels) {}
    virtual ~Decode() = default;
    // Lets go of what it holds, to wait again for room.
    virtual void letGo() { picture.reset(); }
    std::filesystem::path url;
    std::filesystem::file_time_type date;
    // What it holds once ready, or what its header says it will.
    std::size_t pixels = 0;
    State state = State::Waiting;
    std::optional<platform::Result<ReadyPicture>> picture;  // a still's, once Ready
    // Requested when no clip wants it any more, or when it waits again for room.
    std::stop_source stop;
  };
  using DecodeRef = std::shared_ptr<Decode>;

  // The clips' bookkeeping, which an item making more than one picture of a file ready (a sequence) shares.
  // The file's date as it is on disk; one that changed is made ready again.
  virtual std::filesystem::file_time_type preparedDate(const std::filesystem::path& url) const;
  // A new decode of `url` as of `date`, for clips to share, with the pixels its header says it will hold.
  virtual DecodeRef newDecode(const std::filesystem::path& url, std::filesystem::file_time_type date) const;
  // What a picture of `url` is held at, from its header; 0 for a file without one.
  std::size_t declaredPixels(const std::filesystem::path& url) const;
  // Decodes it on a loading thread, ending with completePreparation().
  virtual void startDecode(const DecodeRef& decode, std::stop_token stop);
  // What the clips' decodes besides the one on air may hold together.
  virtual std::size_t preparedPixelBudget() const { return kImageItemPixelBudget; }
  // Marks `decode` ready with what `fill` puts in it (under the item's lock), unless let go meanwhile (then
  // false); true when its clip went on air before it was ready, so it goes on air now.
  bool completePreparation(const DecodeRef& decode, const std::stop_token& stop, const std::function<void()>& fill);
  // The ready decode of `url` (as of `date`) the clip going on air holds, or another held of the same
  // file. None when not ready: `pending` says whether a decode under way puts it on air; with `leaveOut` the
  // item is left out meanwhile.
  DecodeRef takeClipPicture(const std::filesystem::path& url, std::filesystem::file_time_type date, bool leaveOut,
                            bool* pending);
  // Posts the decodes scheduled; without the item's lock.
  void startDecodes();
  // Runs `read` under the item's lock, where what a ready decode holds stays put.
  void readPreparations(const std::function<void()>& read) const;
  // Whether the clip's decode is ready (or nothing is to be decoded without a device), as of the date
  // it was made ready for: reads no file.
  bool isClipDecodeReady(const std::string& clipID) const;
  // The clips holding `decode` made ready again, as their files are now.
  void prepareClipsAgain(const DecodeRef& decode);

 private:
  struct DecodeStart {
    DecodeRef decode;
    std::stop_token stop;
  };
  // Decodes `url` on a loading thread within decodeLimits(), then calls `done` there, also when `stop`
  // was requested meanwhile (with the abandoned decode's error).
  void decodeOnLoadingQueue(const std::filesystem::path& url, std::stop_token stop,
                            std::function<void(platform::Result<platform::media::ScaledImage>)> done);
  // The decoded picture or the reason there is none, for `url`, unless its load was abandoned.
  void completeLoad(const std::filesystem::path& url, std::filesystem::file_time_type date,
                    const std::stop_token& stop, platform::Result<platform::media::ScaledImage> result);
  void completeDecode(const DecodeRef& decode, const std::stop_token& stop,
                      platform::Result<platform::media::ScaledImage> result);
  // The decoded picture uploaded, or why it could not be (loading queue).
  platform::Result<ReadyPicture> readyPicture(platform::Result<platform::media::ScaledImage> decoded);
  // On air: the decode's picture as the item's texture at its natural size, or the failure shown.
  void showPicture(const DecodeRef& decode);
  // The following run under loadMutex_.
  // The decode of `url` as of `date` something holds already; none when nothing does.
  DecodeRef heldDecode(const std::filesystem::path& url, std::filesystem::file_time_type date) const;
  // Stops `decode` when nothing holds it any more.
  void stopIfUnwanted(const DecodeRef& decode);
  // The clip no longer holds its picture.
  void forgetClip(const std::string& clipID);
  // Starts the decodes the clips' pictures fit for, in the order the clips start, and sends those past
  // the budget back to wait.
  void scheduleDecodes();
  void appendWarning(const std::string& reason);
  void clearMessages();
  // Whether the file as it is on disk is yet to be named in the log as one the item cannot show
  // (or shows only in part): true once for each.
  bool firstTimeSaid(const std::filesystem::path& url, std::filesystem::file_time_type date);
  void logCannotShow(const std::filesystem::path& url, const std::string& reason) const;

  // Held while a completion checks that its picture is still wanted and shows it, taken before
  // loadMutex_: an older picture never goes on air after a newer one.
  std::mutex onAirMutex_;
  mutable std::mutex loadMutex_;
  // The load of fileURL_ running, if any; requested when another replaces it.
  std::stop_source loadStop_;                                    // guarded by loadMutex_
  std::optional<std::filesystem::path> fileURL_;          // guarded by loadMutex_
  std::optional<std::filesystem::path> originalFileURL_;  // guarded by loadMutex_
  std::optional<std::filesystem::path> defaultFileURL_;   // guarded by loadMutex_
  std::filesystem::file_time_type imageLastModificationDate_{};
  std::string assetWrapperID_;                                   // guarded by loadMutex_
  std::string assetUniqueID_;                                    // guarded by loadMutex_
  // Each clip taken's picture, and the clips in the order they start.
  std::map<std::string, DecodeRef> clipPictures_;  // guarded by loadMutex_
  std::vector<std::string> clipOrder_;             // guarded by loadMutex_
  // The clip whose values are going on air, while setFileURLForClip sets its file.
  std::string clipGoingOnAir_;                     // guarded by loadMutex_
  // A clip's picture on air before it was ready: shown when its decode ends.
  DecodeRef awaited_;                              // guarded by loadMutex_
  std::vector<DecodeStart> decodeStarts_;          // guarded by loadMutex_
  // The picture on air: a clip coming back to it has it ready without a load.
  DecodeRef shown_;                                // guarded by loadMutex_
  // The project file's own picture once shown, held for every clip that leaves the item unset, however
  // large the pictures between.
  DecodeRef ownPicture_;                           // guarded by loadMutex_
  // A clip's file on air before it was ready: the next load leaves the item out until it shows.
  bool leaveOutWhileLoading_ = false;                            // guarded by loadMutex_
  // Since when the item is left out, waiting for a clip's file.
  std::optional<platform::Clock::TimePoint> missingSince_;  // guarded by loadMutex_
  // The picture on air is being decoded again, larger.
  bool growing_ = false;  // guarded by loadMutex_
  // The pictures it could not show, logged once each: by file, as of its date.
  std::map<std::filesystem::path, std::filesystem::file_time_type> loggedUnshowable_;  // guarded by loadMutex_
  std::atomic<bool> shouldPremultiply_{true};

  mutable std::mutex messagesMutex_;
  std::vector<std::string> warnings_;  // guarded by messagesMutex_
  std::vector<std::string> errors_;    // guarded by messagesMutex_
};

}  // namespace graphics::items
