/*
 * Builds the viewer's window and carries a message from the user's choice to the panes. The
 * button, a drop and the recent-files list meet in LoadAndShow, which either opens a mailbox or
 * starts a load; a message picked from a mailbox joins them at StartLoad. The loader answers
 * through the report callbacks set in BuildFeatures, which first clear the controls and then fill
 * them piece by piece. Those callbacks read currentFile_, so current_ and currentFile_ are set
 * before a load starts. GetParts fills the same controls by walking a part tree directly, without
 * the loader.
 */
#include "Unit1.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "attachmentlog.h"
#include "calendar/calendar.h"
#include "elidedlabel.h"
#include "findbar.h"
#include "htmlview.h"
#include "invitationcard.h"
#include "layout.h"
#include "linkstatus.h"
#include "loader.h"
#include "mailboxpane.h"
#include "messagedialogs.h"
#include "mime/mimemess.h"
#include "mime/mimepart.h"
#include "mime/savefile.h"
#include "printing.h"
#include "recentfiles.h"
#include "remotenotice.h"
#include "renderernotice.h"
#include "search/store.h"
#include "securityline.h"
#include "showtext.h"
#include "unwrap/unwrap.h"
#include "walkparts.h"
#include "windowstate.h"
#include "util/korvelutil.h"

namespace korvel {

namespace {

QLabel* MakeLabel(const char* name, const QString& caption, QWidget* parent) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

QPlainTextEdit* MakeMemo(const char* name, QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(QLatin1String(name));
  // Tab leaves the memo, so the window's tab order works through it.
  memo->setTabChangesFocus(true);
  // A viewer: text can be selected and copied, not changed.
  memo->setReadOnly(true);
  memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return memo;
}

QFrame* MakePanel(const char* name, QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QLatin1String(name));
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  return panel;
}

// Long values are read from their start, not scrolled to their end.
void SetEditText(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  edit->setCursorPosition(0);
}

// Platforms that compose OpenGL into widget windows, when OpenGL works at all; the
// others (offscreen, minimal, ...) render the pane in software.
bool DrawsGlInWidgets() {
  const QString platform = QGuiApplication::platformName();
  // The prefix test also takes in plugin names such as wayland-egl, while xcb has to match
  // exactly. Without a global share context the answer is no on every platform.
  return QOpenGLContext::globalShareContext() &&
         (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")));
}

}  // namespace

// ---- the window -----------------------------------------------------------------------

TForm1::TForm1(const QString& downloadDir, QWidget* parent)
    : QWidget(parent),
      downloadDir_(downloadDir),
      downloadPath_(QFile::encodeName(downloadDir).toStdString()) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  // The size is given in pixels, not points, so the text stays in step with the pixel places and
  // sizes used below whatever the screen's resolution. The style hint finds another sans serif
  // where the named font is not installed.
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  setFont(font);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  setAutoFillBackground(true);

  Panel1 = MakePanel("Panel1", this);
  LabeledEdit1 = new TLabeledEdit(QStringLiteral("LabeledEdit1"), QStringLiteral("Кому"), Panel1);
  LabeledEdit2 = new TLabeledEdit(QStringLiteral("LabeledEdit2"), QStringLiteral("От кого"), Panel1);
  LabeledEdit3 = new TLabeledEdit(QStringLiteral("LabeledEdit3"), QStringLiteral("Тема"), Panel1);
  Label3 = MakeLabel("Label3", QStringLiteral("Заголовки, не спицифичные для формата MIME"), Panel1);
  Memo2 = MakeMemo("Memo2", Panel1);
  Button1 = new QPushButton(QStringLiteral("Загрузить файл"), Panel1);
  Button1->setObjectName(QStringLiteral("Button1"));
  Label4 = MakeLabel("Label4", QStringLiteral("Прикрепленные файлы"), Panel1);
  Memo3 = MakeMemo("Memo3", Panel1);

