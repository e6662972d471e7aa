#pragma once
// CVNCGMovieItem ("movie"): a movie file shown as video. Adds the file's
// frame rate, field order and drop-frame flag, premultiplication, a preview
// picture for thumbnails, and keeps its frame on even pixels and on the
// field order. Base of the live item.
//
// Made by create(); as its base. The preview is checked before it is kept:
// a picture shorter than its size says is refused with a log line.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "graphics/items/media/CVNCGAVAssetItem.h"

namespace graphics::items {

class CVNCGMovieItem : public CVNCGAVAssetItem {
 public:
  explicit CVNCGMovieItem(ConstructionKey key) : CVNCGAVAssetItem(key) {}

  std::string CGItemTypeKey() const override { return "movie"; }
  std::string defaultDisplayName() const override { return "Movie"; }
  std::string type() const override { return "Movie"; }
  std::string filePathDictionaryKey() const override { return "moviePath"; }
  void prepareForField(bool requestNextFrame, std::int32_t field) override {
    CVNCGAVAssetItem::prepareForField(requestNextFrame, field);
    setFieldToRender(field);
  }

  // Class-wide switches.
  static void setShouldLoadThumbnail(bool load);
  static void setShouldDequeueFirstFrame(bool dequeue);
  bool shouldDequeueFirstFrame() const override;

  void setMoviePath(const std::string& path) { setURL(std::filesystem::path(path)); }

  double framesPerSeconds() const { return framesPerSeconds_.load(); }
  void setFramesPerSeconds(double rate) { framesPerSeconds_ = rate; }
  // 0 unknown, 1 bottom field first, 2 top field first, 3 progressive.
  std::int32_t fieldDominance() const { return fieldDominance_.load(); }
  void setFieldDominance(std::int32_t dominance) { fieldDominance_ = dominance; }
  bool isInterlaced() const { return fieldDominance() == 1 || fieldDominance() == 2; }
  bool explicitInvertFieldOrder() const { return explicitInvertFieldOrder_.load(); }
  void setExplicitInvertFieldOrder(bool invert);
  bool dropFrames() const { return dropFrames_.load(); }
  bool shouldPremultiplyByAlpha() const { return shouldPremultiplyByAlpha_.load(); }
  void setShouldPremultiplyByAlpha(bool premultiply);

  void updatePropertiesWithEngineMediaFileInfo(const platform::Dictionary& info) override;
  void updateValidityStatus() override;
  foundation::Rect validRectWithRect(foundation::Rect rect) const override;
  engine::items::ItemDictionary nextItemDictionary(const std::optional<std::filesystem::path>& url) const override;

  // The preview picture (BGRA, 8 bits a component). Kept only when the bytes
  // cover rowLength × height, rowLength ≥ 4 × width and both sides lie in 1 …
  // the texture limit; false (with a log line) otherwise.
  bool setPreviewTextureData(std::vector<std::uint8_t> data, foundation::Size size, std::size_t bytesPerRow);
  // The pixels of the kept preview; empty for none.
  std::vector<std::uint8_t> previewTextureData() const;
  // The preview as a texture, uploaded by the rendering thread; none before.
  std::shared_ptr<platform::gpu::Texture> previewTexture() const;
  // In thumbnail contexts the item draws its preview.
  void getTextureSamplerStateRenderPipelineState(std::shared_ptr<platform::gpu::Texture>* texture,
                                                 std::shared_ptr<platform::gpu::SamplerState>* sampler,
                                                 std::shared_ptr<platform::gpu::RenderPipelineState>* pipeline,
                                                 const engine::CVNGraphicContext* context) override;
  double previewTime() const override;

  void writeXMLChildren(pugi::xml_node element) const override;
  const std::vector<std::string>& keysForValuesToObserveForUndo() const override;
  // The undo keys of its own, set through the table (as undo restores them) with their announcements.
  const platform::KeyTable& keyTable() const override;

 protected:
  // Both lay the layers out once more through setFrame(), which the base initialisers do not call.
  void initWithFrame(foundation::Rect frame) override;
  std::optional<platform::Error> initWithXMLElement(const pugi::xml_node& element, ItemProject* project) override;
  // Asks the engine for the preview at half the duration.
  virtual void loadThumbnail();

 private:
  // Rendering thread: makes the texture of a new preview.
  void uploadPreview();

  std::atomic<double> framesPerSeconds_{1.0};
  std::atomic<std::int32_t> fieldDominance_{0};
  std::atomic<bool> explicitInvertFieldOrder_{false};
  std::atomic<bool> dropFrames_{true};
  std::atomic<bool> shouldPremultiplyByAlpha_{false};
  mutable std::mutex previewMutex_;
  std::vector<std::uint8_t> previewTextureData_;  // guarded by previewMutex_
  foundation::Size previewSize_;                  // guarded by previewMutex_
  std::size_t previewBytesPerRow_ = 0;             // guarded by previewMutex_
  bool previewNeedsUpload_ = false;                // guarded by previewMutex_
  std::shared_ptr<platform::gpu::Texture> previewTexture_;                // guarded by previewMutex_
};

// CVNCGSoundItem ("sound"): a sound file, played for its audio only; it has
// no picture, so frame changes are ignored.
class CVNCGSoundItem : public CVNCGAVAssetItem {
 public:
  explicit CVNCGSoundItem(ConstructionKey key) : CVNCGAVAssetItem(key) {}

  std::string CGItemTypeKey() const override { return "sound"; }
  std::string defaultDisplayName() const override { return "Sound"; }
  std::string formatDictionaryKey() const override { return "itemAudioCodec"; }
  void setFrame(foundation::Rect) override {}
};

}  // namespace graphics::items
