/*
 * Shows a counter with clip names and passes the operator's choices to a controller. Data comes in
 * through the setters, which write straight to the widgets, and goes out through pop-up, button
 * and window events. The counter's font is fitted again when its text changes length or its label
 * is resized, both ending in timeCountSizeDidChange(). Moves and resizes are gathered behind one
 * timer. While normalFrame_ is set, frame() answers with that stored frame instead of the live
 * one.
 */
#include "app/views/countdown/CountDownWindow.h"

#include <utility>

#include <QCloseEvent>
#include <QComboBox>
#include <QIcon>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>

#include "app/views/playlist/PlaylistRowPaintData.h"
#include "platform/application/Bundle.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/Files.h"
#include "ui_CountDownWindow.h"

namespace app::views {
namespace {

// The position plus one is the tag stored with each pop-up entry and sent to the controller: "Clip
// Remaining" is 1 and "Media Timecode" is 7. Reordering the titles changes what a tag shows.
constexpr const char* kTimeCountTypeTitles[] = {"Clip Remaining", "Clip Elapsed", "Block Remaining", "Block Elapsed",
                                                "Local Clock",    "Node Clock",   "Media Timecode"};
constexpr std::size_t kLargestImageFile = 1 << 20;

QColor colourOf(countdown::TimeCountColour colour) {
  QColor result;
  switch (colour) {
    case countdown::TimeCountColour::Red:
      result = QColor(255, 38, 0);
      break;
    case countdown::TimeCountColour::Orange:
      result = QColor(255, 147, 0);
      break;
    case countdown::TimeCountColour::Green:
      result = QColor(0, 249, 0);
      break;
    case countdown::TimeCountColour::White:
      result = QColor(Qt::white);
      break;
  }
  result.setAlphaF(countdown::kTimeCountAlpha);
  return result;
}

// A button image of the application's resources; none when it cannot be read.
QIcon resourceIcon(const std::string& fileName) {
  const std::filesystem::path name(fileName);
  // extension() keeps its dot, so substr(1) turns ".tiff" into "tiff". The name must have an
  // extension, since substr(1) on an empty string throws.
  const auto path = platform::Bundle::main()->pathForResource(name.stem().string(), name.extension().string().substr(1));
  if (!path) return {};
  const auto bytes = platform::readFile(*path, kLargestImageFile);
  if (!bytes.ok()) return {};
  const auto image = nodes::imageFromTiffData(platform::Data(bytes->begin(), bytes->end()));
  if (!image.ok()) return {};
  return QIcon(QPixmap::fromImage(imageFromRGBA(*image)));
}

// Starts from the label's own palette so that its other colour roles stay as they are.
void setTextColour(QLabel& label, const QColor& colour) {
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, colour);
  label.setPalette(palette);
}

}  // namespace

