// The search layer: reading a message's words, the query language, conversations, and the
// cached index of a store (built, searched, reopened, rebuilt, cancelled).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "search/fold.h"
#include "search/mailtext.h"
#include "search/query.h"
#include "search/searchindex.h"
#include "search/store.h"
#include "search/threads.h"

using namespace korvel;
namespace fs = std::filesystem;

namespace {

// mkdtemp fills in the X's inside the string's own buffer, so the pattern that goes in comes back
// as the path of a fresh directory.
std::string MakeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "korvel-search-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  return pattern;
}

// Opening truncates an existing file in place: a rewrite leaves the folder's own time as it was,
// while a new name changes it. The test of folder times below depends on this difference.
void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Builds one message with a blank line between headers and body. Extra headers must each end in
// their own newline, or that blank line is lost and the body runs into the headers. The recipient
// is the same for each message, which is why a search for to:team finds the whole mailbox.
std::string Message(const std::string& from, const std::string& subject, const std::string& date,
                    const std::string& body, const std::string& extraHeaders = "") {
  return "From: " + from + "\nTo: team@example.org\nSubject: " + subject + "\nDate: " + date +
         "\n" + extraHeaders + "\n" + body + "\n";
}

// Each message gets a separator line before it and an empty line after it. Body lines are not
// quoted here, so a caller that wants a body line beginning with "From " has to write it as ">From
// ", or it reads as a new message.
std::string Mbox(const std::vector<std::string>& messages) {
  std::string out;
  for (const std::string& m : messages) out += "From sender@example.org Mon Jan  1 00:00:00 2001\n" + m + "\n";
  return out;
}

// ---- message text -----------------------------------------------------------------------

TEST(SearchText, HtmlLosesTagsScriptsAndEntities) {
  // A tag turns into one space so that words on either side stay apart, and a script or style goes
  // with its content as one space. A comment leaves nothing, hence "xy". An unknown entity stays
  // as written, and a tag cut off by the end still gives its space: "unterminated " plus one makes
  // two.
  const struct {
    const char* Html;
    const char* Text;
  } cases[] = {
      {"<p>Caf&eacute; &amp; cr&#232;me</p>", " Café & crème "},
      {"a<script>var x='<b>';</script>b", "a b"},
      {"a<STYLE>p{}</style >b", "a b"},
      {"x<!-- hidden <b> -->y", "xy"},
      {"&#x41;&#66;&unknown;", "AB&unknown;"},
      {"unterminated <b", "unterminated  "},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlToText(c.Html), c.Text) << c.Html;
}

TEST(SearchText, MessageIdsInBrackets) {
  EXPECT_EQ(MessageIds("<a@x> <b@y>\t<c@z>"), (std::vector<std::string>{"a@x", "b@y", "c@z"}));
  // An id without its closing bracket is dropped, not taken up to the end of the text; empty
  // brackets give no empty id, which would otherwise link unrelated messages.
  EXPECT_EQ(MessageIds("junk <a@x"), std::vector<std::string>{});
  EXPECT_EQ(MessageIds("<> <a@x>"), std::vector<std::string>{"a@x"});
}

TEST(SearchText, ReadsHeaderBodyAndAttachmentNames) {
  // One message with a different encoding at each step: encoded words in two character sets, a
  // quoted-printable Latin-1 part, an HTML part with entities and a base64 attachment. All the
  // results are expected in UTF-8.
  const std::string bytes =
      "From: =?utf-8?q?Ren=C3=A9e?= <renee@example.org>\n"
      "To: a@example.org, b@example.org\nCc: c@example.org\n"
      "Subject: =?koi8-r?b?8NLJ18XU?=\n"
      "Date: Tue, 2 Jan 2024 10:00:00 +0000\n"
      "Message-ID: <m2@example.org>\n"
      "References: <m0@example.org> <m1@example.org>\n"
      "In-Reply-To: <m1@example.org>\n"
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
      "--b\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: "
      "quoted-printable\n\nna=EFve caf=E9\n"
      "--b\nContent-Type: text/html; charset=utf-8\n\n<p>Gr&uuml;&szlig;e</p>\n"
      "--b\nContent-Type: application/pdf; name=\"report.pdf\"\n"
      "Content-Transfer-Encoding: base64\n\nJVBERi0=\n--b--\n";
  TMessageSummary s;
  TMessageText t;
  ReadMessageText(bytes, s, &t);
  EXPECT_EQ(s.From, "Renée <renee@example.org>");
  EXPECT_EQ(s.Subject, "Привет");
  // Cc addresses are joined to those of To, so one field answers for all recipients.
  EXPECT_EQ(s.To, "a@example.org, b@example.org, c@example.org");
  EXPECT_EQ(s.MessageId, "m2@example.org");
  // The id in In-Reply-To already ends the References and is listed once, not twice.
  EXPECT_EQ(s.References, (std::vector<std::string>{"m0@example.org", "m1@example.org"}));
  // 10:00 UTC on 2 January 2024: 1704067200 for the start of the year, plus 86400 for a day and
  // 36000 for ten hours.
  EXPECT_EQ(s.Date, 1704189600);
  EXPECT_TRUE(s.HasAttachments);
  // Both text parts land in the same body, the HTML one after its tags and entities are resolved.
  EXPECT_NE(t.Body.find("naïve café"), std::string::npos) << t.Body;
  EXPECT_NE(t.Body.find("Grüße"), std::string::npos) << t.Body;
  EXPECT_EQ(t.Attachments, "report.pdf\n");
}

