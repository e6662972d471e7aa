// The analog clock: its hand angles, one reading a second on the process
// clock (UTC here), four draws a pass with quarter and angle as parameters of
// the draw (the stored rotation and texture rectangle stay), no reading while
// it is off air, and the face at 15:30:00 (golden).
#include <chrono>
#include <cstring>

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <pugixml.hpp>

#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/media/CVNAnalogClockItem.h"
#include "engine/graphicsservices/CVNGraphicContext.h"
#include "engine/render/shaders/ShaderBlocks.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/dispatch/Clock.h"
#include "platform/media/PixelFormat.h"
#include "tests/graphics/items/render/OutputDrawing.h"

namespace graphics::items {
namespace {

using namespace std::chrono_literals;
using Reading = CVNAnalogClockItem::Reading;

// Side of the sheet, the item and the output alike. One quarter of the sheet is 32 pixels, so each
// drawn quarter fills the output at twice its size.
constexpr std::size_t kSide = 64;
// 2026-12-10 15:30:00 UTC.
constexpr std::chrono::seconds kHalfPastThree{1796916600};

// Angles come in the order dial, hour, minute, second, negative for clockwise, and are not reduced
// to one turn: 15:30 gives 15 * 30 + 30 * 0.5 = 465. At 23:59:59 the hour hand counts whole
// minutes, 690 + 29.5, the minute hand whole seconds, 354 + 5.9, and the fraction moves the second
// hand alone, 59.4 * 6 = 356.4.
TEST(AnalogClockAnglesTest, HandsByTheTable) {
  struct Case {
    Reading reading;
    double fraction;
    std::array<float, 4> degrees;
  };
  const Case cases[] = {
      {{15, 30, 0}, 0, {0, -465, -180, 0}},
      {{23, 59, 59}, 0.4, {0, -719.5f, -359.9f, -356.4f}},
      {{0, 0, 0}, 0.5, {0, 0, 0, -3}},
  };
  for (const Case& c : cases) {
    const auto angles = CVNAnalogClockItem::handAngles(c.reading, c.fraction);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(angles[i], c.degrees[i], 1e-3) << c.reading.hour << " " << i;
  }
}

TEST(AnalogClockFormsTest, SavedAsAnalogClockAndMadeBackAsOneWithItsAnchorInTheMiddle) {
  testing::ScopedItemDefaults defaults;
  // The factory finds the class by its element name, so it has to be registered before an element
  // is turned back into an item.
  CVNAnalogClockItem::registerItemClass();
  auto item = CVNCGItem::createWithFrame<CVNAnalogClockItem>({{10, 20}, {100, 60}});
  // The middle of the first frame was (60, 50). The new frame must move the anchor along, to 40 +
  // 80 / 2 = 80 both ways.
  item->setFrame({{40, 40}, {80, 80}});
  EXPECT_EQ(item->anchorPoint(), (foundation::Point{80, 80}));
  // The document owns the nodes and element is a mere handle into it, so the document has to live
  // until the item has been made from it.
  pugi::xml_document document;
  const pugi::xml_node element = item->XMLElement(document);
  EXPECT_STREQ(element.name(), "analogClock");
  auto made = CVNCGItemFactory::itemFromXMLElement(element, nullptr);
  ASSERT_TRUE(made);
  EXPECT_TRUE(std::dynamic_pointer_cast<CVNAnalogClockItem>(*made));
}

// A sheet whose quarters are told apart by colour: dial grey with a white
// mark at twelve, hands from the centre upwards (hour red and wide, minute
// green, second blue and thin). BGRA bytes, rows top first.
std::vector<std::uint8_t> clockSheet() {
  // Starts out fully transparent, so around each hand the dial drawn before it stays visible.
  std::vector<std::uint8_t> bytes(kSide * kSide * 4, 0);
  const std::size_t half = kSide / 2, centre = half / 2;
  // Fills a rectangle given in pixels of its own quarter, with x1 and y1 excluded. For quarter (1,
  // 1), x 15, y 2, the sheet's row is 34 and its column 47, so the byte offset is (34 * 64 + 47) *
  // 4 = 8892.
  auto paint = [&](std::size_t quarterX, std::size_t quarterY, std::size_t x0, std::size_t x1, std::size_t y0,
                   std::size_t y1, std::array<std::uint8_t, 4> bgra) {
    for (std::size_t y = y0; y < y1; ++y)
      for (std::size_t x = x0; x < x1; ++x)
        std::memcpy(&bytes[((quarterY * half + y) * kSide + quarterX * half + x) * 4], bgra.data(), 4);
  };
  paint(0, 0, 0, half, 0, half, {60, 60, 60, 255});
  paint(0, 0, centre - 4, centre + 4, 1, 4, {255, 255, 255, 255});
  // The hands end at the quarter's middle, row 16, because that is the point they turn about.
  // Their different widths and lengths keep the shorter ones visible when two overlap.
  paint(1, 0, centre - 2, centre + 2, 6, centre, {0, 0, 255, 255});
  paint(1, 1, centre - 1, centre + 1, 2, centre, {0, 255, 0, 255});
  paint(0, 1, centre, centre + 1, 1, centre, {255, 0, 0, 255});
  return bytes;
}

// Pins down what a reading depends on, the wall clock and the default time zone, so that hands and
// pictures come out the same on any machine.
class AnalogClockTest : public testing::GpuItemTest {
 protected:
  void SetUp() override {
    GpuItemTest::SetUp();
    // The base may have skipped or failed, and then the rest must not run. previousZone_ stays
    // empty in that case, which TearDown() checks for.
    if (IsSkipped() || HasFatalFailure()) return;
    previousZone_.reset(icu::TimeZone::createDefault());
    // The default zone belongs to the whole process, so it has to be put back after each test. ICU
    // takes ownership of the zone it is given.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    clock_.setWallTime(platform::Clock::WallTime(kHalfPastThree));
    testing::setUpOutputContext(context_, kSide, kSide);
  }
  void TearDown() override {
    // release() hands the zone over to ICU; keeping it in the pointer as well would delete it
    // twice.
    if (previousZone_) icu::TimeZone::adoptDefault(previousZone_.release());
  }

