#include "util/linelist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

#include "util/ascii.h"

using korvel::TLineList;

namespace {

std::vector<std::string> Lines(const TLineList& l) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < l.Count(); ++i) out.emplace_back(l[i]);
  return out;
}

using V = std::vector<std::string>;

}  // namespace

TEST(LineList, LoadSplitsAtEveryLineBreakKind) {
  const auto A = [](std::size_t n) { return std::string(n, 'a'); };
  struct Case {
    std::string text;
    V lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\n", {"a"}},
      {"a\r", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"a\n\r", {"a", ""}},       // LF then a lone CR: two breaks
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\r\n\r\n", {"a", ""}},   // the final break adds no line, the blank line stays
      // A NUL is an ordinary byte.
      {std::string("ab\0cd\r\nef", 9), {std::string("ab\0cd", 5), "ef"}},
      {std::string("\0x", 2), {std::string("\0x", 2)}},
      // Longer texts are searched sixteen bytes at a time: breaks on and across the
      // block edges.
      {A(15) + "\r\nb", {A(15), "b"}},
      {A(16) + "\r\n", {A(16)}},
      {A(31) + "\r\ny", {A(31), "y"}},
      {A(14) + "\r\r\n" + A(20) + "\n\r", {A(14), "", A(20), ""}},
      {"a\nb\nc\nd\ne\nf\ng\nh\ni\n", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
      {A(40), {A(40)}},
  };
  for (const auto& c : cases) {
    TLineList l;
    l.LoadFromText(c.text);
    EXPECT_EQ(Lines(l), c.lines) << "text: " << c.text;
  }
}

// The rule read byte by byte.
static V SplitByBytes(const std::string& text) {
  V expect;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      line += text[i];
      continue;
    }
    expect.push_back(line);
    line.clear();
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  if (!line.empty()) expect.push_back(line);
  return expect;
}

// Break bytes in every position of the blocks the splitter looks at, against a byte-by-byte
// reading of the rule.
TEST(LineList, LoadSplitsLikeAByteByByteReading) {
  std::mt19937 rng(11);
  const char bytes[] = {'a', '-', '\r', '\n'};
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 100, 'a');
    for (char& c : text) c = bytes[rng() % 4];
    TLineList l;
    l.LoadFromText(text);
    ASSERT_EQ(Lines(l), SplitByBytes(text)) << "round " << round;
  }
  // Big texts of short lines are split another way: lines of 0 to `longest` bytes with
  // every kind of break, so that blocks hold from none to dozens of breaks and CR LF pairs
  // straddle every kind of edge; and, for the other way, lines of mail's usual length.
  for (const std::size_t longest : {1u, 6u, 40u, 90u}) {
    std::string text;
    const char* const kBreaks[] = {"\r\n", "\n", "\r"};
    while (text.size() < (std::size_t{300} << 10)) {
      text.append(rng() % (longest + 1), 'a');
      text += kBreaks[rng() % 3];
      if (rng() % 50 == 0) text += "--b";
    }
    TLineList l;
    l.LoadFromText(text);
    ASSERT_EQ(Lines(l), SplitByBytes(text)) << "lines up to " << longest;
  }
}

TEST(LineList, TextPutsCrLfAfterEveryLine) {
  TLineList l;
  EXPECT_EQ(l.Text(), "");
  l.LoadFromText("a\nb\r\n\rc");
  EXPECT_EQ(l.Text(), "a\r\nb\r\n\r\nc\r\n");
  EXPECT_EQ(l.ByteCount(), 3u);
}

TEST(LineList, LoadFromFileReadsBytesAndReportsMissingFiles) {
  auto path = std::filesystem::temp_directory_path() / "korvel_linelist_test.txt";
  {
    std::ofstream f(path, std::ios::binary);
    f << std::string("x\xff\r\ny\0z\n", 8);
  }
  TLineList l;
  l.LoadFromFile(path.string());
  EXPECT_EQ(Lines(l), (V{"x\xff", std::string("y\0z", 3)}));
  std::filesystem::remove(path);
  try {
    l.LoadFromFile(path.string());
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos);
  }
}

