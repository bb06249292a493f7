// viewer_load [--maildump PROGRAM] [MESSAGE]: how the viewer's window fares while it loads
// a big message. Without MESSAGE a 200 MB message is written to a temporary folder first;
// `viewer_load --write PATH` only writes that message. Reports the longest gap between two
// turns of the window's event loop during the load (what the user feels as a freeze) and
// the time until the load is done, its last file saved. The HTML pane has shown a first
// document before, as in a viewer that is already running.
// With --maildump, PROGRAM (maildump) then saves the same message into a fresh folder under
// the same conditions: after the same idle time, with the viewer's files deleted. Both
// matter: a virtual machine hands memory that stayed free for a few seconds back to its
// host, and touching it again costs far more than memory freed a moment ago, so a program
// run right after the last one deleted its output looks much faster than it is.
// Not a test: run it by hand on an otherwise idle machine, a few times.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <cstdint>
#include <string>

#include "Unit1.h"
#include "htmlview.h"
#include "util/korvelutil.h"

namespace {

constexpr std::int64_t kMessageBytes = 200LL << 20;
// Idle time before each timed load: the viewer's pane starts meanwhile.
constexpr int kIdleMs = 3000;

// Times each event the window's thread handles, outermost only: the longest one is what
// the viewer's own code blocked the loop for, whatever else the machine was doing.
class TTimedApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool measuring = false;
  qint64 longestEvent = 0;
  QString longestWhat;
  bool notify(QObject* receiver, QEvent* event) override {
    if (!measuring || depth_ > 0) return QApplication::notify(receiver, event);
    ++depth_;
    QElapsedTimer t;
    t.start();
    const int type = event->type();
    const bool result = QApplication::notify(receiver, event);
    const qint64 took = t.nsecsElapsed();
    --depth_;
    if (took > longestEvent) {
      longestEvent = took;
      longestWhat = QStringLiteral("event %1 to %2").arg(type).arg(
          QString::fromLatin1(receiver->metaObject()->className()));
    }
    return result;
  }

 private:
  int depth_ = 0;
};

// Deterministic bytes that do not compress away.
std::string NoiseBytes(std::size_t n, std::uint64_t& state) {
  std::string out(n, '\0');
  for (char& c : out) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>(state >> 56);
  }
  return out;
}

