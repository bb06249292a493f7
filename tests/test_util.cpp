// String, parameter and header-line utilities.
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/bigbuffer.h"
#include "util/dynlib.h"
#include "util/findbytes.h"
#include "util/korvelutil.h"
#include "util/sanitizer.h"

using namespace korvel;

namespace {

const std::string Q = "\"";

TLineList Lines(std::initializer_list<const char*> lines) {
  TLineList l;
  for (const char* s : lines) l.Add(s);
  return l;
}

}  // namespace

// Every place a needle can stand against the sixteen-byte steps (first, last and middle of
// a step, straddling two, in the tail), false starts with only the first or last byte, and
// starting points past each hit: the answer must be std::string_view::find's.
TEST(FindBytes, AgreesWithFindEverywhere) {
  const std::string needles[] = {"\nFrom ", "ilename", "abc", "ab", "x", "aaaa"};
  for (const std::string& needle : needles) {
    for (std::size_t size : {0u, 1u, 5u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 64u, 100u}) {
      for (std::size_t at = 0; at + needle.size() <= size; ++at) {
        // Decoys: the first, second and last bytes alone and in pairs all over the text.
        std::string text(size, '.');
        for (std::size_t i = 0; i < size; i += 3) text[i] = needle.front();
        for (std::size_t i = 1; i < size; i += 5) text[i] = needle.back();
        for (std::size_t i = 4; i < size; i += 7) text[i] = needle[needle.size() > 1];
        text.replace(at, needle.size(), needle);
        for (std::size_t from : {std::size_t{0}, at, at + 1, size}) {
          SCOPED_TRACE(::testing::Message() << "needle " << needle.size() << " size " << size
                                            << " at " << at << " from " << from);
          EXPECT_EQ(FindBytes(text, needle, from), std::string_view(text).find(needle, from));
        }
      }
    }
  }
  EXPECT_EQ(FindBytes("abc", "abcd"), std::string_view::npos);
  EXPECT_EQ(FindBytes("abc", "", 2), 2u);
  EXPECT_EQ(FindBytes("abc", "c", 4), std::string_view::npos);
}

TEST(Trimming, BlanksVersusSpaces) {
  struct Case {
    std::string in, trim, trimRight, strip, stripLead, stripTrail;
  };
  const std::vector<Case> cases = {
      {"", "", "", "", "", ""},
      {"   ", "", "", "", "", ""},
      {"  a b  ", "a b", "  a b", "a b", "a b  ", "  a b"},
      // Tabs, CR and other control bytes are blanks but not spaces.
      {"\t a \r\n", "a", "\t a", "\t a \r\n", "\t a \r\n", "\t a \r\n"},
      {" \ta\t ", "a", " \ta", "\ta\t", "\ta\t ", " \ta\t"},
      {std::string("\0x\x01", 3), "x", std::string("\0x", 2), std::string("\0x\x01", 3),
       std::string("\0x\x01", 3), std::string("\0x\x01", 3)},
      // Bytes above 0x7F are never blanks.
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(Trim(c.in), c.trim);
    EXPECT_EQ(TrimView(c.in), c.trim);
    EXPECT_EQ(TrimRight(c.in), c.trimRight);
    EXPECT_EQ(StripSpaces(c.in), c.strip);
    EXPECT_EQ(StripLeadingSpaces(c.in), c.stripLead);
    EXPECT_EQ(StripTrailingSpaces(c.in), c.stripTrail);
  }
  EXPECT_EQ(TrimLeftView("\t\n a \t"), "a \t");
  EXPECT_EQ(TrimLeftView(" \x01"), "");
  EXPECT_EQ(TrimRightView("a\x7F "), "a\x7F");  // DEL is no blank
}

TEST(Casing, AsciiOnly) {
  EXPECT_EQ(UpperAscii("abc XYZ 09 \xE9\xFF"), "ABC XYZ 09 \xE9\xFF");
  EXPECT_EQ(LowerAscii("ABC xyz @[ \xC9\xDE"), "abc xyz @[ \xC9\xDE");
  EXPECT_EQ(UpperAscii("`{"), "`{");  // the neighbours of a..z stay
  EXPECT_EQ(LowerAscii("@["), "@[");
  EXPECT_TRUE(StartsWithNoCase("Content-Type: x", "content-type"));
  EXPECT_TRUE(StartsWithNoCase("abc", ""));
  EXPECT_FALSE(StartsWithNoCase("ab", "abc"));
  EXPECT_FALSE(StartsWithNoCase("\xE9x", "\xC9X"));
}

