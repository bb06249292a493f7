// The message container and its header record: recognised header lines, unfolding,
// address lists, priorities, and a header class derived by a caller.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "mime/mimemess.h"

namespace korvel {
namespace {

// Adds one entry per argument, so an empty string between the braces becomes the blank line that
// ends a header, and empty braces give a list with no entries at all.
TLineList Lines(std::initializer_list<std::string_view> lines) {
  TLineList list;
  for (auto l : lines) list.Add(l);
  return list;
}

// Copies the entries into owned strings, so that a whole list can be compared with a Strings value
// in one check and a failure prints the contents of both sides.
std::vector<std::string> Entries(const TLineList& list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.Count(); ++i) out.emplace_back(list[i]);
  return out;
}

using Strings = std::vector<std::string>;

class MessHeaderTest : public ::testing::Test {
 protected:
  // Date lines are compared in UTC, so the zone is fixed before each test. TZ belongs to the whole
  // process and is not put back afterwards, and setenv is followed by tzset so that the C library
  // reads the new value. HeaderCharset is set because a new header starts in the system charset,
  // while the expected strings below are UTF-8 bytes.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    header.HeaderCharset = csUtf8;
  }
  TMessHeader header;
};

// Names match in any letter case, but the colon must follow the name directly, so "From :" is
// refused. "Tom: x" and "Ccc: x" begin with the letters of To and Cc and would pass if the colon
// were left out of the comparison. The return value tells the caller whether the line was taken;
// refused lines end up in OtherHeaders.
TEST_F(MessHeaderTest, RecognisesOnlyItsOwnNamesWithTheColonRightAfter) {
  struct TCase {
    const char* Line;
    bool Recognised;
  };
  const TCase cases[] = {
      {"From: a@b.c", true},          {"from:a@b.c", true},
      {"FROM: a@b.c", true},          {"From : a@b.c", false},
      {"Subject: s", true},           {"Organization: o", true},
      {"To: x@y", true},              {"Cc: x@y", true},
      {"Date: Mon, 1 Jan 2001 00:00:00 +0000", true},
      {"Reply-To: r@y", true},        {"Message-ID: <m@y>", true},
      {"X-Mailer: m", true},          {"Priority: urgent", true},
      {"X-Priority: 1", true},        {"X-MSMail-Priority: High", true},
      {"MIME-Version: 1.0", true},    {"Content-Type: text/plain", true},
      {"Content-Description: d", true}, {"Content-Disposition: inline", true},
      {"Content-ID: <i>", true},      {"Content-Transfer-Encoding: base64", true},
      {"Bcc: x@y", false},            {"Sender: x@y", false},
      {"Resent-From: x@y", false},    {"Received: from a by b", false},
      {"Return-Path: <x@y>", false},  {"Content-Length: 5", false},
      {"Tom: x", false},              {"Ccc: x", false},
      {"Content-Type : text/plain", false}, {"no colon at all", false},
  };
  for (const auto& c : cases) {
    // A new record for each line keeps a verdict from depending on the lines tried before it.
    TMessHeader h;
    EXPECT_EQ(h.ApplyHeaderLine(c.Line), c.Recognised) << c.Line;
  }
}