// A message of about 200 MB: a plain and an HTML body, then attachments of a few
// megabytes each in base64, some of them sharing a name.
bool WriteBigMessage(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  f.write("From: Big Sender <big@example.com>\r\nTo: You <you@example.org>\r\n"
          "Subject: =?UTF-8?B?0JHQvtC70YzRiNC+0LUg0L/QuNGB0YzQvNC+?=\r\nMIME-Version: 1.0\r\n"
          "Content-Type: multipart/mixed; boundary=\"big\"\r\n\r\n"
          "--big\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
          "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n");
  for (int i = 0; i < 2000; ++i) f.write("Строка обычного текста письма, номер строки в теле.\r\n");
  f.write("--alt\r\nContent-Type: text/html; charset=koi8-r\r\nContent-Transfer-Encoding: "
          "quoted-printable\r\n\r\n<html><head><meta charset=3D\"koi8-r\"></head><body>\r\n");
  for (int i = 0; i < 5000; ++i) f.write("<p>=F0=D2=C9=D7=C5=D4, =CD=C9=D2 - paragraph</p>\r\n");
  f.write("</body></html>\r\n--alt--\r\n");
  std::uint64_t state = 42;
  for (int i = 0; f.size() < kMessageBytes; ++i) {
    const std::size_t size = (std::size_t{1} << 20) + static_cast<std::size_t>(i % 7) * (700 << 10);
    const QByteArray data = QByteArray::fromStdString(NoiseBytes(size, state)).toBase64();
    const QByteArray name = i % 5 == 0 ? "scan.jpg" : "file" + QByteArray::number(i) + ".bin";
    f.write("--big\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
            "filename=\"" + name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n");
    for (qsizetype k = 0; k < data.size(); k += 76) f.write(data.mid(k, 76) + "\r\n");
  }
  f.write("--big--\r\n");
  return f.error() == QFile::NoError;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  korvel::PrepareWebEngine();
  TTimedApp app(argc, argv);
  korvel::InitMonthNames();

  QStringList args = app.arguments().mid(1);
  if (args.value(0) == QLatin1String("--write")) return WriteBigMessage(args.value(1)) ? 0 : 1;
  QString maildump;
  if (args.value(0) == QLatin1String("--maildump")) {
    maildump = args.value(1);
    args = args.mid(2);
  }
  QTemporaryDir scratch;
  if (!scratch.isValid()) return 1;
  QString message = args.value(0);
  if (message.isEmpty()) {
    message = scratch.filePath(QStringLiteral("big.eml"));
    std::printf("writing %s\n", qPrintable(message));
    if (!WriteBigMessage(message)) return 1;
  }
  const QString downloads = scratch.filePath(QStringLiteral("downloads"));
  korvel::TForm1 form(downloads);
  form.SettingsFile = scratch.filePath(QStringLiteral("settings.ini"));  // the user's recent files stay as they are
  form.ShowError = [](const QString& text) { std::fprintf(stderr, "error: %s\n", qPrintable(text)); };
  form.show();
  // The pane's renderer process starts with its first document: once per run of the
  // viewer, not part of loading a message.
  form.WebBrowser1->ShowDocument("<p>ready</p>");

  // A turn of the event loop every few milliseconds, when the loop is free to turn.
  QElapsedTimer clock;
  qint64 last = 0, longest = 0, turns = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
    ++turns;
  });
  qint64 total = 0;
  QObject::connect(&form, &korvel::TForm1::LoadFinished, [&] {
    total = clock.nsecsElapsed();
    app.measuring = false;
    tick.stop();
    app.quit();
  });
  // The same ticks for a while before the load: what the machine itself allows.
  qint64 idleLongest = 0;
  QTimer::singleShot(kIdleMs / 3, [&] {
    clock.start();
    last = 0;
    tick.start();
  });
  QTimer::singleShot(kIdleMs, [&] {
    idleLongest = longest;
    longest = 0;
    turns = 0;
    clock.start();
    last = 0;
    app.measuring = true;
    form.OpenFile(message);
  });
  app.exec();
  const int saved = form.Memo3->toPlainText().count(QStringLiteral("Сохранено"));
  std::printf("message: %s (%lld bytes)\n", qPrintable(message),
              static_cast<long long>(QFile(message).size()));
  std::printf("files saved: %d\n", saved);
  std::printf("time to the last saved file: %.0f ms\n", total / 1e6);
  std::printf("longest gap between event-loop turns: %.1f ms (%lld turns)\n", longest / 1e6,
              static_cast<long long>(turns));
  std::printf("longest gap before the load, window idle: %.1f ms\n", idleLongest / 1e6);
  std::printf("longest single event handled during the load: %.1f ms (%s)\n",
              app.longestEvent / 1e6, qPrintable(app.longestWhat));
  if (maildump.isEmpty()) return 0;

  QDir(downloads).removeRecursively();
  QTimer::singleShot(kIdleMs, &app, &QApplication::quit);
  app.exec();
  const QString out = scratch.filePath(QStringLiteral("maildump"));
  QProcess proc;
  proc.setStandardOutputFile(QProcess::nullDevice());
  clock.start();
  proc.start(maildump, {QStringLiteral("--save"), out, message});
  if (!proc.waitForFinished(-1) || proc.exitStatus() != QProcess::NormalExit ||
      proc.exitCode() != 0) {
    std::fprintf(stderr, "%s failed: %s\n", qPrintable(maildump), qPrintable(proc.errorString()));
    return 1;
  }
  const qint64 dumpTotal = clock.nsecsElapsed();
  std::printf("maildump --save, same conditions: %.0f ms (%lld files); viewer / maildump = %.2f\n",
              dumpTotal / 1e6, static_cast<long long>(QDir(out).entryList(QDir::Files).size()),
              static_cast<double>(total) / static_cast<double>(dumpTotal));
  return 0;
}