  // Makes an item that is ready to draw but has not been rendered, so it has taken no reading yet.
  // Nearest filtering keeps colours of neighbouring quarters from mixing at their shared edges.
  std::shared_ptr<CVNAnalogClockItem> clockItem() {
    auto item = CVNCGItem::createWithFrame<CVNAnalogClockItem>({{0, 0}, {kSide, kSide}});
    item->renderer().setDevice(device_);
    item->renderer().setMinFilter(platform::gpu::SamplerFilter::Nearest);
    item->renderer().setMagFilter(platform::gpu::SamplerFilter::Nearest);
    item->renderer().setTexture(testing::bgraTexture(*device_, kSide, kSide, clockSheet()),
                                platform::media::kPixelFormat32BGRA);
    item->renderer().setPrimitiveType(4);  // triangle strip, as a loaded picture sets it
    item->setShouldRender(true);
    item->prepareForTime(0);
    return item;
  }

  // Copies the recorded bytes into a real block instead of casting the pointer, which avoids
  // alignment and aliasing trouble. The draw must have recorded at least a whole
  // ShaderVertexBlock.
  static foundation::Matrix4x4 matrixOf(const testing::RecordedDraw& draw) {
    engine::render::ShaderVertexBlock uniforms;
    std::memcpy(&uniforms, draw.vertexBlock.data(), sizeof uniforms);
    return uniforms.matrix;
  }
  static float secondHand(const testing::RecordedDraw& dial, const testing::RecordedDraw& hand) {
    // The hand's matrix is the dial's turned about z: read the angle back.
    const foundation::Matrix4x4 a = matrixOf(dial), b = matrixOf(hand);
    // The first column of the turned matrix is the cosine times the dial's x scale and the sine
    // times its y scale, so each is divided by its own scale. This needs a dial that is not turned
    // itself. The angle comes back between -180 and 180.
    const float cosine = b.columns[0][0] / a.columns[0][0];
    const float sine = b.columns[0][1] / a.columns[1][1];
    return foundation::DegreesFromRadians(std::atan2(sine, cosine));
  }

