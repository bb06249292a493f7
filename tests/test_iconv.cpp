#include <gtest/gtest.h>
#include <link.h>
#include <sys/auxv.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "charset/korvelchar.h"
#include "charset/korvelchar_detail.h"
#include "charset/korvelicnv.h"

using namespace korvel;

namespace {

const char kMissing[] = "/nonexistent/libiconv.so";

// The dynamic loader: a library that surely loads and has no converter entries, not
// even through libraries it depends on.
std::string LoaderPath() {
  struct Search {
    ElfW(Addr) base;
    std::string path;
  } search{static_cast<ElfW(Addr)>(getauxval(AT_BASE)), {}};
  if (search.base == 0) return {};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_addr == s->base && info->dlpi_name && *info->dlpi_name) {
          s->path = info->dlpi_name;
          return 1;
        }
        return 0;
      },
      &search);
  return search.path;
}

std::string Ucs2(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  return out;
}

class Binding : public testing::Test {
 protected:
  void TearDown() override { ConverterSetLibraries({}); }

  // The C library's own iconv, wherever GNU libiconv may be installed too.
  void UseCLibrary() {
    ConverterSetLibraries({""});
    ASSERT_TRUE(ConverterLoad());
  }
};

}  // namespace

TEST_F(Binding, MissingLibraryGivesTheFixedResults) {
  ConverterSetLibraries({kMissing});
  EXPECT_FALSE(ConverterLoad());
  EXPECT_FALSE(ConverterAvailable());

  EXPECT_EQ(ConverterOpen("UCS-2BE", "UTF-8"), -1);
  EXPECT_EQ(ConverterOpenTranslit("ISO-8859-1", "UCS-2BE"), -1);
  EXPECT_EQ(ConverterOpenIgnore("UCS-2BE", "UTF-8"), -1);
  EXPECT_FALSE(ConverterAvailable());

  std::string out = "left over";
  EXPECT_EQ(ConverterRun(7, "abc", out), 0u);
  EXPECT_EQ(out, "");

  TConverterHandle handle = 7;
  EXPECT_EQ(ConverterClose(handle), -1);
  EXPECT_EQ(handle, -1);
  EXPECT_FALSE(ConverterAvailable());
}

TEST_F(Binding, LibraryListIsTriedInOrderAndAFailureIsNotRemembered) {
  ConverterSetLibraries({kMissing});
  EXPECT_FALSE(ConverterLoad());
  EXPECT_FALSE(ConverterLoad());

  ConverterSetLibraries({kMissing, ""});
  EXPECT_TRUE(ConverterLoad());
  EXPECT_TRUE(ConverterAvailable());

  ConverterSetLibraries({});
  EXPECT_FALSE(ConverterAvailable());  // a new list starts unloaded
  EXPECT_TRUE(ConverterLoad()) << "neither GNU libiconv nor the C library's iconv found";
}

TEST_F(Binding, LibraryWithoutEntriesLoadsButConvertsNothing) {
  const std::string loader = LoaderPath();
  if (loader.empty()) GTEST_SKIP() << "dynamic loader not found";
  ConverterSetLibraries({loader});
  EXPECT_TRUE(ConverterLoad());
  EXPECT_TRUE(ConverterAvailable());

  EXPECT_EQ(ConverterOpen("UCS-2BE", "UTF-8"), -1);
  EXPECT_EQ(ConverterOpenIgnore("UCS-2BE", "UTF-8"), -1);
  std::string out = "left over";
  EXPECT_EQ(ConverterRun(7, "abc", out), 0u);
  EXPECT_EQ(out, "");
  TConverterHandle handle = 7;
  EXPECT_EQ(ConverterClose(handle), -1);
  EXPECT_EQ(handle, -1);
  EXPECT_TRUE(ConverterAvailable());

  // The conversion engine falls back to its own tables.
  EXPECT_EQ(ConvertCharset("\xE9", csWindows1252, csWindows1251), "_");
}

