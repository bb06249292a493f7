// The part walker: which part goes to which pane, what is saved and logged, and how.
#include <QPlainTextEdit>

#include "apptest.h"

using apptest::FilesIn;
using apptest::FormTest;
using apptest::ParseText;
using apptest::ReadFile;

namespace {

// Put into both panes before a walk, so a pane that was never written can be told from one that
// was emptied. The case with an empty plain body expects an empty string, not this word.
const QString kUntouched = QStringLiteral("untouched");
const QString kSaved = QStringLiteral("Сохранено в c:\\");

// Every part passed in must start with its own "--b" line and end with a line break, or the
// closing delimiter would not begin a line. Inner multiparts need another boundary, which is why
// the nested case uses c.
std::string Mixed(const std::string& parts) {
  return "Subject: t\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n" +
         parts + "--b--\n";
}

// Calls the walker directly on a parsed message instead of loading a file, so the tests see what
// GetParts itself writes to the panes, the log and the download directory.
class PartsTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    form->Memo1->setPlainText(kUntouched);
    form->WebBrowser1->ShowDocument(kUntouched.toUtf8());
  }
  // The parsed message is a local that ends with this call, so its destruction is exercised here
  // too, and tests can look only at the panes, log and files afterwards. Neither the panes nor the
  // log is reset between two walks.
  void Walk(const std::string& text) {
    auto mess = ParseText(text);
    form->GetParts(mess->RootPart.get());
  }
};

