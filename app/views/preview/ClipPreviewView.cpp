/*
 * Builds the clip preview pane from widgets and joins it to a ClipPreviewViewController. What the
 * operator does goes from each widget's signal or handler to a controller method; the controller
 * answers through the setter methods, which find their widgets in the fields_ and controls_ maps
 * that the make functions fill. The constructor therefore builds the widgets first, then creates
 * the controller and hands it this view. Key presses take a second path: an event filter on the
 * child widgets and the pane's own key events both offer them to the controller before Qt handles
 * them.
 */
#include "app/views/preview/ClipPreviewView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/views/common/ViewCategory.h"
#include "app/views/preview/CVNAVPlayerView.h"
#include "app/views/preview/InOutPointViewer.h"
#include "app/views/preview/SampleBufferDisplayWidget.h"
#include "app/views/preview/TimecodeTextField.h"
#include "app/views/preview/TimelineSlider.h"
#include "media/preview/CVNDecompressionSessionPlayerView.h"

namespace app::views {

namespace {

// The default factory: the player it makes is given the display widget that the pane built for the
// picture.
ClipPreviewView::PlayerFactory sessionPlayer() {
  return [](media::SampleBufferDisplay* display) {
    return std::make_unique<media::CVNDecompressionSessionPlayerView>(display);
  };
}

QLabel* caption(const QString& text) {
  auto* label = new QLabel(text);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

}  // namespace

// Translates a Qt key press into the controller's own key type, or gives nothing for a key the
// controller is not to see. Shift and Alt travel along as flags, while Control or Meta rules the
// key out.
std::optional<ClipPreviewKey> clipPreviewKeyForEvent(const QKeyEvent& event) {
  ClipPreviewKey key;
  key.shift = event.modifiers().testFlag(Qt::ShiftModifier);
  key.option = event.modifiers().testFlag(Qt::AltModifier);
  if (event.modifiers().testFlag(Qt::ControlModifier) || event.modifiers().testFlag(Qt::MetaModifier)) {
    return std::nullopt;  // menu shortcuts
  }
  if (event.key() == Qt::Key_Left) {
    key.kind = ClipPreviewKey::Kind::LeftArrow;
  } else if (event.key() == Qt::Key_Right) {
    key.kind = ClipPreviewKey::Kind::RightArrow;
  } else if (event.key() >= Qt::Key_Space && event.key() <= Qt::Key_AsciiTilde) {
    // Qt's codes for printable ASCII keys equal the character codes, with letters as capitals.
    // Pressing i gives 0x49, hence "I", with or without Shift; only key.shift tells the two apart.
    key.characters = std::string(1, static_cast<char>(event.key()));
  } else {
    // Return, Escape, function keys and lone modifiers end up here and stay with Qt.
    return std::nullopt;
  }
  return key;
}

ClipPreviewView::ClipPreviewView(platform::UserDefaults& defaults, QWidget* parent)
    : ClipPreviewView(sessionPlayer(), defaults, parent) {}

ClipPreviewView::ClipPreviewView(const PlayerFactory& makePlayer, platform::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent) {
  setObjectName("contentView");
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  // The stretch of 1 gives spare height to the picture, as the rows below have none.
  column->addWidget(makePicture(), 1);
  markers_ = new InOutPointViewer;
  markers_->setObjectName("inOutPointViewer");
  column->addWidget(markers_);
  column->addWidget(makeTransportRow());
  accessoryContainer_ = new QWidget(this);
  accessoryContainer_->setObjectName("accessoryViewContainer");
  column->addWidget(accessoryContainer_);
  column->addWidget(makeMixPoints());
  inOutControls_ = makeInOutControls();
  // Null picks the in/out controls, which have no parent until this call. It must follow
  // makeInOutControls, and it must precede the loop below, which finds only widgets already inside
  // the pane.
  setAccessoryView(nullptr);

  // Keys anywhere in the pane but a typing field reach the controller first.
  for (QWidget* child : findChildren<QWidget*>()) {
    // Line edits are left out so that typed characters stay text instead of acting as commands.
    // The loop runs once, so a widget added later gets no filter from it.
    if (!qobject_cast<QLineEdit*>(child)) child->installEventFilter(this);
  }
  // makePlayer needs display_, so the picture has to be built by now. The controller comes after
  // all the controls because loadView gives it a view whose setters use those widgets without
  // checking that they exist.
  controller_ = std::make_unique<ClipPreviewViewController>(makePlayer(display_), defaults);
  controller_->loadView(this);
  // Held hidden beside the session's picture: every item plays through the
  // session view, so it is never given a file and has nothing to tell.
  platformPlayer_ = new CVNAVPlayerView(display_->parentWidget());
  platformPlayer_->hide();
}

// The child widgets are still alive here, as the QWidget base class deletes them only after this
// body has run; the controller lets go of the view while its setters still work.
ClipPreviewView::~ClipPreviewView() { controller_->loadView(nullptr); }

QWidget* ClipPreviewView::makePicture() {
  auto* container = new QWidget;
  container->setObjectName("previewViewContainer");
  // Without this a plain QWidget would not paint the window colour set in the palette, and the
  // black surround would be missing.
  container->setAutoFillBackground(true);
  QPalette black = container->palette();
  black.setColor(QPalette::Window, Qt::black);
  container->setPalette(black);
  container->setMinimumSize(320, 180);
  display_ = new SampleBufferDisplayWidget(container);
  fillInSuperView(*display_);
  // Siblings made later lie on top in Qt: the thumbnail covers the video display, and the error
  // label covers both. The order of creation therefore matters.
  thumbnail_ = new QLabel(container);
  thumbnail_->setAlignment(Qt::AlignCenter);
  fillInSuperView(*thumbnail_);
  errorLabel_ = new QLabel(container);
  errorLabel_->setObjectName("errorLabel");
  errorLabel_->setAlignment(Qt::AlignCenter);
  errorLabel_->setStyleSheet("color: white; font-weight: bold;");
  fillInSuperView(*errorLabel_);
  // Only these two can be enabled or hidden through controls_. The error label is not in the map
  // and is reached by setErrorText alone.
  controls_[ClipPreviewControl::PlayerView] = display_;
  controls_[ClipPreviewControl::ThumbnailView] = thumbnail_;
  return container;
}

QWidget* ClipPreviewView::makeTransportRow() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  playPause_ = new QToolButton;
  playPause_->setObjectName("playPauseButton");
  playPause_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // controller_ is still null while this row is built. The lambda captures the pane and reads the
  // pointer at the click, by which time the constructor has set it; the other handlers in the make
  // functions rely on the same.
  connect(playPause_, &QToolButton::clicked, this, [this] { controller_->playPauseButtonAction(); });
  slider_ = new TimelineSlider;
  slider_->setObjectName("positionSlider");
  slider_->setHandlers([this](double s) { controller_->startedScrubbingTimelineAtPosition(s); },
                       [this](double s) { controller_->positionSliderChanged(s); },
                       [this](double s) { controller_->stoppedScrubbingTimelineAtPosition(s); });
  loading_ = new QProgressBar;
  loading_->setObjectName("loadingProgressIndicator");
  loading_->setRange(0, 0);  // busy
  loading_->setMaximumWidth(60);
  position_ = new PlayheadTextField;
  position_->setObjectName("currentPositionTextField");
  position_->setBecameFirstResponderHandler([this] { controller_->playHeadTextFieldDidBecomeFirstResponder(); });
  // Unlike the fields from makeField, this one does not give the focus back to the pane after an
  // entry; only cancelling does.
  position_->setEnteredHandler([this](const QString& text) {
    controller_->currentPositionTextFieldAction(text.toStdString());
  });
  position_->setCancelledHandler([this] { focusPane(); });
  fields_[ClipPreviewField::CurrentPosition] = position_;
  layout->addWidget(playPause_);
  layout->addWidget(slider_, 1);
  layout->addWidget(loading_);
  layout->addWidget(position_);
  controls_[ClipPreviewControl::PlayPauseButton] = playPause_;
  controls_[ClipPreviewControl::LoadingIndicator] = loading_;
  // Sets the first text and icon, so it has to come after playPause_ is created.
  setPlaying(false);
  return row;
}

// Makes a timecode field whose text goes to the given controller method, and registers it in
// fields_ so setFieldText and isEditing can find it. The caller sets the object name and adds it
// to a layout, which gives it a parent.
TimecodeTextField* ClipPreviewView::makeField(ClipPreviewField field,
                                              void (ClipPreviewViewController::*action)(const std::string&)) {
  auto* edit = new TimecodeTextField;
  edit->setEnteredHandler([this, action](const QString& text) {
    (controller_.get()->*action)(text.toStdString());
    // Comes after the action, so the pane takes the keys back once the controller has dealt with
    // the text. Cancelling moves the focus without telling the controller.
    focusPane();
  });
  edit->setCancelledHandler([this] { focusPane(); });
  fields_[field] = edit;
  return edit;
}

// Builds three buttons that share one controller method and tell it which was pressed: 0 for Mrk,
// 1 for Go, 2 for Clr. The names pair with the buttons by position.
QWidget* ClipPreviewView::makeSegments(void (ClipPreviewViewController::*action)(int),
                                       std::vector<ClipPreviewControl> names) {
  auto* segments = new QWidget;
  auto* layout = new QHBoxLayout(segments);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // QT_TR_NOOP only marks the titles for the translation tools; tr() below does the lookup when
  // each button is made.
  const char* titles[] = {QT_TR_NOOP("Mrk"), QT_TR_NOOP("Go"), QT_TR_NOOP("Clr")};
  for (int segment = 0; segment < 3; ++segment) {
    auto* button = new QToolButton;
    button->setText(tr(titles[segment]));
    connect(button, &QToolButton::clicked, this, [this, action, segment] { (controller_.get()->*action)(segment); });
    layout->addWidget(button);
    // With fewer names than buttons the rest stay out of controls_. The mix point rows pass no
    // names at all, so their buttons cannot be enabled or hidden one by one.
    if (static_cast<std::size_t>(segment) < names.size()) controls_[names[static_cast<std::size_t>(segment)]] = button;
  }
  return segments;
}

QWidget* ClipPreviewView::makeInOutControls() {
  using C = ClipPreviewControl;
  auto* view = new QWidget;
  view->setObjectName("inOutControlsView");
  auto* grid = new QGridLayout(view);
  grid->setContentsMargins(0, 0, 0, 0);
  auto* in = makeField(ClipPreviewField::InPoint, &ClipPreviewViewController::inPointTextFieldAction);
  in->setObjectName("inPointTextField");
  auto* out = makeField(ClipPreviewField::OutPoint, &ClipPreviewViewController::outPointTextFieldAction);
  out->setObjectName("outPointTextField");
  auto* media = makeField(ClipPreviewField::MediaDuration, &ClipPreviewViewController::mediaDurationFieldAction);
  media->setObjectName("mediaDurationTextField");
  // A label, not a timecode field, so it is absent from fields_ and setFieldText treats it on its
  // own. It borrows the font of the In field to match it.
  inOutDuration_ = new QLabel;
  inOutDuration_->setObjectName("inOutDurationLabel");
  inOutDuration_->setFont(in->font());
  inOutDuration_->setAlignment(Qt::AlignCenter);
  grid->addWidget(caption(tr("In")), 0, 0);
  grid->addWidget(in, 0, 1);
  grid->addWidget(makeSegments(&ClipPreviewViewController::inPointSegmentedControlPushed,
                               {C::InPointMark, C::InPointGo, C::InPointClear}), 0, 2);
  grid->addWidget(caption(tr("Out")), 0, 3);
  grid->addWidget(out, 0, 4);
  grid->addWidget(makeSegments(&ClipPreviewViewController::outPointSegmentedControlPushed,
                               {C::OutPointMark, C::OutPointGo, C::OutPointClear}), 0, 5);
  grid->addWidget(caption(tr("Duration")), 1, 0);
  grid->addWidget(inOutDuration_, 1, 1);
  grid->addWidget(caption(tr("Media")), 1, 3);
  grid->addWidget(media, 1, 4);
  auto* split = new QPushButton(tr("Split"));
  split->setObjectName("splitButton");
  connect(split, &QPushButton::clicked, this, [this] { controller_->splitButtonPushed(); });
  grid->addWidget(split, 1, 5);
  overriden_ = new QCheckBox(tr("Override In/Out Points"));
  overriden_->setObjectName("overridenInOutPointCheckBox");
  // clicked fires for the operator only, not for setChecked, so setOverridenInOutPointChecked does
  // not loop back into the controller.
  connect(overriden_, &QCheckBox::clicked, this, [this](bool on) { controller_->inOutPointCheckBoxAction(on); });
  grid->addWidget(overriden_, 2, 0, 1, 6);
  controls_[C::InPointField] = in;
  controls_[C::OutPointField] = out;
  controls_[C::MediaDurationField] = media;
  controls_[C::SplitButton] = split;
  controls_[C::OverridenInOutPointCheckBox] = overriden_;
  return view;
}

// Makes the strip with the neighbouring items' mix points. The two fields are read-only, so
// changes come only through the segment buttons. The strip is registered as one control, so
// setHidden shows or hides all of it together.
QWidget* ClipPreviewView::makeMixPoints() {
  mixPoints_ = new QWidget;
  mixPoints_->setObjectName("mixPointViewContainer");
  auto* layout = new QHBoxLayout(mixPoints_);
  layout->setContentsMargins(0, 0, 0, 0);
  const auto mixPoint = [this, layout](const QString& name, ClipPreviewField field, void (ClipPreviewViewController::*action)(int)) {
    auto* edit = new TimecodeTextField;
    edit->setReadOnly(true);
    fields_[field] = edit;
    layout->addWidget(caption(name));
    layout->addWidget(edit);
    layout->addWidget(makeSegments(action));
  };
  mixPoint(tr("Previous Mix"), ClipPreviewField::PreviousItemMixPoint,
           &ClipPreviewViewController::previousClipMixPointSegmentedButtonAction);
  mixPoint(tr("Next Mix"), ClipPreviewField::NextItemMixPoint,
           &ClipPreviewViewController::nextClipMixPointSegmentedButonAction);
  controls_[ClipPreviewControl::MixPointViewContainer] = mixPoints_;
  return mixPoints_;
}

// Puts one view in the accessory area and takes out whatever was there. Null brings back the
// pane's own in/out controls.
void ClipPreviewView::setAccessoryView(QWidget* view) {
  if (!view) view = inOutControls_;
  // isVisibleTo asks whether the view would show if its container did, so this holds even while
  // the window is hidden. A view that is in place but was hidden itself goes through the full path
  // and is shown again.
  if (view->parentWidget() == accessoryContainer_ && view->isVisibleTo(accessoryContainer_)) return;
  // Views taken out stay with the pane, hidden, as their owners may show them again.
  for (QWidget* child : accessoryContainer_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    child->hide();
    // Being moved to the pane rather than deleted, the old view can return in a later call; until
    // then it is destroyed with the pane unless someone gives it another parent.
    child->setParent(this);
  }
  view->setParent(accessoryContainer_);
  fillInSuperView(*view);
  // Qt hides a widget whose parent changes, so an explicit show is needed.
  view->show();
}

// ---- ClipPreviewControls ----

void ClipPreviewView::setFieldText(ClipPreviewField field, const std::string& text) {
  // This text has its own label; any other field is looked up in the map, and one without an entry
  // is ignored.
  if (field == ClipPreviewField::InOutDuration) {
    inOutDuration_->setText(QString::fromStdString(text));
    return;
  }
  if (const auto found = fields_.find(field); found != fields_.end()) {
    found->second->setText(QString::fromStdString(text));
  }
}

// Editing means having the keyboard focus. InOutDuration is never in fields_, so for it the answer
// is false.
bool ClipPreviewView::isEditing(ClipPreviewField field) const {
  const auto found = fields_.find(field);
  return found != fields_.end() && found->second->hasFocus();
}

// A control that was not registered is skipped silently, so the controller may name one this pane
// does not hold. setHidden follows the same rule.
void ClipPreviewView::setEnabled(ClipPreviewControl control, bool enabled) {
  if (const auto found = controls_.find(control); found != controls_.end()) found->second->setEnabled(enabled);
}

void ClipPreviewView::setHidden(ClipPreviewControl control, bool hidden) {
  if (const auto found = controls_.find(control); found != controls_.end()) found->second->setHidden(hidden);
}

void ClipPreviewView::setErrorText(const std::string& text) { errorLabel_->setText(QString::fromStdString(text)); }

void ClipPreviewView::setPlaying(bool playing) {
  playPause_->setText(playing ? tr("Pause") : tr("Play"));
  playPause_->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
}

void ClipPreviewView::setOverridenInOutPointChecked(bool checked) { overriden_->setChecked(checked); }
void ClipPreviewView::setSliderMaximum(double seconds) { slider_->setMaximumSeconds(seconds); }
void ClipPreviewView::setSliderValue(double seconds) { slider_->setSeconds(seconds); }

// The marker strip belongs to the in/out inspector; the fields show the points here.
void ClipPreviewView::setMarkers(double inPoint, double outPoint, double duration) {
  markers_->setDuration(duration);
  markers_->setInPointValue(inPoint);
  markers_->setOutPointValue(outPoint);
}

void ClipPreviewView::setThumbnail(std::shared_ptr<const nodes::RGBAImage> image) {
  // Four bytes a pixel are required: a 1920 x 1080 picture needs 8294400. A null image or a
  // shorter buffer clears the thumbnail, so the QImage below cannot read past the end. The
  // std::size_t comes first to keep the product from being worked out in a narrower type.
  if (!image || image->rgba.size() < std::size_t{image->width} * image->height * 4) {
    thumbnail_->clear();
    return;
  }
  // QImage wraps these bytes without copying them, so the image must outlive the conversion to a
  // pixmap. The rows are packed with no padding, hence the explicit stride: 1920 pixels make 7680
  // bytes.
  const QImage picture(image->rgba.data(), static_cast<int>(image->width), static_cast<int>(image->height),
                       static_cast<qsizetype>(image->width) * 4, QImage::Format_RGBA8888);
  thumbnail_->setPixmap(QPixmap::fromImage(picture.scaled(thumbnail_->size(), Qt::KeepAspectRatio,
                                                          Qt::SmoothTransformation)));
}

void ClipPreviewView::focusCurrentPositionField(const std::string& text) {
  position_->setFocus(Qt::ShortcutFocusReason);
  // Once the field edits: the typed key goes after its old text.
  QTimer::singleShot(0, position_, [this, typed = QString::fromStdString(text)] {
    // Inserting into a line edit replaces its selection, and focus taken for a shortcut selects
    // the whole text. Without this step the typed key would wipe out the old text.
    position_->deselect();
    position_->end(false);
    position_->insert(typed);
  });
}

void ClipPreviewView::focusPane() { setFocus(Qt::OtherFocusReason); }

// ---- Events ----

void ClipPreviewView::followAltKey(const QKeyEvent& event) {
  // Holding Alt shows the mix points and letting go ends it. Both the event filter and the pane's
  // own key events come through here, so it works whether a child or the pane has the focus.
  if (event.key() == Qt::Key_Alt) controller_->setShowMixPoints(event.type() == QEvent::KeyPress);
}

// True only if the controller used the key. Alt alone still switches the mix points, but it has no
// ClipPreviewKey, so the result is false and the event goes on to Qt.
bool ClipPreviewView::forwardKey(QKeyEvent& event) {
  followAltKey(event);
  const auto key = clipPreviewKeyForEvent(event);
  return key && controller_->handleKeyDownWithEvent(*key);
}

bool ClipPreviewView::eventFilter(QObject* watched, QEvent* event) {
  // Returning true stops the event before the child sees it: a key the controller uses does not
  // also press a focused button.
  if (event->type() == QEvent::KeyPress && forwardKey(static_cast<QKeyEvent&>(*event))) return true;
  // Releases are only watched, never held back.
  if (event->type() == QEvent::KeyRelease) followAltKey(static_cast<QKeyEvent&>(*event));
  return QWidget::eventFilter(watched, event);
}

// Serves the pane when it holds the focus itself, as the filter is installed on its children only.
// A key the controller declines goes to the base class.
void ClipPreviewView::keyPressEvent(QKeyEvent* event) {
  if (!forwardKey(*event)) QWidget::keyPressEvent(event);
}

void ClipPreviewView::keyReleaseEvent(QKeyEvent* event) {
  followAltKey(*event);
  QWidget::keyReleaseEvent(event);
}

void ClipPreviewView::mousePressEvent(QMouseEvent* event) {
  // A click on the picture gives the pane the keys.
  setFocus(Qt::MouseFocusReason);
  QWidget::mousePressEvent(event);
}

// Showing and hiding are both passed to the controller before the base class handles the event, so
// it learns of each change in visibility.
void ClipPreviewView::showEvent(QShowEvent* event) {
  controller_->windowVisibilityChanged(true);
  QWidget::showEvent(event);
}

void ClipPreviewView::hideEvent(QHideEvent* event) {
  controller_->windowVisibilityChanged(false);
  QWidget::hideEvent(event);
}

}  // namespace app::views
