/*
 * Draws a string on one line, cut to the width at hand, with the whole of it in the tooltip. The
 * label keeps the full string apart from the text it draws, so each resize cuts afresh and
 * widening brings words back. Line edits get a watcher instead, which leaves their text alone and
 * sets just the tooltip.
 */
#include "elidedlabel.h"

#include <QEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

namespace korvel {

TElidedLabel::TElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // It takes the width it is given, never that of its text.
  setMinimumWidth(1);
  // Ignored keeps the layout from using the size hint, which follows the shown text and so would
  // change with each cut.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TElidedLabel::SetFullText(const QString& text) {
  full_ = text;
  Fit();
}

int TElidedLabel::FullWidth() const {
  const QMargins m = contentsMargins();
  return fontMetrics().horizontalAdvance(full_) + m.left() + m.right() + 2 * frameWidth();
}

void TElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Fit();
}

void TElidedLabel::Fit() {
  const int room = contentsRect().width();
  // The line's own breaks would be lost on one line; they stand as spaces.
  QString line = full_;
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QString shown = fontMetrics().horizontalAdvance(line) <= room
                            ? line
                            : fontMetrics().elidedText(line, Qt::ElideRight, room);
  if (shown != text()) setText(shown);
  // A text with line breaks gets the tooltip even when it fits, since the spaces make shown differ
  // from full_.
  setToolTip(shown == full_ ? QString() : full_);
}

namespace {

class TCutWatch : public QObject {
 public:
  explicit TCutWatch(QLineEdit* edit) : QObject(edit), edit_(edit) {
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textChanged, this, &TCutWatch::Update);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange) Update();
    return false;
  }
  void Update() {
    QStyleOptionFrame option;
    option.initFrom(edit_);
    const QRect room = edit_->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit_);
    const QMargins m = edit_->textMargins();
    // A line edit keeps 2 pixels each side of its text.
    const bool cut = edit_->fontMetrics().horizontalAdvance(edit_->text()) > room.width() - m.left() - m.right() - 4;
    // With 100 pixels of room and no text margins, a 96-pixel text fits and a 97-pixel one sets
    // the tooltip.
    edit_->setToolTip(cut ? edit_->text() : QString());
  }

 private:
  QLineEdit* edit_;
};

}  // namespace

// The edit is the watcher's parent and deletes it; it must not be null.
void TipWhenCut(QLineEdit* edit) { new TCutWatch(edit); }

}  // namespace korvel