TEST(SearchText, InReplyToEndsTheReferences) {
  TMessageSummary s;
  // The null third argument asks for the summary alone. In-Reply-To stands first in the header,
  // yet its id must come last, since the threading takes the last reference as the parent.
  ReadMessageText("In-Reply-To: <p@x>\nReferences: <r@x>\n\nbody\n", s, nullptr);
  EXPECT_EQ(s.References, (std::vector<std::string>{"r@x", "p@x"}));
}

TEST(SearchText, UnquoteFromTakesOneQuoteOff) {
  // One ">" comes off where a run of them is followed by "From " with its blank, so ">>From b"
  // becomes ">From b". With a space after the ">", or without the blank after "From" as at the end
  // here, the line is left alone.
  EXPECT_EQ(UnquoteFrom(">From a\n>>From b\n> From c\nFrom d\n>From"),
            "From a\n>From b\n> From c\nFrom d\n>From");
}

// ---- query language ---------------------------------------------------------------------

TEST(SearchQuery, Language) {
  // Words are put in quotes so that NEAR, OR and AND in a query are searched for as words and do
  // not act as operators. A quote inside a word is doubled, the star of a prefix search stands
  // outside the quotes, and tokens without a letter or digit such as "-" and "&" drop out. A field
  // prefix is read in either case.
  const struct {
    const char* Text;
    const char* Match;
  } cases[] = {
      {"hello world", "\"hello\" AND \"world\""},
      {"\"a phrase\" word", "\"a phrase\" AND \"word\""},
      {"from:barry", "sender : \"barry\""},
      {"FROM:\"Barry Warsaw\"", "sender : \"Barry Warsaw\""},
      {"to:team subject:report", "recipients : \"team\" AND subject : \"report\""},
      {"attachment:report.pdf", "attachments : \"report.pdf\""},
      {"quo\"te", "\"quo\"\"te\""},
      {"NEAR OR AND", "\"NEAR\" AND \"OR\" AND \"AND\""},
      {"comp*", "\"comp\" *"},
      {"- & word", "\"word\""},
      {"привет", "\"привет\""},
  };
  for (const auto& c : cases) {
    const TSearchQuery q = ParseSearchQuery(c.Text);
    EXPECT_EQ(q.Match, c.Match) << c.Text;
    EXPECT_EQ(q.Error, "") << c.Text;
    EXPECT_FALSE(q.HasDates()) << c.Text;
  }
}

TEST(SearchQuery, Dates) {
  // Fixes the zone, so the expected seconds do not depend on where the test runs.
  setenv("TZ", "UTC", 1);
  TSearchQuery q = ParseSearchQuery("after:2020-01-02 before:2021");
  // A date stands for the start of its day: 1577836800 for 1 January 2020 plus 86400. A bare year
  // stands for its first day, so before:2021 ends at 1609459200.
  EXPECT_EQ(q.After, 1577923200);
  EXPECT_EQ(q.Before, 1609459200);
  // Dates are no part of the match expression. A query made of dates alone therefore has an empty
  // Match and is still not Empty, so callers must not judge a query by Match alone.
  EXPECT_EQ(q.Match, "");
  EXPECT_FALSE(q.Empty());
  q = ParseSearchQuery("before:yesterday");
  // A date that cannot be read is reported as an error, not searched for as a word; a blank query
  // and a thirteenth month get an error too.
  EXPECT_NE(q.Error, "");
  EXPECT_NE(ParseSearchQuery("  ").Error, "");
  EXPECT_NE(ParseSearchQuery("before:2020-13-01").Error, "");
}