// The engine keeps what it learnt from a library only while the generation stays.
TEST_F(Binding, MalformedBytesShowAsReplacementCharacters) {
  UseCLibrary();
  struct Case {
    TCharsetCode from;
    std::string text, utf8;
  } cases[] = {
      // Stray byte inside a stateful charset, as in a real attachment name.
      {csIso2022Jp, "Dij\x8A" "at", "Dij\xEF\xBF\xBD" "at"},
      {csEucJp, "\xA4\xA2\xFF" "b", "\xE3\x81\x82\xEF\xBF\xBD" "b"},
      {csBig5, "\xA4\x40\xFF" "c", "\xE4\xB8\x80\xEF\xBF\xBD" "c"},
      // A lead byte cut off by the end of the text.
      {csShiftJis, "a\x82", "a\xEF\xBF\xBD"},
      // Valid, but beyond the working form: left out whole, not one U+FFFD per byte.
      {csGb18030, "x\x94\x39\xFC\x36" "y", "xy"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConvertCharset(c.text, c.from, csUtf8), c.utf8) << CharsetToName(c.from);
}

TEST_F(Binding, GenerationMovesWithEveryLoadAndUnloadOnly) {
  ConverterSetLibraries({kMissing});
  const std::uint64_t unloaded = detail::ConverterGeneration();
  EXPECT_FALSE(ConverterLoad());
  EXPECT_EQ(detail::ConverterGeneration(), unloaded);  // nothing loaded, nothing changed

  ConverterSetLibraries({""});
  const std::uint64_t before = detail::ConverterGeneration();
  ASSERT_TRUE(ConverterLoad());
  const std::uint64_t loaded = detail::ConverterGeneration();
  EXPECT_NE(loaded, before);
  TConverterHandle handle = ConverterOpen("UCS-2BE", "UTF-8");
  ConverterClose(handle);
  EXPECT_TRUE(ConverterLoad());
  EXPECT_EQ(detail::ConverterGeneration(), loaded);  // use and reload of the same library

  EXPECT_TRUE(ConverterUnload());
  const std::uint64_t again = detail::ConverterGeneration();
  EXPECT_NE(again, loaded);
  ASSERT_TRUE(ConverterLoad());
  EXPECT_NE(detail::ConverterGeneration(), again);
  EXPECT_NE(detail::ConverterGeneration(), loaded);
}

TEST_F(Binding, ClosingNoHandleNeverLoads) {
  ConverterSetLibraries({});
  TConverterHandle handle = -1;
  EXPECT_EQ(ConverterClose(handle), 0);
  EXPECT_EQ(handle, -1);
  EXPECT_FALSE(ConverterAvailable());
}

TEST_F(Binding, UnloadClearsAndTheNextOperationLoadsAgain) {
  UseCLibrary();
  EXPECT_TRUE(ConverterUnload());
  EXPECT_FALSE(ConverterAvailable());
  EXPECT_TRUE(ConverterUnload());  // twice is harmless

  TConverterHandle handle = ConverterOpen("UCS-2BE", "UTF-8");
  EXPECT_NE(handle, -1);
  EXPECT_TRUE(ConverterAvailable());
  EXPECT_EQ(ConverterClose(handle), 0);
  EXPECT_EQ(handle, -1);
}

TEST_F(Binding, SuffixesGoOnTheTargetName) {
  UseCLibrary();
  const std::string input = Ucs2(u"\u20ACA");
  struct Case {
    TConverterHandle (*open)(std::string_view, std::string_view);
    std::string output;
    std::size_t consumed;
  };
  const Case cases[] = {
      {ConverterOpenTranslit, "EURA", 4},  // transliterated
      {ConverterOpenIgnore, "A", 4},       // skipped
      {ConverterOpen, "", 0},              // stops at the euro sign
  };
  for (const Case& c : cases) {
    TConverterHandle handle = c.open("ISO-8859-1", "UCS-2BE");
    ASSERT_NE(handle, -1);
    std::string out;
    EXPECT_EQ(ConverterRun(handle, input, out), c.consumed);
    EXPECT_EQ(out, c.output);
    EXPECT_EQ(ConverterClose(handle), 0);
  }
  // The source name is never suffixed: a suffix there would be refused.
  TConverterHandle handle = ConverterOpenIgnore("UTF-8", "UCS-2BE");
  ASSERT_NE(handle, -1);
  std::string out;
  EXPECT_EQ(ConverterRun(handle, Ucs2(u"\u00E9"), out), 2u);
  EXPECT_EQ(out, "\xC3\xA9");
  ConverterClose(handle);
}

TEST_F(Binding, RefusedNamesGiveNoHandle) {
  UseCLibrary();
  EXPECT_EQ(ConverterOpen("UCS-2BE", "NO-SUCH-CHARSET"), -1);
  EXPECT_EQ(ConverterOpenTranslit("NO-SUCH-CHARSET", "UCS-2BE"), -1);
  EXPECT_TRUE(ConverterAvailable());
  TConverterHandle handle = ConverterOpen("UCS-2BE", "NO-SUCH-CHARSET");
  EXPECT_EQ(ConverterClose(handle), 0);
}

TEST_F(Binding, RunCountsConsumedInputAndStopsAtFourTimesItsLength) {
  UseCLibrary();
  struct Case {
    std::string target, source, input, output;
    std::size_t consumed;
  };
  const Case cases[] = {
      {"UCS-2BE", "UTF-8", "", "", 0},
      {"UCS-2BE", "UTF-8", "A\xC3\xA9", std::string("\0A\0\xE9", 4), 3},
      {"UCS-2BE", "UTF-8", "A\xFF" "B", std::string("\0A", 2), 1},  // stops at invalid input
      {"UTF-8", "UCS-2BE", Ucs2(u"\u20AC"), "\xE2\x82\xAC", 2},
  };
  for (const Case& c : cases) {
    TConverterHandle handle = ConverterOpen(c.target, c.source);
    ASSERT_NE(handle, -1) << c.target << " <- " << c.source;
    std::string out = "left over";
    EXPECT_EQ(ConverterRun(handle, c.input, out), c.consumed) << testing::PrintToString(c.input);
    EXPECT_EQ(out, c.output) << testing::PrintToString(c.input);
    ConverterClose(handle);
  }

  // One byte in, a four-byte mark plus a four-byte character out: only the mark fits.
  TConverterHandle handle = ConverterOpen("UTF-32", "ISO-8859-1");
  ASSERT_NE(handle, -1);
  std::string out;
  EXPECT_EQ(ConverterRun(handle, "A", out), 0u);
  EXPECT_EQ(out.size(), 4u);
  ConverterClose(handle);
}

TEST_F(Binding, ReopenedDescriptorsStartAfresh) {
  UseCLibrary();
  // Windows-1255 holds a Hebrew letter back in case a point follows. Whatever one
  // conversion left in a descriptor must not reach the next one.
  for (int round = 0; round < 3; ++round) {
    TConverterHandle first = ConverterOpen("UCS-2BE", "WINDOWS-1255");
    ASSERT_NE(first, -1);
    std::string out;
    EXPECT_EQ(ConverterRun(first, "A\xE0", out), 2u);
    EXPECT_EQ(out, Ucs2(u"A\u05D0"));  // the held letter comes out at the end

    // A second open while the first is in use never shares its descriptor.
    TConverterHandle second = ConverterOpen("UCS-2BE", "WINDOWS-1255");
    ASSERT_NE(second, -1);
    EXPECT_NE(second, first);
    ConverterRun(first, "\xE0", out);
    EXPECT_EQ(ConverterRun(second, "B", out), 1u);
    EXPECT_EQ(out, Ucs2(u"B"));
    EXPECT_EQ(ConverterClose(second), 0);
    EXPECT_EQ(ConverterClose(first), 0);
  }
}

TEST_F(Binding, RepeatedConversionsMatchFreshOnes) {
  // Each conversion alone, with a freshly loaded library, is the reference; running them
  // one after another on reused descriptors must give the same results. The list holds
  // converters that keep state beyond a shift state: a byte order learned from a mark, a
  // header written once, a shift left open, a character held back.
  struct Step {
    std::string text;
    TCharsetCode from, to;
  };
  const std::vector<Step> steps = {
      // Marks of both orders, each followed by a text without one in the other order.
      {std::string("\xFF\xFE" "A\0", 4), csUtf16, csUtf8},
      {std::string("\0A", 2), csUtf16, csUtf8},
      {std::string("\xFE\xFF\0A", 4), csUtf16, csUtf8},
      {std::string("A\0", 2), csUtf16, csUtf8},
      {std::string("\xFF\xFE\0\0" "A\0\0\0", 8), csUtf32, csUtf8},
      {std::string("\0\0\0A", 4), csUtf32, csUtf8},
      {std::string("\0\0\xFE\xFF\0\0\0A", 8), csUtf32, csUtf8},
      {std::string("A\0\0\0", 4), csUtf32, csUtf8},
      {"\x1B$B\x30\x21", csIso2022Jp, csUtf8},
      {"AB", csIso2022Jp, csUtf8},
      {"\xEA\xB0\x80", csUtf8, csIso2022Kr},
      {"A", csUtf8, csIso2022Kr},
      {"A", csUtf8, csUtf16},
      {"A", csUtf8, csUtf32},
      {"\xE6\x97\xA5", csUtf8, csIso2022Jp},
      {"A", csUtf8, csIso2022Jp},
      {"A\xE0", csWindows1255, csUtf8},
      {"B", csWindows1255, csUtf8},
      {"a", csWindows1258, csUtf8},
      {"\xEC", csWindows1258, csUtf8},
      {"\xCF\xF0\xE8", csWindows1251, csUtf8},
      {"\xD0\x9F", csUtf8, csWindows1251},
      {"~{<:~}", csHz, csUtf8},
      {"A~", csHz, csUtf8},
  };
  ConverterSetLibraries({});
  if (!ConverterLoad()) GTEST_SKIP() << "no iconv on this machine";
  std::vector<std::string> fresh;
  for (const Step& s : steps) {
    ConverterUnload();
    fresh.push_back(ConvertCharset(s.text, s.from, s.to));
  }
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(ConvertCharset(steps[i].text, steps[i].from, steps[i].to), fresh[i])
          << "step " << i << " round " << round;
    }
  }
}

