// Mailboxes: how an mbox is split, what each pitfall gives, Maildirs and folders, shards
// and the saved index.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "mailbox/mailbox.h"
#include "mime/mimemess.h"
#include "mime/mimeparser.h"
#include "mime/mimepart.h"

namespace fs = std::filesystem;
using namespace korvel;

namespace {

// A directory made for one test and removed with all it holds when the test ends, also when an
// ASSERT returns early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the real name over the six X in place, so it needs a string it may change;
    // path_ is set only after the call succeeded.
    std::string tmpl = (fs::temp_directory_path() / "mailbox-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    // The overload with an error code is used because remove_all would otherwise throw on a
    // failure, and an exception leaving a destructor ends the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Makes the parent directories first, so tests can name deep paths at once. An existing file is
// replaced, and binary mode keeps CR, LF and NUL bytes as given, which the offset checks rely on.
// The stream closes on return, before a scan opens the file.
void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Gives all bytes unchanged; a file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What one scan gave, copied out so that it outlives the TMailbox; ScanPath sets all four members.
struct Scanned {
  std::vector<TMessageEntry> messages;
  std::vector<TMailboxWarning> warnings;
  TMailboxFormat format;
  bool readable;
};

// Scans a path from the start with a new TMailbox. The default range stands for the whole mailbox;
// the shard tests pass their own.
Scanned ScanPath(const std::string& path, TScanRange range = {}) {
  TMailbox box(path);
  Scanned s;
  s.format = box.Format();
  s.readable = box.Scan(
      [&](const TMessageEntry& e) {
        // Entries are copied because the callback is handed just a reference.
        s.messages.push_back(e);
        return true;
      },
      range);
  // Taken after Scan has returned, so that the warnings the scan itself adds are among them.
  s.warnings = box.Warnings();
  return s;
}

// Keeps the order in which the messages were given, so comparing two results also checks the
// order.
std::vector<std::uint64_t> Offsets(const std::vector<TMessageEntry>& m) {
  std::vector<std::uint64_t> o;
  for (const auto& e : m) o.push_back(e.Offset);
  return o;
}

// One line per warning, such as "@26 text". No warnings give an empty string, so comparing with ""
// both tests for none and prints the unexpected ones.
std::string AllWarnings(const std::vector<TMailboxWarning>& w) {
  std::string all;
  for (const auto& x : w) all += "@" + std::to_string(x.Offset) + " " + x.Text + "\n";
  return all;
}

// The three From_ lines have the same length, 44 bytes with the line end. The first splitting case
// depends on it: its third offset is twice the length of the first message, which holds because kB
// is as long as kA and "two" as long as "one".
const std::string kA = "From a@example.org Mon Jan  1 00:00:00 2024\n";
const std::string kB = "From b@example.org Tue Jan  2 00:00:00 2024\n";
const std::string kC = "From c@example.org Wed Jan  3 00:00:00 2024\n";

// The body must bring its own line end. The empty line that parts two messages of an mbox is not
// included; callers add it as "\n".
std::string Msg(const std::string& subject, const std::string& body = "body\n") {
  return "Subject: " + subject + "\nFrom: x@example.org\n\n" + body;
}

}  // namespace

// Each rule of splitting an mbox and each pitfall, as a small text: where the messages
// start, and what is warned of (at which offset).
TEST(Mailbox, SplittingRulesAndPitfalls) {
  const std::string cl = "Content-Length: ";
  // Expected offsets are computed as the length of the text that comes before a message, so a
  // changed case text carries its offsets along.
  const auto L = [](const std::string& s) { return static_cast<std::uint64_t>(s.size()); };
  // A well-formed From_ line and a header field, which would split if met while looking for lines.
  // It begins with a line end so that it can follow "body" directly: "body" + hidden is 4 + 52 =
  // 56 bytes, the Content-Length given in the cases where it must stay in the body. The case whose
  // length of 3 does not land expects it to split, with the subject "no".
  const std::string hidden = "\nFrom hidden@x Mon Jan  1 00:00:00 2024\nSubject: no\n";
  const struct {
    const char* what;
    std::string bytes;
    // Start of each From_ line, counted from the start of the file. Skipped bytes count too: two
    // junk lines of 13 bytes put the first message at 26, a byte-order mark puts it at 3.
    std::vector<std::uint64_t> offsets;
    // One per expected message, with "" for a message that has no Subject field.
    std::vector<std::string> subjects;
    std::string warned;        // empty: no warning at all
    // Compared only when warned is not empty. Warnings on a message carry the offset of its From_
    // line, those on bytes before the first From_ line carry 0.
    std::uint64_t warnedAt;
    // Applies to the last message alone: set when the file ends inside a line, right after a From_
    // line, or before the announced Content-Length is reached.
    bool lastTruncated;
  } cases[] = {
      {"three messages, LF", kA + Msg("one") + "\n" + kB + Msg("two") + "\n" + kC + Msg("three"),
       {0, L(kA + Msg("one") + "\n"), 2 * L(kA + Msg("one") + "\n")}, {"one", "two", "three"},
       "", 0, false},
      {"Takeout From_ line without a date",
       "From 1844347792267117879@xxx\n" + Msg("one") + "\nFrom 1844347792267117880@xxx\n" +
           Msg("two"),
       {0, L("From 1844347792267117879@xxx\n" + Msg("one") + "\n")}, {"one", "two"}, "no date",
       0, false},
      {"From in a body before a paragraph stays in the body",
       kA + Msg("one", "text\n\nFrom Russia with love\n\nmore\n") + "\n" + kB + Msg("two"),
       {0, L(kA + Msg("one", "text\n\nFrom Russia with love\n\nmore\n") + "\n")}, {"one", "two"},
       "", 0, false},
      {"From in a body before a header field splits",
       kA + Msg("one", "text\n\nFrom Russia with love\nYear: 1963\n"),
       {0, L(kA + Msg("one", "text\n\n"))}, {"one", ""}, "no date",
       L(kA + Msg("one", "text\n\n")), false},
      {"From_ line with no empty line before it splits when shaped so",
       kA + Msg("one") + kB + Msg("two"), {0, L(kA + Msg("one"))}, {"one", "two"}, "", 0, false},
      {"From line in a paragraph does not split",
       kA + Msg("one", "I got this\nFrom the shop: bread\n") + "\n" + kB + Msg("two"),
       {0, L(kA + Msg("one", "I got this\nFrom the shop: bread\n") + "\n")}, {"one", "two"}, "",
       0, false},
      {"Content-Length landing on the next From_ line",
       kA + "Subject: one\n" + cl + std::to_string(L("body" + hidden)) + "\n\nbody" + hidden + kB +
           Msg("two"),
       {0, L(kA + "Subject: one\n" + cl + std::to_string(L("body" + hidden)) + "\n\nbody" +
             hidden)},
       {"one", "two"}, "", 0, false},
      {"Content-Length landing on the empty line before the next From_ line",
       kA + "Subject: one\n" + cl + std::to_string(L("body" + hidden)) + "\n\nbody" + hidden +
           "\n" + kB + Msg("two"),
       {0, L(kA + "Subject: one\n" + cl + std::to_string(L("body" + hidden)) + "\n\nbody" +
             hidden + "\n")},
       {"one", "two"}, "", 0, false},
      {"Content-Length landing on the end of the file",
       kA + Msg("zero") + "\n" + kB + "Subject: one\n" + cl + std::to_string(L("body" + hidden)) +
           "\n\nbody" + hidden,
       {0, L(kA + Msg("zero") + "\n")}, {"zero", "one"}, "", 0, false},
      {"Content-Length that does not land is not followed",
       kA + "Subject: one\n" + cl + "3\n\nbody\n" + hidden.substr(1) + "\n" + kB + Msg("two"),
       {0, L(kA + "Subject: one\n" + cl + "3\n\nbody\n"),
        L(kA + "Subject: one\n" + cl + "3\n\nbody\n" + hidden.substr(1) + "\n")},
       {"one", "no", "two"}, "does not end at a From_ line", 0, false},
      {"Content-Length past the end of the file", kA + "Subject: one\n" + cl + "999\n\nbody\n",
       {0}, {"one"}, "runs past the end", 0, true},
      {"CR LF line ends",
       "From a@b Mon Jan  1 00:00:00 2024\r\nSubject: one\r\n\r\nbody\r\n\r\n"
       "From b@b Mon Jan  1 00:00:00 2024\r\nSubject: two\r\n\r\nbody\r\n",
       {0, L("From a@b Mon Jan  1 00:00:00 2024\r\nSubject: one\r\n\r\nbody\r\n\r\n")},
       {"one", "two"}, "", 0, false},
      {"CR alone ends lines",
       "From a@b Mon Jan  1 00:00:00 2024\rSubject: one\r\rbody\r\r"
       "From b@b Mon Jan  1 00:00:00 2024\rSubject: two\r\rbody\r",
       {0, L("From a@b Mon Jan  1 00:00:00 2024\rSubject: one\r\rbody\r\r")}, {"one", "two"}, "",
       0, false},
      {"junk before the first From_ line is reported", "garbage line\nmore garbage\n" + kA + Msg("one"),
       {26}, {"one"}, "26 bytes before the first From_ line", 0, false},
      {"byte-order mark before the first From_ line", "\xEF\xBB\xBF" + kA + Msg("one"), {3},
       {"one"}, "3 bytes before", 0, false},
      {"last message cut inside a line", kA + Msg("one") + "\n" + kB + "Subject: two\n\nbo",
       {0, L(kA + Msg("one") + "\n")}, {"one", "two"}, "ends inside", L(kA + Msg("one") + "\n"),
       true},
      {"From_ line followed by nothing", kA + Msg("one") + "\n" + kB, {0, L(kA + Msg("one") + "\n")},
       {"one", ""}, "followed by nothing", L(kA + Msg("one") + "\n"), true},
      {"obsolete header with spaces before the colon",
       kA + Msg("one") + "\n" + kB + "To    : Mary\nSubject : two\n\nbody\n",
       {0, L(kA + Msg("one") + "\n")}, {"one", "two"}, "", 0, false},
      {"NUL bytes are ordinary bytes",
       kA + Msg("one", std::string("a\0b\n", 4)) + "\n" + kB + Msg("two"),
       {0, L(kA + Msg("one", std::string("a\0b\n", 4)) + "\n")}, {"one", "two"}, "", 0, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same file is written anew for each case, so no case sees bytes of the one before.
    const fs::path file = dir.path() / "box";
    WriteFile(file, c.bytes);
    const Scanned s = ScanPath(file.string());
    // A failing ASSERT leaves the whole test, so the remaining cases are then not run; the EXPECT
    // checks let them go on.
    ASSERT_EQ(s.format, TMailboxFormat::Mbox);
    EXPECT_EQ(Offsets(s.messages), c.offsets);
    std::vector<std::string> subjects;
    for (const auto& m : s.messages) subjects.push_back(m.Subject);
    EXPECT_EQ(subjects, c.subjects);
    if (c.warned.empty()) {
      EXPECT_EQ(AllWarnings(s.warnings), "");
    } else {
      // Other warnings may stand beside the expected one, but a single warning must match in both
      // text and offset.
      bool found = false;
      for (const auto& w : s.warnings)
        found = found || (w.Text.find(c.warned) != std::string::npos && w.Offset == c.warnedAt);
      EXPECT_TRUE(found) << AllWarnings(s.warnings);
    }
    // back() below is undefined on an empty vector, so this must stop the test.
    ASSERT_FALSE(s.messages.empty());
    EXPECT_EQ(s.messages.back().Truncated, c.lastTruncated);
    // The messages tile the file from the first From_ line on.
    for (std::size_t i = 0; i + 1 < s.messages.size(); ++i)
      EXPECT_EQ(s.messages[i].Offset + s.messages[i].Length, s.messages[i + 1].Offset);
    // With the check above this leaves no gap and no overlap: the last message reaches to the end
    // of the file, even when it is cut short.
    EXPECT_EQ(s.messages.back().Offset + s.messages.back().Length, c.bytes.size());
    // Size counts the bytes MessageBytes gives, so it is smaller than Length, which also covers
    // the From_ line and the empty line before the next message.
    for (const auto& m : s.messages) EXPECT_EQ(MessageBytes(m).size(), m.Size);
  }
}

// One ">" is taken off a line that consists of one or more ">" directly followed by "From ":
// ">>From there" becomes ">From there". "> From" and "x>From" do not have that shape and stay.
TEST(Mailbox, MessageBytesLeaveOutTheFromLineAndUndoQuoting) {
  TempDir dir;
  const fs::path file = dir.path() / "box";
  WriteFile(file, kA + Msg("one", ">From here\n>>From there\n> From not\nx>From no\n") + "\n" + kB +
                      Msg("two", "last\n"));
  const Scanned s = ScanPath(file.string());
  ASSERT_EQ(s.messages.size(), 2u);
  // The expected text ends with the last body line, so the empty line before the next From_ line
  // is not part of the message.
  EXPECT_EQ(MessageBytes(s.messages[0]),
            Msg("one", "From here\n>From there\n> From not\nx>From no\n"));
  // The last message has no empty line after it, and nothing must be cut from its end.
  EXPECT_EQ(MessageBytes(s.messages[1]), Msg("two", "last\n"));
  // Both ways from an entry to a parsed message, LoadMessage and ParseEntry, must start at the
  // header; a From_ line left in front would show in the fields.
  TMimeMess mess;
  LoadMessage(s.messages[1], mess);
  EXPECT_EQ(mess.HeaderInfo->SubjectText, "two");
  TParserOptions options;
  options.OutputCharset = csUtf8;
  const auto parsed = ParseEntry(s.messages[0], options);
  EXPECT_EQ(parsed->HeaderInfo->SubjectText, "one");
  // The message has no Content-Type field, so the root part has no parts below it.
  EXPECT_EQ(parsed->RootPart->SubPartCount(), 0u);
}

// The list fields hold the header values nearly as written: folded lines are joined, but encoded
// words are left undecoded.
TEST(Mailbox, HeaderFieldsOfTheList) {
  TempDir dir;
  const fs::path file = dir.path() / "box";
  WriteFile(file, kA +
                      "Date: Mon, 1 Jan 2024 10:00:00 +0000\nFrom: Ann <ann@x>\nTo: bob@x,\n"
                      " carol@x\nSubject: =?UTF-8?Q?caf=C3=A9?=\nMessage-ID: <1@x>\n"
                      "In-Reply-To: <0@x>\nReferences: <a@x>\n\t<0@x>\n"
                      "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                      "Content-Type: application/pdf; name=a.pdf\n"
                      "Content-Disposition: attachment; filename=\"a.pdf\"\n\nJVBE\n--b--\n\n" +
                      kB + Msg("plain"));
  const Scanned s = ScanPath(file.string());
  ASSERT_EQ(s.messages.size(), 2u);
  const TMessageEntry& e = s.messages[0];
  // The From_ line is kept without its line end, 43 of the 44 bytes.
  EXPECT_EQ(e.FromLine, kA.substr(0, kA.size() - 1));
  EXPECT_EQ(e.Date, "Mon, 1 Jan 2024 10:00:00 +0000");
  EXPECT_EQ(e.From, "Ann <ann@x>");
  // Unfolding drops the line break and keeps the white space after it, so "bob@x,\n carol@x" is
  // joined by a single space.
  EXPECT_EQ(e.To, "bob@x, carol@x");
  EXPECT_EQ(e.Subject, "=?UTF-8?Q?caf=C3=A9?=");
  EXPECT_EQ(e.MessageId, "<1@x>");
  EXPECT_EQ(e.InReplyTo, "<0@x>");
  // The tab that began the folded line is kept, not turned into a space.
  EXPECT_EQ(e.References, "<a@x>\t<0@x>");
  EXPECT_TRUE(e.HasAttachments);
  EXPECT_FALSE(s.messages[1].HasAttachments);
  // Length less the 44 bytes of the From_ line and the one LF of the empty line before the next
  // message.
  EXPECT_EQ(e.Size, e.Length - kA.size() - 1);
}

// A file that starts with a From_ line but holds one whole message is read as before.
TEST(Mailbox, OneMessageWithAFromLineStaysAMessage) {
  TempDir dir;
  // The same bytes as a first mbox message, From_ line included, but nothing after it in the file.
  WriteFile(dir.path() / "one.eml", kA + Msg("one"));
  EXPECT_EQ(ScanPath((dir.path() / "one.eml").string()).format, TMailboxFormat::Message);
  WriteFile(dir.path() / "plain.eml", Msg("plain"));
  const Scanned s = ScanPath((dir.path() / "plain.eml").string());
  EXPECT_EQ(s.format, TMailboxFormat::Message);
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].Subject, "plain");
  // Without a From_ line the message begins with the first byte of the file.
  EXPECT_EQ(s.messages[0].Offset, 0u);
}