  Panel2 = MakePanel("Panel2", this);
  Label1 = MakeLabel("Label1", QStringLiteral("plain text"), Panel2);
  Label2 = MakeLabel("Label2", QStringLiteral("HTML text"), Panel2);

  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setHandleWidth(3);
  Memo1 = MakeMemo("Memo1", Splitter1);
  WebBrowser1 = new TWebBrowser(Splitter1);
  WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
  // The order of these two calls fixes the indexes used below: 0 is Memo1, 1 is the HTML pane.
  Splitter1->addWidget(Memo1);
  Splitter1->addWidget(WebBrowser1);
  // Memo1 keeps its width when the window grows; the HTML pane takes the rest.
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  // 417 and 467 with the handle's 3 pixels make 887, the designed width of the client area.
  Splitter1->setSizes({417, 467});

  // The HTML pane draws through OpenGL. A GL child present from the start makes the
  // window native with that surface at once; otherwise it is recreated when the pane
  // first draws, and a dialog shown meanwhile (an error at start) ends up beneath it.
  if (DrawsGlInWidgets()) (new QOpenGLWidget(this))->hide();

  // The mailbox list stands above the panes, in a splitter the user can move; with one
  // message open it is hidden, and the panes stand where they always did.
  MailboxSplitter = new QSplitter(Qt::Vertical, this);
  MailboxSplitter->setObjectName(QStringLiteral("MailboxSplitter"));
  MailboxSplitter->setHandleWidth(4);
  MailboxSplitter->setChildrenCollapsible(true);
  Mailbox = new TMailboxPane(MailboxSplitter);
  MailboxSplitter->addWidget(Mailbox);
  MailboxSplitter->addWidget(Splitter1);
  // Height gained later is shared two parts to the list and three to the panes, the same
  // proportion OpenMailbox sets when it shows the list.
  MailboxSplitter->setStretchFactor(0, 2);
  MailboxSplitter->setStretchFactor(1, 3);
  Mailbox->hide();

