// Everyday and hostile mail in the window: the HTML pane reads each document in the
// right charset and stays a document (no refresh, no forms, no navigation of its own),
// and saved names can neither hide nor pretend.
#include <QDir>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>

#include "apptest.h"
#include "charset/korvelchar.h"

using apptest::FilesIn;
using apptest::FormTest;
using apptest::ReadFile;
using apptest::RenderedText;
using apptest::ShowAndWait;
using apptest::WaitForLoad;
using apptest::WriteFile;

namespace {

// The start of the log line written for each saved file, followed by the file's name. Tests use it
// to pick those lines out of the log, so it must match the program's wording exactly.
const QString kSaved = QStringLiteral("Сохранено в c:\\");

// Breaks the base64 text into lines of 76 characters, the longest MIME allows, each ended by CRLF.
// The last line may be shorter, and empty input gives no line at all.
QByteArray Base64Lines(const QByteArray& bytes) {
  const QByteArray text = bytes.toBase64();
  QByteArray out;
  for (qsizetype i = 0; i < text.size(); i += 76) out += text.mid(i, 76) + "\r\n";
  return out;
}

// That something does not happen gives no event to wait for, so tests on this fixture let a fixed
// 1.5 seconds pass before they check that nothing was loaded or opened.
class HostileTest : public FormTest {
 protected:
  // Waits a while for anything the page might still do on its own.
  static void Settle() { QTest::qWait(1500); }
};

// ---- charsets -------------------------------------------------------------------------

TEST_F(HostileTest, HtmlIsReadInTheMimeCharsetElseItsOwnDeclarationElseTheUsers) {
  // Each sample is sent in each form below, with and without a MIME charset where that makes
  // sense. The contradicting form matters most: only there does the right text prove that the MIME
  // charset wins over the document's own.
  struct Sample {
    const char* charset;   // as a mail would name it
    QString text;
    const char* other;     // a wrong charset for a contradicting meta element
  };
  const Sample samples[] = {
      {"koi8-r", QStringLiteral("Привет, мир"), "windows-1251"},
      {"windows-1251", QStringLiteral("Привет, мир"), "koi8-r"},
      {"iso-8859-1", QStringLiteral("Café crème brûlée"), "koi8-r"},
      {"utf-8", QStringLiteral("Grüße, Привет, 日本"), "koi8-r"},
      {"shift_jis", QStringLiteral("日本語のテキスト"), "euc-kr"},
  };
  // Declarations in the forms browsers accept; %1 is the charset.
  struct Form {
    const char* what;
    const char* head;
    bool contradicts;  // names the other charset, not the document's
  };
  const Form forms[] = {
      {"no declaration", "", false},
      {"meta charset", "<meta charset=\"%1\">", false},
      {"http-equiv, single quotes, upper case",
       "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=%1'>", false},
      {"content first, no quotes, line breaks in the tag",
       "<meta\r\n content=\"text/html;\r\n charset=%1\"\r\n http-equiv=content-type>", false},
      {"meta naming another charset", "<meta charset=\"%1\">", true},
  };
  for (const Sample& sample : samples) {
    const korvel::TCharsetCode cs = korvel::CharsetFromName(sample.charset);
    const std::string utf8 = sample.text.toStdString();
    const std::string encoded = korvel::ConvertCharset(utf8, korvel::csUtf8, cs);
    // The sample must survive the way there and back. If the charset lacked one of its characters,
    // the comparison at the end would fail for a reason that has nothing to do with the pane.
    ASSERT_EQ(korvel::ConvertCharset(encoded, cs, korvel::csUtf8), utf8) << sample.charset;
    for (const Form& f : forms) {
      // With a MIME charset all 5 forms run for each sample. Without one, the four legacy charsets
      // keep the 3 truthful declarations, and utf-8 keeps the undeclared form too. That makes 25 +
      // 12 + 4 = 41 loads.
      for (const bool mimeNamesIt : {true, false}) {
        // Without a MIME charset only the document can say, and only truthfully.
        if (!mimeNamesIt && (f.contradicts || (!*f.head && cs != korvel::csUtf8))) continue;
        SCOPED_TRACE(std::string(sample.charset) + ", " + f.what +
                     (mimeNamesIt ? ", MIME names it" : ", MIME names none"));
        const QByteArray head =
            QByteArray(f.head).replace("%1", f.contradicts ? sample.other : sample.charset);
        // Only the paragraph holds bytes in the sample's charset; the rest is ASCII, which reads
        // the same in each of the charsets used here.
        const QByteArray html = "<html><head>" + head + "<title>t</title></head><body><p>" +
                                QByteArray::fromStdString(encoded) + "</p></body></html>";
        QByteArray message = "Subject: charset\r\nMIME-Version: 1.0\r\nContent-Type: text/html";
        if (mimeNamesIt) message += QByteArray("; charset=") + sample.charset;
        message += "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(html);
        Load(WriteMessage(QStringLiteral("charset.eml"), message));
        ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        ASSERT_TRUE(WaitForLoad(View()));
        EXPECT_EQ(RenderedText(View()).trimmed(), sample.text);
      }
    }
  }
}

// ---- a document, not a browser --------------------------------------------------------

TEST_F(HostileTest, MetaRefreshDoesNotLoadTheDocumentAgain) {
  // The refresh below names no address and a delay of 0, which asks for the same document again at
  // once. The spy is set before the load so that no finished load is missed.
  QSignalSpy finished(View(), &QWebEngineView::loadFinished);
  ASSERT_TRUE(ShowAndWait(View(), "<html><head><meta http-equiv=\"refresh\" content=\"0\">"
                                  "</head><body>once</body></html>"));
  Settle();
  // The refresh was asked for, and refused: the document was fetched and shown once.
  EXPECT_EQ(View()->MailPage()->Refused(), QList<QUrl>({QUrl(QStringLiteral("mailview:html.htm"))}));
  EXPECT_EQ(View()->DocumentLoads(), 1);
  int shown = 0;
  // Only loads that ended with true are added up, so a finish reported as failed does not count as
  // the document being shown.
  for (const QList<QVariant>& args : finished) shown += args.at(0).toBool();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(RenderedText(View()).trimmed(), QStringLiteral("once"));
}

TEST_F(HostileTest, NavigationsThePageStartsItselfAreRefused) {
  // One target is the pane's own document under another query, one a web page, one a mail link
  // naming a local file. None may load in the pane or be passed on to another program.
  const char* targets[] = {"mailview:html.htm?again", "https://example.com/next", "mailto:a@example.com?attach=/etc/passwd"};
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    // DocumentLoads() goes on counting from round to round, so each round is measured against its
    // own start and may add just the one load it asked for.
    const int before = View()->DocumentLoads();
    ASSERT_TRUE(ShowAndWait(View(), QByteArray("<meta http-equiv=refresh content='0; url=") +
                                        target + "'><p>stay</p>"));
    Settle();
    EXPECT_EQ(View()->DocumentLoads(), before + 1);
    EXPECT_EQ(View()->url(), QUrl(QStringLiteral("mailview:html.htm")));
    EXPECT_TRUE(opened.isEmpty());
    // This shows that the page did try to leave. Without it the checks above would also pass if
    // the refresh had never fired.
    EXPECT_FALSE(View()->MailPage()->Refused().isEmpty());
  }
}

