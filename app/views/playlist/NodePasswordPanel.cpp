/*
 * Builds a password dialog once and reuses it for requests about one node or two. present()
 * records the request, refills the fields, shows or hides the rows of node B and fades the dialog
 * in; accepted() later reads the same request to decide which fields count. The dialog ends in one
 * of two ways: OK collects the passwords and calls one handler, while reject() leads to the other.
 */
#include "app/views/playlist/NodePasswordPanel.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace app::views {
namespace {

constexpr int kDistanceBelowWindowTop = 154;
constexpr int kFadeInMilliseconds = 200;

}  // namespace

NodePasswordPanel::NodePasswordPanel(OKHandler ok, CancelHandler cancel, QWidget* parent)
    : QDialog(parent, Qt::Dialog),
      ok_(std::move(ok)),
      cancel_(std::move(cancel)),
      form_(new QFormLayout),
      nodeANameField_(new QLabel(this)),
      nodeBNameField_(new QLabel(this)),
      nodeAPasswordField_(new QLineEdit(this)),
      nodeBPasswordField_(new QLineEdit(this)),
      nodeAKeychainBox_(new QCheckBox(tr("Remember this password in my keychain"), this)),
      nodeBKeychainBox_(new QCheckBox(tr("Remember this password in my keychain"), this)) {
  setWindowTitle(tr("Unlock"));
  setObjectName("nodePasswordWindow");
  nodeAPasswordField_->setObjectName("nodeAPasswordField");
  nodeBPasswordField_->setObjectName("nodeBPasswordField");
  nodeAKeychainBox_->setObjectName("nodeAKeychainBox");
  nodeBKeychainBox_->setObjectName("nodeBKeychainBox");
  for (QLineEdit* field : {nodeAPasswordField_, nodeBPasswordField_}) field->setEchoMode(QLineEdit::Password);

  form_->addRow(nodeANameField_);
  form_->addRow(tr("Password:"), nodeAPasswordField_);
  form_->addRow(nodeAKeychainBox_);
  form_->addRow(nodeBNameField_);
  form_->addRow(tr("Password:"), nodeBPasswordField_);
  form_->addRow(nodeBKeychainBox_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* layout = new QVBoxLayout(this);
  // The form was created without a parent; adding it here hands it to the dialog's layout, which
  // then owns it.
  layout->addLayout(form_);
  layout->addWidget(buttons);

  connect(buttons, &QDialogButtonBox::accepted, this, [this] { accepted(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Closing the window or pressing Escape goes through reject() as the Cancel button does, so this
  // one connection covers all three.
  connect(this, &QDialog::rejected, this, [this] {
    if (cancel_) cancel_();
  });
}

// Can be called again for a new request: texts are overwritten and the boxes cleared, so nothing
// typed earlier carries over. Node B's fields are filled even when their rows stay hidden;
// accepted() ignores them then.
void NodePasswordPanel::present(const PasswordPanelState& state, const QWidget& window) {
  request_ = state.request;
  const bool both = state.request == PasswordRequest::NodesAAndB;
  nodeANameField_->setText(QString::fromStdString(state.nodeANameField));
  nodeAPasswordField_->setText(QString::fromStdString(state.nodeAPassword));
  nodeBNameField_->setText(QString::fromStdString(state.nodeBNameField));
  nodeBPasswordField_->setText(QString::fromStdString(state.nodeBPassword));
  nodeAKeychainBox_->setChecked(false);
  nodeBKeychainBox_->setChecked(false);
  // Whole rows, so no label stays behind without its field.
  for (QWidget* nodeB : {static_cast<QWidget*>(nodeBNameField_), static_cast<QWidget*>(nodeBPasswordField_),
                         static_cast<QWidget*>(nodeBKeychainBox_)}) {
    form_->setRowVisible(nodeB, both);
  }
  // The size must follow the row visibility, and reposition() must follow the size, because it
  // centres with the final width.
  adjustSize();
  reposition(window);
  // Fully transparent before show(), so the panel doesn't flash at full opacity. The fade has no
  // start value and therefore begins at this one.
  setWindowOpacity(0.0);
  show();
  raise();
  activateWindow();
  nodeAPasswordField_->setFocus();
  auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
  fade->setDuration(kFadeInMilliseconds);
  fade->setEndValue(1.0);
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// With a window frame at x 100, y 50 and 800 wide, a panel 300 wide goes to x 100 + 400 - 150 =
// 350 and y 50 + 154 = 204.
void NodePasswordPanel::reposition(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  move(frame.x() + frame.width() / 2 - width() / 2, frame.y() + kDistanceBelowWindowTop);
}

void NodePasswordPanel::accepted() {
  PlaylistNodeSelection::Passwords passwords;
  passwords.a = nodeAPasswordField_->text().toStdString();
  passwords.rememberA = nodeAKeychainBox_->isChecked();
  if (request_ == PasswordRequest::NodesAAndB) {
    passwords.b = nodeBPasswordField_->text().toStdString();
    passwords.rememberB = nodeBKeychainBox_->isChecked();
  }
  // Hidden with hide(), since close() would run reject() and call the cancel handler. It comes
  // before the handler, so a handler that presents the panel again doesn't have it hidden
  // afterwards; the passwords are already copied out.
  hide();
  setResult(QDialog::Accepted);
  if (ok_) ok_(passwords);
}

}  // namespace app::views