  // This has to stand between the panes and the layout: the features take Memo1, Memo3,
  // WebBrowser1, Mailbox and the panels as arguments, and the layout below needs the Invitation
  // and FindBar they create. resizeEvent also uses Attachments and LinkStatus, so both must exist
  // before the window gets its first size.
  BuildFeatures();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel1);
  layout->addWidget(Panel2);
  layout->addWidget(Invitation);
  layout->addWidget(MailboxSplitter, 1);
  layout->addWidget(FindBar);

  // Client area 887 x 466; the frame comes on top of it.
  PlaceControls(this, kDesignedSize);
  move(239, 130);
  resize(kDesignedSize);
  setMinimumSize(800, 330);

  // Each call puts its second widget right after its first, so the calls build one chain and must
  // keep this order.
  setTabOrder(Memo1, WebBrowser1);
  setTabOrder(WebBrowser1, LabeledEdit1);
  setTabOrder(LabeledEdit1, LabeledEdit2);
  setTabOrder(LabeledEdit2, LabeledEdit3);
  setTabOrder(LabeledEdit3, Button1);
  setTabOrder(Button1, Memo2);
  setTabOrder(Memo2, Memo3);

  // Cancelling gives an empty path, which becomes nullopt here. LoadAndShow treats nullopt
  // differently from a path, so an empty string must not get through as a choice.
  OpenDialog1 = [this]() -> std::optional<QString> {
    const QString path = QFileDialog::getOpenFileName(this);
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
  ShowError = [this](const QString& text) {
    QMessageBox::critical(this, QCoreApplication::applicationName(), text);
  };
  OpenFolderDialog = [this]() -> std::optional<QString> {
    const QString path = QFileDialog::getExistingDirectory(this, tr("Open a mail folder or Maildir"));
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
}

// Creates the helper objects around the panes and ties them together with callbacks. It runs once,
// from the constructor, so all of the loader's callbacks are in place before a load can start.
void TForm1::BuildFeatures() {
  LoadProgress = new QProgressBar(Panel2);
  LoadProgress->setObjectName(QStringLiteral("LoadProgress"));
  LoadProgress->setFocusPolicy(Qt::NoFocus);
  LoadProgress->hide();
  HeaderFacts = new TElidedLabel(Panel2);
  HeaderFacts->setObjectName(QStringLiteral("HeaderFacts"));
  HeaderFacts->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  for (QLineEdit* edit : {LabeledEdit1, LabeledEdit2, LabeledEdit3}) TipWhenCut(edit);

  RemoteNotice = new TRemoteNotice(WebBrowser1, Panel2);
  Invitation = new TInvitationCard(this);
  RendererNotice = new TRendererNotice(WebBrowser1);
  SecurityLine = new TSecurityLine(Panel2);
  FindBar = new TFindBar(Memo1, WebBrowser1, this);
  Warnings = new TWarningsDialog(Panel2, this);
  Source = new TSourceDialog(this);
  LinkStatus = new TLinkStatus(WebBrowser1, this);
  Recent = new TRecentFiles(SettingsFile, Panel1);
  connect(Recent, &TRecentFiles::Chosen, this, &TForm1::OpenFile);
  // Goes through Fail and does not copy ShowError: the constructor sets ShowError only after this
  // method returns, and whoever replaces it later is still heard by every helper given this
  // function.
  auto fail = [this](const QString& text) { Fail(text); };

  Attachments = new TAttachmentLog(Memo3, downloadDir_, Panel1);
  Attachments->ShowError = fail;

  Printing = new TPrinting(WebBrowser1, Panel1);
  Printing->ShowError = fail;
  Printing->PlainText = [this] { return Memo1->toPlainText(); };
  // Only the last suffix is dropped: "report.may.eml" gives "report.may".
  Printing->BaseName = [this] { return QFileInfo(currentFile_).completeBaseName(); };
  Printing->HeaderRows = [this] {
    QList<QPair<QString, QString>> rows = {
        {tr("From"), LabeledEdit2->text()},
        {tr("To"), QString(LabeledEdit1->text()).replace(QLatin1String("\r\n"), QLatin1String(", "))},
        {tr("Subject"), LabeledEdit3->text()}};
    // Takes apart the line ShowHeader put together: four spaces separate the facts, and the first
    // colon ends the caption. "Date: 10:30" therefore becomes the row "Date" and "10:30", with the
    // colon inside the time kept. The separator must be the same in both places.
    for (const QString& fact : HeaderFacts->FullText().split(QLatin1String("    "), Qt::SkipEmptyParts)) {
      const qsizetype colon = fact.indexOf(QLatin1Char(':'));
      rows.append({fact.left(colon), fact.mid(colon + 1).trimmed()});
    }
    return rows;
  };

  Mailbox->ShowError = fail;
  connect(Mailbox, &TMailboxPane::MessageChosen, this, &TForm1::ShowMailboxMessage);

  Loader = new TBackgroundLoader(downloadPath_, this);
  // The callbacks below change widgets, so they have to be called on the GUI thread, whatever
  // thread does the loading.
  TLoadReport& report = Loader->Report;
  report.Begun = [this](const QString& file) { ClearForMessage(file); };
  report.HeaderRead = [this](const std::shared_ptr<TMimeMess>& mess) { ShowHeader(*mess->HeaderInfo); };
  report.Plain = [this](const QString& text) { Memo1->setPlainText(text); };
  report.Html = [this](const QByteArray& bytes, const QByteArray& charset) {
    // The references are rewritten with the generation that ClearForMessage handed to InlineParts
    // when this load began; both sides must use the same number for the HTML to find its inline
    // parts.
    WebBrowser1->ShowDocument(PointReferencesToParts(bytes, Loader->Generation()), charset);
  };
  report.Saved = [this](const QStringList& lines, const QStringList& paths) { Attachments->Append(lines, paths); };
  report.Inline = [this](const QByteArray& id, const QByteArray& type, const QByteArray& bytes) {
    WebBrowser1->InlineParts()->Add(id, type, bytes);
  };
  report.Progress = [this](int done, int total) {
    // StartLoad shows the bar with the range 0 to 0, which Qt draws as a busy bar. The first
    // report with a real total differs from that maximum and turns it into a measured one; later
    // reports with the same total only move the value.
    if (LoadProgress->maximum() != total) LoadProgress->setRange(0, total);
    LoadProgress->setValue(done);
  };
  report.Summaries = [this](const calendar::TPartSummaries& s) { ShowSummaries(s); };
  report.Security = [this](const QList<TSecurityFact>& facts, const QStringList& outside) {
    ShowSecurity(facts, outside);
  };
  report.Failed = fail;
  // The signal goes out last, so a listener finds the warnings set, the inline parts ended and the
  // bar hidden.
  report.Finished = [this](const QList<QStringList>& warnings) {
    Warnings->Set(warnings, QFileInfo(currentFile_).fileName());
    WebBrowser1->InlineParts()->End();
    LoadProgress->hide();
    emit LoadFinished();
  };

  // A file dropped anywhere on the window opens; the panes pass drops on to it.
  setAcceptDrops(true);
  WebBrowser1->setAcceptDrops(false);
  for (QWidget* w : std::initializer_list<QWidget*>{Memo1, Memo2, Memo3, LabeledEdit1, LabeledEdit2, LabeledEdit3})
    w->setAcceptDrops(false);
  // A memo is a scroll area, and drops over its text land on the viewport, a separate widget with
  // its own flag.
  for (QPlainTextEdit* memo : {Memo1, Memo2, Memo3}) memo->viewport()->setAcceptDrops(false);

  BindShortcuts();
}

// QWidget's destructor deletes the child controls only after this body has run and the members are
// gone, so the load has to be over before this body ends.
TForm1::~TForm1() {
  // The load's thread ends before the controls it posts to.
  delete Loader;
  Mailbox->Close();
}

bool TForm1::Loading() const { return Loader->Running(); }

void TForm1::Fail(const QString& text) {
  if (ShowError) ShowError(text);
}

// The qualified name reaches the free function; unqualified, the name would find this method,
// which hides it.
void TForm1::RestoreWindowState() { korvel::RestoreWindowState(this, Splitter1, SettingsFile); }

// The load is cancelled first, and the window's state is saved while the window still stands as
// the user left it. Mailbox->Close runs here and again in the destructor, so it has to bear a
// second call.
void TForm1::closeEvent(QCloseEvent* event) {
  Loader->Cancel();
  SaveWindowState(this, Splitter1, SettingsFile);
  Mailbox->Close();
  QWidget::closeEvent(event);
}

// A cancelled dialog does not end here: nullopt goes on to LoadAndShow, which starts a load of the
// current message again, or does nothing when no message has been opened yet.
void TForm1::Button1Click(QObject* /*Sender*/) {
  const std::optional<QString> choice = OpenDialog1 ? OpenDialog1() : std::nullopt;
  LoadAndShow(choice);
}

void TForm1::OpenFile(const QString& path) { LoadAndShow(path); }

// The mailbox test comes before current_ is replaced, so a mailbox that does not open leaves the
// current message in place. For a single file, current_ and currentFile_ are replaced together
// before StartLoad, which passes both to the loader. Without a choice both stay, and the mailbox
// list stays open too.
void TForm1::LoadAndShow(const std::optional<QString>& choice) {
  // A folder, an mbox or an Outlook archive opens as a list of its messages.
  if (choice && (IsMailbox(QFile::encodeName(*choice).toStdString()) || TMailboxPane::IsArchive(*choice))) {
    OpenMailbox(*choice);
    return;
  }
  if (choice) {
    // A new container: the load in flight keeps the old one until it has stopped.
    current_ = std::make_shared<TMimeMess>();
    currentFile_ = *choice;
  }
  // Reached with no message when the very first dialog is cancelled.
  if (!current_) return;
  // A single message: the list of a mailbox opened before goes away.
  if (choice && !Mailbox->StorePath().isEmpty()) {
    Mailbox->Close();
    Mailbox->hide();
  }
  // A path goes to the loader as bytes for the file system; nullopt means there is no file to name
  // and current_ is used as it is.
  StartLoad(choice ? std::optional(QFile::encodeName(*choice).toStdString()) : std::nullopt);
  // After the load in flight was told to stop: writing the settings takes a while.
  if (choice && QFileInfo(*choice).isFile()) Recent->Add(*choice);
}

// Starts the loader on current_ and sets a timer for the progress bar. The timer remembers its
// load's generation: if load 5 replaces load 4 after 300 ms, the timer of load 4 finds 5 and does
// nothing, and load 5 has a timer of its own. A load that ends within 500 ms never shows the bar.
void TForm1::StartLoad(const std::optional<std::string>& file) {
  Loader->Start(current_, file, QDir::toNativeSeparators(currentFile_));
  QTimer::singleShot(500, this, [this, generation = Loader->Generation()] {
    if (generation == Loader->Generation() && Loader->Running()) {
      // Progress reports may have set a range already; this puts the bar back to busy, and the
      // next report sets its range again because the maximum is now 0.
      LoadProgress->setRange(0, 0);
      LoadProgress->show();
    }
  });
}

// This method does not touch current_: the panes change when the list reports a chosen message to
// ShowMailboxMessage. The path enters the recent files only once the mailbox has opened.
void TForm1::OpenMailbox(const QString& path) {
  QString cache = CacheFolder;
  if (cache.isEmpty()) cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  // An archive whose password is not given leaves the window as it was.
  if (!Mailbox->Open(path, cache)) return;
  // A window at its designed size has no room for a list above the panes.
  if (!Mailbox->isVisible() && height() < 700) resize(width(), 700);
  Mailbox->show();
  // The splitter treats these as proportions when they do not add up to its height, so the list
  // gets two fifths. This happens at each opening, so a handle the user moved goes back as well.
  MailboxSplitter->setSizes({280, 420});
  setWindowTitle(QFileInfo(path).fileName());
  Recent->Add(path);
  Mailbox->List->setFocus();
}

// The bytes are already in memory, so they are put into the lines of a fresh message before the
// load starts, and the load gets no file. The container is new each time because a load in flight
// may still be reading the old one. shownName takes the place of a path in currentFile_, from
// which the title and the dialogs take their name.
void TForm1::ShowMailboxMessage(const QByteArray& bytes, const QString& shownName) {
  current_ = std::make_shared<TMimeMess>();
  current_->SourceLines.LoadFromText(bytes.toStdString());
  currentFile_ = shownName;
  StartLoad(std::nullopt);
}

// Runs when the loader reports that a load has begun, before its other reports fill the controls.
// The log of saved files is not cleared: the new message only adds its name as a line, with an
// empty path, and the files saved from earlier messages stay within reach.
void TForm1::ClearForMessage(const QString& file) {
  for (QLineEdit* edit : {LabeledEdit1, LabeledEdit2, LabeledEdit3}) edit->clear();
  Memo2->clear();
  Memo1->clear();
  Invitation->Clear();
  // An HTML pane that is already empty is left alone, which spares it a needless page load.
  if (!WebBrowser1->Document().isEmpty()) WebBrowser1->ShowDocument(QByteArray());
  // Has to come before the first inline part is added, as it opens the collection under this
  // load's generation.
  WebBrowser1->InlineParts()->Begin(Loader->Generation());
  HeaderFacts->SetFullText(QString());
  SecurityLine->Clear();
  Warnings->Set({}, QString());
  // The file's name stands in the title until ShowHeader can put the subject before it.
  setWindowTitle(QFileInfo(currentFile_).fileName());
  Attachments->Append({file}, {QString()});
}

void TForm1::ShowHeader(const TMessHeader& header) {
  SetEditText(LabeledEdit2, ShowBytes(header.FromText));
  SetEditText(LabeledEdit1, ShowBytes(Trim(header.Recipients.Text())));
  SetEditText(LabeledEdit3, ShowBytes(header.SubjectText));
  Memo2->setPlainText(LinesText(header.OtherHeaders));

  QStringList facts;
  // A value that is blank after trimming is left out with its caption, so a message without copies
  // shows no bare "Cc:".
  auto add = [&facts](const QString& caption, const QString& value) {
    if (!value.trimmed().isEmpty()) facts << caption + QLatin1String(": ") + value.trimmed();
  };
  add(tr("Date"), DateText(header.MessageDate));
  QStringList copies;
  for (std::size_t i = 0; i < header.CopyRecipients.Count(); ++i) copies << ShowBytes(Trim(header.CopyRecipients[i]));
  add(tr("Cc"), copies.join(QLatin1String(", ")));
  add(tr("Reply-To"), ShowBytes(header.ReplyAddress));
  add(tr("Organization"), ShowBytes(header.OrganizationText));
  // HeaderRows splits the text at these four spaces again when printing; a change here needs the
  // same change there.
  HeaderFacts->SetFullText(facts.join(QLatin1String("    ")));
  WebBrowser1->InlineParts()->SetMessageId(QByteArray::fromStdString(header.MessageIdent));
  const QString file = QFileInfo(currentFile_).fileName();
  // A subject may hold line breaks or runs of spaces; simplified() turns each into one space for
  // the title. A blank subject leaves the file's name alone, without the dash.
  const QString subject = LabeledEdit3->text().simplified();
  setWindowTitle(subject.isEmpty() ? file : subject + QStringLiteral(" \u2014 ") + file);
}

// Contacts are added to what Memo1 holds at this moment. The plain text has to arrive before them,
// since showing it replaces the pane's whole content.
void TForm1::ShowSummaries(const calendar::TPartSummaries& summaries) {
  Invitation->Show(summaries.Events);
  if (summaries.Contacts.empty()) return;
  QString text = Memo1->toPlainText();
  for (const calendar::TContact& c : summaries.Contacts) {
    // Leaves one blank line before a contact: "Hi" gets two line breaks, "Hi\n" gets one, and the
    // first contact in an empty pane gets none.
    if (!text.isEmpty()) text += text.endsWith(QLatin1Char('\n')) ? QStringLiteral("\n") : QStringLiteral("\n\n");
    text += QString::fromUtf8(calendar::ContactText(c).c_str());
  }
  Memo1->setPlainText(text);
}

void TForm1::ShowSecurity(const QList<TSecurityFact>& facts, const QStringList& outside) {
  // Set comes before Notice, which is asked about the facts just given. The notice goes only into
  // an empty pane, so it does not overwrite text already shown there.
  SecurityLine->Set(facts, outside);
  // An encrypted body that stays encrypted leaves the pane empty: it says why.
  if (Memo1->document()->isEmpty()) Memo1->setPlainText(SecurityLine->Notice());
}

void TForm1::Zoom(int step) { WebBrowser1->StepZoom(step); }

void TForm1::ShowSource() {
  // While a load runs, its thread shares current_, so the lines are read only after it has ended.
  // Until then, and before any message is opened, the call does nothing.
  if (current_ && !Loading()) Source->Show(current_->SourceLines, QFileInfo(currentFile_).fileName());
}

// At the designed size everything stands where it was designed; what a larger window adds
// is shared as the table of places says.
void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceControls(this, size());
  // Comes after PlaceControls because the text is cut to the width the label has at that moment.
  Attachments->FitFolderLabel();
  LinkStatus->Place();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // Only the first URL counts. Of several local files the first one opens; a remote URL in first
  // place refuses the whole drop, even when local files follow it. dropEvent makes the same test.
  if (!urls.isEmpty() && urls.first().isLocalFile()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty() || !urls.first().isLocalFile()) return;
  event->acceptProposedAction();
  OpenFile(urls.first().toLocalFile());
}

