#pragma once
// CVNCGCompositionRenderer: draws the graphics of the playout output. Once per
// frame (once per field of an interlaced output) the video mixer has it make
// the field ready and describe it from its items (where they will draw over
// the main clip and what with), then hands it a command buffer and a pass
// whose colour attachment is the frame, or only the items' rectangles; it
// draws its background built-ins (the main queue player's video),
// the items of the projects its data source puts on air, its foreground
// built-ins (the logo; in an editor the canvas outlines and selections), keeps
// the projects' clocks running and mixes the audio of every item that plays
// sound with the main player's.
//
// Threads: the mixer's rendering queue calls the frame, audio and caption
// operations between lockRendering() and unlockRendering(); the lock is
// recursive. Set-up (built-ins, formats, main source) happens before the
// first frame. The data source is not owned and outlives the renderer or is
// cleared first.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/media/CVNCGImageItem.h"
#include "graphics/items/media/CVNCGQueuePlayerItem.h"
#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/items/render/ItemCommandBuffer.h"
#include "graphics/items/render/ItemDrawingDescription.h"
#include "graphics/items/shapes/CVNRectangleItem.h"
#include "graphics/items/shapes/CVNSelectionItem.h"
#include "engine/graphicsservices/OutputCompositor.h"
#include "graphics/projects/document/CVNCGProjectDelegate.h"
#include "graphics/projects/render/CVNCGRendererDataSource.h"
#include "platform/gpu/Device.h"
#include "platform/media/AudioFormat.h"
#include "pluginframework/CVNDisplayMode.h"

namespace engine::queueplayer {
class CVNQueuePlayer;
}

namespace media {
class CVNAudioEngine;
class CVNAudioPreview;
class CVNCircularBuffer;
}  // namespace media

namespace graphics::projects::render {

// Projects see it as their ProjectRenderer, the video mixer as the engine's
// OutputCompositor.
class CVNCGCompositionRenderer final : public projects::ProjectRenderer, public engine::OutputCompositor {
 public:
  using ItemRef = std::shared_ptr<items::CVNCGItem>;

  // `device` may be none: the items then keep their model and draw nothing.
  explicit CVNCGCompositionRenderer(std::shared_ptr<platform::gpu::Device> device);
  ~CVNCGCompositionRenderer();
  CVNCGCompositionRenderer(const CVNCGCompositionRenderer&) = delete;
  CVNCGCompositionRenderer& operator=(const CVNCGCompositionRenderer&) = delete;

  // 48 kHz, 'lpcm', signed packed 16-bit stereo.
  static platform::media::AudioStreamBasicDescription defaultAudioStreamBasicDescription();
  // Process-wide switches, off until set.
  static void setShouldMixAudio(bool mix);
  static bool shouldMixAudio();
  // A local monitor of the mixed audio (the sound server's default output).
  static void setShouldUseAudioPreview(bool use);
  static bool shouldUseAudioPreview();

  void lockRendering() override { renderingLock_.lock(); }
  void unlockRendering() override { renderingLock_.unlock(); }

  CVNCGRendererDataSource* dataSource() const { return dataSource_; }
  void setDataSource(CVNCGRendererDataSource* dataSource) { dataSource_ = dataSource; }
  bool editionMode() const { return editionMode_; }
  void setEditionMode(bool editionMode) { editionMode_ = editionMode; }
  bool isRenderingOnOutput() const { return isRenderingOnOutput_; }
  void setIsRenderingOnOutput(bool onOutput) { isRenderingOnOutput_ = onOutput; }
  bool drawBlackBackground() const { return drawBlackBackground_; }
  void setDrawBlackBackground(bool draw) { drawBlackBackground_ = draw; }
  std::int32_t maxAudioInput() const { return maxAudioInput_; }
  void setMaxAudioInput(std::int32_t inputs) { maxAudioInput_ = inputs; }
  double volume() const { return volume_; }
  void setVolume(double volume) { volume_ = volume; }
  std::uint32_t outputPixelFormat() const override { return outputPixelFormat_; }
  platform::media::AudioStreamBasicDescription audioStreamBasicDescription() const override { return audioFormat_; }
  const std::shared_ptr<platform::gpu::Device>& gpuDevice() const { return device_; }
  std::shared_ptr<platform::gpu::Device> device() const override { return device_; }
  bool dataSourceIsEditorPreview() const override { return editionMode_; }