TEST(Split, BeforeAndAfter) {
  struct Case {
    std::string value, delim, before, after;
  };
  const std::vector<Case> cases = {
      {"abc", ";", "abc", "abc"},  // absent: the whole value both ways
      {"abc;", ";", "abc", ""},
      {";abc", ";", "", "abc"},
      {"a;b;c", ";", "a", "b;c"},
      {"abc", "", "abc", "abc"},  // an empty delimiter is never found
      {"", ";", "", ""},
      {"key:=:value", ":=", "key", ":value"},
      {"a--b", "--", "a", "b"},
      {"abc", "B", "abc", "abc"},  // case-sensitive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value + " at " + c.delim);
    EXPECT_EQ(SplitBefore(c.value, c.delim), c.before);
    EXPECT_EQ(SplitAfter(c.value, c.delim), c.after);
  }
}

TEST(CutToken, RawAndStripped) {
  struct Case {
    std::string value, delim, rawToken, rawRest, token, rest;
  };
  const std::vector<Case> cases = {
      {"a;b;c", ";", "a", "b;c", "a", "b;c"},
      {"abc", ";", "abc", "", "abc", ""},
      {"abc;", ";", "abc", "", "abc", ""},
      {";abc", ";", "", "abc", "", "abc"},
      {"", ";", "", "", "", ""},
      {"  a  ;  b  ", ";", "  a  ", "  b  ", "a", "b"},
      // Only spaces are stripped: a tab next to the delimiter stays.
      {" a\t; \tb ", ";", " a\t", " \tb ", "a\t", "\tb"},
      {"x<>y<>z", "<>", "x", "y<>z", "x", "y<>z"},
      {"abc", "", "abc", "", "abc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    std::string v = c.value;
    EXPECT_EQ(CutTokenRaw(v, c.delim), c.rawToken);
    EXPECT_EQ(v, c.rawRest);
    v = c.value;
    EXPECT_EQ(CutToken(v, c.delim), c.token);
    EXPECT_EQ(v, c.rest);
  }
}

TEST(CutToken, ConsumesAValueTokenByToken) {
  std::string v = "12 Jan  2004 ";
  std::vector<std::string> tokens;
  while (!v.empty()) tokens.push_back(CutToken(v, " "));
  EXPECT_EQ(tokens, (std::vector<std::string>{"12", "Jan", "2004"}));
}

TEST(CutQuotedToken, DelimitersInsideQuotesAreBytes) {
  struct Case {
    std::string value, token, rest;
  };
  const std::vector<Case> cases = {
      {"x=" + Q + "1;2" + Q + ";y=3", "x=" + Q + "1;2" + Q, "y=3"},
      {"a;b", "a", "b"},
      {"abc", "abc", ""},
      {"abc;", "abc", ""},
      {";", "", ""},
      {"", "", ""},
      // An opening quote without its closing quote takes the rest.
      {"a" + Q + "b;c;d", "a" + Q + "b;c;d", ""},
      {Q + Q + ";z", Q + Q, "z"},
      {" a ; b ", " a ", " b "},  // nothing trimmed
      {Q + "a;" + Q + "b" + Q + ";c" + Q + ";d", Q + "a;" + Q + "b" + Q + ";c" + Q, "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string v = c.value;
    EXPECT_EQ(CutQuotedToken(v, ";", Q), c.token);
    EXPECT_EQ(v, c.rest);
  }
  // A delimiter longer than one byte is removed whole.
  std::string v = "a" + Q + "::" + Q + "::b";
  EXPECT_EQ(CutQuotedToken(v, "::", Q), "a" + Q + "::" + Q);
  EXPECT_EQ(v, "b");
  // An empty delimiter or quote matches nothing; the call still ends.
  v = "a;b";
  EXPECT_EQ(CutQuotedToken(v, "", Q), "a;b");
  EXPECT_EQ(v, "");
  v = Q + "a;b";
  EXPECT_EQ(CutQuotedToken(v, ";", ""), Q + "a");
  EXPECT_EQ(v, "b");
}

TEST(Unquote, QuotesRemovedDoubledQuotesKept) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {Q + Q, ""},
      {Q + "abc" + Q, "abc"},
      {Q + "a" + Q + Q + "b" + Q, "a" + Q + "b"},
      {"a" + Q + "b" + Q + "c", "abc"},
      {Q + "x", "x"},
      {"plain", "plain"},
      {Q, ""},
      {Q + Q + Q + Q, Q},  // inside: a doubled quote, then the closing one
      {"a" + Q + Q + "b", "ab"},  // outside quotes a pair opens and closes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Unquote(c.in, '"'), c.out);
  }
  EXPECT_EQ(Unquote("'it''s'", '\''), "it's");
}

