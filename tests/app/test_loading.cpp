// The load button's flow: dialog, cancel, reload, what each pane keeps, and errors.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "apptest.h"

using apptest::FixturePath;
using apptest::FilesIn;
using apptest::FormTest;
using apptest::ReadFile;
using apptest::WaitForLoad;
using apptest::WriteFile;

namespace {

const QString kAltRecipients =
    QStringLiteral("Anna <anna@example.org>\r\n\"Boris, Jr.\" <boris@example.org>");
// Quoted-printable: the line break before the next delimiter is the delimiter's.
const QString kAltPlain = QStringLiteral("First plain line\nSecond line да");

class LoadTest : public FormTest {
 protected:
  // Everything the window shows, to compare one state with another.
  struct Shown {
    QString to, from, subject, other, plain, log;
    QByteArray html;
    bool operator==(const Shown&) const = default;
  };
  Shown Snapshot() const {
    return {form->LabeledEdit1->text(), form->LabeledEdit2->text(), form->LabeledEdit3->text(),
            form->Memo2->toPlainText(),  form->Memo1->toPlainText(),  form->Memo3->toPlainText(),
            form->WebBrowser1->Document()};
  }
};

TEST_F(LoadTest, CancelAsFirstActionChangesNothing) {
  const Shown before = Snapshot();
  Cancel();
  EXPECT_EQ(dialogShown, 1);
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_EQ(form->CurrentMessage(), nullptr);
  EXPECT_TRUE(Snapshot() == before);
  EXPECT_TRUE(form->LabeledEdit1->text().isEmpty());
  EXPECT_TRUE(form->WebBrowser1->Document().isEmpty());
  EXPECT_TRUE(FilesIn(Dir()).isEmpty());
}

TEST_F(LoadTest, ChosenFileFillsFieldsAndBothPanes) {
  Load(FixturePath("alternative.eml"));
  ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  EXPECT_EQ(form->LabeledEdit1->text(), kAltRecipients);
  EXPECT_EQ(form->LabeledEdit2->text(), QStringLiteral("Иван <ivan@example.org>"));
  EXPECT_EQ(form->LabeledEdit3->text(), QStringLiteral("Привет again"));
  // Date, MIME-Version and Content-Type are known to the header; only the rest is listed.
  EXPECT_EQ(form->Memo2->toPlainText(), QStringLiteral("X-Tracking-Id: 42"));
  EXPECT_EQ(form->Memo1->toPlainText(), kAltPlain);
  EXPECT_TRUE(form->WebBrowser1->Document().contains("<p>Alternative html body</p>"));
  // Nothing saved: the log names the message file only.
  EXPECT_EQ(LogLines(), QStringList({QDir::toNativeSeparators(FixturePath("alternative.eml"))}));
  EXPECT_TRUE(FilesIn(Dir()).isEmpty());
  // Long values are read from their start.
  EXPECT_EQ(form->LabeledEdit1->cursorPosition(), 0);
}

TEST_F(LoadTest, CancelAfterLoadShowsTheSameMessageAgainAndLogsItsFilesAgain) {
  Load(FixturePath("attachments.eml"));
  ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  const Shown first = Snapshot();
  const QStringList log = LogLines();
  ASSERT_EQ(log.size(), 3);
  EXPECT_EQ(log.at(0), QDir::toNativeSeparators(FixturePath("attachments.eml")));
  // Whatever the user typed over the fields is replaced by the message again.
  form->LabeledEdit1->setText(QStringLiteral("typed"));
  form->LabeledEdit3->setText(QStringLiteral("typed"));
  form->Memo1->setPlainText(QStringLiteral("typed"));
  form->Memo2->setPlainText(QStringLiteral("typed"));
  korvel::TMimeMess* current = form->CurrentMessage();
  Cancel();
  ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  EXPECT_EQ(form->CurrentMessage(), current);
  const Shown again = Snapshot();
  EXPECT_EQ(again.to, first.to);
  EXPECT_EQ(again.subject, first.subject);
  EXPECT_EQ(again.other, first.other);
  EXPECT_EQ(again.plain, first.plain);
  EXPECT_EQ(LogLines(), log + log);
  // The same bytes under the same names: nothing new on disk.
  EXPECT_EQ(FilesIn(Dir()), QStringList({QStringLiteral("logo.png"), QStringLiteral("report.txt")}));
}

TEST_F(LoadTest, EachLoadShowsOnlyThatMessage) {
  Load(FixturePath("alternative.eml"));
  ASSERT_TRUE(WaitForLoad(form->WebBrowser1));
  Load(FixturePath("html-only.eml"));
  ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  // Fields follow the new message, empty where it has nothing.
  EXPECT_TRUE(form->LabeledEdit1->text().isEmpty());
  EXPECT_EQ(form->LabeledEdit2->text(), QStringLiteral("Carol <carol@example.net>"));
  EXPECT_EQ(form->LabeledEdit3->text(), QStringLiteral("Only html"));
  EXPECT_EQ(form->Memo2->toPlainText(),
            QStringLiteral("Received: from relay.example.net by mx.example.org"));
  // No plain part in the new message: the plain pane is empty, not the old text.
  EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
  EXPECT_TRUE(form->WebBrowser1->Document().contains("Second message html"));

  // A message with plain text but no html leaves the html pane empty.
  Load(FixturePath("attachments.eml"));
  EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("Body before the files\n"));
  EXPECT_TRUE(form->Memo2->toPlainText().isEmpty());
  EXPECT_TRUE(form->WebBrowser1->Document().isEmpty());
  ASSERT_TRUE(WaitForLoad(form->WebBrowser1));
  EXPECT_EQ(apptest::RenderedText(form->WebBrowser1).trimmed(), QString());
}

