#include "Unit1.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "charset/korvelchar.h"
#include "htmlview.h"
#include "mime/htmlcharset.h"
#include "mime/mimemess.h"
#include "mime/mimepart.h"
#include "mime/partwalk.h"
#include "util/korvelutil.h"
#include "util/savefile.h"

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

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel1);
  layout->addWidget(Panel2);
  layout->addWidget(Splitter1, 1);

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

  OpenDialog1 = [this]() -> std::optional<QString> {
    const QString path = QFileDialog::getOpenFileName(this);
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
  ShowError = [this](const QString& text) {
    QMessageBox::critical(this, QCoreApplication::applicationName(), text);
  };
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
}

// One load: the message it fills and shows, the file to read first (none for showing
// the current message again), and its thread.
struct TForm1::TJob {
  std::shared_ptr<TMimeMess> Mess;
  std::optional<std::string> File;
  QString FileShown;
  int Generation = 0;
  std::atomic<bool> Cancel{false};
  std::shared_ptr<TJob> Previous;  // joined before this one starts
  std::thread Thread;
};

TForm1::~TForm1() {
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
               other = LinesText(header.OtherHeaders)] {
      SetEditText(LabeledEdit2, from);
      SetEditText(LabeledEdit1, to);
      SetEditText(LabeledEdit3, subject);
      Memo2->setPlainText(other);
    });
    TAttachmentSaver saver(downloadPath_, &job.Cancel);
    TPartSink sink;
    sink.Plain = [this, gen](const QString& text) {
      Post(gen, [this, text] { Memo1->setPlainText(text); });
    };
    sink.Html = [this, gen](const QByteArray& bytes, const QByteArray& charset) {
      Post(gen, [this, bytes, charset] { WebBrowser1->ShowDocument(bytes, charset); });
    };
    // Log lines go in batches: thousands of single appends in one turn of the event
    // loop would stall it.
    sink.Saved = [&, gen](const QString& line) {
      lines << line;
      if (sinceFlush.elapsed() >= 40) flushLog();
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
  Post(gen, [this] {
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
  Memo3->appendPlainText(file);
}

void TForm1::ShowProgress(int done, int total) {
  if (LoadProgress->maximum() != total) LoadProgress->setRange(0, total);
  LoadProgress->setValue(done);
}

void TForm1::GetParts(TMimePart* part) {
  TAttachmentSaver saver(downloadPath_);
  TPartSink sink;
  sink.Plain = [this](const QString& text) { Memo1->setPlainText(text); };
  sink.Html = [this](const QByteArray& bytes, const QByteArray& charset) {
    WebBrowser1->ShowDocument(bytes, charset);
  };
  sink.Saved = [this](const QString& line) { Memo3->appendPlainText(line); };
  WalkParts(part, saver, sink);
}

void WalkParts(TMimePart* root, TAttachmentSaver& saver, const TPartSink& sink,
               const std::atomic<bool>* cancel) {
  // Parts for the HTML pane are made ready before the router decodes them; the same walk
  // counts the parts for the progress shown.
  int total = 0;
  for (TPartWalk walk(root); walk.Next(); ++total)
    if (RoutePart(*walk.Part()) == TPartRoute::HtmlPane) PrepareForHtmlPane(*walk.Part());

  int done = 0, shownPercent = -1;
  TPartRouter router(root);
  TRoutedPart routed;
  while (router.Next(routed)) {
    if (cancel && cancel->load(std::memory_order_relaxed)) throw TSaveCancelled();
    TMimePart* p = routed.Part;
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
        const TSavedFile saved = saver.Save(routed.SaveName, p->DecodedBody.Data());
        if (sink.Saved) sink.Saved(QStringLiteral("Сохранено в c:\\") + ShowBytes(saved.Name));
        break;
      }
      case TPartRoute::Container:
      case TPartRoute::Inline:
      case TPartRoute::Skip:
        break;
    }
    // The panes and the files have their copies now; the message need not keep one.
    if (routed.Decoded) p->DecodedBody.Assign(std::string());
    const int percent = static_cast<int>(100LL * ++done / std::max(total, 1));
    if (sink.Progress && percent != shownPercent) {
      shownPercent = percent;
      sink.Progress(percent, 100);
    }
  }
}

}  // namespace korvel
