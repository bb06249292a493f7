// The window as a mail reader is used: header facts at a glance, pictures of the message
// itself, remote content only on request.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTcpServer>
#include <QTextBlock>
#include <QTextCursor>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <cstdlib>
#include <ctime>

#include "apptest.h"
#include "mime/diagnostics.h"

using apptest::FilesIn;
using apptest::FixturePath;
using apptest::FormTest;
using apptest::RenderedText;
using apptest::WaitForLoad;
using apptest::WaitUntil;
using apptest::WriteFile;

namespace {

// Runs a script in the viewer's own world, which works while the page's scripts are off.
QVariant Evaluate(korvel::TWebBrowser* view, const QString& script) {
  // runJavaScript returns at once and delivers its value later through the callback, so a local
  // event loop turns it into a blocking call. The callback fills these two locals by reference.
  QVariant result;
  bool done = false;
  QEventLoop loop;
  view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
    result = v;
    done = true;
    loop.quit();
  });
  // Ends the wait after a minute if no answer comes. The result is then an invalid QVariant, whose
  // toInt() is 0.
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  // A quit() before exec() has no effect, so if the callback has already run, entering the loop
  // would wait for the timer.
  if (!done) loop.exec();
  return result;
}

// Adds nothing to FormTest: it names the suite and is the common base of the fixtures below. The
// tests act through key, mouse and drop events and poll for results, because the web view and the
// loading of files answer later.
class ReadingTest : public FormTest {
 protected:
};

// ---- header facts ---------------------------------------------------------------------

class HeaderFactsTest : public ReadingTest {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The value is copied into a string because the pointer from getenv may not survive the setenv
    // below. The optional keeps "was not set" apart from "was set to an empty value".
    savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    // POSIX zone strings count the offset westwards, so the minus sign means east: 10:00 UTC
    // becomes 13:00 local time.
    setenv("TZ", "MSK-3", 1);  // three hours east of UTC, no daylight saving
    // Makes the C library read the changed variable. It comes before the base set-up, so whatever
    // starts there already sees the test's zone.
    tzset();
    ReadingTest::SetUp();
    form->show();
  }
  void TearDown() override {
    ReadingTest::TearDown();
    // The environment belongs to the whole process, so a zone left behind would change the times
    // seen by later tests. A variable that was absent is removed again, not set to an empty
    // string.
    if (savedTz_)
      setenv("TZ", savedTz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> savedTz_;
};

TEST_F(HeaderFactsTest, DateCopiesReplyAddressAndOrganisationShowWithoutOpeningAnything) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Form1"));
  Load(FixturePath("inline.eml"));
  ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  const QString facts = form->HeaderFacts->FullText();
  // 10:00 UTC is 13:00 here, written the user's way.
  const QString date = QLocale::system().toString(QDate(2026, 12, 1), QLocale::LongFormat);
  EXPECT_TRUE(facts.contains(QStringLiteral("Date: ") + date + QStringLiteral(" 13:00"))) << facts.toStdString();
  EXPECT_TRUE(facts.contains(QStringLiteral("Cc: Clara <clara@example.com>, dmitri@example.com")))
      << facts.toStdString();
  EXPECT_TRUE(facts.contains(QStringLiteral("Reply-To: replies@example.com"))) << facts.toStdString();
  EXPECT_TRUE(facts.contains(QStringLiteral("Organization: Example Works"))) << facts.toStdString();
  EXPECT_TRUE(form->HeaderFacts->isVisible());
  // Being visible does not mean being in view, so the rectangle is mapped to window coordinates
  // and must lie wholly inside the window.
  EXPECT_TRUE(form->rect().contains(QRect(form->HeaderFacts->mapTo(form.get(), QPoint(0, 0)),
                                          form->HeaderFacts->size())));
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Inline pictures \u2014 inline.eml"));

  // A message without them shows none, and no subject leaves the file name alone.
  Load(WriteMessage(QStringLiteral("bare.eml"), "From: a@example.com\r\n\r\nbody\r\n"));
  EXPECT_TRUE(form->HeaderFacts->FullText().isEmpty()) << form->HeaderFacts->FullText().toStdString();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("bare.eml"));
}

