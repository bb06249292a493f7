// The viewer's one window: header fields, the load button, the log of saved files, and
// the plain-text and HTML panes side by side. What the window does beyond them lives in
// small classes of its own (find bar, printing, dialogs, ...), each in its own file.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "showtext.h"

class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;

namespace korvel {

namespace calendar {
struct TPartSummaries;
}

class TAttachmentLog;
class TBackgroundLoader;
class TElidedLabel;
class TFindBar;
class TInvitationCard;
class TLineList;
class TLinkStatus;
class TMailboxPane;
class TMessHeader;
class TMimeMess;
class TMimePart;
class TPrinting;
class TRecentFiles;
class TRemoteNotice;
class TRendererNotice;
class TSecurityLine;
class TSourceDialog;
class TWarningsDialog;
class TWebBrowser;
struct TSecurityFact;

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
  TElidedLabel* HeaderFacts;
  TRemoteNotice* RemoteNotice;
  TRendererNotice* RendererNotice;
  // Under the header facts: signed or encrypted, how the check came out, by whom.
  TSecurityLine* SecurityLine;
  TFindBar* FindBar;
  TWarningsDialog* Warnings;
  TSourceDialog* Source;
  TPrinting* Printing;
  TRecentFiles* Recent;
  TLinkStatus* LinkStatus;
  TAttachmentLog* Attachments;
  TBackgroundLoader* Loader;
  // An invitation's what, when and where, above the panes.
  TInvitationCard* Invitation;
  // The list of an open mailbox or folder, above the panes; hidden for a single message.
  TMailboxPane* Mailbox;
  QSplitter* MailboxSplitter;
  // Where mailbox indexes are cached: the user's cache location unless set (tests).
  QString CacheFolder;
  // The open-folder dialog: the chosen folder, or nothing when cancelled.
  std::function<std::optional<QString>()> OpenFolderDialog;

  // Where the window's settings are kept; empty for the user's own settings.
  QString SettingsFile;
  // The open-file dialog: the chosen path, or nothing when cancelled.
  std::function<std::optional<QString>()> OpenDialog1;
  // Shows the text of an error that ended the handling of a click.
  std::function<void(const QString&)> ShowError;

  void Button1Click(QObject* Sender);
  // Loads and shows a file exactly as if it had been chosen in the dialog.
  void OpenFile(const QString& path);
  // Walks the part tree: shows text parts, saves named parts into the download directory.
  void GetParts(TMimePart* part);

  // Zooms the HTML pane a step in or out; 0 goes back to its natural size.
  void Zoom(int step);
  void ShowSource();
  // Size, place and splitter as the user left them in the last run (SettingsFile).
  void RestoreWindowState();

  TMimeMess* CurrentMessage() const { return current_.get(); }
  const QString& DownloadDir() const { return downloadDir_; }
  // Whether a load is still running; LoadFinished tells when it ends.
  bool Loading() const;

 signals:
  void LoadFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildFeatures();
  // The window's keys (shortcuts.cpp).
  void BindShortcuts();
  // The security line, and the notice in an empty plain pane.
  void ShowSecurity(const QList<TSecurityFact>& facts, const QStringList& outside);
  void LoadAndShow(const std::optional<QString>& choice);
  void StartLoad(const std::optional<std::string>& file);
  void OpenMailbox(const QString& path);
  void ShowMailboxMessage(const QByteArray& bytes, const QString& shownName);
  void ClearForMessage(const QString& file);
  void ShowHeader(const TMessHeader& header);
  // Invitations to the card; contacts after the plain text.
  void ShowSummaries(const calendar::TPartSummaries& summaries);
  void Fail(const QString& text);

  QString downloadDir_;
  std::string downloadPath_;  // the same, as bytes for the file system
  // Shared with the load that reads it; the last owner releases it.
  std::shared_ptr<TMimeMess> current_;
  QString currentFile_;
};

}  // namespace korvel
