/*
 * Fills two secondary windows, one with a message's raw lines and one with a table of its
 * warnings. Each window is built the first time it is shown and then reused, so later calls only
 * replace its content and title. Set stores the warnings and decides whether the button shows; the
 * button's click leads to Show, which builds the rows from that stored copy. Describe picks the
 * wording of the last column.
 */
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
  // The owner deletes the dialog and the dialog its content. Closing only hides the window, since
  // delete-on-close is not set, so the callers' View and List pointers stay usable.
  auto* dialog = new QDialog(owner);
  dialog->setObjectName(QLatin1String(name));
  dialog->resize(size);
  content->setParent(dialog);
  auto* box = new QVBoxLayout(dialog);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(content);
  return dialog;
}

// Reaches the dialog through content->window(), so content must have gone through MakeDialog
// first.
void Present(QWidget* content, const QString& title) {
  content->window()->setWindowTitle(title);
  content->window()->show();
  content->window()->raise();
}

}  // namespace

namespace {

// What each warning code means, for languages other than the library's own English.
const char* const kWarningMeanings[][2] = {
    {"header-line-without-colon", QT_TRANSLATE_NOOP("korvel::TWarningsDialog", "A header line that is no field; set aside.")},
    {"missing-boundary", QT_TRANSLATE_NOOP("korvel::TWarningsDialog", "A multipart part without a boundary.")},
    {"missing-closing-delimiter", QT_TRANSLATE_NOOP("korvel::TWarningsDialog", "A multipart part that ends without its closing delimiter.")},
    {"no-delimiter-found", QT_TRANSLATE_NOOP("korvel::TWarningsDialog", "A multipart part whose boundary never occurs.")},
    {"nesting-too-deep", QT_TRANSLATE_NOOP("korvel::TWarningsDialog", "Parts nested deeper than other mail readers follow.")},
    {"unknown-charset", QT_TRANSLATE_NOOP("korvel::TWarningsDialog", "A character set that no table knows; read as ISO-8859-1.")},
    {"unknown-transfer-encoding", QT_TRANSLATE_NOOP("korvel::TWarningsDialog", "A transfer encoding that is not known; the body is shown as sent.")},
    {"truncated-base64", QT_TRANSLATE_NOOP("korvel::TWarningsDialog", "Base64 text whose last group is incomplete.")},
    {"nul-in-text", QT_TRANSLATE_NOOP("korvel::TWarningsDialog", "A NUL byte inside a text part.")},
    {"unwrap-fault", QT_TRANSLATE_NOOP("korvel::TWarningsDialog", "A signed, encrypted or wrapped part that could not be read.")},
    {"blank-header-line", QT_TRANSLATE_NOOP("korvel::TWarningsDialog", "A header line of only blanks or control bytes; skipped.")},
    {"empty-part", QT_TRANSLATE_NOOP("korvel::TWarningsDialog", "Two delimiter lines in a row; no part between them.")},
    {"not-mail", QT_TRANSLATE_NOOP("korvel::TWarningsDialog", "No header at all, and binary content: this may not be mail.")},
};

}  // namespace

// Looks the code up by exact match; a code not in the table gives back text unchanged.
QString TWarningsDialog::Describe(const QString& code, const QString& text) {
  for (const auto& [name, meaning] : kWarningMeanings)
    if (code == QLatin1String(name)) {
      // The library says it best in English; another language has its own words for it.
      const QString translated = tr(meaning);
      // tr() returns its source string when there is no translation, so equality means none was
      // found. For "empty-part" without one, the caller's text is shown, not the table's English.
      return translated == QLatin1String(meaning) ? text : translated;
    }
  return text;
}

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

// The button starts hidden and appears once Set is given a non-empty list. Without focus, a click
// leaves the keyboard where it was.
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
  // An open list is refilled at once, even down to zero rows; a closed one waits for the next
  // Show, which reads the stored warnings.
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
  // Going from five warnings to two drops the last three rows here; setItem then replaces, and the
  // table deletes, the old items in the rows that remain.
  List->setRowCount(static_cast<int>(warnings_.size()));
  // Column 3 needs the code from column 0 as well as its own text. value() gives an empty string
  // for a missing field, so a short entry leaves blank cells.
  for (int row = 0; row < warnings_.size(); ++row)
    for (int column = 0; column < 4; ++column)
      List->setItem(row, column,
                    new QTableWidgetItem(column == 3 ? Describe(warnings_[row].value(0), warnings_[row].value(3))
                                                     : warnings_[row].value(column)));
  // Widths are measured from the cells, so this follows the filling.
  List->resizeColumnsToContents();
  Present(List, tr("Warnings \u2014 %1").arg(fileName_));
}

}  // namespace korvel