TEST_F(MessHeaderTest, FillsEveryFieldFromAHeader) {
  // The two Subject fields show that the later one replaces the earlier. Its continuation is
  // joined with one space, so "au" and "  lait" become "au lait". MIME-Version and Content-Type
  // are recognised and therefore stay out of OtherHeaders, while Received and Bcc go there
  // unfolded. The blank line stops the reading, so the last Subject changes nothing.
  header.DecodeHeaderLines(Lines({
      "Received: from a.example",
      "\tby b.example; Mon, 1 Jan 2001",
      "From: =?ISO-8859-1?Q?J=F6rg?= <joerg@example.org>",
      "Subject: first",
      "Subject: =?utf-8?Q?caf=C3=A9?= au",
      "  lait",
      "Organization: =?iso-8859-1?B?UuljaGVyY2hl?=",
      "Date: Tue, 21 Apr 2020 15:40:22 +0200",
      "Reply-To: =?utf-8?Q?R=C3=A9ponse?= <r@example.org>",
      "Message-ID:   <abc.123@example.org>  ",
      "X-Mailer: =?utf-8?Q?not_decoded?=",
      "MIME-Version: 1.0",
      "Content-Type: text/plain; charset=utf-8",
      "Bcc: hidden@example.org",
      "",
      "Subject: body text, not a header",
  }));
  EXPECT_EQ(header.FromText, "J\xC3\xB6rg <joerg@example.org>");
  EXPECT_EQ(header.SubjectText, "caf\xC3\xA9 au lait");
  // The literal is split in two because a hex escape takes as many hex digits as follow: written
  // in one piece, the "c" of "cherche" would be read as part of \xA9.
  EXPECT_EQ(header.OrganizationText, "R\xC3\xA9" "cherche");
  EXPECT_EQ(header.ReplyAddress, "R\xC3\xA9ponse <r@example.org>");
  // The blanks and the angle brackets around the identifier are removed, in contrast to PartId of
  // a MIME part, which keeps its brackets.
  EXPECT_EQ(header.MessageIdent, "abc.123@example.org");
  EXPECT_EQ(header.MailerName, "=?utf-8?Q?not_decoded?=");
  // 15:40:22 at +0200 is 13:40:22 UTC. The tolerance is there because the value is a
  // floating-point sum of a date and a time of day.
  EXPECT_NEAR(header.MessageDate, EncodeDate(2020, 4, 21) + EncodeTime(13, 40, 22, 0), 1e-6);
  EXPECT_EQ(Entries(header.OtherHeaders),
            (Strings{"Received: from a.example by b.example; Mon, 1 Jan 2001",
                     "Bcc: hidden@example.org"}));
  EXPECT_EQ(header.PriorityLevel, PriorityUnknown);
}

TEST_F(MessHeaderTest, SplitsToAndCcIntoAddressesBeforeDecoding) {
  // Commas split first and encoded words are decoded afterwards. The comma inside the quotes is no
  // separator, and the empty entries between ",," and after the last comma are dropped. A second
  // To field adds to the first instead of replacing it as Subject does, and the empty Cc neither
  // adds an entry nor clears those already there.
  header.DecodeHeaderLines(Lines({
      "To: a@x.org, \"Doe, John\" <j@x.org>,, c@x.org,",
      "Cc: =?utf-8?Q?Doe=2C_J?= <d@x.org>, =?utf-8?Q?J=C3=B6rg?= <jo@x.org>",
      "To: ,  last@x.org  ",
      "Cc:",
  }));
  EXPECT_EQ(Entries(header.Recipients),
            (Strings{"a@x.org", "\"Doe, John\" <j@x.org>", "c@x.org", "last@x.org"}));
  // The comma that decoding brings in splits nothing.
  EXPECT_EQ(Entries(header.CopyRecipients),
            (Strings{"Doe, J <d@x.org>", "J\xC3\xB6rg <jo@x.org>"}));
}

