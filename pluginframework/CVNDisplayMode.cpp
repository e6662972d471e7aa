/*
 * Describes a video format by size, field order and a rate kept as a ratio of two integers, so
 * that 1001-based rates stay exact. The factory turns the decimal rate a project stores into that
 * ratio; the frame rate, the media times, the PAL test and the comparison are then derived from
 * it. The display width is settled before the factory returns, because callers receive a pointer
 * to const.
 */
#include "pluginframework/CVNDisplayMode.h"

#include <cmath>
#include <cstdio>

namespace pluginframework {

CVNDisplayMode::CVNDisplayMode(std::string name, std::int64_t frameDuration, std::int32_t timeScale,
                               std::int32_t width, std::int32_t height, FieldDominance fieldDominance)
    : name_(std::move(name)),
      frameDuration_(frameDuration),
      timeScale_(timeScale),
      width_(width),
      height_(height),
      fieldDominance_(fieldDominance) {}

double CVNDisplayMode::frameRate() const {
  return frameDuration_ == 0 ? 0.0 : static_cast<double>(timeScale_) / static_cast<double>(frameDuration_);
}

platform::media::MediaTime CVNDisplayMode::frameRateAsCMTime() const {
  return platform::media::MediaTime::make(timeScale_, static_cast<std::int32_t>(frameDuration_));
}

platform::media::MediaTime CVNDisplayMode::frameDurationAsCMTime() const {
  return platform::media::MediaTime::make(frameDuration_, timeScale_);
}

// Unknown field order counts as not interlaced, the same as progressive.
bool CVNDisplayMode::interlaced() const {
  return fieldDominance_ == FieldDominance::BottomFieldFirst || fieldDominance_ == FieldDominance::TopFieldFirst;
}

// The tolerance absorbs floating-point error only: 25/1.001, about 24.975, is not taken for PAL.
bool CVNDisplayMode::isPAL() const {
  const double rate = frameRate();
  return std::fabs(rate - 25.0) < 0.001 || std::fabs(rate - 50.0) < 0.001;
}

std::string CVNDisplayMode::descriptionForDisplayMode(const CVNDisplayMode* mode) {
  if (!mode) return "No display mode";
  const char* order = "unknown field order";
  switch (mode->fieldDominance_) {
    case FieldDominance::BottomFieldFirst: order = "interlaced, bottom field first"; break;
    case FieldDominance::TopFieldFirst: order = "interlaced, top field first"; break;
    case FieldDominance::Progressive: order = "progressive"; break;
    case FieldDominance::Unknown: break;
  }
  char text[256];
  // snprintf cuts a very long mode name to fit and still ends the text with a zero.
  std::snprintf(text, sizeof text, "%s (%d x %d, %.2f fps, %s)", mode->name_.c_str(), mode->width_, mode->height_,
                mode->frameRate(), order);
  return text;
}

std::shared_ptr<const CVNDisplayMode> CVNDisplayMode::defaultDisplayMode() {
  return displayModeWithWidth(1920, 1920, 1080, 25.0, true);
}

std::shared_ptr<const CVNDisplayMode> CVNDisplayMode::displayModeWithWidth(std::int32_t width,
                                                                           std::int32_t displayWidth,
                                                                           std::int32_t height,
                                                                           double framesPerSeconds,
                                                                           bool isInterlaced) {
  std::int64_t frameDuration = 1000;
  auto timeScale = static_cast<std::int32_t>(std::llround(framesPerSeconds * 1000.0));
  // Files store "%0.2f": 29.97 stands for 30000/1001.
  const double wholeRate = std::round(framesPerSeconds * 1.001);
  // 29.97 gives wholeRate 30, and 30/1.001 is within 0.006 of it, so the mode becomes 1001/30000;
  // 23.98 reaches 24 the same way. The second test keeps low whole rates exact: 5 lies only 0.005
  // from 5/1.001 and would otherwise turn into a 1001-based rate.
  if (wholeRate > 0 && std::fabs(framesPerSeconds - wholeRate / 1.001) < 0.006 &&
      std::fabs(framesPerSeconds - wholeRate) > 0.006) {
    frameDuration = 1001;
    timeScale = static_cast<std::int32_t>(wholeRate) * 1000;
  }
  const double rate = static_cast<double>(timeScale) / static_cast<double>(frameDuration);
  // Interlaced names count fields: 1080i50 is 25 frames a second.
  char name[64];
  // Rounding to two decimals before %g gives "1080i59.94" for 30000/1001 and "1080i50", without
  // trailing zeros, for 25.
  std::snprintf(name, sizeof name, "%d%c%g", height, isInterlaced ? 'i' : 'p',
                std::round((isInterlaced ? rate * 2 : rate) * 100.0) / 100.0);
  auto mode = std::make_shared<CVNDisplayMode>(name, frameDuration, timeScale, width, height,
                                               isInterlaced ? FieldDominance::TopFieldFirst : FieldDominance::Progressive);
  // Stored only when it differs, since 0 makes displayWidth() follow the width.
  if (displayWidth != width && displayWidth > 0) mode->displayWidth_ = displayWidth;
  return mode;
}

// Cross-multiplying compares the rates without rounding: 1000/25000 equals 1/25 because 1000 * 25
// == 1 * 25000.
bool CVNDisplayMode::isEqualTo(const CVNDisplayMode& other) const {
  return width_ == other.width_ && displayWidth() == other.displayWidth() && height_ == other.height_ &&
         frameDuration_ * other.timeScale_ == other.frameDuration_ * timeScale_ &&
         fieldDominance_ == other.fieldDominance_;
}

}  // namespace pluginframework
