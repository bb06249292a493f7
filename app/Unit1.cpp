#include "Unit1.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPrintDialog>
#include <QPrinter>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSettings>
#include <QShortcut>
#include <QHeaderView>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QMouseEvent>
#include <QWebEngineFindTextResult>
#include <QWebEngineScript>
#include <QSet>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "charset/korvelchar.h"
#include "htmlview.h"
#include "mime/diagnostics.h"
#include "mime/htmlcharset.h"
#include "mime/mimemess.h"
#include "mime/mimepart.h"
#include "mime/partwalk.h"
#include "util/bigbuffer.h"
#include "util/korvelutil.h"
#include "mime/savefile.h"

namespace korvel {

namespace {

constexpr int kLabelSpacing = 3;

// Memo text: a NUL ends it, and CR LF, lone CR and lone LF all break a line.
QString MemoText(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  QString text = ShowBytes(bytes);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

QString LinesText(const TLineList& lines) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(lines.Count()));
  for (std::size_t i = 0; i < lines.Count(); ++i) out.append(ShowBytes(lines[i]));
  return out.join(QLatin1Char('\n'));
}

QLabel* MakeLabel(const char* name, const QString& caption, QWidget* parent, int left, int top) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(QLatin1String(name));
  label->move(left, top);
  label->adjustSize();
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

// Long values are read from their start, not scrolled to their end.
void SetEditText(QLineEdit* edit, const QString& text) {
  edit->setText(text);
  edit->setCursorPosition(0);
}

// Platforms that compose OpenGL into widget windows, when OpenGL works at all; the
// others (offscreen, minimal, ...) render the pane in software.
bool DrawsGlInWidgets() {
  const QString platform = QGuiApplication::platformName();
  return QOpenGLContext::globalShareContext() &&
         (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")));
}

// A part for the HTML pane that names a charset is read in it whatever its meta elements
// say, as mail readers do: converted to UTF-8 and served as that.
void PrepareForHtmlPane(TMimePart& part) {
  if (!part.TranscodeText || !PartNamesCharset(part)) return;
  part.TranscodeHtmlAlways = true;
  part.OutputCharset = csUtf8;
}

// The charset the pane is told to read a decoded body in: none when the document's own
// declaration is to decide.
QByteArray HtmlPaneCharset(const TMimePart& part, std::string_view body) {
  if (!part.TranscodeHtmlAlways && HtmlDeclaresCharset(body)) return {};
  return QByteArray::fromStdString(CharsetToName(part.OutputCharset));
}

// "1 request", "3 requests".
QString Counted(qsizetype n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// The library's local time of the message, in the user's way of writing dates.
QString DateText(TDateTime value) {
  if (value == 0) return {};
  int year, month, day, hours, minutes, seconds;
  DecodeDateTime(value, year, month, day, hours, minutes, seconds);
  const QLocale locale = QLocale::system();
  return locale.toString(QDate(year, month, day), QLocale::LongFormat) + QLatin1Char(' ') +
         locale.toString(QTime(hours, minutes, seconds), QLocale::ShortFormat);
}

QFrame* MakePanel(const char* name, QWidget* parent, int height) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QLatin1String(name));
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setFixedHeight(height);
  return panel;
}

}  // namespace

QString ShowBytes(std::string_view bytes) {
  const std::string utf8 = ConvertCharset(bytes, SystemCharset(), csUtf8);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// ---- labelled edit ----------------------------------------------------------------------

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
  label_->move(left, top - label_->height() - kLabelSpacing);
}

// ---- the window -----------------------------------------------------------------------

