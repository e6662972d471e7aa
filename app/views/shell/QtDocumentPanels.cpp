/*
 * Asks the operator about unsaved changes, reverting and the save location, each in a modal panel
 * over the active window that blocks until it is answered. The two questions share one set-up and
 * differ in their buttons. Whenever the operator backs out, the answer is the one that changes
 * nothing: Cancel, false or no path.
 */
#include "app/views/shell/QtDocumentPanels.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "app/views/shell/ApplicationMenus.h"

namespace app::views {

namespace {

// A document question over the front window: its text names the document.
void prepareQuestion(QMessageBox& box, const char* objectName, const char* question, const std::string& documentName,
                     const char* informative) {
  box.setObjectName(objectName);
  box.setIcon(QMessageBox::Warning);
  box.setWindowTitle(QApplication::applicationDisplayName());
  // The question is a printf format and the UTF-8 name its one argument, so a percent sign in a
  // document's name is shown as it is.
  box.setText(QString::asprintf(question, documentName.c_str()));
  box.setInformativeText(QString::fromUtf8(informative));
}

}  // namespace

SaveChangesAnswer QtDocumentPanels::askSaveChanges(const std::string& documentName) {
  QMessageBox box(QApplication::activeWindow());
  prepareQuestion(box, "saveChangesAlert", kSaveChangesQuestion, documentName, kSaveChangesInformative);
  QPushButton* save = box.addButton(QObject::tr("Save"), QMessageBox::AcceptRole);
  QPushButton* dontSave = box.addButton(QObject::tr("Don't Save"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box.addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
  box.setDefaultButton(save);
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == save) return SaveChangesAnswer::Save;
  if (box.clickedButton() == dontSave) return SaveChangesAnswer::DontSave;
  // Covers the Cancel button, Escape and a box closed in another way, so changes are dropped only
  // on an explicit Don't Save.
  return SaveChangesAnswer::Cancel;
}

bool QtDocumentPanels::askRevertToSaved(const std::string& documentName) {
  QMessageBox box(QApplication::activeWindow());
  prepareQuestion(box, "revertAlert", kRevertQuestion, documentName, kRevertInformative);
  QPushButton* revert = box.addButton(QObject::tr("Revert"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box.addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
  // Return reverts and Escape cancels; only a click on Revert, or Return, gives true.
  box.setDefaultButton(revert);
  box.setEscapeButton(cancel);
  box.exec();
  return box.clickedButton() == revert;
}

std::optional<std::filesystem::path> QtDocumentPanels::askSaveFileName(const std::string& suggestedName) {
  // A plain name such as "Evening" starts the panel at Evening in the home directory; an absolute
  // path would be used unchanged.
  const QString start = QDir::home().filePath(QString::fromStdString(suggestedName));
  const QString path = QFileDialog::getSaveFileName(QApplication::activeWindow(), QObject::tr("Save Playlist"), start,
                                                    ApplicationMenus::playlistFileFilter());
  // Qt returns an empty string when the panel is cancelled.
  if (path.isEmpty()) return std::nullopt;
  return std::filesystem::path(path.toStdString());
}

}  // namespace app::views