// ---- conversations ----------------------------------------------------------------------

TMessageSummary Msg(const std::string& id, std::vector<std::string> refs, const std::string& subject) {
  // References run from the oldest to the direct parent, as ReadMessageText delivers them. The
  // date and the other fields keep their defaults.
  TMessageSummary m;
  m.MessageId = id;
  m.References = std::move(refs);
  m.Subject = subject;
  return m;
}

TEST(SearchThreads, BaseSubject) {
  // Reply and forward marks come off repeatedly, also behind a list tag, with a count in brackets,
  // in the German form or as a trailing "(fwd)". Each of them sets the reply flag. "Rex:" merely
  // begins like a mark and stays.
  const struct {
    const char* In;
    const char* Out;
    bool Reply;
  } cases[] = {
      {"Hello", "Hello", false},        {"Re: Hello", "Hello", true},
      {"RE: Fwd: Hello", "Hello", true}, {"[list] Re: Hello", "Hello", true},
      {"Re[2]: Hello", "Hello", true},   {"AW: Hello (fwd)", "Hello", true},
      {"Rex: Hello", "Rex: Hello", false}, {"  ", "", false},
  };
  for (const auto& c : cases) {
    // Reset for each case, so that a true from the case before cannot pass for this one's result.
    bool reply = false;
    EXPECT_EQ(BaseSubject(c.In, &reply), c.Out) << c.In;
    EXPECT_EQ(reply, c.Reply) << c.In;
  }
}

TEST(SearchThreads, LinksRepliesAndGroupsSubjects) {
  // The numbers in the remarks are positions in this vector. ThreadMessages speaks in the same
  // positions: Parent holds the message answered or kNoMessage, and Thread the first message of
  // the conversation.
  const std::vector<TMessageSummary> m = {
      Msg("a", {}, "Plans"),                          // 0
      Msg("b", {"a"}, "Re: Plans"),                   // 1 answers 0
      Msg("c", {"a", "b"}, "Re: Plans"),              // 2 answers 1
      Msg("d", {"missing", "x"}, "Lunch"),            // 3 parent unknown
      Msg("e", {"missing"}, "Lunch"),                 // 4 sibling of 3 under a missing top
      Msg("f", {}, "Other"),                          // 5 alone
      Msg("g", {}, "Re: Other"),                      // 6 joins 5 by subject
      Msg("a", {}, "Plans"),                          // 7 repeated id: not merged into 0
      Msg("", {}, ""),                                // 8 nothing to go by
  };
  const TThreadLinks t = ThreadMessages(m);
  EXPECT_EQ(t.Parent[0], kNoMessage);
  EXPECT_EQ(t.Parent[1], 0u);
  EXPECT_EQ(t.Parent[2], 1u);
  EXPECT_EQ(t.Thread[1], 0u);
  EXPECT_EQ(t.Thread[2], 0u);
  // Neither reference of message 3 is in the list, so it has no parent to show. It still shares
  // the unknown id "missing" with message 4, which puts both into one conversation named after 3,
  // the earlier one.
  EXPECT_EQ(t.Parent[3], kNoMessage);
  EXPECT_EQ(t.Parent[4], kNoMessage);
  EXPECT_EQ(t.Thread[3], 3u);
  EXPECT_EQ(t.Thread[4], 3u);
  EXPECT_EQ(t.Thread[5], 5u);
  EXPECT_EQ(t.Thread[6], 5u);
  // A subject alone makes a parent here because message 6 is marked as a reply. Message 7 below
  // has no such mark: it joins the conversation of "Plans" but stays without a parent.
  EXPECT_EQ(t.Parent[6], 5u);
  EXPECT_EQ(t.Thread[7], 0u);  // same subject as the first conversation
  EXPECT_EQ(t.Parent[7], kNoMessage);
  // An empty subject is no ground for grouping, so the message forms a conversation of its own.
  EXPECT_EQ(t.Thread[8], 8u);
}