namespace {

// Lines [From, To) of a loaded Text, and what a question about their place there gives.
struct SliceCase {
  const char* Name;
  std::string Text;
  std::size_t From, To;
  bool Found;
  std::string Bytes;
};

TLineList Slice(const SliceCase& c) {
  TLineList l;
  l.LoadFromText(c.Text);
  TLineList slice;
  slice.AddRange(l, c.From, c.To);
  return slice;  // keeps the loaded storage alive
}

}  // namespace

TEST(LineList, SourceBytesGiveTheLinesAsLoaded) {
  const SliceCase cases[] = {
      {"own line ends, none after the last line", "a\nb\r\nc\rd\n--B\n", 0, 4, true,
       "a\nb\r\nc\rd"},
      {"the last line of the text keeps its break", "h\n\nx\r\ny\r\n", 2, 4, true, "x\r\ny\r\n"},
      {"a text without a final break", "x\ny", 0, 2, true, "x\ny"},
      {"an empty line before a delimiter", "a\n\n--B", 0, 2, true, "a\n"},
      {"only an empty line", "\n\n--B", 1, 2, true, ""},
      {"NUL bytes and CR LF inside", std::string("\0\r\n\0\n", 5), 0, 2, true,
       std::string("\0\r\n\0\n", 5)},
      {"no lines", "a\n", 1, 1, true, ""},
  };
  for (const auto& c : cases) {
    const TLineList slice = Slice(c);
    std::string_view bytes;
    EXPECT_EQ(slice.SourceBytes(0, slice.Count(), bytes), c.Found) << c.Name;
    EXPECT_EQ(bytes, c.Bytes) << c.Name;
  }

  // Lines that do not lie in sequence in one loaded text have no source bytes.
  TLineList loaded;
  loaded.LoadFromText("a \nb\nc\n");
  TLineList added;
  added.Add("a");
  added.Add("b");
  TLineList trimmed;
  trimmed.AddRangeTrimRight(loaded, 0, 2);
  TLineList gap;
  gap.AddFrom(loaded, 0);
  gap.AddFrom(loaded, 2);
  std::string_view bytes;
  EXPECT_FALSE(added.SourceBytes(0, 2, bytes));
  EXPECT_FALSE(trimmed.SourceBytes(0, 2, bytes));
  EXPECT_FALSE(trimmed.SourceBytes(0, 1, bytes));
  EXPECT_FALSE(gap.SourceBytes(0, 2, bytes));
  // A copy of the list still finds the text through the storage it shares.
  TLineList copy = gap;
  copy.Add("z");
  EXPECT_TRUE(copy.SourceBytes(1, 2, bytes));
  EXPECT_EQ(bytes, "c\n");
}

