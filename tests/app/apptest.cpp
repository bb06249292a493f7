/*
 * Drives the viewer's window inside the test process: message files go in; rendered text, log
 * lines and recorded callbacks come out. Qt delivers much of its work through the event loop, so
 * the waiting functions look at a state and run the loop between looks, up to a time limit.
 * FormTest builds a fresh window for each test and replaces its dialog, error box and link opener
 * with lambdas that use the fixture's own lists.
 */
#include "apptest.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

namespace apptest {

namespace {
// Generous: a first WebEngine start on a loaded two-core machine takes seconds.
constexpr int kLoadLimitMs = 120000;
}  // namespace

QString FixturePath(const char* name) {
  return QStringLiteral(KORVEL_FIXTURE_DIR "/app/") + QString::fromUtf8(name);
}

QString ArchiveSample() {
  return QStringLiteral(KORVEL_CORPUS_DIR "/../corpus-extra/outlook/rbmsg-attachAndInline.pst");
}

QString LockedArchiveCopy(const QString& dir) {
  // The sample's message store holds a password check value of 0 (none), as the archive's
  // byte substitution writes it; the same entry with the check value of "secret" protects it.
  const QByteArray none("\x3d\x53\x62\x41\x41\x41\x41\x41", 8);
  // Both patterns are eight bytes long and differ in the last four alone, so replacing one by the
  // other keeps the file's length and offsets.
  const QByteArray secret("\x3d\x53\x62\x41\x55\xc9\x26\xf8", 8);
  QByteArray bytes = ReadFile(ArchiveSample());
  int patched = 0;
  for (qsizetype at = bytes.indexOf(none); at >= 0; at = bytes.indexOf(none, at + 1), ++patched)
    bytes.replace(at, secret.size(), secret);
  EXPECT_GT(patched, 0) << "the sample's store no longer looks as it did";
  const QString path = dir + QStringLiteral("/locked.pst");
  WriteFile(path, bytes);
  return path;
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Returns void because the ASSERT_ macros need it. A failure is recorded but ends only this
// function, not the test that called it.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(f.write(bytes), bytes.size());
}

QStringList FilesIn(const QString& dir) {
  QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
  names.sort();
  return names;
}

std::unique_ptr<korvel::TMimeMess> ParseText(const std::string& text) {
  auto mess = std::make_unique<korvel::TMimeMess>();
  mess->SourceLines.LoadFromText(text);
  mess->ParseMessage();
  return mess;
}

bool WaitForLoad(korvel::TWebBrowser* view) {
  QElapsedTimer clock;
  clock.start();
  while (!view->Settled() && clock.elapsed() < kLoadLimitMs) QTest::qWait(20);
  return view->Settled();
}

bool WaitForIdle(korvel::TForm1* form) {
  QElapsedTimer clock;
  clock.start();
  while (form->Loading() && clock.elapsed() < kLoadLimitMs) QTest::qWait(5);
  return !form->Loading();
}

// condition is asked once more after the loop, so it must bear repeated calls; one that comes true
// during the last wait still counts.
bool WaitUntil(const std::function<bool()>& condition, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  while (!condition() && clock.elapsed() < limitMs) QTest::qWait(20);
  return condition();
}

QString RenderedText(korvel::TWebBrowser* view) {
  QString text;
  bool done = false;
  QEventLoop loop;
  view->page()->toPlainText([&](const QString& t) {
    text = t;
    done = true;
    loop.quit();
  });
  QTimer::singleShot(kLoadLimitMs, &loop, &QEventLoop::quit);
  // The answer can come before exec starts, and a quit sent then would have no effect, so the loop
  // runs only while done is still unset.
  if (!done) loop.exec();
  return done ? text : QStringLiteral("<no answer from the page>");
}

bool ShowAndWait(korvel::TWebBrowser* view, const QByteArray& html) {
  view->ShowDocument(html);
  return WaitForLoad(view);
}

void FormTest::SetUp() {
  ASSERT_TRUE(downloads.isValid());
  ASSERT_TRUE(scratch.isValid());
  form = std::make_unique<korvel::TForm1>(downloads.path());
  form->SettingsFile = scratch.filePath(QStringLiteral("settings.ini"));
  // An empty queue acts as a cancel, just as a null string does, but each showing is counted, so a
  // test that queued nothing can still tell that the dialog came up.
  form->OpenDialog1 = [this]() -> std::optional<QString> {
    ++dialogShown;
    if (choices.empty()) return std::nullopt;
    const QString path = choices.front();
    choices.pop_front();
    if (path.isNull()) return std::nullopt;
    return path;
  };
  form->ShowError = [this](const QString& text) { errors << text; };
  form->WebBrowser1->SetLinkOpener([this](const QUrl& url) { opened << url; });
}

// The window goes first, while the lists and folders its callbacks use still exist.
void FormTest::TearDown() { form.reset(); }

void FormTest::ClickLoad() {
  form->Button1->click();
  EXPECT_TRUE(WaitForIdle(form.get()));
}

QStringList FormTest::LogLines() const {
  const QString text = form->Memo3->toPlainText();
  // Splitting an empty text would give one empty line instead of none.
  return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

}  // namespace apptest