TEST_F(Binding, ManyCharsetPairsInTurnStayCorrect) {
  // More pairs than descriptors are kept: older ones give way and are closed once.
  ConverterSetLibraries({});
  const TCharsetCode charsets[] = {
      csIso8859_1,   csIso8859_2,   csIso8859_3,   csIso8859_4,   csIso8859_5,
      csIso8859_9,   csIso8859_10,  csIso8859_13,  csIso8859_14,  csIso8859_15,
      csWindows1250, csWindows1251, csWindows1252, csWindows1253, csWindows1254,
      csWindows1256, csWindows1257, csKoi8R,       csCp852};
  for (int round = 0; round < 3; ++round) {
    for (TCharsetCode cs : charsets) {
      const TCodePageTable& table = CodePageTable(cs);
      std::string text = "a", units = std::string("\0a", 2);
      for (int b : {0xC1, 0xE9, 0xFE}) {
        if (table[b - 0x80] == 0xFFFD) continue;
        text.push_back(static_cast<char>(b));
        units.push_back(static_cast<char>(table[b - 0x80] >> 8));
        units.push_back(static_cast<char>(table[b - 0x80] & 0xFF));
      }
      EXPECT_EQ(ConvertCharset(text, cs, csUcs2), units) << CharsetToName(cs);
      EXPECT_EQ(ConvertCharset(units, csUcs2, cs), text) << CharsetToName(cs);
    }
  }
}