TForm1::TForm1(const QString& downloadDir, QWidget* parent)
    : QWidget(parent),
      downloadDir_(downloadDir),
      downloadPath_(QFile::encodeName(downloadDir).toStdString()) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  setFont(font);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  setAutoFillBackground(true);

  Panel1 = MakePanel("Panel1", this, 137);
  LabeledEdit1 = new TLabeledEdit(QStringLiteral("LabeledEdit1"), QStringLiteral("Кому"), Panel1);
  LabeledEdit1->PlaceAt(16, 24, 185, 21);
  LabeledEdit2 = new TLabeledEdit(QStringLiteral("LabeledEdit2"), QStringLiteral("От кого"), Panel1);
  LabeledEdit2->PlaceAt(16, 64, 185, 21);
  LabeledEdit3 = new TLabeledEdit(QStringLiteral("LabeledEdit3"), QStringLiteral("Тема"), Panel1);
  LabeledEdit3->PlaceAt(16, 104, 185, 21);
  Label3 = MakeLabel("Label3", QStringLiteral("Заголовки, не спицифичные для формата MIME"),
                     Panel1, 216, 8);
  Memo2 = MakeMemo("Memo2", Panel1);
  Memo2->setGeometry(216, 24, 257, 97);
  Button1 = new QPushButton(QStringLiteral("Загрузить файл"), Panel1);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(488, 24, 105, 25);
  Label4 = MakeLabel("Label4", QStringLiteral("Прикрепленные файлы"), Panel1, 608, 8);
  Memo3 = MakeMemo("Memo3", Panel1);
  Memo3->setGeometry(608, 24, 185, 97);

  Panel2 = MakePanel("Panel2", this, 56);
  Label1 = MakeLabel("Label1", QStringLiteral("plain text"), Panel2, 128, 24);
  Label2 = MakeLabel("Label2", QStringLiteral("HTML text"), Panel2, 568, 32);
  LoadProgress = new QProgressBar(Panel2);
  LoadProgress->setObjectName(QStringLiteral("LoadProgress"));
  LoadProgress->setGeometry(232, 20, 300, 16);
  LoadProgress->setFocusPolicy(Qt::NoFocus);
  LoadProgress->hide();

  HeaderFacts = new QLabel(Panel2);
  HeaderFacts->setObjectName(QStringLiteral("HeaderFacts"));
  HeaderFacts->setGeometry(8, 3, 871, 16);
  HeaderFacts->setTextFormat(Qt::PlainText);
  HeaderFacts->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

  RemoteNotice = new QWidget(Panel2);
  RemoteNotice->setObjectName(QStringLiteral("RemoteNotice"));
  // Below "plain text", up to "HTML text".
  RemoteNotice->setGeometry(8, 38, 552, 17);
  auto* noticeLayout = new QHBoxLayout(RemoteNotice);
  noticeLayout->setContentsMargins(0, 0, 0, 0);
  noticeLayout->setSpacing(6);
  RemoteNoticeText = new QLabel(RemoteNotice);
  RemoteNoticeText->setObjectName(QStringLiteral("RemoteNoticeText"));
  RemoteShow = new QPushButton(QStringLiteral("Show remote content"), RemoteNotice);
  RemoteShow->setObjectName(QStringLiteral("RemoteShow"));
  noticeLayout->addWidget(RemoteNoticeText, 1);
  noticeLayout->addWidget(RemoteShow);
  RemoteNotice->hide();

  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setHandleWidth(3);
  Memo1 = MakeMemo("Memo1", Splitter1);
  WebBrowser1 = new TWebBrowser(Splitter1);
  WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
  Splitter1->addWidget(Memo1);
  Splitter1->addWidget(WebBrowser1);
  // Memo1 keeps its width when the window grows; the HTML pane takes the rest.
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  Splitter1->setSizes({417, 467});

  // The HTML pane draws through OpenGL. A GL child present from the start makes the
  // window native with that surface at once; otherwise it is recreated when the pane
  // first draws, and a dialog shown meanwhile (an error at start) ends up beneath it.
  if (DrawsGlInWidgets()) (new QOpenGLWidget(this))->hide();

  BuildFindBar();

  DownloadFolder = new QLabel(Panel1);
  DownloadFolder->setObjectName(QStringLiteral("DownloadFolder"));
  DownloadFolder->setGeometry(608, 122, 185, 14);
  DownloadFolder->setTextFormat(Qt::PlainText);
  DownloadFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
  DownloadFolder->setToolTip(QStringLiteral("c:\\ = ") + QDir::toNativeSeparators(downloadDir_));

  LinkStatus = new QLabel(this);
  LinkStatus->setObjectName(QStringLiteral("LinkStatus"));
  LinkStatus->setTextFormat(Qt::PlainText);
  LinkStatus->setAutoFillBackground(true);
  LinkStatus->setFrameStyle(QFrame::Box | QFrame::Plain);
  LinkStatus->setContentsMargins(3, 1, 3, 1);
  LinkStatus->setAttribute(Qt::WA_TransparentForMouseEvents);
  LinkStatus->hide();
  connect(WebBrowser1->page(), &QWebEnginePage::linkHovered, this, &TForm1::ShowLinkStatus);

  Memo3->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(Memo3, &QWidget::customContextMenuRequested, this, &TForm1::ShowAttachmentMenu);
  Memo3->viewport()->installEventFilter(this);

  WarningsButton = new QToolButton(Panel2);
  WarningsButton->setObjectName(QStringLiteral("WarningsButton"));
  WarningsButton->setGeometry(760, 36, 119, 18);
  WarningsButton->setFocusPolicy(Qt::NoFocus);
  WarningsButton->hide();
  connect(WarningsButton, &QToolButton::clicked, this, &TForm1::ShowWarnings);

  PrintButton = new QToolButton(Panel1);
  PrintButton->setObjectName(QStringLiteral("PrintButton"));
  PrintButton->setText(QStringLiteral("Print / PDF"));
  PrintButton->setGeometry(488, 82, 105, 22);
  PrintButton->setFocusPolicy(Qt::NoFocus);
  PrintButton->setPopupMode(QToolButton::InstantPopup);
  {
    auto* menu = new QMenu(PrintButton);
    menu->setObjectName(QStringLiteral("PrintMenu"));
    menu->addAction(QStringLiteral("Print..."), this, &TForm1::Print);
    menu->addAction(QStringLiteral("Export PDF..."), this, &TForm1::ExportPdf);
    PrintButton->setMenu(menu);
  }
  PdfDialog = [this]() -> std::optional<QString> {
    const QString path = QFileDialog::getSaveFileName(this, QString(), QFileInfo(currentFile_).completeBaseName() + QStringLiteral(".pdf"),
                                                      QStringLiteral("PDF (*.pdf)"));
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
  PrintDialog = [this](QPrinter& printer) { return QPrintDialog(&printer, this).exec() == QDialog::Accepted; };
  connect(WebBrowser1->page(), &QWebEnginePage::pdfPrintingFinished, this, [this](const QString&, bool ok) {
    DropHeaderBlock();
    emit PrintFinished(ok);
  });
  connect(WebBrowser1, &QWebEngineView::printFinished, this, [this](bool ok) {
    DropHeaderBlock();
    printer_.reset();
    emit PrintFinished(ok);
  });

  RecentFiles = new QToolButton(Panel1);
  RecentFiles->setObjectName(QStringLiteral("RecentFiles"));
  RecentFiles->setText(QStringLiteral("Recent files"));
  RecentFiles->setGeometry(488, 56, 105, 22);
  RecentFiles->setFocusPolicy(Qt::NoFocus);
  connect(RecentFiles, &QToolButton::clicked, this, &TForm1::ShowRecentMenu);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel1);
  layout->addWidget(Panel2);
  layout->addWidget(Splitter1, 1);
  layout->addWidget(FindBar);

  // A file dropped anywhere on the window opens; the panes pass drops on to it.
  setAcceptDrops(true);
  WebBrowser1->setAcceptDrops(false);
  for (QWidget* w : std::initializer_list<QWidget*>{Memo1, Memo2, Memo3, LabeledEdit1, LabeledEdit2, LabeledEdit3})
    w->setAcceptDrops(false);
  Memo1->viewport()->setAcceptDrops(false);
  Memo2->viewport()->setAcceptDrops(false);
  Memo3->viewport()->setAcceptDrops(false);

  auto shortcut = [this](const QKeySequence& keys, auto slot) {
    connect(new QShortcut(keys, this), &QShortcut::activated, this, slot);
  };
  shortcut(QKeySequence::Open, [this] { Button1Click(Button1); });
  shortcut(QKeySequence::Find, [this] { ShowFind(); });
  shortcut(QKeySequence(Qt::Key_F3), [this] { FindAgain(false); });
  shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { FindAgain(true); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { Zoom(1); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { Zoom(1); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { Zoom(-1); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { Zoom(0); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_U), [this] { ShowSource(); });
  shortcut(QKeySequence::Print, [this] { Print(); });
  // Find follows the pane the user was last in.
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now == Memo1) findInHtml_ = false;
    else if (now && (now == WebBrowser1 || WebBrowser1->isAncestorOf(now))) findInHtml_ = true;
  });

  // Client area 887 x 466; the frame comes on top of it.
  move(239, 130);
  resize(887, 466);

  setTabOrder(Memo1, WebBrowser1);
  setTabOrder(WebBrowser1, LabeledEdit1);
  setTabOrder(LabeledEdit1, LabeledEdit2);
  setTabOrder(LabeledEdit2, LabeledEdit3);
  setTabOrder(LabeledEdit3, Button1);
  setTabOrder(Button1, Memo2);
  setTabOrder(Memo2, Memo3);

  setMinimumSize(800, 330);

  OpenExternally = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  ConfirmOpen = [this](const QString& path) {
    return QMessageBox::question(this, QCoreApplication::applicationName(),
                                 QStringLiteral("\"%1\" can run as a program. Open it anyway?")
                                     .arg(QFileInfo(path).fileName()),
                                 QMessageBox::Open | QMessageBox::Cancel, QMessageBox::Cancel) ==
           QMessageBox::Open;
  };
  SaveCopyDialog = [this](const QString& suggested) -> std::optional<QString> {
    const QString path = QFileDialog::getSaveFileName(this, QString(), suggested);
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
  OpenDialog1 = [this]() -> std::optional<QString> {
    const QString path = QFileDialog::getOpenFileName(this);
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
  ShowError = [this](const QString& text) {
    QMessageBox::critical(this, QCoreApplication::applicationName(), text);
  };
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
  connect(WebBrowser1, &TWebBrowser::RemoteBlockedChanged, this, &TForm1::UpdateRemoteNotice);
  connect(RemoteShow, &QPushButton::clicked, WebBrowser1, &TWebBrowser::ShowRemoteContent);
}

// One load: the message it fills and shows, the file to read first (none for showing
// the current message again), and its thread.
struct TForm1::TJob {
  std::shared_ptr<TMimeMess> Mess;
  std::optional<std::string> File;
  QString FileShown;
  int Generation = 0;
  std::atomic<bool> Cancel{false};
  std::function<void(const QString&)> FileSaved;  // the window's, as it was at the start
  std::shared_ptr<TJob> Previous;  // joined before this one starts
  std::thread Thread;
};

TForm1::~TForm1() {
  // Focus moves while the base class tears the children down, when this is no TForm1 any
  // more.
  disconnect(focusWatch_);
  // Nothing may outlive the window that it posts to; a half-written file is removed.
  CancelJob();
  if (job_ && job_->Thread.joinable()) job_->Thread.join();
}

void TForm1::closeEvent(QCloseEvent* event) {
  CancelJob();
  QWidget::closeEvent(event);
}

void TForm1::CancelJob() {
  if (job_) job_->Cancel = true;
}

void TForm1::Button1Click(QObject* /*Sender*/) {
  const std::optional<QString> choice = OpenDialog1 ? OpenDialog1() : std::nullopt;
  LoadAndShow(choice);
}

void TForm1::OpenFile(const QString& path) { LoadAndShow(path); }

// ---- find, zoom, source, recent files, drops ------------------------------------------

void TForm1::BuildFindBar() {
  FindBar = new QFrame(this);
  FindBar->setObjectName(QStringLiteral("FindBar"));
  auto* row = new QHBoxLayout(FindBar);
  row->setContentsMargins(4, 2, 4, 2);
  auto* caption = new QLabel(QStringLiteral("Find:"), FindBar);
  FindEdit = new QLineEdit(FindBar);
  FindEdit->setObjectName(QStringLiteral("FindEdit"));
  caption->setBuddy(FindEdit);
  auto* previous = new QPushButton(QStringLiteral("Previous"), FindBar);
  previous->setObjectName(QStringLiteral("FindPrevious"));
  auto* next = new QPushButton(QStringLiteral("Next"), FindBar);
  next->setObjectName(QStringLiteral("FindNext"));
  FindStatus = new QLabel(FindBar);
  FindStatus->setObjectName(QStringLiteral("FindStatus"));
  auto* close = new QPushButton(QStringLiteral("Close"), FindBar);
  close->setObjectName(QStringLiteral("FindClose"));
  row->addWidget(caption);
  row->addWidget(FindEdit, 1);
  row->addWidget(previous);
  row->addWidget(next);
  row->addWidget(FindStatus, 1);
  row->addWidget(close);
  FindBar->hide();
  connect(FindEdit, &QLineEdit::returnPressed, this, [this] {
    FindAgain(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
  });
  connect(previous, &QPushButton::clicked, this, [this] { FindAgain(true); });
  connect(next, &QPushButton::clicked, this, [this] { FindAgain(false); });
  connect(close, &QPushButton::clicked, this, [this] {
    FindBar->hide();
    WebBrowser1->page()->findText(QString());
    Memo1->setExtraSelections({});
    FindStatus->clear();
  });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), FindBar);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, close, &QPushButton::click);
}