// A control covering the whole pane, clicked with the mouse until the page reacts.
class ClickTest : public HostileTest {
 protected:
  // Clicks for at most 50 x 200 ms, about ten seconds, and only while nothing has been opened or
  // refused, so both lists must be empty at the start. An ASSERT in here ends this function but
  // not the calling test, so the caller must check for itself that the click had an effect.
  void ClickThrough(const QByteArray& body) {
    form->show();
    ASSERT_TRUE(ShowAndWait(View(), "<html><body style=\"margin:0\">" + body + "</body></html>"));
    QWidget* surface = View()->focusProxy();
    ASSERT_NE(surface, nullptr);
    const QPoint centre = surface->rect().center();
    // The first frame may not be painted yet: click until the page reacts, a few times.
    for (int i = 0; i < 50 && opened.isEmpty() && View()->MailPage()->Refused().isEmpty(); ++i) {
      QTest::mouseClick(surface, Qt::LeftButton, {}, centre);
      QTest::qWait(200);
    }
    Settle();
  }
  // The control is fixed in place over the full viewport, so a click at the centre hits it
  // whatever the fonts or the layout.
  static QByteArray Whole() {
    return "style=\"display:block;position:fixed;left:0;top:0;width:100%;height:100%\"";
  }
};

TEST_F(ClickTest, FormSubmissionIsRefusedAndItsDataStays) {
  // The second round asks for a new window, which a page view handles apart from a plain
  // navigation. It must be refused all the same.
  for (const char* target : {"", " target=_blank"}) {
    SCOPED_TRACE(target);
    const int before = View()->DocumentLoads();
    ClickThrough(QByteArray("<form method=get action=\"https://example.com/collect\"") + target +
                 "><input type=hidden name=secret value=42><input type=submit value=go " +
                 Whole() + "></form>");
    ASSERT_FALSE(View()->MailPage()->Refused().isEmpty()) << "the click never reached the form";
    // A form sent with get carries its fields in the address, so the field's name in the refused
    // address shows that it was this submission, data included, that was stopped.
    EXPECT_TRUE(View()->MailPage()->Refused().last().toString().contains(QStringLiteral("secret")));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(View()->DocumentLoads(), before + 1);
    EXPECT_EQ(View()->url(), QUrl(QStringLiteral("mailview:html.htm")));
  }
}

