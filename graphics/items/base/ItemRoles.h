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
  // A clip's file (`clipID` the engine's clip, taken ahead of its start): made
  // ready to show for that clip while what is on air stays, and held by it
  // until it goes on air (setFileURLForClip) or leaves (releaseFileForClip).
  // Naming another file replaces the clip's own. A file on air for a clip
  // never shows the one before in its place. By default nothing is made
  // ready ahead and the file is simply set.
  virtual void prepareFileForClip(const std::string& /*clipID*/, const std::filesystem::path& /*url*/) {}
  virtual void setFileURLForClip(const std::string& /*clipID*/, std::optional<std::filesystem::path> url) {
    setFileURL(std::move(url));
  }
  // Whether the clip's file is ready to show (or failed); any thread.
  virtual bool isFileReadyForClip(const std::string& /*clipID*/) { return true; }
  virtual void releaseFileForClip(const std::string& /*clipID*/) {}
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
  // A clip's text laid out ahead for that clip (taken ahead of its start)
  // while the text on air stays, held by the clip until it goes on air
  // (setTextForClip) or leaves (releaseTextForClip). By default nothing is
  // laid out ahead and the text is simply set.
  virtual void prepareTextForClip(const std::string& /*clipID*/, const std::string& /*text*/) {}
  virtual void setTextForClip(const std::string& /*clipID*/, const std::string& text) { setText(text); }
  // Whether the clip's text is laid out: false only while its words are being drawn. Any thread.
  virtual bool isTextReadyForClip(const std::string& /*clipID*/) const { return true; }
  virtual void releaseTextForClip(const std::string& /*clipID*/) {}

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
