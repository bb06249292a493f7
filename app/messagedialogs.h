// Two windows beside the main one: the message's raw text (Ctrl+U), and what the reader
// tolerated in it ("N warnings", a button that shows only when there is something).
#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

class QPlainTextEdit;
class QTableWidget;
class QToolButton;
class QWidget;

namespace korvel {

class TLineList;

class TSourceDialog : public QObject {
  Q_OBJECT
 public:
  explicit TSourceDialog(QWidget* owner);
  // The message's lines as read, titled with its file name.
  void Show(const TLineList& lines, const QString& fileName);
  QPlainTextEdit* View = nullptr;  // once shown

 private:
  QWidget* owner_;
};

class TWarningsDialog : public QObject {
  Q_OBJECT
 public:
  // The button goes into buttonParent; the list opens as a window of owner's.
  TWarningsDialog(QWidget* buttonParent, QWidget* owner);
  // What the reader tolerated in the shown message: code, part, line (from 1), text.
  void Set(const QList<QStringList>& warnings, const QString& fileName);
  void Show();
  // The text shown for a warning: the library's own, or what its code means in the
  // user's language.
  static QString Describe(const QString& code, const QString& text);
  QToolButton* Button;
  QTableWidget* List = nullptr;  // once shown

 private:
  QWidget* owner_;
  QList<QStringList> warnings_;
  QString fileName_;
};

}  // namespace korvel
