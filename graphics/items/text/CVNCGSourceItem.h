#pragma once
// CVNCGSourceItem: one entry a data source hands to a dynamic ticker (a feed
// item, a text file of a watched folder). The source writes its title, text
// and URL; the ticker writes the times and the played/playing status.
//
// Owned through shared_ptr by the source's lists and by the ticker. Fields are
// plain values without a lock: each is written by one side only.

#include <memory>
#include <optional>
#include <string>

#include "platform/plist/Value.h"

namespace graphics::items {

class CVNCGSource;

class CVNCGSourceItem {
 public:
  CVNCGSourceItem() = default;
  virtual ~CVNCGSourceItem() = default;
  CVNCGSourceItem(const CVNCGSourceItem&) = default;
  CVNCGSourceItem& operator=(const CVNCGSourceItem&) = default;

  // The source that produced the item; not owned.
  std::shared_ptr<CVNCGSource> source() const { return source_.lock(); }
  void setSource(const std::shared_ptr<CVNCGSource>& source) { source_ = source; }

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::string& string() const { return string_; }
  void setString(std::string string) { string_ = std::move(string); }
  bool played() const { return played_; }
  void setPlayed(bool played) { played_ = played; }
  bool playing() const { return playing_; }
  void setPlaying(bool playing) { playing_ = playing; }
  const std::optional<std::string>& url() const { return url_; }
  void setUrl(std::optional<std::string> url) { url_ = std::move(url); }

  // Ticker times in seconds; -1.0 means never shown. The "first" times keep
  // the first value ever stored.
  double firstStartTime() const { return firstStartTime_; }
  double startTime() const { return startTime_; }
  void setStartTime(double seconds);
  double firstEndTime() const { return firstEndTime_; }
  double endTime() const { return endTime_; }
  void setEndTime(double seconds);

  // Seconds the text takes to enter the view completely.
  double appearanceDuration() const { return appearanceDuration_; }
  void setAppearanceDuration(double seconds) { appearanceDuration_ = seconds; }
  // Width of the laid-out text in points.
  double textWidth() const { return textWidth_; }
  void setTextWidth(double points) { textWidth_ = points; }

  // "<object> - <string>".
  virtual std::string description() const;
  // {"Title", "Played", "Playing"}.
  platform::Dictionary dictionaryRepresentation() const;

 private:
  std::weak_ptr<CVNCGSource> source_;
  std::string title_;
  std::string string_;
  bool played_ = false;
  bool playing_ = false;
  std::optional<std::string> url_;
  double firstStartTime_ = -1.0;
  double startTime_ = -1.0;
  double firstEndTime_ = -1.0;
  double endTime_ = -1.0;
  double appearanceDuration_ = 0.0;
  double textWidth_ = 1.0;
};

}  // namespace graphics::items