TEST_F(ClickTest, MailLinkLosesItsAttachmentsOnTheWayOut) {
  ClickThrough("<a href=\"mailto:boss@example.com?subject=Hi&attach=/etc/passwd&ATTACHMENT="
               "%2Fhome%2Fu%2F.ssh%2Fid_rsa&att%61ch=x&body=see\" " + Whole() + ">mail</a>");
  // The link spells the attachment field three ways: in small letters, in capitals, and with %61
  // for its a. All three must go, while the subject and the body stay in their order.
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened.at(0), QUrl(QStringLiteral("mailto:boss@example.com?subject=Hi&body=see")));
}

TEST(OutsideUrl, OnlyMailLinksChangeAndOnlyByTheirAttachments) {
  // When no field is left, the question mark goes as well. In the fourth case %26 has to stay
  // encoded, since a bare & would split the body into two fields. The web address keeps its
  // attach, as only mail links are changed.
  const std::pair<const char*, const char*> cases[] = {
      {"mailto:a@example.com", "mailto:a@example.com"},
      {"mailto:a@example.com?attach=/etc/passwd", "mailto:a@example.com"},
      {"mailto:a@example.com?Attachment=x&cc=b@example.com", "mailto:a@example.com?cc=b@example.com"},
      {"mailto:?to=a@example.com&attach=%2Fetc%2Fshadow&body=x%26y",
       "mailto:?to=a@example.com&body=x%26y"},
      {"https://example.com/?attach=1", "https://example.com/?attach=1"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(korvel::OutsideUrl(QUrl(QString::fromLatin1(in))).toString(QUrl::FullyEncoded),
              QString::fromLatin1(out));
  }
}

// ---- saved names ----------------------------------------------------------------------

QByteArray Attachment(const QByteArray& filenameParam, const QByteArray& body) {
  // The name goes in as it is given, so a caller whose name needs quotes has to bring them. The
  // boundary b is the one Mixed() declares, and the body is sent unencoded.
  return "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
         "filename=" + filenameParam + "\r\n\r\n" + body + "\r\n";
}

QByteArray Mixed(const QByteArray& parts) {
  return "Subject: files\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" +
         parts + "--b--\r\n";
}

QByteArray EncodedWord(const QString& text) {
  // Base64 keeps the message plain ASCII even when the name holds direction marks. The encoded
  // word stands inside quotes, which the standard does not provide for but many mail programs
  // send.
  return "\"=?UTF-8?B?" + text.toUtf8().toBase64() + "?=\"";
}

TEST_F(HostileTest, NamesThatHideOrPretendAreSavedHarmlessAndLoggedAsSaved) {
  struct Case {
    // Each direction mark or invisible character becomes one underscore, so two in a row give two.
    // Unreplaced, U+202E would make "invoice" and "fdp.exe" display as "invoiceexe.pdf". A leading
    // dot, which hides a file on Unix, turns into an underscore, and dots and spaces at the end
    // are dropped.
    QString name;   // as the sender wrote it
    QString saved;  // on disk and in the log
  };
  const Case cases[] = {
      {QStringLiteral("invoice\u202Efdp.exe"), QStringLiteral("invoice_fdp.exe")},
      {QStringLiteral("photo\u2066gpj.\u2069exe"), QStringLiteral("photo_gpj._exe")},
      {QStringLiteral("a\u200Eb\u200F\u061C.txt"), QStringLiteral("a_b__.txt")},
      {QStringLiteral(".bash_aliases"), QStringLiteral("_bash_aliases")},
      {QStringLiteral("report.pdf. . "), QStringLiteral("report.pdf")},
      {QStringLiteral("zero\u200Bwidth\uFEFF.txt"), QStringLiteral("zero_width_.txt")},
  };
  QByteArray parts;
  // Each attachment's content is the name it should be saved under, so reading the file back also
  // shows that no two parts changed places.
  for (const Case& c : cases) parts += Attachment(EncodedWord(c.name), c.saved.toUtf8());
  Load(WriteMessage(QStringLiteral("names.eml"), Mixed(parts)));
  ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  QStringList expectedFiles, expectedLog;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved.toStdString());
    expectedFiles << c.saved;
    expectedLog << kSaved + c.saved;
    EXPECT_EQ(ReadFile(Dir() + QLatin1Char('/') + c.saved), c.saved.toUtf8());
  }
  // The folder listing is compared in sorted order, but the log in the order of the parts, so only
  // the list of files is sorted.
  expectedFiles.sort();
  EXPECT_EQ(FilesIn(Dir()), expectedFiles);
  QStringList log = LogLines();
  log.removeIf([](const QString& line) { return !line.startsWith(kSaved); });
  EXPECT_EQ(log, expectedLog);
}

