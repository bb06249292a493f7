// Conversions, parses and decodes run on several threads at once and give what they give
// on one thread. The ThreadSanitizer build (KORVEL_TSAN) runs this too: there any data
// race in the shared state (line storage and its indexes, the fast path's learnt maps,
// converter descriptors, month names) fails it even when the results happen to agree.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "charset/korvelchar.h"
#include "charset/korvelicnv.h"
#include "hexbytes.h"
#include "mime/mimemess.h"
#include "mime/partwalk.h"
#include "util/korvelutil.h"
#include "util/linelist.h"

using namespace korvel;

namespace {

constexpr int kThreads = 4;

// Starts every thread before any begins its work, so that first uses really overlap.
void OnThreads(const std::function<void(int)>& work) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      work(t);
    });
  }
  for (auto& th : threads) th.join();
}

// ---- conversions ---------------------------------------------------------------------

struct ConvertCase {
  TCharsetCode from, to;
  std::string text;
};

std::vector<ConvertCase> ConvertCases() {
  std::string latin;  // every byte of a single-byte code page, for the fast path's maps
  for (int b = 1; b < 256; ++b) latin.push_back(static_cast<char>(b));
  return {
      {csWindows1251, csUtf8, latin},
      {csKoi8R, csUtf8, latin},
      {csIso8859_2, csUtf8, latin},
      {csWindows1251, csKoi8R, latin},
      {csWindows1252, csIso8859_15, latin},
      {csUtf8, csWindows1251, "Привет, мир! Ünïcödé €"},
      {csUtf8, csUtf7, "Hi Mom -☺-! 日本語"},
      {csUtf7, csUtf8, "Hi Mom -+Jjo--! +ZeVnLIqe-"},
      {csUtf8, csUtf16Le, "日本語 text"},
      {csShiftJis, csUtf8, H("93 FA 96 7B 8C EA 20 41")},
      {csIso2022Jp, csUtf8, H("1B 24 42 46 7C 4B 5C 38 6C 1B 28 42 41")},
  };
}

class ThreadsConvert : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      ConverterSetLibraries({});
      if (!ConverterLoad()) GTEST_SKIP() << "no iconv on this machine";
    } else {
      ConverterSetLibraries({"/nonexistent/libiconv.so"});
    }
  }
  void TearDown() override { ConverterSetLibraries({}); }
};

INSTANTIATE_TEST_SUITE_P(Engine, ThreadsConvert, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithConverter" : "BuiltIn";
                         });

TEST_P(ThreadsConvert, EveryThreadGetsTheSingleThreadedResult) {
  const std::vector<ConvertCase> cases = ConvertCases();
  // Nothing is learnt yet (the library was just set): the threads race to learn it.
  std::vector<std::vector<std::string>> got(kThreads);
  OnThreads([&](int t) {
    for (int round = 0; round < 20; ++round)
      for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each thread starts at another case, so different pairs are learnt at once.
        const ConvertCase& c = cases[(i + static_cast<std::size_t>(t)) % cases.size()];
        std::string r = ConvertCharset(c.text, c.from, c.to);
        if (round == 0) got[t].push_back(std::move(r));
      }
  });
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(got[t].size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const ConvertCase& c = cases[(i + static_cast<std::size_t>(t)) % cases.size()];
      EXPECT_EQ(got[t][i], ConvertCharset(c.text, c.from, c.to))
          << "thread " << t << ": " << CharsetToName(c.from) << " -> " << CharsetToName(c.to);
    }
  }
}

// ---- messages ------------------------------------------------------------------------

// A multipart message whose parts are long enough that boundary searches go through the
// line index, with blanks at line ends (the trimmed runs) and every kind of body.
std::string SharedMessage() {
  std::string m =
      "From: =?windows-1251?B?z/Do4uXy?= <ann@example.org>\r\n"
      "To: bob@example.org\r\n"
      "Subject: =?UTF-8?Q?caf=C3=A9?= and =?koi8-r?B?8NLJ18XU?=\r\n"
      "Date: Tue, 3 Feb 2004 10:11:12 +0300\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
      "preamble\r\n";
  for (int part = 0; part < 6; ++part) {
    m += "--outer\r\n";
    switch (part % 3) {
      case 0:
        m += "Content-Type: text/plain; charset=windows-1251\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
        for (int i = 0; i < 400; ++i) m += "=CF=F0=E8=E2=E5=F2 line " + std::to_string(i) + " \t\r\n";
        break;
      case 1:
        m += "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\n";
        for (int i = 0; i < 400; ++i) m += "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygp  \r\n";
        break;
      default:
        m += "Content-Type: multipart/alternative; boundary=\"inner" + std::to_string(part) +
             "\"\r\n\r\n";
        for (int alt = 0; alt < 2; ++alt) {
          m += "--inner" + std::to_string(part) + "\r\n";
          m += alt == 0 ? "Content-Type: text/plain; charset=UTF-8\r\n\r\n"
                        : "Content-Type: text/html; charset=koi8-r\r\n\r\n";
          for (int i = 0; i < 300; ++i) m += alt == 0 ? "plain text line\r\n" : "<p>\xF0\xD2\xC9</p>\r\n";
        }
        m += "--inner" + std::to_string(part) + "--  \r\nepilogue \r\n";
        break;
    }
  }
  m += "--outer--\r\nclosing epilogue  \r\n";
  return m;
}