TEST(Mailbox, GMimeSubstringOffsets) {
  // The extra files lie beside the corpus directory. parent_path of a path that ends in a slash
  // removes just that slash, so the macro's form matters here.
  const fs::path dir = fs::path(KORVEL_CORPUS_DIR).parent_path() / "corpus-extra" / "mailbox";
  // Only this one file decides on skipping. If it is there and the list of expected offsets is
  // not, no pairs are read and the count check below fails.
  if (!fs::exists(dir / "gmime-substring.mbox")) GTEST_SKIP() << "no " << dir;
  // "message offsets: START, END" per message, END being where the next one starts.
  std::istringstream expected(ReadFile(dir / "gmime-substring.expected.txt"));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> want;
  for (std::string line; std::getline(expected, line);) {
    unsigned long long a, b;
    // Two numbers must be read for a line to count; other lines of the list are passed over.
    if (std::sscanf(line.c_str(), "message offsets: %llu, %llu", &a, &b) == 2) want.emplace_back(a, b);
  }
  ASSERT_EQ(want.size(), 3u);
  const Scanned s = ScanPath((dir / "gmime-substring.mbox").string());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
  // The end is worked out from Offset and Length, so equal pairs check the lengths as well as the
  // starts.
  for (const auto& m : s.messages) got.emplace_back(m.Offset, m.Offset + m.Length);
  EXPECT_EQ(got, want);
  // MimeKit's copy of the same file, and its file of unmunged From lines: a byte-order
  // mark first, and "From Russia with love" once before a paragraph (kept in the body),
  // once before "Year: 1963" (split, as Thunderbird does, with the From_ line reported).
  EXPECT_EQ(Offsets(ScanPath((dir / "mimekit-simple.mbox").string()).messages),
            (std::vector<std::uint64_t>{0, 526, 1029}));
  const Scanned unmunged = ScanPath((dir / "mimekit-unmunged.mbox").string());
  EXPECT_EQ(Offsets(unmunged.messages), (std::vector<std::uint64_t>{3, 245, 435}));
  EXPECT_NE(MessageBytes(unmunged.messages[0]).find("\nFrom Russia with love\n"),
            std::string::npos);
}