CountDownWindow::CountDownWindow(countdown::CountDownWindowController& controller)
    : controller_(controller), ui_(std::make_unique<Ui::CountDownWindow>()) {
  ui_->setupUi(this);
  // Closing only hides the window; its owner deletes it, so Qt must not.
  setAttribute(Qt::WA_DeleteOnClose, false);
  menuBar_ = new QMenuBar(this);
  ui_->mainLayout->setMenuBar(menuBar_);
  for (QLabel* name : {ui_->currentClipDisplayNameField, ui_->nextClipDisplayNameField, ui_->nextClipLabel}) {
    setTextColour(*name, QColor(Qt::white));
    QFont font = name->font();
    font.setPointSize(18);
    name->setFont(font);
  }
  setTextColour(*ui_->timeCountField, QColor(Qt::white));
  QFont counter("Monospace");
  counter.setStyleHint(QFont::Monospace);
  counter.setBold(true);
  ui_->timeCountField->setFont(counter);
  // The layout can resize the label without a change of text, and eventFilter() refits the font
  // then.
  ui_->timeCountField->installEventFilter(this);
  for (std::int32_t tag = 1; tag <= static_cast<std::int32_t>(std::size(kTimeCountTypeTitles)); ++tag) {
    ui_->timeCountTypePopUp->addItem(tr(kTimeCountTypeTitles[tag - 1]), tag);
  }
  ui_->toggleFullScreenButton->setIcon(resourceIcon(countdown::kEnterFullScreenImage));
  ui_->toggleFullScreenButton->setShortcut(QKeySequence::FullScreen);

  // activated is emitted for the operator's choice and not for setCurrentIndex(), so
  // selectTimeCountType() and setNodeList() do not echo back to the controller. The focus then
  // leaves the pop-up, so later keys do not change its choice.
  connect(ui_->timeCountTypePopUp, &QComboBox::activated, this, [this](int index) {
    controller_.timeCountTypePopUpPushed(ui_->timeCountTypePopUp->itemData(index).toInt());
    ui_->timeCountView->setFocus();
  });
  // The index is a row of the list given to setNodeList(), separators included.
  connect(ui_->nodeListPopUp, &QComboBox::activated, this, [this](int index) {
    if (index >= 0) controller_.nodeListPopUpPushed(static_cast<std::size_t>(index));
    ui_->timeCountView->setFocus();
  });
  connect(ui_->toggleFullScreenButton, &QToolButton::clicked, this, [this] { controller_.toogleFullScreen(); });
}

// Defined here because unique_ptr needs the complete Ui::CountDownWindow to delete it, and the
// header only declares that type.
CountDownWindow::~CountDownWindow() = default;

void CountDownWindow::setTimeCount(const countdown::TimeCountDisplay& display) {
  const QString text = QString::fromStdString(display.text);
  // The font is fitted again only when the number of characters changes. In a monospaced font
  // "00:10:00" and "00:09:59" take the same room, so a running counter keeps its size and skips
  // the measuring.
  const bool sameLength = text.size() == ui_->timeCountField->text().size();
  ui_->timeCountField->setText(text);
  setTextColour(*ui_->timeCountField, colourOf(display.colour));
  if (!sameLength) timeCountSizeDidChange();
}

void CountDownWindow::setClipNames(const std::string& current, const std::string& next) {
  ui_->currentClipDisplayNameField->setText(QString::fromStdString(current));
  ui_->nextClipDisplayNameField->setText(QString::fromStdString(next));
}

// Rebuilds the pop-up from nothing. A separator takes a row of its own, so rows match positions in
// items: for node, separator, node, the last one is selected with 2.
void CountDownWindow::setNodeList(const std::vector<countdown::NodeListItem>& items, std::size_t selected) {
  QComboBox& popUp = *ui_->nodeListPopUp;
  popUp.clear();
  for (const countdown::NodeListItem& item : items) {
    if (item.isSeparator) {
      popUp.insertSeparator(popUp.count());
      continue;
    }
    popUp.addItem(QString::fromStdString(item.title),
                  item.nodeUniqueID ? QVariant(QString::fromStdString(*item.nodeUniqueID)) : QVariant());
  }
  popUp.setCurrentIndex(static_cast<int>(selected));
}

void CountDownWindow::selectTimeCountType(std::int32_t type) {
  // findData() gives -1 for a type that has no entry, and the selection then stays.
  const int index = ui_->timeCountTypePopUp->findData(type);
  if (index >= 0) ui_->timeCountTypePopUp->setCurrentIndex(index);
}

WindowFrame CountDownWindow::frame() const {
  // A full-screen window is saved with the frame it goes back to.
  if (normalFrame_) return *normalFrame_;
  // The position includes the window's frame and the size leaves it out, which is what move() and
  // resize() in setFrame() expect.
  const QPoint corner = frameGeometry().topLeft();
  return {corner.x(), corner.y(), width(), height()};
}

