/*
 * Places a read-only line edit with its caption above it; the label is a sibling, since a child
 * would be clipped to the edit's rectangle.
 */
#include <QLabel>

#include "Unit1.h"

namespace korvel {

namespace {
constexpr int kLabelSpacing = 3;
}

TLabeledEdit::TLabeledEdit(const QString& name, const QString& caption, QWidget* parent)
    : QLineEdit(parent), label_(new QLabel(caption, parent)) {
  setObjectName(name);
  setReadOnly(true);
  label_->setObjectName(name + QLatin1String("Label"));
  label_->setBuddy(this);
  label_->adjustSize();
}

void TLabeledEdit::PlaceAt(int left, int top, int width, int height) {
  setGeometry(left, top, width, height);
  label_->adjustSize();
  // With top 24 and a label 13 high, the label goes to 8.
  label_->move(left, top - label_->height() - kLabelSpacing);
}

}  // namespace korvel