TEST(LineList, CrLfSourceOnlyForLinesEndedByCrLfInTheirText) {
  const SliceCase cases[] = {
      {"CR LF throughout, an empty line too", "a\r\nbb\r\n\r\nccc\r\n", 0, 4, true,
       "a\r\nbb\r\n\r\nccc"},
      {"a run inside, up to a lone LF after it", "h\ra\r\nb\r\nc\n", 1, 3, true, "a\r\nb"},
      {"one line", "x\n", 0, 1, true, "x"},
      {"a lone LF", "a\r\nb\nc", 0, 3, false, ""},
      {"a lone CR", "a\rb\r\nc", 0, 3, false, ""},
      {"LF CR is two breaks", "a\n\rb", 0, 3, false, ""},
      {"CR CR LF is two breaks", "a\r\r\nb", 0, 3, false, ""},
      {"no lines", "a\r\n", 1, 1, false, ""},
  };
  for (const auto& c : cases) {
    const TLineList slice = Slice(c);
    std::string_view bytes;
    std::size_t count = 99;
    EXPECT_EQ(slice.CrLfSource(bytes, count), c.Found) << c.Name;
    EXPECT_EQ(bytes, c.Bytes) << c.Name;
    EXPECT_EQ(count, slice.ByteCount()) << c.Name;
    if (c.Found) {
      EXPECT_EQ(std::string(bytes) + "\r\n", slice.Text()) << c.Name;
    }
  }

  // Lines that were not split from one text, in sequence, are never read in place.
  TLineList loaded;
  loaded.LoadFromText("a\r\nb\r\nc\r\n");
  TLineList added;
  added.Add("a");
  added.Add("b");
  TLineList gap;
  gap.AddFrom(loaded, 0);
  gap.AddFrom(loaded, 2);
  TLineList grown = loaded;
  loaded.Clear();
  grown.Add("d");  // the only holder: appended to the same storage
  std::string_view bytes;
  std::size_t count = 0;
  EXPECT_FALSE(added.CrLfSource(bytes, count));
  EXPECT_EQ(count, 2u);
  EXPECT_FALSE(gap.CrLfSource(bytes, count));
  EXPECT_FALSE(grown.CrLfSource(bytes, count));
  TLineList first;
  first.AddRange(grown, 0, 3);
  EXPECT_TRUE(first.CrLfSource(bytes, count));
  EXPECT_EQ(bytes, "a\r\nb\r\nc");
}

// A big text notes how its lines begin while it is split, a small one is read when
// asked: both must answer as a look at every line of the range would.
TEST(LineList, FindFirstByteAndPairAnswerLikeALookAtEveryLine) {
  std::mt19937 rng(5);
  const std::string kinds[] = {"begin 644 a.txt", "BEGIN 600 x", "b", std::string("\0b", 2),
                               "--b",             "-",           "bbbb", ""};
  // A line's first byte among wanted, looked at directly; to when none from from on.
  auto expected = [](const std::vector<std::string>& all, std::size_t from, std::size_t to,
                     std::string_view wanted) {
    for (std::size_t i = from; i < std::min(to, all.size()); ++i)
      if (!all[i].empty() && wanted.find(all[i][0]) != std::string_view::npos) return i;
    return std::min(to, all.size());
  };
  const std::string_view sets[] = {"bB", "-", std::string_view("\0", 1), "Q"};
  for (const std::size_t lines : {std::size_t{40}, std::size_t{5000}}) {  // 5,000: noted
    std::string text;
    std::vector<std::string> all;
    for (std::size_t i = 0; i < lines; ++i) {
      all.push_back(rng() % 50 == 0 ? kinds[rng() % 8] : std::string(60, 'Q'));
      text += all.back() + (i % 3 ? "\r\n" : "\n");
    }
    TLineList loaded;
    loaded.LoadFromText(text);
    ASSERT_EQ(loaded.Count(), lines);
    for (const std::string_view wanted : sets) {
      // Every line alone, and the empty ranges beside it: no range reaches past its ends.
      for (std::size_t i = 0; i < lines; ++i) {
        ASSERT_EQ(loaded.FindFirstByte(i, i + 1, wanted), expected(all, i, i + 1, wanted))
            << lines << " " << i;
        ASSERT_EQ(loaded.FindFirstByte(i, i, wanted), i) << lines << " " << i;
      }
      for (int probe = 0; probe < 300; ++probe) {
        const std::size_t from = rng() % (lines + 1), to = from + rng() % (lines + 2 - from);
        const std::size_t want = expected(all, from, to, wanted);
        ASSERT_EQ(loaded.FindFirstByte(from, to, wanted), want)
            << lines << " " << from << " " << to;
        // With the second byte asked for too.
        for (const std::string_view second : {std::string_view("eE"), std::string_view("-b")}) {
          std::size_t pair = std::min(to, all.size());
          for (std::size_t i = from; i < pair; ++i)
            if (all[i].size() > 1 && wanted.find(all[i][0]) != std::string_view::npos &&
                second.find(all[i][1]) != std::string_view::npos)
              pair = i;
          ASSERT_EQ(loaded.FindFirstPair(from, to, wanted, second), pair)
              << lines << " " << from << " " << to << " " << second;
        }
        // The same lines seen through a slice.
        TLineList slice;
        slice.AddRange(loaded, from, to);
        ASSERT_EQ(slice.FindFirstByte(0, slice.Count(), wanted), want - std::min(from, want))
            << lines << " " << from;
      }
    }
  }
  // Lines appended after the split are read.
  std::string text(70000, 'x');
  text += "\r\nbegin 644 f\r\n";
  TLineList grown;
  grown.LoadFromText(text);
  grown.Add("begin 600 g");
  EXPECT_EQ(grown.FindFirstByte(0, 3, "b"), 1u);
  EXPECT_EQ(grown.FindFirstByte(2, 3, "b"), 2u);
  EXPECT_EQ(grown.FindFirstByte(0, 1, "b"), 1u);
}

