// The TNEF reader: the sample streams of another MIME library's test suite extracted to
// its expected bytes, and cut or damaged streams read as far as they go.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "codec/korvelcode.h"
#include "mapi/mapi.h"
#include "mime/mimemess.h"
#include "mime/partwalk.h"
#include "unwrap/tnefreader.h"
#include "unwrap/unwrap.h"

namespace fs = std::filesystem;
using namespace korvel;

namespace {

const fs::path kTnefSamples = fs::path(KORVEL_CORPUS_DIR).parent_path() / "corpus-extra" / "tnef";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The expected files of the sample set were stored with their line ends made LF where
// they held no other CR (bookmark.htm is 578 lines and 578 bytes shorter than the file in
// the stream): those are compared with CR LF made LF, all others byte for byte.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  if (expected.find('\r') == std::string::npos) {
    std::string lf;
    for (std::size_t i = 0; i < actual.size(); ++i)
      if (!(actual[i] == '\r' && i + 1 < actual.size() && actual[i + 1] == '\n')) lf += actual[i];
    if (lf == expected) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << actual.size() << " bytes differ from the expected "
                                       << expected.size();
}

}  // namespace

// Each sample stream extracts to the files another reader extracted from it.
TEST(TnefSamples, ExtractToTheExpectedBytes) {
  if (!fs::is_directory(kTnefSamples))
    GTEST_SKIP() << "no TNEF samples in " << kTnefSamples;
  const char* samples[] = {"attachments", "body", "long-filename", "one-file", "rtf", "two-files"};
  for (const char* name : samples) {
    SCOPED_TRACE(name);
    const tnef::TTnefMessage m = tnef::ReadTnef(ReadFile(kTnefSamples / (std::string(name) + ".tnef")));
    ASSERT_TRUE(m.Valid);
    for (const tnef::TTnefWarning& w : m.Warnings) ADD_FAILURE() << w.Code << ": " << w.Text;
    const tnef::TTnefBody body = tnef::ChooseBody(m);

    std::set<std::string> listed;
    std::istringstream list(ReadFile(kTnefSamples / (std::string(name) + ".list")));
    for (std::string line; std::getline(list, line);)
      if (!line.empty()) listed.insert(line);
    std::set<std::string> found;
    for (const tnef::TTnefAttachment& a : m.Attachments) found.insert(a.Name());
    if (body.Kind == tnef::TTnefBody::TKind::Rtf) found.insert("body.rtf");
    if (body.Kind == tnef::TTnefBody::TKind::Html) found.insert("body.html");
    if (body.Kind == tnef::TTnefBody::TKind::Plain) found.insert("body.txt");
    // The listing names what its suite checked, not always every file (long-filename's
    // names only the body): each listed name must be found, and each found name must be
    // listed or among the expected files.
    for (const std::string& n : listed) EXPECT_TRUE(found.count(n)) << n;
    for (const std::string& n : found)
      EXPECT_TRUE(listed.count(n) || fs::exists(kTnefSamples / name / n)) << n;

    int files = 0;
    for (const auto& entry : fs::directory_iterator(kTnefSamples / name)) {
      const std::string file = entry.path().filename().string();
      const std::string expected = ReadFile(entry.path());
      SCOPED_TRACE(file);
      ++files;
      if (file == "message.rtf") {
        EXPECT_TRUE(SameBytes(tnef::RtfBody(m), expected));
      } else if (file == "message.html") {
        EXPECT_EQ(body.Kind, tnef::TTnefBody::TKind::Html);
        EXPECT_TRUE(SameBytes(body.Bytes, expected));
      } else if (file == "message.txt") {
        EXPECT_EQ(body.Kind, tnef::TTnefBody::TKind::Plain);
        EXPECT_TRUE(SameBytes(body.Bytes, expected));
      } else {
        auto a = std::find_if(m.Attachments.begin(), m.Attachments.end(),
                              [&](const tnef::TTnefAttachment& a) { return a.Name() == file; });
        ASSERT_NE(a, m.Attachments.end());
        EXPECT_TRUE(SameBytes(a->Data, expected));
      }
    }
    EXPECT_GT(files, 0);
  }
}

TEST(TnefSamples, LongNameWinsOverTheShortOne) {
  if (!fs::is_directory(kTnefSamples)) GTEST_SKIP() << "no TNEF samples";
  const auto m = tnef::ReadTnef(ReadFile(kTnefSamples / "long-filename.tnef"));
  ASSERT_EQ(m.Attachments.size(), 1u);
  EXPECT_EQ(m.Attachments[0].LongName, "allproductsmar2000.dat");
  EXPECT_NE(m.Attachments[0].ShortName, m.Attachments[0].LongName);
  EXPECT_FALSE(m.Attachments[0].ShortName.empty());
}

