// Under a Russian locale every text the window shows is Russian: its menus, dialogs,
// notices and tooltips, besides the designed captions that are Russian already. Run by
// the test_app_ru test, with LANG=ru_RU.UTF-8.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEnginePage>

#include "apptest.h"
#include "mailboxpane.h"
#include "renderernotice.h"

using apptest::FixturePath;
using apptest::FormTest;
using apptest::WaitForLoad;
using apptest::WaitUntil;

namespace {

// The language the test runs under, as the viewer reads it at start.
bool RunsInRussian() {
  return QLocale(QString::fromLatin1(qgetenv("LANG").split('.').first())).language() == QLocale::Russian;
}

// Whether a text shown by the window is in a language other than Russian. Data that no
// language changes (addresses, file names, paths, numbers, warning codes) is left out.
bool Untranslated(QString text) {
  static const QRegularExpression data(QStringLiteral(
      R"((https?://\S+|\S+@\S+|[\w.-]+\.(eml|txt|pdf|dat|sh|bin|pst|example|org|com|net)\b\S*|c:\\\S*|/\S*|PDF|HTML|NUL|Base64|ISO-8859-1|MIME|\*\.pdf))"));
  text.remove(data);
  static const QRegularExpression latin(QStringLiteral("[A-Za-z]{2,}"));
  return latin.match(text).hasMatch();
}

class RussianTest : public FormTest {
 protected:
  void SetUp() override {
    if (!RunsInRussian()) GTEST_SKIP() << "runs under LANG=ru_RU.UTF-8 (the test_app_ru test)";
    FormTest::SetUp();
    form->show();
  }
  // Texts the designed controls carry as designed, whatever the language.
  bool Designed(const QString& text) const {
    return text == QLatin1String("plain text") || text == QLatin1String("HTML text") ||
           text == QLatin1String("Form1") || text == QCoreApplication::applicationName();
  }
  // Every text of every visible widget under root that is no data.
  void Check(QWidget* root, const QString& where) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
      if (!w->isVisible()) continue;
      // The message's own content: what it says is in its own language.
      const QList<QWidget*> data = {form->LabeledEdit1, form->LabeledEdit2, form->LabeledEdit3, form->Memo1,
                                    form->Memo2, form->Memo3, form->Source->View, form->RendererNotice->PlainText,
                                    form->HeaderFacts};
      if (data.contains(w) || (w->parentWidget() && data.contains(w->parentWidget()))) continue;
      QStringList texts = {w->toolTip()};
      // The main window's title is the message's subject and file name.
      if (w->isWindow() && w != form.get()) texts << w->windowTitle();
      if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(w)) texts << button->text();
      if (auto* menu = qobject_cast<QMenu*>(w))
        for (QAction* a : menu->actions()) texts << a->text() << a->toolTip();
      if (auto* table = qobject_cast<QTableWidget*>(w)) {
        for (int c = 0; c < table->columnCount(); ++c) texts << table->horizontalHeaderItem(c)->text();
        for (int r = 0; r < table->rowCount(); ++r) texts << table->item(r, 3)->text();  // column 0: codes
      }
      for (const QString& t : texts) {
        if (Designed(t)) continue;
        ++checked;
        EXPECT_FALSE(Untranslated(t)) << where.toStdString() << ": " << w->metaObject()->className() << " "
                                      << w->objectName().toStdString() << ": \"" << t.toStdString() << "\"";
      }
    }
  }
  // Runs open, which shows a menu or a modal box, and checks it before closing it.
  void CheckPopup(const std::function<void()>& open, const QString& where) {
    bool seen = false;
    QTimer::singleShot(300, [&] {
      QWidget* popup = QApplication::activePopupWidget() ? QApplication::activePopupWidget()
                                                          : QApplication::activeModalWidget();
      if (!popup) return;
      seen = true;
      Check(popup, where);
      if (auto* box = qobject_cast<QMessageBox*>(popup)) {
        EXPECT_FALSE(Untranslated(box->text())) << box->text().toStdString();
        EXPECT_FALSE(Untranslated(box->informativeText())) << box->informativeText().toStdString();
        box->reject();
      } else {
        popup->close();
      }
    });
    open();
    EXPECT_TRUE(WaitUntil([&] { return seen; }, 5000)) << where.toStdString();
    QTest::qWait(50);
  }
  int checked = 0;
};

