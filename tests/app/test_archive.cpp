// Outlook archives in the window: the folder tree beside the list, folders narrowing the
// list, search over the archive, and the password asked for a protected one.
#include <QApplication>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "apptest.h"
#include "mailboxmodel.h"
#include "mailboxpane.h"

using apptest::FilesIn;
using apptest::FixturePath;
using apptest::FormTest;
using apptest::ReadFile;
using apptest::WaitForIdle;
using apptest::WaitUntil;
using apptest::WriteFile;
using korvel::TMailboxModel;

namespace {

const QString kSample = apptest::ArchiveSample();

// The status line's count, in the plural the number takes.
QString Counted(int messages) {
  return messages == 1 ? QStringLiteral("1 message") : QStringLiteral("%1 messages").arg(messages);
}

class ArchiveTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    if (!QFile::exists(kSample)) GTEST_SKIP() << "Outlook samples not found at " << kSample.toStdString();
    form->CacheFolder = scratch.filePath(QStringLiteral("cache"));
    form->resize(1100, 760);
    form->show();
  }
  korvel::TMailboxPane* Pane() const { return form->Mailbox; }
  TMailboxModel* Model() const { return form->Mailbox->Model; }
  bool WaitIndexed() {
    return WaitUntil([this] { return !Pane()->Indexing(); }, 60000) && WaitForIdle(form.get());
  }
  bool WaitSearched() {
    const bool done = WaitUntil([this] { return !Pane()->Searching(); }, 60000);
    QTest::qWait(20);  // the last chunk's post
    return done;
  }
  QStringList Subjects() const {
    QStringList out;
    for (int r = 0; r < Model()->rowCount(); ++r)
      out << Model()->index(r, TMailboxModel::ColSubject).data().toString();
    return out;
  }
  // Every folder item of the tree by its path (the root under its own caption).
  QMap<QString, QTreeWidgetItem*> FolderItems() const {
    QMap<QString, QTreeWidgetItem*> out;
    for (QTreeWidgetItemIterator it(Pane()->Folders); *it; ++it)
      out[(*it)->parent() ? (*it)->toolTip(0) : (*it)->text(0)] = *it;
    return out;
  }
};