// Every shard count: the shards together give every message exactly once, in order.
TEST(Mailbox, ShardsTogetherGiveEveryMessageOnce) {
  TempDir dir;
  // A fixed seed gives the same mailbox on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string box;
  for (int i = 0; i < 60; ++i) {
    box += "From s" + std::to_string(i) + "@x Mon Jan  1 00:00:00 2024\n";
    std::string body(random() % 3000, 'x');
    // Breaks the body into lines of 60 characters, with line ends at 60, 121, 182 and so on.
    // Bodies run from 0 to 2999 bytes, so shard borders fall at many different places within
    // messages.
    for (std::size_t k = 60; k < body.size(); k += 61) body[k] = '\n';
    // Every seventh body holds a From line before a paragraph. A shard that begins near it must
    // reject it just as the whole scan does.
    if (i % 7 == 0) body += "\nFrom quoted in body\n\nmore\n";
    // Every fifth message has a Content-Length. The added 1 counts the line end after the body;
    // the second one is the empty line before the next From_ line. Messages 0 and 35 have both
    // this and the From line in the body.
    if (i % 5 == 0) {
      box += "Subject: " + std::to_string(i) + "\nContent-Length: " +
             std::to_string(body.size() + 1) + "\n\n" + body + "\n\n";
      continue;
    }
    box += Msg(std::to_string(i), body + "\n") + "\n";
  }
  WriteFile(dir.path() / "box", box);
  const Scanned whole = ScanPath((dir.path() / "box").string());
  // The whole scan is the measure for the shards, so it must first be right itself.
  ASSERT_EQ(whole.messages.size(), 60u);
  // 64 shards for 60 messages leave at least four shards without a message, which must work too.
  for (std::uint32_t n : {1u, 2u, 3u, 7u, 64u}) {
    std::vector<std::uint64_t> joined;
    std::vector<std::uint32_t> indexes;
    for (std::uint32_t k = 0; k < n; ++k) {
      TScanRange range;
      range.Shard = k;
      range.Shards = n;
      for (const auto& m : ScanPath((dir.path() / "box").string(), range).messages) {
        joined.push_back(m.Offset);
        indexes.push_back(m.Index);
      }
    }
    // Joined in shard order, a message lost at a border, given by two shards or out of order makes
    // the lists differ.
    EXPECT_EQ(joined, Offsets(whole.messages)) << n;
    // Index numbers a message within the whole mailbox, not within its shard.
    for (std::uint32_t i = 0; i < indexes.size(); ++i) EXPECT_EQ(indexes[i], i) << n;
  }
}

