// The window's rough edges: a renderer that dies says so, nothing cut off or silent,
// printing that keeps text, a link that lies asks first, habits of desktop programs.
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QStandardPaths>
#include <QTest>
#include <QTextBlock>
#include <QWebEnginePage>

#include "apptest.h"
#include "htmltext.h"
#include "renderernotice.h"
#include "windowstate.h"

// Failure messages may name Qt strings.
std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

using apptest::FixturePath;
using apptest::FormTest;
using apptest::RenderedText;
using apptest::WaitForLoad;
using apptest::WaitUntil;

namespace {

// A table nested depth levels deep, its text in the innermost cell.
QByteArray NestedTables(int depth) {
  // Each level opens three elements, table, tr and td, inside html and body. A depth of 100
  // therefore puts the text 2 + 3 * 100 = 302 levels deep, which the MarkupDepth check below
  // relies on.
  QByteArray html = "<html><body>";
  for (int i = 0; i < depth; ++i) html += "<table><tr><td>";
  html += "deepest cell";
  for (int i = 0; i < depth; ++i) html += "</td></tr></table>";
  return html + "</body></html>";
}

// The window is shown for each test on this fixture, because a child widget's isVisible() is true
// only while its window is shown, and the tests also depend on real layout sizes and mouse events.
// Tests of plain functions use TEST instead and need no window.
class EdgesTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    form->show();
  }
};

// ---- the HTML pane never dies in silence -------------------------------------------------

TEST_F(EdgesTest, CrashedRendererSaysSoShowsTheTextAndLoadsAgain) {
  Load(FixturePath("html-only.eml"));
  ASSERT_TRUE(WaitForLoad(View()));
  korvel::TRendererNotice* notice = form->RendererNotice;
  EXPECT_FALSE(notice->isVisible());
  // What the engine tells when its renderer process dies.
  emit View()->page()->renderProcessTerminated(QWebEnginePage::CrashedTerminationStatus, 11);
  // A Qt signal is a public member function, so the test can raise it by hand without killing a
  // process. Nothing is waited for here: the notice has to be up by the time the emit returns.
  ASSERT_TRUE(notice->isVisible());
  EXPECT_TRUE(notice->Text->text().startsWith(QStringLiteral("The HTML view stopped: "))) << notice->Text->text();
  EXPECT_TRUE(notice->Text->text().contains(QStringLiteral("11")));
  // The reader still gets the message's words, as plain text in the notice, while the HTML view
  // cannot show them.
  EXPECT_EQ(notice->PlainText->toPlainText(), QStringLiteral("Second message html"));
  // geometry() is relative to the notice's parent and rect() starts at (0, 0), so equality means
  // the notice sits at its parent's origin and has the view's full size.
  EXPECT_EQ(notice->geometry(), View()->rect());  // over the whole pane
  // A renderer that ended as it should is no news.
  notice->hide();
  // The notice was hidden by hand just before, so it can be visible again only if this normal exit
  // raised it. The killed status after it shows that the signal still gets through.
  emit View()->page()->renderProcessTerminated(QWebEnginePage::NormalTerminationStatus, 0);
  EXPECT_FALSE(notice->isVisible());
  emit View()->page()->renderProcessTerminated(QWebEnginePage::KilledTerminationStatus, 9);
  ASSERT_TRUE(notice->isVisible());

  // The click must take the notice away at once, before the new load is done. The rendered text is
  // compared after the load, so a reload that ended with an empty page would fail.
  QTest::mouseClick(notice->Reload, Qt::LeftButton);
  EXPECT_FALSE(notice->isVisible());
  ASSERT_TRUE(WaitForLoad(View()));
  EXPECT_EQ(RenderedText(View()).trimmed(), QStringLiteral("Second message html"));
}