  platform::ManualClock clock_;
  // Declared after clock_, which it refers to, so it is destroyed first and the override never
  // outlives its clock.
  platform::ScopedClockOverride override_{clock_};
  std::unique_ptr<icu::TimeZone> previousZone_;
  engine::CVNGraphicContext context_;
};

TEST_F(AnalogClockTest, FourDrawsAPassWithQuarterAndAngleAsDrawParameters) {
  auto item = clockItem();
  const foundation::Rect storedTextureRect = item->textureRect();
  testing::RecordingCommandBuffer buffer;
  auto pass = testing::targetPass(*device_, kSide, kSide, {});
  item->render(&context_, buffer, pass);
  ASSERT_EQ(buffer.draws.size(), 4u);
  ASSERT_TRUE(item->dateComponents());
  EXPECT_EQ(item->dateComponents()->hour, 15);
  EXPECT_EQ(item->dateComponents()->minute, 30);

  const auto quarters = CVNAnalogClockItem::sheetQuarters();
  const std::array<float, 4> expected{0, -465, -180, 0};
  // Draw i has to carry quarter i, half the sheet in each direction, in its vertices and angle i
  // in its matrix. The angle difference is taken modulo a full turn: -105 read back minus -465 is
  // 360, which leaves 0.
  for (std::size_t i = 0; i < 4; ++i) {
    ItemQuad quad;
    ASSERT_EQ(buffer.draws[i].vertices.size(), sizeof quad);
    std::memcpy(quad.data(), buffer.draws[i].vertices.data(), sizeof quad);
    EXPECT_EQ(quad[kTopLeftVertex].textureCoordinate, (std::array<float, 2>{float(quarters[i].origin.x),
                                                                            float(quarters[i].origin.y)}));
    EXPECT_EQ(quad[kBottomRightVertex].textureCoordinate,
              (std::array<float, 2>{float(quarters[i].origin.x + 0.5), float(quarters[i].origin.y + 0.5)}));
    // -465 and -105 are one angle.
    EXPECT_NEAR(std::remainder(secondHand(buffer.draws[0], buffer.draws[i]) - expected[i], 360.0f), 0, 0.01) << i;
  }
  // The quarter and angle must not leak into the item, or saving it or drawing it again would
  // start from the last hand's values.
  EXPECT_EQ(item->rotationZ(), 0.0f);
  EXPECT_EQ(item->textureRect(), storedTextureRect);

  // 0.4 s on: only the second hand moves; a second on, a new reading.
  clock_.advance(400ms);
  clock_.setWallTime(platform::Clock::WallTime(kHalfPastThree) + 400ms);
  // The recorder adds to its list, so it is emptied before each pass; otherwise the indices below
  // would still point at the first pass.
  buffer.draws.clear();
  item->render(&context_, buffer, pass);
  ASSERT_EQ(buffer.draws.size(), 4u);
  // 0.4 s at 6 degrees a second is 2.4, clockwise and therefore negative.
  EXPECT_NEAR(secondHand(buffer.draws[0], buffer.draws[3]), -2.4, 0.01);
  EXPECT_NEAR(secondHand(buffer.draws[0], buffer.draws[2]), 180, 0.01);
  // 61 s rather than 1 s, so that minute and second both change: 15:31:01, with the second hand at
  // 1 * 6 degrees.
  clock_.setWallTime(platform::Clock::WallTime(kHalfPastThree) + 61s);
  buffer.draws.clear();
  item->render(&context_, buffer, pass);
  EXPECT_EQ(item->dateComponents()->minute, 31);
  EXPECT_EQ(item->dateComponents()->second, 1);
  EXPECT_NEAR(secondHand(buffer.draws[0], buffer.draws[3]), -6, 0.01);
}

TEST_F(AnalogClockTest, OffAirOrHiddenItTakesNoReading) {
  auto late = clockItem();
  late->setBeginTime(100);
  late->setStayForever(false);
  // The helper prepared the item under its earlier times, so it is prepared again at 0, which is
  // now well before its begin at 100.
  late->prepareForTime(0);
  auto hidden = clockItem();
  hidden->setIsHidden(true);
  for (const auto& item : {late, hidden}) {
    testing::RecordingCommandBuffer buffer;
    auto pass = testing::targetPass(*device_, kSide, kSide, {});
    item->render(&context_, buffer, pass);
    EXPECT_TRUE(buffer.draws.empty());
    // The reading is taken by render(), after its checks; neither preparing the item nor a pass
    // that draws nothing may leave one behind.
    EXPECT_FALSE(item->dateComponents());
  }
}

// Nothing moves the manual clock here, so all four draws show exactly 15:30:00 and the picture can
// be compared with a stored one.
TEST_F(AnalogClockTest, GoldenHalfPastThree) {
  auto item = clockItem();
  EXPECT_TRUE(testing_support::matchesGolden(
      VZ_GOLDENS_DIR, "analog_clock_15_30_00",
      testing::drawnIntoOutput(*device_, context_, *item, testing::targetPass(*device_, kSide, kSide, {0, 0, 0.5, 1}))));
}

}  // namespace
}  // namespace graphics::items
