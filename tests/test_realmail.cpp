// Messages written the way real mail is: forwarded and encoded messages, boundaries that
// share a prefix, empty multiparts, digests, attachments whose bytes must survive as
// sent, RFC 2231 parameters and dates without seconds.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mime/mimemess.h"

namespace korvel {
namespace {

const std::string kFixtures = KORVEL_FIXTURE_DIR "/mime/";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

enum class TLoad { FromFile, FromText };

std::unique_ptr<TMimeMess> Parse(const std::string& name, TLoad how = TLoad::FromFile) {
  auto mess = std::make_unique<TMimeMess>();
  if (how == TLoad::FromFile)
    mess->SourceLines.LoadFromFile(kFixtures + name);
  else
    mess->SourceLines.LoadFromText(ReadFile(kFixtures + name));
  mess->ParseMessage();
  return mess;
}

// The decoded body as a saved file gets it: transfer decoding only.
std::string SavedBytes(TMimePart& part) {
  part.TranscodeText = false;
  part.DecodeBody();
  return part.DecodedBody.Data();
}

// Every part of the tree, depth first.
std::vector<TMimePart*> AllParts(TMimePart& root) {
  std::vector<TMimePart*> out, pending{&root};
  while (!pending.empty()) {
    TMimePart* p = pending.back();
    pending.pop_back();
    out.push_back(p);
    for (int i = p->SubPartCount() - 1; i >= 0; --i) pending.push_back(p->SubPart(i));
  }
  return out;
}

TEST(RealMail, ForwardedMessageIsTheWholeMessageAndKeepsItsBlanks) {
  auto mess = Parse("forwarded.eml");
  TMimePart& root = *mess->RootPart;
  ASSERT_EQ(root.SubPartCount(), 3);

  TMimePart& named = *root.SubPart(1);
  EXPECT_EQ(named.PrimaryKind, pkMessage);
  EXPECT_EQ(named.PartFileName, "Original.eml");
  // Saved, it is the forwarded message as sent, up to the line break of the delimiter.
  const std::string file = ReadFile(kFixtures + "forwarded.eml");
  const std::size_t from = file.find("From: alice@example.org");
  const std::size_t to = file.find("\n--fwd\nContent-Type: message/rfc822\nContent-Transfer");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(SavedBytes(named), file.substr(from, to - from));
  named.TranscodeText = true;
  named.DecodeBody();
  EXPECT_EQ(named.DecodedBody.Data(), file.substr(from, to - from));  // never converted

  // It is still decomposed, and its lines keep their trailing blanks.
  ASSERT_EQ(named.SubPartCount(), 1);
  TMimePart& inner = *named.SubPart(0);
  EXPECT_EQ(inner.HeaderLines[1], "Subject: the original");
  ASSERT_EQ(inner.BodyLines.Count(), 2u);
  EXPECT_EQ(inner.BodyLines[0], "A flowed paragraph that ");
  EXPECT_EQ(SavedBytes(inner), "A flowed paragraph that \ngoes on here.");
}

TEST(RealMail, EncodedForwardedMessageIsDecodedBeforeParsing) {
  auto mess = Parse("forwarded.eml");
  TMimePart& encoded = *mess->RootPart->SubPart(2);
  EXPECT_EQ(encoded.TransferKind, tkBase64);
  ASSERT_EQ(encoded.SubPartCount(), 1);
  TMimePart& inner = *encoded.SubPart(0);
  EXPECT_EQ(inner.HeaderLines[1], "Subject: encoded original");
  EXPECT_EQ(inner.PrimaryKind, pkText);
  EXPECT_EQ(SavedBytes(inner), "Body of the encoded one.\r\n");
  EXPECT_EQ(SavedBytes(encoded),
            "From: bob@example.org\r\nSubject: encoded original\r\nContent-Type: text/plain\r\n"
            "\r\nBody of the encoded one.\r\n");
}

TEST(RealMail, EncodedMultipartIsDecodedBeforeParsing) {
  // Quoted-printable and base64 alike; "=3D" hides the delimiters from a raw reading.
  struct TCase {
    const char* Encoding;
    std::vector<std::string> Body;
  };
  const TCase cases[] = {
      {"quoted-printable",
       {"--=3Dq", "Content-Type: text/plain", "", "one=", " line", "--=3Dq--"}},
      {"base64",
       {"LS09cQ0KQ29udGVudC1UeXBlOiB0ZXh0L3BsYWluDQoNCm9uZSBsaW5lDQotLT1xLS0NCg=="}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Encoding);
    TMimeMess mess;
    std::string text = "Content-Type: multipart/mixed; boundary=\"=q\"\r\n"
                       "Content-Transfer-Encoding: " + std::string(c.Encoding) + "\r\n\r\n";
    for (const auto& l : c.Body) text += l + "\r\n";
    mess.SourceLines.LoadFromText(text);
    mess.ParseMessage();
    ASSERT_EQ(mess.RootPart->SubPartCount(), 1);
    EXPECT_EQ(SavedBytes(*mess.RootPart->SubPart(0)), "one line");
  }
}

TEST(RealMail, NestedEncodedContainersStopAtTheBudget) {
  // Quoted-printable messages inside each other decode to nearly their own size; the
  // tree still parses in linear time and keeps the undecoded rest as one body.
  constexpr int kDepth = 20000;
  std::string text;
  for (int i = 0; i < kDepth; ++i)
    text += "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
  text += "Content-Type: text/plain\r\n\r\nbottom\r\n";
  TMimeMess mess;
  mess.SourceLines.LoadFromText(text);
  mess.ParseMessage();
  int depth = 0;
  TMimePart* part = mess.RootPart.get();
  while (part->SubPartCount() == 1) {
    part = part->SubPart(0);
    ++depth;
  }
  EXPECT_GE(depth, 2);
  EXPECT_LT(depth, kDepth);
  EXPECT_EQ(part->PrimaryKind, pkMessage);
  EXPECT_FALSE(part->BodyLines.Empty());
}

TEST(RealMail, BoundaryThatBeginsWithTheOuterOne) {
  auto mess = Parse("boundaries.eml");
  TMimePart& root = *mess->RootPart;
  EXPECT_EQ(root.BoundaryValue, "NextPart_1 ");
  ASSERT_EQ(root.SubPartCount(), 2);
  EXPECT_EQ(root.EpilogueLines.Count(), 1u);  // the padded closing delimiter closed

  TMimePart& alternative = *root.SubPart(0);
  EXPECT_EQ(alternative.MediaSubtype, "ALTERNATIVE");
  ASSERT_EQ(alternative.SubPartCount(), 2);
  EXPECT_EQ(SavedBytes(*alternative.SubPart(0)), "plain text");
  EXPECT_EQ(SavedBytes(*alternative.SubPart(1)), "<p>html text</p>");
  EXPECT_EQ(root.SubPart(1)->PartFileName, "a.pdf");
  EXPECT_EQ(SavedBytes(*root.SubPart(1)), "%PDF-");
}

TEST(RealMail, EmptyMultipartHasNoPlaceholderPart) {
  auto mess = Parse("empty-multipart.eml");
  TMimePart& root = *mess->RootPart;
  ASSERT_EQ(root.SubPartCount(), 3);
  EXPECT_EQ(root.SubPart(1)->PrimaryKind, pkMultipart);
  EXPECT_EQ(root.SubPart(1)->SubPartCount(), 0);  // only its closing delimiter
  EXPECT_EQ(root.SubPart(2)->SubPartCount(), 0);  // no delimiter at all
  EXPECT_EQ(root.SubPart(2)->PreambleLines.Count(), 1u);
  // The one text part in the tree is the one that says something.
  int texts = 0;
  for (TMimePart* p : AllParts(root)) {
    if (p->PrimaryKind != pkText) continue;
    ++texts;
    EXPECT_EQ(SavedBytes(*p), "Stuff\r\n");
  }
  EXPECT_EQ(texts, 1);
}

TEST(RealMail, DigestPartsWithoutTypeAreMessages) {
  auto mess = Parse("digest.eml");
  TMimePart& root = *mess->RootPart;
  ASSERT_EQ(root.SubPartCount(), 3);
  const char* subjects[] = {"Subject: first", "Subject: second"};
  for (int i = 0; i < 2; ++i) {
    TMimePart& m = *root.SubPart(i);
    EXPECT_EQ(m.PrimaryKind, pkMessage);
    EXPECT_EQ(m.MediaSubtype, "rfc822");
    ASSERT_EQ(m.SubPartCount(), 1);
    // The message inside reads its own header: no type there means text/plain again.
    TMimePart& inner = *m.SubPart(0);
    EXPECT_EQ(inner.HeaderLines[1], subjects[i]);
    EXPECT_EQ(inner.PrimaryKind, pkText);
    EXPECT_EQ(inner.MediaSubtype, "plain");
  }
  EXPECT_EQ(root.SubPart(2)->PrimaryKind, pkText);  // a type of its own still counts

  // Outside a digest, a part without a type stays text.
  TMimeMess mixed;
  mixed.SourceLines.LoadFromText(
      "Content-Type: multipart/mixed; boundary=D\r\n\r\n--D\r\n\r\nFrom: x\r\n--D--\r\n");
  mixed.ParseMessage();
  ASSERT_EQ(mixed.RootPart->SubPartCount(), 1);
  EXPECT_EQ(mixed.RootPart->SubPart(0)->PrimaryKind, pkText);
}

TEST(RealMail, SavedBytesAreTheBytesSentAndNulIsAnOrdinaryByte) {
  for (TLoad how : {TLoad::FromFile, TLoad::FromText}) {
    SCOPED_TRACE(how == TLoad::FromFile ? "from file" : "from text");
    auto mess = Parse("raw-bytes.eml", how);
    TMimePart& root = *mess->RootPart;
    ASSERT_EQ(root.SubPartCount(), 3);

    TMimePart& notes = *root.SubPart(0);
    EXPECT_EQ(notes.PartFileName, "notes.txt");
    EXPECT_EQ(SavedBytes(notes), "line one\nline two  \n\nlast line");
    // The pane still gets converted text.
    notes.TranscodeText = true;
    notes.OutputCharset = csUtf8;
    notes.DecodeBody();
    EXPECT_EQ(notes.DecodedBody.Data(), "line one\r\nline two  \r\n\r\nlast line\r\n");

    TMimePart& blob = *root.SubPart(1);
    EXPECT_EQ(blob.PartFileName, "blob.bin");
    EXPECT_EQ(SavedBytes(blob), std::string("\x00\x01\x02\nBIN\x00\r\nmore\xff", 15));

    TMimePart& after = *root.SubPart(2);
    EXPECT_EQ(SavedBytes(after), "after the NUL");
  }
}

TEST(RealMail, Rfc2231Parameters) {
  auto mess = Parse("rfc2231.eml");
  TMimePart& root = *mess->RootPart;
  EXPECT_EQ(root.BoundaryValue, "outer-bound");
  ASSERT_EQ(root.SubPartCount(), 3);
  EXPECT_EQ(root.SubPart(0)->DeclaredCharsetName, "UTF-8");
  EXPECT_EQ(root.SubPart(0)->DeclaredCharset, csUtf8);

  // Names come out in the output charset, from the charset their extended form names.
  TMimePart& song = *root.SubPart(1);
  EXPECT_EQ(song.PartFileName,
            ConvertCharset("\xD0\xBF\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F.mp3", csUtf8,
                           song.OutputCharset));
  TMimePart& report = *root.SubPart(2);
  EXPECT_EQ(report.PartFileName,
            ConvertCharset("\xD0\xBE\xD1\x82\xD1\x87\xD0\xB5\xD1\x82.pdf", csUtf8,
                           report.OutputCharset));
  EXPECT_EQ(SavedBytes(song), "ID3");
}

TEST(RealMail, DateWithoutSeconds) {
  auto mess = Parse("date-no-seconds.eml");
  int y, mo, d, h, mi, s;
  // Back to UTC: the local offset is whatever the machine has.
  const TDateTime utc = mess->HeaderInfo->MessageDate - LocalZoneBias() / 1440.0;
  DecodeDateTime(utc, y, mo, d, h, mi, s);
  EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({2001, 1, 1, 0, 1, 0}));
}

}  // namespace
}  // namespace korvel
