#pragma once
// Roles an item class takes on towards its project, each an abstract class
// that the class derives from next to CVNCGItem. The project asks an item
// for a role with dynamic_cast, so the project depends on no item class.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace graphics::items {

class CVNCondition;

// Items that show a media file: the package may hold a copy under "Assets".
class CVNCGAssetItem {
 public:
  // The copy's file name inside "Assets"; empty for none.
  virtual std::string assetWrapperID() const = 0;
  virtual std::optional<std::filesystem::path> fileURL() const = 0;
  // The file as read from the project file, whatever replaced it since (none for an item made otherwise).
  virtual std::optional<std::filesystem::path> defaultFileURL() const = 0;
  virtual void setFileURL(std::optional<std::filesystem::path> url) = 0;
  // A clip's files: `url` made ready to show while what is on air stays
  // (a clip about to start names it), then put on air when the clip starts.
  // A file on air for a clip never shows the one before in its place. By
  // default nothing is made ready ahead and the file is simply set.
  virtual void prepareFile(const std::filesystem::path& /*url*/) {}
  virtual void setFileURLForClip(std::optional<std::filesystem::path> url) { setFileURL(std::move(url)); }
  // Whether `url`, made ready ahead, is ready to show (or failed): false only while its preparation runs.
  // Any thread.
  virtual bool isFilePrepared(const std::filesystem::path& /*url*/) const { return true; }
  virtual std::string assetUniqueID() const = 0;
  // False for items of a file family that have no file (live inputs): the
  // project never lists them among its assets.
  virtual bool isFileAsset() const { return true; }

 protected:
  ~CVNCGAssetItem() = default;
};

// Text items: smiles stand in their text by display name.
class ProjectTextItem {
 public:
  virtual std::string text() const = 0;
  // The text as read from the file, whatever replaced it since.
  virtual std::string defaultText() const = 0;
  // Per-clip graphics settings and remote clients replace the text.
  virtual void setText(const std::string& text, bool updateAttributedString = true) = 0;
  virtual void rebuildTextField() = 0;
  // A clip's text, set a moment before: waits until it is laid out, until
  // `deadline` (platform::Clock) at the latest; past it the item is left out
  // until it is, never the text before in its place. By default the text
  // shows when it may.
  virtual void showTextForClipBy(std::chrono::steady_clock::time_point /*deadline*/) {}
  // A clip's text laid out ahead (a clip about to start names it) while the
  // text on air stays, then taken as it is when the clip sets it. By default
  // nothing is laid out ahead.
  virtual void prepareTextForClip(const std::string& /*text*/) {}
  // Whether `text`, laid out ahead, is ready to show: false only while its
  // words are being drawn. Any thread.
  virtual bool isTextPrepared(const std::string& /*text*/) const { return true; }

 protected:
  ~ProjectTextItem() = default;
};

// Items that play a movie or sound alongside the project's clock.
class ProjectMovieItem {
 public:
  virtual void scrubToProjectTime(double time) = 0;
  virtual void stopPlayback() = 0;
  virtual void startPlayback() = 0;
  // After the output format changed.
  virtual void reset() = 0;

 protected:
  ~ProjectMovieItem() = default;
};

// Items whose pictures come with closed captions (queue players); live
// inputs answer isLiveInput() and are the caption source by default.
class ProjectCaptionSourceItem {
 public:
  virtual bool isLiveInput() const { return false; }

 protected:
  ~ProjectCaptionSourceItem() = default;
};

// Tickers fed by a data source: they start their content again when the
// project restarts.
class ProjectDynamicTickerItem {
 public:
  virtual void resetDynamicTicker() = 0;

 protected:
  ~ProjectDynamicTickerItem() = default;
};

// Items that offer conditions a project may start or stop on (a data-driven
// ticker's "Running").
class ProjectConditionSourceItem {
 public:
  virtual std::vector<std::shared_ptr<CVNCondition>> possibleStartConditions() const = 0;
  virtual std::vector<std::shared_ptr<CVNCondition>> possibleStopConditions() const = 0;

 protected:
  ~ProjectConditionSourceItem() = default;
};

}  // namespace graphics::items
