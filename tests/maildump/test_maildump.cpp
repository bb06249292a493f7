// maildump is tested as users run it: as a separate process, checking its output,
// exit status and the files it writes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "textout.h"

// Puts messages and mailboxes on disk, starts the maildump binary on them through RunMaildump, and
// judges the exit status, output and error text returned in a RunResult. JSON output passes
// through JsonLines and is compared with records built by Part, Routed and Leaf, or with the
// general rules in CheckRecord. A few tests call the maildump text functions directly instead.
// Working files live in a TempDir, which is removed when its scope ends. Environment variables and
// limits are inherited by the child, so they are changed just before a run and put back after it.
// Tests that need samples or tools skip when these are not there.
extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// KORVEL_FIXTURE_DIR is set by the build, so fixtures are found whatever the working directory is.
// The result is also the exact path maildump prints, which lets golden outputs be built from it.
std::string Fixture(const std::string& name) {
  return std::string(KORVEL_FIXTURE_DIR) + "/maildump/" + name;
}

// Binary mode keeps CR, LF and NUL as they are. A file that cannot be opened gives an empty string
// and no error, so it is the comparison in the caller that reveals an absent file.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces whatever the file held. The stream is flushed and closed on return, so a maildump
// started afterwards sees the complete contents.
void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Whether text has the shape of pattern: '9' stands for a digit, 'f' for a lower-case hex
// digit, '+' for either sign; anything else for itself.
bool HasShape(const std::string& text, const std::string& pattern) {
  // Equal lengths are required first, which also keeps pattern[i] in range below.
  // "2024-03-01T10:00:00+00:00" fits "9999-99-99T99:99:99+99:99", while a month written as "3"
  // already fails here by being one character short.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i], p = pattern[i];
    const bool digit = c >= '0' && c <= '9';
    // An upper-case hex digit does not match 'f', so a hash has to be printed in lower case to
    // pass. Because '9', 'f' and '+' are wildcards, a pattern cannot ask for these three
    // characters literally.
    const bool ok = p == '9'   ? digit
                    : p == 'f' ? digit || (c >= 'a' && c <= 'f')
                    : p == '+' ? c == '+' || c == '-'
                               : c == p;
    if (!ok) return false;
  }
  return true;
}

// Gives the hash in the form maildump prints it: two lower-case hex digits for each of the 32
// bytes, 64 characters in all. The pad to two digits matters, since a byte of 5 must appear as
// "05".
std::string Sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

// Base64 in lines of 76 characters, each ended by CRLF.
std::string Base64Lines(const std::string& bytes) {
  std::string out;
  // A full line takes 57 bytes, which is 19 groups of three and so 19 * 4 = 76 characters.
  // EVP_EncodeBlock adds a NUL after them, so 77 of these 80 bytes are used.
  unsigned char line[80];
  for (std::size_t at = 0; at < bytes.size(); at += 57) {
    // Only the last block can be shorter than 57 bytes, so padding can appear only at the very
    // end. For 100000 bytes there are 1754 full lines and a last one of 22 bytes, which encodes to
    // 32 characters.
    const int n = EVP_EncodeBlock(line, reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                                  static_cast<int>(std::min<std::size_t>(57, bytes.size() - at)));
    out.append(reinterpret_cast<const char*>(line), static_cast<std::size_t>(n));
    out += "\r\n";
  }
  return out;
}

// Owns one freshly made directory and removes it with all its contents on destruction. Keep one
// object for each directory and do not copy it, as the destructor of either object would remove
// the path that both hold.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "maildump-test-XXXXXX").string();
    // mkdtemp replaces the six X characters inside tmpl itself, so the string must be writable and
    // path_ may be set only afterwards. A failure throws, which ends the test before anything is
    // written to a wrong place.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code is used because the destructor must not throw; what cannot
    // be removed is left behind without failing the test.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

// A child killed by signal 6 gives -6, so a check for status 0 catches crashes as well as error
// exits. The initial -1 remains when maildump was not run at all.
struct RunResult {
  int status = -1;  // exit status, or -signal
  std::string out;
  std::string err;
};