TEST_F(HeaderFactsTest, FieldsAndMemosCanBeCopiedButNotChanged) {
  Load(FixturePath("inline.eml"));
  // Cleared so that text found on the clipboard later can only have come from the copies made
  // below.
  QApplication::clipboard()->clear();
  for (QWidget* w : std::initializer_list<QWidget*>{form->LabeledEdit3, form->Memo2, form->Memo1, form->Memo3}) {
    SCOPED_TRACE(w->objectName().toStdString());
    // Reads either kind of widget. Whatever is not a QLineEdit is cast unchecked to
    // QPlainTextEdit, so a widget of a third type must not be added to the list above.
    auto text = [w] {
      if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
      return static_cast<QPlainTextEdit*>(w)->toPlainText();
    };
    const QString before = text();
    w->setFocus();
    // Typing, deleting and pasting are tried in turn and the text is compared once at the end,
    // since no step may change it.
    QTest::keyClicks(w, QStringLiteral("typed"));
    QTest::keyClick(w, Qt::Key_Backspace);
    QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(text(), before);
  }
  form->LabeledEdit3->setFocus();
  QTest::keyClick(form->LabeledEdit3, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(form->LabeledEdit3, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Inline pictures"));
  form->Memo2->setFocus();
  QTest::keyClick(form->Memo2, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(form->Memo2, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), form->Memo2->toPlainText());
  // Without this, the comparison above would also hold for an empty memo and an empty clipboard.
  EXPECT_FALSE(form->Memo2->toPlainText().isEmpty());
}

TEST_F(HeaderFactsTest, WarningsCountShowsWhatTheReaderToleratedAndListsItOnAClick) {
  Load(FixturePath("inline.eml"));
  EXPECT_FALSE(form->Warnings->Button->isVisible());  // a sound message has none
  // The part begins with a line that has no colon, and the message ends without "--b--". These two
  // defects give the two codes looked for below.
  Load(WriteMessage(QStringLiteral("odd.eml"),
                    "Subject: odd\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                    "--b\r\nNot a header field\r\nContent-Type: text/plain\r\n\r\nbody\r\n"));
  ASSERT_TRUE(form->Warnings->Button->isVisible());
  const std::vector<korvel::TMessageWarning> expected = form->CurrentMessage()->Warnings();
  // An assertion, because the button's text is compared with the plural form and two codes are
  // expected in the list.
  ASSERT_GE(expected.size(), 2u);
  EXPECT_EQ(form->Warnings->Button->text(), QStringLiteral("%1 warnings").arg(expected.size()));
  QTest::mouseClick(form->Warnings->Button, Qt::LeftButton);
  // Checked after the click and before the lambda below dereferences the pointer.
  ASSERT_NE(form->Warnings->List, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return form->Warnings->List->isVisible(); }, 5000));
  // Must hold before the loop, which uses the row number as an index into the expected warnings.
  // It also fixes that the list keeps their order.
  ASSERT_EQ(form->Warnings->List->rowCount(), static_cast<int>(expected.size()));
  QStringList codes;
  for (int row = 0; row < form->Warnings->List->rowCount(); ++row) {
    codes << form->Warnings->List->item(row, 0)->text();
    const korvel::TMessageWarning& w = expected[static_cast<std::size_t>(row)];
    // A warning with an empty path concerns the message as a whole and is listed as "message".
    EXPECT_EQ(form->Warnings->List->item(row, 1)->text(),
              w.Path.empty() ? QStringLiteral("message") : QString::fromStdString(w.Path));
    EXPECT_EQ(form->Warnings->List->item(row, 2)->text(), QString::number(w.Line + 1));
    EXPECT_EQ(form->Warnings->List->item(row, 3)->text(), QString::fromStdString(w.Text));
  }
  EXPECT_TRUE(codes.contains(QStringLiteral("missing-closing-delimiter"))) << codes.join(' ').toStdString();
  EXPECT_TRUE(codes.contains(QStringLiteral("header-line-without-colon"))) << codes.join(' ').toStdString();
  // The next sound message hides the count again.
  Load(FixturePath("inline.eml"));
  EXPECT_FALSE(form->Warnings->Button->isVisible());
  // The list outlives the message it was opened for, so its rows must go as well as the button.
  EXPECT_EQ(form->Warnings->List->rowCount(), 0);
}

// ---- pictures of the message itself --------------------------------------------------

TEST_F(ReadingTest, ContentIdPicturesComeFromTheMessageAndNothingElse) {
  Load(FixturePath("inline.eml"));
  ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  ASSERT_TRUE(WaitForLoad(View()));
  // Widths of the pictures as decoded: 3, 5 and 7 pixels wide; 0 is a broken picture.
  struct Case {
    const char* id;
    int width;
  };
  const Case cases[] = {
      {"a", 3},  // cid: of a part without a name
      {"b", 5},  // mid: of this message, percent-encoded
      {"c", 7},  // cid: of a named part, which is saved as well
      {"d", 0},  // no such part
      {"e", 0},  // a part of an attached message, which is saved whole
      {"f", 0},  // mid: of another message
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The script gives -1 while a picture is still loading. Otherwise its width of 0 would look
    // like a broken picture, which is what three of the rows expect.
    const QVariant width = Evaluate(
        View(), QStringLiteral("(function(){var i=document.getElementById('%1');"
                               "return i.complete ? i.naturalWidth : -1;})()")
                    .arg(QLatin1String(c.id)));
    EXPECT_EQ(width.toInt(), c.width);
  }
  // Only the three references that found a part are counted. The three that found none appear
  // neither here nor among the blocked requests.
  EXPECT_EQ(View()->InlineParts()->Served(), 3);
  EXPECT_TRUE(View()->BlockedRequests().isEmpty());
  // The named picture is saved although the page shows it. The attached message is saved as one
  // file, and its own parts get none.
  EXPECT_EQ(FilesIn(Dir()), QStringList({QStringLiteral("forwarded.eml"), QStringLiteral("logo.png")}));

  // The next message has no such parts: the same references find nothing.
  const QByteArray html = "MIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n"
                          "<img id=a src=\"cid:red@example.com\">";
  Load(WriteMessage(QStringLiteral("other.eml"), html));
  ASSERT_TRUE(WaitForLoad(View()));
  EXPECT_EQ(Evaluate(View(), QStringLiteral("document.getElementById('a').naturalWidth")).toInt(), 0);
  // The count runs on across messages, so an unchanged 3 means that the old picture was not served
  // for the new message.
  EXPECT_EQ(View()->InlineParts()->Served(), 3);
}

// ---- remote content on request --------------------------------------------------------

TEST_F(ReadingTest, RemoteContentLoadsOnlyWhenAskedAndOnlyForThatMessage) {
  // A listener on the loopback stands for a sender's server; it answers every request.
  QTcpServer server;
  // No port is given, so the system picks a free one. The message below is built with that number.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  int connections = 0;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      ++connections;
      // The socket is also the context object, so the handler goes away with it. The answer closes
      // the connection, which lets the page finish loading instead of waiting for a picture.
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        socket->readAll();
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
      });
    }
  });
  const QByteArray port = QByteArray::number(server.serverPort());
  const QByteArray message =
      "Subject: news\r\nMIME-Version: 1.0\r\nContent-Type: text/html\r\n\r\n"
      "<html><head><link rel=stylesheet href=\"http://127.0.0.1:" + port + "/s.css\"></head><body>"
      "<p id=t>static</p><img src=\"http://127.0.0.1:" + port + "/pixel.png\">"
      "<img src=\"http://localhost:" + port + "/logo.png\">"
      "<script>document.getElementById('t').textContent = 'script ran';</script>"
      "</body></html>\r\n";
  const QString path = WriteMessage(QStringLiteral("news.eml"), message);
  form->show();
  Load(path);
  ASSERT_TRUE(WaitForLoad(View()));
  ASSERT_TRUE(WaitUntil([&] { return View()->BlockedRemote().size() == 3; }));
  // Lets the window handle events still queued after the third block before the notice is read.
  QApplication::processEvents();
  EXPECT_TRUE(form->RemoteNotice->isVisible());
  EXPECT_EQ(form->RemoteNotice->Text->text(),
            QStringLiteral("Remote content blocked: 3 requests from 2 hosts"));
  // All of it in view, the button too.
  EXPECT_LE(form->RemoteNotice->Text->sizeHint().width(), form->RemoteNotice->Text->width());
  EXPECT_TRUE(form->Panel2->rect().contains(
      QRect(form->RemoteNotice->ShowButton->mapTo(form->Panel2, QPoint(0, 0)), form->RemoteNotice->ShowButton->size())));
  // That nothing arrives can be seen only by waiting: a request that slipped through gets half a
  // second to reach the listener.
  QTest::qWait(500);
  EXPECT_EQ(connections, 0);

  QTest::mouseClick(form->RemoteNotice->ShowButton, Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([&] { return connections > 0; }));
  ASSERT_TRUE(WaitForLoad(View()));
  EXPECT_FALSE(form->RemoteNotice->isVisible());
  // The page's script would replace this text with "script ran", so the old text shows that
  // allowing remote content does not turn scripts on.
  EXPECT_EQ(RenderedText(View()).trimmed(), QStringLiteral("static"));  // scripts stay off
  // Some requests have been made by now, so the check at the end compares with this number instead
  // of zero.
  const int after = connections;

  // The next message, even the same file again, is blocked again.
  Load(path);
  ASSERT_TRUE(WaitForLoad(View()));
  ASSERT_TRUE(WaitUntil([&] { return form->RemoteNotice->isVisible(); }));
  QTest::qWait(1000);
  EXPECT_EQ(connections, after);
}