// Lists that share storage must never see each other's appends.
TEST(LineList, CopiesAndSlicesStayIndependent) {
  TLineList a;
  a.LoadFromText("1\n2\n3\n4\n");
  TLineList b = a;
  TLineList c;
  c.AddRange(a, 1, 3);
  b.Add("b5");
  c.Add("c4");
  a.Add("a5");
  EXPECT_EQ(Lines(a), (V{"1", "2", "3", "4", "a5"}));
  EXPECT_EQ(Lines(b), (V{"1", "2", "3", "4", "b5"}));
  EXPECT_EQ(Lines(c), (V{"2", "3", "c4"}));

  TLineList d;
  d.AddRange(a, 0, 1);
  d.AddRange(a, 2, 4);  // not contiguous with what d holds
  d.AddFrom(b, 4);
  d.AddRange(d, 0, 2);  // from itself
  EXPECT_EQ(Lines(d), (V{"1", "3", "4", "b5", "1", "3"}));

  // Slices outlive the list they came from.
  TLineList e;
  {
    TLineList f;
    f.LoadFromText("x\ny\nz");
    e.AddRange(f, 1, 3);
    f.Clear();
    f.Add("other");
  }
  EXPECT_EQ(Lines(e), (V{"y", "z"}));
  a.Clear();
  EXPECT_TRUE(a.Empty());
  EXPECT_EQ(Lines(b), (V{"1", "2", "3", "4", "b5"}));
}

TEST(LineList, MovingLeavesTheSourceEmptyAndUsable) {
  TLineList a;
  a.LoadFromText("1\n2\n");
  TLineList b = std::move(a);
  EXPECT_EQ(a.Count(), 0u);
  EXPECT_EQ(a.Text(), "");
  a.Add("x");
  TLineList c;
  c.Add("old");
  c = std::move(b);
  EXPECT_EQ(b.Count(), 0u);
  b.AddRange(c, 1, 2);
  EXPECT_EQ(Lines(a), (V{"x"}));
  EXPECT_EQ(Lines(b), (V{"2"}));
  EXPECT_EQ(Lines(c), (V{"1", "2"}));
}

TEST(LineList, AddRangeTrimRightTrimsBlanksOnly) {
  TLineList src;
  src.LoadFromText(std::string("a \nb\t\x01\n  \nc\nd e  ", 18));
  TLineList t;
  t.AddRangeTrimRight(src, 0, src.Count());
  EXPECT_EQ(Lines(t), (V{"a", "b", "", "c", "d e"}));
  TLineList u;
  u.AddRangeTrimRight(src, 3, 4);  // nothing to trim
  EXPECT_EQ(Lines(u), (V{"c"}));
  EXPECT_EQ(Lines(src)[0], "a ");  // the source is untouched
}

