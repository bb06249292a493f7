// Every message of the sample corpus parses and decodes with the properties that hold for
// any input; a few messages are checked against what they hold when read by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mime/mimemess.h"
#include "mime/partwalk.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = KORVEL_CORPUS_DIR;

#define SKIP_WITHOUT_CORPUS()                                                              \
  if (!fs::is_directory(kCorpus))                                                          \
  GTEST_SKIP() << "sample corpus not found at " << kCorpus                                 \
               << " (set KORVEL_CORPUS_DIR when configuring to run these tests)"

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kCorpus))
    if (entry.is_regular_file() && entry.path().extension() == ".eml")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::unique_ptr<TMimeMess> Parse(const fs::path& file) {
  auto mess = std::make_unique<TMimeMess>();
  mess->SourceLines.LoadFromFile(file.string());
  mess->ParseMessage();
  return mess;
}

std::unique_ptr<TMimeMess> ParseSample(const char* name) {
  const fs::path file = kCorpus / name;
  if (!fs::exists(file)) return nullptr;
  return Parse(file);
}

// Every part with its parent, depth first, without recursion.
std::vector<std::pair<TMimePart*, TMimePart*>> AllParts(TMimePart& root) {
  std::vector<std::pair<TMimePart*, TMimePart*>> out;
  std::vector<TMimePart*> parents;  // the parts above the current one, by level
  TPartWalk walk(&root);
  while (walk.Next()) {
    parents.resize(static_cast<std::size_t>(walk.Level()));
    out.push_back({walk.Part(), parents.empty() ? nullptr : parents.back()});
    parents.push_back(walk.Part());
  }
  return out;
}

// A text that changes whenever the shape or the content of the tree does.
std::string TreeSignature(TMimePart& root) {
  std::string sig;
  for (auto [part, parent] : AllParts(root)) {
    sig += std::to_string(part->NestingLevel) + " " + part->MediaType + "/" +
           part->MediaSubtype + " " + part->PartFileName + " " +
           std::to_string(part->SubPartCount()) + " " + part->BodyLines.Text() + "|" +
           part->PreambleLines.Text() + "|" + part->EpilogueLines.Text() + "\n";
  }
  return sig;
}

TEST(Corpus, EveryMessageParsesAndDecodesConsistently) {
  SKIP_WITHOUT_CORPUS();
  const auto files = CorpusFiles();
  ASSERT_FALSE(files.empty()) << "no .eml files in " << kCorpus;
  std::size_t parts = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto mess = Parse(file);
    const std::string signature = TreeSignature(*mess->RootPart);

    for (auto [part, parent] : AllParts(*mess->RootPart)) {
      ++parts;
      if (parent) {
        EXPECT_EQ(part->NestingLevel, parent->NestingLevel + 1);
        EXPECT_EQ(part->NestingLimit, parent->NestingLimit);
      } else {
        EXPECT_EQ(part->NestingLevel, 0);
      }
      const bool plainBody = part->TransferKind == tk7Bit || part->TransferKind == tk8Bit;
      switch (part->PrimaryKind) {
        case pkMultipart:
          // An empty multipart has no body parts and nothing else.
          if (part->SubPartCount() == 0) {
            EXPECT_TRUE(part->BodyLines.Empty());
          }
          break;
        case pkMessage:
          EXPECT_EQ(part->SubPartCount(), 1);
          // The body is the encapsulated message, as sent.
          if (plainBody) {
            EXPECT_EQ(part->BodyLines, part->SubPart(0)->PartLines);
          }
          break;
        default: EXPECT_EQ(part->SubPartCount(), 0); break;
      }

      part->DecodeBody();
      const std::string first = part->DecodedBody.Data();
      part->DecodeBody();
      EXPECT_EQ(part->DecodedBody.Data(), first);
      EXPECT_EQ(part->DecodedBody.Position(), 0u);

      // Without charset conversion the transfer decoding alone bounds the size.
      part->TranscodeText = false;
      part->DecodeBody();
      const std::size_t textSize = part->BodyLines.ByteCount() + 2 * part->BodyLines.Count();
      const std::size_t decoded = part->DecodedBody.Size();
      switch (part->TransferKind) {
        case tkBase64: EXPECT_LE(decoded * 4, textSize * 3); break;
        case tkQuotedPrintable: EXPECT_LE(decoded, textSize); break;
        case tk7Bit:
        case tk8Bit: {
          // The bytes as sent: the lines with the file's own breaks between them.
          std::string withoutBreaks;
          for (char c : part->DecodedBody.Data())
            if (c != '\r' && c != '\n') withoutBreaks += c;
          std::string lines;
          for (std::size_t i = 0; i < part->BodyLines.Count(); ++i) lines += part->BodyLines[i];
          EXPECT_EQ(withoutBreaks, lines);
          EXPECT_LE(decoded, textSize);
          break;
        }
        default: break;
      }
    }

    // Parsing the same lines again gives the same tree.
    mess->ParseMessage();
    EXPECT_EQ(TreeSignature(*mess->RootPart), signature);
  }
  EXPECT_GT(parts, files.size());
}

