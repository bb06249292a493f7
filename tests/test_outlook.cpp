// Outlook's files: the compound-file reader against files built here (faults included),
// the mapping of a .msg to mail, and the
// public samples read to the values their independent readers computed.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "mapi/mapi.h"
#include "mime/mimemess.h"
#include "mime/mimepart.h"
#include "mime/partwalk.h"
#include "msgwriter.h"
#include "outlook/cfb.h"
#include "outlook/msgfile.h"
#include "outlook/outlookload.h"
#include "outlook/outlookmail.h"
#include "outlook/pstfile.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace korvel::testing;
using outlook::TCompoundFile;

// Reads in binary so that CR LF pairs and zero bytes arrive unchanged. A file that can't be opened
// gives an empty string rather than an error, so a missing expectation file shows up later, when
// the JSON parser throws on empty input.
std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Gives 64 lower-case hex digits, high half of each byte first, so 0xAF becomes "af". The case
// matters: the result is compared as a string with the digests in the expectation files.
std::string Sha256Hex(std::string_view data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Takes ints so that values above 127, such as 0xE9, can be listed without a narrowing error.
// Zeros are kept as data, which a string built from a plain literal would lose.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// ---- compound files ----------------------------------------------------------------------

TCfbNode SampleTree() {
  // The sizes lie on both sides of the format's 4096-byte limit for the mini stream: 5 and 300
  // bytes go there, 10003 bytes into regular sectors. The order of the children matters as well:
  // the fault tests below patch directory entries by number, with "small" as 1, "big" as 2 and
  // "storage" as 3.
  TCfbNode root{"Root Entry", true, {}, {}};
  root.Stream("small", "hello");
  root.Stream("big", std::string(10000, 'x') + "end");
  TCfbNode& sub = root.Sub("storage");
  sub.Stream("inner", std::string(300, 'y'));
  return root;
}

TEST(CompoundFile, ReadsStreamsInMiniAndRegularSectors) {
  std::string file = WriteCfb(SampleTree());
  TCompoundFile cfb;
  ASSERT_TRUE(cfb.Open(file));
  // The streamed front() is evaluated only when the expectation fails, which is when the list has
  // an element.
  EXPECT_TRUE(cfb.Warnings().empty()) << cfb.Warnings().front();
  EXPECT_EQ(cfb.Read(cfb.Find(cfb.Root(), "small")), "hello");
  // The stream was written as "big": names are matched without regard to case. The "end" after the
  // run of equal bytes shows that the last, partly filled sector is read to its exact length.
  EXPECT_EQ(cfb.Read(cfb.Find(cfb.Root(), "BIG")), std::string(10000, 'x') + "end");
  std::uint32_t sub = cfb.Find(cfb.Root(), "storage");
  ASSERT_NE(sub, outlook::kNoEntry);
  EXPECT_EQ(cfb.Read(cfb.Find(sub, "inner")), std::string(300, 'y'));
  // Find looks at the direct children of the given storage only, so a stream one level down is not
  // found from the root.
  EXPECT_EQ(cfb.Find(cfb.Root(), "inner"), outlook::kNoEntry);
}

TEST(CompoundFile, RejectsWhatIsNoCompoundFile) {
  TCompoundFile cfb;
  EXPECT_FALSE(cfb.Open("From: a@b\r\n\r\nbody"));
  EXPECT_FALSE(cfb.Open(""));
  // The container is well formed here, so the refusal rests on its contents and not on the
  // signature.
  EXPECT_FALSE(outlook::IsMsgFile(WriteCfb(SampleTree())));  // no property stream
}

// Every prefix of a file: read as far as it goes, with a warning, never a crash or a hang.
TEST(CompoundFile, TruncatedAnywhereReadsWhatIsThere) {
  std::string file = WriteCfb(SampleTree());
  // 37 shares no factor with the 512-byte sector size, so the cuts fall at ever different places
  // within a sector instead of repeating a few.
  for (std::size_t n = 0; n < file.size(); n += 37) {
    TCompoundFile cfb;
    if (!cfb.Open(std::string_view(file).substr(0, n))) continue;
    // Reads every entry by number, storages and the root included, since a damaged directory may
    // present any of them to a caller.
    for (std::uint32_t e = 0; e < cfb.Entries().size(); ++e) cfb.Read(e);
    // A warning is demanded only when more than the last sector is gone. That sector holds the
    // allocation table, and a cut inside it may remove nothing but unused slots.
    if (n < file.size() - 512) {
      EXPECT_FALSE(cfb.Warnings().empty()) << n;
    }
  }
}

// Offsets in the written file: header 512 bytes, then sector 0 (the directory).
constexpr std::size_t kDir = 512;

TEST(CompoundFile, DirectoryLoopIsReadOnce) {
  std::string file = WriteCfb(SampleTree());
  // The last child of the root points back at the first as its right sibling, and the
  // storage's child at the root itself.
  SetLe(file, kDir + 3 * 128 + 72, 1, 4);
  // A directory entry is 128 bytes, with the right sibling at offset 72 and the child at 76. For
  // entry 3 the child link is at 512 + 384 + 76 = 972. The zero written there names entry 0, the
  // root, so a walk that went down without remembering visited entries would never end.
  SetLe(file, kDir + 3 * 128 + 76, 0, 4);
  TCompoundFile cfb;
  ASSERT_TRUE(cfb.Open(file));
  // "small", "big" and "storage" are each listed once, although the sibling links now form a ring.
  EXPECT_EQ(cfb.Children(cfb.Root()).size(), 3u);
  EXPECT_FALSE(cfb.Warnings().empty());
}

TEST(CompoundFile, SectorChainLoopIsCut) {
  std::string file = WriteCfb(SampleTree());
  // A first reader finds out where the writer placed the stream, so the test doesn't depend on a
  // fixed sector number.
  TCompoundFile probe;
  ASSERT_TRUE(probe.Open(file));
  const outlook::TCfbEntry& big = probe.Entries()[probe.Find(probe.Root(), "big")];
  // The allocation table is the file's last sector: make the big stream's second sector
  // lead back to its first.
  std::size_t fatAt = file.size() - 512;
  // The table has one 4-byte slot per sector, holding the number of the next one. The stream's
  // sectors are consecutive, so slot Start + 1 belongs to its second sector. With a Start of 5,
  // slot 6 at byte 24 of the table would get the value 5, giving the chain 5, 6, 5 and so on.
  SetLe(file, fatAt + 4 * (big.Start + 1), big.Start, 4);
  TCompoundFile cfb;
  ASSERT_TRUE(cfb.Open(file));
  std::string data = cfb.Read(cfb.Find(cfb.Root(), "big"));
  // Two sectors of 512 bytes are delivered before the chain returns to one already used. The size
  // of 10003 in the directory does not make the reader go round again.
  EXPECT_EQ(data.size(), 1024u);
  EXPECT_FALSE(cfb.Warnings().empty());
}

TEST(CompoundFile, HugeSizesAndLinksBeyondTheFileAreBounded) {
  std::string file = WriteCfb(SampleTree());
  // Offset 120 in the entry is the low half of the stream size. The reader has to stop at what the
  // chain and the file can supply, and must not reserve memory for the claimed size.
  SetLe(file, kDir + 2 * 128 + 120, 0xFFFFFFF0u, 4);  // "big" claims 4 GB
  SetLe(file, kDir + 1 * 128 + 72, 0x7FFFFFFF, 4);    // a sibling link out of range
  SetLe(file, 0x2C, 0x7FFFFFFF, 4);                   // allocation table sector count
  TCompoundFile cfb;
  ASSERT_TRUE(cfb.Open(file));
  std::string data = cfb.Read(cfb.Find(cfb.Root(), "big"));
  // Only an upper bound is checked, because how much of the stream survives three faults at once
  // is not fixed.
  EXPECT_LE(data.size(), file.size());
  EXPECT_FALSE(cfb.Warnings().empty());
}

// ---- .msg to mail --------------------------------------------------------------------------

std::shared_ptr<TMsgSpec> EmbeddedSpec() {
  auto e = std::make_shared<TMsgSpec>();
  e->Props.Unicode(mapi::pidMessageClass, "IPM.Note").Unicode(mapi::pidSubject, "Inner note")
      .Unicode(mapi::pidBody, "inner body");
  return e;
}

// Each value is there for a choice the mapping has to make: an Exchange sender that also has an
// SMTP address, one recipient of each type, a plain and an HTML body, and four attachments that
// each get their name in a different way. MapsFieldsRecipientsBodiesAndAttachments checks the
// outcomes by position, so new entries belong at the end.
TMsgSpec FullSpec() {
  TMsgSpec s;
  // The submit time is given in Unix seconds, and the same number is expected back as the mapped
  // date. The HTML body is stored as binary, not as a string property.
  s.Props.Unicode(mapi::pidMessageClass, "IPM.Note")
      .Unicode(mapi::pidSubject, "Quarterly figures")
      .Unicode(mapi::pidSenderName, "Ann Example")
      .Unicode(mapi::pidSenderAddrType, "EX")
      .Unicode(mapi::pidSenderEmail, "/O=EXAMPLE/OU=FIRST ADMINISTRATIVE GROUP/CN=RECIPIENTS/CN=ANN")
      .Unicode(mapi::pidSenderSmtpAddress, "ann@example.com")
      .Unicode(mapi::pidInternetMessageId, "<m1@example.com>")
      .Unicode(mapi::pidBody, "Plain body\r\n")
      .Raw(mapi::pidBodyHtml, mapi::ptBinary, "<p>HTML body</p>")
      .Time(mapi::pidClientSubmitTime, 1162514599);
  // The recipient types are 1 for To, 2 for Cc and 3 for Bcc.
  auto recip = [](int type, const char* name, const char* smtp) {
    TMsgProps r;
    r.Int(mapi::pidRecipientType, type).Unicode(mapi::pidDisplayName, name)
        .Unicode(mapi::pidAddrType, "SMTP").Unicode(mapi::pidSmtpAddress, smtp);
    return r;
  };
  s.Recipients = {recip(1, "Bob", "bob@example.com"), recip(2, "Carol", "carol@example.com"),
                  recip(3, "Dave", "dave@example.com")};
  TMsgSpec::TAttach a1, a2, a3, a4;
  // Has both a short and a long name, and the long one must win. It is spelled out as UTF-16LE
  // bytes to get the accented letter, 0xE9 0x00, in. The data needs the explicit length 7 because
  // of its zero byte, and the 5000 bytes after it push the stream over the mini stream limit.
  a1.Props.Int(mapi::pidAttachMethod, 1).Unicode(mapi::pidAttachFilename, "REPORT~1.PDF")
      .Raw(mapi::pidAttachLongFilename, mapi::ptUnicode, Bytes({'r', 0, 0xE9, 0, 'p', 0, '.', 0, 'p', 0, 'd', 0, 'f', 0}))
      .Raw(mapi::pidAttachDataBinary, mapi::ptBinary, std::string("%PDF\0\x01\x02", 7) + std::string(5000, 'z'));
  a2.Props.Int(mapi::pidAttachMethod, 1).Unicode(mapi::pidAttachFilename, "SHORT.TXT")
      .Raw(mapi::pidAttachDataBinary, mapi::ptBinary, "short");
  // Without any name property the attachment is named after its position counted from 1, here
  // "attachment3.bin".
  a3.Props.Int(mapi::pidAttachMethod, 1).Raw(mapi::pidAttachDataBinary, mapi::ptBinary, "nameless");
  // Method 5 marks an embedded message. The data property is of object type and empty, as the
  // content comes from the Embedded spec. The display name supplies the file name, with ".eml"
  // added.
  a4.Props.Int(mapi::pidAttachMethod, 5).Unicode(mapi::pidDisplayName, "Inner note")
      .Raw(mapi::pidAttachDataBinary, mapi::ptObject, "");
  a4.Embedded = EmbeddedSpec();
  s.Attachments = {a1, a2, a3, a4};
  return s;
}

TEST(MsgFile, MapsFieldsRecipientsBodiesAndAttachments) {
  std::string file = WriteMsg(FullSpec());
  ASSERT_TRUE(outlook::IsMsgFile(file));
  outlook::TMapiObject item;
  ASSERT_TRUE(outlook::ReadMsgFile(file, item));
  outlook::TOutlookMessage m = outlook::MapItem(item);
  EXPECT_TRUE(m.Warnings.empty()) << m.Warnings.front();
  EXPECT_EQ(m.Kind, "message");
  EXPECT_EQ(m.Subject, "Quarterly figures");
  EXPECT_EQ(m.FromName.value_or(""), "Ann Example");
  EXPECT_EQ(m.FromSmtp, "ann@example.com");
  ASSERT_EQ(m.Recipients.size(), 3u);
  EXPECT_EQ(m.Recipients[2].Type, outlook::TOutlookRecipient::Bcc);
  EXPECT_EQ(m.Date.value_or(0), 1162514599);
  ASSERT_EQ(m.Attachments.size(), 4u);
  // The UTF-16 unit 0x00E9 becomes the two UTF-8 bytes C3 A9.
  EXPECT_EQ(m.Attachments[0].Name, "r\xC3\xA9p.pdf");
  EXPECT_EQ(m.Attachments[1].Name, "SHORT.TXT");
  EXPECT_EQ(m.Attachments[2].Name, "attachment3.bin");
  EXPECT_EQ(m.Attachments[3].Name, "Inner note.eml");
  ASSERT_TRUE(m.Attachments[3].Embedded);
  EXPECT_EQ(m.Attachments[3].Embedded->Subject, "Inner note");

  // Through the parser like any message: fields, both bodies, every attachment's bytes.
  TMimeMess mess;
  mess.SourceLines.LoadFromText(file);
  // Replaces the raw file bytes held in SourceLines with the composed mail text. It has to run
  // before ParseMessage, which would otherwise parse the binary container as if it were mail.
  ASSERT_TRUE(outlook::ReplaceMsgLines(mess.SourceLines));
  mess.ParseMessage();
  EXPECT_NE(mess.HeaderInfo->FromText.find("ann@example.com"), std::string::npos);
  EXPECT_EQ(mess.HeaderInfo->SubjectText, "Quarterly figures");
  std::string text = mess.SourceLines.Text();
  EXPECT_NE(text.find("Bcc: \"Dave\" <dave@example.com>"), std::string::npos);
  EXPECT_NE(text.find("multipart/alternative"), std::string::npos);
  // A name outside ASCII goes out in the RFC 2231 form, with the charset in front and each UTF-8
  // byte above 127 as a percent escape.
  EXPECT_NE(text.find("filename*=UTF-8''r%C3%A9p.pdf"), std::string::npos);
  std::vector<std::pair<std::string, std::string>> saved;
  // A std::function, since the lambda calls itself through the captured name. It visits a part
  // before its children, so the files are collected in message order. The body parts have no file
  // name and are passed over, and DecodeBody must run before DecodedBody is read.
  std::function<void(TMimePart&)> walk = [&](TMimePart& p) {
    if (!p.PartFileName.empty()) {
      p.DecodeBody();
      saved.emplace_back(p.PartFileName, p.DecodedBody.Data());
    }
    for (int i = 0; i < p.SubPartCount(); ++i) walk(*p.SubPart(i));
  };
  walk(*mess.RootPart);
  ASSERT_GE(saved.size(), 4u);
  // The zero byte and the control characters must survive the whole way through property stream,
  // transfer encoding and decoding.
  EXPECT_EQ(saved[0].second, std::string("%PDF\0\x01\x02", 7) + std::string(5000, 'z'));
  EXPECT_EQ(saved[1].second, "short");
  EXPECT_EQ(saved[3].first, "Inner note.eml");
}

TEST(MsgFile, SenderFromExchangeDnWithoutSmtpKeepsTheName) {
  TMsgSpec s;
  s.Props.Unicode(mapi::pidSubject, "x").Unicode(mapi::pidSenderName, "Lowe, Charles")
      .Unicode(mapi::pidSenderAddrType, "EX").Unicode(mapi::pidSenderEmail, "/O=X/CN=LOWE");
  outlook::TMapiObject item;
  ASSERT_TRUE(outlook::ReadMsgFile(WriteMsg(s), item));
  auto m = outlook::MapItem(item);
  EXPECT_EQ(m.FromEmail.value_or(""), "/O=X/CN=LOWE");
  EXPECT_EQ(m.FromSmtp, "");
  std::string mime = outlook::ComposeMime(m);
  // The line break directly after the closing quote shows that no address follows: the Exchange
  // name is not passed off as one. The quotes are needed because a bare comma would split the name
  // into two addresses.
  EXPECT_NE(mime.find("From: \"Lowe, Charles\"\r\n"), std::string::npos);
}

TEST(MsgFile, OddUtf16LengthAndBrokenRtfWarn) {
  TMsgSpec s;
  // Five bytes make two UTF-16 units and one byte left over. The RTF header announces 0x40 = 64
  // bytes in both size fields, but only two bytes of compressed data come after its 16 bytes.
  s.Props.Raw(mapi::pidSubject, mapi::ptUnicode, Bytes({'H', 0, 'i', 0, '!'}))
      .Raw(mapi::pidRtfCompressed, mapi::ptBinary, Bytes({0x40, 0, 0, 0, 0x40, 0, 0, 0, 'L', 'Z', 'F', 'u', 0, 0, 0, 0, 0, '{'}));
  outlook::TMapiObject item;
  ASSERT_TRUE(outlook::ReadMsgFile(WriteMsg(s), item));
  auto m = outlook::MapItem(item);
  // The lone last byte is shown as a replacement character, and said to be wrong.
  EXPECT_EQ(m.Subject, "Hi\xEF\xBF\xBD");
  ASSERT_GE(m.Warnings.size(), 2u);
  // rfind with position 0 can match only at the start, so this is a prefix test. The text after
  // the prefix is left open.
  EXPECT_EQ(m.Warnings[0].rfind("string property with an odd UTF-16 length", 0), 0u);
  EXPECT_EQ(m.Warnings[1].rfind("RTF body: ", 0), 0u);
  // Warnings also travel in the composed mail as header fields, so a reader of the mail sees them.
  EXPECT_NE(outlook::ComposeMime(m).find("X-Outlook-Warning: string property with an odd"), std::string::npos);
}

TEST(MsgFile, EveryTruncationOfAMessageStillMaps) {
  std::string file = WriteMsg(FullSpec());
  for (std::size_t n = 0; n < file.size(); n += 61) {
    // A prefix may be refused, which gives no value. Whatever is accepted must also get through
    // the mail parser. Nothing is asserted about the contents: the test passes by reaching its end
    // without a crash or a hang.
    auto mime = outlook::MsgToMime(std::string_view(file).substr(0, n));
    if (mime) {
      TMimeMess mess;
      mess.SourceLines.LoadFromText(*mime);
      mess.ParseMessage();
    }
  }
}

// ---- the public samples ----------------------------------------------------------------------

const fs::path kOutlookDir = fs::path(KORVEL_CORPUS_DIR).parent_path() / "corpus-extra" / "outlook";

// Keeps a missing property (null) apart from one that is present but empty, as the optional fields
// of the mapped message do.
std::optional<std::string> Opt(const nlohmann::json& j) {
  if (j.is_null()) return std::nullopt;
  return j.get<std::string>();
}

// PR_BODY as the samples' readers digest it: LF line ends, no trailing white space.
std::string DigestForm(std::string text) {
  // Only a CR directly before an LF is dropped; a lone one inside the text stays. At the end
  // everything up to 0x20 goes, control characters included, so "a\r\nb \r\n" becomes "a\nb". The
  // cast to unsigned keeps UTF-8 bytes, which are negative where char is signed, from being
  // stripped as well.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  while (!out.empty() && static_cast<unsigned char>(out.back()) <= 0x20) out.pop_back();
  return out;
}

TEST(OutlookSamples, MsgFilesReadToTheExpectedValues) {
  if (!fs::is_directory(kOutlookDir)) GTEST_SKIP() << "Outlook samples not found at " << kOutlookDir;
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(kOutlookDir)) {
    if (entry.path().extension() != ".msg") continue;
    SCOPED_TRACE(entry.path().filename().string());
    // The expectations lie beside each sample under its full name, extension included: "x.msg"
    // goes with "x.msg.expected.json".
    auto expected = nlohmann::json::parse(ReadAll(entry.path().string() + ".expected.json"));
    std::string bytes = ReadAll(entry.path());
    ASSERT_TRUE(outlook::IsMsgFile(bytes));
    outlook::TMapiObject item;
    ASSERT_TRUE(outlook::ReadMsgFile(bytes, item));
    auto m = outlook::MapItem(item);
    EXPECT_EQ(m.Kind, expected["kind"]);
    EXPECT_EQ(m.MessageClass, expected["message_class"]);
    EXPECT_EQ(m.Subject, expected["subject"]);
    EXPECT_EQ(m.FromName, Opt(expected["from_name"]));
    EXPECT_EQ(m.FromEmail, Opt(expected["from_email"]));
    EXPECT_EQ(m.FromAddrType, Opt(expected["from_addrtype"]));
    EXPECT_EQ(m.CodePage, expected["codepage"]);
    std::vector<std::string> to, cc;
    for (const auto& r : m.Recipients) {
      // A recipient without a name is listed by address, which is the form the "to" and "cc" lists
      // are compared in.
      std::string shown = !r.Name.empty() ? r.Name : r.Email;
      if (r.Type == 1) to.push_back(shown);
      if (r.Type == 2) cc.push_back(shown);
    }
    EXPECT_EQ(to, expected["to"].get<std::vector<std::string>>());
    EXPECT_EQ(cc, expected["cc"].get<std::vector<std::string>>());
    // Ends the test on a different count, as the loop below uses one index for both lists.
    ASSERT_EQ(m.Recipients.size(), expected["recipients"].size());
    for (std::size_t i = 0; i < m.Recipients.size(); ++i) {
      const auto& r = expected["recipients"][i];
      // The recipient fields are plain strings, where empty stands for absent. They are turned
      // into optionals here to compare with the null in the JSON.
      EXPECT_EQ(m.Recipients[i].Email.empty() ? std::nullopt : std::optional(m.Recipients[i].Email), Opt(r["email"]));
      EXPECT_EQ(m.Recipients[i].AddrType.empty() ? std::nullopt : std::optional(m.Recipients[i].AddrType), Opt(r["addrtype"]));
    }
    if (expected["date"].is_null()) {
      EXPECT_FALSE(m.Date.has_value());
    } else {
      ASSERT_TRUE(m.Date.has_value());
      std::time_t t = static_cast<std::time_t>(*m.Date);
      std::tm tm{};
      // Broken down in UTC, which is what makes the fixed "+00:00" in the format correct whatever
      // the time zone of the machine.
      gmtime_r(&t, &tm);
      char buf[40];
      std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
      EXPECT_EQ(buf, expected["date"].get<std::string>());
    }
    if (expected["body_text_sha256"].is_null()) {
      // A null digest means that the item has no plain body of its own. Text that was derived from
      // the RTF body is allowed then, and TextFromRtf tells the two apart.
      EXPECT_TRUE(!m.Text || m.TextFromRtf);
    } else {
      ASSERT_TRUE(m.Text && !m.TextFromRtf);
      std::string body = DigestForm(*m.Text);
      // The length is compared in bytes and before the digest, because a wrong length says more
      // about a failure than two unequal hashes.
      EXPECT_EQ(body.size(), expected["body_text_len"].get<std::size_t>());
      EXPECT_EQ(Sha256Hex(body), expected["body_text_sha256"]);
    }
    EXPECT_EQ(m.HasRtf, expected["has_rtf"].get<bool>());
    // An HTML body is shown whenever the item has one, or an RTF that carries one.
    if (expected["has_html"].get<bool>()) {
      EXPECT_TRUE(m.Html.has_value());
    }
    ASSERT_EQ(m.Attachments.size(), expected["attachments"].size());
    for (std::size_t i = 0; i < m.Attachments.size(); ++i) {
      const auto& a = expected["attachments"][i];
      EXPECT_EQ(m.Attachments[i].Name, a["name"]);
      if (!a["sha256"].is_null()) {
        // Missing data is hashed as an empty string, so it shows up as a mismatch for any
        // attachment that should have content.
        EXPECT_EQ(Sha256Hex(m.Attachments[i].Data.value_or("")), a["sha256"]);
      }
    }
    // And the composed message reads back with the same subject.
    TMimeMess mess;
    mess.SourceLines.LoadFromText(bytes);
    ASSERT_TRUE(outlook::ReplaceMsgLines(mess.SourceLines));
    mess.ParseMessage();
    EXPECT_EQ(mess.HeaderInfo->SubjectText, m.Subject);
    ++checked;
  }
  // A sample directory that exists but holds too few files must fail, or the loop would pass
  // without having checked anything.
  EXPECT_GE(checked, 4);
}