void TForm1::ShowFind() {
  // Without a pane chosen yet, the one that shows something.
  if (!Memo1->hasFocus() && !WebBrowser1->hasFocus() && Memo1->toPlainText().isEmpty() &&
      !WebBrowser1->Document().isEmpty())
    findInHtml_ = true;
  FindBar->show();
  FindEdit->setFocus();
  FindEdit->selectAll();
}

void TForm1::FindAgain(bool backward) {
  const QString text = FindEdit->text();
  if (FindBar->isHidden() || text.isEmpty()) {
    ShowFind();
    return;
  }
  if (findInHtml_) {
    QWebEnginePage::FindFlags flags;
    if (backward) flags |= QWebEnginePage::FindBackward;
    WebBrowser1->page()->findText(text, flags, [this](const QWebEngineFindTextResult& result) {
      FindStatus->setText(result.numberOfMatches() == 0
                              ? QStringLiteral("No matches")
                              : QStringLiteral("%1 of %2").arg(result.activeMatch()).arg(result.numberOfMatches()));
    });
    return;
  }
  QTextDocument::FindFlags flags;
  if (backward) flags |= QTextDocument::FindBackward;
  if (!Memo1->find(text, flags)) {
    // Round the end to the other side.
    QTextCursor cursor = Memo1->textCursor();
    cursor.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
    Memo1->setTextCursor(cursor);
    Memo1->find(text, flags);
  }
  HighlightPlainMatches(text);
}

