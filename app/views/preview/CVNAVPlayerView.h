#pragma once
// CVNAVPlayerView: a player view that previews a file through the platform's
// movie player (Qt Multimedia's QMediaPlayer with a video widget) and tells
// its delegate what the player does: the duration once known, playing or
// paused as the rate changes, the position every 1/60 s while it moves. A
// white frame sits behind the picture, fitted to the movie's aspect (4 x 3
// until the movie says otherwise). Seeks always land exactly and leave the
// player paused. Live sources, output frame durations and session reuse are
// the session view's; this view ignores them.
//
// The clip preview keeps one, hidden; `clip-preview --platform-player FILE`
// plays a file through it. GUI thread; delegate calls on it too.

#include <QSizeF>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "media/preview/CVNPlayerView.h"

class QAudioOutput;
class QMediaPlayer;
class QVideoWidget;

namespace app::views {

class CVNAVPlayerView final : public QWidget, public media::CVNPlayerView {
  Q_OBJECT

 public:
  // Position reports while the player moves: 60 a second.
  static constexpr int kPositionIntervalMs = 1000 / 60;

  explicit CVNAVPlayerView(QWidget* parent = nullptr);
  ~CVNAVPlayerView() override;

  void setItemURL(const std::string& path, double startPosition, CompletionHandler handler) override;
  bool isPlayable() const override { return isPlayable_; }
  double itemDuration() const override;
  void setItemDuration(double /*seconds*/) override {}
  platform::media::MediaTime itemFrameDuration() const override { return frameDuration_; }
  bool itemIsDropFrame() const override { return false; }
  void togglePlayPause() override;
  platform::media::MediaTime currentTime() const override;
  void setVolume(double volume) override;
  void seekToTime(double seconds, bool precisely, bool backwards) override;
  float rate() const override;
  void setRate(float rate) override;
  media::CVNPlayerViewDelegate* playerViewDelegate() const override { return delegate_; }
  void setPlayerViewDelegate(media::CVNPlayerViewDelegate* delegate) override { delegate_ = delegate; }
  void setZiraSourceName(const std::string& /*name*/, CompletionHandler handler) override;
  void setOutputFrameDuration(platform::media::MediaTime /*duration*/) override {}
  void setForceNewSessionCreation(bool /*force*/) override {}

  // The loaded file's path (empty before any).
  const std::string& itemURL() const { return assetURL_; }
  // The movie's picture aspect, and the white frame behind the picture.
  QSizeF movieAspectRatio() const { return movieAspectRatio_; }
  const QWidget& frameBackground() const { return *frameBackground_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void loaded(bool playable);
  void resizeColoredBackgroundLayer();
  void reportPosition();

  QMediaPlayer* player_ = nullptr;        // child QObject
  QAudioOutput* audioOutput_ = nullptr;   // child QObject
  QVideoWidget* video_ = nullptr;         // child widget
  QWidget* frameBackground_ = nullptr;    // child widget, under the picture
  QTimer positionTimer_;
  QSizeF movieAspectRatio_{4, 3};
  std::string assetURL_;
  bool isPlayable_ = false;
  platform::media::MediaTime frameDuration_ = platform::media::MediaTime::invalid();
  CompletionHandler pendingLoad_;
  qint64 lastReportedPositionMs_ = -1;
  float rate_ = 1.0f;
  media::CVNPlayerViewDelegate* delegate_ = nullptr;  // not owned; cleared by its owner before it goes
};

}  // namespace app::views
