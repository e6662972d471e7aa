#pragma once
// Text items whose text is time. The digital clock sets its text to a
// date-format token ("<!DC:pattern!>") that the layout turns into a live
// clock component. The timer rewrites its text with the time left until a
// target date ("#Y", "#m", "#D", "#H", "#M", "#S" tokens), at most once a
// second, on the main queue; past the target the values go negative.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "graphics/items/text/item/CVNCGTextItem.h"

namespace graphics::items {

class CVNCGDigitalClockItem : public CVNCGTextItem {
 public:
  using CVNCGTextItem::CVNCGTextItem;

  // The project file names the element after the clock, so it reads back as one.
  std::string CGItemTypeKey() const override { return "digitalClock"; }
  std::string format() const;
  // An equal pattern changes nothing; otherwise the text becomes its token.
  void setFormat(const std::string& format);

 protected:
  void init() override;
  // The pattern comes back from the saved token; other text keeps the default.
  std::optional<platform::Error> initWithXMLElement(const pugi::xml_node& element, ItemProject* project) override;

 private:
  std::string format_;  // guarded by itemPropertyLock()
};

class CVNTimerItem : public CVNCGTextItem {
 public:
  using CVNCGTextItem::CVNCGTextItem;
  using Date = std::chrono::system_clock::time_point;

  std::string CGItemTypeKey() const override { return "timer"; }
  std::uint64_t type() const;
  void setType(std::uint64_t type);
  Date date() const;
  // Dates reach from 1678 to 2262; a saved date outside that (year 12000)
  // is refused when read, and the timer keeps its target.
  void setDate(Date date);
  double timerDuration() const;
  void setTimerDuration(double seconds);
  std::string format() const;
  void setFormat(const std::string& format);

  // The text for `now`: each token of the format replaced by the calendar
  // difference from now to the target in its unit, sign kept.
  std::string timerStringAtDate(Date now) const;
  void updateTimerString();
  void prepareForTime(double time) override;
  void writeXMLChildren(pugi::xml_node element) const override;

 protected:
  void init() override;
  std::optional<platform::Error> initWithXMLElement(const pugi::xml_node& element, ItemProject* project) override;

 private:
  // Guarded by itemPropertyLock().
  std::uint64_t type_ = 1;
  Date date_;
  double duration_ = 60.0;
  std::string format_ = "#H:#M:#S";
  std::optional<Date> lastUpdate_;
};

}  // namespace graphics::items