TEST(ExtractParam, ReadsNamedParameters) {
  struct Case {
    std::string value, name, result;
  };
  const std::vector<Case> cases = {
      {"Content-Type: text/plain; CHARSET = " + Q + "koi8-r" + Q, "charset", "koi8-r"},
      {"Content-Type: text/plain; charset=UTF-8", "Charset", "UTF-8"},  // value keeps its case
      {"Content-Type: text/plain; name; name=a.txt", "name", ""},      // a bare name ends the search
      {"Content-Type: multipart/mixed; boundary=" + Q + "a;b" + Q + "; x=1", "boundary", "a;b"},
      {"Content-Type: text/plain; namespace=x; name=y.txt", "name", "y.txt"},
      {"Content-Type: text/plain; name*0=a; name*1=b", "name", ""},
      {"Content-Type: text/plain", "charset", ""},
      {"", "charset", ""},
      {"Content-Type: text/plain; charset=a; charset=b", "charset", "a"},  // the first wins
      {"X: y;\tcharset =\t" + Q + "a" + Q + Q + "b" + Q + " ", "charset", "a" + Q + "b"},
      {"X: y; charset=", "charset", ""},
      {"Content-Disposition: attachment; filename=" + Q + "r\xE9sum\xE9.pdf" + Q, "filename",
       "r\xE9sum\xE9.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ExtractParam(c.value, c.name), c.result);
  }
}

TEST(ExtractParamValue, ReadsExtendedAndContinuedParameters) {
  struct Case {
    const char* what;
    std::string value, name;
    std::string result, charset;
    bool extended;
  };
  const std::vector<Case> cases = {
      {"plain form as ExtractParam reads it", "X: a; name=" + Q + "a b.txt" + Q, "name",
       "a b.txt", "", false},
      {"extended form", "X: a; filename*=UTF-8'en'%D0%BF%20x.mp3", "filename",
       "\xD0\xBF x.mp3", "UTF-8", true},
      {"extended form wins over the plain one, wherever it stands",
       "X: a; name*=iso-8859-1''caf%E9; name=plain", "name", "caf\xE9", "iso-8859-1", true},
      {"plain before extended", "X: a; name=plain; name*=''x", "name", "x", "", true},
      {"quoted extended value", "X: a; name*=" + Q + "utf-8''a%3Bb" + Q, "name", "a;b", "utf-8",
       true},
      {"continuations in any order, mixed encoded and not",
       "X: a; name*2=" + Q + "c d" + Q + "; name*0*=koi8-r'ru'%C1; name*1=b%41", "name",
       "\xC1" "b%41c d", "koi8-r", true},
      {"continuations win over the plain form",
       "X: a; name=plain; name*0=one; name*1=two", "name", "onetwo", "", true},
      {"a gap ends the continuation", "X: a; name*0=one; name*2=three", "name", "one", "", true},
      {"no section 0: the plain form", "X: a; name*1=one; name=p", "name", "p", "", false},
      {"the single extended form wins over continuations",
       "X: a; name*0=one; name*=''single", "name", "single", "", true},
      {"names are matched case-insensitively", "X: a; BOUNDARY*=''a%2Db", "boundary", "a-b", "",
       true},
      {"a longer name is another parameter", "X: a; filename*=''f; names*=''n", "name", "", "",
       false},
      {"no quotes: the whole value is text", "X: a; name*=a%20b", "name", "a b", "", true},
      {"a broken escape stays as it is", "X: a; name*=''100%; x=1", "name", "100%", "", true},
      {"a short escape at the end stays", "X: a; name*=''a%4", "name", "a%4", "", true},
      {"language only, no charset", "X: a; name*='de'x", "name", "x", "", true},
      {"a huge section number is ignored", "X: a; name*0=a; name*99999=b", "name", "a", "", true},
      {"nothing", "X: a", "name", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TParamValue v = ExtractParamValue(c.value, c.name);
    EXPECT_EQ(v.Value, c.result);
    EXPECT_EQ(v.Charset, c.charset);
    EXPECT_EQ(v.Extended, c.extended);
  }
}

TEST(ExtractMailAddress, BetweenAngleBrackets) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {Q + "Ann Smith" + Q + " <ann@example.org>", "ann@example.org"},
      {"  bob@example.org \t", "bob@example.org"},
      {"Carl < carl@example.org  ", "carl@example.org"},  // no ">": the rest after "<"
      {"<> x", ""},
      {"", ""},
      {"a <b> <c>", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ExtractMailAddress(c.in), c.out);
  }
}

