// Mail from Outlook and calendars in the window: a winmail.dat's files each get a log
// line beside the stream's own, its body reaches a pane; an invitation is a card above the
// panes in the user's zone; a contact is read in the plain pane.
#include <QLabel>
#include <QPlainTextEdit>
#include <cstdlib>
#include <ctime>

#include "../zonescope.h"
#include "apptest.h"
#include "invitationcard.h"

using apptest::FilesIn;
using apptest::FormTest;
using apptest::ReadFile;
using apptest::WriteFile;

namespace {

const QString kSaved = QStringLiteral("Сохранено в c:\\");

QString CalendarFixture(const char* name) {
  return QStringLiteral(KORVEL_FIXTURE_DIR "/calendar/") + QString::fromUtf8(name);
}

// An invitation as calendar programs send it: text beside the calendar, which has no name.
QByteArray InvitationMail(const QByteArray& ics, const char* method) {
  return "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: Invitation\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nYou are invited.\r\n"
         "--b\r\nContent-Type: text/calendar; charset=utf-8; method=" + QByteArray(method) +
         "\r\n\r\n" + ics + "--b--\r\n";
}

using OutlookMailTest = FormTest;

TEST_F(OutlookMailTest, InvitationsShowAsACardInTheUsersZone) {
  struct Case {
    const char* file;
    const char* method;
    QStringList shown;  // the card holds each of these
  };
  const Case cases[] = {
      {"single.ics", "REQUEST",
       {"Invitation:", "Quarterly review", "Mon 2 Mar 2026 10:00 \u2013 11:00", "Room 4.12",
        "Alice Example &lt;alice@example.org&gt;", "Bob Example &lt;bob@example.org&gt; (accepted)"}},
      {"allday.ics", "PUBLISH", {"Team off-site", "Sat 7 Mar 2026 \u2013 Sun 8 Mar 2026 (all day)"}},
      {"weekly-exception.ics", "REQUEST",
       {"Weekly stand-up", "every week on Monday until 2027-03-01", "not on 2026-04-06",
        "2026-03-16 moved to Tue 17 Mar 2026 11:00 \u2013 11:30"}},
      {"cancel.ics", "CANCEL", {"Cancelled:", "<s>Quarterly review</s>"}},
      {"other-zone.ics", "REQUEST",
       {"Mon 2 Mar 2026 16:00 \u2013 17:00", "10:00 \u2013 11:00 Eastern Standard Time"}},
  };
  TZoneScope zone("Europe/Berlin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QString mail = scratch.filePath(QString::fromUtf8(c.file) + QStringLiteral(".eml"));
    WriteFile(mail, InvitationMail(ReadFile(CalendarFixture(c.file)), c.method));
    Load(mail);
    ASSERT_TRUE(form->Invitation->isVisibleTo(form.get()));
    const QString card = form->Invitation->Text->text();
    for (const QString& s : c.shown) EXPECT_TRUE(card.contains(s)) << card.toStdString() << "\n" << s.toStdString();
    // The text is still shown, and the calendar still saved.
    EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("You are invited.\n"));
    EXPECT_TRUE(LogLines().contains(kSaved + QStringLiteral("attachment-2.ics")));
  }
  // A message without one hides the card again.
  const QString plain = scratch.filePath(QStringLiteral("plain.eml"));
  WriteFile(plain, "Subject: s\r\n\r\nhello\r\n");
  Load(plain);
  EXPECT_FALSE(form->Invitation->isVisibleTo(form.get()));
}

TEST_F(OutlookMailTest, ContactsAreReadInThePlainPane) {
  const QByteArray vcf = ReadFile(QStringLiteral(KORVEL_FIXTURE_DIR "/contacts/bob.vcf"));
  const QString mail = scratch.filePath(QStringLiteral("contact.eml"));
  WriteFile(mail, "Subject: card\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                  "--b\r\nContent-Type: text/plain\r\n\r\nMy card.\r\n"
                  "--b\r\nContent-Type: text/vcard; name=bob.vcf\r\n\r\n" + vcf + "--b--\r\n");
  Load(mail);
  const QString text = form->Memo1->toPlainText();
  EXPECT_TRUE(text.startsWith(QStringLiteral("My card.\n\nContact: Dr. Bob Q. Example\n"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Phone: +1 555 0100 (cell)")));
  EXPECT_TRUE(text.contains(QStringLiteral("Address: Suite 5, 1 Main Street, Floor 2, Springfield")));
  EXPECT_TRUE(LogLines().contains(kSaved + QStringLiteral("bob.vcf")));
  EXPECT_FALSE(form->Invitation->isVisibleTo(form.get()));
}

TEST_F(OutlookMailTest, WinmailDatFilesAreSavedAndLogged) {
  const QString samples = QStringLiteral(KORVEL_CORPUS_DIR "/../corpus-extra/tnef/");
  if (!QFile::exists(samples + QStringLiteral("attachments.eml"))) GTEST_SKIP() << "no TNEF samples";
  Load(samples + QStringLiteral("attachments.eml"));
  const QStringList log = LogLines();
  for (const char* name : {"winmail.dat", "bookmark.htm", "zappa_av1.jpg", "body.rtf"})
    EXPECT_TRUE(log.contains(kSaved + QString::fromUtf8(name))) << name << "\n" << log.join('\n').toStdString();
  EXPECT_EQ(ReadFile(downloads.filePath(QStringLiteral("zappa_av1.jpg"))),
            ReadFile(samples + QStringLiteral("attachments/zappa_av1.jpg")));
  // The RTF body's text is there to read.
  EXPECT_TRUE(form->Memo1->toPlainText().contains(QStringLiteral("Casdasdfasdfasd")));
}

}  // namespace