  // The built-ins (CompositionBuiltInItems.cpp); each is made once.
  void createDefaultItems();
  void createAndAddColoredBackground();
  void createAndAddTiledBackground();
  void createAndAddSafeArea();
  void createAndAddTitleArea();
  void createAndAddQueuePlayerItem();
  void createAndAddOverlayLogoItem();
  void createClearItem();
  // (0, 0, display width, height) of the canvas format.
  foundation::Rect outputRect() const;
  // The logo the main player's clip asks for.
  void updateOverlayLogo() override;
  const std::shared_ptr<items::CVNCGQueuePlayerItem>& queuePlayerItem() const { return queuePlayerItem_; }
  const std::shared_ptr<items::CVNCGImageItem>& overlayLogoItem() const { return overlayLogoItem_; }
  const ItemRef& clearItem() const { return clearItem_; }
  const ItemRef& coloredBackgroundItem() const { return coloredBackgroundItem_; }
  const ItemRef& tiledBackgroundItem() const { return tiledBackgroundItem_; }
  const std::shared_ptr<items::CVNRectangleItem>& safeAreaItem() const { return safeAreaItem_; }
  const std::shared_ptr<items::CVNRectangleItem>& titleAreaItem() const { return titleAreaItem_; }

  // The editor's overlays (CompositionOverlayItems.cpp), each made once. An
  // editor sets their frames; the render pass draws them over every item.
  void createAndAddCurrentSelection();
  void createAndAddDraggingSelection();
  void createAndAddDraggingCreationItem();
  // Makes nothing: an anchor point is drawn only once a host supplies the item.
  void createAndAddAnchorPointItem() {}
  void createMainQueuePlayerOverlayItem();
  const std::shared_ptr<items::CVNSelectionItem>& currentSelectionItem() const { return currentSelectionItem_; }
  const std::shared_ptr<items::CVNSelectionItem>& draggingSelectionItem() const { return draggingSelectionItem_; }
  const std::shared_ptr<items::CVNSelectionItem>& draggingCreationItem() const { return draggingCreationItem_; }
  // Moved to each selected item's anchor point and drawn there; supplied
  // before the first frame, as the built-ins are made.
  const ItemRef& anchorPointItem() const { return anchorPointItem_; }
  void setAnchorPointItem(ItemRef item) { anchorPointItem_ = std::move(item); }
  // In no list: the render pass never draws it.
  const ItemRef& mainQueuePlayerOverlayItem() const { return mainQueuePlayerOverlayItem_; }
  void setMainQueuePlayerOverlayItem(ItemRef item) { mainQueuePlayerOverlayItem_ = std::move(item); }

  // The main clip player: its logo and sound. Its
  // pictures reach the queue-player built-in as each field's clip layers.
  void setMainSource(std::shared_ptr<items::ItemQueuePlayer> player);
  std::shared_ptr<items::ItemQueuePlayer> mainQueuePlayer() const;

  // The video mixer's side (CompositionFieldRendering.cpp): each field made
  // ready at the output's time with the clip layers handed to the
  // queue-player built-in and described from the items, then drawn in the
  // mixer's graphic context into its pass on the GPU.
  FieldOverlay describeField(double seconds, std::int32_t field, const engine::ClipLayers& clip,
                             const engine::CVNGraphicContext& context) override;
  bool drawField(const engine::CVNGraphicContext& context, platform::gpu::CommandBuffer& buffer,
                 platform::gpu::RenderPassDescriptor& pass, bool clipLeftOut, std::string* error) override;
  using engine::OutputCompositor::renderAtTime;
  // Called in describeField, rendering lock held, with the clip of the first
  // field whose clip layers name a clip other than the field's before; set
  // before the first field.
  void setClipShownHandler(std::function<void(const std::string& clipID)> handler) {
    clipShownHandler_ = std::move(handler);
  }
  // Any item shown (on air or not yet) that reads its target.
  bool drawingMayReadItsTarget() override;
  // An output renderer with its built-ins made; the video mixer shows its
  // main queue player through it and sets the output's format at each start.
  static std::shared_ptr<CVNCGCompositionRenderer> makeOutputRenderer(std::shared_ptr<platform::gpu::Device> device,
                                                                      CVNCGRendererDataSource* dataSource);
  void setMainSource(std::shared_ptr<engine::queueplayer::CVNQueuePlayer> player) override;
  void setOutputDisplayMode(std::shared_ptr<const pluginframework::CVNDisplayMode> mode,
                            platform::media::FourCharCode pixelFormat);

  std::shared_ptr<const pluginframework::CVNDisplayMode> displayMode() const { return displayMode_; }
  void setDisplayMode(std::shared_ptr<const pluginframework::CVNDisplayMode> mode);
  std::shared_ptr<const pluginframework::CVNDisplayMode> outputDisplayMode() const override { return outputDisplayMode_; }
  void setOutputDisplayMode(std::shared_ptr<const pluginframework::CVNDisplayMode> mode, std::uint32_t pixelFormat,
                            const platform::media::AudioStreamBasicDescription& audioFormat) override;

