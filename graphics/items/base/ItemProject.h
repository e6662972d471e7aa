#pragma once
// What a graphics item asks of the project it belongs to: its clock, its
// playback status, its fixed length and its output size. The project
// document implements it and outlives its items.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/geometry/Geometry.h"
#include "graphics/items/animation/CVNExpressionDataSource.h"
#include "platform/media/AudioFormat.h"
#include "pluginframework/CVNDisplayMode.h"

namespace graphics::items {

class CVNCGItem;
class CVNCondition;

// The project's playback status while it stops; items test only for it.
inline constexpr std::int32_t kProjectPlaybackStatusStopping = 6;

class ItemProject {
 public:
  // Seconds on the project's clock.
  virtual double currentTime() const = 0;
  // 0 "Stopped", 1 "Waiting", 2 "Playing", 3 "Paused", 4 "Holding Last
  // Frame", 5 "Holding First Frame", 6 "Stopping".
  virtual std::int32_t playbackStatus() const = 0;
  // A fixed project length in seconds; 0 for none.
  virtual double overridenDuration() const = 0;
  // The longest stop delay plus out-transition among its stay-forever items.
  virtual double maxItemStopDuration() const = 0;
  // The output display's width and height in pixels; zero without a display mode.
  virtual foundation::Size displaySize() const = 0;
  // The project's own display mode; none without one.
  virtual std::shared_ptr<const pluginframework::CVNDisplayMode> displayMode() const { return nullptr; }
  // The output's display mode while it plays to one, else its own.
  virtual std::shared_ptr<const pluginframework::CVNDisplayMode> displayModeForMovies() const { return displayMode(); }
  // The audio format its movies hand their sound in: that of the renderer
  // drawing the project; zeros (the clip's own choice) without one.
  virtual platform::media::AudioStreamBasicDescription rendererAudioStreamBasicDescription() const { return {}; }
  // The project's name, for log lines.
  virtual std::string projectDisplayName() const { return {}; }
  // The project package's path, base of the relative paths its items store;
  // empty for a project never saved.
  virtual std::string projectFilePath() const { return {}; }
  // Resolves the unique IDs its items' expressions refer to; none when the
  // project offers no items.
  virtual const CVNExpressionDataSource* expressionDataSource() const { return nullptr; }
  // The project file's path; empty before it is saved.
  virtual std::string filePath() const { return {}; }
  // The copy of the item's file in the package's assets; none without one.
  virtual std::optional<std::filesystem::path> assetURLForItem(const CVNCGItem&) const { return std::nullopt; }
  // The item with that unique ID; none when there is none.
  virtual std::shared_ptr<CVNCGItem> itemWithUniqueID(std::string_view) const { return nullptr; }
  // A condition on one of its items was met or stopped being met; on the main queue.
  virtual void conditionChangedTo(const std::shared_ptr<CVNCondition>&, bool) {}

 protected:
  ~ItemProject() = default;
};

}  // namespace graphics::items