TEST(ReplaceAll, LeftToRightWithoutOverlap) {
  struct Case {
    std::string value, search, repl, out;
  };
  const std::vector<Case> cases = {
      {"aaa", "aa", "b", "ba"},
      {"", "a", "b", ""},
      {"abc", "", "x", "abc"},
      {Q + "a b" + Q + " c", Q, "", "a b c"},
      {"a b c", " ", "", "abc"},
      {"aXa", "a", "aa", "aaXaa"},  // the replacement is not searched again
      {"AbA", "a", "x", "AbA"},
      {"12 -0500 -x", " -", " #", "12 #0500 #x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ReplaceAll(c.value, c.search, c.repl), c.out);
  }
}

TEST(LastPos, OneBasedLastOccurrence) {
  struct Case {
    std::string search, value;
    std::size_t from, pos;
  };
  const std::vector<Case> cases = {
      {":", "12:34:56", 8, 6},
      {":", "12:34:56", 5, 3},
      {":", "12:34:56", 2, 0},
      {"x", "abc", 3, 0},
      {"ab", "abab", 4, 3},
      {"ab", "abab", 3, 1},  // the occurrence at 3 ends after 3
      {"ab", "abab", 100, 3},  // a far end is harmless
      {"abc", "ab", 2, 0},
      {"a", "", 0, 0},
      {"a", "a", 0, 0},
      {"", "abc", 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search + " in " + c.value + " from " + std::to_string(c.from));
    EXPECT_EQ(LastPosFrom(c.search, c.value, c.from), c.pos);
    if (c.from == c.value.size()) {
      EXPECT_EQ(LastPos(c.search, c.value), c.pos);
    }
  }
}

TEST(Bits, TextsOfZerosAndOnes) {
  struct Case {
    std::uint32_t value;
    int digits;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, 0, "0"},
      {5, 0, "101"},
      {5, 6, "000101"},
      {255, 6, "11111111"},  // never cut
      {1, 1, "1"},
      {0, 3, "000"},
      {0x80000000u, 0, "1" + std::string(31, '0')},
      {0xFFFFFFFFu, 0, std::string(32, '1')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(IntToBits(c.value, c.digits), c.text);
    EXPECT_EQ(static_cast<std::uint32_t>(BitsToInt(c.text)), c.value);
  }
  EXPECT_EQ(IntToBits(3, 255).size(), 255u);

  EXPECT_EQ(BitsToInt(""), 0);
  EXPECT_EQ(BitsToInt("10x1"), 2);
  EXPECT_EQ(BitsToInt(" 1"), 0);
  EXPECT_EQ(BitsToInt("1" + std::string(32, '0')), 0);  // 32-bit wrap
  EXPECT_EQ(BitsToInt("1" + std::string(31, '0')), INT32_MIN);
}

TEST(AppendToStream, WritesAtPosition) {
  TByteStream s;
  AppendToStream(s, "abc");
  AppendToStream(s, "");
  AppendToStream(s, std::string("d\0e", 3));
  EXPECT_EQ(s.Data(), std::string("abcd\0e", 6));
  EXPECT_EQ(s.Position(), 6u);
  s.SetPosition(1);
  AppendToStream(s, "XY");
  EXPECT_EQ(s.Data(), std::string("aXYd\0e", 6));
  EXPECT_EQ(s.Position(), 3u);
}

TEST(UnfoldHeaderLine, JoinsContinuations) {
  struct Case {
    TLineList lines;
    std::size_t start;
    std::string out;
    std::size_t next;
  };
  const std::vector<Case> cases = {
      {Lines({"Subject: a", "\tb", " c", "To: x"}), 0, "Subject: a b c", 3},
      {Lines({"", "To: x"}), 0, "", 1},                        // the empty line is consumed
      {Lines({"Subject: a", "   b   "}), 0, "Subject: a b", 2},  // the last line folds too
      {Lines({"Subject: a", "", " b"}), 0, "Subject: a", 1},     // an empty line ends it
      {Lines({"A: 1", "\"q\"", ":c", "=d", "e"}), 0, "A: 1 \"q\" :c =d", 4},
      {Lines({"A:\tx\t", " y\tz \t"}), 0, "A:\tx y z", 2},  // tabs of the first line stay inside
      {Lines({"  A: x  "}), 0, "  A: x", 1},                 // no trimming on the left
      {Lines({"A: x   ", "\t\t  y"}), 0, "A: x y", 2},       // one space at the fold
      {Lines({"A: 1", "B: 2", " more", "C: 3"}), 1, "B: 2 more", 3},
      {Lines({"A: 1", " "}), 0, "A: 1", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.Text());
    std::size_t i = c.start;
    EXPECT_EQ(UnfoldHeaderLine(c.lines, i), c.out);
    EXPECT_EQ(i, c.next);
  }
}

TEST(UnfoldHeaderLine, WalksAWholeHeader) {
  TLineList lines = Lines({"From: a@b", "Subject: one", "  two", "", "body", " still body"});
  std::vector<std::string> got;
  std::size_t i = 0;
  while (i < lines.Count()) {
    std::string s = UnfoldHeaderLine(lines, i);
    if (s.empty()) break;
    got.push_back(s);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"From: a@b", "Subject: one two"}));
  EXPECT_EQ(i, 4u);
  i = lines.Count();
  EXPECT_EQ(UnfoldHeaderLine(lines, i), "");  // past the end: nothing read
  EXPECT_EQ(i, lines.Count());
}