// ---- the part walk ----------------------------------------------------------------------

void TForm1::GetParts(TMimePart* part) {
  // The walk runs to its end inside this call, on the caller's thread, and its sink does directly
  // what the loader's reports do during a load.
  TAttachmentSaver saver(downloadPath_);
  TPartSink sink;
  sink.Plain = [this](const QString& text) { Memo1->setPlainText(text); };
  // Parts of every message walked here answer to the generation the window is at.
  const int generation = Loader->Generation();
  // Begin and End enclose the walk, so the parts it adds are collected under the same generation
  // that the HTML callback writes into the references.
  WebBrowser1->InlineParts()->Begin(generation);
  sink.Html = [this, generation](const QByteArray& bytes, const QByteArray& charset) {
    WebBrowser1->ShowDocument(PointReferencesToParts(bytes, generation), charset);
  };
  sink.Saved = [this](const QString& line, const QString& path) { Attachments->Append({line}, {path}); };
  sink.Inline = [this](const QByteArray& id, const QByteArray& type, const QByteArray& bytes) {
    WebBrowser1->InlineParts()->Add(id, type, bytes);
  };
  sink.Summaries = [this](const calendar::TPartSummaries& s) { ShowSummaries(s); };
  Invitation->Clear();
  sink.Security = [this](const QList<TSecurityFact>& facts, const QStringList& outside) {
    ShowSecurity(facts, outside);
  };
  TUnwrapOptions unwrapping;
  // The sender comes from the message the window holds, not from the part; with no message open
  // the field keeps its default.
  if (current_) unwrapping.FromText = current_->HeaderInfo->FromText;
  TMessageUnwrapper unwrapper(std::move(unwrapping));
  WalkParts(part, saver, sink, nullptr, &unwrapper);
  WebBrowser1->InlineParts()->End();
}

}  // namespace korvel