TEST(HtmlTextTest, DeepMarkupIsCutToTheLimitAndShallowMarkupLeftAlone) {
  // With 302 levels this stays under the limit, and the bytes must come back exactly as they went
  // in, not merely equivalent.
  const QByteArray shallow = NestedTables(100);
  EXPECT_EQ(korvel::FlattenDeepMarkup(shallow), shallow);
  EXPECT_EQ(korvel::MarkupDepth(shallow), 2 + 3 * 100);
  const QByteArray flat = korvel::FlattenDeepMarkup(NestedTables(2000));
  // The 2000 tables make 6002 levels. The depth left is compared for equality with the limit, so
  // cutting more than needed fails just as cutting too little does.
  EXPECT_EQ(korvel::MarkupDepth(flat), korvel::kDeepestMarkup);
  EXPECT_TRUE(flat.contains("deepest cell"));
  EXPECT_EQ(korvel::TextOfHtml(flat, {}), QStringLiteral("deepest cell"));
  // Void elements, comments, quoted '>' and scripts do not count as levels.
  struct Case {
    const char* html;
    // This is the deepest nesting, not the number of elements. In the second case the '>' inside
    // the quoted title does not end the tag, so div and span make 2. In the script case the quoted
    // divs are skipped and script and i stand side by side, which makes 1. A '<' followed by a
    // space opens nothing, hence 0 in the last.
    int depth;
  } cases[] = {
      {"<p>a<br>b<img src=x><hr/></p>", 1},
      {"<div title='a>b'><span>x</span></div>", 2},
      {"<!-- <div><div><div> --><b>x</b>", 1},
      {"<script>if (a<b) '<div><div>'</script><i>x</i>", 1},
      {"a < b and c < d", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(korvel::MarkupDepth(c.html), c.depth) << c.html;
  // The title and the style are left out, the entity is decoded, the paragraph and the table are
  // parted by a line break, and the two cells by a space.
  EXPECT_EQ(korvel::TextOfHtml("<html><head><title>t</title><style>p{}</style></head><body><p>One &amp; two</p>"
                               "<table><tr><td>a</td><td>b</td></tr></table></body></html>",
                               "utf-8"),
            QStringLiteral("One & two\na b"));
}

TEST_F(EdgesTest, TwoThousandNestedTablesShowTheirTextAndTheRendererLives) {
  // The spy is set up before the load, so a renderer that dies at any moment from here on is
  // counted, including during the wait after the load.
  QSignalSpy stopped(View()->page(), &QWebEnginePage::renderProcessTerminated);
  Load(WriteMessage(QStringLiteral("deep.eml"),
                    "Subject: deep\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n" + NestedTables(2000) + "\r\n"));
  ASSERT_TRUE(WaitForLoad(View()));
  // The renderer died about two seconds after such a load.
  QTest::qWait(4000);
  EXPECT_TRUE(stopped.isEmpty());
  EXPECT_FALSE(form->RendererNotice->isVisible());
  EXPECT_EQ(RenderedText(View()).trimmed(), QStringLiteral("deepest cell"));
}

// ---- nothing cut off without a sign ------------------------------------------------------

TEST_F(EdgesTest, LongFactsAndAddressesAreElidedWithTheWholeTextInATip) {
  Load(FixturePath("long-facts.eml"));
  // Whether the texts fit depends on the window's width, so the elision checks below mean
  // something only at this size.
  ASSERT_EQ(form->size(), korvel::kDesignedSize);
  korvel::TElidedLabel* facts = form->HeaderFacts;
  ASSERT_TRUE(facts->FullText().contains(QStringLiteral("Organization: Example Widgets and Sprockets")));
  EXPECT_TRUE(facts->Elided());
  EXPECT_TRUE(facts->text().endsWith(QChar(0x2026))) << facts->text();
  // The text as drawn, ellipsis included, is measured in the label's own font and must fit between
  // its margins. An ellipsis added after cutting to the full width would fail here.
  EXPECT_LE(facts->fontMetrics().horizontalAdvance(facts->text()), facts->contentsRect().width());
  EXPECT_EQ(facts->toolTip(), facts->FullText());
  // Wide enough, the whole line shows and the tip is not needed.
  form->resize(facts->FullWidth() + 40, 466);
  // This delivers the pending resize and layout events. Without it the label could still be judged
  // by its old width.
  QApplication::processEvents();
  EXPECT_FALSE(facts->Elided());
  EXPECT_TRUE(facts->toolTip().isEmpty());
  // The edits below are checked at the designed size again, since in the widened window their
  // texts might fit and need no tip.
  form->resize(korvel::kDesignedSize);
  QApplication::processEvents();

  for (korvel::TLabeledEdit* edit : {form->LabeledEdit1, form->LabeledEdit2, form->LabeledEdit3}) {
    SCOPED_TRACE(edit->objectName().toStdString());
    EXPECT_EQ(edit->toolTip(), edit->text());  // every one of them is too long here
  }
  Load(FixturePath("html-only.eml"));
  EXPECT_TRUE(form->LabeledEdit3->toolTip().isEmpty());  // "Only html" fits
}

TEST_F(EdgesTest, TheLinkWarningWrapsInsteadOfBeingCut) {
  Load(FixturePath("long-facts.eml"));
  ASSERT_TRUE(WaitForLoad(View()));
  // The web view draws and takes input through an inner widget, its focus proxy. Mouse events sent
  // to the view itself would not reach the page.
  QWidget* surface = View()->focusProxy();
  ASSERT_NE(surface, nullptr);
  const QString expected = QStringLiteral("https://evil.example/login\n\u26a0 The text shows www.bank.example, "
                                          "the link leads to evil.example.");
  // The mouse is moved anew on each poll, not once before waiting, since a first move may come
  // before the page is ready to answer a hover.
  ASSERT_TRUE(WaitUntil([&] {
    QTest::mouseMove(surface, QPoint(60, 70));
    QTest::qWait(50);
    return form->LinkStatus->isVisible() && form->LinkStatus->FullText() == expected;
  })) << form->LinkStatus->FullText();
  form->Splitter1->setSizes({700, 184});  // a narrow pane
  // Placing is asked for directly, so the checks need not wait for an event to bring the label to
  // the new pane width.
  form->LinkStatus->Place();
  // The pane's rectangle is carried over into the window's coordinates, so that it can be compared
  // with the label's geometry.
  const QRect pane(View()->mapTo(form.get(), QPoint(0, 0)), View()->size());
  EXPECT_TRUE(pane.contains(form->LinkStatus->geometry()));
  EXPECT_GE(form->LinkStatus->heightForWidth(form->LinkStatus->width()), form->LinkStatus->height());
  // The text holds a single line break, so unwrapped it would take two lines. A height above three
  // lines comes from wrapping.
  EXPECT_GT(form->LinkStatus->height(), 3 * form->LinkStatus->fontMetrics().height());  // wrapped
}

// ---- no silent failure -------------------------------------------------------------------

TEST_F(EdgesTest, AnOpenerThatIsMissingOrAFailedCopySaysWhatFailed) {
  Load(FixturePath("attachments.eml"));
  ASSERT_TRUE(errors.isEmpty());
  QString saved;
  // Not every line of the log names a saved file. SavedFileOfLine gives an empty string for the
  // others, so the search stops at the first line that gives a path.
  for (int line = 0; line < form->Memo3->document()->blockCount() && saved.isEmpty(); ++line)
    saved = form->Attachments->SavedFileOfLine(line);
  ASSERT_FALSE(saved.isEmpty());
  // Both hooks are replaced: the question is answered with yes and the opener reports failure, so
  // the test neither stops at a dialog nor starts a program.
  form->Attachments->ConfirmOpen = [](const QString&) { return true; };
  form->Attachments->OpenExternally = [](const QUrl&) { return false; };  // nothing to open with
  form->Attachments->OpenSaved(saved);
  // The errors pile up over the test, so the counts 1, 2 and 3 show that each failed action adds
  // exactly one message.
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors.last().startsWith(QStringLiteral("Could not open "))) << errors.last();
  EXPECT_TRUE(errors.last().contains(QFileInfo(saved).fileName()));
  form->Attachments->ShowInFolder(saved);
  ASSERT_EQ(errors.size(), 2);
  EXPECT_TRUE(errors.last().startsWith(QStringLiteral("Could not show the folder "))) << errors.last();

  // The dialog's answer is a path in a folder that does not exist, so the choice succeeds and the
  // writing fails.
  form->Attachments->SaveCopyDialog = [](const QString&) -> std::optional<QString> {
    return QStringLiteral("/nonexistent-folder/copy.bin");
  };
  form->Attachments->SaveCopyOf(saved);
  ASSERT_EQ(errors.size(), 3);
  EXPECT_TRUE(errors.last().startsWith(QStringLiteral("Could not write /nonexistent-folder/copy.bin"))) << errors.last();
}

TEST_F(EdgesTest, AnExportThatCannotBeWrittenSaysSo) {
  Load(FixturePath("html-only.eml"));
  ASSERT_TRUE(WaitForLoad(View()));
  // The spy has to be in place before the export starts, or a quick failure could be signalled
  // before anyone listens. The signal's first argument tells whether the file was written.
  QSignalSpy finished(form->Printing, &korvel::TPrinting::Finished);
  form->Printing->PdfDialog = []() -> std::optional<QString> { return QStringLiteral("/nonexistent-folder/x.pdf"); };
  form->Printing->ExportPdf();
  ASSERT_TRUE(finished.wait(60000));
  EXPECT_FALSE(finished.takeFirst().at(0).toBool());
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors.last().contains(QStringLiteral("/nonexistent-folder/x.pdf"))) << errors.last();
}

