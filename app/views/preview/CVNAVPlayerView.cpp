/*
 * Plays one local file through Qt Multimedia and turns the player's signals into delegate calls.
 * setItemURL resets the state for the file, keeps the completion handler and sets the source; when
 * the player reports the media loaded or invalid, loaded() reads the metadata and runs that
 * handler. The play, pause and seek methods only command the player, and the delegate hears of the
 * result through the connections made in the constructor. While playing, a timer polls the
 * position; otherwise the player's own position signal reports it.
 */
#include "app/views/preview/CVNAVPlayerView.h"

#include <QAudioOutput>
#include <QDebug>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QResizeEvent>
#include <QUrl>
#include <QVideoWidget>
#include <cmath>

namespace app::views {

namespace pm = platform::media;

namespace {

// Qt Multimedia decodes with FFmpeg's libraries, as the rest of the system
// does, unless the environment names another backend; it reads the choice
// once, when the first player is made.
void chooseFFmpegBackend() {
  // A function-local static is initialised once per process, so later views leave the environment
  // as it is.
  static const bool chosen = [] {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    return true;
  }();
  (void)chosen;
}

}  // namespace

CVNAVPlayerView::CVNAVPlayerView(QWidget* parent) : QWidget(parent) {
  // Has to come before the QMediaPlayer below is made, or the choice would be read too early.
  chooseFFmpegBackend();
  setObjectName("platformPlayerView");
  frameBackground_ = new QWidget(this);
  frameBackground_->setObjectName("frameBackground");
  frameBackground_->setAutoFillBackground(true);
  QPalette white = frameBackground_->palette();
  white.setColor(QPalette::Window, Qt::white);
  frameBackground_->setPalette(white);
  video_ = new QVideoWidget(this);
  player_ = new QMediaPlayer(this);
  audioOutput_ = new QAudioOutput(this);
  player_->setAudioOutput(audioOutput_);
  player_->setVideoOutput(video_);

  // Other statuses, such as loading or buffering, are passed over; both outcomes go through
  // loaded() so the waiting handler runs either way.
  connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::LoadedMedia) loaded(true);
    if (status == QMediaPlayer::InvalidMedia) loaded(false);
  });
  connect(player_, &QMediaPlayer::durationChanged, this, [this](qint64 milliseconds) {
    // A missing or unknown duration counts as none.
    if (delegate_) delegate_->playerViewDurationDidChange(*this, milliseconds > 0 ? milliseconds / 1000.0 : 0.0);
  });
  // Paused and stopped both count as not playing. The last position goes out before the status
  // change, so the delegate already knows where the player came to rest.
  connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
    const bool playing = state == QMediaPlayer::PlayingState;
    if (playing) {
      positionTimer_.start();
    } else {
      positionTimer_.stop();
      reportPosition();
    }
    if (delegate_) {
      delegate_->playerViewStatusChanged(*this, playing ? media::CVNPlayerViewDelegate::kPlaying
                                                        : media::CVNPlayerViewDelegate::kPaused);
    }
  });
  // A seek moves the position without playing: it is reported too.
  connect(player_, &QMediaPlayer::positionChanged, this, [this] {
    // During playback the timer does the reporting, so the signal is ignored to keep the two from
    // overlapping.
    if (player_->playbackState() != QMediaPlayer::PlayingState) reportPosition();
  });
  // The integer division 1000 / 60 gives 16 ms.
  positionTimer_.setInterval(kPositionIntervalMs);
  connect(&positionTimer_, &QTimer::timeout, this, &CVNAVPlayerView::reportPosition);
  resizeColoredBackgroundLayer();
}

CVNAVPlayerView::~CVNAVPlayerView() {
  // Each delegate call in this class checks for null first, so nothing more is reported from here
  // on.
  delegate_ = nullptr;
  positionTimer_.stop();
}

