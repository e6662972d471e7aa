// Items whose content is drawn with cairo on a queue of their own: readiness,
// only the newest waiting drawing, drawings that outlive nothing, and
// redraws racing the renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "engine/graphicsservices/CVNGraphicContext.h"
#include "foundation/log/ScopedSharedLog.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/render/CVNCoreGraphicContext.h"
#include "graphics/items/render/ItemRenderer.h"
#include "platform/media/PixelFormat.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/SilentNotificationCenter.h"
#include "tests/common/gpu/GpuTestDevice.h"
#include "tests/graphics/items/ItemTestSupport.h"
#include "tests/graphics/items/render/ItemDrawingSupport.h"

namespace graphics::items {
namespace {

using testing_support::Signal;
using testing_support::waitForCondition;

class ItemCoreGraphicsTest : public testing::GpuItemTest {
 protected:

  // Sets the item up without a device, so no drawing starts here. The tests call setDevice once
  // their signals and flags are ready, and that starts the first drawing.
  std::shared_ptr<CVNCGItem> cairoItem(foundation::Rect frame, std::function<void(cairo_t*)> block) {
    auto item = CVNCGItem::createWithFrame(frame);
    item->renderer().setRequiresCoreGraphicContext(true, true);
    item->renderer().setDrawingBlock(std::move(block));
    item->prepareForTime(0);
    return item;
  }

};

TEST_F(ItemCoreGraphicsTest, IsDrawnOnlyOnceItsFirstDrawingIsDone) {
  // Declared before the item and therefore destroyed after it. The block uses the signal on
  // another thread, and the item's release waits for a running drawing.
  Signal release;
  auto item = cairoItem({{0, 0}, {40, 20}}, [&](cairo_t*) { release.waitFor(); });
  EXPECT_FALSE(item->shouldRender());
  item->renderer().setDevice(device_);
  engine::CVNGraphicContext context;
  testing::RecordingCommandBuffer buffer;
  auto pass = testing::targetPass(*device_, 8, 8, {});
  // The block is still held by the signal, so there is no finished picture and the render must
  // encode nothing.
  item->render(&context, buffer, pass);
  EXPECT_TRUE(buffer.draws.empty());
  EXPECT_FALSE(item->didPerformLastDrawRequest());

  release.raise();
  // The drawing finishes on the item's own queue, so readiness can only be waited for, not read
  // straight after the signal.
  ASSERT_TRUE(waitForCondition([&] { return item->shouldRender() && item->isReadyForPlayback(); }, "the drawing"));
  ASSERT_TRUE(item->renderer().texture());
  EXPECT_EQ(item->renderer().texture()->width(), 40u);
  EXPECT_EQ(item->renderer().texture(), item->renderer().coreGraphicContext()->texture());
  EXPECT_EQ(item->renderer().texturePixelFormat(), platform::media::kPixelFormat32RGBA);
  item->render(&context, buffer, pass);
  EXPECT_EQ(buffer.draws.size(), 1u);

  // A tile size replaces the frame's.
  item->renderer().setTileSize({48, 48});
  item->updateTexture();
  ASSERT_TRUE(waitForCondition([&] { return item->renderer().texture()->width() == 48; }, "the tile-sized drawing"));
}

TEST_F(ItemCoreGraphicsTest, AContentTooLargeForASurfaceIsLoggedAndNeverDrawn) {
  // Log lines may arrive on another thread while the test counts them, so both sides take this
  // lock.
  std::mutex consoleMutex;
  std::vector<std::string> console;
  foundation::CVNLogController::Environment environment;
  environment.defaults = &defaults_.userDefaults();
  environment.notificationCenter = std::make_shared<testing_support::SilentNotificationCenter>();
  environment.console = [&](std::string_view line) {
    std::lock_guard guard(consoleMutex);
    console.emplace_back(line);
  };
  foundation::ScopedSharedLog log(std::move(environment));
  const auto logged = [&](std::string_view text) {
    std::lock_guard guard(consoleMutex);
    return std::count_if(console.begin(), console.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };

  std::atomic<bool> drew{false};
  auto item = cairoItem({{0, 0}, {16, 16}}, [&](cairo_t*) { drew = true; });
  // The tile size decides the surface's size, so the 16 x 16 frame does not help: a width of 40000
  // is refused.
  item->renderer().setTileSize({40000, 16});
  item->renderer().setDevice(device_);
  EXPECT_TRUE(waitForCondition(
      [&] {
        // Flushing before the count lets lines still queued reach the console. The count must be
        // exactly one, so the same failure logged twice would not pass.
        log->flush(std::chrono::seconds(1));
        return logged("GRV: CGItem: Error Failed to create IOSurface with settings {width = 40000;") == 1;
      },
      "the logged failure"));
  EXPECT_FALSE(drew.load());
  EXPECT_FALSE(item->shouldRender());
  EXPECT_FALSE(item->isReadyForPlayback());
  EXPECT_FALSE(item->renderer().texture());
  // The item goes first, while the log it reports to and the flag its block writes still exist.
  item.reset();
}

// Sizes come from project files and REST: a drawing larger than four output
// frames reserves nothing and gives the item its error until it fits again.
TEST_F(ItemCoreGraphicsTest, ADrawingLargerThanTheOutputCanShowIsTheItemsError) {
  testing::FakeProject project;
  // One frame is 64 * 36 = 2304 pixels, so the limit is 9216. The item's 400 x 100 is 40000 and
  // goes over it.
  project.displaySize_ = {64, 36};
  std::atomic<int> drawings{0};
  auto item = cairoItem({{0, 0}, {400, 100}}, [&](cairo_t*) { ++drawings; });
  item->setProject(&project);
  item->renderer().setDevice(device_);
  ASSERT_TRUE(item->errorDescription());
  EXPECT_EQ(*item->errorDescription(),
            "The item's drawing of 400 x 100 pixels is larger than 4 frames of the 64 x 36 output");
  // The context itself exists, but it has no texture: the size is turned down before a surface is
  // made.
  ASSERT_TRUE(item->renderer().coreGraphicContext());
  EXPECT_FALSE(item->renderer().coreGraphicContext()->texture());
  EXPECT_EQ(drawings.load(), 0);

  // 128 * 72 = 9216 pixels, right on the limit, which is still allowed. The next update must draw
  // and take the error away.
  item->setFrame({{0, 0}, {128, 72}});  // exactly four frames
  item->updateTexture();
  ASSERT_TRUE(waitForCondition([&] { return item->shouldRender() && drawings.load() > 0; }, "the drawing"));
  EXPECT_FALSE(item->errorDescription());
}

// Holds the first drawing open while three more are asked for. Requests that have not started
// replace one another, so 1 and 2 are dropped and 3 runs.
TEST_F(ItemCoreGraphicsTest, OnlyTheNewestWaitingDrawingRuns) {
  Signal started, release;
  std::atomic<int> drawn{0};
  std::atomic<int> last{0};
  auto item = cairoItem({{0, 0}, {16, 16}}, [&](cairo_t*) {
    started.raise();
    release.waitFor();
    ++drawn;
  });
  item->renderer().setDevice(device_);
  // The first drawing must be running, not waiting, before the others are asked for. Otherwise it
  // could be replaced as well, and the count at the end would be 1.
  ASSERT_TRUE(started.waitFor());
  for (int n = 1; n <= 3; ++n) {
    // n is captured by value because the block runs after its turn of the loop is over.
    item->renderer().setDrawingBlock([&, n](cairo_t*) {
      last = n;
      ++drawn;
    });
    item->updateTexture();
  }
  release.raise();
  ASSERT_TRUE(waitForCondition([&] { return last.load() == 3; }, "the newest drawing"));
  // Settle: one more drawing after the newest shows the queue has run dry of older ones.
  Signal done;
  item->renderer().setDrawingBlock([&](cairo_t*) { done.raise(); });
  item->updateTexture();
  ASSERT_TRUE(done.waitFor());
  // The held drawing and number 3 make two. The settling block does not count itself, so a higher
  // number means that an older request ran.
  EXPECT_EQ(drawn.load(), 2);
}

// The block ends only after the last reference to the item is gone, so a release that did not wait
// would return with finished still false. It also shows that a running drawing holds no reference:
// if it did, the weak pointer could not expire.
TEST_F(ItemCoreGraphicsTest, AnItemReleasedWhileItsDrawingRunsWaitsForIt) {
  Signal started;
  std::atomic<bool> finished{false};
  std::weak_ptr<CVNCGItem> watched;
  // The drawing goes on until the item's release has begun.
  auto item = cairoItem({{0, 0}, {16, 16}}, [&](cairo_t*) {
    started.raise();
    EXPECT_TRUE(waitForCondition([&] { return watched.expired(); }, "the item's release"));
    finished = true;
  });
  // Set before the device starts the drawing. An empty weak pointer counts as expired, and the
  // block would end at once without testing anything.
  watched = item;
  item->renderer().setDevice(device_);
  ASSERT_TRUE(started.waitFor());
  // A waiting drawing never draws for an item that went.
  item->renderer().setDrawingBlock([](cairo_t*) { ADD_FAILURE() << "a waiting drawing ran after release"; });
  item->updateTexture();

  std::atomic<bool> finishedWhenReleased{false};
  std::thread releaser([&] {
    item.reset();
    // Read straight after reset returns, on the same thread, so it tells whether the release
    // itself waited.
    finishedWhenReleased = finished.load();
  });
  releaser.join();
  EXPECT_TRUE(finishedWhenReleased.load());
}

// One thread encodes the item over and over while this one changes its size and redraws it, so the
// texture is replaced while it is in use.
TEST_F(ItemCoreGraphicsTest, RedrawsWhileAnotherThreadDraws) {
  auto item = cairoItem({{0, 0}, {32, 16}}, [](cairo_t* cg) {
    cairo_set_source_rgba(cg, 1, 0, 0, 1);
    cairo_paint(cg);
  });
  item->renderer().setDevice(device_);
  std::atomic<bool> stop{false};
  std::thread renderer([&] {
    engine::CVNGraphicContext context;
    auto pass = testing::targetPass(*device_, 8, 8, {});
    while (!stop.load()) {
      // A new recorder for each turn keeps the recorded draws from piling up.
      testing::RecordingCommandBuffer buffer;
      item->render(&context, buffer, pass);
    }
  });
  for (int n = 0; n < 200; ++n) {
    // Widths run from 32 to 38 and start over, so each request differs from the one before and
    // cannot reuse a surface of its size.
    item->setFrame({{0, 0}, {32.0 + n % 7, 16}});
    item->updateTexture();
  }
  stop = true;
  // The renderer uses the item through a reference to this variable, so it must have ended before
  // the item is released below.
  renderer.join();
  // Released while a last drawing runs, which holds no reference to it: the
  // release waits for that drawing. A drawing caught holding the last
  // reference would release the item on its own queue, still running as the
  // program ends.
  std::weak_ptr<CVNCGItem> watched = item;
  Signal lastDrawingStarted;
  item->renderer().setDrawingBlock([&](cairo_t*) {
    lastDrawingStarted.raise();
    EXPECT_TRUE(waitForCondition([&] { return watched.expired(); }, "the item's release"));
  });
  item->updateTexture();
  ASSERT_TRUE(lastDrawingStarted.waitFor());
  // The weak pointer and the signal were declared after the item and would be destroyed before it
  // at the end of the scope. Releasing it here ends the drawing that uses them while they still
  // exist.
  item.reset();
}

}  // namespace
}  // namespace graphics::items
