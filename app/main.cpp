// mailview [FILE]: the viewer's window; a FILE given opens at start as if chosen.
#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <clocale>

#include "Unit1.h"
#include "htmlview.h"
#include "translation.h"
#include "util/korvelutil.h"

// Sets locale, language and month names before the window is built, falls back to Downloads under
// the home folder when the platform names none, then runs the event loop.
int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  korvel::PrepareWebEngine();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("mailview"));
  korvel::UseLanguage(QLocale::system());
  korvel::InitMonthNames();

  QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/Downloads");
  QDir().mkpath(dir);

  korvel::TForm1 Form1(dir);
  Form1.RestoreWindowState();
  Form1.show();
  const QStringList args = QApplication::arguments();
  if (args.size() > 1) {
    const QString path = args.at(1);
    // A zero timer fires only once app.exec() runs, so the window is already shown when OpenFile
    // starts.
    QTimer::singleShot(0, &Form1, [&Form1, path] { Form1.OpenFile(path); });
  }
  return app.exec();
}