TEST_F(HostileTest, FourThousandPartsOfOneNameAreAllSavedUnderTheirOwnNumbers) {
  constexpr int kParts = 4000;
  QByteArray parts;
  // The content carries the part's number. The first part keeps the plain name and part i is saved
  // with (i), so the second becomes "same (2).txt".
  for (int i = 1; i <= kParts; ++i) parts += Attachment("same.txt", "part " + QByteArray::number(i));
  Load(WriteMessage(QStringLiteral("same.eml"), Mixed(parts)));
  ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  EXPECT_EQ(FilesIn(Dir()).size(), kParts);
  // The number of files above covers all the parts; the contents are read for the two ends, the
  // first numbered name and one from the middle.
  for (int i : {1, 2, 1999, kParts}) {
    const QString name =
        i == 1 ? QStringLiteral("same.txt") : QStringLiteral("same (%1).txt").arg(i);
    EXPECT_EQ(ReadFile(Dir() + QLatin1Char('/') + name), "part " + QByteArray::number(i))
        << name.toStdString();
  }
  QStringList log = LogLines();
  log.removeIf([](const QString& line) { return !line.startsWith(kSaved); });
  ASSERT_EQ(log.size(), kParts);
  EXPECT_EQ(log.last(), kSaved + QStringLiteral("same (4000).txt"));
}

TEST_F(HostileTest, DeletedDownloadFolderIsCreatedAgain) {
  const QString message =
      WriteMessage(QStringLiteral("one.eml"), Mixed(Attachment("a.txt", "first")));
  Load(message);
  // The listing holds the attachment alone, so the message file lies outside this folder and can
  // be loaded again once the folder is gone.
  ASSERT_EQ(FilesIn(Dir()), QStringList({QStringLiteral("a.txt")}));
  ASSERT_TRUE(QDir(Dir()).removeRecursively());
  Load(message);
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  // The name is the plain one again, without a number, since the new folder holds nothing it could
  // clash with.
  EXPECT_EQ(FilesIn(Dir()), QStringList({QStringLiteral("a.txt")}));
  EXPECT_EQ(ReadFile(Dir() + QStringLiteral("/a.txt")), QByteArray("first"));
}

}  // namespace
