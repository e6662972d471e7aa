#pragma once
// CVNBackgroundEffectItem: filters what is already drawn beneath it. Each
// pass copies the part of the output under the item's animated rectangle,
// runs it through the item's filter into the item's own working texture (its
// frame's size, rounded up) and draws that like any item, with the item's
// opacity, transform and scissor. A narrow blur of a region of the texture's
// own size leaves its second direction to that draw. The one filter is "CIGaussianBlur" (a
// separable Gaussian of sigma "inputRadius" pixels, default 10, 0 to 100); a
// filter of another name keeps its name and inputs for the project file and
// draws the region unfiltered, logging that once.
//
// Element "backgroundEffect" with "filterName" and "filterInputs". Threads:
// set on the main thread, drawn on the renderer's; the filter, its inputs and
// the working texture are read and replaced under itemPropertyLock().

#include <memory>
#include <string>
#include <string_view>

#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/media/GaussianBlurPasses.h"
#include "platform/plist/Value.h"

namespace graphics::items {

inline constexpr const char* kGaussianBlurFilterName = "CIGaussianBlur";
inline constexpr const char* kBlurRadiusInputKey = "inputRadius";
inline constexpr double kBlurDefaultRadius = 10.0;
inline constexpr double kBlurMaxRadius = 100.0;
// What a project file may hand the item: entries, and characters a key or value.
inline constexpr std::size_t kFilterInputsMaxEntries = 64;
inline constexpr std::size_t kFilterInputMaxLength = 4096;

class CVNBackgroundEffectItem : public CVNCGItem {
 public:
  explicit CVNBackgroundEffectItem(ConstructionKey key);
  ~CVNBackgroundEffectItem() override;

  // Lets project files, the pasteboard and copies make the item.
  static void registerItemClass();

  std::string CGItemTypeKey() const override { return "backgroundEffect"; }
  void writeXMLChildren(pugi::xml_node element) const override;

  std::string filterName() const;
  // A new name sets the filter's default inputs into filterInputs (entries
  // of other keys stay); the same name changes nothing.
  void setFilterName(const std::string& name);
  platform::Dictionary filterInputs() const;
  void setFilterInput(const std::string& key, const platform::Value& value);
  // "inputRadius" as a number: NaN or none gives 10, else 0 to 100.
  double blurRadius() const;

  void setupForMetalDevice() override;
  void setFrameAnchorPoint(foundation::Rect frame, foundation::Point anchorPoint) override;
  // Makes the working texture again when the frame's whole-pixel size changed.
  void updateTextureSize();
  bool readsItsTarget() const override { return true; }
  // Filters what lies beneath it: where that lands is not known.
  void describe(ItemDrawingDescription& description) override;
  void render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
              platform::gpu::RenderPassDescriptor& pass) override;

 protected:
  void init() override;
  std::optional<platform::Error> initWithXMLElement(const pugi::xml_node& element, ItemProject* project) override;
  // While the blur's second direction is drawn as the item: its sampler and uniforms.
  void setFragmentTextureInRenderCommandEncoder(platform::gpu::RenderCommandEncoder& encoder) override;

 private:
  // Whether the item's own program draws its texture as it is (times its
  // opacity), so that the blur's second direction may take its place.
  bool drawsTextureAsIs(const engine::CVNGraphicContext* context);
  // The item's own program with `fragment` in place of its fragment stage.
  std::shared_ptr<platform::gpu::RenderPipelineState> blurringPipeline(
      const std::shared_ptr<const platform::gpu::Function>& fragment);

  std::string filterName_;            // guarded by itemPropertyLock()
  platform::Dictionary filterInputs_;  // guarded by itemPropertyLock()
  std::unique_ptr<GaussianBlurPasses> passes_;  // renderer's; made with the device
  bool unknownFilterLogged_ = false;            // renderer's
  // The renderer's: the second direction of the draw under way.
  GaussianBlurSecondDirection secondDirection_;
  bool drawingSecondDirection_ = false;
};

}  // namespace graphics::items