TEST(Mailbox, MaildirsAndFolders) {
  TempDir dir;
  const fs::path md = dir.path() / "tree" / "b-maildir";
  // The letters after ":2," in the file name become Flags.
  WriteFile(md / "cur" / "1700000000.1.host:2,FS", Msg("seen"));
  WriteFile(md / "new" / "1700000001.2.host", Msg("new"));
  fs::create_directories(md / "tmp");
  // A file in tmp is a delivery not yet finished and must not be listed.
  WriteFile(md / "tmp" / "1700000002.3.host", Msg("half-written"));
  WriteFile(dir.path() / "tree" / "a.eml", Msg("lone"));
  WriteFile(dir.path() / "tree" / "c" / "inbox", kA + Msg("m1") + "\n" + kB + Msg("m2"));
  // Must give no message and no error, although it lies beside a real mailbox.
  WriteFile(dir.path() / "tree" / "c" / "inbox.msf", "// index of another program\n");
  WriteFile(dir.path() / "tree" / "d" / "1.", Msg("enron"));

  const Scanned maildir = ScanPath(md.string());
  EXPECT_EQ(maildir.format, TMailboxFormat::Maildir);
  ASSERT_EQ(maildir.messages.size(), 2u);
  EXPECT_EQ(maildir.messages[0].Flags, "FS");
  EXPECT_EQ(maildir.messages[0].Subject, "seen");
  EXPECT_EQ(maildir.messages[1].Flags, "");
  // Messages in cur come before those in new, and the index runs on across both.
  EXPECT_EQ(maildir.messages[1].Index, 1u);

  const Scanned folder = ScanPath((dir.path() / "tree").string());
  EXPECT_EQ(folder.format, TMailboxFormat::Folder);
  std::vector<std::string> subjects;
  for (const auto& m : folder.messages) subjects.push_back(m.Subject);
  // The order is that of the sorted paths: a.eml, b-maildir, c/inbox, d/1. The half-written
  // message and the .msf file are missing on purpose.
  EXPECT_EQ(subjects, (std::vector<std::string>{"lone", "seen", "new", "m1", "m2", "enron"}));
  EXPECT_TRUE(folder.readable);
  // Shards of a folder: its files end to end, cut by bytes; together the whole.
  for (std::uint32_t n : {2u, 3u, 5u}) {
    // The subjects are all different, so comparing them shows lost and doubled messages.
    std::vector<std::string> joined;
    for (std::uint32_t k = 0; k < n; ++k) {
      TScanRange range;
      range.Shard = k;
      range.Shards = n;
      for (const auto& m : ScanPath((dir.path() / "tree").string(), range).messages)
        joined.push_back(m.Subject);
    }
    EXPECT_EQ(joined, subjects) << n;
  }

  // A message that cannot be read is told, and the others are still read.
  fs::create_symlink(dir.path() / "gone", md / "cur" / "1700000003.4.host:2,");
  const Scanned broken = ScanPath(md.string());
  // Scan reports the failure through its result, yet the two good messages have still been given
  // to the callback.
  EXPECT_FALSE(broken.readable);
  EXPECT_EQ(broken.messages.size(), 2u);
  ASSERT_EQ(broken.warnings.size(), 1u);
  EXPECT_TRUE(broken.warnings[0].Unreadable);
}

