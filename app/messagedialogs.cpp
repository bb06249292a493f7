#include "messagedialogs.h"

#include <QDialog>
#include <QFontDatabase>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Unit1.h"
#include "util/linelist.h"

namespace korvel {

namespace {

// A window of owner's holding one control, filling it.
QDialog* MakeDialog(QWidget* owner, const char* name, QWidget* content, QSize size) {
  auto* dialog = new QDialog(owner);
  dialog->setObjectName(QLatin1String(name));
  dialog->resize(size);
  content->setParent(dialog);
  auto* box = new QVBoxLayout(dialog);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(content);
  return dialog;
}

void Present(QWidget* content, const QString& title) {
  content->window()->setWindowTitle(title);
  content->window()->show();
  content->window()->raise();
}

}  // namespace

TSourceDialog::TSourceDialog(QWidget* owner) : QObject(owner), owner_(owner) {}

void TSourceDialog::Show(const TLineList& lines, const QString& fileName) {
  if (!View) {
    View = new QPlainTextEdit;
    View->setObjectName(QStringLiteral("SourceView"));
    View->setReadOnly(true);
    View->setLineWrapMode(QPlainTextEdit::NoWrap);
    View->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    MakeDialog(owner_, "SourceDialog", View, {760, 560});
  }
  // The lines as read, shown in the user's charset like every other text here.
  View->setPlainText(LinesText(lines));
  Present(View, tr("Source \u2014 %1").arg(fileName));
}

TWarningsDialog::TWarningsDialog(QWidget* buttonParent, QWidget* owner)
    : QObject(owner), Button(new QToolButton(buttonParent)), owner_(owner) {
  Button->setObjectName(QStringLiteral("WarningsButton"));
  Button->setFocusPolicy(Qt::NoFocus);
  Button->hide();
  connect(Button, &QToolButton::clicked, this, &TWarningsDialog::Show);
}

void TWarningsDialog::Set(const QList<QStringList>& warnings, const QString& fileName) {
  warnings_ = warnings;
  fileName_ = fileName;
  Button->setText(tr("%n warning(s)", nullptr, static_cast<int>(warnings.size())));
  Button->setVisible(!warnings.isEmpty());
  if (List && List->isVisible()) Show();
}

void TWarningsDialog::Show() {
  if (!List) {
    List = new QTableWidget;
    List->setObjectName(QStringLiteral("WarningsList"));
    List->setColumnCount(4);
    List->setHorizontalHeaderLabels({tr("Code"), tr("Part"), tr("Line"), tr("Text")});
    List->horizontalHeader()->setStretchLastSection(true);
    List->verticalHeader()->hide();
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    MakeDialog(owner_, "WarningsDialog", List, {720, 300});
  }
  List->setRowCount(static_cast<int>(warnings_.size()));
  for (int row = 0; row < warnings_.size(); ++row)
    for (int column = 0; column < 4; ++column)
      List->setItem(row, column, new QTableWidgetItem(warnings_[row].value(column)));
  List->resizeColumnsToContents();
  Present(List, tr("Warnings \u2014 %1").arg(fileName_));
}

}  // namespace korvel