// ---- Ctrl+P keeps text -------------------------------------------------------------------

TEST_F(EdgesTest, PrintingToAFileWritesAPdfWithItsText) {
  const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  if (pdftotext.isEmpty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  Load(FixturePath("long-facts.eml"));
  ASSERT_TRUE(WaitForLoad(View()));
  QSignalSpy finished(form->Printing, &korvel::TPrinting::Finished);
  const QString printed = scratch.filePath(QStringLiteral("printed.pdf"));
  // This stands in for the user's choices in the dialog: it sets the printer up for a PDF file and
  // returns true, as an accepted dialog would. Printing then goes the same way as after a real
  // Ctrl+P.
  form->Printing->PrintDialog = [&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(printed);
    return true;
  };
  QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
  ASSERT_TRUE(finished.wait(120000));
  EXPECT_TRUE(finished.takeFirst().at(0).toBool());
  QProcess text;
  text.start(pdftotext, {printed, QStringLiteral("-")});
  ASSERT_TRUE(text.waitForFinished(60000));
  // simplified() turns each run of spaces and line breaks into one space, so the phrases are found
  // wherever the page layout broke the lines.
  const QString words = QString::fromUtf8(text.readAllStandardOutput()).simplified();
  EXPECT_TRUE(words.contains(QStringLiteral("Your quarterly statement is ready."))) << words;
  EXPECT_TRUE(words.contains(QStringLiteral("Subject: Your quarterly statement"))) << words;
  // Vector text, not a picture of a page: a few kilobytes, not megabytes.
  EXPECT_LT(QFileInfo(printed).size(), 500 * 1024);
}

// ---- a link whose text names another host asks first -------------------------------------

TEST_F(EdgesTest, ALinkWhoseTextNamesAnotherHostAsksEveryTimeNamingBothHosts) {
  QStringList asked;
  bool answer = false;
  // The hook takes answer by reference, so setting it to true later changes the reply without
  // installing the hook again. Each question is kept as one string: the address, the host shown,
  // the host led to.
  form->LinkStatus->ConfirmLink = [&](const QUrl& url, const QString& shown, const QString& target) {
    asked << url.toString() + QLatin1Char(' ') + shown + QLatin1Char(' ') + target;
    return answer;
  };
  Load(FixturePath("long-facts.eml"));
  ASSERT_TRUE(WaitForLoad(View()));
  QWidget* surface = View()->focusProxy();
  // The pointer is moved to the spot and given time there before the click, so the page has seen
  // the hover first. The points used below depend on how the fixture's message is laid out.
  auto click = [&](QPoint at) {
    QTest::mouseMove(surface, at);
    QTest::qWait(100);
    QTest::mouseClick(surface, Qt::LeftButton, {}, at);
  };
  const QString question = QStringLiteral("https://evil.example/login www.bank.example evil.example");
  click({60, 70});
  ASSERT_TRUE(WaitUntil([&] { return !asked.isEmpty(); }, 20000));
  EXPECT_EQ(asked, QStringList({question}));
  // A refused link gives no signal to wait for, so some time is let pass before checking that
  // nothing was opened.
  QTest::qWait(300);
  EXPECT_TRUE(opened.isEmpty());
  answer = true;
  click({60, 70});
  ASSERT_TRUE(WaitUntil([&] { return !opened.isEmpty(); }, 20000));
  EXPECT_EQ(asked, QStringList({question, question}));  // asked again: nothing remembered
  EXPECT_EQ(opened, QList<QUrl>({QUrl(QStringLiteral("https://evil.example/login"))}));
  // A link whose text is no address opens without a question.
  opened.clear();
  click({60, 130});
  ASSERT_TRUE(WaitUntil([&] { return !opened.isEmpty(); }, 20000));
  EXPECT_EQ(opened, QList<QUrl>({QUrl(QStringLiteral("https://www.bank.example/help"))}));
  EXPECT_EQ(asked.size(), 2);
}

// ---- habits ------------------------------------------------------------------------------

TEST_F(EdgesTest, CtrlWAndCtrlQCloseTheWindow) {
  // The first key closes the window, so each round shows and activates it again. Shortcuts work
  // only in an active window, hence the assertion before the key is sent.
  for (Qt::Key key : {Qt::Key_W, Qt::Key_Q}) {
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // The focus is put in a text widget, which handles keys of its own, to show that the shortcuts
    // work from there too.
    form->Memo1->setFocus();
    QTest::keyClick(form->Memo1, key, Qt::ControlModifier);
    EXPECT_FALSE(form->isVisible()) << key;
  }
}

TEST_F(EdgesTest, SizePlaceAndSplitterComeBackFromTheSettings) {
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  // The window is kept smaller than the free screen area, and moved by less than the difference,
  // so that restoring it has no reason to move or shrink it.
  form->resize(avail.width() - 40, avail.height() - 60);
  form->move(avail.topLeft() + QPoint(20, 30));
  form->Splitter1->setSizes({300, avail.width() - 40 - 303});
  QApplication::processEvents();
  // The sizes are read back after the layout has run, since a splitter may adjust what it was
  // asked for. The restored window is compared with these, not with the request.
  const QList<int> sizes = form->Splitter1->sizes();
  const QRect geometry = form->geometry();
  form->close();

  korvel::TForm1 later(Dir());
  // The settings file has to be set before the state is restored, and the state is restored before
  // the window is shown. The first window was only closed, not destroyed, so its SettingsFile can
  // still be read.
  later.SettingsFile = form->SettingsFile;
  later.RestoreWindowState();
  later.show();
  QApplication::processEvents();
  EXPECT_EQ(later.size(), geometry.size());
  EXPECT_EQ(later.Splitter1->sizes(), sizes);
  // The extra height went to the header band as well.
  EXPECT_GT(later.Memo3->height(), 97);

  // A place off every screen, a size below the minimum: neither is taken as it stands.
  {
    auto settings = korvel::OpenSettings(form->SettingsFile);
    settings->setValue(QStringLiteral("window/rect"), QRect(avail.right() + 5000, avail.bottom() + 5000, 100, 50));
    settings->setValue(QStringLiteral("window/splitter"), QVariantList{0, 884});
  }
  korvel::TForm1 third(Dir());
  third.SettingsFile = form->SettingsFile;
  third.RestoreWindowState();
  third.show();
  QApplication::processEvents();
  // The saved 100 x 50 is below the minimum both ways, so the size must come out as exactly the
  // minimum.
  EXPECT_EQ(third.size(), third.minimumSize());
  // Within the screen, but for the few pixels a platform may add for a frame.
  EXPECT_TRUE(avail.adjusted(-4, -4, 4, 4).contains(third.geometry()))
      << third.geometry().x() << "," << third.geometry().y() << " in " << avail.width() << "x" << avail.height();
  EXPECT_EQ(third.Splitter1->sizes().value(0), 417);  // a pane dragged to nothing comes back
}

TEST(WindowStateTest, FitOnScreenMovesAndShrinksAsLittleAsNeeded) {
  const QRect screen(0, 0, 1280, 800);
  const QSize minimum(800, 330);
  struct Case {
    // A window past an edge is moved just far enough: at 900 wide and 500 high the furthest corner
    // is 1280 - 900 = 380 and 800 - 500 = 300. One of 200 x 100 grows to 800 x 330 and stays at
    // (10, 10), since it still fits there.
    QRect saved, expected;
  } cases[] = {
      {{100, 100, 900, 500}, {100, 100, 900, 500}},     // on screen: as saved
      {{-300, 50, 900, 500}, {0, 50, 900, 500}},        // off the left edge
      {{900, 700, 900, 500}, {380, 300, 900, 500}},     // off the lower right corner
      {{10, 10, 3000, 2000}, {0, 0, 1280, 800}},        // larger than the screen
      {{10, 10, 200, 100}, {10, 10, 800, 330}},         // below the minimum
      {{5000, 5000, 900, 500}, {380, 300, 900, 500}},   // on a screen that is gone
  };
  for (const Case& c : cases) EXPECT_EQ(korvel::FitOnScreen(c.saved, screen, minimum), c.expected) << c.saved.x();
}

}  // namespace