TEST(Mailbox, SavedIndexIsUsedOnlyWhileTheMailboxIsUnchanged) {
  TempDir dir;
  const fs::path file = dir.path() / "box";
  // The junk line is there to cause one warning, so that the saving of warnings is tested too.
  WriteFile(file, "junk\n" + kA + Msg("one") + "\n" + kB + Msg("two"));
  TMailbox box(file.string());
  const TMailIndex built = TMailIndex::Build(box);
  ASSERT_EQ(built.Count(), 2u);
  ASSERT_EQ(built.Warnings.size(), 1u);
  const std::string saved = (dir.path() / "box.idx").string();
  built.Save(saved);

  TMailIndex loaded;
  ASSERT_TRUE(TMailIndex::Load(saved, file.string(), loaded));
  ASSERT_EQ(loaded.Count(), 2u);
  // Every field comes back as the scan gave it.
  std::vector<TMessageEntry> scanned;
  // A second, separate scan supplies the values to compare with, independent of the object the
  // index was built from.
  TMailbox again(file.string());
  again.Scan([&](const TMessageEntry& e) {
    scanned.push_back(e);
    return true;
  });
  ASSERT_EQ(scanned.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TMessageEntry a = loaded.Message(i), &b = scanned[i];
    // Compared field by field in two groups; a field added to TMessageEntry is checked only once
    // it is named here on both sides.
    EXPECT_EQ(std::tie(a.File, a.Offset, a.Length, a.Size, a.Index, a.HasAttachments, a.Truncated,
                       a.FromLine, a.Flags, a.Date, a.From, a.To, a.Subject),
              std::tie(b.File, b.Offset, b.Length, b.Size, b.Index, b.HasAttachments, b.Truncated,
                       b.FromLine, b.Flags, b.Date, b.From, b.To, b.Subject));
    EXPECT_EQ(std::tie(a.MessageId, a.InReplyTo, a.References),
              std::tie(b.MessageId, b.InReplyTo, b.References));
  }
  EXPECT_EQ(loaded.Message(1).Subject, "two");
  EXPECT_EQ(loaded.Warnings[0].Text, built.Warnings[0].Text);
  // An entry from the index is enough to read the message out of the mailbox file, with no scan
  // before it.
  EXPECT_EQ(MessageBytes(loaded.Message(1)), Msg("two"));

  TMailIndex other;
  // The index is tied to the path of its mailbox and is refused for another one.
  EXPECT_FALSE(TMailIndex::Load(saved, (dir.path() / "elsewhere").string(), other));
  // Cut short or damaged: refused.
  const std::string bytes = ReadFile(saved);
  // Cut within the first bytes, in the middle, and with just the last byte gone. The copies have
  // names of their own, since the intact index is needed again at the end.
  for (std::size_t cut : {std::size_t{4}, bytes.size() / 2, bytes.size() - 1}) {
    WriteFile(saved + ".cut", bytes.substr(0, cut));
    EXPECT_FALSE(TMailIndex::Load(saved + ".cut", file.string(), other)) << cut;
  }
  // Any one byte changed: refused, or read within its bounds (the sanitizers would see).
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string changed = bytes;
    // XOR with a value other than 0 changes the byte whatever it was, so no round tests the
    // undamaged file.
    changed[i] = static_cast<char>(changed[i] ^ 0xA5);
    WriteFile(saved + ".bad", changed);
    TMailIndex damaged;
    // Loading may succeed, as a changed byte need not be detected; what counts is that reading the
    // entries afterwards stays in bounds.
    if (!TMailIndex::Load(saved + ".bad", file.string(), damaged)) continue;
    for (std::size_t k = 0; k < damaged.Count(); ++k) EXPECT_LE(damaged.Message(k).Subject.size(), bytes.size());
  }
  // A message appended: the index no longer holds.
  std::ofstream(file, std::ios::app) << "\n" << kC << Msg("three");
  // The stream above is a temporary that closes at the end of its statement, so the longer mailbox
  // is on disk before Load compares.
  EXPECT_FALSE(TMailIndex::Load(saved, file.string(), other));
}

