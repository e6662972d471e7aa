/*
 * Builds the playlist window and connects its controls to the controller in both directions. User
 * actions go out through small handlers that test controller_ first, so they do nothing once
 * detachController() has run. State comes back through showState(), which compares it with shown_,
 * the last state shown, to skip costly or disruptive updates. placeNodeControls() is the single
 * place that positions the node controls, whether after a state change, a resize or at
 * construction.
 */
#include "app/views/playlist/PlaylistWindow.h"

#include <algorithm>

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QStyle>
#include <QTimeEdit>
#include <QUrl>
#include <QVBoxLayout>

#include "app/playlist/PlaylistWindowController.h"
#include "app/playlist/PlaylistWindowLayout.h"
#include "app/views/common/ScreenFit.h"
#include "app/views/common/ViewCategory.h"
#include "app/views/playlist/DraggableTableView.h"
#include "app/views/playlist/KeyboardAwareWindow.h"
#include "app/views/playlist/NodePasswordPanel.h"
#include "app/views/playlist/PatternView.h"
#include "app/views/playlist/PlaybackProgressView.h"
#include "ui_PlaylistWindow.h"

namespace app::views {
namespace {

constexpr int kLayoutAnimationMilliseconds = 250;
// A stored frame this narrow is none (a document saved without a window).
constexpr double kSmallestSavedFrameWidth = 10.0;

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The counter text with its leading characters drawn faint.
QString counterHtml(const CounterText& counter) {
  const QString text = qt(counter.text);
  // Held to the text's length, so a larger count dims it all. With "00:01:25" and 4 dimmed
  // characters, "00:0" is faint and "1:25" is drawn in full.
  const auto dimmed = static_cast<qsizetype>(std::min<std::size_t>(counter.dimmedCharacters, text.size()));
  return QStringLiteral("<span style=\"color: rgba(102,102,102,0.1)\">%1</span>"
                        "<span style=\"color: rgb(102,102,102)\">%2</span>")
      .arg(text.left(dimmed).toHtmlEscaped(), text.mid(dimmed).toHtmlEscaped());
}

LayoutRect layoutRect(const QRect& r) { return LayoutRect{double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }
QRect qtRect(const LayoutRect& r) {
  return QRect(qRound(r.x), qRound(r.y), qRound(r.width), qRound(r.height));
}

}  // namespace

PlaylistWindow::PlaylistWindow(PlaylistWindowController& controller, QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::PlaylistWindow>()),
      controller_(&controller),
      table_(nullptr),
      menuBar_(nullptr),
      keys_(nullptr),
      passwordPanel_(nullptr) {
  // Creates the widgets that ui_ points to; everything below uses them, so it has to come first.
  ui_->setupUi(this);
  menuBar_ = new QMenuBar(this);
  menuBar_->setObjectName("menuBar");
  ui_->mainLayout->setMenuBar(menuBar_);
  // Returns true for a key only while a controller is there to receive it.
  keys_ = new KeyboardAwareWindow(*this, [this](const PlaylistKey& key) {
    if (!controller_) return false;
    controller_->keyDown(key);
    return true;
  });
  auto* background = new PatternView(this);
  background->setObjectName("patternView");
  table_ = new DraggableTableView(controller, background);
  table_->setObjectName("tableView");
  fillInSuperView(*table_);
  ui_->tableLayout->addWidget(background);
  // The panel calls back through the window instead of holding the controller, so its buttons do
  // nothing after a detach.
  passwordPanel_ = new NodePasswordPanel(
      [this](const PlaylistNodeSelection::Passwords& passwords) {
        if (controller_) controller_->nodePasswordsOKButtonPushed(passwords);
      },
      [this] {
        if (controller_) controller_->passwordRequestDismissed();
      },
      this);

  // Digits of equal width keep the counters from shifting sideways as they run.
  const QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  for (QLabel* field : {ui_->itemElapsedTimeTextField, ui_->itemRemainingTimeTextField, ui_->itemTotalTimeTextField,
                        ui_->playlistElapsedTimeTextField, ui_->playlistRemainingTimeTextField,
                        ui_->playlistTotalTimeTextField}) {
    field->setFont(digits);
  }
  QFont big = digits;
  big.setPointSizeF(digits.pointSizeF() * 2.0);
  ui_->elapsedBigTextField->setFont(big);
  ui_->remainingBigTextField->setFont(big);
  const std::pair<QToolButton*, QStyle::StandardPixmap> transportIcons[] = {
      {ui_->skipToPreviousButton, QStyle::SP_MediaSkipBackward}, {ui_->stopButton, QStyle::SP_MediaStop},
      {ui_->pauseButton, QStyle::SP_MediaPause},                  {ui_->playButton, QStyle::SP_MediaPlay},
      {ui_->skipToNextButton, QStyle::SP_MediaSkipForward}};
  for (const auto& [button, icon] : transportIcons) button->setIcon(style()->standardIcon(icon));
  ui_->itemProgressView->setColorScheme(PlaybackProgressView::kClipColorScheme);
  ui_->playlistProgressView->setColorScheme(PlaybackProgressView::kBlockColorScheme);
  // Only the clip's bar gets a delegate, so a mouse position on the block's bar is reported to
  // nobody.
  ui_->itemProgressView->setDelegate(&controller);
  connectControls();
  // Done once the widgets, the table and the panel exist, because from here on the controller can
  // call into this view.
  controller.setView(this);
  // Takes AB roll from the controller, since shown_ still holds default values until the first
  // showState().
  placeNodeControls(controller.viewState().abRollOn, false);
  // The frame the playlist was saved with, when it still lies on a screen.
  setWindowKind(*this, app::shell::FirstWindow::PlaylistWindow);
  const nodes::WindowFrame saved = controller.document()->windowFrame();
  if (saved.width > kSmallestSavedFrameWidth) {
    setGeometry(qRound(saved.originX), qRound(saved.originY), qRound(saved.width), qRound(saved.height));
  } else {
    placeWithoutSavedFrame(*this);
  }
  // Applied to both cases, so a frame saved on a screen that is no longer connected is corrected
  // too.
  keepOnScreen(*this);
}

PlaylistWindow::~PlaylistWindow() { detachController(); }

// Clears the pointers others hold to this window or its controller before dropping its own, which
// the calls above still need. A second call returns at once, so the destructor can follow an
// earlier explicit detach.
void PlaylistWindow::detachController() {
  if (!controller_) return;
  ui_->itemProgressView->setDelegate(nullptr);
  controller_->setView(nullptr);
  controller_ = nullptr;
}

PlaybackProgressView* PlaylistWindow::itemProgressView() const { return ui_->itemProgressView; }
PlaybackProgressView* PlaylistWindow::playlistProgressView() const { return ui_->playlistProgressView; }

void PlaylistWindow::connectControls() {
  // The controller is looked up at the click and not captured, which is what makes a click after a
  // detach harmless. The method pointer is captured by value, as the local lambda is gone by then.
  const auto forward = [this](QAbstractButton* button, void (PlaylistWindowController::*action)()) {
    connect(button, &QAbstractButton::clicked, this, [this, action] {
      if (controller_) (controller_->*action)();
    });
  };
  forward(ui_->skipToPreviousButton, &PlaylistWindowController::skipToPreviousButtonPushed);
  forward(ui_->stopButton, &PlaylistWindowController::stopButtonPushed);
  forward(ui_->pauseButton, &PlaylistWindowController::pauseButtonPushed);
  forward(ui_->cueTransportButton, &PlaylistWindowController::cueButtonPushed);
  forward(ui_->playButton, &PlaylistWindowController::playButtonPushed);
  forward(ui_->skipToNextButton, &PlaylistWindowController::skipToNextButtonPushed);
  for (QToolButton* button : {ui_->skipToPreviousButton, ui_->stopButton, ui_->pauseButton, ui_->cueTransportButton,
                               ui_->playButton, ui_->skipToNextButton}) {
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(button, &QWidget::customContextMenuRequested, this, [this, button](const QPoint& at) {
      // Asked at each right click, so the menu follows the controller's current answer.
      if (!controller_ || !controller_->contextualMenuForButton()) return;
      auto* menu = new QMenu(this);
      // popup() returns immediately and nobody keeps the menu, so it deletes itself when closed.
      menu->setAttribute(Qt::WA_DeleteOnClose);
      connect(menu->addAction(tr("Enable Redundant Mode")), &QAction::triggered, this, [this] {
        if (controller_) controller_->enableSlaveMode();
      });
      menu->popup(button->mapToGlobal(at));
    });
  }
  forward(ui_->padLockButton, &PlaylistWindowController::padLockButtonPushed);
  forward(ui_->padUnlockButton, &PlaylistWindowController::padUnlockButtonPushed);

  const auto toggle = [this](QAbstractButton* button, void (PlaylistWindowController::*action)(bool)) {
    // Passes on the new checked state. clicked comes from the user only, not from setChecked(), so
    // the state written by showNodeControls() is not sent back to the controller as a command.
    connect(button, &QAbstractButton::clicked, this, [this, action](bool on) {
      if (controller_) (controller_->*action)(on);
    });
  };
  toggle(ui_->chainButton, &PlaylistWindowController::chainButtonPushed);
  toggle(ui_->loopButton, &PlaylistWindowController::loopButtonPushed);
  toggle(ui_->cueButton, &PlaylistWindowController::cueModeButtonPushed);
  toggle(ui_->ABRollButton, &PlaylistWindowController::ABRollButtonPushed);
  toggle(ui_->showThumbnailsBox, &PlaylistWindowController::showThumbnailsPushed);

  for (NodePopUpButton* popUp : {ui_->nodeAPopUpButton, ui_->nodeBPopUpButton}) {
    popUp->setWillPopUpHandler([this] {
      if (controller_) controller_->populateNodePopUpButton();
    });
  }
  // activated fires only when the user picks an entry, so filling the list from code is not taken
  // for a choice. The index is tested before the cast, which would turn -1 into a huge number.
  connect(ui_->nodeAPopUpButton, &QComboBox::activated, this, [this](int index) {
    if (controller_ && index >= 0) controller_->nodeAPopUpButtonPushed(static_cast<std::size_t>(index));
  });
  connect(ui_->nodeBPopUpButton, &QComboBox::activated, this, [this](int index) {
    if (controller_ && index >= 0) controller_->nodeBPopUpButtonPushed(static_cast<std::size_t>(index));
  });
}

// Texts, buttons and progress are written on every call; the table reload, the password panel and
// the placing of the node controls run only on a difference from shown_. The first call has
// nothing to compare with, so shownOnce_ forces the reload and the row height.
void PlaylistWindow::showState(const PlaylistViewState& state) {
  // Qt replaces "[*]" with its mark for unsaved changes, or with nothing, according to
  // setWindowModified().
  setWindowTitle(qt(state.title) + QStringLiteral("[*]"));
  setWindowModified(state.edited);
  if (!shownOnce_ || state.rows != shown_.rows) table_->reloadData();
  if (!shownOnce_ || state.showThumbnails != shown_.showThumbnails) {
    ui_->showThumbnailsBox->setChecked(state.showThumbnails);
    table_->updateRowHeight();
  }
  table_->viewport()->update();
  // Comes after the reload and the new row height, because the scroll position depends on both.
  if (state.rowToCentre) table_->scrollClipToCenter(*state.rowToCentre);

  showNodeControls(state);
  ui_->clipCountTextField->setText(qt(state.clipCountText));

  ui_->itemElapsedTimeTextField->setText(qt(state.itemElapsed));
  ui_->itemRemainingTimeTextField->setText(qt(state.itemRemaining));
  ui_->itemTotalTimeTextField->setText(qt(state.itemTotal));
  ui_->playlistElapsedTimeTextField->setText(qt(state.playlistElapsed));
  ui_->playlistRemainingTimeTextField->setText(qt(state.playlistRemaining));
  ui_->playlistTotalTimeTextField->setText(qt(state.playlistTotal));
  ui_->elapsedBigTextField->setText(counterHtml(state.bigElapsed));
  ui_->remainingBigTextField->setText(counterHtml(state.bigRemaining));
  ui_->itemProgressView->setDoubleValue(state.itemProgress);
  ui_->playlistProgressView->setDoubleValue(state.playlistProgress);

  // Acts on a change only, so frequent state updates do not present the panel again while someone
  // is typing in it.
  if (state.passwordPanel != shown_.passwordPanel) {
    if (state.passwordPanel.request == PasswordRequest::None) {
      passwordPanel_->hide();
    } else {
      passwordPanel_->present(state.passwordPanel, *this);
    }
  }
  // Compared before shown_ is overwritten below. The first state never counts as a layout change,
  // since the constructor has already placed the controls.
  const bool layoutChanged = shownOnce_ && state.abRollOn != shown_.abRollOn;
  // Measured after showNodeControls() has put the new names into the pop-ups; earlier, these would
  // be the widths of the old selection.
  const NodePopUpWidthsWanted wanted{double(ui_->nodeAPopUpButton->widthForSelectedName()),
                                     double(ui_->nodeBPopUpButton->widthForSelectedName())};
  const bool namesChanged = wanted.nodeA != popUpWidthsWanted_.nodeA || wanted.nodeB != popUpWidthsWanted_.nodeB;
  popUpWidthsWanted_ = wanted;
  shown_ = state;
  shownOnce_ = true;
  // Only an AB roll switch in a visible window slides. If just a name changes, say from a wanted
  // width of 120 to 150, the controls jump to their new places.
  if (layoutChanged || namesChanged) placeNodeControls(state.abRollOn, layoutChanged && isVisible());
}

void PlaylistWindow::showNodeControls(const PlaylistViewState& state) {
  ui_->playbackControlSegmentedControl->setEnabled(state.transportEnabled);
  ui_->padLockButton->setEnabled(state.padLockEnabled);
  ui_->padUnlockButton->setEnabled(state.padUnlockEnabled);
  for (QToolButton* button : {ui_->chainButton, ui_->loopButton, ui_->cueButton}) button->setEnabled(state.settingsEnabled);
  ui_->chainButton->setChecked(state.chainOn);
  ui_->loopButton->setChecked(state.loopOn);
  ui_->cueButton->setChecked(state.cueModeOn);
  ui_->ABRollButton->setChecked(state.abRollOn);
  // Follows the node selectors' flag, unlike the three mode buttons, which follow settingsEnabled.
  ui_->ABRollButton->setEnabled(state.nodeSelectorsEnabled);
  ui_->nodeAPopUpButton->showItems(state.nodeMenus.a, state.nodeMenus.selectedA);
  ui_->nodeBPopUpButton->showItems(state.nodeMenus.b, state.nodeMenus.selectedB);
  ui_->nodeAPopUpButton->setEnabled(state.nodeSelectorsEnabled);
  ui_->nodeBPopUpButton->setEnabled(state.nodeSelectorsEnabled);
  ui_->nodeAPopUpField->setText(qt(state.nodeAPopUpFieldTitle));
  ui_->nodeBPopUpField->setText(qt(state.nodeBPopUpFieldTitle));
}

// The pop-ups' labels travel with them.
void PlaylistWindow::placeNodeControls(bool abRoll, bool animated) {
  // The layout starts from the widgets' present geometry and gets the bar's width and the wanted
  // pop-up widths; what comes back are the target frames.
  PlaylistNodeControlsFrames frames{layoutRect(ui_->nodeAPopUpButton->geometry()),
                                    layoutRect(ui_->pbControlView->geometry()),
                                    layoutRect(ui_->optionsContentView->geometry()),
                                    layoutRect(ui_->nodeBPopUpButton->geometry()), abRoll};
  frames = layoutNodeControls(frames, ui_->nodeControlsBar->width(), abRoll, popUpWidthsWanted_);
  ui_->nodeBPopUpField->setVisible(frames.nodeBFieldShown);
  const std::pair<QWidget*, LayoutRect> targets[] = {{ui_->nodeAPopUpButton, frames.nodeAPopUp},
                                                     {ui_->pbControlView, frames.pbControlView},
                                                     {ui_->optionsContentView, frames.optionsContentView},
                                                     {ui_->nodeBPopUpButton, frames.nodeBPopUp}};
  auto* group = animated ? new QParallelAnimationGroup(this) : nullptr;
  for (const auto& [widget, rect] : targets) {
    if (group) {
      auto* move = new QPropertyAnimation(widget, "geometry", group);
      move->setDuration(kLayoutAnimationMilliseconds);
      // No start value is given, so the slide begins wherever the widget is when the animation
      // starts.
      move->setEndValue(qtRect(rect));
      group->addAnimation(move);
    } else {
      widget->setGeometry(qtRect(rect));
    }
  }
  // The group frees itself and its child animations when it ends, so no pointer to it is kept.
  if (group) group->start(QAbstractAnimation::DeleteWhenStopped);
  const auto placeField = [](QWidget* field, const LayoutRect& popUp) {
    // Only x and width follow the pop-up; the label keeps its own height and vertical place.
    field->setGeometry(qRound(popUp.x), field->y(), qRound(popUp.width), field->height());
  };
  placeField(ui_->nodeAPopUpField, frames.nodeAPopUp);
  placeField(ui_->nodeBPopUpField, frames.nodeBPopUp);
}

void PlaylistWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Never animated, because resize events arrive in quick succession while an edge is dragged.
  placeNodeControls(shown_.abRollOn, false);
}

void PlaylistWindow::setCurrentDocumentQuery(std::function<bool()> query) {
  if (controller_) controller_->setCurrentDocumentQuery(std::move(query));
}

void PlaylistWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Qt sends this event both when the window gains and when it loses activation; only the gain
  // goes further.
  if (event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
  if (becameKey_) becameKey_();
  if (controller_) controller_->windowDidBecomeKey();
}

void PlaylistWindow::revealClipsInMediaBrowser(const std::vector<std::string>& clipUniqueIDs) {
  if (mediaBrowserRevealer_) mediaBrowserRevealer_(clipUniqueIDs);
}

void PlaylistWindow::revealInFileManager(const std::filesystem::path& path) {
  std::error_code error;
  // The overload with an error code returns false for a missing path instead of throwing, and the
  // parent folder is opened. So "/clips/a.mov" opens "/clips", and "/clips" opens itself.
  const std::filesystem::path folder = std::filesystem::is_directory(path, error) ? path : path.parent_path();
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

// The start time of the last clicked row, to the second.
void PlaylistWindow::askAbsoluteStartTime(double currentStartTimeInSeconds) {
  auto* panel = new QDialog(this);
  panel->setObjectName("absoluteStartTimeWindow");
  panel->setWindowTitle(tr("Absolute Start Time"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  auto* field = new QTimeEdit(panel);
  field->setObjectName("absoluteStartTimeField");
  field->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  // Seconds since midnight with the fraction cut off: 3725.8 shows as 01:02:05. QTime wraps at 24
  // hours, so 90000 shows as 01:00:00.
  field->setTime(QTime(0, 0).addSecs(static_cast<int>(currentStartTimeInSeconds)));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, panel);
  auto* layout = new QVBoxLayout(panel);
  layout->addWidget(field);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, panel, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, panel, &QDialog::reject);
  // Runs for OK only, so Cancel leaves the start time alone. The field is turned back into seconds
  // since midnight: 01:02:05 gives 3725.
  connect(panel, &QDialog::accepted, this, [this, field] {
    if (controller_) controller_->setAbsoluteStartTimeOfLastClickedRow(QTime(0, 0).secsTo(field->time()));
  });
  // open() returns at once and the answer arrives through the signal, so the panel lives on the
  // heap and deletes itself on closing.
  panel->open();
}

std::optional<nodes::WindowFrame> PlaylistWindow::windowFrame() const {
  // A hidden window reports no frame at all, which callers have to tell apart from a frame at
  // zero.
  if (!isVisible()) return std::nullopt;
  // The window's own area, as it is applied when the playlist opens again.
  const QRect frame = geometry();
  return nodes::WindowFrame{static_cast<double>(frame.x()), static_cast<double>(frame.y()),
                            static_cast<double>(frame.width()), static_cast<double>(frame.height())};
}

void PlaylistWindow::closeEvent(QCloseEvent* event) {
  // A guard that returns false vetoes the close and the window stays open; with no guard set,
  // closing goes ahead.
  if (closeGuard_ && !closeGuard_()) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
  // Sent only after the base class has let the close through, so listeners never hear of one that
  // was refused.
  if (event->isAccepted()) emit windowClosed();
}

}  // namespace app::views
