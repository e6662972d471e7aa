// The background effect: the part of the output under the item blurred into
// its working texture and drawn back (goldens at sigma 2, 10, 40 and 100 over
// a black/white edge), uniform and cleared outputs left as they were, a fade
// over the filtered picture, the working texture's size, unknown filters
// drawn unfiltered, and the project-file element both ways.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/media/CVNBackgroundEffectItem.h"
#include "engine/graphicsservices/CVNGraphicContext.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/gpu/Texture.h"
#include "tests/common/CapturedDiagnostics.h"
#include "tests/graphics/items/render/OutputDrawing.h"

namespace graphics::items {
namespace {

// The backdrop's edge lies at x = 64, the middle of the default frame, which covers x from 32 to
// 96 and y from 16 to 48. That leaves a border on all sides where nothing may change.
constexpr std::size_t kBackdropWidth = 128;
constexpr std::size_t kBackdropHeight = 64;
// Over the edge between the black left and white right halves.
constexpr foundation::Rect kFrame{{32, 16}, {64, 32}};

class BackgroundEffectTest : public testing::GpuItemTest {
 protected:
  void SetUp() override {
    GpuItemTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    testing::setUpOutputContext(context_, kBackdropWidth, kBackdropHeight);
  }

  // Builds an effect that is ready to draw. Nearest filtering keeps the drawing back from
  // softening the picture further, so what the tests measure is the filter's own work.
  std::shared_ptr<CVNBackgroundEffectItem> effect(double radius, foundation::Rect frame = kFrame) {
    auto item = CVNCGItem::createWithFrame<CVNBackgroundEffectItem>(frame);
    item->setFilterInput(kBlurRadiusInputKey, platform::Value(radius));
    item->renderer().setDevice(device_);
    item->renderer().setMinFilter(platform::gpu::SamplerFilter::Nearest);
    item->renderer().setMagFilter(platform::gpu::SamplerFilter::Nearest);
    item->prepareForTime(0);
    return item;
  }

  // A target holding `pixel(x, y)` (BGRA), drawn on with the pass loading it.
  template <typename Pixel>
  platform::gpu::RenderPassDescriptor paintedTarget(Pixel pixel) {
    // Four bytes a pixel, rows from the top without padding, which is the row length
    // replaceRegion() is given below.
    std::vector<std::uint8_t> bytes(kBackdropWidth * kBackdropHeight * 4);
    for (std::size_t y = 0; y < kBackdropHeight; ++y)
      for (std::size_t x = 0; x < kBackdropWidth; ++x) {
        const std::array<std::uint8_t, 4> bgra = pixel(x, y);
        std::memcpy(&bytes[(y * kBackdropWidth + x) * 4], bgra.data(), 4);
      }
    auto pass = testing::targetPass(*device_, kBackdropWidth, kBackdropHeight, {});
    pass.colorAttachments[0].texture->replaceRegion(bytes.data(), kBackdropWidth * 4);
    // Without loading, the pass would clear the texture first and the effect would read the clear
    // colour instead of the painted pixels.
    pass.colorAttachments[0].loadAction = platform::gpu::LoadAction::Load;
    return pass;
  }
  // Makes a new target on each call, so two drawings compared with each other both start from the
  // untouched edge.
  platform::gpu::RenderPassDescriptor edgeTarget() {
    return paintedTarget([](std::size_t x, std::size_t) {
      const std::uint8_t v = x < kBackdropWidth / 2 ? 0 : 255;
      return std::array<std::uint8_t, 4>{v, v, v, 255};
    });
  }

  testing_support::RgbaImage drawn(CVNCGItem& item, platform::gpu::RenderPassDescriptor pass) {
    return testing::drawnIntoOutput(*device_, context_, item, std::move(pass));
  }