TEST_F(Binding, ConversionsOnSeveralThreadsAgree) {
  struct Step {
    std::string text;
    TCharsetCode from, to;
    std::string expected;
  };
  const std::vector<Step> steps = {
      {"\xCF\xF0\xE8\xE2\xE5\xF2", csWindows1251, csUtf8, "Привет"},
      {"Привет", csUtf8, csKoi8R, "\xF0\xD2\xC9\xD7\xC5\xD4"},
      {"\xE9t\xE9", csIso8859_1, csUtf8, "été"},
      {"A\xE0", csWindows1255, csUtf8, "A\xD7\x90"},
      {"A\x80" "B", csWindows1252, csUtf7, "A+IKw-B"},
  };
  ConverterSetLibraries({});
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const Step& s = steps[(i + t) % steps.size()];
        if (ConvertCharset(s.text, s.from, s.to) != s.expected) ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST_F(Binding, ChangingTheListTakesEffectAtOnce) {
  ConverterSetLibraries({});
  if (!ConverterLoad()) GTEST_SKIP() << "no iconv on this machine";
  const std::string euro = "\xE2\x82\xAC";
  EXPECT_EQ(ConvertCharset(euro, csUtf8, csIso8859_1), "EUR");
  ConverterSetLibraries({kMissing});
  EXPECT_EQ(ConvertCharset(euro, csUtf8, csIso8859_1), "_");
  ConverterSetLibraries({});
  EXPECT_EQ(ConvertCharset(euro, csUtf8, csIso8859_1), "EUR");
}

// ---- shared ownership of the library -----------------------------------------------------

TEST_F(Binding, OpenHandlesOutliveAnUnloadAndAChangedList) {
  UseCLibrary();
  TConverterHandle handle = ConverterOpen("UCS-2BE", "UTF-8");
  TConverter converter = TConverter::Open("UTF-8", "UCS-2BE");
  ASSERT_NE(handle, -1);
  ASSERT_TRUE(converter.IsOpen());

  // No library can be loaded now, yet both still convert through the one they came from.
  ConverterSetLibraries({kMissing});
  EXPECT_FALSE(ConverterAvailable());
  std::string out;
  EXPECT_EQ(ConverterRun(handle, "\xC3\xA9", out), 2u);
  EXPECT_EQ(out, Ucs2(u"é"));
  EXPECT_EQ(converter.Run(Ucs2(u"é"), out), 2u);
  EXPECT_EQ(out, "\xC3\xA9");
  EXPECT_EQ(ConverterClose(handle), 0);
  EXPECT_EQ(converter.Close(), 0);
  EXPECT_FALSE(converter.IsOpen());
  EXPECT_FALSE(ConverterAvailable());
  EXPECT_EQ(ConverterOpen("UCS-2BE", "UTF-8"), -1);
}

TEST_F(Binding, ConverterObjectsCloseThemselvesAndMove) {
  UseCLibrary();
  TConverter none;
  std::string out = "left over";
  EXPECT_FALSE(none.IsOpen());
  EXPECT_EQ(none.Run("abc", out), 0u);
  EXPECT_EQ(out, "");
  EXPECT_EQ(none.Close(), 0);
  EXPECT_FALSE(TConverter::OpenIgnore("UCS-2BE", "NO-SUCH-CHARSET").IsOpen());

  TConverter first = TConverter::OpenTranslit("ISO-8859-1", "UCS-2BE");
  ASSERT_TRUE(first.IsOpen());
  TConverter second = std::move(first);
  EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(second.Run(Ucs2(u"é€"), out), 4u);
  EXPECT_EQ(out, "\xE9" "EUR");
  second = TConverter::OpenIgnore("ISO-8859-1", "UCS-2BE");  // closes the first
  EXPECT_EQ(second.Run(Ucs2(u"é€"), out), 4u);
  EXPECT_EQ(out, "\xE9");
}

TEST_F(Binding, ConversionsRunWhileTheLibraryComesAndGoes) {
  ConverterSetLibraries({});
  if (!ConverterLoad()) GTEST_SKIP() << "no iconv on this machine";
  // The same result by either engine, so every conversion can be checked.
  const std::string text = "\xCF\xF0\xE8\xE2\xE5\xF2 \xE9";
  const std::string expected = "Привет й";
  std::vector<int> failures(3, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if (detail::ConvertCharsetByStages(text, csWindows1251, csUtf8) != expected) ++failures[t];
        if (ConvertCharset(expected, csUtf8, csKoi8R) != "\xF0\xD2\xC9\xD7\xC5\xD4 \xCA")
          ++failures[t];
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    if (i % 2) ConverterSetLibraries({});
    else ConverterUnload();
    ConverterLoad();
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(3, 0));
}
