// Shared pieces of the viewer's tests: fixture paths, message parsing, waiting for the
// HTML pane, and a window whose dialog, error box and link opener are recorded.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "Unit1.h"
#include "attachmentlog.h"
#include "elidedlabel.h"
#include "findbar.h"
#include "layout.h"
#include "linkstatus.h"
#include "loader.h"
#include "messagedialogs.h"
#include "printing.h"
#include "recentfiles.h"
#include "remotenotice.h"
#include "htmlview.h"
#include "mime/mimemess.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace apptest {

QString FixturePath(const char* name);
QByteArray ReadFile(const QString& path);
void WriteFile(const QString& path, const QByteArray& bytes);
// Names of the files in a directory, sorted.
QStringList FilesIn(const QString& dir);

// The Outlook archive sample (missing where the shared samples are), and a copy of it
// written into dir that is protected by the password "secret".
QString ArchiveSample();
QString LockedArchiveCopy(const QString& dir);

// A parsed message from its text.
std::unique_ptr<korvel::TMimeMess> ParseText(const std::string& text);

// Runs the event loop until the pane has finished loading its latest document; false if
// it never does (the limit only keeps a broken build from hanging).
bool WaitForLoad(korvel::TWebBrowser* view);
// Runs the event loop until the window's load in flight has ended.
bool WaitForIdle(korvel::TForm1* form);
// Runs the event loop until condition holds; false if it never does within limitMs.
bool WaitUntil(const std::function<bool()>& condition, int limitMs = 30000);
// The rendered text of the pane's document.
QString RenderedText(korvel::TWebBrowser* view);
// Loads bytes into the pane and waits for them to render.
bool ShowAndWait(korvel::TWebBrowser* view, const QByteArray& html);

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Queues a dialog answer for the next click: a path, or nothing for a cancel.
  void Choose(const std::optional<QString>& path) { choices.push_back(path.value_or(QString())); }
  void ClickLoad();  // queues nothing itself; waits for the load to end
  void Load(const QString& path) {
    Choose(path);
    ClickLoad();
  }
  void Cancel() {
    Choose(std::nullopt);
    ClickLoad();
  }
  QStringList LogLines() const;
  QString Dir() const { return downloads.path(); }

  QTemporaryDir downloads;
  QTemporaryDir scratch;
  std::deque<QString> choices;  // a null string stands for a cancel
  int dialogShown = 0;
  QStringList errors;
  QList<QUrl> opened;
  std::unique_ptr<korvel::TForm1> form;
  korvel::TWebBrowser* View() const { return form->WebBrowser1; }
  // Writes a message file into the scratch folder; returns its path.
  QString WriteMessage(const QString& name, const QByteArray& text) {
    const QString path = scratch.filePath(name);
    WriteFile(path, text);
    return path;
  }
};

}  // namespace apptest