// Runs maildump with a fixed time zone and a UTF-8 locale; the rest of the environment
// (sanitizer options among it) is passed on.
RunResult RunMaildump(const std::vector<std::string>& args, const std::string& tz = "UTC0",
                      const std::string& stdinPath = "") {
  // Output goes to files and not to pipes, so the child can write any amount without someone
  // having to read along. The directory is separate from the test's own, so tests that list their
  // directory do not meet these two files.
  TempDir io;
  const std::string outPath = (io.path() / "out").string();
  const std::string errPath = (io.path() / "err").string();

  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    // rfind with position 0 tests for a prefix. Inherited values are dropped because a second TZ
    // or LC_ALL beside the ones added below would leave it open which one the child obeys.
    if (v.rfind("TZ=", 0) == 0 || v.rfind("LC_", 0) == 0 || v.rfind("LANG=", 0) == 0) continue;
    envStrings.emplace_back(v);
  }
  envStrings.push_back("TZ=" + tz);
  envStrings.push_back("LC_ALL=C.UTF-8");
  std::vector<char*> envp;
  // Pointers are taken only once envStrings is complete. Adding a string later could move the
  // others in memory and leave these pointers dangling. The same order is kept for argStrings, and
  // both pointer lists must end in a null pointer.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings{MAILDUMP_BIN};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // These opens take place in the child, on descriptors 1 and 2, so the test's own output is
  // untouched. The files are created inside io, which lives until the results have been read.
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Without a path the child shares the standard input of the test process. Only a test that
  // passes "-" as a file needs to give one.
  if (!stdinPath.empty()) posix_spawn_file_actions_addopen(&fa, 0, stdinPath.c_str(), O_RDONLY, 0);
  pid_t pid = 0;
  RunResult r;
  const int rc = posix_spawn(&pid, MAILDUMP_BIN, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself. In that case there is no child to wait for, and
  // the status of -1 with this text in err makes the caller's check fail with a readable reason.
  if (rc != 0) {
    r.err = "cannot start " MAILDUMP_BIN;
    return r;
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  // Has to come after waitpid, which also guarantees that the child has finished writing before
  // the two files are read.
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -WTERMSIG(ws);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

// RunMaildump under a file size limit, which maildump inherits: its writes beyond the
// limit fail.
RunResult RunMaildumpWithFileSizeLimit(const std::vector<std::string>& args, rlim_t limit) {
  // The limit is set on the test process, since that is what the child inherits, and so it is in
  // force here too until it is restored. It applies to the child's redirected output as well, so
  // the expected output of such a run must stay below the limit.
  struct rlimit old {};
  if (::getrlimit(RLIMIT_FSIZE, &old) != 0) return {};
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard limit keeps its value, so the old soft limit can be
  // set again without special rights.
  small.rlim_cur = limit;
  // By default SIGXFSZ kills a process that writes past the limit. An ignored signal stays ignored
  // across the start of a new program, so in maildump the write returns an error, which is the
  // case under test.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  RunResult r;
  // If the limit cannot be set, maildump is not run and the status stays -1, so a test expecting 1
  // fails instead of passing judgement on an unlimited run.
  if (::setrlimit(RLIMIT_FSIZE, &small) == 0) r = RunMaildump(args);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  return r;
}

// Counts occurrences that do not overlap: "aa" is found twice in "aaaa". The searched text must
// not be empty, because the position advances by its length and would stand still.
std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Each line must be a complete JSON value; json::parse throws otherwise, also on text that is not
// valid UTF-8. Empty output gives an empty list, and the line break after the last record adds no
// extra element.
std::vector<json> JsonLines(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(json::parse(line));
  return lines;
}

// Counts line breaks, so a last line without one is not included. Tests therefore also notice when
// the final line break is lost.
int CountLines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Builds an expected entry with the keys that containers and leaves have in common. Headers that
// the part does not carry are expected as empty strings and not as absent keys, which is what the
// defaults stand for. Routed and Leaf add the remaining keys.
json Part(const std::string& path, int level, const std::string& type, const std::string& subtype,
          const std::string& encoding, const std::string& charset,
          const std::string& filename = "", const std::string& disposition = "",
          const std::string& id = "", const std::string& description = "") {
  return json{{"path", path},         {"level", level},       {"type", type},
              {"subtype", subtype},   {"encoding", encoding}, {"charset", charset},
              {"filename", filename}, {"disposition", disposition},
              {"content_id", id},     {"description", description}};
}

json Routed(json part, const std::string& route) {
  part["route"] = route;
  return part;
}

// Size and hash belong to leaves alone, so containers in the expected trees go through Routed
// only. The comparison is made on whole objects, and a container that reported a size would fail
// it.
json Leaf(json part, std::size_t size, const std::string& sha) {
  part["size"] = size;
  part["sha256"] = sha;
  return part;
}

// Decoded bodies of the fixtures, hashed with sha256sum.
const char kShaHelloWorld[] = "b0bb2cd8d4f754b2d0e4457eedf7e7bcc27e489434f1119de239e9e1116d11c7";
const char kShaCafe[] = "793e7643ce558259f6fe71f9ecaaf268acbcd011a2bb4c7f561df05a133d4d08";
const char kShaHtml[] = "bef7641bb3b13de5c15225b0a9c94f656b8de63348e28ff131d5749907691563";
const char kShaBytes0To7[] = "8a851ff82ee7048ad09ec3847f1ddf44944104d2cbd17ef4e3db22c6785a0d45";
const char kShaInner[] = "aa65d8cf7dd0da86ca0cb4fa727023f140c320b9300bb8cffaae40e911ab6f1d";
const char kShaFF[] = "a8100ae6aa1940d0b663bb31cd466142ebbdbd5187131b92d93818987832eb89";
// The length is given because the first byte is NUL; without it the string would end up empty.
const std::string kBytes0To7("\x00\x01\x02\x03\x04\x05\x06\x07", 8);

// The part tree of nested.eml, in walk order.
json NestedParts() {
  // Children are numbered from 1 inside their parent. An attached message has the root of its own
  // tree as its single child, hence 3, then 3.1, then 3.1.1 and 3.1.2. The two parts named
  // report.bin differ in size and content, so tests of saving can tell them apart.
  return json::array({
      Routed(Part("", 0, "multipart", "mixed", "8bit", "UTF-8"), "container"),
      Routed(Part("1", 1, "multipart", "alternative", "8bit", "UTF-8"), "container"),
      Leaf(Routed(Part("1.1", 2, "text", "plain", "quoted-printable", "ISO-8859-1"), "plain"),
           13, kShaCafe),
      Leaf(Routed(Part("1.2", 2, "text", "html", "8bit", "UTF-8"), "html"), 20, kShaHtml),
      Leaf(Routed(Part("2", 1, "application", "octet-stream", "base64", "UTF-8", "report.bin",
                       "attachment", "<part2@example.org>", "Raw report"),
                  "save"),
           8, kShaBytes0To7),
      Routed(Part("3", 1, "message", "rfc822", "8bit", "UTF-8"), "container"),
      Routed(Part("3.1", 2, "multipart", "mixed", "8bit", "UTF-8"), "container"),
      Leaf(Routed(Part("3.1.1", 3, "text", "plain", "8bit", "UTF-8"), "plain"), 12, kShaInner),
      Leaf(Routed(Part("3.1.2", 3, "application", "octet-stream", "base64", "UTF-8",
                       "report.bin", "attachment"),
                  "save"),
           1, kShaFF),
  });
}

// ---- text helpers ----------------------------------------------------------------------

TEST(MaildumpValidUtf8, ReplacesEachIllFormedSubpart) {
  // U+FFFD in UTF-8. One is expected for each longest piece that could have begun a valid
  // sequence: E2 82 is a good start cut short and gives one, but 80 cannot follow E0, so E0 80 AF
  // falls into three pieces and gives three.
  const std::string R = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      {"a\x80" "b", "a" + R + "b"},
      {"\xC0\xAF", R + R},                       // overlong slash
      {"\xE0\x80\xAF", R + R + R},               // overlong, three bytes
      {"\xED\xA0\x80", R + R + R},               // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},       // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF itself
      {"\xE2\x82", R},                           // truncated at the end
      {"\xE2\x82x", R + "x"},                    // truncated before ASCII
      {"\xF0\x9F\x98", R},
      {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
  };
  for (const auto& c : cases) EXPECT_EQ(maildump::ValidUtf8(c.in), c.out) << c.in;
}

// Records are written without a JSON document in between: each string must come out as
// nlohmann::json writes its valid UTF-8.
TEST(MaildumpJsonString, WritesWhatNlohmannWritesForTheValidText) {
  std::vector<std::string> cases = {
      "", "plain ascii", "\"quoted\" and back\\slash", "tab\tnew\nline\rcr\b\f",
      std::string("nul\0kept", 8), "del\x7F", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      "a\xFF" "b\x80", "\xC0\xAF\xED\xA0\x80", "\xE2\x82", "\xE2\x82\"", "x\x01\x1F\x1B[31m",
  };
  // Adds all 256 single bytes, each followed by a letter. This covers each control character's
  // escape and each lead byte that is broken off by ASCII.
  for (int c = 0; c < 0x100; ++c) cases.push_back(std::string(1, static_cast<char>(c)) + "z");
  for (const std::string& text : cases) {
    // Starting from text already in the buffer shows that the function appends and leaves what
    // came before alone.
    std::string out = "prefix";
    maildump::AppendJsonString(out, text);
    EXPECT_EQ(out, "prefix" + nlohmann::json(maildump::ValidUtf8(text)).dump()) << text;
  }
}

TEST(MaildumpTerminalText, FieldsAndBodiesLoseControlSequences) {
  // Going by the cases, the first flag reads the bytes as UTF-8, where C2 followed by 80 to 9F is
  // one control character. The second treats single bytes 80 to 9F as controls. With neither set
  // those bytes are letters and pass unchanged.
  const maildump::TerminalText utf8{true, false};
  const maildump::TerminalText latin{false, true};
  const maildump::TerminalText cp1251{false, false};
  // Seventeen characters long, so whatever follows one copy lies beyond the first sixteen bytes.
  const std::string L = "seventeen letters";
  // A field must stay on one line: a tab becomes a space, and CR and LF become question marks. A
  // body keeps tabs, turns CR LF or a lone CR into LF, stops at the first NUL, and gets a final
  // line break unless nothing is left to show.
  const struct {
    bool body;
    maildump::TerminalText how;
    std::string in, out;
  } cases[] = {
      {false, utf8, "a\x1B]0;title\x07" "b", "a?]0;title?b"},
      {false, utf8, "tab\there", "tab here"},
      {false, utf8, "x\xC2\x9B" "2Jy", "x?2Jy"},                     // C1 CSI in UTF-8
      {false, utf8, "nb\xC2\xA0sp \xC3\xA9", "nb\xC2\xA0sp \xC3\xA9"},  // not controls
      {false, utf8, "del\x7F", "del?"},
      {false, utf8, "cr\rlf\n", "cr?lf?"},
      {false, latin, "x\x9By\xE9", "x?y\xE9"},  // C1 bytes of ISO-8859
      {false, cp1251, "x\x9By", "x\x9By"},      // a letter in windows-1251
      {false, latin, "\x7F\x80\x9F\xA0", "???\xA0"},
      {false, utf8, "end\xC2", "end\xC2"},      // a lone lead byte at the end
      {true, utf8, "a\xC2\tb\xC2\r\n", "a\xC2\tb\xC2\n"},
      // Beyond the first sixteen bytes, where runs are looked at a block at a time.
      {false, utf8, L + "\xC2\x85" + L + "\x7F" + L, L + "?" + L + "?" + L},
      {false, latin, L + L + "\x9F\xC2" + L + "\x1F", L + L + "?\xC2" + L + "?"},
      {false, cp1251, L + "\x85\xFF\x1B" + L, L + "\x85\xFF?" + L},
      {true, cp1251, L + "\r\n" + L + "\t" + L, L + "\n" + L + "\t" + L + "\n"},
      {true, utf8, "a\r\nb\rc\nd", "a\nb\nc\nd\n"},
      {true, utf8, "one\r\n\r\ntwo\r\n", "one\n\ntwo\n"},
      {true, utf8, std::string("shown\0hidden\r\n", 14), "shown\n"},
      {true, utf8, "t\tu\x1B[2J", "t\tu?[2J\n"},
      {true, utf8, std::string("\0rest", 5), ""},
      {true, utf8, "", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    if (c.body)
      maildump::AppendBody(out, c.in, c.how);
    else
      maildump::AppendField(out, c.in, c.how);
    EXPECT_EQ(out, c.out) << (c.body ? "body: " : "field: ") << c.in;
  }
}

// A body written out in small pieces reads exactly as one written whole: no CR LF pair
// and no two-byte control sequence is torn apart at a piece boundary.
TEST(MaildumpTerminalText, BodyInPiecesEqualsBodyWhole) {
  const maildump::TerminalText utf8{true, false};
  // The first bodies place a sequence across bytes 8 and 9. In "0123456\r\n" the CR is the eighth
  // byte and the LF the ninth, so a cut after 8 bytes would fall between them. Piece sizes from 8
  // to 13 then move the cut across the later sequences.
  const std::string bodies[] = {
      "0123456\r\n89abcdef\r\n",
      "012345\r\r\n89\rabcdef\n\r",
      "0123456\xC2\x9B" "89ab\xC2\x9B\xC2\x9B" "cdef",
      "012345\xE2\x82\xAC" "9abcd\xF0\x9F\x98\x80" "xyz",
      "\r\r\r\r\r\r\r\r\r\n\n\n\n\n\n\n\n\n\r\n\r\n\r\n",
      "tab\there\x1B[2Jand more text without a final break",
  };
  for (const auto& body : bodies) {
    std::string whole;
    maildump::AppendBody(whole, body, utf8);
    for (std::size_t piece = 8; piece <= 13; ++piece) {
      std::string written, buffer;
      int pieces = 0;
      // The callback has to empty the buffer, since AppendBody goes on appending to it. What
      // follows the last call stays in the buffer and is added after the loop.
      maildump::AppendBody(buffer, body, utf8, [&] { written += buffer; buffer.clear(); ++pieces; },
                           piece);
      written += buffer;
      EXPECT_EQ(written, whole) << "piece size " << piece << ": " << body;
      // Without this check the test would also pass if the piece size were ignored and the body
      // written in one go.
      EXPECT_GT(pieces, 1) << body;
    }
  }
}

// ---- golden outputs ----------------------------------------------------------------------

TEST(Maildump, JsonOfASinglePartMessage) {
  const std::string file = Fixture("simple.eml");
  const RunResult r = RunMaildump({"--json", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  // The whole record is compared, so a key added to maildump's output has to be added here and to
  // kKeys in CheckRecord. The date has offset +00:00 because RunMaildump uses UTC unless told
  // otherwise.
  const json expected = {
      {"file", file},
      {"source", {{"file", file}, {"index", 0}, {"offset", 0}}},
      {"from", "J\xC3\xBCrgen M\xC3\xBCller <juergen@example.org>"},
      {"to", {"bob@example.org", "\"Doe, Jane\" <jane@example.org>",
              "Ren\xC3\xA9 <rene@example.org>"}},
      {"cc", {"carol@example.org"}},
      {"subject", "Quarterly report"},
      {"organization", "Example Ltd"},
      {"reply_to", "reports@example.org"},
      {"message_id", "20240301100000.1234@example.org"},
      {"mailer", "Writer 2.0"},
      {"date", "2024-03-01T10:00:00+00:00"},
      {"priority", "high"},
      {"other_headers",
       {"Received: from mx.example.org by mail.example.net; Fri, 1 Mar 2024 10:00:05 +0000",
        "X-Tracking: abc"}},
      {"parts",
       {Leaf(Routed(Part("", 0, "text", "plain", "7bit", "US-ASCII"), "plain"), 14,
             kShaHelloWorld)}},
      {"security", json::array()},
      {"calendar", json::array()},
      {"contacts", json::array()},
      {"saved", json::array()},
      {"warnings", json::array()},
  };
  EXPECT_EQ(lines[0], expected) << lines[0].dump(1);
}

TEST(Maildump, JsonOfANestedMessage) {
  const std::string file = Fixture("nested.eml");
  const RunResult r = RunMaildump({"--json", file});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  const json& m = lines[0];
  EXPECT_EQ(m["from"], "ann@example.org");
  EXPECT_EQ(m["to"], json::array({"bob@example.org"}));
  EXPECT_EQ(m["cc"], json::array());
  EXPECT_EQ(m["subject"], "Files");
  // Headers the message does not have still give their keys: an empty string for text, an empty
  // array for lists, and "unknown" for the priority. Readers of the JSON need not test whether a
  // key exists.
  EXPECT_EQ(m["mailer"], "");
  EXPECT_EQ(m["priority"], "unknown");
  EXPECT_EQ(m["other_headers"], json::array());
  EXPECT_EQ(m["parts"], NestedParts()) << m["parts"].dump(1);
  EXPECT_EQ(m["saved"], json::array());
}

TEST(Maildump, ListsWhatItTolerated) {
  TempDir tmp;
  const fs::path file = tmp.path() / "cut.eml";
  WriteFile(file,
            "Subject: cut\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n\r\n"
            "first\r\n--B\r\nContent-Type: text/plain\r\n\r\nsecond\r\n");
  const RunResult j = RunMaildump({"--json", file.string()});
  ASSERT_EQ(j.status, 0) << j.err;
  const json w = JsonLines(j.out).at(0)["warnings"];
  // The message has ten lines, and "second" is the last. JSON counts lines from 0 and gives 9; the
  // text output checked below counts from 1 and gives 10.
  EXPECT_EQ(w, json::parse(R"([{"code":"missing-closing-delimiter","path":"","line":9,)"
                           R"("text":"no closing delimiter"}])"));
  const RunResult t = RunMaildump({file.string()});
  EXPECT_NE(t.out.find("Warnings:\n  missing-closing-delimiter (part root, line 10): "
                       "no closing delimiter\n"),
            std::string::npos)
      << t.out;
}

TEST(Maildump, FoldersAndParallelReadingKeepInputOrder) {
  TempDir tmp;
  const fs::path in = tmp.path() / "in";
  fs::create_directories(in / "b" / "deeper");
  fs::create_directories(in / "a");
  // The messages share the attachment name same.bin, but each attachment holds its message's own
  // digit. A saved file thus tells which message it came from, even after it was given another
  // name. Index 0 of the table is only a filler, as numbering starts at 1.
  auto message = [](int i) {
    static const char* const kDigitInBase64[] = {"", "MQ==", "Mg==", "Mw==", "NA=="};
    return "Subject: m" + std::to_string(i) +
           "\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n\r\nbody " +
           std::to_string(i) +
           "\r\n--B\r\nContent-Type: application/octet-stream; name=same.bin\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           kDigitInBase64[i] + "\r\n--B--\r\n";
  };
  WriteFile(in / "b" / "deeper" / "3.eml", message(3));
  // The extension is in capitals to check that a folder search ignores its case. notes.txt must be
  // passed over in silence, while lone.msg is read because it is named on the command line.
  WriteFile(in / "b" / "2.EML", message(2));
  WriteFile(in / "a" / "1.eml", message(1));
  WriteFile(in / "a" / "notes.txt", "not mail");
  const fs::path lone = tmp.path() / "lone.msg";
  WriteFile(lone, message(4));
  const fs::path missing = tmp.path() / "missing.eml";

  std::vector<std::string> outputs;
  // One job gives the reference and three jobs must match it. The absent file makes the status 1
  // in both runs, but the other four messages still have to come out.
  for (const char* jobs : {"1", "3"}) {
    const std::string save = (tmp.path() / (std::string("save") + jobs)).string();
    const RunResult r = RunMaildump(
        {"--json", "-j", jobs, "--save", save, lone.string(), in.string(), missing.string()});
    EXPECT_EQ(r.status, 1) << jobs;
    EXPECT_NE(r.err.find("missing.eml"), std::string::npos) << r.err;
    const auto lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 4u) << jobs;
    std::vector<std::string> subjects, saved;
    for (const auto& m : lines) {
      subjects.push_back(m["subject"]);
      saved.push_back(m["saved"].at(0)["name"]);
      // The subject "m3" without its first letter is "3", the decoded content of that message's
      // attachment. This ties the file at the reported path to the right record and not merely to
      // a free name.
      EXPECT_EQ(ReadFile(m["saved"].at(0)["path"].get<std::string>()),
                m["subject"].get<std::string>().substr(1))
          << jobs;
    }
    // Folders in name order, all levels down; clashing names taken in input order.
    EXPECT_EQ(subjects, (std::vector<std::string>{"m4", "m1", "m2", "m3"})) << jobs;
    EXPECT_EQ(saved, (std::vector<std::string>{"same.bin", "same (2).bin", "same (3).bin",
                                               "same (4).bin"}))
        << jobs;
    std::string out = r.out;
    // The two runs save into different directories, so the path is replaced by a fixed word before
    // the outputs are compared. The loop ends because the replacement does not contain the path
    // searched for.
    for (std::size_t at; (at = out.find(save)) != std::string::npos;)
      out.replace(at, save.size(), "SAVE");
    outputs.push_back(out);
  }
  EXPECT_EQ(outputs[0], outputs[1]);

  // Text records are put together from the pieces before and after the list of saved
  // files; and a save that fails reports in the record's place.
  auto run = [&](const char* jobs, const std::string& save) {
    RunResult r = RunMaildump({"-j", jobs, "--save", save, lone.string(), in.string()});
    for (std::string* s : {&r.out, &r.err})
      for (std::size_t at; (at = s->find(save)) != std::string::npos;)
        s->replace(at, save.size(), "SAVE");
    return r;
  };
  const RunResult one = run("1", (tmp.path() / "text1").string());
  const RunResult three = run("3", (tmp.path() / "text3").string());
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, three.out);
  // The message from lone.msg comes first and takes same.bin, so the message with body 1 is second
  // in line and gets same (2).bin.
  EXPECT_NE(one.out.find("Saved:\n  SAVE/same (2).bin\nPlain text:\nbody 1\n"), std::string::npos)
      << one.out;
  // A file size limit (inherited by maildump) makes every write of a big attachment fail.
  const fs::path big = tmp.path() / "big";
  fs::create_directories(big);
  // 100000 bytes are well above the limit of 65536 used below, whereas the text output of the runs
  // stays under it.
  const std::string payload = Base64Lines(std::string(100000, 'x'));
  for (int i = 1; i <= 3; ++i)
    WriteFile(big / (std::to_string(i) + ".eml"),
              "Subject: big " + std::to_string(i) +
                  "\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n\r\nbody " +
                  std::to_string(i) +
                  "\r\n--B\r\nContent-Type: application/octet-stream; name=big.bin\r\n"
                  "Content-Transfer-Encoding: base64\r\n\r\n" +
                  payload + "--B--\r\n");
  const std::string failSave = (tmp.path() / "failed").string();
  // Both runs can use the same directory, because a failed save must leave nothing in it.
  // Otherwise the second run would meet files of the first, and the names would differ.
  const RunResult failedOne =
      RunMaildumpWithFileSizeLimit({"-j", "1", "--save", failSave, big.string()}, 65536);
  const RunResult failedThree =
      RunMaildumpWithFileSizeLimit({"-j", "3", "--save", failSave, big.string()}, 65536);
  EXPECT_EQ(failedOne.status, 1);
  EXPECT_EQ(failedThree.status, 1);
  EXPECT_EQ(failedOne.out, failedThree.out);
  EXPECT_EQ(failedOne.err, failedThree.err);
  // A failed save drops the Saved section but not the record: the plain text of the third message
  // still appears. Each of the three attachments gets its own error line.
  EXPECT_EQ(failedOne.out.find("Saved:"), std::string::npos) << failedOne.out;
  EXPECT_NE(failedOne.out.find("Plain text:\nbody 3\n"), std::string::npos) << failedOne.out;
  EXPECT_EQ(CountOf(failedOne.err, "cannot save"), 3u) << failedOne.err;
  // Not even the part that did fit under the limit may remain. is_empty throws if the directory
  // does not exist, so this also shows that it was created.
  EXPECT_TRUE(fs::is_empty(failSave));
}

TEST(Maildump, DateIsLocalTimeWithItsOffset) {
  // The message says 23:30 at -01:00, i.e. 00:30 UTC the next day.
  const struct {
    const char* tz;
    const char* date;
  } cases[] = {
      {"UTC0", "2024-03-03T00:30:00+00:00"},
      {"JST-9", "2024-03-03T09:30:00+09:00"},
      {"NPT-5:45", "2024-03-03T06:15:00+05:45"},
      {"EST5", "2024-03-02T19:30:00-05:00"},
  };
  // In a POSIX zone string the number is what must be added to local time to reach UTC, so its
  // sign is the reverse of the printed offset. JST-9 turns 00:30 into 09:30 at +09:00, and EST5
  // turns it into 19:30 of the day before at -05:00.
  for (const auto& c : cases) {
    const RunResult json = RunMaildump({"--json", Fixture("nested.eml")}, c.tz);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(JsonLines(json.out).at(0)["date"], c.date) << c.tz;
    const RunResult text = RunMaildump({Fixture("nested.eml")}, c.tz);
    EXPECT_NE(text.out.find(std::string("\nDate: ") + c.date + "\n"), std::string::npos)
        << c.tz << "\n" << text.out;
  }
  // A message without a usable date has null in JSON and no Date line at all in text, instead of a
  // made-up time.
  const RunResult none = RunMaildump({"--json", Fixture("hostile.eml")});
  EXPECT_TRUE(JsonLines(none.out).at(0)["date"].is_null());
  EXPECT_EQ(RunMaildump({Fixture("hostile.eml")}).out.find("Date:"), std::string::npos);
}

// A mailing list adds its footer as one more inline text part after the attachment: the
// plain text is the body and the footer, and JSON routes both to the plain pane.
TEST(Maildump, InlineTextAfterAnAttachmentFollowsTheBody) {
  const std::string file = std::string(KORVEL_FIXTURE_DIR) + "/mime/list-footer.eml";
  const RunResult t = RunMaildump({file});
  ASSERT_EQ(t.status, 0) << t.err;
  const std::size_t at = t.out.find("Plain text:\n");
  ASSERT_NE(at, std::string::npos) << t.out;
  // The comparison runs to the end of the output, so nothing may follow the footer. The line of 40
  // hyphens is what maildump puts between two texts; the attachment between them leaves no trace
  // here.
  EXPECT_EQ(t.out.substr(at),
            "Plain text:\n"
            "Hello, this is the actual message body.\n"
            "\n"
            "----------------------------------------\n"
            "_______________________________________________\n"
            "list mailing list\n"
            "https://lists.example.org/listinfo/list\n"
            "\n");
  const RunResult j = RunMaildump({"--json", file});
  ASSERT_EQ(j.status, 0) << j.err;
  std::vector<std::string> routes;
  const json record = json::parse(j.out);
  for (const auto& part : record["parts"]) routes.push_back(part["route"]);
  EXPECT_EQ(routes, (std::vector<std::string>{"container", "plain", "save", "plain"}));
}

TEST(Maildump, TextOutputOfTwoMessages) {
  const std::string simple = Fixture("simple.eml");
  const std::string nested = Fixture("nested.eml");
  const RunResult r = RunMaildump({simple, nested});
  ASSERT_EQ(r.status, 0) << r.err;
  // Empty header fields print no line, so the second record has no Cc or Priority. Parts are
  // indented by two more spaces at each level, containers show neither charset nor size, and a
  // size of one reads "1 byte". One empty line separates the records.
  const std::string expected =
      "File: " + simple +
      "\n"
      "From: J\xC3\xBCrgen M\xC3\xBCller <juergen@example.org>\n"
      "To: bob@example.org\n"
      "To: \"Doe, Jane\" <jane@example.org>\n"
      "To: Ren\xC3\xA9 <rene@example.org>\n"
      "Cc: carol@example.org\n"
      "Subject: Quarterly report\n"
      "Date: 2024-03-01T10:00:00+00:00\n"
      "Organization: Example Ltd\n"
      "Reply-To: reports@example.org\n"
      "Message-ID: 20240301100000.1234@example.org\n"
      "X-Mailer: Writer 2.0\n"
      "Priority: high\n"
      "Other headers:\n"
      "  Received: from mx.example.org by mail.example.net; Fri, 1 Mar 2024 10:00:05 +0000\n"
      "  X-Tracking: abc\n"
      "Parts:\n"
      "  text/plain, 7bit, charset US-ASCII, 14 bytes\n"
      "Plain text:\n"
      "Hello\n"
      "World\n"
      "\n"
      "File: " + nested +
      "\n"
      "From: ann@example.org\n"
      "To: bob@example.org\n"
      "Subject: Files\n"
      "Date: 2024-03-03T00:30:00+00:00\n"
      "Parts:\n"
      "  multipart/mixed, 8bit\n"
      "    multipart/alternative, 8bit\n"
      "      text/plain, quoted-printable, charset ISO-8859-1, 13 bytes\n"
      "      text/html, 8bit, charset UTF-8, 20 bytes\n"
      "    application/octet-stream, base64, file \"report.bin\", attachment, 8 bytes\n"
      "    message/rfc822, 8bit\n"
      "      multipart/mixed, 8bit\n"
      "        text/plain, 8bit, charset UTF-8, 12 bytes\n"
      "        application/octet-stream, base64, file \"report.bin\", attachment, 1 byte\n"
      "Plain text:\n"
      "Caf\xC3\xA9 au lait\n"
      "----------------------------------------\n"
      "From: carol@example.org\n"
      "Subject: Inner\n"
      "\n"
      "Inner text\n";
  EXPECT_EQ(r.out, expected);
}

// Mail may carry terminal escapes and broken UTF-8; neither reaches the screen or the JSON.
TEST(Maildump, HostileTextIsDefused) {
  TempDir dir;
  const std::string save = (dir.path() / "out").string();
  const RunResult text = RunMaildump({"--save", save, Fixture("hostile.eml")});
  ASSERT_EQ(text.status, 0) << text.err;
  for (std::size_t i = 0; i < text.out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text.out[i]);
    EXPECT_TRUE(c >= 0x20 || c == '\n') << "control byte " << int(c) << " at " << i;
    EXPECT_NE(c, 0x7F);
    // In UTF-8 a C1 control is C2 followed by 80 to 9F. C2 9B, for example, starts a control
    // sequence just as ESC [ does. C2 followed by A0 or above is an ordinary character and passes.
    if (c == 0xC2 && i + 1 < text.out.size()) {
      EXPECT_FALSE(static_cast<unsigned char>(text.out[i + 1]) <= 0x9F) << "C1 control at " << i;
    }
  }
  // Control characters turn into question marks, but the single FF byte goes out as it came. The
  // JSON of the same subject, checked below, does the opposite: FF becomes U+FFFD and the ESC byte
  // is kept, since JSON escapes it.
  EXPECT_NE(text.out.find("Subject: hi ?]0;owned? bad \xFF byte ? c1\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  X-Note: tab here\n"), std::string::npos);
  EXPECT_NE(text.out.find("Plain text:\nline one?[2J\nline ?2 two\n"), std::string::npos);
  // In text output a body ends at its first NUL byte, so what the message has after it is not
  // shown.
  EXPECT_EQ(text.out.find("after nul"), std::string::npos);

  const RunResult js = RunMaildump({"--json", Fixture("hostile.eml")});
  ASSERT_EQ(js.status, 0) << js.err;
  const auto lines = JsonLines(js.out);  // throws on invalid UTF-8 or JSON
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["subject"], "hi \x1B]0;owned\x07 bad \xEF\xBF\xBD byte \xC2\x9B c1");
  EXPECT_EQ(lines[0]["other_headers"], json::array({"X-Note: tab\there"}));
  EXPECT_EQ(lines[0]["priority"], "unknown");

  // The attachment's directory part is dropped: it lands in the directory, nowhere else.
  std::vector<std::string> written;
  // The listing starts one level above the save directory, so a file written next to it would show
  // up here too.
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    written.push_back(fs::relative(e.path(), dir.path()).string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"out", "out/evil.txt"}));
  // Saved as sent: the line break before the delimiter belongs to the delimiter.
  EXPECT_EQ(ReadFile(dir.path() / "out" / "evil.txt"), "payload");
}

