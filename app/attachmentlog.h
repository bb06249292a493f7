// The log of saved files (Memo3) and what can be done with a file it lists: open it, show
// it in its folder, save a copy. The log keeps the path of each file it lists beside its
// line, so a line's text is never read back.
#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QUrl;

namespace korvel {

class TAttachmentLog : public QObject {
  Q_OBJECT
 public:
  // folderParent takes the label that names the real folder behind "c:\".
  TAttachmentLog(QPlainTextEdit* memo, const QString& downloadDir, QWidget* folderParent);
  // Lines to add and, for each, the file it names (empty for a line that names none).
  void Append(const QStringList& lines, const QStringList& paths);
  // The saved file the log's line (from 0) names, or empty.
  QString SavedFileOfLine(int line) const;

  void OpenSaved(const QString& path);
  void ShowInFolder(const QString& path);
  void SaveCopyOf(const QString& path);

  QLabel* FolderLabel;
  // Opens a file or folder with the desktop's application for it; false when none would.
  std::function<bool(const QUrl&)> OpenExternally;
  // Asks whether a file that could run as a program should be opened.
  std::function<bool(const QString& path)> ConfirmOpen;
  // The save-as dialog: where a copy goes, or nothing when cancelled.
  std::function<std::optional<QString>(const QString& suggested)> SaveCopyDialog;
  // Says what failed and why.
  std::function<void(const QString&)> ShowError;

  // Keeps the folder's label to its width: its start and end in view.
  void FitFolderLabel();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowMenu(const QPoint& pos);
  QString PathAt(const QPoint& pos) const;
  void Fail(const QString& text);
  QPlainTextEdit* memo_;
  QString downloadDir_;
  QStringList paths_;  // by the log's line
};

}  // namespace korvel
