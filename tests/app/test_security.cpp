// The security line: what a load of a signed or encrypted message says under the header
// facts, its colours, its details, and the notice in place of a body left encrypted.
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>

#include "apptest.h"
#include "elidedlabel.h"
#include "securityline.h"

using apptest::FormTest;

namespace {

using korvel::TSecurityFact;

// Drives the form's SecurityLine in two ways: by loading whole messages with Load, and by handing
// facts straight to Set. The results are read back from the line's label, its details and Memo1,
// the pane for plain text. Visibility is asked relative to the form, so the answer does not depend
// on the form itself being on screen. A status lasts until Clear or the next load, which is why
// two tests end by checking that the line has gone.
class SecurityLineTest : public FormTest {};

TEST_F(SecurityLineTest, HiddenUntilAMessageHasAStatus) {
  Load(WriteMessage(QStringLiteral("plain.eml"), "Subject: s\n\nplain text\n"));
  EXPECT_FALSE(form->SecurityLine->isVisibleTo(form.get()));
}

TEST_F(SecurityLineTest, SaysEachStatusWithItsColourAndWhatItCovers) {
  struct Case {
    TSecurityFact fact;
    QString text;
    const char* colour;
  };
  // The first field decides the suffix: "1" ends the line in "(part 1)", an empty one adds
  // nothing. Rows without a signer have no dash. In the no-key row the detail text replaces the
  // status phrase, while in the error row the detail "could not be read" stays out of the line.
  const Case cases[] = {
      {{"", "signed", "smime", "valid", "alice@example.org", "Subject: CN = Alice"},
       QStringLiteral("Signed (S/MIME): valid \u2014 alice@example.org"), "#1b6e20"},
      {{"1", "signed", "openpgp", "invalid", "Bob <bob@example.org>", ""},
       QStringLiteral("Signed (OpenPGP): INVALID, content changed \u2014 Bob <bob@example.org> (part 1)"),
       "#b00020"},
      {{"", "signed", "openpgp", "unknown-key", "key 1234", ""},
       QStringLiteral("Signed (OpenPGP): unknown key \u2014 key 1234"), "#8a5a00"},
      {{"", "encrypted", "openpgp", "no-key", "", "Encrypted for key 99; no key available here."},
       QStringLiteral("Encrypted for key 99; no key available here. (OpenPGP)"), "#8a5a00"},
      {{"", "signed", "smime", "error", "", "could not be read"},
       QStringLiteral("Signed (S/MIME): not checked, error"), "#b00020"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // The second argument lists parts that no fact covers. It is empty here, so the exact
    // comparison below also proves that no note about other text is added.
    form->SecurityLine->Set({c.fact}, {});
    EXPECT_TRUE(form->SecurityLine->isVisibleTo(form.get()));
    EXPECT_EQ(form->SecurityLine->Text->FullText(), c.text);
    EXPECT_TRUE(form->SecurityLine->Text->styleSheet().contains(QLatin1String(c.colour)));
  }
  // Text beside a signed part is said to be outside it, in the line and the details.
  form->SecurityLine->Set({cases[0].fact}, {QStringLiteral("2")});
  EXPECT_TRUE(form->SecurityLine->Text->FullText().endsWith(QStringLiteral("; other text not covered")));
  QTest::mouseClick(form->SecurityLine->DetailsButton, Qt::LeftButton);
  ASSERT_NE(form->SecurityLine->Details, nullptr);
  EXPECT_TRUE(form->SecurityLine->Details->isVisible());
  const QString details = form->SecurityLine->DetailsView->toPlainText();
  EXPECT_TRUE(details.contains(QStringLiteral("Covers: the whole message"))) << details.toStdString();
  EXPECT_TRUE(details.contains(QStringLiteral("Subject: CN = Alice")));
  EXPECT_TRUE(details.contains(QStringLiteral("Not covered by any signature or encryption: part 2")));
  form->SecurityLine->Clear();
  EXPECT_FALSE(form->SecurityLine->isVisibleTo(form.get()));
  // Clear closes the open details as well as the line, yet the Details object must outlive it,
  // because it is still read here.
  EXPECT_FALSE(form->SecurityLine->Details->isVisible());
}

TEST_F(SecurityLineTest, AMessageLoadedFillsTheLineAndItsMarkupIsNeverRead) {
  // An unknown protocol: the content shows, unchecked, with a status of error.
  Load(WriteMessage(QStringLiteral("signed.eml"),
                    "From: <b>x</b> <a@example.org>\nContent-Type: multipart/signed; "
                    "protocol=\"application/x-unheard\"; boundary=B\n\n--B\n\nthe content\n"
                    "--B\nContent-Type: application/x-unheard\n\nsig\n--B--\n"));
  EXPECT_TRUE(form->SecurityLine->isVisibleTo(form.get()));
  EXPECT_EQ(form->SecurityLine->Text->FullText(), QStringLiteral("Signed (unknown): not checked, error"));
  // A label left to guess its format would render tags found in mail text; plain text shows them
  // as characters.
  EXPECT_EQ(form->SecurityLine->Text->textFormat(), Qt::PlainText);
  EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("the content\n"));
  // The next message clears it.
  Load(WriteMessage(QStringLiteral("plain.eml"), "Subject: s\n\nplain text\n"));
  EXPECT_FALSE(form->SecurityLine->isVisibleTo(form.get()));
}

TEST_F(SecurityLineTest, ABodyLeftEncryptedIsExplainedInThePane) {
  Load(WriteMessage(QStringLiteral("enc.eml"),
                    "From: a@example.org\nContent-Type: application/pkcs7-mime; "
                    "smime-type=enveloped-data; name=smime.p7m\n"
                    "Content-Transfer-Encoding: base64\n\nAAAA\n"));
  EXPECT_TRUE(form->SecurityLine->isVisibleTo(form.get()));
  // Checked first because two empty strings would satisfy the comparison below and hide a notice
  // that was not written.
  EXPECT_FALSE(form->Memo1->toPlainText().isEmpty());
  EXPECT_EQ(form->Memo1->toPlainText(), form->SecurityLine->Notice());
  // The part is saved as before.
  EXPECT_TRUE(QFile::exists(QDir(Dir()).filePath(QStringLiteral("smime.p7m"))));
}

}  // namespace