void TForm1::HighlightPlainMatches(const QString& text) {
  QList<QTextEdit::ExtraSelection> marks;
  int active = 0;
  const QTextCursor current = Memo1->textCursor();
  QTextCharFormat look;
  look.setBackground(QColor(255, 230, 0));
  for (QTextCursor c = Memo1->document()->find(text); !c.isNull(); c = Memo1->document()->find(text, c)) {
    if (c.selectionStart() == current.selectionStart() && current.hasSelection()) active = marks.size() + 1;
    marks.append({c, look});
  }
  Memo1->setExtraSelections(marks);
  FindStatus->setText(marks.isEmpty() ? QStringLiteral("No matches")
                                      : QStringLiteral("%1 of %2").arg(active).arg(marks.size()));
}

void TForm1::Zoom(int step) {
  static constexpr double kFactors[] = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0,
                                        1.1,  1.25, 1.5, 1.75, 2.0,  2.5, 3.0, 4.0, 5.0};
  const double now = WebBrowser1->zoomFactor();
  double next = 1.0;
  if (step > 0) {
    next = kFactors[std::size(kFactors) - 1];
    for (double f : kFactors)
      if (f > now + 0.001) { next = f; break; }
  } else if (step < 0) {
    next = kFactors[0];
    for (double f : kFactors)
      if (f < now - 0.001) next = f;
  }
  WebBrowser1->setZoomFactor(next);
}

void TForm1::SetWarnings(const QList<QStringList>& warnings) {
  warnings_ = warnings;
  WarningsButton->setText(Counted(warnings.size(), "warning", "warnings"));
  WarningsButton->setVisible(!warnings.isEmpty());
  if (WarningsList && WarningsList->isVisible()) ShowWarnings();
}

void TForm1::ShowWarnings() {
  if (!WarningsList) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("WarningsDialog"));
    dialog->resize(720, 300);
    WarningsList = new QTableWidget(dialog);
    WarningsList->setObjectName(QStringLiteral("WarningsList"));
    WarningsList->setColumnCount(4);
    WarningsList->setHorizontalHeaderLabels(
        {QStringLiteral("Code"), QStringLiteral("Part"), QStringLiteral("Line"), QStringLiteral("Text")});
    WarningsList->horizontalHeader()->setStretchLastSection(true);
    WarningsList->verticalHeader()->hide();
    WarningsList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    WarningsList->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto* box = new QVBoxLayout(dialog);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(WarningsList);
  }
  WarningsList->setRowCount(static_cast<int>(warnings_.size()));
  for (int row = 0; row < warnings_.size(); ++row)
    for (int column = 0; column < 4; ++column)
      WarningsList->setItem(row, column, new QTableWidgetItem(warnings_[row].value(column)));
  WarningsList->resizeColumnsToContents();
  WarningsList->window()->setWindowTitle(QStringLiteral("Warnings \u2014 ") + QFileInfo(currentFile_).fileName());
  WarningsList->window()->show();
  WarningsList->window()->raise();
}

void TForm1::ShowSource() {
  if (!current_ || loading_) return;
  if (!SourceView) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("SourceDialog"));
    dialog->resize(760, 560);
    SourceView = new QPlainTextEdit(dialog);
    SourceView->setObjectName(QStringLiteral("SourceView"));
    SourceView->setReadOnly(true);
    SourceView->setLineWrapMode(QPlainTextEdit::NoWrap);
    SourceView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* box = new QVBoxLayout(dialog);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(SourceView);
  }
  // The lines as read, shown in the user's charset like every other text here.
  SourceView->setPlainText(LinesText(current_->SourceLines));
  SourceView->window()->setWindowTitle(QStringLiteral("Source \u2014 ") + QFileInfo(currentFile_).fileName());
  SourceView->window()->show();
  SourceView->window()->raise();
}

// ---- links ---------------------------------------------------------------------------

