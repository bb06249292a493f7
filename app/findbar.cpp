/*
 * Searches one of two panes, plain text or web page, for the text typed in a bar that starts
 * hidden. Application focus changes set a flag for the pane, and each search reads that flag. The
 * web page counts its own matches and reports them through a callback, while for plain text the
 * bar moves the cursor and then marks and counts the matches itself. Closing the bar clears the
 * marks in both panes but keeps the typed text.
 */
#include "findbar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextBlock>
#include <QTextDocument>
#include <QWebEngineFindTextResult>

#include "htmlview.h"

namespace korvel {

TFindBar::TFindBar(QPlainTextEdit* plain, TWebBrowser* html, QWidget* parent)
    : QFrame(parent), plain_(plain), html_(html) {
  setObjectName(QStringLiteral("FindBar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 2, 4, 2);
  auto* caption = new QLabel(tr("Find:"), this);
  Edit = new QLineEdit(this);
  Edit->setObjectName(QStringLiteral("FindEdit"));
  caption->setBuddy(Edit);
  auto* previous = new QPushButton(tr("Previous"), this);
  previous->setObjectName(QStringLiteral("FindPrevious"));
  auto* next = new QPushButton(tr("Next"), this);
  next->setObjectName(QStringLiteral("FindNext"));
  Status = new QLabel(this);
  Status->setObjectName(QStringLiteral("FindStatus"));
  auto* close = new QPushButton(tr("Close"), this);
  close->setObjectName(QStringLiteral("FindClose"));
  row->addWidget(caption);
  row->addWidget(Edit, 1);
  row->addWidget(previous);
  row->addWidget(next);
  row->addWidget(Status, 1);
  row->addWidget(close);
  hide();
  connect(Edit, &QLineEdit::returnPressed, this,
          [this] { FindAgain(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier); });
  connect(previous, &QPushButton::clicked, this, [this] { FindAgain(true); });
  connect(next, &QPushButton::clicked, this, [this] { FindAgain(false); });
  connect(close, &QPushButton::clicked, this, &TFindBar::Close);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Escape closes the bar only while focus is on the bar or a widget inside it.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, &TFindBar::Close);
  // Find follows the pane the user was last in.
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // Focus going anywhere else, such as to the bar's own edit, changes nothing, so the pane stays
    // chosen while the user types. The web view may give focus to a child widget, hence the
    // ancestor test.
    if (now == plain_) inHtml_ = false;
    else if (now && (now == html_ || html_->isAncestorOf(now))) inHtml_ = true;
  });
}

TFindBar::~TFindBar() {
  // Focus moves while the window tears its children down.
  disconnect(focusWatch_);
}

void TFindBar::Close() {
  hide();
  html_->page()->findText(QString());
  plain_->setExtraSelections({});
  Status->clear();
}

void TFindBar::ShowFind() {
  // Without a pane chosen yet, the one that shows something.
  if (!plain_->hasFocus() && !html_->hasFocus() && plain_->toPlainText().isEmpty() &&
      !html_->Document().isEmpty())
    inHtml_ = true;
  show();
  Edit->setFocus();
  Edit->selectAll();
}

QString TFindBar::Position(int active, int total) const {
  return total == 0 ? tr("No matches") : tr("%1 of %2").arg(active).arg(total);
}

void TFindBar::FindAgain(bool backward) {
  const QString text = Edit->text();
  // The first call on a hidden bar only opens it; the search waits for the next call.
  if (isHidden() || text.isEmpty()) {
    ShowFind();
    return;
  }
  if (inHtml_) {
    QWebEnginePage::FindFlags flags;
    if (backward) flags |= QWebEnginePage::FindBackward;
    html_->page()->findText(text, flags, [this](const QWebEngineFindTextResult& result) {
      Status->setText(Position(result.activeMatch(), result.numberOfMatches()));
    });
    return;
  }
  QTextDocument::FindFlags flags;
  if (backward) flags |= QTextDocument::FindBackward;
  // The search starts from the cursor and selects what it finds, so repeated calls step from match
  // to match.
  if (!plain_->find(text, flags)) {
    // Round the end to the other side.
    QTextCursor cursor = plain_->textCursor();
    cursor.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
    plain_->setTextCursor(cursor);
    // If this fails too, the cursor stays at the end it was moved to, with nothing selected, and
    // the status becomes "No matches".
    plain_->find(text, flags);
  }
  HighlightPlainMatches(text);
}

void TFindBar::HighlightPlainMatches(const QString& text) {
  QList<QTextEdit::ExtraSelection> marks;
  int active = 0;
  const QTextCursor current = plain_->textCursor();
  QTextCharFormat look;
  look.setBackground(QColor(255, 230, 0));
  // Each search resumes after the match before it, so matches do not overlap: "aa" is found twice
  // in "aaaa".
  for (QTextCursor c = plain_->document()->find(text); !c.isNull(); c = plain_->document()->find(text, c)) {
    // The current match is not yet in the list, hence the 1: with two marks stored it is number 3.
    if (c.selectionStart() == current.selectionStart() && current.hasSelection()) active = marks.size() + 1;
    marks.append({c, look});
  }
  plain_->setExtraSelections(marks);
  Status->setText(Position(active, marks.size()));
}

}  // namespace korvel