// The heap is readied once per process and for good, so each case runs in a child.
#if defined(__GLIBC__) && !defined(KORVEL_SANITIZED)
#if __GLIBC_PREREQ(2, 33)
#define HEAP_ALIGNABLE 1
#endif
#endif
#if defined(HEAP_ALIGNABLE)
TEST(PrepareHeapFor, BlocksThatFollowStartOnAHugePageBoundary) {
  EXPECT_EXIT(
      {
        PrepareHeapFor(std::size_t{1} << 20);
        // Bigger than any block freed before, so that only the heap's top can give it.
        const auto at = reinterpret_cast<std::uintptr_t>(std::malloc(std::size_t{4} << 20));
        // Within the first block's header of the boundary, not up to 2 MiB before it.
        std::exit(at % (std::uintptr_t{2} << 20) < 64 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(PrepareHeapFor, LeavesBlocksInUseAsTheyWere) {
  // A freed block in the middle of the heap gives the probe, and blocks in use lie above
  // it: none of their pages may be dropped.
  EXPECT_EXIT(
      {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        char* hole = static_cast<char*>(std::malloc(std::size_t{3} << 20));
        const std::size_t liveSize = std::size_t{6} << 20;
        char* live = static_cast<char*>(std::malloc(liveSize));
        for (std::size_t i = 0; i < liveSize; ++i) live[i] = static_cast<char>(i * 7 + 1);
        std::free(hole);
        PrepareHeapFor(std::size_t{1} << 20);
        bool kept = true;
        for (std::size_t i = 0; i < liveSize && kept; ++i)
          kept = live[i] == static_cast<char>(i * 7 + 1);
        // And the heap goes on giving sound blocks.
        std::vector<char*> blocks;
        for (int k = 0; k < 20000; ++k) {
          blocks.push_back(static_cast<char*>(std::malloc(100)));
          std::memset(blocks.back(), k & 0x7F, 100);
        }
        for (int k = 0; k < 20000 && kept; ++k) kept = blocks[k][99] == (k & 0x7F);
        std::exit(kept ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
#endif

namespace korvel {
namespace {

// Libraries opened on first use: a table binds every function it names, or is null with a
// reason when the library is missing or lacks one of them.
#define KORVEL_TEST_LIBC_FUNCTIONS(X) X(strlen) X(strspn)
KORVEL_DYNAMIC_API(TTestLibcApi, KORVEL_TEST_LIBC_FUNCTIONS)
#define KORVEL_TEST_MISSING_FUNCTIONS(X) X(strcspn)
KORVEL_DYNAMIC_API(TTestMissingApi, KORVEL_TEST_MISSING_FUNCTIONS)

TEST(DynamicLibrary, BindsEveryFunctionOrSaysWhyNot) {
  const TTestLibcApi* libc = LoadDynamicApi<TTestLibcApi>({"no-such-library.so.9", "libc.so.6"});
  ASSERT_NE(libc, nullptr);
  EXPECT_EQ(libc->strlen("mail"), 4u);
  EXPECT_EQ(libc->strspn("abc@d", "abc"), 3u);
  std::string why;
  EXPECT_EQ(LoadDynamicApi<TTestMissingApi>({"no-such-library.so.9"}, &why), nullptr);
  EXPECT_NE(why.find("no-such-library"), std::string::npos) << why;
  // Asked again, the same answer without trying again.
  why.clear();
  EXPECT_EQ(LoadDynamicApi<TTestMissingApi>({"libc.so.6"}, &why), nullptr);
  EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace korvel
