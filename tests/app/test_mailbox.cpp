// Mailboxes in the window, driven as a user drives them: open an mbox or a folder, sort,
// move with the keys, type in the filter, search, group conversations, export.
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "apptest.h"
#include "mailboxmodel.h"
#include "mailboxpane.h"

using apptest::FilesIn;
using apptest::FixturePath;
using apptest::FormTest;
using apptest::ReadFile;
using apptest::WaitForIdle;
using apptest::WriteFile;
using korvel::TMailboxModel;

namespace {

// Builds one raw message. extra must be empty or whole header lines ending in a newline, since the
// newline after it forms the blank line before the body. The To address is fixed, which the filter
// test relies on.
QByteArray Msg(const char* from, const char* subject, const char* date, const char* extra,
               const char* body) {
  return QByteArray("From: ") + from + "\nTo: team@example.org\nSubject: " + subject +
         "\nDate: " + date + "\n" + extra + "\n" + body + "\n";
}

// The body has a line that already starts with >From, so quoting must add a second mark and
// reading must remove just one. In file order the dates run 1, 3, 2 and 4 January, so sorting by
// date differs from the stored order.
const QByteArray kFirst = Msg("Alice <alice@example.org>", "Café plans",
                              "Mon, 1 Jan 2024 10:00:00 +0000", "Message-ID: <1@x>\n",
                              "Meet at the crème brûlée place.\n>From the archive");
// In-Reply-To names the first message, which gives the conversation test its one pair.
const QByteArray kSecond = Msg("Bob <bob@example.org>", "Re: Café plans",
                               "Wed, 3 Jan 2024 10:00:00 +0000",
                               "Message-ID: <2@x>\nIn-Reply-To: <1@x>\n", "A pentagon it is.");
// The one message with an attachment; its file name comes from the name parameter of Content-Type,
// as there is no Content-Disposition.
const QByteArray kThird = Msg("Zoe <zoe@example.org>", "Budget", "Tue, 2 Jan 2024 10:00:00 +0000",
                              "Message-ID: <3@x>\nMIME-Version: 1.0\n"
                              "Content-Type: multipart/mixed; boundary=q\n",
                              "--q\nContent-Type: text/plain\n\nNumbers.\n--q\n"
                              "Content-Type: application/octet-stream; name=figures.xlsx\n\nxx\n--q--");
const QByteArray kFourth = Msg("Carol <carol@example.org>", "Lunch", "Thu, 4 Jan 2024 10:00:00 +0000",
                               "Message-ID: <4@x>\n", "Soup?");

// The deeper pattern goes first: the other way round, From would become >From and then at once
// >>From. The space in the patterns keeps From: headers out.
QByteArray Quoted(QByteArray m) { return m.replace("\n>From ", "\n>>From ").replace("\nFrom ", "\n>From "); }

QByteArray Mbox() {
  QByteArray out;
  // The From_ line is the same for all four, so the differing senders and dates in the list must
  // come from the headers. The last newline is the blank line between messages.
  for (const QByteArray& m : {kFirst, kSecond, kThird, kFourth})
    out += "From someone@example.org Mon Jan  1 00:00:00 2024\n" + Quoted(m) + "\n";
  return out;
}

class MailboxTest : public FormTest {
 protected:
  // The base runs first because it provides the form and the scratch folder. The mailbox gets a
  // subfolder of its own so that tests can list what lies beside it.
  void SetUp() override {
    FormTest::SetUp();
    form->CacheFolder = scratch.filePath(QStringLiteral("cache"));
    form->resize(1100, 760);
    QDir(scratch.path()).mkpath(QStringLiteral("mail"));
    mbox = scratch.filePath(QStringLiteral("mail/inbox"));
    WriteFile(mbox, Mbox());
  }
  korvel::TMailboxPane* Pane() const { return form->Mailbox; }
  TMailboxModel* Model() const { return form->Mailbox->Model; }
  // Gives up with false after a minute. qWait keeps the event loop turning during indexing; the
  // second wait is for the message the list then loads.
  bool WaitIndexed() {
    QElapsedTimer clock;
    clock.start();
    while (Pane()->Indexing() && clock.elapsed() < 60000) QTest::qWait(5);
    return !Pane()->Indexing() && WaitForIdle(form.get());
  }
  bool WaitSearched() {
    QElapsedTimer clock;
    clock.start();
    while (Pane()->Searching() && clock.elapsed() < 60000) QTest::qWait(5);
    QTest::qWait(20);  // the last chunk's post
    return !Pane()->Searching();
  }
  // The subjects of the top rows, in the order shown.
  QStringList Subjects() const {
    QStringList out;
    for (int r = 0; r < Model()->rowCount(); ++r)
      out << Model()->index(r, TMailboxModel::ColSubject).data().toString();
    return out;
  }
  // The assertions end this helper and not the calling test. errors is not cleared here, so an
  // error left from an earlier step fails the next Open too.
  void Open(const QString& path) {
    Load(path);
    ASSERT_TRUE(WaitIndexed());
    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  }
  QString mbox;
};

TEST_F(MailboxTest, SingleMessageKeepsTheWindowAsItWas) {
  const QRect splitter = form->Splitter1->geometry();
  Load(FixturePath("alternative.eml"));
  EXPECT_FALSE(Pane()->isVisible());
  EXPECT_EQ(form->Splitter1->geometry().size(), splitter.size());
  EXPECT_EQ(Pane()->StorePath(), QString());
}

TEST_F(MailboxTest, OpenShowsTheListAndTheFirstMessage) {
  form->show();
  Open(mbox);
  EXPECT_TRUE(Pane()->isVisible());
  EXPECT_EQ(Model()->columnCount(), 5);  // no folder column for one file
  EXPECT_EQ(Subjects(), QStringList({"Café plans", "Re: Café plans", "Budget", "Lunch"}));
  // Row 2 is Budget, the message with the attached file.
  EXPECT_FALSE(Model()->index(2, TMailboxModel::ColAttachment).data(Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_EQ(Model()->index(2, TMailboxModel::ColAttachment).data(Qt::AccessibleTextRole).toString(),
            QStringLiteral("Has attachments"));
  EXPECT_FALSE(Model()->index(1, TMailboxModel::ColAttachment).data(Qt::DecorationRole).isValid());
  EXPECT_EQ(Model()->index(1, TMailboxModel::ColFrom).data().toString(), QStringLiteral("Bob <bob@example.org>"));
  EXPECT_FALSE(Model()->index(0, TMailboxModel::ColDate).data().toString().isEmpty());
  EXPECT_EQ(Pane()->Status->text(), QStringLiteral("4 messages"));
  // The first message is loaded through the usual flow, >From quoting undone.
  EXPECT_EQ(form->LabeledEdit3->text(), QStringLiteral("Café plans"));
  // kFirst has one mark and the mbox stores two. The first half fails if both are removed, the
  // second if none is.
  EXPECT_TRUE(form->Memo1->toPlainText().contains(QStringLiteral("\n>From the archive")) &&
              !form->Memo1->toPlainText().contains(QStringLiteral(">>From")))
      << form->Memo1->toPlainText().toStdString();
  // Nothing was written beside the mailbox.
  EXPECT_EQ(FilesIn(scratch.filePath(QStringLiteral("mail"))), QStringList({"inbox"}));
  EXPECT_FALSE(FilesIn(scratch.filePath(QStringLiteral("cache/search"))).isEmpty());
}

TEST_F(MailboxTest, SortsOnEveryColumnAndMovesWithTheKeys) {
  form->show();
  Open(mbox);
  QHeaderView* header = Pane()->List->header();
  // Senders sort as Alice, Bob, Carol, Zoe. The size row has no expected order; lengths are
  // compared after the loop instead.
  const struct {
    int Column;
    QStringList Ascending;
  } cases[] = {
      {TMailboxModel::ColDate, {"Café plans", "Budget", "Re: Café plans", "Lunch"}},
      {TMailboxModel::ColFrom, {"Café plans", "Re: Café plans", "Lunch", "Budget"}},
      // Reply prefixes do not count; ties keep the index order.
      {TMailboxModel::ColSubject, {"Budget", "Café plans", "Re: Café plans", "Lunch"}},
      {TMailboxModel::ColSize, {}},
      {TMailboxModel::ColAttachment, {"Café plans", "Re: Café plans", "Lunch", "Budget"}},
  };
  for (const auto& c : cases) {
    header->setSortIndicator(c.Column, Qt::AscendingOrder);
    if (!c.Ascending.isEmpty()) {
      EXPECT_EQ(Subjects(), c.Ascending) << c.Column;
    }
    const QStringList up = Subjects();
    header->setSortIndicator(c.Column, Qt::DescendingOrder);
    QStringList down = Subjects();
    // The mirror check is made for dates, which all differ; equal keys, such as the two café
    // subjects, need not swap places when the direction changes.
    if (c.Column == TMailboxModel::ColDate) {
      std::reverse(down.begin(), down.end());
      EXPECT_EQ(down, up);
    }
  }
  // Sizes grow down the list.
  header->setSortIndicator(TMailboxModel::ColSize, Qt::AscendingOrder);
  for (int r = 1; r < Model()->rowCount(); ++r)
    EXPECT_LE(Model()->Message(*Model()->MessageAt(Model()->index(r - 1, 0))).Length,
              Model()->Message(*Model()->MessageAt(Model()->index(r, 0))).Length);

  // Newest first gives Lunch, Re: Café plans, Budget, Café plans, so Down reaches the reply and
  // End the first message. Messages load asynchronously, hence the wait after each move.
  header->setSortIndicator(TMailboxModel::ColDate, Qt::DescendingOrder);
  Pane()->List->setFocus();
  Pane()->List->setCurrentIndex(Model()->index(0, 0));
  ASSERT_TRUE(WaitForIdle(form.get()));
  EXPECT_EQ(form->LabeledEdit3->text(), QStringLiteral("Lunch"));
  QTest::keyClick(Pane()->List, Qt::Key_Down);
  ASSERT_TRUE(WaitForIdle(form.get()));
  EXPECT_EQ(form->LabeledEdit3->text(), QStringLiteral("Re: Café plans"));
  QTest::keyClick(Pane()->List, Qt::Key_End);
  ASSERT_TRUE(WaitForIdle(form.get()));
  EXPECT_EQ(form->LabeledEdit3->text(), QStringLiteral("Café plans"));
  EXPECT_EQ(form->LabeledEdit2->text(), QStringLiteral("Alice <alice@example.org>"));
  QTest::keyClick(Pane()->List, Qt::Key_Home);
  ASSERT_TRUE(WaitForIdle(form.get()));
  EXPECT_EQ(form->LabeledEdit3->text(), QStringLiteral("Lunch"));
  // The attachment of a message picked in the list is saved by the usual rules.
  Pane()->List->setCurrentIndex(Model()->IndexOf(2));
  ASSERT_TRUE(WaitForIdle(form.get()));
  // IndexOf was given a message number and not a row, so 2 means Budget whatever the sort order.
  // No other message has a file to save.
  EXPECT_EQ(FilesIn(Dir()), QStringList({"figures.xlsx"}));
}

TEST_F(MailboxTest, FilterNarrowsAsTheUserTypes) {
  form->show();
  Open(mbox);
  Pane()->List->setCurrentIndex(Model()->IndexOf(1));
  // Plain capitals must find Café, so case and accents are both ignored. The filter acts at once,
  // without Return or a wait.
  QTest::keyClicks(Pane()->Filter, QStringLiteral("CAFE"));
  EXPECT_EQ(Subjects(), QStringList({"Café plans", "Re: Café plans"}));
  EXPECT_EQ(Pane()->Status->text(), QStringLiteral("4 messages — 2 shown"));
  // The message selected before stays selected while it is shown.
  EXPECT_EQ(Model()->MessageAt(Pane()->List->currentIndex()), std::optional<std::uint32_t>(1));
  Pane()->Filter->clear();
  QTest::keyClicks(Pane()->Filter, QStringLiteral("zoe@"));
  EXPECT_EQ(Subjects(), QStringList({"Budget"}));
  Pane()->Filter->clear();
  QTest::keyClicks(Pane()->Filter, QStringLiteral("team@example"));  // recipients too
  EXPECT_EQ(Model()->rowCount(), 4);
  // The box is not cleared first, so the filter now reads team@examplenobody, which matches
  // nothing.
  QTest::keyClicks(Pane()->Filter, QStringLiteral("nobody"));
  EXPECT_EQ(Model()->rowCount(), 0);
}

TEST_F(MailboxTest, SearchShowsHitsAndCount) {
  form->show();
  Open(mbox);
  // The first two queries hit body text. after: includes the day itself, so 3 January brings the
  // reply as well as Lunch. An unreadable date is reported in the status and leaves the whole list
  // in place.
  const struct {
    const char* Query;
    QStringList Subjects;
    const char* Status;
  } cases[] = {
      {"pentagon", {"Re: Café plans"}, "4 messages — 1 found — 1 shown"},
      {"creme BRULEE", {"Café plans"}, "4 messages — 1 found — 1 shown"},
      {"attachment:figures.xlsx", {"Budget"}, "4 messages — 1 found — 1 shown"},
      {"from:carol", {"Lunch"}, "4 messages — 1 found — 1 shown"},
      {"after:2024-01-03", {"Re: Café plans", "Lunch"}, "4 messages — 2 found — 2 shown"},
      {"nothing-like-it", {}, "4 messages — 0 found — 0 shown"},
      {"before:someday", {"Café plans", "Re: Café plans", "Budget", "Lunch"},
       "4 messages — search: not a date: before:someday — 4 shown"},
  };
  for (const auto& c : cases) {
    Pane()->Search->setText(QString::fromUtf8(c.Query));
    // Unlike the filter, a search starts on Return and goes on after the key press, so results are
    // checked after a wait.
    QTest::keyClick(Pane()->Search, Qt::Key_Return);
    ASSERT_TRUE(WaitSearched());
    EXPECT_EQ(Subjects(), c.Subjects) << c.Query;
    EXPECT_EQ(Pane()->Status->text(), QString::fromUtf8(c.Status)) << c.Query;
  }
  // The filter narrows the hits further; clearing the search shows all again.
  Pane()->Search->setText(QStringLiteral("cafe"));
  QTest::keyClick(Pane()->Search, Qt::Key_Return);
  ASSERT_TRUE(WaitSearched());
  EXPECT_EQ(Subjects().size(), 2);
  QTest::keyClicks(Pane()->Filter, QStringLiteral("bob"));
  EXPECT_EQ(Subjects(), QStringList({"Re: Café plans"}));
  Pane()->Filter->clear();
  // No Return here: emptying the box must drop the hits by itself.
  Pane()->Search->clear();
  EXPECT_EQ(Model()->rowCount(), 4);
}

TEST_F(MailboxTest, ConversationsAsATreeNewestFirst) {
  form->show();
  Open(mbox);
  Pane()->Conversations->click();
  ASSERT_TRUE(Model()->Conversations());
  // Lunch (4 Jan) is the newest activity, then the café conversation (3 Jan), then Budget.
  EXPECT_EQ(Subjects(), QStringList({"Lunch", "Café plans", "Budget"}));
  // Row 1 is the café conversation, placed by its reply's date. This index must not be used once
  // the filter changes the model, as a plain QModelIndex does not follow such changes.
  const QModelIndex root = Model()->index(1, 0);
  ASSERT_EQ(Model()->rowCount(root), 1);
  EXPECT_EQ(Model()->index(0, TMailboxModel::ColSubject, root).data().toString(), QStringLiteral("Re: Café plans"));
  EXPECT_TRUE(Pane()->List->isExpanded(root));
  // A filter keeps whole conversations.
  QTest::keyClicks(Pane()->Filter, QStringLiteral("bob"));
  // Bob wrote just the reply, yet the row that remains is the first message, written by Alice.
  EXPECT_EQ(Subjects(), QStringList({"Café plans"}));
  Pane()->Filter->clear();
  Pane()->Conversations->click();
  EXPECT_EQ(Model()->rowCount(), 4);
}

TEST_F(MailboxTest, ExportsMessagesAndTheList) {
  form->show();
  Open(mbox);
  const QString out = scratch.filePath(QStringLiteral("out"));
  QDir().mkpath(out);
  Pane()->ChooseFolder = [&] { return out; };
  QItemSelectionModel* selection = Pane()->List->selectionModel();
  // ClearAndSelect drops whatever opening the mailbox selected. Rows 0 and 2 are the first and
  // third messages, and their numbers, counted from 1, begin the file names.
  selection->select(Model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  selection->select(Model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  Pane()->ExportButton->click();
  ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  EXPECT_EQ(FilesIn(out), QStringList({"1 Café plans.eml", "3 Budget.eml"}));
  // Exact bytes: no From_ line, quoting undone.
  EXPECT_EQ(ReadFile(out + QStringLiteral("/1 Café plans.eml")), kFirst);
  EXPECT_EQ(ReadFile(out + QStringLiteral("/3 Budget.eml")), kThird);
  // Again: nothing is overwritten.
  Pane()->ExportButton->click();
  // The selection is unchanged, so the second run meets its own two names and must choose new
  // ones.
  EXPECT_EQ(FilesIn(out).size(), 4);

  const QString csv = scratch.filePath(QStringLiteral("list.csv"));
  Pane()->ChooseCsvFile = [&] { return csv; };
  qputenv("TZ", "UTC");
  QTest::keyClicks(Pane()->Filter, QStringLiteral("cafe"));
  Pane()->CsvButton->click();
  const QList<QByteArray> lines = ReadFile(csv).split('\n');
  // Heading, two filtered rows and the empty piece after the last line break make four. Lines end
  // in CRLF, so splitting at the newline leaves the \r seen below.
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], "\"Date\",\"From\",\"Subject\",\"Size\",\"Attachments\"\r");
  EXPECT_TRUE(lines[1].startsWith("\"2024-01-01T")) << lines[1].toStdString();
  // The size is that of the stored message, one byte more than kFirst for the added quote mark.
  EXPECT_TRUE(lines[1].contains(",\"Alice <alice@example.org>\",\"Café plans\",\"" +
                                QByteArray::number(qsizetype(Quoted(kFirst).size())) + "\",\"\"\r"))
      << lines[1].toStdString();
  EXPECT_TRUE(lines[2].contains("\"Re: Café plans\"")) << lines[2].toStdString();
}

TEST_F(MailboxTest, ReopenedFromTheCacheAndFolders) {
  form->show();
  Open(mbox);
  const QStringList cached = FilesIn(scratch.filePath(QStringLiteral("cache/search")));
  ASSERT_EQ(cached.size(), 1);
  const QString indexFile = scratch.filePath(QStringLiteral("cache/search/")) + cached.first();
  // The modification time tells whether the index was written again; the short wait makes a
  // rewrite show as a later time.
  const QDateTime built = QFileInfo(indexFile).lastModified();
  QTest::qWait(20);
  Open(mbox);
  EXPECT_EQ(QFileInfo(indexFile).lastModified(), built);
  EXPECT_EQ(Model()->rowCount(), 4);

  // A folder: .eml files and the mbox, with a folder column.
  const QString folder = scratch.filePath(QStringLiteral("mail"));
  // A Maildir layout: the message lies in cur, but its folder is shown as work. With four from the
  // mbox and note.eml, this makes six messages.
  QDir(folder).mkpath(QStringLiteral("work/cur"));
  WriteFile(folder + QStringLiteral("/work/cur/1:2,S"), kFourth);
  WriteFile(folder + QStringLiteral("/note.eml"), kThird);
  form->OpenFile(folder);
  ASSERT_TRUE(WaitIndexed());
  EXPECT_EQ(Model()->columnCount(), 6);
  EXPECT_EQ(Model()->rowCount(), 6);
  QStringList folders;
  for (int r = 0; r < Model()->rowCount(); ++r)
    folders << Model()->index(r, TMailboxModel::ColFolder).data().toString();
  // A mailbox file gives its own name as folder, while a message directly in the opened folder has
  // an empty one.
  EXPECT_EQ(folders, QStringList({"inbox", "inbox", "inbox", "inbox", "", "work"}));
  // Opened again from the cache: the files and their folders come with the index.
  form->OpenFile(folder);
  ASSERT_TRUE(WaitIndexed());
  EXPECT_EQ(Model()->columnCount(), 6);
  QStringList again;
  for (int r = 0; r < Model()->rowCount(); ++r)
    again << Model()->index(r, TMailboxModel::ColFolder).data().toString();
  EXPECT_EQ(again, folders);
  Pane()->List->setCurrentIndex(Model()->index(5, 0));
  ASSERT_TRUE(WaitForIdle(form.get()));
  EXPECT_EQ(form->LabeledEdit3->text(), QStringLiteral("Lunch"));
}

TEST_F(MailboxTest, BadInputNeverCrashes) {
  form->show();
  // Junk, a truncated message, NULs.
  const QString junk = scratch.filePath(QStringLiteral("junk"));
  WriteFile(junk, QByteArray("From x\n\x01\x02\xff\n\nFrom y\nSubject: cut\n\nabc\0\0", 33));
  Open(junk);
  // Each From line starts a message, so the junk block is a row of its own and does not spoil the
  // next one.
  EXPECT_EQ(Model()->rowCount(), 2);
  Pane()->List->setCurrentIndex(Model()->index(1, 0));
  ASSERT_TRUE(WaitForIdle(form.get()));
  EXPECT_EQ(form->LabeledEdit3->text(), QStringLiteral("cut"));
  // The mailbox shrinks while it is open: the list stays, the message shows what is left.
  Open(mbox);
  // The cut falls in the third message's headers: two messages stay whole, the third keeps its
  // From and To lines, and the fourth is gone. Row 3 then points past the end of the file.
  WriteFile(mbox, Mbox().left(Mbox().indexOf("Subject: Budget")));
  Pane()->List->setCurrentIndex(Model()->index(3, 0));
  ASSERT_TRUE(WaitForIdle(form.get()));
  Pane()->List->setCurrentIndex(Model()->index(2, 0));
  ASSERT_TRUE(WaitForIdle(form.get()));
  EXPECT_EQ(Model()->rowCount(), 4);
  // Opened again, the changed file is indexed anew.
  Open(mbox);
  // The cut message still counts. Open also checks errors, so reading the shrunken file has
  // reported none.
  EXPECT_EQ(Model()->rowCount(), 3);
  // A folder that cannot be read is an error, not a crash.
  form->OpenFile(scratch.filePath(QStringLiteral("missing-folder/")));
  // The path went in through OpenFile because the Open helper would fail on a reported error.
  ASSERT_TRUE(WaitForIdle(form.get()));
}

}  // namespace