// ---- exit statuses -----------------------------------------------------------------------

TEST(Maildump, ExitStatuses) {
  TempDir dir;
  const std::string simple = Fixture("simple.eml");
  const std::string nested = Fixture("nested.eml");
  const std::string missing = (dir.path() / "no-such.eml").string();
  const std::string aFile = (dir.path() / "plain-file").string();
  WriteFile(aFile, "x");
  // Status 0 means that all input was read, 1 that some input or the save directory failed, and 2
  // that the command line was wrong. An errLines of -1 leaves the length of the message unchecked,
  // and an empty errHas is found in any text.
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> files;  // of the JSON lines, in order
    int errLines;
    std::string errHas;
  } cases[] = {
      {"all readable", {"--json", simple, nested}, 0, {simple, nested}, 0, ""},
      {"a missing file among good ones", {"--json", simple, missing, nested}, 1,
       {simple, nested}, 1, missing},
      {"a folder without messages", {"--json", dir.str()}, 1, {}, 1, "no .eml files"},
      {"save directory is a file", {"--json", "--save", aFile, simple}, 1, {}, 1, aFile},
      {"unknown option", {"--bogus", simple}, 2, {}, -1, "--bogus"},
      {"no file", {"--json"}, 2, {}, -1, ""},
      {"--save without a directory", {simple, "--save"}, 2, {}, -1, ""},
  };
  for (const auto& c : cases) {
    const RunResult r = RunMaildump(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    std::vector<std::string> files;
    for (const auto& line : JsonLines(r.out)) files.push_back(line["file"]);
    EXPECT_EQ(files, c.files) << c.what;
    if (c.errLines >= 0) {
      EXPECT_EQ(CountLines(r.err), c.errLines) << c.what << "\n" << r.err;
    }
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << c.what << "\n" << r.err;
  }
}