  // One field (1, 2) or frame (0) at output time `time` seconds, described
  // and drawn; the queue-player built-in draws the clip layers last handed to it.
  void renderAtTime(double time, std::int32_t field, const engine::CVNGraphicContext& context,
                    items::ItemCommandBuffer& buffer, platform::gpu::RenderPassDescriptor& pass);
  void renderInGraphicContext(const engine::CVNGraphicContext& context, items::ItemCommandBuffer& buffer,
                              platform::gpu::RenderPassDescriptor& pass);
  // The mixed audio of the frame: `sampleCount` frames of the audio format,
  // valid until the next call; none for a context that gets no audio.
  const std::uint8_t* nextAudioSamples(std::uint32_t sampleCount, std::uint32_t* outSizeInBytes,
                                       const engine::CVNGraphicContext& context);
  // The mixer's call (its own rendering lock taken): the items' sound alone.
  const std::uint8_t* nextAudioSamples(std::uint32_t sampleCount, std::uint32_t* outSizeInBytes) override;
  // The caption project's caption item's, else the main player's (`mainPlayers`, which the mixer took from it).
  platform::media::SampleBufferRef nextClosedCaptionSampleBuffer(platform::media::SampleBufferRef mainPlayers) override;

  // The clock: seconds; -1 shows every item.
  double currentTime() const { return currentTime_; }
  double timeStamp() const { return timeStamp_; }
  bool isPaused() const override { return isPaused_; }
  // Pausing pauses the movies on air, resuming resumes them.
  void setIsPaused(bool paused) override;
  // Each is forwarded to the movie and sound items among the items to draw.
  void resumePlayback();
  void pausePlayback();
  void stopPlayback();
  void updateCurrentTimeForTime(double time);
  void setCurrentTime(double time, bool scrubInMovies);
  void manualSetCurrentTime(double time) { setCurrentTime(time, true); }
  void gotoStart();
  void showAllItems();

  void addBackgroundItem(const ItemRef& item);
  void removeBackgroundItem(const ItemRef& item);
  void addForegroundItem(const ItemRef& item);
  void removeForegroundItem(const ItemRef& item);
  std::vector<ItemRef> backgroundItems() const { return backgroundItems_; }
  std::vector<ItemRef> foregroundItems() const { return foregroundItems_; }
  std::vector<ItemRef> backGroundItemsForContext(const engine::CVNGraphicContext& context) const;
  std::vector<ItemRef> foregroundItemsForContext(const engine::CVNGraphicContext& context) const;

  // Stops the audio engine.
  void stop() override;

  // Editors only: the active project's thumbnail when it asks for one.
  void renderPreview();
  // Draws the project's thumbnail on a queue of its own, and, once the GPU is
  // done, gives the project it as a JPEG (quality 50). The committed command
  // buffer; none when there is no texture for the project's size.
  std::shared_ptr<platform::gpu::CommandBuffer> renderPreviewForProject(const CVNCGRendererDataSource::ProjectRef& project);
  // A texture for thumbnails, made once per size and format ("{w, h} <format>");
  // none, logged, for a zero size or one the device refuses.
  std::shared_ptr<platform::gpu::Texture> previewTextureWithSize(foundation::Size size,
                                                                 platform::gpu::PixelFormat pixelFormat);