// The start position is not used. The state and the handler are set before setSource, because the
// player may report on the new file from then on.
void CVNAVPlayerView::setItemURL(const std::string& path, double /*startPosition*/, CompletionHandler handler) {
  assetURL_ = path;
  isPlayable_ = false;
  frameDuration_ = pm::MediaTime::invalid();
  pendingLoad_ = std::move(handler);
  // No real position is -1, so the first report for the new file goes out even at 0.
  lastReportedPositionMs_ = -1;
  player_->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void CVNAVPlayerView::loaded(bool playable) {
  isPlayable_ = playable;
  const QString url = QUrl::fromLocalFile(QString::fromStdString(assetURL_)).toString();
  qInfo().noquote() << QStringLiteral("asset %1 is %2playable").arg(url, playable ? QString() : QStringLiteral(" NOT "));
  const QMediaMetaData metadata = player_->metaData();
  const double framesPerSecond = metadata.value(QMediaMetaData::VideoFrameRate).toDouble();
  if (framesPerSecond > 0 && std::isfinite(framesPerSecond)) {
    // At 25 frames a second, 1 / 25 = 0.04 s, or 24000 units of 1/600000 s. Without a usable rate
    // the duration stays invalid, as setItemURL left it.
    frameDuration_ = pm::MediaTime::makeWithSeconds(1.0 / framesPerSecond, 600000);
  }
  const QSize resolution = metadata.value(QMediaMetaData::Resolution).toSize();
  // Without a resolution the former aspect stays in force.
  if (resolution.width() > 0 && resolution.height() > 0) {
    movieAspectRatio_ = QSizeF(resolution);
    resizeColoredBackgroundLayer();
  }
  // The member is emptied before the call, so a repeated status cannot run the handler twice, and
  // a handler that calls setItemURL keeps its new one.
  if (auto handler = std::exchange(pendingLoad_, nullptr)) handler();
}

double CVNAVPlayerView::itemDuration() const { return std::max<qint64>(player_->duration(), 0) / 1000.0; }

void CVNAVPlayerView::togglePlayPause() {
  if (player_->playbackState() == QMediaPlayer::PlayingState) {
    player_->pause();
  } else {
    // Resumes at the last rate given to setRate that was not a pause.
    player_->setPlaybackRate(rate_);
    player_->play();
  }
}

pm::MediaTime CVNAVPlayerView::currentTime() const { return pm::MediaTime::make(player_->position(), 1000); }

void CVNAVPlayerView::setVolume(double volume) { audioOutput_->setVolume(static_cast<float>(volume)); }

void CVNAVPlayerView::seekToTime(double seconds, bool /*precisely*/, bool /*backwards*/) {
  // Always exact, and never left running.
  player_->pause();
  // Negative times become 0 and the rest round to the nearest millisecond: 2.0006 s becomes 2001.
  player_->setPosition(static_cast<qint64>(std::llround(std::max(seconds, 0.0) * 1000)));
}

float CVNAVPlayerView::rate() const {
  return player_->playbackState() == QMediaPlayer::PlayingState ? static_cast<float>(player_->playbackRate()) : 0.0f;
}

void CVNAVPlayerView::setRate(float rate) {
  // A rate this near zero pauses and leaves rate_ alone, so togglePlayPause can return to the
  // earlier speed.
  if (std::abs(rate) <= 1.1920929e-7f) {
    player_->pause();
    return;
  }
  rate_ = rate;
  player_->setPlaybackRate(rate);
  player_->play();
}

void CVNAVPlayerView::setZiraSourceName(const std::string& /*name*/, CompletionHandler handler) {
  // Live sources play through the session view only.
  if (handler) handler();
}

void CVNAVPlayerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  video_->setGeometry(rect());
  resizeColoredBackgroundLayer();
}

void CVNAVPlayerView::mousePressEvent(QMouseEvent* event) {
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  QWidget::mousePressEvent(event);
}

// Fits the aspect inside the view and centres it: 4 x 3 in a 640 x 360 view scales to 480 x 360 at
// x = 80, y = 0. Lowering it keeps the white frame under the video widget.
void CVNAVPlayerView::resizeColoredBackgroundLayer() {
  QSizeF fitted = movieAspectRatio_;
  fitted.scale(QSizeF(size()), Qt::KeepAspectRatio);
  const QPointF origin((width() - fitted.width()) / 2, (height() - fitted.height()) / 2);
  frameBackground_->setGeometry(QRectF(origin, fitted).toRect());
  frameBackground_->lower();
}

void CVNAVPlayerView::reportPosition() {
  const qint64 position = player_->position();
  // The timer and the position signal can both bring the same position; it is told only once.
  if (position == lastReportedPositionMs_) return;
  lastReportedPositionMs_ = position;
  if (delegate_) delegate_->playerViewPositionChanged(*this, pm::MediaTime::make(position, 1000));
}

}  // namespace app::views