TEST(SearchThreads, LoopsAndLongChainsEnd) {
  // Each message names the other as its parent. One of the two links has to be refused or a walk
  // up the parents would not end, but both stay in one conversation. The subjects differ, so the
  // references alone can have joined them.
  std::vector<TMessageSummary> m = {Msg("a", {"b"}, "x"), Msg("b", {"a"}, "y")};
  TThreadLinks t = ThreadMessages(m);
  EXPECT_EQ(t.Thread[0], t.Thread[1]);
  EXPECT_TRUE(t.Parent[0] == kNoMessage || t.Parent[1] == kNoMessage);
  // Chains of replies, each naming only its parent: a deep real one stays whole; a
  // hostile one ends (its deepest links refused) instead of taking quadratic time.
  for (const int length : {3000, 50000}) {
    m.clear();
    // Message i refers to i - 1 and has a subject of its own, so nothing but the chain of
    // references can hold the conversation together.
    for (int i = 0; i < length; ++i)
      m.push_back(Msg("m" + std::to_string(i),
                      i ? std::vector<std::string>{"m" + std::to_string(i - 1)}
                        : std::vector<std::string>{},
                      "s" + std::to_string(i)));
    t = ThreadMessages(m);
    EXPECT_EQ(t.Parent[1], 0u);
    // At 3000 the last message must still reach message 0, with 2998 as its parent. At 50000 the
    // check covers the first link, as where the chain breaks is left open.
    if (length == 3000) {
      EXPECT_EQ(t.Thread[length - 1], 0u);
      EXPECT_EQ(t.Parent[length - 1], static_cast<std::uint32_t>(length - 2));
    }
  }
}

// ---- the index --------------------------------------------------------------------------

class SearchIndex : public ::testing::Test {
 protected:
  // Lays out the mailbox most tests share. Message 0 has accented words, message 1 answers it and
  // brings Greek, Cyrillic and a quoted "From " line, and message 2 carries an attachment. Their
  // dates are a day apart, so the order of the hits and the date limits can be checked.
  void SetUp() override {
    dir_ = MakeTempDir();
    // The cache directory is named but not created: Build has to do that.
    cache_ = dir_ + "/cache";
    // The mailbox is alone in its folder, so a file written beside it would show up in a count of
    // the entries.
    mbox_ = dir_ + "/mail/inbox";
    fs::create_directories(dir_ + "/mail");
    WriteFile(mbox_,
              Mbox({Message("Alice <alice@example.org>", "Café plans", "Mon, 1 Jan 2024 10:00:00 +0000",
                            "Let us meet at the crème brûlée place.", "Message-ID: <1@x>\n"),
                    Message("Bob <bob@example.org>", "Re: Café plans", "Tue, 2 Jan 2024 10:00:00 +0000",
                            "ΕΛΛΗΝΙΚΆ and ПРИВЕТ, a pentagon.\n>From the archive",
                            "Message-ID: <2@x>\nIn-Reply-To: <1@x>\n"),
                    Message("Carol <carol@example.org>", "Budget", "Wed, 3 Jan 2024 10:00:00 +0000",
                            "--q\nContent-Type: text/plain\n\nNumbers attached.\n--q\n"
                            "Content-Type: application/octet-stream; name=figures-2024.xlsx\n\nxx\n--q--",
                            "Message-ID: <3@x>\nMIME-Version: 1.0\n"
                            "Content-Type: multipart/mixed; boundary=q\n")}));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Parses and runs a query in one step and returns message numbers, newest first. An error fails
  // the test but does not stop it, so a table of queries runs to its end.
  std::vector<std::uint32_t> Find(TSearchIndex& index, const std::string& text) {
    std::string error;
    std::vector<std::uint32_t> hits = index.Search(ParseSearchQuery(text), error);
    EXPECT_EQ(error, "") << text;
    return hits;
  }

  std::string dir_, cache_, mbox_;
};

TEST(SearchFold, CaseAndAccents) {
  // Both sides of a comparison are folded alike: case and accents go, "ß" becomes "ss" and "ё"
  // becomes "е". A separate combining accent is removed as well. Bytes that are not UTF-8 and
  // scripts without case pass through unchanged.
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"Crème BRÛLÉE", "creme brulee"}, {"Łódź Straße", "lodz strasse"},
      {"ΕΛΛΗΝΙΚΆ ελληνικά", "ελληνικα ελληνικα"}, {"ΠΡΙΒΕΤ Ёж", "πριβετ еж"},
      {"ПРИВЕТ", "привет"}, {"e\xcc\x81", "e"}, {"\xff\xc3", "\xff\xc3"},
      {"日本", "日本"},
  };
  for (const auto& c : cases) EXPECT_EQ(FoldForMatch(c.In), c.Out) << c.In;
  std::string g = "ΆΈΉΊΌΎΏΐάέήίΰϊϋόύώ x";
  // Works on the string in place and takes off accents and diaereses but keeps the case: "Ά"
  // becomes "Α", not "α".
  FoldGreekAccents(g);
  EXPECT_EQ(g, "ΑΕΗΙΟΥΩιαεηιυιυουω x");
}

