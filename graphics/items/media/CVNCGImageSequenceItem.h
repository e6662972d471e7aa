#pragma once
// CVNCGImageSequenceItem ("imageSequence"): a numbered series of pictures
// played as an animation. Picking one file collects its siblings (same name
// before the run of trailing digits, picture files only, no hidden names or
// folders), ordered as the desktop orders names. All pictures are decoded
// off the rendering thread, each at the size it is shown at as a still is (a
// frame or scale that grows later has the sequence decoded again); the
// rendering thread uploads them before it draws. Its natural size is its
// first file's. A file that fails to decode leaves no gap. Each pass shows the
// picture of the project time: framesPerImage output frames each, looping
// or holding the last.
//
// A sequence a clip sets is made ready for that clip as the image item makes
// a picture ready (prepareFileForClip, by the engine's clip ID): its pictures
// decoded when the clip is taken, beside the sequence on air, and held until
// the clip puts them on air (setFileURLForClip, at once: uploaded on the
// rendering thread before the clip's first field is drawn) or leaves
// (releaseFileForClip, its decode stopped when no other clip holds it). A
// sequence is known by its first file and its newest modification date:
// clips naming the same one share one decode, and one with a file rewritten
// since is made ready again. Its files are listed and dated when a clip is
// taken or edited and when the decode ends, never when its readiness is asked
// (every field while the clip waits, up to 10,000 files). The clips' sequences hold at most
// kPreparedSequencePixelBudget together besides the one on air; past it
// they are made ready in the order their clips start, the next clip's
// always, whatever its size.
//
// Made by create(); the file is set on the main thread, a load runs on the
// image loading queue and decodes its pictures side by side on a pool of one
// thread a core, passes run on the rendering thread. texturesMutex_
// guards the pictures, the files and the index.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "graphics/items/media/CVNCGImageItem.h"

namespace graphics::items {

class CVNCGImageSequenceItem : public CVNCGImageItem {
 public:
  // A sequence stops at this many pictures or this many decoded bytes.
  static constexpr std::size_t kMaxImageCount = 10000;
  static constexpr std::size_t kMaxDecodedBytes = std::size_t{1} << 30;
  // 2^26 pixels, 256 MiB of RGBA: 46 s of a 25 fps animation in a 320x180 corner, or 32 pictures
  // filling a 1080 output. The next clip's sequence is made ready whatever its size, so the clips'
  // sequences hold at most kMaxDecodedBytes together, and an item, with the one on air, twice that.
  static constexpr std::size_t kPreparedSequencePixelBudget = std::size_t{1} << 26;

  explicit CVNCGImageSequenceItem(ConstructionKey key) : CVNCGImageItem(key) {}
  ~CVNCGImageSequenceItem() override;

  std::string CGItemTypeKey() const override { return "imageSequence"; }
  std::string defaultDisplayName() const override { return "Image Sequence"; }

  // The name without extension and without its run of trailing digits; the
  // digits' value goes to `endNumber` (0 without digits).
  static std::string fileNameByDeletingEndNumber(const std::string& fileName, std::uint64_t* endNumber);
  // The sequence `fileURL` belongs to, in order; empty for a folder or an unreadable path.
  static std::vector<std::filesystem::path> urlsForImageSequenceWithFileURL(const std::filesystem::path& fileURL);

  void setFileURL(std::optional<std::filesystem::path> url) override;
  void prepareFileForClip(const std::string& clipID, const std::filesystem::path& url) override;
  // Asked every field while the clip waits, under the engine's lock: it reads no file. The sequence's
  // files are listed and dated when the clip is taken or edited and when its decode ends, on a loading
  // thread; one rewritten since is made ready again then.
  bool isFileReadyForClip(const std::string& clipID) override { return isClipDecodeReady(clipID); }
  std::vector<std::filesystem::path> imageURLs() const;
  std::size_t imageCount() const { return imageURLs().size(); }
  // Pictures decoded or uploaded so far.
  std::size_t textureCount() const;
  double loopDuration() const;
  std::uint64_t framesPerImage() const { return framesPerImage_.load(); }
  void setFramesPerImage(std::uint64_t frames) { framesPerImage_ = frames == 0 ? 1 : frames; }
  bool loop() const { return loop_.load(); }
  void setLoop(bool loop) { loop_ = loop; }
  std::uint64_t currentIndex() const;
  void updateDisplayNameBasedOnPath();

  void loadTexture() override;
  void prepareForTime(double time) override;
  void render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
              platform::gpu::RenderPassDescriptor& pass) override;

  void writeXMLChildren(pugi::xml_node element) const override;
  const std::vector<std::string>& keysForValuesToObserveForUndo() const override;
  // The undo keys of its own, set through the table (as undo restores them) with their announcements.
  const platform::KeyTable& keyTable() const override;
  static std::optional<std::string> presentablePropertyNameForKey(std::string_view key);
  std::optional<std::string> presentablePropertyName(std::string_view key) const override {
    return presentablePropertyNameForKey(key);
  }

 protected:
  void init() override;
  void decodeAgainIfShownLarger() override;
  std::optional<platform::Error> initWithXMLElement(const pugi::xml_node& element, ItemProject* project) override;
  // A sequence made ready for clips is known by its first file, as of its newest file's date.
  std::filesystem::file_time_type preparedDate(const std::filesystem::path& firstURL) const override;
  DecodeRef newDecode(const std::filesystem::path& firstURL, std::filesystem::file_time_type date) const override;
  void startDecode(const DecodeRef& decode, std::stop_token stop) override;
  std::size_t preparedPixelBudget() const override { return kPreparedSequencePixelBudget; }

 private:
  struct Picture {
    std::shared_ptr<platform::media::PixelBuffer> pixels;  // until uploaded
    std::shared_ptr<platform::gpu::Texture> texture;
    platform::media::ImageSize fileSize;
    platform::media::ImageSize heldSize;
  };
  // A sequence's pictures as a load hands them on.
  struct LoadedSequence {
    std::vector<std::filesystem::path> urls;  // as listed when decoded
    std::vector<Picture> pictures;
    std::vector<std::string> failures;
  };
  // A sequence made ready for clips: its files as listed when a clip first named it, and once ready their
  // pictures, which change only under the image item's lock.
  struct SequenceDecode : Decode {
    using Decode::Decode;
    void letGo() override { loaded = {}; }
    std::vector<std::filesystem::path> urls;
    LoadedSequence loaded;
  };
  // Decodes `urls` within the item's limits on a loading thread, then hands them to `done` there unless
  // `stop` was requested meanwhile.
  void decodeSequenceOnLoadingQueue(std::vector<std::filesystem::path> urls, std::stop_token stop,
                                    std::function<void(LoadedSequence)> done);
  // Stops the sequence's load running, if any; the stop of the one that replaces it.
  std::stop_token replaceLoad();
  // Decodes the sequence of the item's file, the clips' preparations aside.
  void loadSequence();
  void completeLoad(const LoadedSequence& loaded);
  void uploadPictures();
  double displayFrameRate() const;

  mutable std::mutex texturesMutex_;
  std::vector<Picture> pictures_;                  // guarded by texturesMutex_
  std::vector<std::filesystem::path> imageURLs_;  // guarded by texturesMutex_
  std::uint64_t currentIndex_ = 0;                 // guarded by texturesMutex_
  // The sequence's load running, if any; requested when another replaces it or the item goes.
  std::stop_source loadStop_;                      // guarded by texturesMutex_
  std::atomic<std::uint64_t> framesPerImage_{1};
  std::atomic<bool> loop_{true};
};

}  // namespace graphics::items
