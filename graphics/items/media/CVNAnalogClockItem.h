#pragma once
// CVNAnalogClockItem: the local time as a clock face. Its picture is a sheet
// of four equal quarters (dial, hour, minute and second hand); each pass
// draws the item four times, each quarter turned about the item's centre by
// its hand's angle. The clock is read (ICU calendar, current time zone, wall
// time of platform::Clock) at most once a second; between readings the
// second hand moves on by the time passed. Quarter and angle are parameters
// of each draw: the item's stored rotation and texture rectangle never change
// for it, so observers and undo hear nothing per frame.
//
// Element "analogClock" (otherwise an image item's). Threads: drawn on the
// renderer's thread, which alone reads the clock; the rest as CVNCGImageItem.

#include <array>
#include <optional>

#include "graphics/items/media/CVNCGImageItem.h"

namespace graphics::items {

class CVNAnalogClockItem : public CVNCGImageItem {
 public:
  explicit CVNAnalogClockItem(ConstructionKey key) : CVNCGImageItem(key) {}

  // Lets project files, the pasteboard and copies make clocks.
  static void registerItemClass();

  std::string CGItemTypeKey() const override { return "analogClock"; }

  // Hour, minute and second of a reading.
  struct Reading {
    int hour = 0;
    int minute = 0;
    int second = 0;
  };
  // Degrees, counter-clockwise positive: dial, hour, minute, second hand.
  static std::array<float, 4> handAngles(const Reading& reading, double fraction);
  // The quarters of the sheet in texture units (row 0 at the top), in drawing order.
  static std::array<foundation::Rect, 4> sheetQuarters();

  // The anchor point at the frame's centre, so the hands turn about the middle.
  void setFrame(foundation::Rect frame) override;
  void render(const engine::CVNGraphicContext* context, ItemCommandBuffer& buffer,
              platform::gpu::RenderPassDescriptor& pass) override;
  // The four draws at the angles of now, which the next render draws.
  void describe(ItemDrawingDescription& description) override;

  // The last reading; none before the first shown pass.
  std::optional<Reading> dateComponents() const;

 protected:
  // Each quarter of the sheet is drawn over the whole frame.
  foundation::Size pictureScaleOverFrame() const override { return {2, 2}; }

 private:
  // The angles for now: a new reading when a second or more has passed.
  std::array<float, 4> currentAngles();
  // Calls `use` with each quarter's quad and matrix, turned by its angle.
  template <typename Use>
  void forEachHand(const std::array<float, 4>& angles, Use use);

  std::optional<Reading> dateComponents_;  // renderer's thread; guarded by itemPropertyLock()
  double timeStamp_ = 0;                   // seconds of wall time; as dateComponents_
  std::optional<std::array<float, 4>> describedAngles_;  // renderer's thread, from describe to render
};

}  // namespace graphics::items
