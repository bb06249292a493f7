/*
 * Ties each line of a memo to the saved file it names and lets the user act on that file. Append
 * keeps paths_ in step with the memo's lines; a double click or a context menu turns the mouse
 * position into a line and the line into a path, without reading the text back. Opening, asking
 * and choosing a target go through replaceable functions, to which the constructor gives desktop
 * defaults. Failures are reported through ShowError, which stays empty until the owner sets it.
 */
#include "attachmentlog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QUrl>

namespace korvel {

namespace {

// Whether the desktop would run a file instead of showing it: by name and by content, as
// a script may come under an innocent name.
bool MayRun(const QFileInfo& info) {
  static const QStringList runnable = {
      QStringLiteral("exe"), QStringLiteral("com"), QStringLiteral("bat"), QStringLiteral("cmd"),
      QStringLiteral("scr"), QStringLiteral("pif"), QStringLiteral("msi"), QStringLiteral("js"),
      QStringLiteral("jse"), QStringLiteral("vbs"), QStringLiteral("vbe"), QStringLiteral("wsf"),
      QStringLiteral("ps1"), QStringLiteral("sh"), QStringLiteral("bash"), QStringLiteral("py"),
      QStringLiteral("pl"), QStringLiteral("rb"), QStringLiteral("jar"), QStringLiteral("desktop"),
      QStringLiteral("appimage"), QStringLiteral("run"), QStringLiteral("bin"), QStringLiteral("lnk"),
      QStringLiteral("hta"), QStringLiteral("reg"), QStringLiteral("deb"), QStringLiteral("rpm")};
  // suffix() is the part after the last dot, without the dot, so "report.pdf.EXE" is compared as
  // "exe". The entries in the list must be lower case.
  if (runnable.contains(info.suffix().toLower())) return true;
  const QMimeDatabase types;
  // The first lookup lets the name weigh in, the second goes by content alone: a shell script
  // saved as "notes.txt" is plain text to the first and a script to the second. inherits() also
  // catches types derived from those listed.
  for (const QMimeType& type : {types.mimeTypeForFile(info), types.mimeTypeForFile(info, QMimeDatabase::MatchContent)})
    for (const char* kind : {"application/x-executable", "application/x-sharedlib", "application/x-shellscript",
                             "application/x-msdownload", "application/x-desktop", "application/x-executable-script",
                             "text/x-python", "application/x-perl", "application/javascript"})
      if (type.inherits(QLatin1String(kind))) return true;
  return false;
}

}  // namespace

// The log is a child of the memo and is deleted with it; the label belongs to folderParent.
TAttachmentLog::TAttachmentLog(QPlainTextEdit* memo, const QString& downloadDir, QWidget* folderParent)
    : QObject(memo), FolderLabel(new QLabel(folderParent)), memo_(memo), downloadDir_(downloadDir) {
  FolderLabel->setObjectName(QStringLiteral("DownloadFolder"));
  FolderLabel->setTextFormat(Qt::PlainText);
  FolderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The tooltip holds the whole text, and FitFolderLabel makes the label's shortened text from it.
  FolderLabel->setToolTip(QStringLiteral("c:\\ = ") + QDir::toNativeSeparators(downloadDir_));

  memo_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(memo_, &QWidget::customContextMenuRequested, this, &TAttachmentLog::ShowMenu);
  // Mouse events over the text go to the viewport, so a filter on the memo itself would not see
  // the double click.
  memo_->viewport()->installEventFilter(this);

  OpenExternally = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  // Cancel is the default button, so pressing Enter does not open the file.
  ConfirmOpen = [memo](const QString& path) {
    return QMessageBox::question(memo->window(), QCoreApplication::applicationName(),
                                 tr("\"%1\" can run as a program. Open it anyway?").arg(QFileInfo(path).fileName()),
                                 QMessageBox::Open | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Open;
  };
  SaveCopyDialog = [memo](const QString& suggested) -> std::optional<QString> {
    const QString path = QFileDialog::getSaveFileName(memo->window(), QString(), suggested);
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
}

// Keeps one path for each text block of the memo. With 3 lines in the log and 2 added, the count
// is 5, paths_ is brought to 3 entries and the 2 new paths follow. resize() also fills in empty
// paths for lines that came into the memo some other way. A line must not contain a line break, as
// it would then take up more than one block.
void TAttachmentLog::Append(const QStringList& lines, const QStringList& paths) {
  if (lines.isEmpty()) return;
  memo_->appendPlainText(lines.join(QLatin1Char('\n')));
  // The lines just added are the log's last ones; what stands before them keeps its paths.
  const int count = memo_->document()->blockCount();
  paths_.resize(std::max<qsizetype>(0, count - lines.size()));
  for (int i = 0; i < lines.size(); ++i) paths_.append(paths.value(i));
}

// A line outside the list gives an empty path. The disk is asked each time, so a file deleted or
// moved since it was saved is no longer offered.
QString TAttachmentLog::SavedFileOfLine(int line) const {
  const QString path = paths_.value(line);
  return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

QString TAttachmentLog::PathAt(const QPoint& pos) const {
  // A block is one line of the log however many rows it wraps to, so its number is the index into
  // paths_. The position is in the viewport's coordinates.
  return SavedFileOfLine(memo_->cursorForPosition(pos).block().blockNumber());
}

void TAttachmentLog::Fail(const QString& text) {
  if (ShowError) ShowError(text);
}

void TAttachmentLog::OpenSaved(const QString& path) {
  // The question comes only for files that may run; with no ConfirmOpen set, such a file stays
  // closed. A refusal is not reported as an error.
  if (MayRun(QFileInfo(path)) && !(ConfirmOpen && ConfirmOpen(path))) return;
  if (!OpenExternally || !OpenExternally(QUrl::fromLocalFile(path)))
    Fail(tr("Could not open %1: no application is set up to open it.").arg(QDir::toNativeSeparators(path)));
}

void TAttachmentLog::ShowInFolder(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!OpenExternally || !OpenExternally(QUrl::fromLocalFile(folder)))
    Fail(tr("Could not show the folder %1: no file manager is set up.").arg(QDir::toNativeSeparators(folder)));
}

void TAttachmentLog::SaveCopyOf(const QString& path) {
  if (!SaveCopyDialog) return;
  const std::optional<QString> target = SaveCopyDialog(QFileInfo(path).fileName());
  // A copy onto the file itself must stop here, since the steps below would begin by removing it.
  if (!target || QFileInfo(*target).absoluteFilePath() == QFileInfo(path).absoluteFilePath()) return;
  QFile source(path);
  // QFile::copy does not overwrite, so a file already standing at the target is removed first.
  if (QFile::exists(*target) && !QFile::remove(*target)) {
    Fail(tr("Could not replace %1.").arg(QDir::toNativeSeparators(*target)));
    return;
  }
  if (!source.copy(*target))
    Fail(tr("Could not write %1: %2").arg(QDir::toNativeSeparators(*target), source.errorString()));
}

void TAttachmentLog::ShowMenu(const QPoint& pos) {
  const QString path = PathAt(pos);
  if (path.isEmpty()) return;
  // popup() returns at once, so the menu lives on the heap and deletes itself when closed. Each
  // action holds its own copy of the path and still means the same file if the log grows while the
  // menu is open.
  auto* menu = new QMenu(memo_->window());
  menu->setObjectName(QStringLiteral("AttachmentMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(tr("Open"), this, [this, path] { OpenSaved(path); });
  menu->addAction(tr("Show in folder"), this, [this, path] { ShowInFolder(path); });
  menu->addAction(tr("Save a copy as..."), this, [this, path] { SaveCopyOf(path); });
  menu->popup(memo_->viewport()->mapToGlobal(pos));
}

bool TAttachmentLog::eventFilter(QObject* watched, QEvent* event) {
  // The type first: while the memo is torn down its viewport still sends events, and the
  // memo may no longer be asked for it.
  if (event->type() == QEvent::MouseButtonDblClick && watched == memo_->viewport()) {
    const QString path = PathAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    if (!path.isEmpty()) {
      OpenSaved(path);
      // Stops the event, so the memo does not select the word under the mouse as well. A double
      // click on a line without a file goes on to the memo as usual.
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void TAttachmentLog::FitFolderLabel() {
  // Starts from the full text in the tooltip, not from the label's present text, so a wider window
  // brings back what a narrow one cut away.
  FolderLabel->setText(
      FolderLabel->fontMetrics().elidedText(FolderLabel->toolTip(), Qt::ElideMiddle, FolderLabel->width()));
}

}  // namespace korvel