namespace {

// The host a link's visible text names when that text is itself an address, else empty.
QString HostShownBy(QString text) {
  text = text.trimmed();
  static const QRegularExpression bare(QStringLiteral(R"(^(www\.)?[\w-]+(\.[\w-]+)*\.[a-z]{2,}(:\d+)?([/?#]\S*)?$)"),
                                       QRegularExpression::CaseInsensitiveOption);
  QUrl url;
  if (text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
      text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
    url = QUrl(text);
  else if (bare.match(text).hasMatch())
    url = QUrl(QStringLiteral("http://") + text);
  return url.isValid() ? url.host().toLower() : QString();
}

QString WithoutWww(const QString& host) {
  return host.startsWith(QLatin1String("www.")) ? host.mid(4) : host;
}

}  // namespace

void TForm1::ShowLinkStatus(const QString& url) {
  if (url.isEmpty()) {
    LinkStatus->hide();
    return;
  }
  LinkStatus->setText(url);
  LinkStatus->setProperty("mismatch", false);
  PlaceLinkStatus();
  LinkStatus->show();
  LinkStatus->raise();
  // The link's own text, read by the viewer's script world: the page's scripts are off.
  WebBrowser1->page()->runJavaScript(
      QStringLiteral("(function(){var a=document.querySelectorAll('a:hover');"
                     "return a.length ? a[a.length-1].textContent : '';})()"),
      QWebEngineScript::ApplicationWorld, [this, url](const QVariant& result) {
        if (LinkStatus->isHidden() || LinkStatus->text() != url) return;
        const QString shown = HostShownBy(result.toString());
        const QString target = QUrl(url).host().toLower();
        if (shown.isEmpty() || WithoutWww(shown) == WithoutWww(target)) return;
        LinkStatus->setText(QStringLiteral("%1    \u26a0 the text shows %2, the link leads to %3")
                                .arg(url, shown, target.isEmpty() ? url : target));
        LinkStatus->setProperty("mismatch", true);
        PlaceLinkStatus();
      });
}

void TForm1::PlaceLinkStatus() {
  LinkStatus->adjustSize();
  const QRect pane(WebBrowser1->mapTo(this, QPoint(0, 0)), WebBrowser1->size());
  const int width = std::min(LinkStatus->width(), pane.width());
  LinkStatus->setGeometry(pane.left(), pane.bottom() + 1 - LinkStatus->height(), width, LinkStatus->height());
}

// ---- print ---------------------------------------------------------------------------

namespace {
constexpr char kHeaderBlockId[] = "mailview-print-header";
}

QString TForm1::HeaderBlockHtml() const {
  QString rows;
  auto row = [&rows](const char* caption, const QString& value) {
    if (!value.trimmed().isEmpty())
      rows += QStringLiteral("<div><b>%1:</b> %2</div>").arg(QLatin1String(caption), value.toHtmlEscaped());
  };
  row("From", LabeledEdit2->text());
  row("To", QString(LabeledEdit1->text()).replace(QLatin1String("\r\n"), QLatin1String(", ")));
  row("Subject", LabeledEdit3->text());
  for (const QString& fact : HeaderFacts->text().split(QLatin1String("    "), Qt::SkipEmptyParts)) {
    const qsizetype colon = fact.indexOf(QLatin1Char(':'));
    rows += QStringLiteral("<div><b>%1</b>%2</div>").arg(fact.left(colon + 1).toHtmlEscaped(), fact.mid(colon + 1).toHtmlEscaped());
  }
  return QStringLiteral("<div style=\"font:12px sans-serif;color:#000;background:#fff;border-bottom:1px solid #888;"
                        "margin:0 0 10px 0;padding:4px 0\">") + rows + QStringLiteral("</div>");
}

void TForm1::WithHeaderBlock(const std::function<void()>& then) {
  const QString html = QString::fromUtf8(QJsonDocument(QJsonArray{HeaderBlockHtml()}).toJson(QJsonDocument::Compact));
  // The viewer's own script world: the page's scripts stay off.
  WebBrowser1->page()->runJavaScript(
      QStringLiteral("(function(h){var d=document.createElement('div');d.id='%1';d.innerHTML=h;"
                     "var b=document.body||document.documentElement;b.insertBefore(d,b.firstChild);})(%2[0])")
          .arg(QLatin1String(kHeaderBlockId), html),
      QWebEngineScript::ApplicationWorld, [then](const QVariant&) { then(); });
}

void TForm1::DropHeaderBlock() {
  WebBrowser1->page()->runJavaScript(
      QStringLiteral("(function(){var d=document.getElementById('%1');if(d)d.remove();})()").arg(QLatin1String(kHeaderBlockId)),
      QWebEngineScript::ApplicationWorld);
}

void TForm1::PrintPlain(QPrinter& printer) {
  QTextDocument doc;
  doc.setDefaultFont(font());
  doc.setHtml(HeaderBlockHtml() + QStringLiteral("<pre style=\"white-space:pre-wrap\">") +
              Memo1->toPlainText().toHtmlEscaped() + QStringLiteral("</pre>"));
  doc.print(&printer);
}

void TForm1::ExportPdf() {
  if (!PdfDialog) return;
  const std::optional<QString> path = PdfDialog();
  if (!path) return;
  if (WebBrowser1->Document().isEmpty()) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(*path);
    PrintPlain(printer);
    emit PrintFinished(QFileInfo(*path).size() > 0);
    return;
  }
  WithHeaderBlock([this, file = *path] { WebBrowser1->page()->printToPdf(file); });
}

void TForm1::Print() {
  if (printer_ || !PrintDialog) return;  // one at a time
  printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  if (!PrintDialog(*printer_)) {
    printer_.reset();
    return;
  }
  if (WebBrowser1->Document().isEmpty()) {
    PrintPlain(*printer_);
    printer_.reset();
    emit PrintFinished(true);
    return;
  }
  WithHeaderBlock([this] { WebBrowser1->print(printer_.get()); });
}

// ---- saved files -----------------------------------------------------------------------

QString TForm1::SavedFileOfLine(const QString& line) const {
  static const QString prefix = QStringLiteral("Сохранено в c:\\");
  if (!line.startsWith(prefix)) return {};
  const QString name = line.mid(prefix.size());
  if (name.isEmpty() || name.contains(QLatin1Char('/'))) return {};
  const QString path = QDir(downloadDir_).filePath(name);
  return QFileInfo(path).isFile() ? path : QString();
}