// Offsets past 4 GiB, and a line of more than 2 GiB, on a sparse file: the hole reads as
// NUL bytes and takes no disk.
TEST(Mailbox, FilesBeyondFourGigabytes) {
  TempDir dir;
  const fs::path file = dir.path() / "big";
  // 4,294,967,296 + 16,777,216 = 4,311,744,512 bytes, past what 32 bits can count, so a truncated
  // offset or line length would show.
  const std::uint64_t hole = (std::uint64_t{1} << 32) + (std::uint64_t{1} << 24);  // NULs
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The header and "start " take 64 bytes; the hole follows on the same line, which makes that
    // line longer than 4 GiB.
    const std::string head = kA + "Subject: one\n\nstart ";
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // The first LF ends the long line and the second makes the empty line, so the next From_ line
    // starts at 64 + 4,311,744,512 + 2 = 4,311,744,578.
    const std::string tail = "\n\n" + kB + Msg("two");
    // Writing beyond the end leaves the hole. A file system or limit that refuses such a size
    // skips the test instead of failing it.
    if (::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size() + hole)) !=
        static_cast<ssize_t>(tail.size())) {
      ::close(fd);
      GTEST_SKIP() << "no room for a sparse file of 4 GiB here";
    }
    ::close(fd);
  }
  TScanRange range;
  TMailbox box(file.string());
  std::vector<TMessageEntry> found;
  box.Scan([&](const TMessageEntry& e) {
    found.push_back(e);
    return true;
  }, range);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_GT(found[1].Offset, std::uint64_t{1} << 32);
  EXPECT_EQ(found[1].Subject, "two");
  // Read for the second message alone; the first would put more than 4 GiB into memory.
  EXPECT_EQ(MessageBytes(found[1]), Msg("two"));
}