// A stream cut anywhere, or with a byte changed, keeps what came before the fault and says
// what went wrong.
TEST(TnefFaults, CutAndDamagedStreams) {
  if (!fs::is_directory(kTnefSamples)) GTEST_SKIP() << "no TNEF samples";
  const std::string whole = ReadFile(kTnefSamples / "two-files.tnef");
  const auto good = tnef::ReadTnef(whole);
  ASSERT_EQ(good.Attachments.size(), 2u);

  std::size_t warned = 0, cuts = 0;
  for (std::size_t cut = 0; cut < whole.size(); cut += 7, ++cuts) {
    const auto m = tnef::ReadTnef(std::string_view(whole).substr(0, cut));
    // Only a cut between two attributes leaves a stream that reads as whole.
    warned += !m.Warnings.empty();
    EXPECT_LE(m.Attachments.size(), 2u);
    for (std::size_t i = 0; i < m.Attachments.size(); ++i) {
      // What was read of a file is a beginning of the real one.
      const std::string& d = m.Attachments[i].Data;
      EXPECT_EQ(good.Attachments[i].Data.substr(0, d.size()), d) << cut;
    }
  }
  EXPECT_GT(warned, cuts * 9 / 10);

  // A byte changed inside the first file: its checksum says so, the rest is read.
  const std::string& first = good.Attachments[0].Data;
  std::string damaged = whole;
  const std::size_t at = damaged.find(first);
  ASSERT_NE(at, std::string::npos);
  damaged[at + 3] ^= 0x20;
  auto m = tnef::ReadTnef(damaged);
  ASSERT_EQ(m.Attachments.size(), 2u);
  EXPECT_EQ(m.Attachments[1].Data, good.Attachments[1].Data);
  ASSERT_EQ(m.Warnings.size(), 1u);
  EXPECT_EQ(m.Warnings[0].Code, "tnef-checksum");

  // A length past the end of the stream.
  std::string longer = whole;
  const std::size_t length_at = at - 4;
  longer[length_at + 3] = char(0x40);
  m = tnef::ReadTnef(longer);
  ASSERT_FALSE(m.Warnings.empty());
  EXPECT_EQ(m.Warnings.back().Code, "tnef-truncated");

  // Not TNEF at all.
  m = tnef::ReadTnef("GIF89a garbage");
  EXPECT_FALSE(m.Valid);
  ASSERT_EQ(m.Warnings.size(), 1u);
  EXPECT_EQ(m.Warnings[0].Code, "tnef-signature");
}

// A message with a winmail.dat, walked as the viewer and maildump walk it: the stream is
// saved, and so is each file inside it, under its long name, with the expected bytes.
TEST(TnefWalk, SamplesSaveTheirFilesBesideTheStream) {
  if (!fs::is_directory(kTnefSamples)) GTEST_SKIP() << "no TNEF samples";
  const char* samples[] = {"attachments", "body", "long-filename", "one-file", "rtf", "two-files"};
  for (const char* name : samples) {
    SCOPED_TRACE(name);
    TMimeMess mess;
    mess.SourceLines.LoadFromText(ReadFile(kTnefSamples / (std::string(name) + ".eml")));
    mess.ParseMessage();
    TMessageUnwrapper unwrapper({});
    TPartRouter router(mess.RootPart.get());
    router.Unwrapper = &unwrapper;
    std::map<std::string, std::string> saved;
    std::string html, plain;
    TRoutedPart r;
    while (router.Next(r)) {
      if (r.Route == TPartRoute::Save) saved[r.SaveName] = r.Part->DecodedBody.Data();
      if (r.Route == TPartRoute::HtmlPane) html = r.Part->DecodedBody.Data();
      if (r.Route == TPartRoute::PlainPane) plain = r.Part->DecodedBody.Data();
    }
    EXPECT_EQ(saved["winmail.dat"], ReadFile(kTnefSamples / (std::string(name) + ".tnef")));
    for (const auto& entry : fs::directory_iterator(kTnefSamples / name)) {
      const std::string file = entry.path().filename().string();
      SCOPED_TRACE(file);
      const std::string expected = ReadFile(entry.path());
      if (file == "message.html") {
        EXPECT_TRUE(SameBytes(html, expected));
      } else if (file == "message.rtf") {
        EXPECT_TRUE(SameBytes(saved["body.rtf"], expected));
        EXPECT_FALSE(plain.empty());  // the RTF's text is there to read
      } else {
        ASSERT_TRUE(saved.count(file));
        EXPECT_TRUE(SameBytes(saved[file], expected));
      }
    }
    for (const TWarning& w : mess.Diagnostics.List()) ADD_FAILURE() << WarningCodeName(w.Code) << ": " << w.Text;
  }
}