TEST(Maildump, HelpAndVersion) {
  const RunResult help = RunMaildump({"--help"});
  EXPECT_EQ(help.status, 0);
  // Only the presence of these words is checked, so the wording of the help can change freely. The
  // version line, in contrast, must match to the character.
  for (const char* word : {"--json", "--save", "--version", "FILE"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word << "\n" << help.out;
  const RunResult version = RunMaildump({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "maildump " MAILDUMP_VERSION "\n");
}

// ---- saving ------------------------------------------------------------------------------

// nested.eml holds two different attachments, both named report.bin: 8 bytes, then 1.
TEST(Maildump, SaveNeverOverwrites) {
  // What stands under the name report.bin in the save directory before maildump runs.
  enum class Before { Nothing, Identical, Different, SymlinkOut };
  // A regular file with the same bytes is reused and reported as such. One with other bytes, or a
  // symbolic link, counts as a taken name, and the next number is tried. With an older report.bin
  // present the 8-byte attachment becomes report (2).bin and the 1-byte one report (3).bin.
  const struct {
    const char* what;
    Before before;
    std::vector<std::pair<std::string, bool>> saved;  // name, reused
    std::map<std::string, std::string> files;         // what the directory holds after
  } cases[] = {
      {"empty directory", Before::Nothing,
       {{"report.bin", false}, {"report (2).bin", false}},
       {{"report.bin", kBytes0To7}, {"report (2).bin", "\xFF"}}},
      {"identical file there", Before::Identical,
       {{"report.bin", true}, {"report (2).bin", false}},
       {{"report.bin", kBytes0To7}, {"report (2).bin", "\xFF"}}},
      {"different file there", Before::Different,
       {{"report (2).bin", false}, {"report (3).bin", false}},
       {{"report.bin", "older"}, {"report (2).bin", kBytes0To7}, {"report (3).bin", "\xFF"}}},
      {"symbolic link to outside", Before::SymlinkOut,
       {{"report (2).bin", false}, {"report (3).bin", false}},
       {{"report (2).bin", kBytes0To7}, {"report (3).bin", "\xFF"}}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "save";
    const fs::path outside = tmp.path() / "outside.bin";
    fs::create_directory(dir);
    WriteFile(outside, "keep");
    if (c.before == Before::Identical) WriteFile(dir / "report.bin", kBytes0To7);
    if (c.before == Before::Different) WriteFile(dir / "report.bin", "older");
    // The link points to an existing file outside the directory. Writing through it would change
    // that file, which the last check of the loop would notice.
    if (c.before == Before::SymlinkOut) fs::create_symlink(outside, dir / "report.bin");

    const RunResult r = RunMaildump({"--json", "--save", dir.string(), Fixture("nested.eml")});
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
    const json saved = JsonLines(r.out).at(0)["saved"];
    ASSERT_EQ(saved.size(), c.saved.size()) << c.what << "\n" << saved.dump(1);
    for (std::size_t i = 0; i < saved.size(); ++i) {
      EXPECT_EQ(saved[i]["name"], c.saved[i].first) << c.what;
      EXPECT_EQ(saved[i]["path"], (dir / c.saved[i].first).string()) << c.what;
      EXPECT_EQ(saved[i]["reused"], c.saved[i].second) << c.what;
    }
    for (const auto& [name, bytes] : c.files) {
      // symlink_status does not follow links, so a link in place of a saved file would fail here
      // even if it led to the right bytes.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name))) << c.what << ": " << name;
      EXPECT_EQ(ReadFile(dir / name), bytes) << c.what << ": " << name;
    }
    EXPECT_EQ(ReadFile(outside), "keep") << c.what;
  }
}

TEST(Maildump, TextOutputListsSavedFiles) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "new" / "dir";  // created on demand
  const RunResult first = RunMaildump({"--save", dir.string(), Fixture("nested.eml")});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("Saved:\n  " + (dir / "report.bin").string() + "\n  " +
                           (dir / "report (2).bin").string() + "\nPlain text:\n"),
            std::string::npos)
      << first.out;
  // With only the second file removed, the next run finds report.bin identical and says so, and
  // has to write the other one anew.
  fs::remove(dir / "report (2).bin");
  const RunResult again = RunMaildump({"--save", dir.string(), Fixture("nested.eml")});
  EXPECT_NE(again.out.find("  " + (dir / "report.bin").string() +
                           " (identical file already there)\n"),
            std::string::npos)
      << again.out;
}

// Big attachments are decoded straight into their files. The record must be the one a
// whole decode gives: sizes, hashes and warnings, also when the files cannot be made.
TEST(Maildump, BigAttachmentsGiveTheSameRecordWhereverTheyGo) {
  TempDir tmp;
  // The fixed seed gives the same bytes in each run, so the sizes, hashes and warnings are
  // repeatable.
  std::mt19937 rng(99);
  auto random = [&rng](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  // Random bytes of this length include NUL, which is what makes the part sent as text/plain raise
  // its warning. The length of two is a multiple of three, so its Base64 ends without padding.
  const std::string one = random(900000), two = random(699999), text = random(650000);
  // Cut inside its last group: one byte short.
  std::string cut = Base64Lines(two);
  // Takes away the last Base64 character, the one before the final CR LF. The last group is left
  // with three characters, which decode to two bytes instead of three, so 699998 of the 699999
  // bytes are expected back.
  cut.erase(cut.size() - 3, 1);
  const std::string twoLeft = two.substr(0, two.size() - 1);
  auto part = [](const std::string& type, const std::string& base64) {
    return "--B\r\nContent-Type: " + type + "; name=big.bin\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + base64;
  };
  const fs::path message = tmp.path() / "big.eml";
  WriteFile(message, "Subject: big\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n"
                     "--B\r\n\r\nbody\r\n" +
                         part("application/octet-stream", Base64Lines(one)) +
                         part("application/octet-stream", cut) +
                         part("text/plain", Base64Lines(text)) + "--B--\r\n");

  const fs::path save = tmp.path() / "save";
  const RunResult r = RunMaildump({"--json", "--save", save.string(), message.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const json record = JsonLines(r.out).at(0);
  const std::string* bytes[] = {&one, &twoLeft, &text};
  for (int i = 0; i < 3; ++i) {
    // Entry 0 is the multipart itself and entry 1 the short body text, so the three big parts
    // begin at 2. In the saved list they begin at 0, because those first two are not saved.
    const json& p = record["parts"].at(2 + i);
    EXPECT_EQ(p["size"], bytes[i]->size()) << i;
    EXPECT_EQ(p["sha256"], Sha256Hex(*bytes[i])) << i;
    const json& f = record["saved"].at(i);
    EXPECT_EQ(f["name"], i == 0 ? "big.bin" : "big (" + std::to_string(i + 1) + ").bin");
    // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print hundreds of kilobytes of
    // binary data on a failure.
    EXPECT_TRUE(ReadFile(f["path"].get<std::string>()) == *bytes[i]) << i;
  }
  // The text part is saved as sent, and still checked as text.
  ASSERT_EQ(record["warnings"].size(), 2u) << record["warnings"].dump();
  EXPECT_EQ(record["warnings"][0]["code"], "truncated-base64");
  // Paths count from 1 below the root: the short body is 1, the first big part 2, the cut one 3
  // and the text 4. Warnings are expected in that order.
  EXPECT_EQ(record["warnings"][0]["path"], "3");
  EXPECT_EQ(record["warnings"][1]["code"], "nul-in-text");
  EXPECT_EQ(record["warnings"][1]["path"], "4");

  // Again into the same folder: every file is found there, none written.
  const RunResult second = RunMaildump({"--json", "--save", save.string(), message.string()});
  const json again = JsonLines(second.out).at(0);
  // The comparison must also work for parts that are decoded directly to disk. The second run
  // gives the same parts, and the folder still holds three files, with no numbered copies or
  // temporary files.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(again["saved"].at(i)["reused"], true) << i;
  EXPECT_EQ(again["parts"], record["parts"]);
  EXPECT_EQ(std::distance(fs::directory_iterator(save), fs::directory_iterator()), 3);

  // Files that cannot be written whole: the same record, without saved files, and an
  // error for each.
  const fs::path limited = tmp.path() / "limited";
  // Each of the three parts is larger than the limit, so each write breaks off midway. Decoding
  // has to continue to the end all the same, since the sizes, hashes and warnings must equal those
  // of the successful run.
  const RunResult failed =
      RunMaildumpWithFileSizeLimit({"--json", "--save", limited.string(), message.string()}, 65536);
  EXPECT_EQ(failed.status, 1);
  const json m = JsonLines(failed.out).at(0);
  EXPECT_EQ(m["parts"], record["parts"]);
  EXPECT_EQ(m["warnings"], record["warnings"]);
  EXPECT_TRUE(m["saved"].empty()) << m["saved"].dump();
  EXPECT_EQ(CountOf(failed.err, "cannot save"), 3u) << failed.err;
  EXPECT_TRUE(fs::is_empty(limited));
}

// ---- deep trees --------------------------------------------------------------------------

std::string NestedMessages(int depth) {
  // Wraps a small message in the given number of others, each consisting of one header and an
  // empty line. The tree has depth + 1 parts and a single leaf at level depth; a depth of 0 gives
  // just the small message.
  std::string text;
  text.reserve(depth * 32 + 16);
  for (int i = 0; i < depth; ++i) text += "Content-Type: message/rfc822\n\n";
  text += "Subject: bottom\n\nbottom\n";
  return text;
}

TEST(Maildump, VeryDeepTreeIsWalkedWithoutRecursion) {
  // Deep enough that a walk using one stack frame for each level would risk running out of stack.
  // Levels beyond 1024 bring a warning, yet all of them must be listed.
  const int depth = 100000;
  TempDir tmp;
  const fs::path file = tmp.path() / "deep.eml";
  WriteFile(file, NestedMessages(depth));
  const RunResult r = RunMaildump({file.string()});
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
  std::size_t rfc822 = 0, pos = 0;
  while ((pos = r.out.find("message/rfc822, 8bit\n", pos)) != std::string::npos) ++rfc822, ++pos;
  EXPECT_EQ(rfc822, static_cast<std::size_t>(depth));
  // Indentation stops growing; the level is written out instead.
  EXPECT_NE(r.out.find("\n" + std::string(34, ' ') +
                       "[100000] text/plain, 8bit, charset UTF-8, 8 bytes\nWarnings:\n"
                       "  nesting-too-deep (part at level 1025, line 1): nested deeper than "
                       "1024 levels\nPlain text:\nSubject: bottom\n\nbottom\n"),
            std::string::npos)
      << r.out.substr(r.out.size() > 500 ? r.out.size() - 500 : 0);
  // Two more spaces at each level would add up to about ten thousand million characters over
  // 100000 levels. The bound of 80 for each level, 8 million in all, holds only if the indentation
  // stops growing.
  EXPECT_LT(r.out.size(), static_cast<std::size_t>(depth) * 80);
}

TEST(Maildump, DeepTreePathsAndLevels) {
  // Above the 1024 levels at which the warning begins, so paths and levels are checked on both
  // sides of that border.
  const int depth = 1500;
  TempDir tmp;
  const fs::path file = tmp.path() / "deep.eml";
  WriteFile(file, NestedMessages(depth));
  const RunResult r = RunMaildump({"--json", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const json parts = JsonLines(r.out).at(0)["parts"];
  ASSERT_EQ(parts.size(), static_cast<std::size_t>(depth + 1));
  std::string path;
  for (int level = 0; level <= depth; ++level) {
    const json& p = parts[static_cast<std::size_t>(level)];
    // ASSERT stops at the first wrong level; with EXPECT one early slip would be reported for all
    // the levels after it. The expected path grows from "" to "1", "1.1" and so on, as each
    // message has a single child.
    ASSERT_EQ(p["path"], path) << level;
    ASSERT_EQ(p["level"], level);
    ASSERT_EQ(p.contains("size"), level == depth) << level;
    path += path.empty() ? "1" : ".1";
  }
}

// ---- the corpus ----------------------------------------------------------------------------

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  // With the error code a directory that does not exist gives an empty list, and the tests using
  // it skip. Without it the iterator would throw. The list is sorted because directory order is
  // unspecified and the records are expected in input order.
  for (const auto& e : fs::directory_iterator(KORVEL_CORPUS_DIR, ec))
    if (e.path().extension() == ".eml") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The assertion leaves this helper only, not the caller, so the remaining fields of the record are
// still checked after a field of the wrong kind.
void CheckStringArray(const json& a, const std::string& what) {
  ASSERT_TRUE(a.is_array()) << what;
  for (const auto& s : a) EXPECT_TRUE(s.is_string()) << what;
}

// Checks one JSON record against the shape of the tree it describes: paths agree with
// levels and with walk order, exactly the leaves carry size and hash, and every saved
// file holds the bytes that were hashed.
void CheckRecord(const json& m, const std::string& saveDir) {
  // The set must match exactly, so neither a lost key nor a new one goes unnoticed. Extend it
  // together with the golden record of simple.eml.
  static const std::set<std::string> kKeys = {
      "file",   "source",   "from",     "to",       "cc",           "subject", "organization", "reply_to",
      "message_id", "mailer", "date", "priority", "other_headers", "parts",   "saved",
      "warnings", "security", "calendar", "contacts"};
  std::set<std::string> keys;
  for (const auto& [k, v] : m.items()) keys.insert(k);
  ASSERT_EQ(keys, kKeys);
  for (const auto& s : m["security"]) {
    std::set<std::string> fields;
    for (const auto& [k, v] : s.items()) {
      fields.insert(k);
      EXPECT_TRUE(v.is_string()) << s.dump();
    }
    EXPECT_EQ(fields, (std::set<std::string>{"path", "kind", "protocol", "status", "signer",
                                             "detail"}));
    // A status is of use only if it can be tied to a part, so its path must be that of a listed
    // part. The warnings below are held to the same rule.
    EXPECT_TRUE(std::any_of(m["parts"].begin(), m["parts"].end(),
                            [&](const json& p) { return p["path"] == s["path"]; }))
        << s.dump();
  }
  for (const auto& w : m["warnings"]) {
    EXPECT_TRUE(w["code"].is_string() && w["text"].is_string()) << w.dump();
    EXPECT_TRUE(w["line"].is_number_unsigned()) << w.dump();
    EXPECT_TRUE(std::any_of(m["parts"].begin(), m["parts"].end(),
                            [&](const json& p) { return p["path"] == w["path"]; }))
        << w.dump();
  }
  const std::string file = m["file"];
  for (const char* k : {"from", "subject", "organization", "reply_to", "message_id", "mailer"})
    EXPECT_TRUE(m[k].is_string()) << file << " " << k;
  CheckStringArray(m["to"], file + " to");
  CheckStringArray(m["cc"], file + " cc");
  CheckStringArray(m["other_headers"], file + " other_headers");
  EXPECT_TRUE(m["date"].is_null() ||
              (m["date"].is_string() && HasShape(m["date"].get<std::string>(), "9999-99-99T99:99:99+99:99")))
      << file << " " << m["date"];
  static const std::set<std::string> kPriorities = {"high", "normal", "low", "unknown"};
  EXPECT_TRUE(kPriorities.count(m["priority"].get<std::string>())) << file;

  const json& parts = m["parts"];
  ASSERT_TRUE(parts.is_array() && !parts.empty()) << file;
  EXPECT_EQ(parts[0]["path"], "") << file;
  EXPECT_EQ(parts[0]["level"], 0) << file;
  // Serves two purposes: a key in the map means that the part has been listed, and its value is
  // the number of its last child so far.
  std::map<std::string, int> childrenSeen;  // path -> sub-parts listed so far
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const json& p = parts[i];
    const std::string path = p["path"];
    const int level = p["level"];
    for (const char* k : {"type", "subtype", "encoding", "charset", "filename", "disposition",
                          "content_id", "description"})
      EXPECT_TRUE(p[k].is_string()) << file << " " << path << " " << k;
    if (i > 0) {
      // For "3.1.2" the parent is "3.1" and the index "2", and the two dots mean level 3. A path
      // without a dot, such as "3", is a child of the root, whose path is empty.
      const std::size_t dot = path.rfind('.');
      const std::string parent = dot == std::string::npos ? "" : path.substr(0, dot);
      const std::string index = dot == std::string::npos ? path : path.substr(dot + 1);
      ASSERT_TRUE(childrenSeen.count(parent)) << file << ": parent of " << path << " not seen";
      // Children must be numbered 1, 2, 3 without gaps. The count is raised before comparing, so
      // the first child is expected as 1.
      EXPECT_EQ(index, std::to_string(++childrenSeen[parent])) << file << " " << path;
      EXPECT_EQ(level, static_cast<int>(std::count(path.begin(), path.end(), '.')) + 1)
          << file << " " << path;
      // Walk order goes down at most one level at a time, although it may come up several at once,
      // as from 3.1.2 to 4.
      EXPECT_LE(level, parts[i - 1]["level"].get<int>() + 1) << file << " " << path;
    }
    // Naming the key is enough to enter it with a count of 0, which marks this part as seen for
    // its children.
    childrenSeen[path];
    // In walk order a part's children follow it directly, so a part is a leaf if it is the last
    // one or if the next is no deeper.
    const bool leaf = i + 1 == parts.size() || parts[i + 1]["level"].get<int>() <= level;
    EXPECT_EQ(p.contains("size"), leaf) << file << " " << path;
    EXPECT_EQ(p.contains("sha256"), leaf) << file << " " << path;
    if (leaf) {
      EXPECT_TRUE(p["size"].is_number_unsigned()) << file << " " << path;
      EXPECT_TRUE(HasShape(p["sha256"].get<std::string>(), std::string(64, 'f'))) << file << " " << path;
    }
  }

  // Every part routed to a file was saved, in walk order, and every named part was
  // saved unless it belongs to an attached message that is saved whole.
  const json& saved = m["saved"];
  ASSERT_TRUE(saved.is_array());
  // Runs through the saved list in step with the parts routed to "save". If a save was lost or out
  // of order, the entry it points to has the wrong size or hash.
  std::size_t next = 0;
  for (const auto& p : parts) {
    // A named part is saved, also one that carries others (an opaque signature).
    if (p["filename"] != "" && p["route"] != "save") {
      EXPECT_EQ(p["route"], "skip") << file << " " << p["path"];
    }
    if (p["route"] != "save") continue;
    ASSERT_LT(next, saved.size()) << file << ": " << p["filename"] << " not saved";
    const json& s = saved[next++];
    const std::string path = s["path"];
    EXPECT_EQ(path, saveDir + "/" + s["name"].get<std::string>()) << file;
    EXPECT_TRUE(s["reused"].is_boolean()) << file;
    // The entry has already been counted in next, so leaving out the look at the file does not
    // upset the pairing of later parts.
    if (path.find("\xEF\xBF\xBD") != std::string::npos) continue;  // not a byte-exact name
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << file << ": " << path;
    // A container can be saved as well, and has no size or hash to compare with; for it only the
    // existence of the file is checked.
    if (p.contains("size")) {
      const std::string bytes = ReadFile(path);
      EXPECT_EQ(bytes.size(), p["size"].get<std::size_t>()) << file << ": " << path;
      EXPECT_EQ(Sha256Hex(bytes), p["sha256"]) << file << ": " << path;
    }
  }
  EXPECT_EQ(next, saved.size()) << file;
}

// Signed and encrypted messages made at test time (fixtures/security/make-mail.sh): the
// Security section and the security array, with each status over its own part only.
TEST(Maildump, SecurityOfSignedAndEncryptedMail) {
  // command -v fails if one of the tools is absent. The test then skips, as its messages cannot be
  // made without them.
  if (std::system("command -v openssl gpg gpgsm gpg-agent >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "openssl, gpg, gpgsm or gpg-agent is not installed";
  char folder[] = "/tmp/maildump-sec-XXXXXX";  // short: gpg-agent's socket path
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  ASSERT_EQ(std::system(("sh '" KORVEL_FIXTURE_DIR "/security/make-mail.sh' '" + dir +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  // Set in this process because RunMaildump hands its environment on. They are removed right after
  // the last run and before the first assertion on a result, so a failing assertion cannot leave
  // them in place for later tests.
  setenv("GNUPGHOME", (dir + "/gnupg").c_str(), 1);
  setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);
  const std::string saveDir = dir + "/saved";
  // The order of the files fixes the meaning of records[0] to records[4] below.
  const RunResult j = RunMaildump({"--json", "--save", saveDir, dir + "/smime-opaque.eml", dir + "/pgp-inline.eml",
                                   dir + "/pgp-no-key.eml", dir + "/smime-invalid.eml",
                                   dir + "/pgp-decrypted.eml"});
  const RunResult t = RunMaildump({dir + "/pgp-inline.eml", dir + "/smime-valid.eml"});
  const RunResult off = RunMaildump({"--json", "--no-decrypt", dir + "/pgp-decrypted.eml"});
  unsetenv("GNUPGHOME");
  unsetenv("SSL_CERT_FILE");
  // Agents started for these two key directories would go on running after the test, so they are
  // ended before the folder is removed.
  std::system(("gpgconf --homedir '" + dir + "/gnupg' --kill all >/dev/null 2>&1").c_str());
  std::system(("gpgconf --homedir '" + dir + "/other' --kill all >/dev/null 2>&1").c_str());

  ASSERT_EQ(j.status, 0) << j.err;
  const std::vector<json> records = JsonLines(j.out);
  for (const json& m : records) CheckRecord(m, saveDir);
  // Comes after the loop because CheckRecord opens the saved files. From here on only the captured
  // output is used.
  fs::remove_all(dir);
  ASSERT_EQ(records.size(), 5u);
  // "path kind protocol status signer" of each entry.
  auto entries = [](const json& m) {
    // An empty path leaves a leading space and an empty signer a trailing one, which explains the
    // expected " encrypted openpgp no-key ".
    std::vector<std::string> out;
    for (const auto& s : m["security"])
      out.push_back(s["path"].get<std::string>() + " " + s["kind"].get<std::string>() + " " +
                    s["protocol"].get<std::string>() + " " + s["status"].get<std::string>() +
                    " " + s["signer"].get<std::string>());
    return out;
  };
  EXPECT_EQ(entries(records[0]),
            std::vector<std::string>{" signed smime valid alice@example.org"});
  EXPECT_EQ(entries(records[1]),
            std::vector<std::string>{"1 signed openpgp valid Alice <alice@example.org>"});
  EXPECT_EQ(entries(records[2]), std::vector<std::string>{" encrypted openpgp no-key "});
  EXPECT_NE(records[2]["security"][0]["detail"].get<std::string>().find(
                "; no key available here"),
            std::string::npos);
  // Without a key the ciphertext is saved as before.
  EXPECT_EQ(records[2]["saved"].at(0)["name"], "encrypted.asc");
  EXPECT_EQ(entries(records[3]),
            std::vector<std::string>{" signed smime invalid alice@example.org"});
  // One part can have two entries: the encryption that was removed comes first, then the signature
  // found inside it. Both carry the empty path of the root.
  EXPECT_EQ(entries(records[4]),
            (std::vector<std::string>{" encrypted openpgp decrypted ",
                                      " signed openpgp valid Alice <alice@example.org>"}));
  // The opaque signature's content is walked: its text goes to the plain pane, and the
  // named blob is saved as it came.
  const json& opaque = records[0]["parts"];
  ASSERT_EQ(opaque.size(), 2u);
  EXPECT_EQ(opaque[0]["route"], "save");
  EXPECT_EQ(opaque[1]["route"], "plain");

  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.out.find("Security:\n  part 1: signed (openpgp), valid, by Alice <alice@example.org>\n"),
            std::string::npos)
      << t.out;
  // The signature covers part 1 only, so part 2 of the same message has to be named as lying
  // outside it.
  EXPECT_NE(t.out.find("  outside them, not covered: 2\n"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("Plain text (signed, valid):\nSigned text of the S/MIME kind."),
            std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("Revocation was not checked"), std::string::npos);

  ASSERT_EQ(off.status, 0) << off.err;
  const json offRecord = JsonLines(off.out).at(0);
  // With --no-decrypt the status is "error" and not "no-key", although the first run opened the
  // same message with the key at hand.
  EXPECT_EQ(entries(offRecord), std::vector<std::string>{" encrypted openpgp error "});
}

TEST(MaildumpCorpus, EveryMessageGivesAValidRecord) {
  const auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus messages in " KORVEL_CORPUS_DIR;
  // One save directory per message, so that each one's saved files can be checked.
  TempDir tmp;
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    // The file name without its extension is unique here, because the messages come from a single
    // directory and all end in .eml. With a shared directory, clashing names and reused files
    // would mix the results.
    const std::string dir = (tmp.path() / fs::path(file).stem()).string();
    const RunResult r = RunMaildump({"--json", "--save", dir, file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<json> lines;
    // Turns a parse error into a failed check that carries the file name from SCOPED_TRACE.
    ASSERT_NO_THROW(lines = JsonLines(r.out));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["file"], file);
    CheckRecord(lines[0], dir);
  }
}

TEST(MaildumpCorpus, TextOutputOfAllMessagesAtOnce) {
  const auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus messages in " KORVEL_CORPUS_DIR;
  const RunResult r = RunMaildump(files);
  ASSERT_EQ(r.status, 0) << r.err;
  std::size_t records = 0, pos = 0;
  while ((pos = r.out.find("\nParts:\n", pos)) != std::string::npos) ++records, ++pos;
  EXPECT_EQ(records, files.size());
  for (std::size_t i = 0; i < r.out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(r.out[i]);
    // Unlike in the test of hostile.eml, tabs are allowed, because bodies keep theirs and real
    // messages contain them.
    ASSERT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << "control byte " << int(c) << " at " << i;
    ASSERT_NE(c, 0x7F) << i;
  }
}

// Outlook's files: a .msg reads as its message; an archive's messages are listed, shown,
// picked, sharded and exported with their folders, and the export reads back the same.
const fs::path kOutlookSamples = fs::path(KORVEL_CORPUS_DIR).parent_path() / "corpus-extra" / "outlook";

TEST(MaildumpOutlook, ArchiveListShowExportAndRoundTrip) {
  const fs::path pst = kOutlookSamples / "rbmsg-attachAndInline.pst";
  if (!fs::exists(pst)) GTEST_SKIP() << "sample not found: " << pst;
  // The sample comes with a JSON file of its folder, subject, attachment names and hashes, so the
  // test has no content of its own to keep in step.
  const auto expected = nlohmann::json::parse(ReadFile((pst.string() + ".expected.json")));
  const std::string folder = expected["items"][0]["folder"];
  const std::string subject = expected["items"][0]["subject"];

  RunResult list = RunMaildump({"--list", pst.string()});
  ASSERT_EQ(list.status, 0) << list.err;
  // The line must begin with the index, a tab, the folder and a tab. The search starts at 2,
  // behind "0" and its tab, and so finds the tab that ends the folder.
  EXPECT_EQ(list.out.substr(0, list.out.find('\t', 2) + 1), "0\t" + folder + "\t");
  EXPECT_NE(list.out.find(subject), std::string::npos);

  RunResult json = RunMaildump({"--json", pst.string()});
  ASSERT_EQ(json.status, 0) << json.err;
  // The type has to be written with its namespace here, since the local result named json hides
  // the short name.
  const auto record = nlohmann::json::parse(json.out);
  EXPECT_EQ(record["source"]["folder"], folder);
  EXPECT_EQ(record["source"]["index"], 0);
  EXPECT_EQ(record["subject"], subject);
  RunResult text = RunMaildump({pst.string()});
  EXPECT_NE(text.out.find("File: " + pst.string() + " / " + folder + " #0\n"), std::string::npos);

  // Shards and picks go by the message's index in the archive.
  EXPECT_TRUE(RunMaildump({"--list", "--shard", "1/2", pst.string()}).out.empty());
  // The archive holds one message, with index 0. The first of two shards therefore lists it, while
  // the second shard and the pick of message 1 list nothing.
  EXPECT_FALSE(RunMaildump({"--list", "--shard", "0/2", pst.string()}).out.empty());
  EXPECT_TRUE(RunMaildump({"--list", "--message", "1", pst.string()}).out.empty());

  TempDir dir;
  RunResult exported = RunMaildump({"--export", (dir.path() / "eml").string(), pst.string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  // Exported files keep the archive's folder and are named after the archive and the index of the
  // message, here "-0".
  const fs::path eml = dir.path() / "eml" / folder / (pst.filename().string() + "-0.eml");
  ASSERT_TRUE(fs::exists(eml)) << exported.out;
  const std::string saveDir = (dir.path() / "saved").string();
  RunResult back = RunMaildump({"--json", "--save", saveDir, eml.string()});
  ASSERT_EQ(back.status, 0) << back.err;
  const auto again = nlohmann::json::parse(back.out);
  EXPECT_EQ(again["subject"], subject);
  EXPECT_EQ(again["to"], record["to"]);
  const auto& names = expected["items"][0]["attachments"];
  ASSERT_EQ(again["saved"].size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(again["saved"][i]["name"], names[i]);
    // Compares the files at the end of the whole chain, from archive to exported message to saved
    // attachment, with the hashes noted beside the sample. Names and order must survive as well.
    EXPECT_EQ(Sha256Hex(ReadFile(again["saved"][i]["path"].get<std::string>())),
              expected["items"][0]["attachment_sha256"][i]);
  }
  // The exported message is Internet mail: text and HTML side by side, files in Base64.
  const std::string bytes = ReadFile(eml.string());
  EXPECT_NE(bytes.find("Content-Type: multipart/alternative"), std::string::npos);
  EXPECT_NE(bytes.find("Content-Transfer-Encoding: base64"), std::string::npos);

  RunResult mbox = RunMaildump({"--export-mbox", (dir.path() / "mbox").string(), pst.string()});
  ASSERT_EQ(mbox.status, 0) << mbox.err;
  // In the mbox export the archive gives a directory and the folder a file in it, whereas the
  // export of single messages starts directly with the folder.
  const fs::path box = dir.path() / "mbox" / pst.filename() / (folder + ".mbox");
  ASSERT_TRUE(fs::exists(box)) << mbox.out;
  RunResult fromBox = RunMaildump({"--json", box.string()});
  ASSERT_EQ(fromBox.status, 0) << fromBox.err;
  EXPECT_EQ(nlohmann::json::parse(fromBox.out)["subject"], subject);
}

TEST(MaildumpOutlook, MsgFileIsItsMessageAndBrokenArchivesFail) {
  const fs::path msg = kOutlookSamples / "rbmsg-test_Blammo.msg";
  if (!fs::exists(msg)) GTEST_SKIP() << "sample not found: " << msg;
  RunResult r = RunMaildump({"--json", msg.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto record = nlohmann::json::parse(r.out);
  EXPECT_EQ(record["subject"], "BlammoBlammo");
  EXPECT_EQ(record["from"], "\"TripleNickel\" <TripleNickel@mapi32.net>");

  TempDir dir;
  const fs::path bad = dir.path() / "bad.pst";
  // Begins with the signature of a PST file so that it is taken for an archive, and then holds
  // only filler. The temporary stream closes at the end of the statement, so the file is complete
  // before maildump starts.
  std::ofstream(bad, std::ios::binary) << "!BDN" << std::string(2000, '\x5A');
  RunResult b = RunMaildump({"--list", bad.string()});
  EXPECT_EQ(b.status, 1);
  EXPECT_NE(b.err.find("bad.pst"), std::string::npos);
}

}  // namespace

// --search over an mbox and a folder: hits newest first as tab-separated lines, the index
// kept in $XDG_CACHE_HOME/mailview and reused, a conversation column with --threads.
TEST(MaildumpSearch, FindsNewestFirstFromTheCachedIndex) {
  TempDir dir;
  const std::string cache = dir.str() + "/cache";
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  fs::create_directories(dir.path() / "mail");
  const std::string mbox = (dir.path() / "mail" / "inbox").string();
  WriteFile(mbox,
            "From a Mon Jan  1 00:00:00 2024\nFrom: Alice <alice@example.org>\n"
            "Subject: Cr\xC3\xA8me plans\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n"
            "Message-ID: <1@x>\n\nA pentagon.\n\n"
            "From b Mon Jan  1 00:00:00 2024\nFrom: Bob <bob@example.org>\n"
            "Subject: Re: Cr\xC3\xA8me plans\nDate: Tue, 2 Jan 2024 10:00:00 +0000\n"
            "Message-ID: <2@x>\nIn-Reply-To: <1@x>\n\nNo pentagon here\x1b]0;title\x07.\n\n"
            "From c Mon Jan  1 00:00:00 2024\nFrom: Carol <carol@example.org>\n"
            "Subject: Other\nDate: Wed, 3 Jan 2024 10:00:00 +0000\n\nNothing.\n");
  // The query has neither the accent nor the case of the subject "Crème plans", so both
  // differences must be ignored. The variable is set only around the runs, which keeps the index
  // out of the user's own cache.
  RunResult r = RunMaildump({"--search", "CREME", mbox});
  ::unsetenv("XDG_CACHE_HOME");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string real = fs::canonical(mbox).string();
  // Columns are path, index, offset, date, sender and subject, with the resolved path in front.
  // The offset is that of the first header line, not of the From_ line: for the first message it
  // is 32, the length of that line with its line break.
  EXPECT_EQ(r.out, real + "\t1\t" + std::to_string(ReadFile(mbox).find("From: Bob")) +
                       "\t2024-01-02T10:00:00+00:00\tBob <bob@example.org>\tRe: Cr\xC3\xA8me plans\n" +
                       real + "\t0\t32\t2024-01-01T10:00:00+00:00\tAlice <alice@example.org>\t"
                       "Cr\xC3\xA8me plans\n");
  // Nothing was written beside the mailbox; the index is in the cache.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "mail"), fs::directory_iterator()), 1);
  ASSERT_TRUE(fs::is_directory(cache + "/mailview/search"));
  // The name of the index file is not fixed by the test; the first entry of the directory is
  // taken.
  const fs::path indexFile = fs::directory_iterator(cache + "/mailview/search")->path();
  const auto indexTime = fs::last_write_time(indexFile);

  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  r = RunMaildump({"--threads", "--search", "pentagon", mbox});
  const RunResult bad = RunMaildump({"--search", "before:someday", mbox});
  const RunResult folder = RunMaildump({"--search", "nothing", dir.str() + "/mail"});
  ::unsetenv("XDG_CACHE_HOME");
  // The runs in between must not have written the index again, not even the one given the folder,
  // since it holds the same mailbox.
  EXPECT_EQ(fs::last_write_time(indexFile), indexTime);
  ASSERT_EQ(r.status, 0) << r.err;
  // Both messages of the conversation carry its id.
  EXPECT_EQ(CountLines(r.out), 2);
  EXPECT_TRUE(r.out.find("\t0\n") != std::string::npos) << r.out;
  // With --threads the conversation id is the last column. The second message replies to the
  // first, so both lines end in 0.
  EXPECT_EQ(CountOf(r.out, "\t0\n"), 2u) << r.out;
  // A query that cannot be understood counts as a wrong command line, so the status is 2 and not
  // 1.
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("not a date"), std::string::npos) << bad.err;
  ASSERT_EQ(folder.status, 0) << folder.err;
  EXPECT_EQ(CountLines(folder.out), 1);
  EXPECT_NE(folder.out.find("Carol"), std::string::npos);
}

// ---- invitations, contacts and winmail.dat ----------------------------------------------

namespace {

std::string CalendarFixture(const std::string& name) {
  return std::string(KORVEL_FIXTURE_DIR) + "/calendar/" + name;
}

// An invitation as calendar programs send it: text beside a calendar without a name.
std::string InvitationMail(const std::string& ics, const std::string& method) {
  // The calendar text must end in a line break, because the closing delimiter is put directly
  // behind it and has to start a line. The method given here goes into the Content-Type header.
  return "From: alice@example.org\r\nSubject: Invitation\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nYou are invited.\r\n"
         "--b\r\nContent-Type: text/calendar; charset=utf-8; method=" + method + "\r\n\r\n" + ics +
         "--b--\r\n";
}

}  // namespace

TEST(Maildump, InvitationsInJsonInTheUsersZone) {
  struct Case {
    const char* file;
    const char* method;
    const char* tz;
    // The complete entry is compared, so events list their empty fields too.
    json event;
  };
  const json none = json::array();
  // Events with a time come out in the zone of the run, with its offset: the review is at
  // 10:00+01:00 in Berlin, and its cancellation, read in UTC, gives the same hour as 09:00+00:00.
  // All-day events have dates only, which the Tokyo run must not shift.
  const Case cases[] = {
      {"single.ics", "REQUEST", "Europe/Berlin",
       {{"method", "REQUEST"}, {"summary", "Quarterly review"},
        {"start", "2026-03-02T10:00:00+01:00"}, {"end", "2026-03-02T11:00:00+01:00"},
        {"all_day", false}, {"location", "Room 4.12"},
        {"organizer", "Alice Example <alice@example.org>"},
        {"attendees", {"Bob Example <bob@example.org> (accepted)", "carol@example.org (no answer yet)"}},
        {"recurrence", ""}, {"exceptions", none}, {"status", "confirmed"}}},
      {"allday.ics", "PUBLISH", "Asia/Tokyo",
       {{"method", "PUBLISH"}, {"summary", "Team off-site"}, {"start", "2026-03-07"},
        {"end", "2026-03-08"}, {"all_day", true}, {"location", "Lakeside Lodge"},
        {"organizer", ""}, {"attendees", none}, {"recurrence", ""}, {"exceptions", none},
        {"status", ""}}},
      {"weekly-exception.ics", "REQUEST", "Europe/Berlin",
       {{"method", "REQUEST"}, {"summary", "Weekly stand-up"},
        {"start", "2026-03-02T10:00:00+01:00"}, {"end", "2026-03-02T10:30:00+01:00"},
        {"all_day", false}, {"location", "Call"},
        {"organizer", "Alice Example <alice@example.org>"}, {"attendees", none},
        {"recurrence", "every week on Monday until 2027-03-01"},
        {"exceptions", {"not on 2026-04-06", "2026-03-16 moved to Tue 17 Mar 2026 11:00 \xe2\x80\x93 11:30"}},
        {"status", ""}}},
      {"cancel.ics", "CANCEL", "UTC0",
       {{"method", "CANCEL"}, {"summary", "Quarterly review"},
        {"start", "2026-03-02T09:00:00+00:00"}, {"end", "2026-03-02T10:00:00+00:00"},
        {"all_day", false}, {"location", ""},
        {"organizer", "Alice Example <alice@example.org>"},
        {"attendees", {"Bob Example <bob@example.org>"}}, {"recurrence", ""},
        {"exceptions", none}, {"status", "cancelled"}}},
      {"other-zone.ics", "REQUEST", "Europe/Berlin",
       {{"method", "REQUEST"}, {"summary", "Call with the New York office"},
        {"start", "2026-03-02T16:00:00+01:00"}, {"end", "2026-03-02T17:00:00+01:00"},
        {"all_day", false}, {"location", "Bridge 555-0100"},
        {"organizer", "Dan Example <dan@example.com>"}, {"attendees", none},
        {"recurrence", ""}, {"exceptions", none}, {"status", ""}}},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path mail = tmp.path() / (std::string(c.file) + ".eml");
    WriteFile(mail, InvitationMail(ReadFile(CalendarFixture(c.file)), c.method));
    const fs::path saveDir = tmp.path() / (std::string(c.file) + ".saved");
    const RunResult r = RunMaildump({"--json", "--save", saveDir.string(), mail.string()}, c.tz);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    const json& m = lines[0];
    ASSERT_EQ(m["calendar"].size(), 1u) << m.dump(1);
    EXPECT_EQ(m["calendar"][0], c.event) << m["calendar"][0].dump(1);
    EXPECT_EQ(m["warnings"], json::array());
    // The calendar is still saved, as it came.
    ASSERT_EQ(m["saved"].size(), 1u);
    // The part was sent without a name, so maildump makes one up. It is the second part of the
    // message, and the extension suits its type.
    EXPECT_EQ(m["saved"][0]["name"], "attachment-2.ics");
    // The line break before the delimiter belongs to the delimiter.
    std::string ics = ReadFile(CalendarFixture(c.file));
    // Removes the CR LF at the end of the fixture, which is two bytes long.
    ics.resize(ics.size() - 2);
    EXPECT_EQ(ReadFile(saveDir / "attachment-2.ics"), ics);
  }
}

TEST(Maildump, CalendarAndContactsSectionsInText) {
  TempDir tmp;
  const fs::path mail = tmp.path() / "cancel.eml";
  WriteFile(mail, InvitationMail(ReadFile(CalendarFixture("cancel.ics")), "CANCEL"));
  RunResult r = RunMaildump({mail.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The section stands before the plain text, and a cancelled event is marked at the start of its
  // line. The time is that of the default zone, UTC. The three escaped bytes are an en dash.
  EXPECT_NE(r.out.find("Calendar:\n"
                       "  CANCELLED: Quarterly review (CANCEL)\n"
                       "    When: Mon 2 Mar 2026 09:00 \xe2\x80\x93 10:00\n"
                       "    Organizer: Alice Example <alice@example.org>\n"
                       "    Attendee: Bob Example <bob@example.org>\n"
                       "Plain text:\n"),
            std::string::npos)
      << r.out;

  const fs::path card = tmp.path() / "card.eml";
  WriteFile(card, "Subject: card\r\nContent-Type: text/x-vcard; name=bob.vcf\r\n\r\n" +
                      ReadFile(std::string(KORVEL_FIXTURE_DIR) + "/contacts/bob.vcf"));
  r = RunMaildump({card.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Contacts:\n  Contact: Dr. Bob Q. Example\n    Title: Chief Tinkerer\n"),
            std::string::npos)
      << r.out;
  r = RunMaildump({"--json", card.string()});
  const json contact = JsonLines(r.out).at(0)["contacts"].at(0);
  EXPECT_EQ(contact["name"], "Dr. Bob Q. Example");
  // The kinds of a number follow it in parentheses, and several kinds are joined by commas inside
  // the one string.
  EXPECT_EQ(contact["phones"], json::array({"+1 555 0100 (cell)", "+1 555 0101 (work, voice)"}));
}

// A calendar with broken lines and a zone nobody knows: warnings, and what could be read.
TEST(Maildump, BrokenCalendarWarnsAndShowsWhatItCould) {
  TempDir tmp;
  const fs::path mail = tmp.path() / "broken.eml";
  WriteFile(mail, InvitationMail(ReadFile(CalendarFixture("broken.ics")), "REQUEST"));
  const RunResult r = RunMaildump({"--json", mail.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const json m = JsonLines(r.out).at(0);
  EXPECT_EQ(m["calendar"].at(0)["summary"], "Broken but readable");
  // With an unknown zone the time cannot be converted, so it is given as written and without an
  // offset. A reader can thus tell it from a time that has been placed in a zone.
  EXPECT_EQ(m["calendar"].at(0)["start"], "2026-03-02T10:00:00");
  // The faults of one calendar are gathered in a single warning, whose text names both the zone
  // and the broken lines.
  ASSERT_EQ(m["warnings"].size(), 1u) << m["warnings"].dump(1);
  const json& w = m["warnings"][0];
  EXPECT_EQ(w["code"], "calendar-fault");
  EXPECT_EQ(w["path"], "2");
  const std::string text = w["text"];
  EXPECT_NE(text.find("unknown time zone \"Mars/Olympus_Mons\""), std::string::npos) << text;
  EXPECT_NE(text.find("broken calendar line"), std::string::npos) << text;
}

// Each winmail.dat sample: the stream is saved, and each file inside it beside it.
TEST(Maildump, WinmailDatFilesAreSaved) {
  const fs::path samples = fs::path(KORVEL_CORPUS_DIR).parent_path() / "corpus-extra" / "tnef";
  if (!fs::is_directory(samples)) GTEST_SKIP() << "no TNEF samples in " << samples;
  struct Case {
    const char* sample;
    std::vector<std::string> saved;
  };
  // The stream itself comes first and its contents follow in order. The last sample yields nothing
  // beyond the stream.
  const Case cases[] = {
      {"two-files", {"winmail.dat", "AUTHORS", "README"}},
      {"attachments", {"winmail.dat", "body.rtf", "zappa_av1.jpg", "bookmark.htm"}},
      {"long-filename", {"winmail.dat", "body.rtf", "allproductsmar2000.dat"}},
      {"body", {"winmail.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    TempDir out;
    const RunResult r = RunMaildump(
        {"--json", "--save", out.str(), (samples / (std::string(c.sample) + ".eml")).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const json m = JsonLines(r.out).at(0);
    std::vector<std::string> names;
    for (const json& f : m["saved"]) names.push_back(f["name"]);
    EXPECT_EQ(names, c.saved);
    // The stream is saved exactly as it was sent, even though its files are also unpacked beside
    // it.
    EXPECT_EQ(ReadFile(out.path() / "winmail.dat"), ReadFile(samples / (std::string(c.sample) + ".tnef")));
    EXPECT_EQ(m["warnings"], json::array());
  }
}

// ---- mailboxes -----------------------------------------------------------------------------

namespace {

// An mbox as Python's mailbox module writes it: a From_ line with a date, the message
// with its body's "From " lines quoted, an empty line between messages.
std::string MboxOf(const std::vector<std::string>& messages) {
  std::string box;
  for (const auto& m : messages) {
    box += "From MAILER-DAEMON Thu Dec 18 05:00:00 2026\n";
    std::istringstream in(m);
    for (std::string line; std::getline(in, line);) {
      // "From the top." becomes ">From the top.", since a reader would otherwise take the line for
      // the start of a new message. A final line break is added if the message has none.
      if (line.rfind("From ", 0) == 0) box += '>';
      box += line + "\n";
    }
    box += "\n";
  }
  return box;
}

std::vector<std::string> ThreeMessages() {
  // Tests rely on the differences between these: the first has a date and a body line that needs
  // quoting, the second is the only one with an attachment, and the second and third have no date.
  return {
      "From: ann@example.org\nSubject: first\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n\n"
      "Hello.\nFrom the top.\n",
      "From: bob@example.org\nSubject: second\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nSee file.\n"
      "--b\nContent-Type: application/octet-stream\n"
      "Content-Disposition: attachment; filename=data.bin\nContent-Transfer-Encoding: base64\n\n"
      "AAECAw==\n--b--\n",
      "From: carol@example.org\nSubject: third\n\nBye.\n",
  };
}

// A record without what names where its message came from.
json WithoutSource(json record) {
  record.erase("file");
  record.erase("source");
  return record;
}

}  // namespace

TEST(MaildumpMailbox, EachMessageIsARecordNamingItsSource) {
  TempDir dir;
  const std::string box = (dir.path() / "python.mbox").string();
  const std::string bytes = MboxOf(ThreeMessages());
  WriteFile(box, bytes);
  const RunResult r = RunMaildump({"--json", "--save", (dir.path() / "saved").string(), box});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  std::vector<std::string> subjects;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    subjects.push_back(lines[i]["subject"]);
    EXPECT_EQ(lines[i]["file"], box);
    EXPECT_EQ(lines[i]["source"]["file"], box);
    EXPECT_EQ(lines[i]["source"]["index"], i);
    const std::uint64_t offset = lines[i]["source"]["offset"];
    // The offset in a JSON record is that of the From_ line, where the message's entry in the
    // mailbox begins. "From " with a space tells it from the "From:" header that follows.
    EXPECT_EQ(bytes.compare(offset, 5, "From "), 0) << offset;
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{"first", "second", "third"}));
  ASSERT_EQ(lines[1]["saved"].size(), 1u);
  // The length of 4 is needed because the expected bytes begin with NUL.
  EXPECT_EQ(ReadFile(dir.path() / "saved" / "data.bin"), std::string("\x00\x01\x02\x03", 4));

  const RunResult text = RunMaildump({box});
  const std::string offset1 = std::to_string(lines[1]["source"]["offset"].get<std::uint64_t>());
  EXPECT_NE(text.out.find("File: " + box + " #1 (offset " + offset1 + ")\n"), std::string::npos)
      << text.out;
  // The quoting is undone: the body reads as it was written.
  EXPECT_NE(text.out.find("Hello.\nFrom the top.\n"), std::string::npos) << text.out;
}

TEST(MaildumpMailbox, ListShardsPicksAndJobsAgree) {
  TempDir dir;
  std::vector<std::string> messages;
  // Forty is not divisible by 3 or 7, so for those the shards below cannot all be of equal size.
  for (int i = 0; i < 40; ++i) {
    const auto three = ThreeMessages();
    messages.push_back(three[i % 3]);
  }
  const std::string box = (dir.path() / "box").string();
  WriteFile(box, MboxOf(messages));
  const RunResult whole = RunMaildump({"--json", "-j", "1", box});
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(JsonLines(whole.out).size(), 40u);
  for (const char* jobs : {"2", "3"}) {
    // More than one job must not change a byte of the output, in JSON or in text.
    EXPECT_EQ(RunMaildump({"--json", "-j", jobs, box}).out, whole.out) << jobs;
    EXPECT_EQ(RunMaildump({"-j", jobs, box}).out, RunMaildump({"-j", "1", box}).out) << jobs;
  }
  for (int n : {2, 3, 7}) {
    std::string joined;
    for (int k = 0; k < n; ++k) {
      const RunResult part = RunMaildump(
          {"--json", "--shard", std::to_string(k) + "/" + std::to_string(n), box});
      EXPECT_EQ(part.status, 0);
      joined += part.out;
    }
    // The shards joined in order equal the whole output, so each must be an unbroken run of
    // messages and not every n-th one. A message lost or doubled at a border would show here.
    EXPECT_EQ(joined, whole.out) << n;
  }
  const auto all = JsonLines(whole.out);
  // Single numbers and ranges can be mixed, and a range includes both ends: 3, then 7, 8 and 9,
  // then 39. The last is the final message, as indices start at 0.
  const auto picked = JsonLines(RunMaildump({"--json", "--message", "3,7-9,39", box}).out);
  ASSERT_EQ(picked.size(), 5u);
  const std::vector<int> want = {3, 7, 8, 9, 39};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(picked[i], all[want[i]]);

  const RunResult list = RunMaildump({"--list", box});
  ASSERT_EQ(list.status, 0);
  std::istringstream lines(list.out);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "0\t0\t2024-01-01T10:00:00+00:00\tann@example.org\tfirst");
  ASSERT_TRUE(std::getline(lines, line));
  // A message without a date keeps its column, left empty, so the sender is still the fourth
  // field. For a mailbox the second column is the offset; for an Outlook archive it is the folder.
  EXPECT_EQ(line, "1\t" + std::to_string(all[1]["source"]["offset"].get<std::uint64_t>()) +
                      "\t\tbob@example.org\tsecond");
  EXPECT_EQ(CountLines(list.out), 40);
  // The shard number must be lower than the count, as numbering starts at 0, and the count must
  // not be 0. These are errors in the command line, hence status 2.
  for (const char* bad : {"2/2", "1", "x/3", "1/0"})
    EXPECT_EQ(RunMaildump({"--shard", bad, box}).status, 2) << bad;
  EXPECT_EQ(RunMaildump({"--message", "3-1", box}).status, 2);
}

// Exported messages read back as the same messages; stdin and a FIFO read as files do.
TEST(MaildumpMailbox, ExportStdinAndFifo) {
  TempDir dir;
  const std::string box = (dir.path() / "box.mbox").string();
  const std::string bytes = MboxOf(ThreeMessages());
  WriteFile(box, bytes);
  const auto records = JsonLines(RunMaildump({"--json", box}).out);
  const fs::path out = dir.path() / "out";
  const RunResult exported = RunMaildump({"--export", out.string(), box});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(CountLines(exported.out), 3);
  for (int i = 0; i < 3; ++i) {
    const fs::path file = out / ("box.mbox-" + std::to_string(i) + ".eml");
    ASSERT_TRUE(fs::exists(file)) << file;
    // The file holds the message alone: no From_ line, no quoting of "From the top.", and no empty
    // separator line at the end.
    EXPECT_EQ(ReadFile(file), ThreeMessages()[i]);
    const auto again = JsonLines(RunMaildump({"--json", file.string()}).out);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(WithoutSource(again[0]), WithoutSource(records[i])) << i;
  }
  // Again: nothing is overwritten.
  ASSERT_EQ(RunMaildump({"--export", out.string(), "--message", "0", box}).status, 0);
  // Exporting message 0 again finds its name taken, so the new file gets "-2" before the
  // extension.
  EXPECT_TRUE(fs::exists(out / "box.mbox-0-2.eml"));

  // The third argument opens the mailbox as the child's standard input. The zone is spelled out
  // only because it comes before it.
  const RunResult piped = RunMaildump({"--json", "-"}, "UTC0", box);
  ASSERT_EQ(piped.status, 0) << piped.err;
  const auto fromStdin = JsonLines(piped.out);
  ASSERT_EQ(fromStdin.size(), 3u);
  EXPECT_EQ(fromStdin[2]["file"], "-");
  EXPECT_EQ(WithoutSource(fromStdin[2]), WithoutSource(records[2]));

  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until someone opens it for reading, so this has to happen in
  // a thread beside the maildump run. join returns once maildump has taken in the data.
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << bytes; });
  const RunResult fromFifo = RunMaildump({"--list", fifo});
  writer.join();
  EXPECT_EQ(fromFifo.status, 0) << fromFifo.err;
  EXPECT_EQ(CountLines(fromFifo.out), 3);
}

// Bad input: a word on each file, exit status 1 only where a file could not be read, and
// every other message still read.
TEST(MaildumpMailbox, BadInput) {
  TempDir dir;
  const std::string good = (dir.path() / "good.mbox").string();
  WriteFile(good, MboxOf(ThreeMessages()));
  const std::string empty = (dir.path() / "empty").string();
  WriteFile(empty, "");
  const std::string binary = (dir.path() / "binary").string();
  // The lengths are given because the data contains NUL bytes, at which a plain literal would end.
  WriteFile(binary, std::string("\x7F" "ELF\x02\x01\x01\x00\x00\x00", 10) + std::string(500, '\0'));
  const std::string cut = (dir.path() / "cut.mbox").string();
  // One whole message, then a From_ line at the very end of the file with no message behind it.
  WriteFile(cut, MboxOf({ThreeMessages()[0]}) + "From MAILER-DAEMON Thu Dec 18 05:00:00 2026\n");
  const fs::path maildir = dir.path() / "Maildir";
  fs::create_directories(maildir / "cur");
  fs::create_directories(maildir / "new");
  // Files in a Maildir have no .eml extension, so they must be found by their place in cur and
  // new.
  WriteFile(maildir / "cur" / "1.host:2,S", ThreeMessages()[0]);
  WriteFile(maildir / "new" / "3.host", ThreeMessages()[2]);
  // A link to nothing is listed in the directory but cannot be opened. Unlike a file without read
  // permission, this also fails when the tests run as root.
  fs::create_symlink(dir.path() / "gone", maildir / "cur" / "2.host:2,");
  // The good mailbox adds three records to each case. An empty or binary file still gives one
  // record and only a remark, so the status stays 0. The cut mailbox gives two, its last one being
  // empty. The Maildir gives two and status 1, because its third entry cannot be opened.
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::size_t records;
    std::string errHas;
  } cases[] = {
      {"0-byte file", {"--json", empty, good}, 0, 4, "empty file"},
      {"binary file", {"--json", binary, good}, 0, 4, "binary data"},
      {"From_ line followed by nothing", {"--json", cut, good}, 0, 5, "followed by nothing"},
      {"Maildir with a file that cannot be read", {"--json", maildir.string(), good}, 1, 5,
       "No such file"},
      {"a missing file", {"--json", (dir.path() / "missing").string(), good}, 1, 3,
       "No such file"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunMaildump(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(JsonLines(r.out).size(), c.records) << c.what;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << c.what << "\n" << r.err;
  }
}