TEST_F(ArchiveTest, FolderTreeCountsAndNarrowsTheList) {
  const QJsonObject expected = QJsonDocument::fromJson(ReadFile(kSample + QStringLiteral(".expected.json"))).object();
  const QJsonObject folders = expected[QStringLiteral("folders")].toObject();
  const int total = expected[QStringLiteral("messages")].toInt();
  ASSERT_FALSE(folders.isEmpty());
  Load(kSample);
  ASSERT_TRUE(WaitIndexed());
  ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  ASSERT_TRUE(Pane()->isVisible());
  ASSERT_TRUE(Pane()->Folders->isVisible());
  EXPECT_EQ(Model()->rowCount(), total);

  // One item per folder with its count, under a root that counts them all.
  const QMap<QString, QTreeWidgetItem*> items = FolderItems();
  ASSERT_EQ(items.size(), folders.size() + 1);
  const QString all = QStringLiteral("All folders");
  ASSERT_TRUE(items.contains(all));
  EXPECT_EQ(items[all]->text(1), QString::number(total));
  EXPECT_EQ(Pane()->Folders->currentItem(), items[all]);
  for (auto f = folders.begin(); f != folders.end(); ++f) {
    ASSERT_TRUE(items.contains(f.key())) << f.key().toStdString();
    EXPECT_EQ(items[f.key()]->text(1), QString::number(f.value().toInt())) << f.key().toStdString();
    // A sub-folder hangs under its parent, named by its last part.
    const qsizetype slash = f.key().lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
      EXPECT_EQ(items[f.key()]->parent(), items.value(f.key().left(slash))) << f.key().toStdString();
      EXPECT_EQ(items[f.key()]->text(0), f.key().mid(slash + 1));
    }
  }

  // The first message is read from the archive and shown as any message is.
  const QJsonObject first = expected[QStringLiteral("items")].toArray().first().toObject();
  EXPECT_EQ(form->LabeledEdit3->text(), first[QStringLiteral("subject")].toString());
  EXPECT_TRUE(FilesIn(Dir()).contains(first[QStringLiteral("attachments")].toArray().first().toString()))
      << FilesIn(Dir()).join(' ').toStdString();

  // Each folder shows its own messages only; the root all of them again. The message shown
  // stays shown, not loaded (and saved) again when its row comes back.
  ASSERT_TRUE(WaitForIdle(form.get()));
  const QStringList logged = LogLines();
  for (auto f = folders.begin(); f != folders.end(); ++f) {
    Pane()->Folders->setCurrentItem(items[f.key()]);
    EXPECT_EQ(Model()->rowCount(), f.value().toInt()) << f.key().toStdString();
    QStringList want;
    for (const QJsonValue& item : expected[QStringLiteral("items")].toArray())
      if (item[QStringLiteral("folder")].toString() == f.key()) want << item[QStringLiteral("subject")].toString();
    EXPECT_EQ(Subjects(), want) << f.key().toStdString();
    EXPECT_EQ(Pane()->Status->text(), Counted(total) + QStringLiteral(" — %1 shown").arg(f.value().toInt()));
  }
  Pane()->Folders->setCurrentItem(items[all]);
  EXPECT_EQ(Model()->rowCount(), total);
  ASSERT_TRUE(WaitForIdle(form.get()));
  EXPECT_EQ(LogLines(), logged);
  EXPECT_EQ(form->LabeledEdit3->text(), first[QStringLiteral("subject")].toString());
  EXPECT_EQ(Pane()->Status->text(), Counted(total));

  // Indexed like any mailbox: words of the body and attachment names are found.
  const struct {
    const char* Query;
    int Hits;
  } cases[] = {{"attachment:attach.png", 1}, {"subject:inline", 1}, {"nothing-like-it", 0}};
  for (const auto& c : cases) {
    Pane()->Search->setText(QString::fromUtf8(c.Query));
    QTest::keyClick(Pane()->Search, Qt::Key_Return);
    ASSERT_TRUE(WaitSearched());
    EXPECT_EQ(Model()->rowCount(), c.Hits) << c.Query;
  }
  Pane()->Search->clear();

  // An mbox opened next has no folder tree.
  const QString mbox = scratch.filePath(QStringLiteral("inbox"));
  WriteFile(mbox,
            "From a Mon Jan  1 00:00:00 2024\nSubject: one\n\nx\n\n"
            "From b Mon Jan  1 00:00:00 2024\nSubject: two\n\ny\n");
  Load(mbox);
  ASSERT_TRUE(WaitIndexed());
  EXPECT_FALSE(Pane()->Folders->isVisible());
  EXPECT_EQ(Pane()->Folders->topLevelItemCount(), 0);
  EXPECT_EQ(Subjects(), QStringList({"one", "two"}));
}

// Folders as spans of the archive's message numbers, empty ones among them: the Folder
// column and the narrowing follow them.
TEST(ArchiveModel, FolderSpansNameAndNarrow) {
  TMailboxModel model;
  model.Reset({QStringLiteral("archive.pst")});
  std::vector<korvel::TMessageSummary> messages(5);
  for (std::uint32_t i = 0; i < messages.size(); ++i) {
    messages[i].Offset = i;
    messages[i].Subject = "m" + std::to_string(i);
  }
  model.Append(messages);
  EXPECT_EQ(model.columnCount(), TMailboxModel::ColFolder);
  model.SetFolderSpans({{QStringLiteral("Top"), 0, 0},
                        {QStringLiteral("Top/Inbox"), 0, 2},
                        {QStringLiteral("Top/Empty"), 2, 0},
                        {QStringLiteral("Top/Sent"), 2, 3}});
  ASSERT_EQ(model.columnCount(), TMailboxModel::ColFolder + 1);
  QStringList folderColumn;
  for (std::uint32_t i = 0; i < messages.size(); ++i) folderColumn << model.Text(i, TMailboxModel::ColFolder);
  EXPECT_EQ(folderColumn, QStringList({"Top/Inbox", "Top/Inbox", "Top/Sent", "Top/Sent", "Top/Sent"}));

  const struct {
    std::uint32_t First, Count;
    QStringList Rows;
  } cases[] = {{0, 2, {"m0", "m1"}}, {2, 0, {}}, {2, 3, {"m2", "m3", "m4"}}};
  for (const auto& c : cases) {
    model.SetScope(TMailboxModel::TFolderSpan{QString(), c.First, c.Count});
    QStringList rows;
    for (int r = 0; r < model.rowCount(); ++r) rows << model.index(r, TMailboxModel::ColSubject).data().toString();
    EXPECT_EQ(rows, c.Rows) << c.First << '+' << c.Count;
  }
  // The quick filter narrows within the folder.
  model.SetFilter(QStringLiteral("m3"));
  EXPECT_EQ(model.rowCount(), 1);
  model.SetFilter(QString());
  model.SetScope(std::nullopt);
  EXPECT_EQ(model.rowCount(), 5);
}