namespace {

// A TNEF writer for streams no sample has: attributes with their checksums, MAPI
// property lists as the reader expects them.
std::string Le16(unsigned v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

std::string Attribute(int level, std::uint32_t tag, const std::string& data) {
  unsigned sum = 0;
  for (char c : data) sum += std::uint8_t(c);
  return std::string(1, char(level)) + Le32(tag) + Le32(std::uint32_t(data.size())) + data + Le16(sum & 0xFFFF);
}

struct TProp {
  std::uint16_t type, id;
  std::string value;
};

std::string Props(const std::vector<TProp>& props) {
  std::string out = Le32(std::uint32_t(props.size()));
  for (const TProp& p : props) {
    out += Le16(p.type) + Le16(p.id);
    if (mapi::IsVariableLength(p.type)) out += Le32(1) + Le32(std::uint32_t(p.value.size()));
    out += p.value;
    out.append((4 - p.value.size() % 4) % 4, '\0');
  }
  return out;
}

std::string Utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out + std::string(2, '\0');
}

std::string Stream(const std::string& attributes) {
  return Le32(0x223E9F78) + Le16(1) + attributes;
}

std::string Attachment(const std::vector<TProp>& props, const std::string& data = {}) {
  std::string out = Attribute(2, 0x00069002, std::string(14, '\0'));
  if (!data.empty()) out += Attribute(2, 0x0006800F, data);
  return out + Attribute(2, 0x00069005, Props(props));
}

}  // namespace

// An attached message comes out as an .eml of its own, with its subject, its body and
// its own attachment; the HTML body and a name in UTF-16 come from MAPI properties.
TEST(TnefWalk, EmbeddedMessageBecomesAnEml) {
  const std::string innerStream = Stream(
      Attribute(1, 0x00018004, std::string("Quarterly figures\0", 18)) +
      Attribute(1, 0x00069003, Props({{mapi::ptUnicode, mapi::pidBody, Utf16("Figures attached.")}})) +
      Attachment({{mapi::ptString8, mapi::pidAttachLongFilename, std::string("figures.csv\0", 12)}},
                 "a,b\r\n1,2\r\n"));
  std::string object(reinterpret_cast<const char*>(mapi::kIidMessage.data()), 16);
  object += innerStream;
  const std::string outer = Stream(
      Attribute(1, 0x00069003,
                Props({{mapi::ptBinary, mapi::pidBodyHtml, "<p>See the forwarded mail.</p>"},
                       {mapi::ptLong, mapi::pidInternetCodepage, Le32(65001)}})) +
      Attachment({{mapi::ptLong, mapi::pidAttachMethod, Le32(mapi::amEmbeddedMessage)},
                  {mapi::ptObject, mapi::pidAttachDataBinary, object}}) +
      Attachment({{mapi::ptUnicode, mapi::pidAttachLongFilename, Utf16("notes.txt")},
                  {mapi::ptString8, mapi::pidAttachMimeTag, std::string("text/plain\0", 11)}},
                 "hello"));

  const tnef::TTnefMessage m = tnef::ReadTnef(outer);
  for (const auto& w : m.Warnings) ADD_FAILURE() << w.Text;
  ASSERT_EQ(m.Attachments.size(), 2u);
  ASSERT_TRUE(m.Attachments[0].Embedded);
  EXPECT_EQ(m.Attachments[0].Embedded->Subject, "Quarterly figures");
  EXPECT_EQ(m.Attachments[1].Name(), "notes.txt");
  EXPECT_EQ(m.Attachments[1].MimeType, "text/plain");

  TMimeMess mess;
  mess.SourceLines.LoadFromText("Content-Type: application/ms-tnef; name=winmail.dat\r\n"
                                "Content-Transfer-Encoding: base64\r\n\r\n" +
                                Base64Encode(outer) + "\r\n");
  mess.ParseMessage();
  TMessageUnwrapper unwrapper({});
  TPartRouter router(mess.RootPart.get());
  router.Unwrapper = &unwrapper;
  std::map<std::string, std::string> saved;
  std::string html;
  TRoutedPart r;
  while (router.Next(r)) {
    if (r.Route == TPartRoute::Save) saved[r.SaveName] = r.Part->DecodedBody.Data();
    if (r.Route == TPartRoute::HtmlPane) html = r.Part->DecodedBody.Data();
  }
  EXPECT_NE(html.find("See the forwarded mail."), std::string::npos);
  EXPECT_EQ(saved["notes.txt"], "hello");
  EXPECT_EQ(saved["winmail.dat"], outer);
  ASSERT_TRUE(saved.count("Quarterly figures.eml"));
  // The .eml reads as a message of its own.
  TMimeMess eml;
  eml.SourceLines.LoadFromText(saved["Quarterly figures.eml"]);
  eml.ParseMessage();
  EXPECT_EQ(eml.HeaderInfo->SubjectText, "Quarterly figures");
  TPartRouter inner(eml.RootPart.get());
  std::map<std::string, std::string> innerSaved;
  std::string plain;
  while (inner.Next(r)) {
    if (r.Route == TPartRoute::Save) innerSaved[r.SaveName] = r.Part->DecodedBody.Data();
    if (r.Route == TPartRoute::PlainPane) plain = r.Part->DecodedBody.Data();
  }
  EXPECT_EQ(plain, "Figures attached.");
  EXPECT_EQ(innerSaved["figures.csv"], "a,b\r\n1,2\r\n");
}
