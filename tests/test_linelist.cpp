#include "util/linelist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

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
      {std::string("ab\0cd\r\nef", 9), {"ab"}},  // NUL ends the text
      {std::string("\0x", 2), {}},
  };
  for (const auto& c : cases) {
    TLineList l;
    l.LoadFromText(c.text);
    EXPECT_EQ(Lines(l), c.lines) << "text: " << c.text;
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
    f << "x\xff\r\ny";
  }
  TLineList l;
  l.LoadFromFile(path.string());
  EXPECT_EQ(Lines(l), (V{"x\xff", "y"}));
  std::filesystem::remove(path);
  try {
    l.LoadFromFile(path.string());
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos);
  }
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
  const char* prefixes[] = {"--a", "--ab", "--b", "x"};
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    switch (rng() % 6) {
      case 0: text += "--a\n"; break;
      case 1: text += "--ab--\n"; break;
      case 2: text += "--b\n"; break;
      case 3: text += "xyz\n"; break;
      default: text += "body text\n"; break;
    }
  }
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
  // Far-apart matches go through the index.
  TLineList sparse;
  std::string t2;
  for (int i = 0; i < 2000; ++i) t2 += "line\n";
  t2 += "--end\n";
  sparse.LoadFromText(t2);
  EXPECT_EQ(sparse.FindPrefix(0, "--end"), 2000u);
  EXPECT_EQ(sparse.FindPrefix(0, "--en"), 2000u);
  EXPECT_EQ(sparse.FindPrefix(0, "--nope"), sparse.Count());
  sparse.Add("--end again");  // index must see lines added later
  EXPECT_EQ(sparse.FindPrefix(2001, "--end"), 2001u);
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