// ---- find, zoom, keys, drops, recent files, source ------------------------------------

class KeysTest : public ReadingTest {
 protected:
  // Qt reports a focus widget, and runs window shortcuts, only while the window is active. Without
  // this wait, keys sent early could be lost.
  void SetUp() override {
    ReadingTest::SetUp();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
  // Sends the key where a real keyboard would, to the widget with the focus at that moment. The
  // same call can therefore act on another pane after a click, and falls back to the window if
  // nothing has the focus.
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
    QTest::keyClick(target, key, modifiers);
  }
  // Polls, because the web view reports its matches some time after the key press. Returns false
  // if the text has not appeared before the wait ends.
  bool StatusBecomes(const QString& text) {
    return WaitUntil([&] { return form->FindBar->Status->text() == text; });
  }
};

TEST_F(KeysTest, FindWalksTheMatchesOfTheHtmlPaneBothWays) {
  Load(WriteMessage(QStringLiteral("fruit.eml"),
                    "Subject: fruit\r\nContent-Type: text/html\r\n\r\n"
                    "<p>apple pear</p><p>apple plum</p><p>an apple</p>\r\n"));
  ASSERT_TRUE(WaitForLoad(View()));
  // No pane has been clicked, so this also shows that the search goes to the HTML pane when the
  // plain one was not chosen.
  Key(Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(form->FindBar->isVisible());
  ASSERT_TRUE(form->FindBar->Edit->hasFocus());
  QTest::keyClicks(form->FindBar->Edit, QStringLiteral("apple"));
  QTest::keyClick(form->FindBar->Edit, Qt::Key_Return);
  EXPECT_TRUE(StatusBecomes(QStringLiteral("1 of 3"))) << form->FindBar->Status->text().toStdString();
  Key(Qt::Key_F3);
  EXPECT_TRUE(StatusBecomes(QStringLiteral("2 of 3"))) << form->FindBar->Status->text().toStdString();
  Key(Qt::Key_F3, Qt::ShiftModifier);
  // The second step back crosses the beginning: from match 2 to 1, then round to 3.
  Key(Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_TRUE(StatusBecomes(QStringLiteral("3 of 3"))) << form->FindBar->Status->text().toStdString();
  // The old word is selected so that typing replaces it. Otherwise the search would be for both
  // words run together.
  form->FindBar->Edit->selectAll();
  QTest::keyClicks(form->FindBar->Edit, QStringLiteral("cherry"));
  QTest::keyClick(form->FindBar->Edit, Qt::Key_Return);
  EXPECT_TRUE(StatusBecomes(QStringLiteral("No matches")));
  QTest::keyClick(form->FindBar->Edit, Qt::Key_Escape);
  EXPECT_FALSE(form->FindBar->isVisible());
}

TEST_F(KeysTest, FindInThePlainPaneMarksEveryMatchAndWraps) {
  Load(WriteMessage(QStringLiteral("plain.eml"),
                    "Subject: plain\r\n\r\napple pear\r\napple plum\r\nan apple\r\n"));
  // The click moves the focus to the plain pane, and the search started from there works on that
  // pane.
  QTest::mouseClick(form->Memo1->viewport(), Qt::LeftButton);
  ASSERT_TRUE(form->Memo1->hasFocus());
  Key(Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(form->FindBar->Edit, QStringLiteral("apple"));
  QTest::keyClick(form->FindBar->Edit, Qt::Key_Return);
  // Read without waiting, since the plain pane is searched within the key press itself.
  EXPECT_EQ(form->FindBar->Status->text(), QStringLiteral("1 of 3"));
  EXPECT_EQ(form->Memo1->textCursor().selectedText(), QStringLiteral("apple"));
  // The text cursor can select one match only, so the marks on all three are extra selections,
  // which have to be removed when the bar closes.
  EXPECT_EQ(form->Memo1->extraSelections().size(), 3);
  Key(Qt::Key_F3, Qt::ShiftModifier);  // before the first: round to the last
  EXPECT_EQ(form->FindBar->Status->text(), QStringLiteral("3 of 3"));
  // Cursor positions and string offsets agree here because each line end counts as one character
  // in both.
  EXPECT_EQ(form->Memo1->textCursor().selectionStart(), form->Memo1->toPlainText().lastIndexOf("apple"));
  Key(Qt::Key_F3);
  EXPECT_EQ(form->FindBar->Status->text(), QStringLiteral("1 of 3"));
  QTest::mouseClick(form->FindBar->findChild<QPushButton*>(QStringLiteral("FindClose")), Qt::LeftButton);
  EXPECT_TRUE(form->Memo1->extraSelections().isEmpty());
}

TEST_F(KeysTest, ZoomKeysScaleTheHtmlPaneAndZeroRestoresIt) {
  Load(WriteMessage(QStringLiteral("z.eml"), "Content-Type: text/html\r\n\r\n<p>zoom</p>\r\n"));
  ASSERT_TRUE(WaitForLoad(View()));
  // The width in CSS pixels moves against the zoom: a pane 800 pixels wide at factor 1 measures
  // 640 at 1.25. It shows that the page was really scaled and not just that the factor was stored.
  auto width = [&] { return Evaluate(View(), QStringLiteral("window.innerWidth")).toInt(); };
  const int natural = width();
  // A script that failed would read as 0 and make the later comparisons meaningless.
  ASSERT_GT(natural, 0);
  Key(Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_GT(View()->zoomFactor(), 1.0);
  // The factor changes at once, but the page lays itself out again later, so the width is polled.
  EXPECT_TRUE(WaitUntil([&] { return width() < natural; }));
  Key(Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(View()->zoomFactor(), 1.0);
  EXPECT_TRUE(WaitUntil([&] { return width() == natural; }));
  Key(Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_LT(View()->zoomFactor(), 1.0);
  EXPECT_TRUE(WaitUntil([&] { return width() > natural; }));
}

TEST_F(KeysTest, CtrlOOpensTheDialogAndADroppedFileOpens) {
  Choose(FixturePath("alternative.eml"));
  Key(Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(apptest::WaitForIdle(form.get()));
  EXPECT_EQ(dialogShown, 1);
  EXPECT_FALSE(form->LabeledEdit3->text().isEmpty());

  // Wherever it is dropped, the window takes it: the panes and fields pass drops on.
  for (QWidget* over : std::initializer_list<QWidget*>{form->Memo1, form->WebBrowser1, form->LabeledEdit1, form->Memo3}) {
    // childAt finds the innermost widget at that point, and the loop climbs to the first one that
    // accepts drops, as Qt does for a real drag. A child that accepted drops itself would keep the
    // file from the window.
    QWidget* target = form->childAt(over->mapTo(form.get(), over->rect().center()));
    while (target && !target->acceptDrops()) target = target->parentWidget();
    EXPECT_EQ(target, form.get()) << over->objectName().toStdString();
  }
  QMimeData text;
  text.setText(QStringLiteral("just text"));
  QDragEnterEvent refused(QPoint(300, 300), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  // sendEvent returns after the event has been handled, so its accepted flag can be read on the
  // next line.
  QApplication::sendEvent(form.get(), &refused);
  EXPECT_FALSE(refused.isAccepted());

  const QString path = WriteMessage(QStringLiteral("dropped.eml"), "Subject: dropped here\r\n\r\nx\r\n");
  QMimeData file;
  file.setUrls({QUrl::fromLocalFile(path)});
  QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.get(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.get(), &drop);
  // The drop only starts the loading, so the subject can be read once the window is idle again.
  EXPECT_TRUE(apptest::WaitForIdle(form.get()));
  EXPECT_EQ(form->LabeledEdit3->text(), QStringLiteral("dropped here"));
  // Still the one dialog from Ctrl+O: a dropped file is opened without asking for a name.
  EXPECT_EQ(dialogShown, 1);
}

TEST_F(KeysTest, RecentFilesKeepTheLastTenNewestFirstAndOpenFromTheMenu) {
  QStringList paths;
  // Twelve files for a list of ten. The file numbered i is at index i - 1, so m11 is paths.at(10).
  for (int i = 1; i <= 12; ++i) {
    paths << WriteMessage(QStringLiteral("m%1.eml").arg(i),
                          QStringLiteral("Subject: number %1\r\n\r\nx\r\n").arg(i).toUtf8());
    Load(paths.last());
  }
  Load(paths.at(10));  // opened again: moves to the front, not listed twice
  // m11 and m12 lead, then indices 9 down to 2 add m10 to m3. That makes ten entries, and m1 and
  // m2 have dropped out.
  QStringList expected = {paths.at(10), paths.at(11)};
  for (int i = 9; i >= 2; --i) expected << paths.at(i);
  EXPECT_EQ(form->Recent->List(), expected);

  QTest::mouseClick(form->Recent->Button, Qt::LeftButton);
  QMenu* menu = nullptr;
  // The menu is looked up by name on every poll, since it may not exist until the click has been
  // handled.
  ASSERT_TRUE(WaitUntil([&] {
    menu = form->findChild<QMenu*>(QStringLiteral("RecentMenu"));
    return menu && menu->isVisible();
  }));
  QStringList shown;
  for (QAction* a : menu->actions()) shown << a->text();
  EXPECT_EQ(shown.size(), 10);
  EXPECT_EQ(shown.value(0), QStringLiteral("m11.eml"));
  EXPECT_EQ(shown.value(2), QStringLiteral("m10.eml"));
  // Nothing is selected in a menu just opened by mouse, so the first Down takes m11, the second
  // m12 and the third m10.
  QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Return);
  EXPECT_TRUE(WaitUntil([&] { return form->LabeledEdit3->text() == QStringLiteral("number 10"); }));
  EXPECT_TRUE(apptest::WaitForIdle(form.get()));

  // Kept in the settings: a window started later lists the same.
  korvel::TForm1 later(Dir());
  // The settings path is set after construction, so the list has to come from this file when it is
  // asked for and cannot be fixed in the constructor.
  later.SettingsFile = form->SettingsFile;
  // Opening m10 from the menu moved it to the front, and that last change must have reached the
  // file too.
  EXPECT_EQ(later.Recent->List().value(0), paths.at(9));
  EXPECT_EQ(later.Recent->List().size(), 10);
}

TEST_F(KeysTest, CtrlUShowsTheRawMessageReadOnly) {
  // The body mixes a bare line feed with CRLF, and the note holds an accented letter as two raw
  // UTF-8 bytes. In the view both kinds of line end become one break, and the final one is
  // dropped.
  const QByteArray raw = "Subject: =?utf-8?B?0J/RgNC40LLQtdGC?=\r\nX-Note: caf\xc3\xa9\r\n\r\nline one\nline two\r\n";
  Load(WriteMessage(QStringLiteral("raw.eml"), raw));
  Key(Qt::Key_U, Qt::ControlModifier);
  ASSERT_NE(form->Source->View, nullptr);
  EXPECT_TRUE(form->Source->View->isVisible());
  EXPECT_TRUE(form->Source->View->isReadOnly());
  // Encoded words stay as written; the bytes are read in the user's charset (UTF-8 here).
  const QString expected =
      QStringLiteral("Subject: =?utf-8?B?0J/RgNC40LLQtdGC?=\nX-Note: café\n\nline one\nline two");
  EXPECT_EQ(form->Source->View->toPlainText(), expected);
  QTest::keyClicks(form->Source->View, QStringLiteral("typed"));
  QTest::keyClick(form->Source->View, Qt::Key_Delete);
  EXPECT_EQ(form->Source->View->toPlainText(), expected);
}

TEST_F(KeysTest, PrintAndPdfExportTakeTheMessageAsShown) {
  Load(FixturePath("inline.eml"));
  ASSERT_TRUE(WaitForLoad(View()));
  // Kept from before the first print, to show later that the header block added for paper has left
  // the page again.
  const QString body = RenderedText(View());
  // Each check takes its signal out of the spy, so the next print cannot pass on an earlier
  // result.
  QSignalSpy finished(form->Printing, &korvel::TPrinting::Finished);
  // Accepts the page entry with or without a blank, because PDF allows both spellings.
  auto isPdf = [](const QString& path) {
    const QByteArray bytes = apptest::ReadFile(path);
    return bytes.startsWith("%PDF") && (bytes.contains("/Type /Page") || bytes.contains("/Type/Page"));
  };

  // Ctrl+P, with the printer set to write a file.
  const QString printed = scratch.filePath(QStringLiteral("printed.pdf"));
  // Replaces the real dialog, which would block the test. Returning true stands for pressing
  // Print, after the printer has been pointed at a file.
  form->Printing->PrintDialog = [&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(printed);
    return true;
  };
  Key(Qt::Key_P, Qt::ControlModifier);
  ASSERT_TRUE(finished.wait(120000));
  EXPECT_TRUE(finished.takeFirst().at(0).toBool());
  EXPECT_TRUE(isPdf(printed));

  // Export from the button's menu.
  const QString exported = scratch.filePath(QStringLiteral("exported.pdf"));
  form->Printing->PdfDialog = [&]() -> std::optional<QString> { return exported; };
  // Armed before the click, because the click may not return while the menu is open. The timer
  // then fires inside the menu's own event loop and picks the entry.
  QTimer::singleShot(200, [] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions())
      if (a->text() == QStringLiteral("Export PDF...")) QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
  });
  QTest::mouseClick(form->Printing->Button, Qt::LeftButton);
  ASSERT_TRUE(finished.wait(120000));
  EXPECT_TRUE(finished.takeFirst().at(0).toBool());
  EXPECT_TRUE(isPdf(exported));
  // The header block goes on paper only.
  EXPECT_TRUE(WaitUntil([&] { return RenderedText(View()) == body; }));

  // A message with only plain text prints from the plain pane.
  Load(WriteMessage(QStringLiteral("plain.eml"), "Subject: plain only\r\n\r\njust text\r\n"));
  // An empty HTML document is what distinguishes this message from the earlier one, so the
  // precondition is asserted first.
  ASSERT_TRUE(View()->Document().isEmpty());
  const QString plain = scratch.filePath(QStringLiteral("plain.pdf"));
  form->Printing->PdfDialog = [&]() -> std::optional<QString> { return plain; };
  form->Printing->ExportPdf();
  // Finished has already been emitted when ExportPdf returns here. Waiting for it now would miss
  // it and run into the time limit.
  ASSERT_FALSE(finished.isEmpty());
  EXPECT_TRUE(finished.takeFirst().at(0).toBool());
  EXPECT_TRUE(isPdf(plain));
}

// ---- links ---------------------------------------------------------------------------

TEST_F(ReadingTest, HoveredLinkShowsItsTargetAndATextThatNamesAnotherPlace) {
  form->show();
  // Each link fills half the height with no margin, so a point at a quarter of the height is on
  // the first link and one at three quarters is on the second.
  const QByteArray html =
      "<html><body style=\"margin:0\">"
      "<a href=\"https://evil.example/login\" style=\"display:block;height:50vh\">https://www.bank.example/login</a>"
      "<a href=\"https://example.org/page\" style=\"display:block;height:50vh\">Read more</a>"
      "</body></html>";
  ASSERT_TRUE(apptest::ShowAndWait(View(), html));
  // The web view hands its input to an inner widget, its focus proxy, so mouse events have to be
  // sent there.
  QWidget* surface = View()->focusProxy();
  ASSERT_NE(surface, nullptr);
  auto hover = [&](int y, const QString& expected) {
    // The mouse is moved again on every poll, since a single move could arrive before the page is
    // ready to react to it.
    return WaitUntil([&] {
      QTest::mouseMove(surface, QPoint(surface->width() / 2, y));
      QTest::qWait(50);
      return form->LinkStatus->isVisible() && form->LinkStatus->FullText() == expected;
    });
  };
  EXPECT_TRUE(hover(surface->height() / 4,
                    QStringLiteral("https://evil.example/login\n\u26a0 The text shows www.bank.example, "
                                   "the link leads to evil.example.")))
      << form->LinkStatus->FullText().toStdString();
  // Inside the HTML pane, at its bottom.
  const QRect pane(View()->mapTo(form.get(), QPoint(0, 0)), View()->size());
  const QRect status(form->LinkStatus->mapTo(form.get(), QPoint(0, 0)), form->LinkStatus->size());
  EXPECT_TRUE(pane.contains(status));
  // Both rectangles are in window coordinates, so equal bottoms mean the strip sits on the pane's
  // lower edge.
  EXPECT_EQ(status.bottom(), pane.bottom());
  EXPECT_TRUE(hover(surface->height() * 3 / 4, QStringLiteral("https://example.org/page")))
      << form->LinkStatus->FullText().toStdString();
  QTest::qWait(300);  // the text of a plain link raises nothing, later either
  EXPECT_EQ(form->LinkStatus->FullText(), QStringLiteral("https://example.org/page"));
}

// ---- saved files -----------------------------------------------------------------------

class SavedFilesTest : public ReadingTest {
 protected:
  void SetUp() override {
    ReadingTest::SetUp();
    // The three hooks replace the desktop and the dialogs: each records its argument and returns
    // the answer set by the test, so no program is started and nothing waits for a user.
    form->Attachments->OpenExternally = [this](const QUrl& url) {
      opened << url;
      return true;
    };
    form->Attachments->ConfirmOpen = [this](const QString& path) {
      asked << QFileInfo(path).fileName();
      return allowRun;
    };
    form->Attachments->SaveCopyDialog = [this](const QString& suggested) -> std::optional<QString> {
      suggestions << suggested;
      return copyTarget;
    };
    form->show();
    // One harmless file and two that need a question: setup.sh is known by its name, notes.dat by
    // the "#!" its content starts with.
    Load(WriteMessage(QStringLiteral("files.eml"),
                      "Subject: files\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                      "--b\r\nContent-Type: text/plain; name=report.txt\r\n"
                      "Content-Disposition: attachment; filename=report.txt\r\n\r\nreport body\r\n"
                      "--b\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Disposition: attachment; filename=notes.dat\r\n\r\n#!/bin/sh\necho hi\r\n"
                      "--b\r\nContent-Type: text/plain\r\n"
                      "Content-Disposition: attachment; filename=setup.sh\r\n\r\necho hi\r\n"
                      "--b--\r\n"));
  }
  // Where a log line stands in the log's viewport.
  QPoint LineAt(const QString& text) {
    // Each log line is one text block, and cursorRect gives its place in viewport coordinates,
    // where the mouse events go. The 20 pixels move the point from the left edge onto the text.
    for (QTextBlock b = form->Memo3->document()->begin(); b.isValid(); b = b.next())
      if (b.text() == text) return form->Memo3->cursorRect(QTextCursor(b)).center() + QPoint(20, 0);
    // Marks the test as failed but does not stop it, so the caller goes on with the point (0, 0).
    ADD_FAILURE() << "no line " << text.toStdString();
    return {};
  }
  // Right-clicks a line and chooses from the menu that comes up.
  void Pick(const QString& line, const QString& action) {
    // What a right click on the line brings.
    const QPoint at = LineAt(line);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, form->Memo3->viewport()->mapToGlobal(at));
    QApplication::sendEvent(form->Memo3->viewport(), &click);
    QMenu* menu = nullptr;
    // A failed assertion leaves this helper, not the test that called it, so the test's later
    // checks still run and may fail too.
    ASSERT_TRUE(WaitUntil([&] {
      menu = form->findChild<QMenu*>(QStringLiteral("AttachmentMenu"));
      return menu && menu->isVisible();
    }, 5000));
    QAction* chosen = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == action) chosen = a;
    ASSERT_NE(chosen, nullptr) << action.toStdString();
    // Clicks the entry's place in the menu instead of triggering the action, so the entry must
    // also be shown and enabled.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
    QTest::qWait(50);
  }
  QList<QUrl> opened;
  QStringList asked, suggestions;
  // Refuses by default, so a test that forgets to set it opens no program.
  bool allowRun = false;
  // Empty means that the user cancelled the dialog.
  std::optional<QString> copyTarget;
};

const QString kSaved = QStringLiteral("Сохранено в c:\\");

TEST_F(SavedFilesTest, LogLinesOpenShowAndCopyTheirFiles) {
  ASSERT_TRUE(LogLines().contains(kSaved + QStringLiteral("report.txt"))) << LogLines().join('\n').toStdString();
  const QString report = QDir(Dir()).filePath(QStringLiteral("report.txt"));
  // The folder in full in the tip; shown shortened to fit, its end in view.
  EXPECT_EQ(form->Attachments->FolderLabel->toolTip(), QStringLiteral("c:\\ = ") + QDir::toNativeSeparators(Dir()));
  // Two outcomes are right, depending on the length of the temporary path: shortened with the
  // directory's own name still at the end, or short enough to equal the tip.
  EXPECT_TRUE(form->Attachments->FolderLabel->text().endsWith(QDir(Dir()).dirName()) ||
              form->Attachments->FolderLabel->text() == form->Attachments->FolderLabel->toolTip());
  EXPECT_LE(form->Attachments->FolderLabel->sizeHint().width(), form->Attachments->FolderLabel->width());

  Pick(kSaved + QStringLiteral("report.txt"), QStringLiteral("Open"));
  EXPECT_EQ(opened, QList<QUrl>({QUrl::fromLocalFile(report)}));
  EXPECT_TRUE(asked.isEmpty());

  Pick(kSaved + QStringLiteral("report.txt"), QStringLiteral("Show in folder"));
  // value() gives an empty URL if the second entry is missing, so the check fails cleanly instead
  // of reading past the end.
  EXPECT_EQ(opened.value(1), QUrl::fromLocalFile(QFileInfo(report).absolutePath()));

  copyTarget = scratch.filePath(QStringLiteral("kept.txt"));
  Pick(kSaved + QStringLiteral("report.txt"), QStringLiteral("Save a copy as..."));
  EXPECT_EQ(suggestions, QStringList({QStringLiteral("report.txt")}));
  EXPECT_EQ(apptest::ReadFile(*copyTarget), apptest::ReadFile(report));
  // Shows that the comparison above was not between two empty results.
  EXPECT_TRUE(apptest::ReadFile(report).startsWith("report body"));
  copyTarget.reset();  // cancelled: nothing more written
  Pick(kSaved + QStringLiteral("report.txt"), QStringLiteral("Save a copy as..."));
  // The filter leaves out files of other kinds in the scratch directory, such as the messages. The
  // one earlier copy must still be alone.
  EXPECT_EQ(FilesIn(scratch.path()).filter(QStringLiteral(".txt")), QStringList({QStringLiteral("kept.txt")}));

  // A double click opens too.
  opened.clear();
  QTest::mouseDClick(form->Memo3->viewport(), Qt::LeftButton, {}, LineAt(kSaved + QStringLiteral("report.txt")));
  EXPECT_EQ(opened, QList<QUrl>({QUrl::fromLocalFile(report)}));
}

TEST_F(SavedFilesTest, ProgramsAndScriptsAreOpenedOnlyAfterAsking) {
  // By name, and by content under an innocent name.
  for (const char* name : {"setup.sh", "notes.dat"}) {
    SCOPED_TRACE(name);
    opened.clear();
    asked.clear();
    // Refused first, then allowed, on the same file: the refusal must name the file and open
    // nothing, and consent must then open exactly that file.
    allowRun = false;
    Pick(kSaved + QLatin1String(name), QStringLiteral("Open"));
    EXPECT_EQ(asked, QStringList({QLatin1String(name)}));
    EXPECT_TRUE(opened.isEmpty());
    allowRun = true;
    Pick(kSaved + QLatin1String(name), QStringLiteral("Open"));
    EXPECT_EQ(opened, QList<QUrl>({QUrl::fromLocalFile(QDir(Dir()).filePath(QLatin1String(name)))}));
  }
}

// ---- a layout that grows ----------------------------------------------------------------

TEST_F(ReadingTest, WiderWindowWidensFieldsAndLogAndTheSmallestKeepsEveryControlInView) {
  form->show();
  // 300 pixels wider and 100 taller than the designed 887 by 466. The memo beside the fields was
  // designed 257 wide and the others 185, and each must exceed its own figure.
  form->resize(1187, 566);
  QApplication::processEvents();
  for (QWidget* w : std::initializer_list<QWidget*>{form->LabeledEdit1, form->LabeledEdit2, form->LabeledEdit3,
                                                    form->Memo2, form->Memo3})
    EXPECT_GT(w->width(), w == form->Memo2 ? 257 : 185) << w->objectName().toStdString();
  // The four checks go from left to right across the panel, so widgets that grow must push their
  // neighbours along and not overlap them.
  EXPECT_LT(form->LabeledEdit1->geometry().right(), form->Memo2->x());
  EXPECT_LT(form->Memo2->geometry().right(), form->Button1->x());
  EXPECT_LT(form->Button1->geometry().right(), form->Memo3->x());
  EXPECT_LE(form->Memo3->geometry().right(), form->Panel1->width() - 1);

  // Asks for less than the window allows. Qt holds it at the minimum size, and that size is the
  // one examined below.
  form->resize(200, 150);
  QApplication::processEvents();
  EXPECT_EQ(form->size(), form->minimumSize());
  const QRect window = form->rect();
  for (QWidget* w : std::initializer_list<QWidget*>{form->LabeledEdit1, form->LabeledEdit2, form->LabeledEdit3,
                                                    form->Memo2, form->Button1, form->Memo3, form->Recent->Button,
                                                    form->Label1, form->Label2, form->Label3, form->Label4,
                                                    form->Memo1, form->WebBrowser1}) {
    const QRect r(w->mapTo(form.get(), QPoint(0, 0)), w->size());
    EXPECT_TRUE(window.contains(r)) << w->objectName().toStdString();
    // A widget squeezed to almost nothing would still lie inside the window, so a least width and
    // height are required as well.
    EXPECT_GT(r.width(), 20) << w->objectName().toStdString();
    EXPECT_GT(r.height(), 8) << w->objectName().toStdString();
  }
  // Back at the designed size everything stands where it was designed.
  form->resize(887, 466);
  QApplication::processEvents();
  // Compared exactly after growing and shrinking, so rounding in the layout must not add up from
  // one resize to the next.
  EXPECT_EQ(form->Memo3->geometry(), QRect(608, 24, 185, 97));
  EXPECT_EQ(form->LabeledEdit1->geometry(), QRect(16, 24, 185, 21));
}

}  // namespace
