// The viewer's one window: header fields, the load button, the log of saved files, and
// the plain-text and HTML panes side by side.
#pragma once

#include <QByteArray>
#include <QLineEdit>
#include <QString>
#include <QPrinter>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QResizeEvent;
class QPlainTextEdit;
class QPrinter;
class QTableWidget;
class QToolButton;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;

namespace korvel {

class TAttachmentSaver;
class TMessHeader;
class TMimeMess;
class TMimePart;
class TWebBrowser;

// A one-line edit with its caption in a label just above it.
class TLabeledEdit : public QLineEdit {
  Q_OBJECT
 public:
  TLabeledEdit(const QString& name, const QString& caption, QWidget* parent);
  QLabel* EditLabel() const { return label_; }
  // Places the edit; the label follows, above it.
  void PlaceAt(int left, int top, int width, int height);

 private:
  QLabel* label_;
};

// Bytes in the user's charset as text for the screen.
QString ShowBytes(std::string_view bytes);

// Where a walk over the part tree sends what it finds; the window applies it at once, or
// on its own thread when the walk runs on another.
struct TPartSink {
  std::function<void(const QString&)> Plain;                      // Memo1's new text
  std::function<void(const QByteArray&, const QByteArray&)> Html;  // bytes, charset
  std::function<void(const QString&)> Saved;                      // a log line
  // A part the HTML may refer to: its Content-ID, media type and bytes.
  std::function<void(const QByteArray&, const QByteArray&, const QByteArray&)> Inline;
  std::function<void(int done, int total)> Progress;
};

// Walks the part tree: text parts to the panes, named parts saved by saver. Stops with
// TSaveCancelled once cancel (when given) is set.
void WalkParts(TMimePart* root, TAttachmentSaver& saver, const TPartSink& sink,
               const std::atomic<bool>* cancel = nullptr);

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  // Attachments are saved into downloadDir, which is created whenever it is missing.
  explicit TForm1(const QString& downloadDir, QWidget* parent = nullptr);
  ~TForm1() override;

  QFrame* Panel1;
  TLabeledEdit* LabeledEdit1;
  TLabeledEdit* LabeledEdit2;
  TLabeledEdit* LabeledEdit3;
  QLabel* Label3;
  QPlainTextEdit* Memo2;
  QPushButton* Button1;
  QLabel* Label4;
  QPlainTextEdit* Memo3;
  QFrame* Panel2;
  QLabel* Label1;
  QLabel* Label2;
  QSplitter* Splitter1;
  QPlainTextEdit* Memo1;
  TWebBrowser* WebBrowser1;
  // Shown in Panel2 while a load takes longer than half a second.
  QProgressBar* LoadProgress;
  // Date, copies, reply address and organisation of the message, in Panel2.
  QLabel* HeaderFacts;
  // Says what the HTML pane refused to fetch, with the one way to fetch it.
  QWidget* RemoteNotice;
  QLabel* RemoteNoticeText;
  QPushButton* RemoteShow;
  // Find in the current pane (Ctrl+F, F3, Shift+F3), below the panes while in use.
  QFrame* FindBar;
  QLineEdit* FindEdit;
  QLabel* FindStatus;
  // "N warnings": what the reader tolerated in the message, listed on a click; hidden
  // when there is nothing.
  QToolButton* WarningsButton;
  QTableWidget* WarningsList = nullptr;  // once shown
  // Print and export to PDF of the message as shown, headers included.
  QToolButton* PrintButton;
  // The last ten files opened, newest first.
  QToolButton* RecentFiles;
  // Where the hovered link leads, over the HTML pane's lower left corner.
  QLabel* LinkStatus;
  // The real folder behind "c:\\" in the log, under the log.
  QLabel* DownloadFolder;
  // The message's raw text, once asked for (Ctrl+U).
  QPlainTextEdit* SourceView = nullptr;