void TForm1::OpenSaved(const QString& path) {
  static const QStringList runnable = {
      QStringLiteral("exe"), QStringLiteral("com"), QStringLiteral("bat"), QStringLiteral("cmd"),
      QStringLiteral("scr"), QStringLiteral("pif"), QStringLiteral("msi"), QStringLiteral("js"),
      QStringLiteral("jse"), QStringLiteral("vbs"), QStringLiteral("vbe"), QStringLiteral("wsf"),
      QStringLiteral("ps1"), QStringLiteral("sh"), QStringLiteral("bash"), QStringLiteral("py"),
      QStringLiteral("pl"), QStringLiteral("rb"), QStringLiteral("jar"), QStringLiteral("desktop"),
      QStringLiteral("appimage"), QStringLiteral("run"), QStringLiteral("bin"), QStringLiteral("lnk"),
      QStringLiteral("hta"), QStringLiteral("reg"), QStringLiteral("deb"), QStringLiteral("rpm")};
  const QFileInfo info(path);
  // By name and by content: a script may come under an innocent name.
  const QMimeDatabase types;
  bool mayRun = runnable.contains(info.suffix().toLower());
  for (const QMimeType& type : {types.mimeTypeForFile(info), types.mimeTypeForFile(info, QMimeDatabase::MatchContent)})
    for (const char* kind : {"application/x-executable", "application/x-sharedlib", "application/x-shellscript",
                             "application/x-msdownload", "application/x-desktop", "application/x-executable-script",
                             "text/x-python", "application/x-perl", "application/javascript"})
      mayRun = mayRun || type.inherits(QLatin1String(kind));
  if (mayRun && !(ConfirmOpen && ConfirmOpen(path))) return;
  if (OpenExternally) OpenExternally(QUrl::fromLocalFile(path));
}

void TForm1::SaveCopyOf(const QString& path) {
  if (!SaveCopyDialog) return;
  const std::optional<QString> target = SaveCopyDialog(QFileInfo(path).fileName());
  if (!target || QFileInfo(*target).absoluteFilePath() == QFileInfo(path).absoluteFilePath()) return;
  if (QFile::exists(*target)) QFile::remove(*target);
  if (!QFile::copy(path, *target) && ShowError)
    ShowError(QStringLiteral("Could not write %1").arg(QDir::toNativeSeparators(*target)));
}