TEST_F(SearchIndex, BuildsAndFinds) {
  TSearchIndex index;
  // Nothing has been built yet, and a missing cache is an ordinary false, not an exception.
  EXPECT_FALSE(index.OpenCached(mbox_, cache_));
  std::vector<std::uint32_t> seen;
  TBuildHooks hooks;
  // The hook gets each message's number as the build comes to it; the numbers must match the
  // positions in Messages().
  hooks.Message = [&](std::uint32_t i, const TMessageSummary&) { seen.push_back(i); };
  ASSERT_TRUE(index.Build(mbox_, cache_, hooks));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 1, 2}));
  ASSERT_EQ(index.Messages().size(), 3u);
  EXPECT_EQ(index.Messages()[2].Subject, "Budget");
  EXPECT_TRUE(index.Messages()[2].HasAttachments);
  // Several terms must all match, so from:carol with cafe finds nothing although each has hits of
  // its own. A phrase also needs its words in order. The after limit includes its day and the
  // before limit excludes it: for 2024-01-02 the mail of that morning is in the first and not in
  // the second.
  const struct {
    const char* Query;
    std::vector<std::uint32_t> Hits;
  } cases[] = {
      {"cafe", {1, 0}},                 // accents and case ignored, newest first
      {"CRÈME brulee", {0}},
      {"ελληνικα", {1}},                // Greek without its accent
      {"привет", {1}},                  // Cyrillic in either case
      {"pentagon", {1}},
      {"\"cafe plans\"", {1, 0}},
      {"\"plans cafe\"", {}},
      {"from:bob", {1}},
      {"from:carol cafe", {}},
      {"to:team", {2, 1, 0}},
      {"subject:budget", {2}},
      {"attachment:figures-2024.xlsx", {2}},
      {"attachment:figures", {2}},
      {"numbers", {2}},
      {"after:2024-01-02", {2, 1}},
      {"before:2024-01-02", {0}},
      {"cafe after:2024-01-02", {1}},
      {"archive", {1}},
  };
  // Must come before the queries are parsed, since the date limits are worked out there. With days
  // read in a zone 12 hours behind UTC, 2 January would begin at 12:00 UTC and message 1, sent at
  // 10:00, would miss its own day.
  setenv("TZ", "UTC", 1);
  for (const auto& c : cases) EXPECT_EQ(Find(index, c.Query), c.Hits) << c.Query;
  EXPECT_EQ(index.Threads().Thread[1], 0u);
  EXPECT_EQ(index.Threads().Parent[1], 0u);
  EXPECT_EQ(index.Threads().Thread[2], 2u);
}