// What a reader takes from a message: header fields, and every part's type and body.
std::vector<std::string> ReadMessage(const TLineList& lines) {
  TMimeMess mess;
  mess.SourceLines = lines;  // shares the lines, and their indexes, with other threads
  mess.ParseMessage();
  const TMessHeader& h = *mess.HeaderInfo;
  std::vector<std::string> out = {h.FromText, h.SubjectText, std::to_string(h.MessageDate)};
  for (TPartWalk walk(mess.RootPart.get()); walk.Next();) {
    TMimePart* part = walk.Part();
    part->DecodeBody();
    out.push_back(walk.Path() + " " + part->MediaType + "/" + part->MediaSubtype + " " +
                  std::to_string(part->EpilogueLines.Count()));
    std::string body = part->DecodedBody.Data();
    if (part->PrimaryKind == pkText) body = ConvertCharset(body, part->DeclaredCharset, csUtf8);
    out.push_back(std::move(body));
  }
  return out;
}

TEST(ThreadsMessage, ParsesOfSharedLinesAgree) {
  const std::string text = SharedMessage();
  TLineList own;
  own.LoadFromText(text);
  const std::vector<std::string> expected = ReadMessage(own);
  ASSERT_GT(expected.size(), 20u);  // the tree was found

  // The threads start on lines none has searched yet, so they build its indexes at once.
  TLineList shared;
  shared.LoadFromText(text);
  std::vector<std::vector<std::string>> got(kThreads);
  OnThreads([&](int t) {
    for (int round = 0; round < 3; ++round) got[t] = ReadMessage(shared);
  });
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], expected) << "thread " << t;
  EXPECT_EQ(shared.Text(), own.Text());  // the source lines are left as they were
}

TEST(ThreadsMessage, CopiesOfOneListGrowApart) {
  TLineList base;
  base.LoadFromText("a\r\nb  \r\nc\r\n");
  std::vector<TLineList> grown(kThreads);
  OnThreads([&](int t) {
    TLineList mine = base;
    for (int i = 0; i < 200; ++i) {
      mine.Add("t" + std::to_string(t) + "-" + std::to_string(i));
      mine.AddRangeTrimRight(base, 0, base.Count());
    }
    grown[t] = std::move(mine);
  });
  EXPECT_EQ(base.Text(), "a\r\nb  \r\nc\r\n");
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(grown[t].Count(), 3u + 200u * 4u);
    EXPECT_EQ(grown[t][3], "t" + std::to_string(t) + "-0");
    EXPECT_EQ(grown[t][5], "b");
    EXPECT_EQ(grown[t][grown[t].Count() - 4], "t" + std::to_string(t) + "-199");
  }
}

// ---- dates ---------------------------------------------------------------------------

TEST(ThreadsDate, MonthNamesAreReadWhileOthersAskForThem) {
  const std::vector<std::string> dates = {
      "Tue, 3 Feb 2004 10:11:12 +0300", "12-Jan-2004 08:00:00 GMT", "1 d\xE9" "c 1999 23:59:59 -0500",
      "5 Okt 2010 12:00:00 MESZ",       "7 \xC8" "en 2001 01:02:03 +0100", "bad date"};
  std::vector<TDateTime> expected;
  for (const auto& d : dates) expected.push_back(DecodeMailDate(d));
  OnThreads([&](int) {
    for (int round = 0; round < 50; ++round) {
      InitMonthNames();
      for (std::size_t i = 0; i < dates.size(); ++i)
        EXPECT_EQ(DecodeMailDate(dates[i]), expected[i]) << dates[i];
    }
  });
}

}  // namespace