TEST(Corpus, AlternativeTextAndHtmlInIso8859_1) {
  SKIP_WITHOUT_CORPUS();
  auto mess = ParseSample("rb-error_emails-content_transfer_encoding_7-bit.eml");
  ASSERT_NE(mess, nullptr);
  const TMessHeader& header = *mess->HeaderInfo;
  EXPECT_EQ(header.FromText, "Discover Card <discovercard_newsflash@discover.qrs1.net>");
  EXPECT_EQ(header.SubjectText, "Discover(R) Card News Online - January 2002");
  ASSERT_EQ(header.Recipients.Count(), 1u);
  EXPECT_EQ(header.Recipients[0], "emclaug@enron.com");

  TMimePart& root = *mess->RootPart;
  EXPECT_EQ(root.MediaType, "MULTIPART");
  EXPECT_EQ(root.MediaSubtype, "ALTERNATIVE");
  EXPECT_EQ(root.BoundaryValue, "-----=aaaaaaaaaa0");
  EXPECT_TRUE(root.PreambleLines.Empty());
  ASSERT_EQ(root.SubPartCount(), 2);

  TMimePart& plain = *root.SubPart(0);
  EXPECT_EQ(plain.MediaSubtype, "PLAIN");
  EXPECT_EQ(plain.DeclaredCharsetName, "ISO-8859-1");
  EXPECT_EQ(plain.DeclaredCharset, csIso8859_1);
  EXPECT_EQ(plain.TransferEncoding, "7-BIT");
  EXPECT_EQ(plain.TransferKind, tk7Bit);
  EXPECT_EQ(plain.BodyLines.Count(), 98u);

  // The body holds 14 bytes above 0x7F, read as Windows-1252 as mail readers read
  // ISO-8859-1: each becomes two bytes in UTF-8, except the four 0x86, the dagger, three.
  plain.OutputCharset = csUtf8;
  plain.DecodeBody();
  const std::string& text = plain.DecodedBody.Data();
  EXPECT_EQ(text.size(), 8353u + 14u + 4u);
  EXPECT_EQ(text.rfind("DISCOVER\xC3\x83\xE2\x80\xA0 CARD <http://discover.qrs1.net/", 0), 0u);
  EXPECT_NE(text.find("\xC3\x82\xC2\xA9" "2002 Discover Bank. Member FDIC.\r\n"),
            std::string::npos);

  TMimePart& html = *root.SubPart(1);
  EXPECT_EQ(html.MediaSubtype, "HTML");
  html.OutputCharset = csUtf8;
  html.DecodeBody();
  EXPECT_EQ(html.DecodedBody.Size(), 8355u + 14u + 4u);  // no declaration of its own: converted
}