// An archive's messages are no byte ranges of its file: they come from the source,
// numbered, while the file still keys the cache.
TEST_F(SearchIndex, MessagesFromASource) {
  // The content of this file is not read as mail. The messages come from the source below, and the
  // file serves to tell whether the cache still fits.
  const std::string archive = dir_ + "/mail/archive.pst";
  WriteFile(archive, "!BDN and what the archive holds");
  const std::vector<std::string> messages = {
      "From: Ann <ann@example.org>\nSubject: First\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\nNothing much.\n",
      "",  // unreadable
      "From: Bob <bob@example.org>\nSubject: Third\nDate: Wed, 3 Jan 2024 10:00:00 +0000\n\nA pentagon.\n"};
  TMessageSource source;
  source.Count = static_cast<std::uint32_t>(messages.size());
  // Throws for the empty message 1, as a reader does that cannot decode one item. The build has to
  // carry on with the next.
  source.Read = [&](std::uint32_t i) {
    if (messages[i].empty()) throw std::runtime_error("message unreadable");
    return messages[i];
  };
  TBuildHooks hooks;
  hooks.Source = &source;
  std::vector<std::string> warnings;
  hooks.Warning = [&](const std::string& w) { warnings.push_back(w); };
  std::uint64_t done = 0, total = 0;
  hooks.Progress = [&](std::uint64_t d, std::uint64_t t) { done = d, total = t; };
  {
    TSearchIndex index;
    ASSERT_TRUE(index.Build(archive, cache_, hooks));
    ASSERT_EQ(index.Messages().size(), 3u);
    // With a source the place of a message is its number: File is 0 and Offset is 0, 1, 2 instead
    // of a byte position. The unreadable message keeps its entry with length 0, so the numbers
    // after it do not shift.
    for (std::uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(index.Messages()[i].File, 0u);
      EXPECT_EQ(index.Messages()[i].Offset, i);
      EXPECT_EQ(index.Messages()[i].Length, messages[i].size());
    }
    EXPECT_EQ(index.Messages()[2].Subject, "Third");
    ASSERT_EQ(warnings.size(), 1u);
    // The warning carries both the number of the message and the text of the exception.
    EXPECT_NE(warnings[0].find("message 1: message unreadable"), std::string::npos) << warnings[0];
    // Progress counts messages here, with the unreadable one included; otherwise the count would
    // stop at 2 of 3.
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(Find(index, "pentagon"), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(Find(index, "from:ann"), (std::vector<std::uint32_t>{0}));
  }
  // Reopening needs no source: summaries, numbers and searchable text all come out of the cache.
  TSearchIndex reopened;
  ASSERT_TRUE(reopened.OpenCached(archive, cache_));
  ASSERT_EQ(reopened.Messages().size(), 3u);
  EXPECT_EQ(reopened.Messages()[2].Offset, 2u);
  EXPECT_EQ(Find(reopened, "pentagon"), (std::vector<std::uint32_t>{2}));
}

TEST_F(SearchIndex, CachedBesideNothingAndReopened) {
  {
    TSearchIndex index;
    ASSERT_TRUE(index.Build(mbox_, cache_));
    EXPECT_TRUE(index.IndexFile().starts_with(cache_ + "/"));
  }
  // Nothing was written beside the user's mail.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/mail"), fs::directory_iterator()), 1);
  struct stat st {};
  ASSERT_EQ(::stat((cache_ + "/search").c_str(), &st), 0);
  // The index holds the text of private mail, so group and others get no permission at all on its
  // directory.
  EXPECT_EQ(st.st_mode & 077, 0u);
  TSearchIndex again;
  ASSERT_TRUE(again.OpenCached(mbox_, cache_));
  EXPECT_EQ(again.Messages().size(), 3u);
  EXPECT_EQ(again.Messages()[1].From, "Bob <bob@example.org>");
  EXPECT_EQ(Find(again, "pentagon"), std::vector<std::uint32_t>{1});
  // A changed file is not taken for the indexed one.
  WriteFile(mbox_, Mbox({Message("Dan <dan@example.org>", "New", "Thu, 4 Jan 2024 10:00:00 +0000", "fresh")}));
  TSearchIndex changed;
  EXPECT_FALSE(changed.OpenCached(mbox_, cache_));
  ASSERT_TRUE(changed.Build(mbox_, cache_));
  EXPECT_EQ(changed.Messages().size(), 1u);
  // The new index replaces the old one: words of the former messages must not be found any more.
  EXPECT_EQ(Find(changed, "pentagon"), std::vector<std::uint32_t>{});
}

TEST_F(SearchIndex, CancelledBuildLeavesNothing) {
  std::atomic<bool> cancel{false};
  TBuildHooks hooks;
  hooks.Cancel = &cancel;
  // Sets the flag from inside the build, at its first message, so the cancel arrives while the
  // index is half written.
  hooks.Message = [&](std::uint32_t, const TMessageSummary&) { cancel = true; };
  TSearchIndex index;
  // A cancelled build returns false instead of throwing.
  EXPECT_FALSE(index.Build(mbox_, cache_, hooks));
  // Directories may stay behind, files may not: a partial index could be taken for a whole one at
  // the next start.
  for (const auto& e : fs::recursive_directory_iterator(cache_))
    EXPECT_FALSE(e.is_regular_file()) << e.path();
  EXPECT_FALSE(TSearchIndex().OpenCached(mbox_, cache_));
}

TEST_F(SearchIndex, DamagedIndexIsBuiltAnew) {
  {
    TSearchIndex index;
    ASSERT_TRUE(index.Build(mbox_, cache_));
    WriteFile(index.IndexFile(), "not a database at all");
  }
  TSearchIndex index;
  // A file that is no index is refused with false, and the same object can then build over it.
  EXPECT_FALSE(index.OpenCached(mbox_, cache_));
  ASSERT_TRUE(index.Build(mbox_, cache_));
  EXPECT_EQ(index.Messages().size(), 3u);
}

TEST(SearchStore, MaildirMessagesAreToldByTheirFolder) {
  // What counts is the folder directly above the file, which must be called exactly "cur" or
  // "new". "recur" and "xcur" do not qualify, nor does a file that is itself named "cur", nor mail
  // still being delivered in "tmp".
  const struct {
    const char* Path;
    bool Maildir;
  } cases[] = {
      {"/m/Maildir/cur/1:2,S", true}, {"/m/Maildir/new/17", true}, {"cur/x", true},
      {"/cur/x", true},   {"/m/Maildir/tmp/17", false}, {"/m/xcur/17", false},
      {"/m/cur", false},  {"x", false}, {"/m/inbox.mbox", false}, {"/m/recur/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsMaildirMessage(c.Path), c.Maildir) << c.Path;
}

TEST_F(SearchIndex, FolderOfFilesAndMaildir) {
  // Mixes what a folder may hold: a single message file, a Maildir, an mbox of three messages, and
  // two entries that must be passed over, the unfinished delivery in tmp and the text file.
  const std::string root = dir_ + "/folder";
  fs::create_directories(root + "/md/cur");
  fs::create_directories(root + "/md/new");
  fs::create_directories(root + "/md/tmp");
  WriteFile(root + "/one.eml", Message("a@x", "First", "Mon, 1 Jan 2024 10:00:00 +0000", "alpha"));
  WriteFile(root + "/md/cur/1:2,S", Message("b@x", "Second", "Tue, 2 Jan 2024 10:00:00 +0000", "beta"));
  WriteFile(root + "/md/new/2", Message("c@x", "Third", "Wed, 3 Jan 2024 10:00:00 +0000", "gamma"));
  WriteFile(root + "/md/tmp/3", Message("d@x", "Partial", "Wed, 3 Jan 2024 10:00:00 +0000", "delta"));
  WriteFile(root + "/notes.txt", "not mail");
  fs::copy_file(mbox_, root + "/archive.mbox");
  // The files' messages are listed as the build comes to each file: numbered in path
  // order all the same, every byte counted.
  std::vector<std::uint32_t> order, fileOf;
  std::uint64_t done = 0, total = 0;
  TBuildHooks hooks;
  hooks.Message = [&](std::uint32_t i, const TMessageSummary& m) {
    order.push_back(i);
    fileOf.push_back(m.File);
  };
  hooks.Progress = [&](std::uint64_t d, std::uint64_t t) { done = d, total = t; };
  TSearchIndex index;
  ASSERT_TRUE(index.Build(root, cache_, hooks));
  // archive.mbox, the files in cur and new, and one.eml. They hold 3 + 1 + 1 + 1 = 6 messages.
  EXPECT_EQ(index.Files().size(), 4u);
  EXPECT_EQ(index.Messages().size(), 6u);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(fileOf, (std::vector<std::uint32_t>{0, 0, 0, 1, 2, 3}));  // archive.mbox first
  // The total must leave out the files that were passed over, or the progress would never reach
  // its end.
  EXPECT_EQ(done, total);
  EXPECT_GT(total, 0u);
  EXPECT_EQ(Find(index, "beta").size(), 1u);
  EXPECT_EQ(Find(index, "delta").size(), 0u);
  EXPECT_EQ(Find(index, "pentagon").size(), 1u);
  // A new file in the folder makes the cache out of date.
  EXPECT_TRUE(TSearchIndex().OpenCached(root, cache_));
  WriteFile(root + "/two.eml", Message("e@x", "Fourth", "Wed, 3 Jan 2024 10:00:00 +0000", "epsilon"));
  EXPECT_FALSE(TSearchIndex().OpenCached(root, cache_));
  // A file gone between the listing and its reading: a warning, the rest is read.
  std::vector<std::string> warnings;
  TBuildHooks gone;
  // The Files hook runs once the listing is made and before the files are read, which is the
  // moment at which a deletion has to be survived.
  gone.Files = [&](const std::vector<TStoreFile>&) { fs::remove(root + "/one.eml"); };
  gone.Warning = [&](const std::string& w) { warnings.push_back(w); };
  TSearchIndex again;
  ASSERT_TRUE(again.Build(root, cache_, gone));
  // With two.eml the listing comes to 3 + 1 + 1 + 1 + 1 = 7. The vanished one.eml is still
  // counted, so the numbering stays as listed.
  EXPECT_EQ(again.Messages().size(), 7u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("one.eml"), std::string::npos) << warnings[0];
  EXPECT_EQ(Find(again, "epsilon").size(), 1u);
}

// Reopening a folder looks at its folders' times and at the files that may change in
// place, not at every Maildir message. Each case starts from a folder indexed with its
// folders' times an hour old, unless it says otherwise.
TEST_F(SearchIndex, AFolderIsKnownUnchangedByItsFoldersTimes) {
  const std::string root = dir_ + "/times";
  // Builds the folder from nothing for each case, so that no change carries over into the next.
  auto make = [&] {
    fs::remove_all(root);
    fs::create_directories(root + "/md/cur");
    fs::create_directories(root + "/md/new");
    WriteFile(root + "/md/cur/1:2,S", Message("b@x", "Second", "Tue, 2 Jan 2024 10:00:00 +0000", "beta"));
    WriteFile(root + "/md/new/2", Message("c@x", "Third", "Wed, 3 Jan 2024 10:00:00 +0000", "gamma"));
    fs::copy_file(mbox_, root + "/archive.mbox");
  };
  // Sets back the times of the folders, not of the files. It has to run after make(), because each
  // file created there renews the time of its folder. The empty string stands for the root itself.
  auto age = [&] {
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* d : {"", "/md", "/md/cur", "/md/new"}) fs::last_write_time(root + d, old);
  };
  // The change is made after the index is built, and unchanged is the answer then expected of
  // OpenCached: true where the cache may be used as it is.
  struct TCase {
    const char* what;
    bool aged;
    std::function<void()> change;
    bool unchanged;
  };
  const TCase cases[] = {
      {"nothing", true, [] {}, true},
      // Mail programs never rewrite a Maildir message; the folders answer for it.
      {"a Maildir message rewritten in place", true,
       [&] { WriteFile(root + "/md/cur/1:2,S", Message("b@x", "Other", "Tue, 2 Jan 2024 10:00:00 +0000", "x")); },
       true},
      {"a message delivered", true,
       [&] { WriteFile(root + "/md/new/3", Message("d@x", "Fourth", "Wed, 3 Jan 2024 10:00:00 +0000", "d")); },
       false},
      {"a flag added", true, [&] { fs::rename(root + "/md/cur/1:2,S", root + "/md/cur/1:2,RS"); }, false},
      {"a message deleted", true, [&] { fs::remove(root + "/md/new/2"); }, false},
      {"the mbox appended to", true,
       [&] { std::ofstream(root + "/archive.mbox", std::ios::app) << "\nFrom x@y Mon Jan  1 00:00:00 2024\nSubject: more\n\nmore\n"; },
       false},
      {"a folder with a message added", true,
       [&] {
         // Creating "sub" changes the time of md, a folder already known, and that gives the new
         // subfolder away.
         fs::create_directories(root + "/md/sub/cur");
         WriteFile(root + "/md/sub/cur/9", Message("e@x", "Fifth", "Wed, 3 Jan 2024 10:00:00 +0000", "e"));
       },
       false},
      // Folders changed just before indexing are not trusted: a coarse clock may hide a
      // change in the same tick, so every file is looked at.
      {"a rewrite in a folder too new to trust", false,
       [&] { WriteFile(root + "/md/cur/1:2,S", Message("b@x", "Other", "Tue, 2 Jan 2024 10:00:00 +0000", "x")); },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    make();
    // Without this step the folders carry times from just before the build, and a folder time that
    // still matches proves nothing.
    if (c.aged) age();
    TSearchIndex built;
    ASSERT_TRUE(built.Build(root, cache_));
    ASSERT_EQ(built.Messages().size(), 5u);  // two in the Maildir, three in the mbox
    c.change();
    EXPECT_EQ(TSearchIndex().OpenCached(root, cache_), c.unchanged);
  }
}

TEST_F(SearchIndex, JunkAndTruncatedInputIsListed) {
  const std::string junk = dir_ + "/mail/junk";
  // The first message has bytes that form no header, and the second breaks off inside its subject
  // without a newline or a body. Each separator line must still yield an entry.
  std::string bytes = "From x\n\x01\x02\xff\xfe\n\nFrom y\nSubject: cut";
  // The zero bytes are added separately because a literal turned into a string ends at its first
  // zero.
  bytes += std::string(3, '\0');
  WriteFile(junk, bytes);
  TSearchIndex index;
  ASSERT_TRUE(index.Build(junk, cache_));
  EXPECT_EQ(index.Messages().size(), 2u);
  // Compares the first three characters, as what becomes of the zero bytes after them is left
  // open.
  EXPECT_EQ(index.Messages()[1].Subject.substr(0, 3), "cut");
  // Asks for 1000 bytes of a file that has 35: the read stops at the end of the file and returns
  // what is there.
  EXPECT_EQ(ReadMessageBytes(junk, {0, 0, 1000}).size(), bytes.size());
}

}  // namespace