TEST_F(LoadTest, LogAccumulatesOverLoadsInWalkOrder) {
  Load(FixturePath("attachments.eml"));
  Load(FixturePath("alternative.eml"));  // saves nothing, clears nothing
  Load(FixturePath("nested.eml"));
  ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  // Each message starts with a line naming its file.
  EXPECT_EQ(LogLines(), QStringList({QDir::toNativeSeparators(FixturePath("attachments.eml")),
                                     QStringLiteral("Сохранено в c:\\report.txt"),
                                     QStringLiteral("Сохранено в c:\\logo.png"),
                                     QDir::toNativeSeparators(FixturePath("alternative.eml")),
                                     QDir::toNativeSeparators(FixturePath("nested.eml")),
                                     QStringLiteral("Сохранено в c:\\notes.txt")}));
  EXPECT_EQ(ReadFile(Dir() + QStringLiteral("/report.txt")),
            QByteArray("Report line 1\r\nReport line 2\r\n"));
  EXPECT_EQ(ReadFile(Dir() + QStringLiteral("/notes.txt")), QByteArray("notes in a file\n"));
}

TEST_F(LoadTest, FileStartedWithIsShownAsIfChosenAndCancelShowsItAgain) {
  form->OpenFile(FixturePath("attachments.eml"));
  ASSERT_TRUE(apptest::WaitForIdle(form.get()));
  EXPECT_EQ(dialogShown, 0);
  EXPECT_EQ(form->LabeledEdit3->text(), QStringLiteral("Files"));
  EXPECT_EQ(LogLines().size(), 3);
  Cancel();
  EXPECT_EQ(form->LabeledEdit3->text(), QStringLiteral("Files"));
  EXPECT_EQ(LogLines().size(), 6);
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(LoadTest, LineEndingsDoNotChangeWhatIsShown) {
  const QByteArray lf = ReadFile(FixturePath("alternative.eml"));
  ASSERT_FALSE(lf.isEmpty());
  ASSERT_FALSE(lf.contains('\r'));
  QByteArray crlf = lf;
  crlf.replace("\n", "\r\n");
  QByteArray cr = lf;
  cr.replace('\n', '\r');
  Load(FixturePath("alternative.eml"));
  const Shown expected = Snapshot();
  for (const auto& [name, bytes] : {std::pair{"crlf.eml", crlf}, std::pair{"cr.eml", cr}}) {
    SCOPED_TRACE(name);
    const QString path = scratch.filePath(QString::fromLatin1(name));
    WriteFile(path, bytes);
    Load(path);
    Shown got = Snapshot();
    // The log differs only by the line naming the file.
    EXPECT_TRUE(got.log.endsWith(QDir::toNativeSeparators(path)));
    got.log = expected.log;
    EXPECT_TRUE(got == expected);
  }
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(LoadTest, NulByteEndsOnlyTheShownText) {
  const QString path = scratch.filePath(QStringLiteral("nul.eml"));
  WriteFile(path, QByteArray("Subject: kept\nTo: a@example.org\n\nbefore the nul\nstill") +
                      QByteArray(1, '\0') + QByteArray("after\nX-Late: no\n"));
  Load(path);
  EXPECT_EQ(form->LabeledEdit3->text(), QStringLiteral("kept"));
  EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("before the nul\nstill"));
  // The message itself keeps every byte after the NUL.
  ASSERT_NE(form->CurrentMessage(), nullptr);
  const korvel::TLineList& lines = form->CurrentMessage()->SourceLines;
  ASSERT_EQ(lines.Count(), 6u);
  EXPECT_EQ(lines[4], std::string_view("still\0after", 11));
  EXPECT_EQ(lines[5], "X-Late: no");
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(LoadTest, UnreadableFileShowsErrorKeepsFieldsAndLeavesAnEmptyMessage) {
  Load(FixturePath("alternative.eml"));
  const Shown before = Snapshot();
  const QString missing = scratch.filePath(QStringLiteral("no-such-message.eml"));
  Load(missing);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors.at(0).contains(QStringLiteral("no-such-message.eml")))
      << errors.at(0).toStdString();
  EXPECT_TRUE(Snapshot() == before);
  // The new, empty message is current: a cancel shows it, emptying the header fields.
  ASSERT_NE(form->CurrentMessage(), nullptr);
  EXPECT_EQ(form->CurrentMessage()->SourceLines.Count(), 0u);
  Cancel();
  EXPECT_EQ(errors.size(), 1);
  EXPECT_TRUE(form->LabeledEdit1->text().isEmpty());
  EXPECT_TRUE(form->LabeledEdit2->text().isEmpty());
  EXPECT_TRUE(form->LabeledEdit3->text().isEmpty());
  EXPECT_TRUE(form->Memo2->toPlainText().isEmpty());
  // An empty message is one empty text/plain part.
  EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
  // The window still works.
  Load(FixturePath("attachments.eml"));
  EXPECT_EQ(errors.size(), 1);
  EXPECT_EQ(form->LabeledEdit3->text(), QStringLiteral("Files"));
}

TEST(LoadErrors, UnwritableDirectoryStopsAtTheFirstFileAndKeepsWhatWasDone) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  // A regular file where the directory should be: root cannot write into it either.
  const QString notADir = scratch.filePath(QStringLiteral("downloads"));
  WriteFile(notADir, "not a directory");
  korvel::TForm1 form(notADir);
  QStringList errors;
  form.ShowError = [&](const QString& text) { errors << text; };
  std::optional<QString> choice = FixturePath("attachments.eml");
  form.OpenDialog1 = [&] { return std::exchange(choice, std::nullopt); };
  form.Button1Click(form.Button1);
  ASSERT_TRUE(apptest::WaitForIdle(&form));
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors.at(0).contains(QStringLiteral("downloads"))) << errors.at(0).toStdString();
  // Steps before the failing save stay done; the failing file gets no log line.
  EXPECT_EQ(form.LabeledEdit3->text(), QStringLiteral("Files"));
  EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("Body before the files\n"));
  EXPECT_EQ(form.Memo3->toPlainText(), QDir::toNativeSeparators(FixturePath("attachments.eml")));
  // A message with nothing to save still loads afterwards.
  choice = FixturePath("alternative.eml");
  form.Button1Click(form.Button1);
  ASSERT_TRUE(apptest::WaitForIdle(&form));
  EXPECT_EQ(errors.size(), 1);
  EXPECT_EQ(form.Memo1->toPlainText(), kAltPlain);
}

}  // namespace