TEST_F(RussianTest, EveryMenuDialogNoticeAndTipIsRussian) {
  // A message with facts, a deceptive link, a remote picture, warnings and a saved file.
  const QString path = WriteMessage(
      QStringLiteral("all.eml"),
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: all\r\nDate: Tue, 01 Dec 2026 10:00:00 +0000\r\n"
      "Cc: c@example.com\r\nReply-To: r@example.com\r\nOrganization: Example\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/html; charset=x-unknown\r\n\r\n"
      "<p><a href=\"https://evil.example/\" style=\"display:block;height:200px\">https://bank.example/</a>"
      "<img src=\"http://127.0.0.1:9/x.png\"></p>\r\n"
      "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=run.sh\r\n\r\n"
      "#!/bin/sh\r\n");  // no closing delimiter
  Load(path);
  ASSERT_TRUE(WaitForLoad(View()));
  ASSERT_TRUE(WaitUntil([&] { return form->RemoteNotice->isVisible(); }));
  // Captions of the facts line and the counts, in Russian.
  EXPECT_TRUE(form->HeaderFacts->FullText().contains(QStringLiteral("Организация: Example")))
      << form->HeaderFacts->FullText().toStdString();
  EXPECT_TRUE(form->Warnings->Button->isVisible());
  Check(form.get(), QStringLiteral("window"));

  // The link's warning, then the question on its click (the box as the user sees it).
  QWidget* surface = View()->focusProxy();
  ASSERT_TRUE(WaitUntil([&] {
    QTest::mouseMove(surface, QPoint(40, 40));
    QTest::qWait(50);
    return form->LinkStatus->isVisible() && form->LinkStatus->FullText().contains(QChar(0x26a0));
  }));
  Check(form.get(), QStringLiteral("link status"));
  CheckPopup([&] { QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(40, 40)); }, QStringLiteral("link question"));
  EXPECT_TRUE(opened.isEmpty());

  // Find bar, its statuses.
  form->FindBar->ShowFind();
  QTest::keyClicks(form->FindBar->Edit, QStringLiteral("zzz"));
  QTest::keyClick(form->FindBar->Edit, Qt::Key_Return);
  ASSERT_TRUE(WaitUntil([&] { return !form->FindBar->Status->text().isEmpty(); }));
  Check(form.get(), QStringLiteral("find bar"));

  // Menus: print, recent files, a saved file's actions.
  CheckPopup([&] { QTest::mouseClick(form->Printing->Button, Qt::LeftButton); }, QStringLiteral("print menu"));
  CheckPopup([&] { QTest::mouseClick(form->Recent->Button, Qt::LeftButton); }, QStringLiteral("recent menu"));
  int savedLine = -1;
  for (int line = 0; line < form->Memo3->document()->blockCount(); ++line)
    if (!form->Attachments->SavedFileOfLine(line).isEmpty()) savedLine = line;
  ASSERT_GE(savedLine, 0);
  const QString saved = form->Attachments->SavedFileOfLine(savedLine);
  CheckPopup(
      [&] {
        const QPoint at = form->Memo3->cursorRect(QTextCursor(form->Memo3->document()->findBlockByNumber(savedLine)))
                              .center();
        emit form->Memo3->customContextMenuRequested(at);
      },
      QStringLiteral("attachment menu"));
  // The question before a program is opened, in the box the user would see.
  CheckPopup([&] { form->Attachments->OpenSaved(saved); }, QStringLiteral("open question"));

  // Dialogs: warnings, source.
  QTest::mouseClick(form->Warnings->Button, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return form->Warnings->List && form->Warnings->List->isVisible(); }));
  Check(form->Warnings->List->window(), QStringLiteral("warnings"));
  form->Warnings->List->window()->close();
  form->ShowSource();
  ASSERT_TRUE(form->Source->View && form->Source->View->isVisible());
  Check(form->Source->View->window(), QStringLiteral("source"));
  form->Source->View->window()->close();

  // The renderer's end, and the errors the window reports.
  emit View()->page()->renderProcessTerminated(QWebEnginePage::CrashedTerminationStatus, 11);
  Check(form.get(), QStringLiteral("renderer notice"));
  form->Attachments->ConfirmOpen = [](const QString&) { return true; };
  form->Attachments->OpenExternally = [](const QUrl&) { return false; };
  form->Attachments->OpenSaved(saved);
  form->Attachments->ShowInFolder(saved);
  ASSERT_EQ(errors.size(), 2);
  for (const QString& e : errors) EXPECT_FALSE(Untranslated(e)) << e.toStdString();
  EXPECT_GT(checked, 40);  // the walk saw the window's texts, not an empty screen
}

TEST_F(RussianTest, ArchivePasswordAndFolderTreeAreRussian) {
  if (!QFile::exists(apptest::ArchiveSample())) GTEST_SKIP() << "Outlook samples not found";
  form->CacheFolder = scratch.filePath(QStringLiteral("cache"));
  const QString locked = apptest::LockedArchiveCopy(scratch.path());
  QString asked;
  QTimer::singleShot(300, [&] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    asked = dialog->labelText();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Пароль"));
    dialog->setTextValue(QStringLiteral("secret"));
    dialog->accept();
  });
  form->OpenFile(locked);
  ASSERT_TRUE(WaitUntil([&] { return !form->Mailbox->Indexing(); }, 60000));
  EXPECT_EQ(asked, QStringLiteral("Архив locked.pst защищён паролем. Пароль:"));
  QTreeWidget* folders = form->Mailbox->Folders;
  ASSERT_TRUE(folders->isVisible());
  EXPECT_EQ(folders->topLevelItem(0)->text(0), QStringLiteral("Все папки"));
  EXPECT_EQ(folders->headerItem()->text(0), QStringLiteral("Папка"));
  EXPECT_EQ(folders->headerItem()->text(1), QStringLiteral("Писем"));
  // The count takes the plural Russian gives it.
  EXPECT_EQ(form->Mailbox->Status->text(), QStringLiteral("1 письмо"));
}

}  // namespace