  engine::CVNGraphicContext context_;
};

TEST_F(BackgroundEffectTest, GoldenBlurredEdgeAtFourSigmas) {
  for (const auto& [golden, radius] : {std::pair{"blur_edge_2", 2.0}, std::pair{"blur_edge_10", 10.0},
                                       std::pair{"blur_edge_40", 40.0}, std::pair{"blur_edge_100", 100.0}}) {
    // A new item for each radius, so no working texture or blurred picture carries over from the
    // radius before.
    auto item = effect(radius);
    const testing_support::RgbaImage image = drawn(*item, edgeTarget());
    EXPECT_TRUE(testing_support::matchesGolden(VZ_GOLDENS_DIR, golden, image));
    // Outside the item nothing changes; inside, the edge softens on both sides.
    EXPECT_EQ(image.pixel(10, 5)[0], 0);
    // Both this point and the one above lie outside the frame, so even a sigma of 100, wider than
    // the item, must not spread beyond it.
    EXPECT_EQ(image.pixel(120, 60)[0], 255);
    // Columns 62 and 65 lie close to the edge on the black and the white side. Unblurred they
    // would be 0 and 255, so the limits prove that light has crossed both ways.
    EXPECT_GT(image.pixel(62, 32)[0], 10) << radius;
    EXPECT_LT(image.pixel(65, 32)[0], 245) << radius;
  }
}

TEST_F(BackgroundEffectTest, AUniformColourAndAClearedOutputStayAsTheyWere) {
  // The same item draws twice over different outputs, so the second check also shows that it reads
  // the region again and does not reuse its first picture.
  auto item = effect(10);
  const testing_support::RgbaImage uniform = drawn(*item, paintedTarget([](std::size_t, std::size_t) {
    return std::array<std::uint8_t, 4>{40, 90, 200, 255};
  }));
  // Checks all pixels, the frame's border included: weights that do not add up to 1, or samples
  // from beyond the region, would show there as a darker rim. One step of rounding is allowed.
  for (std::size_t y = 0; y < kBackdropHeight; ++y)
    for (std::size_t x = 0; x < kBackdropWidth; ++x) {
      const std::uint8_t* p = uniform.pixel(x, y);
      // The paint is in BGRA order and the image in RGBA, so 40, 90, 200 is read back as 200, 90,
      // 40. ASSERT stops at the first bad pixel, where EXPECT could report 8192 of them.
      ASSERT_TRUE(std::abs(p[0] - 200) <= 1 && std::abs(p[1] - 90) <= 1 && std::abs(p[2] - 40) <= 1 && p[3] == 255)
          << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
    }

  // Nothing drawn yet: the item's pass clears first, then reads the clear colour.
  const testing_support::RgbaImage cleared =
      drawn(*item, testing::targetPass(*device_, kBackdropWidth, kBackdropHeight, {0.2, 0.4, 0.6, 1}));
  for (std::size_t y = 0; y < kBackdropHeight; ++y)
    for (std::size_t x = 0; x < kBackdropWidth; ++x) {
      const std::uint8_t* p = cleared.pixel(x, y);
      // The clear colour in bytes: 0.2 * 255 = 51, 0.4 * 255 = 102 and 0.6 * 255 = 153.
      ASSERT_TRUE(std::abs(p[0] - 51) <= 1 && std::abs(p[1] - 102) <= 1 && std::abs(p[2] - 153) <= 1)
          << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
    }
}

// The item low in the output (y upwards) over a black lower half under a
// white upper half: it reads the black beneath it, not the rows mirrored.
TEST_F(BackgroundEffectTest, ReadsTheRegionUnderItNotItsMirror) {
  // Measured from the bottom the item covers 4 to 20, which is rows 44 to 60 of the image. Its
  // mirror would be rows 4 to 20, in the white half, so a flipped reading would turn the item
  // white.
  auto item = effect(2, {{32, 4}, {64, 16}});
  const testing_support::RgbaImage image = drawn(*item, paintedTarget([](std::size_t, std::size_t y) {
    const std::uint8_t v = y < kBackdropHeight / 2 ? 255 : 0;
    return std::array<std::uint8_t, 4>{v, v, v, 255};
  }));
  // Row 52 is the item's middle and 20 rows from the edge, ten times the sigma of 2, so none of
  // the white reaches it and exact 0 can be asked for.
  EXPECT_EQ(image.pixel(64, 52)[0], 0);
  EXPECT_EQ(image.pixel(64, 10)[0], 255);
}

// Half opacity: the filtered picture half over what lies beneath it, whether
// the blur's second direction is drawn as the item (narrow) or before it.
TEST_F(BackgroundEffectTest, AFadeAppliesToTheFilteredPicture) {
  for (const double radius : {2.0, 10.0}) {
    auto item = effect(radius);
    const testing_support::RgbaImage full = drawn(*item, edgeTarget());
    // Set after effect() has prepared the item, because preparing evaluates the animated
    // properties, opacity among them.
    item->setOpacity(0.5f);
    const testing_support::RgbaImage half = drawn(*item, edgeTarget());
    for (const std::size_t x : {40, 60, 62, 66, 70, 90}) {
      const int beneath = x < kBackdropWidth / 2 ? 0 : 255;
      // The expected value is the mean of the blurred pixel and the backdrop. A full value of 100
      // over black must give 50, for instance, within 2 for rounding in the passes.
      EXPECT_NEAR(half.pixel(x, 32)[0], (full.pixel(x, 32)[0] + beneath) / 2.0, 2) << radius << " at " << x;
    }
    // Without this the loop above could pass on a picture that was not blurred at all, since the
    // mean of two equal values is that value.
    EXPECT_GT(full.pixel(62, 32)[0], 10) << radius;
  }
}

TEST_F(BackgroundEffectTest, UnknownFiltersDrawTheRegionUnfiltered) {
  auto item = effect(10);
  item->setFilterName("CIPixellate");
  const testing_support::RgbaImage image = drawn(*item, edgeTarget());
  // Columns 63 and 64 are the two neighbours of the edge, and both keep their pure values, so no
  // trace of the blur is left.
  EXPECT_EQ(image.pixel(63, 32)[0], 0);
  EXPECT_EQ(image.pixel(64, 32)[0], 255);
  EXPECT_EQ(item->filterName(), "CIPixellate");
  // The radius stays stored though the current filter makes no use of it.
  EXPECT_EQ(item->blurRadius(), 10);
}

TEST_F(BackgroundEffectTest, TheWorkingTextureFollowsTheWholePixelSize) {
  // Has to exist before the item does, so that the message about the first texture is captured as
  // well.
  testing_support::CapturedDiagnostics diagnostics;
  // Sizes are rounded up to whole pixels: 100.2 gives 101, 100.9 gives 101 again and keeps the
  // same texture, and 101.1 gives 102 and a new one.
  auto item = effect(10, {{0, 0}, {100.2, 50}});
  ASSERT_TRUE(item->renderer().texture());
  EXPECT_EQ(item->renderer().texture()->width(), 101u);
  EXPECT_EQ(item->renderer().texture()->height(), 50u);
  const auto first = item->renderer().texture();
  item->setFrame({{0, 0}, {100.9, 50}});
  EXPECT_EQ(item->renderer().texture(), first);
  item->setFrame({{0, 0}, {101.1, 50}});
  EXPECT_EQ(item->renderer().texture()->width(), 102u);
  // Counts the creations: a texture made anew at 100.9 would have the same size and show up here
  // as a second message.
  EXPECT_EQ(diagnostics.count("creating texture with size 101x50"), 1u);
  EXPECT_EQ(diagnostics.count("creating texture with size 102x50"), 1u);

  // Above the GPU's limit: refused, nothing drawn.
  item->setFrame({{0, 0}, {double(device_->maxTextureSize() + 1), 50}});
  EXPECT_FALSE(item->renderer().texture());
}

// Follows the inputs through a whole round trip. Numbers are written with three decimals and the
// type "number", strings as "string", and the boolean is left out because no entry is written for
// that kind.
TEST(BackgroundEffectFormsTest, InputsWrittenByKindAndReadBackWithTheirFilter) {
  testing::ScopedItemDefaults defaults;
  CVNBackgroundEffectItem::registerItemClass();
  auto item = CVNCGItem::createWithFrame<CVNBackgroundEffectItem>(kFrame);
  EXPECT_EQ(item->filterName(), kGaussianBlurFilterName);
  EXPECT_EQ(item->filterInputs().at(kBlurRadiusInputKey).realOr(0), 10);
  item->setFilterInput(kBlurRadiusInputKey, platform::Value(23.5));
  item->setFilterInput("inputLabel", platform::Value("frosted"));
  item->setFilterInput("inputFlag", platform::Value(true));
  pugi::xml_document document;
  const pugi::xml_node element = item->XMLElement(document);
  EXPECT_STREQ(element.name(), "backgroundEffect");
  EXPECT_STREQ(element.child("filterName").text().get(), kGaussianBlurFilterName);
  const pugi::xml_node radius = element.child("filterInputs").find_child_by_attribute("key", kBlurRadiusInputKey);
  EXPECT_STREQ(radius.attribute("value").value(), "23.500");
  EXPECT_STREQ(radius.attribute("type").value(), "number");
  EXPECT_STREQ(element.child("filterInputs").find_child_by_attribute("key", "inputLabel").attribute("type").value(),
               "string");
  EXPECT_FALSE(element.child("filterInputs").find_child_by_attribute("key", "inputFlag"));

  // A saved radius survives reopening (the filter's defaults come first).
  auto made = CVNCGItemFactory::itemFromXMLElement(element, nullptr);
  ASSERT_TRUE(made);
  auto back = std::dynamic_pointer_cast<CVNBackgroundEffectItem>(*made);
  ASSERT_TRUE(back);
  // Creating the item sets the filter's default of 10, so the saved entries have to be applied
  // after it; in the other order this would read 10.
  EXPECT_EQ(back->blurRadius(), 23.5);
  EXPECT_EQ(back->filterInputs().at("inputLabel").string() ? *back->filterInputs().at("inputLabel").string() : "",
            "frosted");

  // An unknown filter keeps its name and inputs.
  item->setFilterName("CIPixellate");
  pugi::xml_document again;
  auto unknown = CVNCGItemFactory::itemFromXMLElement(item->XMLElement(again), nullptr);
  ASSERT_TRUE(unknown);
  auto reopened = std::dynamic_pointer_cast<CVNBackgroundEffectItem>(*unknown);
  EXPECT_EQ(reopened->filterName(), "CIPixellate");
  EXPECT_EQ(reopened->blurRadius(), 23.5);
}

TEST(BackgroundEffectFormsTest, RadiiAndWhatAFileMayHandIn) {
  testing::ScopedItemDefaults defaults;
  auto item = CVNCGItem::createWithFrame<CVNBackgroundEffectItem>(kFrame);
  // Limits of the radius: a value that is not a number gives the default 10, -4 is raised to 0 and
  // 250 lowered to 100. Text holding a number is converted, and an integer is taken like a real.
  const std::pair<platform::Value, double> radii[] = {
      {platform::Value(std::numeric_limits<double>::quiet_NaN()), 10}, {platform::Value(-4.0), 0},
      {platform::Value(250.0), 100}, {platform::Value("12.5"), 12.5}, {platform::Value(7), 7}};
  for (const auto& [value, expected] : radii) {
    item->setFilterInput(kBlurRadiusInputKey, value);
    EXPECT_EQ(item->blurRadius(), expected);
  }

  std::string xml = "<backgroundEffect><filterName>CIGaussianBlur</filterName><filterInputs>";
  // One character over the permitted length, so the whole entry is dropped and not cut short.
  xml += "<item key=\"k\" value=\"" + std::string(kFilterInputMaxLength + 1, 'x') + "\" type=\"string\"/>";
  xml += "<item key=\"odd\" value=\"1\" type=\"date\"/>";
  // Offers more entries than are accepted. The two refused ones come first in the file, yet n0 to
  // n63 all get in, so refused entries do not use up the allowance.
  for (int i = 0; i < 70; ++i) xml += "<item key=\"n" + std::to_string(i) + "\" value=\"1\" type=\"number\"/>";
  xml += "</filterInputs></backgroundEffect>";
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(xml.c_str()));
  // Goes straight to the class and not through the factory, so this test needs no registration.
  auto made = CVNCGItem::createWithXMLElement<CVNBackgroundEffectItem>(document.first_child(), nullptr);
  ASSERT_TRUE(made);
  const platform::Dictionary inputs = (*made)->filterInputs();
  EXPECT_EQ(inputs.count("k"), 0u);
  EXPECT_EQ(inputs.count("odd"), 0u);
  EXPECT_EQ(inputs.count("n63"), 1u);
  EXPECT_EQ(inputs.count("n64"), 0u);
  // n0 to n63 make 64 entries, and the radius that the filter sets by default is added without
  // counting towards the limit, 65 in all.
  EXPECT_EQ(inputs.size(), kFilterInputsMaxEntries + 1);  // and the filter's own radius
}

}  // namespace
}  // namespace graphics::items