  // Opens a saved file or a folder with the desktop's application for it.
  std::function<void(const QUrl&)> OpenExternally;
  // Asks whether a file that could run as a program should be opened.
  std::function<bool(const QString& path)> ConfirmOpen;
  // Where a PDF goes, or nothing when cancelled.
  std::function<std::optional<QString>()> PdfDialog;
  // The print dialog: true when the user chose to print with the printer as set up.
  std::function<bool(QPrinter&)> PrintDialog;
  // The save-as dialog: where a copy goes, or nothing when cancelled.
  std::function<std::optional<QString>(const QString& suggested)> SaveCopyDialog;

  // Where the list of recent files is kept; empty for the user's own settings.
  QString SettingsFile;
  QStringList RecentFileList() const;

  // The open-file dialog: the chosen path, or nothing when cancelled.
  std::function<std::optional<QString>()> OpenDialog1;
  // Shows the text of an error that ended the handling of a click.
  std::function<void(const QString&)> ShowError;
  // Called on the load's own thread after each file a load saves, with its log line;
  // lets a caller follow (or hold) a long load at a known point.
  std::function<void(const QString& line)> FileSaved;

  void Button1Click(QObject* Sender);
  // Loads and shows a file exactly as if it had been chosen in the dialog.
  void OpenFile(const QString& path);
  // Walks the part tree: shows text parts, saves named parts into the download directory.
  void GetParts(TMimePart* part);

  void ShowFind();
  // The next (or previous) match of the find bar's text in the current pane.
  void FindAgain(bool backward);
  // Zooms the HTML pane a step in or out; 0 goes back to its natural size.
  void Zoom(int step);
  void ShowSource();
  void ShowWarnings();
  void Print();
  void ExportPdf();
  // The saved file a log line names, or empty for a line that names none.
  QString SavedFileOfLine(const QString& line) const;
  void OpenSaved(const QString& path);
  void SaveCopyOf(const QString& path);

  TMimeMess* CurrentMessage() const { return current_.get(); }
  const QString& DownloadDir() const { return downloadDir_; }
  // Whether a load is still running; LoadFinished tells when it ends.
  bool Loading() const { return loading_; }

 signals:
  void LoadFinished();
  // A print or PDF export has ended.
  void PrintFinished(bool ok);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TJob;
  QMetaObject::Connection focusWatch_;
  void LoadAndShow(const std::optional<QString>& choice);
  // Runs on the job's own thread; everything for the controls is posted back.
  void RunJob(TJob& job);
  // Runs f on the window's thread, unless a newer load has started meanwhile.
  void Post(int generation, std::function<void()> f);
  void CancelJob();
  void ClearForMessage(const QString& file);
  void ShowProgress(int done, int total);
  void ShowHeaderFacts(const TMessHeader& header);
  void UpdateRemoteNotice();
  void BuildFindBar();
  void AddRecent(const QString& path);
  void ShowRecentMenu();
  void HighlightPlainMatches(const QString& text);
  void ShowLinkStatus(const QString& url);
  void ShowAttachmentMenu(const QPoint& pos);
  void PlaceLinkStatus();
  // Puts the header block on top of the HTML pane's document (or takes it away again).
  void WithHeaderBlock(const std::function<void()>& then);
  void DropHeaderBlock();
  QString HeaderBlockHtml() const;
  // Headers and plain text as a document of its own, when the HTML pane shows nothing.
  void PrintPlain(QPrinter& printer);

  QString downloadDir_;
  std::string downloadPath_;  // the same, as bytes for the file system
  // Shared with the load that reads it; the last owner releases it.
  std::shared_ptr<TMimeMess> current_;
  QString currentFile_;
  std::shared_ptr<TJob> job_;  // the latest load, running or done
  int generation_ = 0;
  bool loading_ = false;
  bool findInHtml_ = false;
  // What the reader tolerated in the shown message: code, part, line (from 1), text.
  QList<QStringList> warnings_;
  void SetWarnings(const QList<QStringList>& warnings);
  std::unique_ptr<QPrinter> printer_;  // the print in flight; the view needs it until done  // the pane find works in: the one last focused
};

}  // namespace korvel