// A frame that touches some screen is used as it is, even if partly outside. Otherwise it is cut
// to the primary screen's available area and put at its corner: 2400 by 900 at (3000, 100), with
// one screen offering 1920 by 1040 at (0, 0), becomes 1920 by 900 at (0, 0).
void CountDownWindow::setFrame(const WindowFrame& frame) {
  QRect wanted(static_cast<int>(frame.x), static_cast<int>(frame.y), static_cast<int>(frame.w),
               static_cast<int>(frame.h));
  bool onScreen = false;
  for (const QScreen* screen : QGuiApplication::screens()) onScreen = onScreen || screen->geometry().intersects(wanted);
  if (!onScreen) {
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
      const QRect area = primary->availableGeometry();
      wanted.setSize(wanted.size().boundedTo(area.size()));
      wanted.moveTopLeft(area.topLeft());
    }
  }
  resize(wanted.size());
  move(wanted.topLeft());
}

void CountDownWindow::setFullScreen(bool fullScreen, const std::string& buttonImage) {
  // The pop-ups move down in full screen, clear of the screen's edge.
  ui_->mainLayout->setContentsMargins(0, fullScreen ? countdown::kTopViewFullScreenShift : 0, 0, 0);
  ui_->toggleFullScreenButton->setIcon(resourceIcon(buttonImage));
  if (fullScreen) {
    // Must be taken before the geometry changes below. A repeated call keeps the frame already
    // held, not the full-screen one.
    if (!normalFrame_) normalFrame_ = frame();
    // Without a window manager to honour the request, the window covers its screen itself.
    if (const QScreen* own = screen()) setGeometry(own->geometry());
    showFullScreen();
  } else {
    showNormal();
    // exchange() empties normalFrame_ before setFrame() runs, so frame() reports the live window
    // again from then on. If no frame was stored, there is nothing to restore.
    if (normalFrame_) setFrame(*std::exchange(normalFrame_, std::nullopt));
  }
  raise();
  activateWindow();
}

void CountDownWindow::timeCountSizeDidChange() {
  QLabel& field = *ui_->timeCountField;
  const QString text = field.text();
  QFont font = field.font();
  // The callback measures the current text in this font at the pixel size it is given, so the fit
  // follows the real font metrics.
  timeCountSize_ = countdown::timeCountSize(field.width(), field.height(), [&](int size) {
    font.setPixelSize(size);
    const QFontMetricsF metrics(font);
    return countdown::TextSize{metrics.horizontalAdvance(text), metrics.height()};
  });
  // Qt refuses a pixel size of zero or less, so the font gets at least 1 while timeCountSize_
  // keeps the computed value.
  font.setPixelSize(std::max(1, timeCountSize_));
  field.setFont(font);
}

void CountDownWindow::show() {
  // The qualified call is needed: a plain show() would call this method again.
  QWidget::show();
  raise();
  activateWindow();
  ui_->timeCountView->setFocus();
}

void CountDownWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  frameChanged(false);
}

void CountDownWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  frameChanged(true);
}

bool CountDownWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_->timeCountField && event->type() == QEvent::Resize) timeCountSizeDidChange();
  return QWidget::eventFilter(watched, event);
}

// Ignores changes made while the window is hidden, such as a frame set before it is shown. Each
// later event puts a new timer in frameSettle_, and a resize is remembered across the moves that
// follow: a resize at 0 ms and a move at 100 ms are reported as windowDidResize().
void CountDownWindow::frameChanged(bool resized) {
  if (!isVisible()) return;
  frameResized_ = frameResized_ || resized;
  frameSettle_ = platform::Timer::scheduled(platform::DispatchQueue::main(), kFrameSettleDelay,
                                            platform::Timer::Mode::OneShot, [this] {
                                              // Clears the flag as it is read, so the next plain
                                              // move is not reported as a resize.
                                              const bool wasResized = std::exchange(frameResized_, false);
                                              if (wasResized) {
                                                controller_.windowDidResize();
                                              } else {
                                                controller_.windowDidMove();
                                              }
                                            });
}

void CountDownWindow::closeEvent(QCloseEvent* event) {
  // The pending timer is dropped first, so that no settled move or resize is reported after
  // windowWillClose().
  frameSettle_.reset();
  controller_.windowWillClose();
  QWidget::closeEvent(event);
}

}  // namespace app::views
