// The HTML pane: bytes served through the viewer's scheme, charsets, size, and the
// walls around untrusted mail (no scripts, no outside requests, links go outside).
#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWebEngineProfile>
#include <QTest>
#include <QWebEnginePage>

#include "apptest.h"

using apptest::FixturePath;
using apptest::FormTest;
using apptest::RenderedText;
using apptest::ShowAndWait;
using apptest::WaitForLoad;
using korvel::TNavigationVerdict;

namespace {

// Shared by the pane tests, LinkClickTest included: FormTest supplies the window, and View reaches
// its browser widget, which takes whole messages or bare HTML.
class HtmlPaneTest : public FormTest {
 protected:
  korvel::TWebBrowser* View() const { return form->WebBrowser1; }
};

TEST_F(HtmlPaneTest, LoadedMessageReachesThePaneThroughTheViewersAddress) {
  Load(FixturePath("alternative.eml"));
  // The web engine loads asynchronously, so address and text mean nothing until this wait has
  // succeeded.
  ASSERT_TRUE(WaitForLoad(View()));
  EXPECT_EQ(View()->url(), QUrl(QStringLiteral("mailview:html.htm")));
  EXPECT_EQ(RenderedText(View()).trimmed(), QStringLiteral("Alternative html body"));
}

TEST_F(HtmlPaneTest, CharsetDeclaredInTheDocumentWins) {
  Load(FixturePath("meta-charset.eml"));
  ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  // The bytes stay in windows-1251, as the document says.
  ASSERT_TRUE(View()->Document().contains("\xcf\xf0\xe8\xe2\xe5\xf2"));
  // Bytes and rendered text are checked apart: the first shows that nothing was recoded on the way
  // to the pane, the second that the engine decoded by the document's charset.
  ASSERT_TRUE(WaitForLoad(View()));
  EXPECT_EQ(RenderedText(View()).trimmed(), QStringLiteral("Привет, мир"));
}

TEST_F(HtmlPaneTest, DocumentWithoutCharsetIsReadInTheUsersCharset) {
  // The user's charset is UTF-8 here; a browser's own default would garble this.
  ASSERT_TRUE(ShowAndWait(View(), QStringLiteral("<p>Здравствуйте, ёж</p>").toUtf8()));
  EXPECT_EQ(RenderedText(View()).trimmed(), QStringLiteral("Здравствуйте, ёж"));
}

TEST_F(HtmlPaneTest, BodyLargerThanTwoMegabytesRenders) {
  // The engine's own setHtml and setContent stop at about 2 MB, a limit the pane must not inherit.
  // The 63-byte filler line is repeated until the size reaches 3 MiB, about fifty thousand lines.
  QByteArray html = "<html><body><p>first</p>";
  const QByteArray filler = "<p>filler filler filler filler filler filler filler filler</p>\n";
  while (html.size() < 3 * 1024 * 1024) html += filler;
  html += "<p>END-OF-BIG-BODY</p></body></html>";
  ASSERT_TRUE(ShowAndWait(View(), html));
  const QString text = RenderedText(View()).trimmed();
  // Checking both ends also catches a body that was cut short.
  EXPECT_TRUE(text.startsWith(QStringLiteral("first")));
  EXPECT_TRUE(text.endsWith(QStringLiteral("END-OF-BIG-BODY")));
}

TEST_F(HtmlPaneTest, PaneKeepsItsCopyAfterTheMessageIsReplaced) {
  Load(FixturePath("alternative.eml"));
  ASSERT_TRUE(WaitForLoad(View()));
  // A new (empty) container replaces and frees the first; the file cannot be read, so
  // the panes keep what they show.
  Load(scratch.filePath(QStringLiteral("missing.eml")));
  ASSERT_EQ(errors.size(), 1);
  // A current message without lines shows that the first one is gone, so the reload below cannot
  // lean on it.
  ASSERT_EQ(form->CurrentMessage()->SourceLines.Count(), 0u);
  const int loads = View()->DocumentLoads();
  // The spy must exist before the reload is triggered, or a quick loadFinished could be missed.
  QSignalSpy finished(View(), &QWebEngineView::loadFinished);
  View()->page()->triggerAction(QWebEnginePage::Reload);
  ASSERT_TRUE(finished.wait(120000));
  // Exactly one more load shows that the reload asked for the document again, and that the text
  // below is not the old page left standing.
  EXPECT_EQ(View()->DocumentLoads(), loads + 1);
  EXPECT_EQ(RenderedText(View()).trimmed(), QStringLiteral("Alternative html body"));
}

TEST_F(HtmlPaneTest, ScriptsDoNotRunAndNothingLeavesTheMachine) {
  // A listener on the loopback stands for a sender's tracking server.
  QTcpServer tracker;
  // No port is given, so the system picks a free one, which serverPort then reports.
  ASSERT_TRUE(tracker.listen(QHostAddress::LocalHost));
  int connections = 0;
  QObject::connect(&tracker, &QTcpServer::newConnection, [&] { ++connections; });
  const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(tracker.serverPort());
  // arg puts base in place of each %1 at once; a literal percent sign followed by a digit would be
  // taken for a marker too.
  const QString html =
      QStringLiteral("<html><head><link rel=stylesheet href=\"%1track.css\">"
                     "<link rel=preconnect href=\"%1\">"
                     "<style>body{background:url(%1bg.png)}</style></head><body>"
                     "<p id=t>static</p><img src=\"%1pixel.png\"><img src=\"file:///etc/hostname\">"
                     "<iframe src=\"%1frame.html\"></iframe>"
                     "<script>document.getElementById('t').textContent = 'script ran';</script>"
                     "</body></html>")
          .arg(base);
  ASSERT_TRUE(ShowAndWait(View(), html.toUtf8()));
  EXPECT_EQ(RenderedText(View()).trimmed(), QStringLiteral("static"));
  const QList<QUrl> blocked = View()->BlockedRequests();
  // The frame and the preconnect hint are not looked for in this list; a connection to the
  // listener would give them away.
  for (const char* name : {"pixel.png", "track.css", "bg.png"})
    EXPECT_TRUE(blocked.contains(QUrl(base + QLatin1String(name)))) << name;
  for (const QUrl& url : blocked) EXPECT_NE(url.scheme(), QStringLiteral("mailview"));
  // newConnection is delivered by the event loop, so pending events are handled before the count
  // is read.
  QApplication::processEvents();
  EXPECT_EQ(connections, 0);
}

// There is no fixture because the test destroys the window itself. The guarded pointers turn null
// when their objects die, and loading something first tests the release on a pane in use.
TEST(HtmlPaneLifetime, ClosingTheWindowReleasesPageAndProfile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto form = std::make_unique<korvel::TForm1>(dir.path());
  QPointer<QWebEnginePage> page = form->WebBrowser1->page();
  QPointer<QWebEngineProfile> profile = page->profile();
  ASSERT_TRUE(ShowAndWait(form->WebBrowser1, "<p>x</p>"));
  form.reset();
  EXPECT_TRUE(page.isNull());
  EXPECT_TRUE(profile.isNull());
}

TEST(HtmlPaneNavigation, VerdictsForEveryKindOfAddress) {
  struct Case {
    const char* url;
    QWebEnginePage::NavigationType type;
    bool mainFrame;
    TNavigationVerdict verdict;
  };
  using P = QWebEnginePage;
  // The verdict depends on address, type and frame together. A click on html.htm#part2 stays
  // within the document and loads, while a click on plain html.htm is refused. An https link goes
  // outside when clicked in the main frame and is refused when clicked in a subframe.
  const Case cases[] = {
      {"mailview:html.htm", P::NavigationTypeTyped, true, TNavigationVerdict::Load},
      {"mailview:html.htm#part2", P::NavigationTypeLinkClicked, true, TNavigationVerdict::Load},
      {"mailview:html.htm", P::NavigationTypeReload, true, TNavigationVerdict::Load},
      {"mailview:html.htm", P::NavigationTypeTyped, false, TNavigationVerdict::Refuse},
      // The document never loads itself again, nor another of the viewer's addresses.
      {"mailview:html.htm", P::NavigationTypeRedirect, true, TNavigationVerdict::Refuse},
      {"mailview:html.htm", P::NavigationTypeOther, true, TNavigationVerdict::Refuse},
      {"mailview:html.htm?q=1", P::NavigationTypeFormSubmitted, true, TNavigationVerdict::Refuse},
      {"mailview:html.htm", P::NavigationTypeLinkClicked, true, TNavigationVerdict::Refuse},
      {"mailview:other#x", P::NavigationTypeLinkClicked, true, TNavigationVerdict::Refuse},
      {"mailview:html.htm", P::NavigationTypeBackForward, true, TNavigationVerdict::Refuse},
      {"https://example.com/a", P::NavigationTypeLinkClicked, true, TNavigationVerdict::OpenOutside},
      {"http://example.com/a", P::NavigationTypeLinkClicked, true, TNavigationVerdict::OpenOutside},
      {"mailto:someone@example.com", P::NavigationTypeLinkClicked, true,
       TNavigationVerdict::OpenOutside},
      {"file:///etc/passwd", P::NavigationTypeLinkClicked, true, TNavigationVerdict::Refuse},
      {"javascript:alert(1)", P::NavigationTypeLinkClicked, true, TNavigationVerdict::Refuse},
      {"https://example.com/frame", P::NavigationTypeOther, false, TNavigationVerdict::Refuse},
      {"https://example.com/refresh", P::NavigationTypeRedirect, true, TNavigationVerdict::Refuse},
      {"https://example.com/form", P::NavigationTypeFormSubmitted, true,
       TNavigationVerdict::Refuse},
      {"https://example.com/a", P::NavigationTypeLinkClicked, false, TNavigationVerdict::Refuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(korvel::JudgeNavigation(QUrl(QString::fromLatin1(c.url)), c.type, c.mainFrame),
              c.verdict);
  }
}

// A link covering the whole pane, clicked with the mouse.
class LinkClickTest : public HtmlPaneTest {
 protected:
  // The assertions here leave this helper and not the calling test, so callers begin by checking
  // the size of opened.
  void ClickLink(const QByteArray& attributes) {
    form->show();
    const QByteArray html =
        "<html><body style=\"margin:0\"><a " + attributes +
        " style=\"display:block;position:fixed;left:0;top:0;width:100%;height:100%\">"
        "link</a></body></html>";
    ASSERT_TRUE(ShowAndWait(View(), html));
    // The web engine takes input in a child widget, which the view names as its focus proxy; mouse
    // events sent to the view itself would not reach the page.
    QWidget* surface = View()->focusProxy();
    ASSERT_NE(surface, nullptr);
    const QPoint centre = surface->rect().center();
    // The first frame may not be painted yet: click until the page reacts, a few times.
    for (int i = 0; i < 50 && opened.isEmpty(); ++i) {
      QTest::mouseClick(surface, Qt::LeftButton, {}, centre);
      QTest::qWait(200);
    }
  }
};

TEST_F(LinkClickTest, WebLinkOpensOutsideAndThePaneStays) {
  ClickLink("href=\"https://example.com/landing?id=7\"");
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened.at(0), QUrl(QStringLiteral("https://example.com/landing?id=7")));
  EXPECT_EQ(View()->url(), QUrl(QStringLiteral("mailview:html.htm")));
  // A link handed outside does not count as a blocked request.
  EXPECT_TRUE(View()->BlockedRequests().isEmpty());
}

TEST_F(LinkClickTest, LinkAskingForANewWindowOpensOutside) {
  // A blank target asks for a new window instead of navigating the page shown, so it takes another
  // route through the engine and must end the same way.
  ClickLink("href=\"https://example.com/new\" target=\"_blank\"");
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened.at(0), QUrl(QStringLiteral("https://example.com/new")));
  EXPECT_EQ(View()->url(), QUrl(QStringLiteral("mailview:html.htm")));
}

}  // namespace