 private:
  // Gives `item` the renderer's device and output format.
  void adopt(const ItemRef& item) const;
  // Calls `operation` with each movie or sound item the data source draws.
  template <typename Operation>
  void forEachAssetItemToDraw(Operation operation);
  // The built-ins drawn in `context`, after what `list` holds.
  void appendBackGroundItems(const engine::CVNGraphicContext& context, std::vector<ItemRef>& list) const;
  void appendForegroundItems(const engine::CVNGraphicContext& context, std::vector<ItemRef>& list) const;
  // The overlays drawn after the selected items' own outlines, not with the other items.
  bool isDrawnAfterSelections(const ItemRef& item) const;
  bool isSelectionOverlay(const ItemRef& item) const;
  // The selected items' outlines with the anchor point, then the current and
  // dragging selections.
  void renderSelections(const engine::CVNGraphicContext& context, items::ItemCommandBuffer& buffer,
                        platform::gpu::RenderPassDescriptor& pass, const std::vector<ItemRef>& selected);
  // A field: its assets, the clock and the items made ready at `time`, then
  // described (under the rendering lock).
  FieldOverlay describeAt(double time, std::int32_t field, const engine::CVNGraphicContext& context);
  // The lists of what `context` shows, each item prepared for its project's time.
  void prepareItems(const engine::CVNGraphicContext& context);
  // The field's overlay from the items' descriptions, each item's drawing
  // over the clip stamped by comparing what its draws take with the same
  // field's before.
  FieldOverlay describeItems(const engine::CVNGraphicContext& context, std::int32_t field);
  // The prepared lists drawn into `pass`, cleared first; with `clipLeftOut`
  // from the item after the queue-player built-in on.
  void drawItems(const engine::CVNGraphicContext& context, items::ItemCommandBuffer& buffer,
                 platform::gpu::RenderPassDescriptor& pass, bool clipLeftOut);
  // Audio (CompositionAudio.cpp).
  void allocateAudioBuffers();
  void startAudioEngine();
  void installAudioOutputCallback();
  // The sound of `mainSource` (when given) and of the items drawn, mixed.
  const std::uint8_t* mixedAudio(std::uint32_t sampleCount, std::uint32_t* outSizeInBytes,
                                 items::ItemQueuePlayer* mainSource);
  std::uint32_t silenceFrameCount() const;
  // (CompositionPassThrough.cpp) The main player's picture when it alone
  // covers the output, drawn from a texture of it, as decoded in the output's
  // format and size; none otherwise.
  std::shared_ptr<platform::media::PixelBuffer> mainPictureAloneOnOutput() const;

  std::recursive_mutex renderingLock_;
  std::shared_ptr<platform::gpu::Device> device_;
  CVNCGRendererDataSource* dataSource_ = nullptr;  // not owned
  std::shared_ptr<const pluginframework::CVNDisplayMode> displayMode_;
  std::shared_ptr<const pluginframework::CVNDisplayMode> outputDisplayMode_;
  std::uint32_t outputPixelFormat_;
  platform::media::AudioStreamBasicDescription audioFormat_;
  std::vector<std::uint8_t> silenceAudioBuffer_;
  bool isRenderingOnOutput_ = true;
  bool editionMode_ = false;
  bool drawBlackBackground_ = true;
  std::unique_ptr<media::CVNAudioEngine> audioEngine_;
  std::unique_ptr<media::CVNCircularBuffer> circularAudioBuffer_;
  std::unique_ptr<media::CVNAudioPreview> audioPreview_;
  std::int32_t maxAudioInput_ = 5;
  double volume_ = 1.0;

  mutable std::mutex mainSourceMutex_;
  std::shared_ptr<items::ItemQueuePlayer> mainQueuePlayer_;  // guarded by mainSourceMutex_

  std::function<void(const std::string&)> clipShownHandler_;
  std::string shownClipID_;  // guarded by renderingLock_

  std::vector<ItemRef> backgroundItems_;
  std::vector<ItemRef> foregroundItems_;
  // A field's lists, from its description to its drawing; guarded by renderingLock_.
  std::vector<ItemRef> drawList_;
  std::vector<ItemRef> selectedList_;
  std::vector<ItemRef> prepareList_;
  std::vector<ItemRef> assetCandidates_;
  ItemRef tiledBackgroundItem_;
  ItemRef coloredBackgroundItem_;
  std::shared_ptr<items::CVNCGQueuePlayerItem> queuePlayerItem_;
  ItemRef clearItem_;
  std::shared_ptr<items::CVNCGImageItem> overlayLogoItem_;
  std::shared_ptr<items::CVNRectangleItem> safeAreaItem_;
  std::shared_ptr<items::CVNRectangleItem> titleAreaItem_;
  std::shared_ptr<items::CVNSelectionItem> currentSelectionItem_;
  std::shared_ptr<items::CVNSelectionItem> draggingSelectionItem_;
  std::shared_ptr<items::CVNSelectionItem> draggingCreationItem_;
  ItemRef anchorPointItem_;
  ItemRef mainQueuePlayerOverlayItem_;

  engine::CVNGraphicContext thumbnailContext_;  // made on the first thumbnail
  std::map<std::string, std::shared_ptr<platform::gpu::Texture>> sizeToPreviewTextureDict_;
  // Per field (0, 1, 2), what each item's last drawing over the main
  // player's picture took, named with its number. Guarded by renderingLock_.
  struct NamedDrawing {
    items::ItemDrawingDescription::Record record;
    std::uint64_t number = 0;
  };
  std::array<std::vector<NamedDrawing>, 3> drawingsOverMain_;
  std::uint64_t lastDrawingNumber_ = 0;
  double timeStamp_ = 0;
  double currentTime_ = 0;
  std::atomic<bool> isPaused_{true};  // set from any thread
};

}  // namespace graphics::projects::render