// Uses no fixture: each row builds its own directory and window, so files, log lines and pane text
// from one row cannot satisfy or spoil the next.
TEST(PartsRouting, RoutesTextToPanesAndNamedPartsToFiles) {
  struct Case {
    const char* what;
    std::string message;
    QString plain;        // Memo1 afterwards
    // Tested with contains, not equality, so the pane may wrap the part in markup of its own.
    QByteArray htmlHas;   // the pane's document holds this ("untouched" when unchanged)
    QStringList files;    // in the download directory, sorted
  };
  // In the last row the C++ literal puts doubled backslashes into the message. Read as a quoted
  // string they are single ones, giving ..\..\evil/x.bin, and both kinds of separator must be cut
  // to leave x.bin.
  const Case cases[] = {
      {"single text/plain message", "Subject: s\n\nJust plain\nsecond\n",
       QStringLiteral("Just plain\nsecond\n"), "untouched", {}},
      {"alternative fills both panes",
       "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain\n\np1\n"
       "--b\nContent-Type: text/html\n\n<b>h1</b>\n--b--\n",
       QStringLiteral("p1\n"), "<b>h1</b>", {}},
      {"named text/plain is saved, not shown",
       Mixed("--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n\n"
             "file text\n"),
       kUntouched, "untouched", {QStringLiteral("a.txt")}},
      {"named image saved, image with only an id ignored",
       Mixed("--b\nContent-Type: image/gif\nContent-Disposition: inline; filename=pic.gif\n"
             "Content-Transfer-Encoding: base64\n\nR0lGODlh\n"
             "--b\nContent-Type: image/gif\nContent-ID: <x@y>\nContent-Transfer-Encoding: base64\n\n"
             "R0lGODlh\n"),
       kUntouched, "untouched", {QStringLiteral("pic.gif")}},
      {"upper-case plain", "Content-Type: TEXT/Plain\n\nshouting\n", QStringLiteral("shouting\n"),
       "untouched", {}},
      {"mixed-case html", "Content-Type: Text/HTML\n\n<i>mixed</i>\n", kUntouched, "<i>mixed</i>",
       {}},
      // Its raw text is not shown: the window shows a card, and the file is kept.
      {"calendar is saved, not shown as text", "Content-Type: text/calendar\n\nBEGIN:VCALENDAR\n",
       kUntouched, "untouched", {QStringLiteral("attachment.ics")}},
      {"enriched goes to the html pane", "Content-Type: text/enriched\n\n<bold>rich</bold>\n",
       kUntouched, "<bold>rich</bold>", {}},
      {"nested message walked into",
       Mixed("--b\nContent-Type: message/rfc822\n\nSubject: inner\n"
             "Content-Type: multipart/mixed; boundary=c\n\n"
             "--c\nContent-Type: text/plain\n\ninner plain\n"
             "--c\nContent-Type: text/html\n\n<p>inner html</p>\n"
             "--c\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=in.pdf\n\n"
             "%PDF\n--c--\n"),
       QStringLiteral("Subject: inner\n\ninner plain\n"), "<p>inner html</p>",
       {QStringLiteral("in.pdf")}},
      {"every inline plain part shows, in order",
       Mixed("--b\nContent-Type: text/plain\n\nfirst\n--b\nContent-Type: text/plain\n\nlast\n"),
       QStringLiteral("first\n----------------------------------------\nlast\n"), "untouched",
       {}},
      {"a plain part after an attachment follows the body",
       Mixed("--b\nContent-Type: text/plain\n\nbody\n"
             "--b\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=a.pdf\n\n"
             "%PDF\n--b\nContent-Type: text/plain\nContent-Disposition: inline\n\nfooter\n"),
       QStringLiteral("body\n----------------------------------------\nfooter\n"), "untouched",
       {QStringLiteral("a.pdf")}},
      {"empty plain body empties the pane",
       Mixed("--b\nContent-Type: text/plain\n\n"), QString(), "untouched", {}},
      {"directory in the name is dropped",
       Mixed("--b\nContent-Type: application/octet-stream\n"
             "Content-Disposition: attachment; filename=\"..\\\\..\\\\evil/x.bin\"\n\nx\n"),
       kUntouched, "untouched", {QStringLiteral("x.bin")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the window so that it is destroyed after it: QTemporaryDir deletes its
    // directory on destruction, and the window saves into that directory.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    korvel::TForm1 window(dir.path());
    window.Memo1->setPlainText(kUntouched);
    window.WebBrowser1->ShowDocument(kUntouched.toUtf8());
    auto mess = ParseText(c.message);
    window.GetParts(mess->RootPart.get());
    EXPECT_EQ(window.Memo1->toPlainText(), c.plain);
    EXPECT_TRUE(window.WebBrowser1->Document().contains(c.htmlHas))
        << window.WebBrowser1->Document().toStdString();
    EXPECT_EQ(FilesIn(dir.path()), c.files);
    // The expected log is built from the file list. With no files it is an empty string, so the
    // comparison also shows that nothing else was logged. A row with several files would need the
    // sorted order to match the order of saving.
    QStringList log;
    for (const QString& f : c.files) log << kSaved + f;
    EXPECT_EQ(window.Memo3->toPlainText(), log.join('\n'));
  }
}

TEST_F(PartsTest, SavedFileHoldsTheDecodedBytes) {
  // AAEC/wA= decodes to the five bytes 00 01 02 ff 00. A zero at both ends and a byte that is not
  // valid UTF-8 would expose any handling of the content as text.
  Walk(Mixed("--b\nContent-Type: application/octet-stream\n"
             "Content-Disposition: attachment; filename=\"data.bin\"\n"
             "Content-Transfer-Encoding: base64\n\nAAEC/wA=\n"
             "--b\nContent-Type: application/octet-stream\n"
             "Content-Disposition: attachment; filename=\"empty.bin\"\n\n"));
  // The length 5 is needed: without it QByteArray would stop at the first zero byte and hold
  // nothing.
  EXPECT_EQ(ReadFile(Dir() + QStringLiteral("/data.bin")), QByteArray("\x00\x01\x02\xff\x00", 5));
  // Existence is checked apart from the content, because an empty result alone would not show that
  // a file was made.
  EXPECT_TRUE(QFile::exists(Dir() + QStringLiteral("/empty.bin")));
  EXPECT_TRUE(ReadFile(Dir() + QStringLiteral("/empty.bin")).isEmpty());
  EXPECT_EQ(LogLines(), QStringList({kSaved + QStringLiteral("data.bin"),
                                     kSaved + QStringLiteral("empty.bin")}));
}

TEST_F(PartsTest, SameNameWithOtherBytesGetsTheNextFreeNameAndIdenticalBytesReuseTheFile) {
  // The first part creates r.txt, the second differs and becomes r (2).txt, and the third equals
  // the first and reuses r.txt. The repeat is not adjacent, so comparing with the latest file
  // alone would not be enough.
  const std::string message =
      Mixed("--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=r.txt\n\n"
            "one\n"
            "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=r.txt\n\n"
            "two\n"
            "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=r.txt\n\n"
            "one\n");
  Walk(message);
  // The blank sorts before the dot, so the numbered name comes first.
  EXPECT_EQ(FilesIn(Dir()), QStringList({QStringLiteral("r (2).txt"), QStringLiteral("r.txt")}));
  EXPECT_TRUE(ReadFile(Dir() + QStringLiteral("/r.txt")).startsWith("one"));
  EXPECT_TRUE(ReadFile(Dir() + QStringLiteral("/r (2).txt")).startsWith("two"));
  // Three lines for two files: a part whose file is reused is logged as well, under the name of
  // the file that holds its bytes.
  const QStringList once = {kSaved + QStringLiteral("r.txt"), kSaved + QStringLiteral("r (2).txt"),
                            kSaved + QStringLiteral("r.txt")};
  EXPECT_EQ(LogLines(), once);
  // Walking the same message again writes nothing new and logs the same names.
  Walk(message);
  EXPECT_EQ(FilesIn(Dir()).size(), 2);
  // The second walk appends to the log, giving six lines, while the directory still holds two
  // files.
  EXPECT_EQ(LogLines(), once + once);
}

TEST_F(PartsTest, UnsafeNameIsMadeHarmlessAndLoggedAsWritten) {
  Walk(Mixed("--b\nContent-Type: application/octet-stream\n"
             "Content-Disposition: attachment; filename=\"..\"\n\nx\n"));
  // The name ".." would mean the parent directory, so the file is written as "_", and the log must
  // show that name and not the one in the message.
  EXPECT_EQ(FilesIn(Dir()), QStringList({QStringLiteral("_")}));
  EXPECT_EQ(LogLines(), QStringList({kSaved + QStringLiteral("_")}));
}

// The mailing-list message of the report: the body, the attachment, then the list's
// footer as an inline text part. Both texts show, the attachment is saved.
TEST_F(PartsTest, MailingListFooterShowsAfterTheBody) {
  Walk(ReadFile(QStringLiteral(KORVEL_FIXTURE_DIR "/mime/list-footer.eml")).toStdString());
  EXPECT_EQ(form->Memo1->toPlainText(),
            QStringLiteral("Hello, this is the actual message body.\n\n"
                           "----------------------------------------\n"
                           "_______________________________________________\n"
                           "list mailing list\nhttps://lists.example.org/listinfo/list\n\n"));
  EXPECT_EQ(LogLines(), QStringList({kSaved + QStringLiteral("a.pdf")}));
}

TEST_F(PartsTest, DeeplyNestedMessageIsWalkedToItsInnermostPart) {
  // Each level adds 30 bytes, so the text is about 3 MB and fits the reserved 32 per level plus
  // 64. At this depth, one nested call per level in parsing, walking or destroying the tree could
  // exhaust the stack.
  constexpr int kDepth = 100000;
  std::string text;
  text.reserve(kDepth * 32 + 64);
  for (int i = 0; i < kDepth; ++i) text += "Content-Type: message/rfc822\n\n";
  text += "Content-Type: text/plain\n\ninnermost\n";
  Walk(text);
  EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("innermost\n"));
}

}  // namespace