TEST(PstFile, PasswordCheckValue) {
  // The check value of the usual test string with the archive's CRC (starting at 0, no
  // inversion), and of nothing.
  EXPECT_EQ(outlook::PstPasswordCrc("123456789"), 0x2DFD2D88u);
  // With no starting value and no final inversion, empty input leaves the register at 0. The
  // common CRC-32 would give 0 here too, but 0xCBF43926 for the digits above, so it is that line
  // which tells the variants apart.
  EXPECT_EQ(outlook::PstPasswordCrc(""), 0u);
}

TEST(PstFile, WhatIsNoArchiveIsRefused) {
  // The process number in the name keeps test runs in parallel from writing over each other's
  // files.
  fs::path dir = fs::temp_directory_path() / ("korvel-pst-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // In turn: an empty file, the signature alone, the signature with a header full of 0xFF, and a
  // file of another kind.
  for (const std::string& bytes : {std::string(), std::string("!BDN"), std::string("!BDN") + std::string(600, '\xFF'),
                                   std::string("From: a\r\n\r\nb")}) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Open reads the file.
    std::ofstream(dir / "x.pst", std::ios::binary) << bytes;
    outlook::TPstFile pst;
    std::string error;
    EXPECT_FALSE(pst.Open((dir / "x.pst").string(), error));
    EXPECT_FALSE(error.empty());
  }
  fs::remove_all(dir);
}

