#include "app/views/inspector/AttributesPaneView.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/inspector/GeneralClipInspectorViewController.h"
#include "app/views/common/BackgroundImageTextFieldCell.h"
#include "app/views/inspector/PaneViewRefresh.h"

namespace app::views {
namespace {

constexpr int kEditorRowHeight = 38;
constexpr int kPluginRowHeight = 16;
constexpr int kPluginRowFontPoints = 11;
// A value wider than this scrolls in its field rather than widening the window.
constexpr int kWidestValueField = 480;

Qt::CheckState qtCheckState(inspector::CheckState state) {
  switch (state) {
    case inspector::CheckState::On: return Qt::Checked;
    case inspector::CheckState::Off: return Qt::Unchecked;
    case inspector::CheckState::Mixed: return Qt::PartiallyChecked;
  }
  return Qt::Unchecked;
}

}  // namespace

AttributesPaneView::AttributesPaneView(inspector::AttributesClipInspectorViewController& pane, QWidget* parent)
    : QWidget(parent), pane_(pane) {
  setObjectName("attributesPane");
  auto* column = new QVBoxLayout(this);
  selectionValidation_ = new QLabel;
  selectionValidation_->setObjectName("selectionValidationLabel");
  selectionValidation_->setAlignment(Qt::AlignCenter);
  column->addWidget(selectionValidation_);
  // The clip edited, captioned as in the Info pane.
  clipNameRow_ = new QWidget;
  auto* clipNameLine = new QHBoxLayout(clipNameRow_);
  clipNameLine->setContentsMargins(0, 0, 0, 0);
  clipNameLine->addWidget(new QLabel(inspector::kInfoFieldCaptions[0]));
  clipName_ = new QLabel;
  clipName_->setObjectName("clipNameValueLabel");
  clipName_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont bold = clipName_->font();
  bold.setBold(true);
  clipName_->setFont(bold);
  clipNameLine->addWidget(clipName_, 1);
  column->addWidget(clipNameRow_);
  outline_ = new QTreeWidget;
  outline_->setObjectName("outlineView");
  outline_->setColumnCount(1);
  outline_->setHeaderLabels({tr("Attribute")});
  outline_->header()->hide();
  outline_->setSelectionMode(QAbstractItemView::NoSelection);
  outline_->setFocusPolicy(Qt::NoFocus);
  headerCell_ = new BackgroundImageTextFieldCell(outline_);
  outline_->setItemDelegate(headerCell_);
  connect(outline_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    if (!rebuilding_) pane_.outlineViewItemWillExpand(item->text(0).toStdString());
  });
  connect(outline_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
    if (!rebuilding_) pane_.outlineViewItemWillCollapse(item->text(0).toStdString());
  });
  // A heading opens by its name, not only by its arrow (a click on the arrow
  // is the tree's own and is not reported here).
  outline_->setExpandsOnDoubleClick(false);
  connect(outline_, &QTreeWidget::itemClicked, this, [](QTreeWidgetItem* item) {
    if (!item->parent()) item->setExpanded(!item->isExpanded());
  });
  column->addWidget(outline_, 1);
  refusal_ = new QLabel;
  refusal_->setObjectName("refusalLabel");
  refusal_->setWordWrap(true);
  column->addWidget(refusal_);
  setMinimumSize(360, 300);
  followPane(pane_, this);
  refresh();
}