TEST(Corpus, AttachmentNamedByAnEncodedWord) {
  SKIP_WITHOUT_CORPUS();
  auto mess = ParseSample("rb-attachment_emails-attachment_with_base64_encoded_name.eml");
  ASSERT_NE(mess, nullptr);
  TMimePart& root = *mess->RootPart;
  EXPECT_EQ(root.BoundaryValue, "----=_Part_5028_7368284.1115579351471");
  ASSERT_EQ(root.SubPartCount(), 2);
  EXPECT_EQ(root.SubPart(0)->PartFileName, "");
  EXPECT_EQ(root.SubPart(0)->DispositionType, "INLINE");

  TMimePart& pdf = *root.SubPart(1);
  EXPECT_EQ(pdf.MediaType, "APPLICATION");
  EXPECT_EQ(pdf.MediaSubtype, "PDF");
  EXPECT_EQ(pdf.PartFileName, "This is a test.pdf");
  EXPECT_EQ(pdf.DispositionType, "ATTACHMENT");
  EXPECT_EQ(pdf.TransferKind, tkBase64);
  EXPECT_EQ(pdf.BodyLines.Count(), 7u);
  // 532 Base64 symbols; the content is a PKCS#7 structure, never converted.
  pdf.OutputCharset = csUtf8;
  pdf.DecodeBody();
  EXPECT_EQ(pdf.DecodedBody.Size(), 399u);
  EXPECT_EQ(pdf.DecodedBody.Data().substr(0, 4), "\x30\x80\x06\x09");
}

TEST(Corpus, ForwardedMessageInsideAMultipart) {
  SKIP_WITHOUT_CORPUS();
  auto mess = ParseSample("rb-attachment_emails-attachment_message_rfc822.eml");
  ASSERT_NE(mess, nullptr);
  EXPECT_EQ(mess->HeaderInfo->SubjectText, "testing");
  TMimePart& root = *mess->RootPart;
  EXPECT_EQ(root.BoundaryValue, "Apple-Mail-13-196941151");
  ASSERT_EQ(root.SubPartCount(), 2);

  TMimePart& first = *root.SubPart(0);
  EXPECT_EQ(first.DeclaredCharset, csIso8859_1);  // from a folded parameter line
  EXPECT_EQ(first.TransferKind, tkQuotedPrintable);
  first.OutputCharset = csUtf8;
  first.DecodeBody();
  // The last line break is the delimiter's.
  EXPECT_EQ(first.DecodedBody.Data(), "This is the first part.\r\n");

  TMimePart& forwarded = *root.SubPart(1);
  EXPECT_EQ(forwarded.MediaType, "MESSAGE");
  EXPECT_EQ(forwarded.MediaSubtype, "RFC822");
  EXPECT_EQ(forwarded.PartFileName, "ForwardedMessage.eml");  // from its type line
  ASSERT_EQ(forwarded.SubPartCount(), 1);
  // Decoded, the part is the forwarded message byte for byte, up to the CR LF that
  // belongs to the closing delimiter.
  {
    std::ifstream in(kCorpus / "rb-attachment_emails-attachment_message_rfc822.eml",
                     std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t from = file.find("From xxxx@xxxx.com");
    const std::size_t to = file.find("\r\n--Apple-Mail-13-196941151--");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    forwarded.DecodeBody();
    EXPECT_EQ(forwarded.DecodedBody.Data(), file.substr(from, to - from));
  }

  TMimePart& inner = *forwarded.SubPart(0);
  EXPECT_EQ(inner.NestingLevel, 2);
  EXPECT_EQ(inner.HeaderLines[0], "From xxxx@xxxx.com Tue May 10 11:28:07 2005");
  EXPECT_EQ(inner.BoundaryValue, "----=_Part_2192_32400445.1115745999735");
  ASSERT_EQ(inner.SubPartCount(), 2);

  TMimePart& innerText = *inner.SubPart(0);
  EXPECT_EQ(innerText.NestingLevel, 3);
  EXPECT_EQ(innerText.DispositionType, "INLINE");
  innerText.OutputCharset = csUtf8;
  innerText.DecodeBody();
  EXPECT_EQ(innerText.DecodedBody.Data(),
            "Just attaching another PDF, here, to see what the message looks like,\r\n"
            "and to see if I can figure out what is going wrong here.\r\n");

  TMimePart& pdf = *inner.SubPart(1);
  EXPECT_EQ(pdf.PartFileName, "broken.pdf");
  EXPECT_EQ(pdf.BodyLines.Count(), 18u);
  pdf.DecodeBody();
  EXPECT_EQ(pdf.DecodedBody.Size(), 1026u);
  EXPECT_EQ(pdf.DecodedBody.Data().substr(0, 8), "%PDF-1.4");
}

}  // namespace
}  // namespace korvel