// The archive with its first bytes after the header overwritten, a page of its B-tree
// broken, its end cut off: opened or refused, never a crash, every message read or refused.
TEST(PstFile, DamagedArchivesEndWithWhatCouldBeRead) {
  fs::path sample = kOutlookDir / "rbmsg-attachAndInline.pst";
  if (!fs::exists(sample)) GTEST_SKIP() << "sample not found: " << sample;
  const std::string bytes = ReadAll(sample);
  fs::path dir = fs::temp_directory_path() / ("korvel-pst-bad-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::string> damaged;
  // The elements are all spelled as std::size_t because a braced list in a range-for must have a
  // single type.
  for (std::size_t at : {std::size_t{0x200}, std::size_t{0x4400}, bytes.size() / 2, bytes.size() - 0x2000}) {
    std::string b = bytes;
    // The pattern is the same on every run, so a failure can be repeated. As 7 is odd, the 512
    // bytes take every byte value twice. The second condition stops at the end of the file.
    for (std::size_t k = at; k < at + 512 && k < b.size(); ++k) b[k] = static_cast<char>(k * 7);
    damaged.push_back(b);
  }
  damaged.push_back(bytes.substr(0, bytes.size() / 3));
  int opened = 0;
  for (const auto& b : damaged) {
    std::ofstream(dir / "bad.pst", std::ios::binary) << b;
    outlook::TPstFile pst;
    std::string error;
    if (!pst.Open((dir / "bad.pst").string(), error)) continue;
    ++opened;
    for (std::size_t i = 0; i < pst.MessageCount(); ++i) {
      outlook::TMapiObject item;
      // Goes on to map and compose what was read, so that damaged property values also reach the
      // later stages.
      if (pst.ReadMessage(i, item)) outlook::ComposeMime(outlook::MapItem(item));
    }
  }
  // At least one damaged archive has to open, as otherwise the reading of messages above was never
  // exercised.
  EXPECT_GT(opened, 0);
  fs::remove_all(dir);
}

TEST(OutlookSamples, PstFilesReadToTheExpectedValues) {
  if (!fs::is_directory(kOutlookDir)) GTEST_SKIP() << "Outlook samples not found at " << kOutlookDir;
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(kOutlookDir)) {
    if (entry.path().extension() != ".pst" && entry.path().extension() != ".ost") continue;
    SCOPED_TRACE(entry.path().filename().string());
    auto expected = nlohmann::json::parse(ReadAll(entry.path().string() + ".expected.json"));
    outlook::TPstFile pst;
    std::string error;
    ASSERT_TRUE(pst.Open(entry.path().string(), error)) << error;
    EXPECT_FALSE(pst.Locked());
    std::map<std::string, std::size_t> folders;
    // Keyed by path, so the order in which the archive lists its folders doesn't matter.
    for (const auto& f : pst.Folders()) folders[f.Path] = f.MessageCount;
    // The extra parentheses are needed: the comma in the template arguments would otherwise split
    // the macro's argument in two.
    EXPECT_EQ(folders, (expected["folders"].get<std::map<std::string, std::size_t>>()));
    ASSERT_EQ(pst.MessageCount(), expected["messages"].get<std::size_t>());
    // Items are listed by folder, subject and date; so are the messages read here.
    std::vector<std::pair<std::string, outlook::TOutlookMessage>> read;
    for (std::size_t i = 0; i < pst.MessageCount(); ++i) {
      outlook::TMapiObject item;
      ASSERT_TRUE(pst.ReadMessage(i, item));
      read.emplace_back(pst.Folders()[pst.FolderOf(i)].Path, outlook::MapItem(item));
    }
    // Puts the messages in the order of the expectation list, as the archive's own order may
    // differ. A missing date sorts before any date. Messages equal in all three keys have no fixed
    // order between them.
    std::sort(read.begin(), read.end(), [](const auto& a, const auto& b) {
      return std::tie(a.first, a.second.Subject, a.second.Date) < std::tie(b.first, b.second.Subject, b.second.Date);
    });
    for (std::size_t i = 0; i < read.size(); ++i) {
      const auto& want = expected["items"][i];
      const auto& m = read[i].second;
      EXPECT_EQ(read[i].first, want["folder"]);
      EXPECT_EQ(m.Subject, want["subject"]);
      EXPECT_EQ(m.FromName, Opt(want["from_name"]));
      EXPECT_EQ(m.MessageClass, want["message_class"]);
      ASSERT_EQ(m.Attachments.size(), want["attachments"].size());
      for (std::size_t k = 0; k < m.Attachments.size(); ++k) {
        EXPECT_EQ(m.Attachments[k].Name, want["attachments"][k]);
        // Embedded is a pointer that is null for an ordinary file, and the expectation records
        // which attachments are messages.
        EXPECT_EQ(m.Attachments[k].Embedded != nullptr, want["attachment_embedded"][k].get<bool>());
        if (!want["attachment_sha256"][k].is_null()) {
          // Must hold before the next two lines, which dereference Data.
          ASSERT_TRUE(m.Attachments[k].Data.has_value());
          EXPECT_EQ(m.Attachments[k].Data->size(), want["attachment_sizes"][k].get<std::size_t>());
          EXPECT_EQ(Sha256Hex(*m.Attachments[k].Data), want["attachment_sha256"][k]);
        }
      }
    }
    ++checked;
  }
  EXPECT_GE(checked, 1);
}

}  // namespace
}  // namespace korvel