QWidget* AttributesPaneView::makeEditor(inspector::AttributeViewController& editor) {
  const inspector::AttributeEditorState& state = editor.state();
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(2, 2, 2, 2);
  auto* box = new QCheckBox;
  box->setObjectName("attributeEnabledCheckbox");
  box->setTristate(true);
  box->setCheckState(qtCheckState(state.checkBox));
  box->setEnabled(state.checkBoxEnabled);
  // Editors may go with the node's attribute list: look them up at each event.
  const std::string key = editor.attribute()->name().value_or("");
  connect(box, &QCheckBox::clicked, this, [this, key] {
    if (auto* found = pane_.editor(key)) found->attributeEnabledCheckboxChanged();
  });
  int valueWidth = 0;  // what the value control needs to show its value whole
  auto* name = new QLabel(QString::fromStdString(editor.attribute()->displayName().value_or(
      editor.attribute()->name().value_or(""))));
  name->setObjectName("attributeNameLabel");
  QFont font = name->font();
  font.setBold(state.labelBold);
  name->setFont(font);
  name->setEnabled(state.controlEnabled);
  layout->addWidget(box);
  layout->addWidget(name);  // the room left goes to the value
  auto commit = [this, key](const std::string& value) {
    auto* found = pane_.editor(key);
    if (!found) return;
    found->controlTextDidChange(value);
    const platform::Status status = found->attributeValueFieldChanged();
    refusal_->setText(status ? QString() : QString::fromStdString(status.error().localizedDescription));
    // A refused value is put back in the editor, which the outline then shows.
    if (!status) QTimer::singleShot(0, this, [this] { refresh(); });
  };
  if (!state.possibleValues.empty()) {
    auto* popUp = new QComboBox;
    popUp->setObjectName("attributeValueField");
    for (const std::string& value : state.possibleValues) popUp->addItem(QString::fromStdString(value));
    popUp->setCurrentIndex(popUp->findText(QString::fromStdString(state.value)));
    popUp->setEnabled(state.controlEnabled);
    connect(popUp, &QComboBox::activated, this, [popUp, commit] { commit(popUp->currentText().toStdString()); });
    layout->addWidget(popUp, 1);
    valueWidth = popUp->sizeHint().width();
  } else {
    auto* text = new QLineEdit(QString::fromStdString(state.value));
    text->setObjectName("attributeValueField");
    text->setMaxLength(static_cast<int>(inspector::kMaximumAttributeTextLength));
    text->setEnabled(state.controlEnabled);
    connect(text, &QLineEdit::textEdited, this, [this, key](const QString& typed) {
      if (auto* found = pane_.editor(key)) found->controlTextDidChange(typed.toStdString());
    });
    connect(text, &QLineEdit::editingFinished, this, [this, key, text, commit] {
      text->setModified(false);
      if (auto* found = pane_.editor(key); found && found->edited()) commit(text->text().toStdString());
    });
    layout->addWidget(text, 1);
    // The field's frame and margins, as its own hint counts them, and room for the cursor.
    const int margins = text->sizeHint().width() - text->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 17 + 2;
    valueWidth = std::max(text->sizeHint().width(),
                          std::min(kWidestValueField, text->fontMetrics().horizontalAdvance(text->text()) + margins));
  }
  row->setMinimumHeight(kEditorRowHeight);
  // The box and the name as the row lays them out, then the value whole.
  const int others = layout->sizeHint().width() - layout->itemAt(layout->count() - 1)->sizeHint().width();
  int noteWidth = 0;
  if (!state.note.empty()) {
    auto* note = new QLabel(QString::fromStdString(state.note));
    note->setObjectName("attributeNoteLabel");
    layout->addWidget(note);
    noteWidth = layout->spacing() + note->sizeHint().width();
  }
  editorWidth_ = std::max(editorWidth_, others + valueWidth + noteWidth);
  return row;
}

void AttributesPaneView::refresh() {
  const inspector::AttributesPaneState& state = pane_.state();
  selectionValidation_->setText(QString::fromStdString(state.selectionValidation));
  selectionValidation_->setVisible(!state.selectionValidation.empty());
  clipName_->setText(QString::fromStdString(state.clipName));
  clipNameRow_->setVisible(!state.clipName.empty());
  outline_->setVisible(!state.scrollViewHidden);
  // A field being typed in keeps its row; the outline is rebuilt when the
  // operator is not in the middle of an edit.
  const auto* typing = qobject_cast<QLineEdit*>(focusWidget());
  if (typing && outline_->isAncestorOf(typing) && typing->isModified()) return;
  rebuilding_ = true;
  outline_->clear();
  editorWidth_ = 0;
  for (const auto& [plugin, attributes] : state.plugins) {
    auto* pluginRow = new QTreeWidgetItem(outline_, {QString::fromStdString(plugin)});
    QFont bold = pluginRow->font(0);
    bold.setBold(true);
    bold.setPointSize(kPluginRowFontPoints);
    pluginRow->setFont(0, bold);
    pluginRow->setForeground(0, QColor::fromRgbF(0.4, 0.4, 0.4));
    pluginRow->setData(0, BackgroundImageTextFieldCell::kDrawsBackgroundImageRole, true);
    pluginRow->setSizeHint(0, QSize(0, kPluginRowHeight + 4));
    for (const std::string& name : attributes) {
      inspector::AttributeViewController* editor = pane_.editor(name);
      if (!editor) continue;
      auto* editorRow = new QTreeWidgetItem(pluginRow);
      editorRow->setSizeHint(0, QSize(0, kEditorRowHeight));
      outline_->setItemWidget(editorRow, 0, makeEditor(*editor));
    }
    pluginRow->setExpanded(pane_.openPluginNames().contains(plugin));
  }
  rebuilding_ = false;
  updateGeometry();
  // Values that came with a new selection show whole: the window widens to the pane.
  if (const int missing = sizeHint().width() - width(); isVisible() && missing > 0) {
    window()->resize(window()->width() + missing, window()->height());
  }
}

QSize AttributesPaneView::sizeHint() const {
  QSize hint = QWidget::sizeHint();
  // The outline's own hint does not count the widgets in its rows.
  const QMargins margins = layout()->contentsMargins();
  // Editor rows sit one level in, two when top-level rows have their arrows.
  const int levels = outline_->rootIsDecorated() ? 2 : 1;
  const int outline = editorWidth_ + levels * outline_->indentation() + 2 * outline_->frameWidth() +
                      outline_->verticalScrollBar()->sizeHint().width();
  hint.setWidth(std::max(hint.width(), outline + margins.left() + margins.right()));
  return hint;
}

}  // namespace app::views