// Answers the password dialogs as they come up: a text typed, or nothing for Cancel. What
// each dialog said and how it showed the typing is kept.
class PasswordAnswers {
 public:
  explicit PasswordAnswers(std::deque<std::optional<QString>> answers) : answers_(std::move(answers)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      Labels << dialog->labelText();
      Modes << dialog->textEchoMode();
      if (answers_.empty() || !answers_.front()) {
        if (!answers_.empty()) answers_.pop_front();
        dialog->reject();
        return;
      }
      dialog->setTextValue(*answers_.front());
      answers_.pop_front();
      dialog->accept();
    });
    timer_.start();
  }
  QStringList Labels;
  QList<QLineEdit::EchoMode> Modes;

 private:
  std::deque<std::optional<QString>> answers_;
  QTimer timer_;
};

TEST_F(ArchiveTest, PasswordIsAskedUntilRightOrCancelled) {
  const QString locked = apptest::LockedArchiveCopy(scratch.path());
  Load(FixturePath("alternative.eml"));
  const QString shownBefore = form->LabeledEdit3->text();
  ASSERT_FALSE(shownBefore.isEmpty());

  const struct {
    std::deque<std::optional<QString>> Answers;
    bool Opens;
  } cases[] = {
      {{std::nullopt}, false},
      {{QStringLiteral("wrong"), QStringLiteral("Secret"), std::nullopt}, false},
      {{QStringLiteral("wrong"), QStringLiteral("secret")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Answers.size());
    PasswordAnswers answers(c.Answers);
    Load(locked);
    ASSERT_EQ(answers.Labels.size(), static_cast<qsizetype>(c.Answers.size()));
    for (int i = 0; i < answers.Labels.size(); ++i) {
      EXPECT_EQ(answers.Modes[i], QLineEdit::Password);
      // The first asks; every one after a wrong password says so.
      EXPECT_EQ(answers.Labels[i].contains(QStringLiteral("not the password of locked.pst")), i > 0)
          << answers.Labels[i].toStdString();
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    if (!c.Opens) {
      // Cancelled: the window still shows what it showed, and nothing of the archive.
      EXPECT_FALSE(Pane()->isVisible());
      EXPECT_EQ(Pane()->StorePath(), QString());
      EXPECT_EQ(form->LabeledEdit3->text(), shownBefore);
      EXPECT_FALSE(QDir(scratch.filePath(QStringLiteral("cache"))).exists());
      continue;
    }
    ASSERT_TRUE(WaitIndexed());
    EXPECT_TRUE(Pane()->Folders->isVisible());
    EXPECT_EQ(Model()->rowCount(), 1);
    EXPECT_EQ(form->LabeledEdit3->text(), QStringLiteral("Attach and inline"));
  }
  // The password was kept nowhere: not in the settings, not in the index.
  QStringList written = {scratch.filePath(QStringLiteral("settings.ini"))};
  const QString index = scratch.filePath(QStringLiteral("cache/search"));
  for (const QString& name : FilesIn(index)) written << index + QLatin1Char('/') + name;
  ASSERT_GE(written.size(), 2);
  for (const QString& file : written) EXPECT_FALSE(ReadFile(file).contains("secret")) << file.toStdString();
}

}  // namespace