void TForm1::ShowAttachmentMenu(const QPoint& pos) {
  const QTextCursor cursor = Memo3->cursorForPosition(pos);
  const QString path = SavedFileOfLine(cursor.block().text());
  if (path.isEmpty()) return;
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("AttachmentMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(QStringLiteral("Open"), this, [this, path] { OpenSaved(path); });
  menu->addAction(QStringLiteral("Show in folder"), this, [this, path] {
    if (OpenExternally) OpenExternally(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
  });
  menu->addAction(QStringLiteral("Save a copy as..."), this, [this, path] { SaveCopyOf(path); });
  menu->popup(Memo3->viewport()->mapToGlobal(pos));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Memo3->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QString path = SavedFileOfLine(Memo3->cursorForPosition(mouse->position().toPoint()).block().text());
    if (!path.isEmpty()) {
      OpenSaved(path);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- a layout that grows ----------------------------------------------------------------

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // At the designed width everything stands where it was designed; what a wider window
  // adds goes to the header fields, the header memo and the log, a third each.
  const int extra = std::max(0, width() - 887);
  const int third = extra / 3;
  for (TLabeledEdit* edit : {LabeledEdit1, LabeledEdit2, LabeledEdit3})
    edit->PlaceAt(16, edit->y(), 185 + third, 21);
  Memo2->setGeometry(216 + third, 24, 257 + third, 97);
  Label3->move(216 + third, 8);
  Button1->move(488 + 2 * third, 24);
  RecentFiles->move(488 + 2 * third, 56);
  PrintButton->move(488 + 2 * third, 82);
  Memo3->setGeometry(608 + 2 * third, 24, 185 + third, 97);
  Label4->move(608 + 2 * third, 8);
  DownloadFolder->setGeometry(608 + 2 * third, 122, 185 + third, 14);
  // A long folder keeps its start and its end in view.
  DownloadFolder->setText(DownloadFolder->fontMetrics().elidedText(DownloadFolder->toolTip(), Qt::ElideMiddle,
                                                                   DownloadFolder->width()));
  HeaderFacts->setGeometry(8, 3, std::max(0, width() - 16), 16);
  WarningsButton->move(width() - 8 - WarningsButton->width(), 36);
  if (LinkStatus->isVisible()) PlaceLinkStatus();
}

namespace {
std::unique_ptr<QSettings> OpenSettings(const QString& file) {
  if (file.isEmpty()) return std::make_unique<QSettings>(QStringLiteral("mailview"), QStringLiteral("mailview"));
  return std::make_unique<QSettings>(file, QSettings::IniFormat);
}
constexpr int kRecentCount = 10;
}  // namespace

QStringList TForm1::RecentFileList() const {
  return OpenSettings(SettingsFile)->value(QStringLiteral("recentFiles")).toStringList();
}

void TForm1::AddRecent(const QString& path) {
  const QString full = QFileInfo(path).absoluteFilePath();
  QStringList list = RecentFileList();
  list.removeAll(full);
  list.prepend(full);
  while (list.size() > kRecentCount) list.removeLast();
  OpenSettings(SettingsFile)->setValue(QStringLiteral("recentFiles"), list);
}

void TForm1::ShowRecentMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("RecentMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QStringList list = RecentFileList();
  for (const QString& path : list) {
    // The file name to read, the full path in the tip.
    QAction* action = menu->addAction(QFileInfo(path).fileName(), this, [this, path] { OpenFile(path); });
    action->setToolTip(QDir::toNativeSeparators(path));
    action->setData(path);
  }
  if (list.isEmpty()) menu->addAction(QStringLiteral("(none)"))->setEnabled(false);
  menu->setToolTipsVisible(true);
  menu->popup(RecentFiles->mapToGlobal(QPoint(0, RecentFiles->height())));
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (!urls.isEmpty() && urls.first().isLocalFile()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty() || !urls.first().isLocalFile()) return;
  event->acceptProposedAction();
  OpenFile(urls.first().toLocalFile());
}

void TForm1::Post(int generation, std::function<void()> f) {
  QMetaObject::invokeMethod(
      this,
      [this, generation, f = std::move(f)] {
        if (generation == generation_) f();
      },
      Qt::QueuedConnection);
}

void TForm1::LoadAndShow(const std::optional<QString>& choice) {
  if (choice) {
    // A new container: the load in flight keeps the old one until it has stopped.
    current_ = std::make_shared<TMimeMess>();
    currentFile_ = *choice;
  }
  if (!current_) return;
  CancelJob();
  auto job = std::make_shared<TJob>();
  job->Mess = current_;
  if (choice) job->File = QFile::encodeName(*choice).toStdString();
  job->FileShown = QDir::toNativeSeparators(currentFile_);
  job->Generation = ++generation_;
  job->FileSaved = FileSaved;
  job->Previous = std::move(job_);
  job_ = job;
  loading_ = true;
  QTimer::singleShot(500, this, [this, generation = job->Generation] {
    if (generation == generation_ && loading_) {
      LoadProgress->setRange(0, 0);
      LoadProgress->show();
    }
  });
  job->Thread = std::thread([this, raw = job.get()] { RunJob(*raw); });
  // After the load in flight was told to stop: writing the settings takes a while.
  if (choice && QFileInfo(*choice).isFile()) AddRecent(*choice);
}

void TForm1::RunJob(TJob& job) {
  // Loads one at a time: the one before may still be reading the same container.
  if (job.Previous) {
    if (job.Previous->Thread.joinable()) job.Previous->Thread.join();
    job.Previous.reset();
  }
  const int gen = job.Generation;
  QStringList lines;
  QElapsedTimer sinceFlush;
  sinceFlush.start();
  auto flushLog = [&] {
    if (!lines.isEmpty())
      Post(gen, [this, text = lines.join(QLatin1Char('\n'))] { Memo3->appendPlainText(text); });
    lines.clear();
    sinceFlush.restart();
  };
  auto fail = [&](const QString& text) {
    flushLog();
    Post(gen, [this, text] {
      if (ShowError) ShowError(text);
    });
  };
  // An error ends this load where it happens; what was done before it stays done.
  try {
    if (job.Cancel) throw TSaveCancelled();
    TMimeMess& mess = *job.Mess;
    if (job.File) mess.SourceLines.LoadFromFile(*job.File);
    Post(gen, [this, file = job.FileShown] { ClearForMessage(file); });
    mess.ParseMessage();
    const TMessHeader& header = *mess.HeaderInfo;
    Post(gen, [this, from = ShowBytes(header.FromText),
               to = ShowBytes(Trim(header.Recipients.Text())), subject = ShowBytes(header.SubjectText),
               other = LinesText(header.OtherHeaders), mess = job.Mess] {
      SetEditText(LabeledEdit2, from);
      SetEditText(LabeledEdit1, to);
      SetEditText(LabeledEdit3, subject);
      Memo2->setPlainText(other);
      ShowHeaderFacts(*mess->HeaderInfo);
    });
    TAttachmentSaver saver(downloadPath_, &job.Cancel);
    TPartSink sink;
    sink.Plain = [this, gen](const QString& text) {
      Post(gen, [this, text] { Memo1->setPlainText(text); });
    };
    sink.Html = [this, gen](const QByteArray& bytes, const QByteArray& charset) {
      Post(gen, [this, bytes = PointReferencesToParts(bytes, gen), charset] {
        WebBrowser1->ShowDocument(bytes, charset);
      });
    };
    // Log lines go in batches: thousands of single appends in one turn of the event
    // loop would stall it.
    sink.Saved = [&](const QString& line) {
      lines << line;
      if (sinceFlush.elapsed() >= 40) flushLog();
      if (job.FileSaved) job.FileSaved(line);
    };
    sink.Inline = [this, gen](const QByteArray& id, const QByteArray& type, const QByteArray& bytes) {
      Post(gen, [this, id, type, bytes] { WebBrowser1->InlineParts()->Add(id, type, bytes); });
    };
    sink.Progress = [this, gen](int done, int total) {
      Post(gen, [this, done, total] { ShowProgress(done, total); });
    };
    WalkParts(mess.RootPart.get(), saver, sink, &job.Cancel);
  } catch (const TSaveCancelled&) {
  } catch (const std::exception& e) {
    fail(ShowBytes(e.what()));
  } catch (...) {
    fail(QStringLiteral("Unknown error"));
  }
  flushLog();
  // Decoding adds to what parsing found, so the list is read once the walk is over.
  QList<QStringList> warnings;
  try {
    for (const TMessageWarning& w : job.Mess->Warnings())
      warnings.append({QString::fromLatin1(WarningCodeName(w.Code)),
                       w.Path.empty() ? QStringLiteral("message") : QString::fromStdString(w.Path),
                       QString::number(w.Line + 1), ShowBytes(w.Text)});
  } catch (const std::exception&) {
  }
  Post(gen, [this, warnings] {
    SetWarnings(warnings);
    WebBrowser1->InlineParts()->End();
    loading_ = false;
    LoadProgress->hide();
    emit LoadFinished();
  });
}

void TForm1::ClearForMessage(const QString& file) {
  for (QLineEdit* edit : {static_cast<QLineEdit*>(LabeledEdit1), static_cast<QLineEdit*>(LabeledEdit2),
                          static_cast<QLineEdit*>(LabeledEdit3)})
    edit->clear();
  Memo2->clear();
  Memo1->clear();
  if (!WebBrowser1->Document().isEmpty()) WebBrowser1->ShowDocument(QByteArray());
  WebBrowser1->InlineParts()->Begin(generation_);
  HeaderFacts->clear();
  SetWarnings({});
  setWindowTitle(QFileInfo(currentFile_).fileName());
  Memo3->appendPlainText(file);
}

void TForm1::ShowHeaderFacts(const TMessHeader& header) {
  QStringList facts;
  auto add = [&facts](const char* caption, const QString& value) {
    if (!value.trimmed().isEmpty()) facts << QLatin1String(caption) + QLatin1String(": ") + value.trimmed();
  };
  add("Date", DateText(header.MessageDate));
  QStringList copies;
  for (std::size_t i = 0; i < header.CopyRecipients.Count(); ++i)
    copies << ShowBytes(Trim(header.CopyRecipients[i]));
  add("Cc", copies.join(QLatin1String(", ")));
  add("Reply-To", ShowBytes(header.ReplyAddress));
  add("Organization", ShowBytes(header.OrganizationText));
  const QString text = facts.join(QLatin1String("    "));
  HeaderFacts->setText(text);
  HeaderFacts->setToolTip(text);
  WebBrowser1->InlineParts()->SetMessageId(QByteArray::fromStdString(header.MessageIdent));
  const QString file = QFileInfo(currentFile_).fileName();
  const QString subject = LabeledEdit3->text().simplified();
  setWindowTitle(subject.isEmpty() ? file : subject + QStringLiteral(" \u2014 ") + file);
}

void TForm1::UpdateRemoteNotice() {
  const QList<QUrl> blocked = WebBrowser1->BlockedRemote();
  if (blocked.isEmpty() || WebBrowser1->RemoteAllowed()) {
    RemoteNotice->hide();
    return;
  }
  QSet<QString> hosts;
  for (const QUrl& url : blocked) hosts.insert(url.host().toLower());
  RemoteNoticeText->setText(QStringLiteral("Remote content blocked: %1 from %2")
                                .arg(Counted(blocked.size(), "request", "requests"),
                                     Counted(hosts.size(), "host", "hosts")));
  RemoteNotice->show();
}

void TForm1::ShowProgress(int done, int total) {
  if (LoadProgress->maximum() != total) LoadProgress->setRange(0, total);
  LoadProgress->setValue(done);
}

void TForm1::GetParts(TMimePart* part) {
  TAttachmentSaver saver(downloadPath_);
  TPartSink sink;
  sink.Plain = [this](const QString& text) { Memo1->setPlainText(text); };
  // Parts of every message walked here answer to the generation the window is at.
  WebBrowser1->InlineParts()->Begin(generation_);
  sink.Html = [this](const QByteArray& bytes, const QByteArray& charset) {
    WebBrowser1->ShowDocument(PointReferencesToParts(bytes, generation_), charset);
  };
  sink.Saved = [this](const QString& line) { Memo3->appendPlainText(line); };
  sink.Inline = [this](const QByteArray& id, const QByteArray& type, const QByteArray& bytes) {
    WebBrowser1->InlineParts()->Add(id, type, bytes);
  };
  WalkParts(part, saver, sink);
  WebBrowser1->InlineParts()->End();
}

void WalkParts(TMimePart* root, TAttachmentSaver& saver, const TPartSink& sink,
               const std::atomic<bool>* cancel) {
  // Parts for the HTML pane are made ready before the router decodes them; the same walk
  // counts the parts for the progress shown.
  int total = 0;
  for (TPartWalk walk(root); walk.Next(); ++total)
    if (RoutePart(*walk.Part()) == TPartRoute::HtmlPane) PrepareForHtmlPane(*walk.Part());

  // A part that the HTML may show by its Content-ID.
  auto Offer = [&sink](const TMimePart& part) {
    if (!sink.Inline) return;
    const std::string& bytes = part.DecodedBody.Data();
    sink.Inline(QByteArray::fromStdString(part.PartId),
                QByteArray::fromStdString(LowerAscii(part.MediaType) + "/" + LowerAscii(part.MediaSubtype)),
                QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  };
  int done = 0, shownPercent = -1;
  TPartRouter router(root);
  // Saved parts are decoded here: a big attachment goes to its file a piece at a time.
  router.DecodeSaved = false;
  TRoutedPart routed;
  while (router.Next(routed)) {
    if (cancel && cancel->load(std::memory_order_relaxed)) throw TSaveCancelled();
    TMimePart* p = routed.Part;
    bool decodedHere = false;
    switch (routed.Route) {
      case TPartRoute::PlainPane:
        if (sink.Plain) sink.Plain(MemoText(p->DecodedBody.Rest()));
        break;
      case TPartRoute::HtmlPane:
        if (sink.Html) {
          const std::string_view body = p->DecodedBody.Rest();
          sink.Html(QByteArray(body.data(), static_cast<qsizetype>(body.size())),
                    HtmlPaneCharset(*p, body));
        }
        break;
      case TPartRoute::Save: {
        TSavedFile saved;
        // The HTML may refer to a part with a Content-ID: that one is kept whole.
        if (!p->PartId.empty() || !SaveBodyInPieces(*p, routed.SaveName, saver, saved)) {
          p->DecodeBody();
          decodedHere = true;
          saved = saver.Save(routed.SaveName, p->DecodedBody.Data());
        }
        if (sink.Saved) sink.Saved(QStringLiteral("Сохранено в c:\\") + ShowBytes(saved.Name));
        if (!p->PartId.empty()) Offer(*p);
        break;
      }
      case TPartRoute::Inline:
        // As sent: an image is bytes, not text in some charset.
        p->TranscodeText = false;
        p->DecodeBody();
        Offer(*p);
        p->DecodedBody.Assign(std::string());
        break;
      case TPartRoute::Container:
      case TPartRoute::Skip:
        break;
    }
    // The panes and the files have their copies now; the message need not keep one.
    if (routed.Decoded || decodedHere) RecycleForOutput(p->DecodedBody.Take());
    const int percent = static_cast<int>(100LL * ++done / std::max(total, 1));
    if (sink.Progress && percent != shownPercent) {
      shownPercent = percent;
      sink.Progress(percent, 100);
    }
  }
}

}  // namespace korvel