TEST_F(MessHeaderTest, PriorityFromLineReadsNumbersAndWords) {
  struct TCase {
    const char* Line;
    TMessagePriority Expected;
  };
  // A number counts when a space or the end of the line follows it: "3 (Normal)" is 3, while "3x"
  // and "3" with a tab are unknown. 1 and 2 mean high, 3 normal, 4 and 5 low, and a value outside
  // 1 to 5 is unknown, including one too long for an integer. Words are compared without regard to
  // case, and text after the word, as in "Medium please", does no harm.
  const TCase cases[] = {
      {"X-Priority: 1 (Highest)", PriorityHigh},
      {"X-Priority: 2", PriorityHigh},
      {"X-Priority: 3 (Normal)", PriorityNormal},
      {"X-Priority: +3", PriorityNormal},
      {"X-Priority: 03", PriorityNormal},
      {"X-Priority: 4", PriorityLow},
      {"X-Priority:5", PriorityLow},
      {"X-Priority: 0", PriorityUnknown},
      {"X-Priority: 6", PriorityUnknown},
      {"X-Priority: -2", PriorityUnknown},
      {"X-Priority: 99999999999999999999", PriorityUnknown},
      {"X-Priority: 3x", PriorityUnknown},
      {"X-Priority: 3\t(Normal)", PriorityUnknown},
      {"Priority: urgent", PriorityHigh},
      {"X-MSMail-Priority: High", PriorityHigh},
      {"Importance: HIGHEST", PriorityHigh},
      {"Priority: normal", PriorityNormal},
      {"Priority: Medium please", PriorityNormal},
      {"Priority: low", PriorityLow},
      {"Priority: Lowest", PriorityLow},
      {"Priority: no-priority", PriorityLow},
      {"Priority: non-urgent", PriorityLow},
      {"Priority: bulk", PriorityUnknown},
      {"Priority:", PriorityUnknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TMessHeader::PriorityFromLine(c.Line), c.Expected) << c.Line;
}

TEST_F(MessHeaderTest, PriorityBeatsXPriorityBeatsMsMailWhateverTheOrder) {
  struct TCase {
    std::vector<const char*> Header;
    TMessagePriority Expected;
  };
  // A field of higher rank decides only when its value is known: "Priority: bulk" says nothing, so
  // "X-Priority: 5" gives low. Within one kind the later line replaces the earlier before the
  // kinds are compared, so "X-Priority: 9" wipes out the 1 and leaves the result unknown.
  const TCase cases[] = {
      {{"X-MSMail-Priority: High", "Priority: non-urgent"}, PriorityLow},
      {{"Priority: urgent", "X-Priority: 5", "X-MSMail-Priority: Low"}, PriorityHigh},
      {{"X-MSMail-Priority: Low", "X-Priority: 1"}, PriorityHigh},
      {{"Priority: bulk", "X-Priority: 5"}, PriorityLow},
      {{"X-MSMail-Priority: Normal"}, PriorityNormal},
      // The last line of a kind counts, even when it says nothing known.
      {{"X-Priority: 1", "X-Priority: 9"}, PriorityUnknown},
      {{}, PriorityUnknown},
  };
  for (const auto& c : cases) {
    TLineList lines;
    for (const char* l : c.Header) lines.Add(l);
    // The same header object serves all cases, so they also rely on DecodeHeaderLines forgetting
    // the previous priorities. If "X-Priority: 5" of the fourth case lingered, the fifth would
    // give low instead of normal.
    header.DecodeHeaderLines(lines);
    // The last case has no lines, and indexing its empty vector would be undefined, hence the test
    // before Header[0].
    EXPECT_EQ(header.PriorityLevel, c.Expected) << (c.Header.empty() ? "" : c.Header[0]);
  }
}

TEST_F(MessHeaderTest, HeaderEndsAtTheFirstEmptyLineOrAtTheEnd) {
  header.DecodeHeaderLines(Lines({"X-One: 1", "Subject: s"}));
  EXPECT_EQ(header.SubjectText, "s");
  EXPECT_EQ(Entries(header.OtherHeaders), (Strings{"X-One: 1"}));

  // A blank first line means an empty header: nothing after it is read, and the subject left by
  // the previous call is cleared too.
  header.DecodeHeaderLines(Lines({"", "Subject: s", "X-One: 1"}));
  EXPECT_EQ(header.SubjectText, "");
  EXPECT_TRUE(header.OtherHeaders.Empty());

  // A line that is no header line at all is kept like any unknown one.
  header.DecodeHeaderLines(Lines({"just text", "Subject: s", "", "X-After: 2"}));
  EXPECT_EQ(Entries(header.OtherHeaders), (Strings{"just text"}));
}

TEST_F(MessHeaderTest, DecodingAgainReplacesInsteadOfAdding) {
  // The list holds fields that append (To, Cc, unknown lines) beside ones that overwrite. The
  // appending ones need the reset at the start of decoding; without it the second run would leave
  // "a@x" twice in Recipients.
  const TLineList lines = Lines({"To: a@x", "Cc: b@x", "X-Other: 1", "Subject: s",
                                 "X-Priority: 1"});
  header.DecodeHeaderLines(lines);
  header.DecodeHeaderLines(lines);
  EXPECT_EQ(Entries(header.Recipients), (Strings{"a@x"}));
  EXPECT_EQ(Entries(header.CopyRecipients), (Strings{"b@x"}));
  EXPECT_EQ(Entries(header.OtherHeaders), (Strings{"X-Other: 1"}));

  // A second header without priorities does not inherit the first one's.
  header.DecodeHeaderLines(Lines({"Subject: t"}));
  EXPECT_EQ(header.PriorityLevel, PriorityUnknown);
  EXPECT_TRUE(header.Recipients.Empty());
}

TEST_F(MessHeaderTest, ResetEmptiesTheRecordButKeepsItsCharset) {
  header.DecodeHeaderLines(Lines({"From: f", "To: t", "Cc: c", "Subject: s",
                                  "Organization: o", "Reply-To: r", "Message-ID: <m>",
                                  "X-Mailer: x", "X-Other: 1", "Priority: urgent",
                                  "Date: Mon, 1 Jan 2001 00:00:00 +0000"}));
  // Reset clears what was read from a message but not HeaderCharset, which is a setting of the
  // caller. Code that sets the charset once can therefore reuse the record for further messages.
  header.Reset();
  // Joining the six texts lets one check cover them: the sum is empty only if each of them is, and
  // a failure shows what was left over.
  EXPECT_EQ(header.FromText + header.SubjectText + header.OrganizationText +
                header.ReplyAddress + header.MessageIdent + header.MailerName,
            "");
  EXPECT_TRUE(header.Recipients.Empty());
  EXPECT_TRUE(header.CopyRecipients.Empty());
  EXPECT_TRUE(header.OtherHeaders.Empty());
  EXPECT_EQ(header.MessageDate, 0);
  EXPECT_EQ(header.PriorityLevel, PriorityUnknown);
  EXPECT_EQ(header.HeaderCharset, csUtf8);
}

TEST(MessHeader, StartsEmptyInTheUsersCharset) {
  // Built outside the fixture on purpose, since SetUp would replace the charset that the
  // constructor chose.
  TMessHeader h;
  EXPECT_EQ(h.HeaderCharset, SystemCharset());
  EXPECT_EQ(h.MessageDate, 0);
  EXPECT_EQ(h.PriorityLevel, PriorityUnknown);
  EXPECT_TRUE(h.OtherHeaders.Empty());
}

// ---- a header class of the caller's own ----------------------------------------------

int liveCustomHeaders = 0;

// Extends the header through its two virtual methods and counts its living objects, so the tests
// can see both that the container calls the overrides and that it destroys the object it made.
class TCustomHeader : public TMessHeader {
 public:
  TCustomHeader() { ++liveCustomHeaders; }
  ~TCustomHeader() override { --liveCustomHeaders; }
  // rfind with start position 0 can match only at the beginning, so this is a prefix test, and a
  // case-sensitive one. The prefix is 9 characters long, and substr(9) keeps the blank after the
  // colon: "X-Ticket: 42" gives " 42". Returning true keeps the line out of OtherHeaders.
  bool ApplyHeaderLine(const std::string& line) override {
    if (line.rfind("X-Ticket:", 0) == 0) {
      Ticket = line.substr(9);
      return true;
    }
    // Lines the class does not know must go on to the base, which fills the standard fields. Its
    // result has to be passed back unchanged, because false is what sends a line to OtherHeaders.
    return TMessHeader::ApplyHeaderLine(line);
  }
  // The base clears its own fields only, so a derived class must call it and then clear what it
  // added. Otherwise a ticket would survive into a following message that has none.
  void Reset() override {
    TMessHeader::Reset();
    Ticket.clear();
    ++Resets;
  }
  std::string Ticket;
  int Resets = 0;
};

TEST(MimeMess, MakesOwnsAndReleasesADerivedHeader) {
  {
    // The factory runs during construction, so the header exists before there is anything to
    // parse. The enclosing block ends before the last check, so that the destructor of the
    // container has already run when the count is expected to be 0.
    TMimeMess mess(MakeHeaderFactory<TCustomHeader>());
    EXPECT_EQ(liveCustomHeaders, 1);
    // The container keeps ownership; this plain pointer is valid only until the block ends. The
    // dynamic_cast shows that the factory made the derived type rather than a plain header.
    auto* custom = dynamic_cast<TCustomHeader*>(mess.HeaderInfo.get());
    ASSERT_NE(custom, nullptr);
    mess.SourceLines = Lines({"X-Ticket: 42", "Subject: s", "X-Other: o", "", "body"});
    mess.ParseMessage();
    EXPECT_EQ(custom->Ticket, " 42");
    EXPECT_EQ(custom->SubjectText, "s");
    EXPECT_EQ(Entries(custom->OtherHeaders), (Strings{"X-Other: o"}));
    EXPECT_GE(custom->Resets, 1);  // through the virtual slot
  }
  EXPECT_EQ(liveCustomHeaders, 0);
}

TEST(MimeMess, DefaultConstructionMakesThePlainHeader) {
  TMimeMess mess;
  ASSERT_NE(mess.HeaderInfo, nullptr);
  ASSERT_NE(mess.RootPart, nullptr);
  EXPECT_EQ(dynamic_cast<TCustomHeader*>(mess.HeaderInfo.get()), nullptr);
  EXPECT_TRUE(mess.SourceLines.Empty());
}

// At namespace scope the array behind the list lives as long as the list itself, and the views
// point at string literals, so several tests can use it without copying.
const std::initializer_list<std::string_view> kTwoPartMessage = {
    "From: a@example.org",
    "Subject: two parts",
    "Content-Type: multipart/mixed; boundary=XYZ",
    "",
    "--XYZ",
    "Content-Type: text/plain",
    "",
    "first",
    "--XYZ",
    "Content-Type: text/html",
    "",
    "<p>second</p>",
    "--XYZ--",
};

TEST(MimeMess, ParsesHeaderAndPartTreeAndParsesAgainTheSame) {
  TMimeMess mess;
  mess.SourceLines = Lines(kTwoPartMessage);
  mess.ParseMessage();
  EXPECT_EQ(mess.HeaderInfo->SubjectText, "two parts");
  // The root part holds the whole message, header included.
  EXPECT_EQ(mess.RootPart->PartLines, mess.SourceLines);
  EXPECT_EQ(mess.RootPart->PrimaryKind, pkMultipart);
  ASSERT_EQ(mess.RootPart->SubPartCount(), 2);
  EXPECT_EQ(mess.RootPart->SubPart(1)->MediaSubtype, "HTML");

  // Parsing the same container twice must replace the result: parts that were appended would give
  // 4 instead of 2. SourceLines is input only and has to come out unchanged.
  mess.ParseMessage();
  EXPECT_EQ(mess.HeaderInfo->SubjectText, "two parts");
  EXPECT_TRUE(mess.HeaderInfo->OtherHeaders.Empty());
  ASSERT_EQ(mess.RootPart->SubPartCount(), 2);
  EXPECT_EQ(mess.RootPart->SubPart(0)->BodyLines, Lines({"first"}));
  EXPECT_EQ(mess.SourceLines, Lines(kTwoPartMessage));
}

TEST(MimeMess, EmptyMessageAndMessageWithoutHeader) {
  TMimeMess mess;
  // With no lines at all, parsing still gives the root a type. This is the default "text" in lower
  // case, whereas a type read from a header is stored in upper case.
  mess.ParseMessage();
  EXPECT_EQ(mess.HeaderInfo->FromText, "");
  EXPECT_EQ(mess.RootPart->MediaType, "text");
  EXPECT_EQ(mess.RootPart->SubPartCount(), 0);
  EXPECT_TRUE(mess.RootPart->BodyLines.Empty());

  // The blank first line ends the header at once, so a line that looks like a From field belongs
  // to the body.
  mess.SourceLines = Lines({"", "From: not a header", "text"});
  mess.ParseMessage();
  EXPECT_EQ(mess.HeaderInfo->FromText, "");
  EXPECT_TRUE(mess.HeaderInfo->OtherHeaders.Empty());
  EXPECT_EQ(mess.RootPart->BodyLines, Lines({"From: not a header", "text"}));
}

TEST(MimeMess, ResetEmptiesTheContainer) {
  TMimeMess mess;
  mess.HeaderInfo->HeaderCharset = csKoi8R;
  mess.SourceLines = Lines(kTwoPartMessage);
  mess.ParseMessage();
  mess.Reset();
  EXPECT_TRUE(mess.SourceLines.Empty());
  EXPECT_EQ(mess.HeaderInfo->SubjectText, "");
  EXPECT_EQ(mess.HeaderInfo->HeaderCharset, csKoi8R);
  EXPECT_EQ(mess.RootPart->SubPartCount(), 0);
  // The type is empty here, not "text": that default is filled in by parsing, and Reset takes the
  // root back to the state before it.
  EXPECT_EQ(mess.RootPart->MediaType, "");
}

}  // namespace
}  // namespace korvel