TEST(LineList, FindPrefixMatchesLinearSearchOnLongLists) {
  std::mt19937 rng(7);
  // "--r..." boundaries are rare, on a handful of lines each: on either side of the
  // count from which a boundary gets a list of its own.
  const char* prefixes[] = {"--a", "--ab", "--b", "x", "--t", "--r", "--r1", "--r3"};
  // The longer text is big enough for its dash lines to be noted while it is split.
  for (const int count : {5000, 20000}) {
    SCOPED_TRACE(count);
    std::string text;
    for (int i = 0; i < count; ++i) {
      switch (rng() % 6) {
        case 0: text += "--a\n"; break;
        case 1: text += "--ab--\n"; break;
        case 2: text += "--b\n"; break;
        case 3: text += "xyz\n"; break;
        default:
          if (rng() % 300 == 0)
            text += "--r" + std::to_string(rng() % 4) + "\n";
          else
            text += "body text\n";
          break;
      }
    }
    text += "--tail";  // a last line without a break
    TLineList all;
    all.LoadFromText(text);
    TLineList slice;
    slice.AddRange(all, 1000, 4000);
    for (const TLineList* l : {&all, &slice}) {
      for (const char* p : prefixes) {
        for (std::size_t from = 0; from <= l->Count(); from += 37) {
          std::size_t expect = l->Count();
          for (std::size_t i = from; i < l->Count(); ++i)
            if ((*l)[i].substr(0, std::string_view(p).size()) == p) { expect = i; break; }
          ASSERT_EQ(l->FindPrefix(from, p), expect) << p << " from " << from;
        }
      }
    }
  }
  // Far-apart matches go through the index, in a text too small to note its dash lines
  // and in one big enough.
  for (const int count : {2000, 20000}) {
    TLineList sparse;
    std::string t2;
    for (int i = 0; i < count; ++i) t2 += "line\n";
    t2 += "--end\n";
    sparse.LoadFromText(t2);
    const auto end = static_cast<std::size_t>(count);
    EXPECT_EQ(sparse.FindPrefix(0, "--end"), end);
    EXPECT_EQ(sparse.FindPrefix(0, "--en"), end);
    EXPECT_EQ(sparse.FindPrefix(0, "--nope"), sparse.Count());
    sparse.Add("--end again");  // index must see lines added later
    EXPECT_EQ(sparse.FindPrefix(end + 1, "--end"), end + 1);
    sparse.Add("line");
    sparse.Add("--end once more");
    EXPECT_EQ(sparse.FindPrefix(end + 2, "--end"), end + 3);
  }
}

// Boundaries that share a long stem and differ after it, some ending within a few bytes
// of it, with bytes above 0x7F and NUL among them: the index orders them as their text.
TEST(LineList, FindPrefixOnBoundariesWithACommonStem) {
  std::mt19937 rng(11);
  const std::string stem = "----=_Part_";
  const char alphabet[] = {'0', '1', '-', '\0', '\xff', '\x80'};
  std::vector<std::string> boundaries;
  for (int i = 0; i < 40; ++i) {
    std::string b = stem;
    const int extra = static_cast<int>(rng() % 13);
    for (int k = 0; k < extra; ++k) b += alphabet[rng() % sizeof alphabet];
    boundaries.push_back(b);
  }
  std::string text;
  for (int i = 0; i < 8000; ++i)
    text += rng() % 10 == 0 ? boundaries[rng() % boundaries.size()] + "\n" : "body text\n";
  TLineList l;
  l.LoadFromText(text);
  std::vector<std::string> prefixes = {stem, "--", "----=_Part_0", "----=_Part_\xff"};
  for (const std::string& b : boundaries)
    prefixes.push_back(b.substr(0, stem.size() + rng() % (b.size() - stem.size() + 1)));
  for (const std::string& p : prefixes) {
    for (std::size_t from = 0; from <= l.Count(); from += 97) {
      std::size_t expect = l.Count();
      for (std::size_t i = from; i < l.Count(); ++i)
        if (l[i].substr(0, p.size()) == p) { expect = i; break; }
      ASSERT_EQ(l.FindPrefix(from, p), expect) << testing::PrintToString(p) << " from " << from;
    }
  }
}

TEST(LineList, EqualityComparesLines) {
  TLineList a, b;
  a.LoadFromText("x\ny");
  b.Add("x");
  b.Add("y");
  EXPECT_TRUE(a == b);
  b.Add("");
  EXPECT_FALSE(a == b);
}
