// Encoded words in header values: finding their end, decoding B and Q, the white
// space between words, malformed words and charsets.
#include <gtest/gtest.h>

#include <string>

#include "mime/mimeinln.h"

namespace korvel {
namespace {

struct TWordEndCase {
  const char* Text;
  std::size_t Start;
  std::size_t Expected;
};

TEST(EncodedWordEnd, FindsTheClosingMarkAfterCharsetAndLetter) {
  const TWordEndCase cases[] = {
      {"=?utf-8?Q?abc?=", 1, 14},
      {"xy=?utf-8?Q?abc?= z", 3, 16},
      // An escape right after the letter does not close the word.
      {"=?utf-8?Q?=41?=", 1, 14},
      // The two first marks never close, even when "=" follows them.
      {"=?a?=?b?=", 1, 8},
      {"=?utf-8?Q?" "?=", 1, 11},
      // A later mark not followed by "=" is skipped.
      {"=?utf-8?Q?a?b?=", 1, 14},
      {"=?utf-8?Q?abc", 1, 0},
      {"=?utf-8?Q?abc?", 1, 0},
      {"=?abc?=", 1, 0},
      {"", 1, 0},
      {"abc", 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EncodedWordEnd(c.Text, c.Start), c.Expected) << c.Text << " from " << c.Start;
}

struct TDecodeCase {
  std::string Value;
  std::string Expected;
};

// Sources and target are the same charset here, so the bytes pass through unchanged
// and only the word handling shows.
TEST(DecodeHeaderWords, WordsAndTheTextAroundThem) {
  const TDecodeCase cases[] = {
      {"=?ISO-8859-1?Q?a_b=E9?=", "a b\xE9"},
      {"=?iso-8859-1?B?QUJD?= =?iso-8859-1?B?REVG?=", "ABCDEF"},
      {"x =?a?Q?b?= \t =?a?Q?c?= y", "x bc y"},
      {"Re: =?latin1?Q?x?= and more", "Re: x and more"},
      {"a=?latin1?Q?b?=c", "abc"},
      {"  =?latin1?Q?x?=", "x"},
      {"=?latin1?Q?x?=   ", "x   "},
      {"=?latin1?Q?x?==?latin1?Q?y?=", "xy"},
      {"=?latin1*en?Q?abc?=", "abc"},
      {"=?latin1?q?a=3Fb?=", "a?b"},
      {"=?latin1?b?YWJj?=", "abc"},
      {"=?latin1?Q?a=5Fb?=", "a_b"},
      {"=?latin1?Q?a?b?=", "a?b"},
      {"=?latin1?Q?=41?=", "A"},
      {"=?latin1?Q?" "?=", ""},
      {"=?latin1?Q?abc=4?=", "abc"},
      // Malformed words stay as they are, white space rules still apply around them.
      {"=?latin1?X?abc?=", "=?latin1?X?abc?="},
      {"=?latin1?BB?abc?=", "=?latin1?BB?abc?="},
      {"=?x?X?abc?= =?latin1?Q?a?=", "=?x?X?abc?=a"},
      // An opening without its end stops decoding; the rest stays, spaces included.
      {"=?latin1?Q?abc", "=?latin1?Q?abc"},
      {"=?a?Q?b?= =?a?Q?c", "b =?a?Q?c"},
      {"plain text, no words", "plain text, no words"},
      {"", ""},
      {"=?", "=?"},
      {"==?" "?==", "==?" "?=="},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeHeaderWords(c.Value, csIso8859_1), c.Expected) << c.Value;
}

TEST(DecodeHeaderWords, EachWordIsConvertedFromItsOwnCharset) {
  const TDecodeCase cases[] = {
      {"=?ISO-8859-1?Q?caf=E9?=", "caf\xC3\xA9"},
      // KOI8-R "привет" in Base64.
      {"=?koi8-r?B?0NLJ18XU?=", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"=?windows-1251?Q?=EF?= =?iso-8859-1?Q?=E9?=", "\xD0\xBF\xC3\xA9"},
      {"=?UTF-8?B?w6k=?=", "\xC3\xA9"},
      // A name no table knows is read as ISO-8859-1.
      {"=?x-unknown-charset?Q?=E9?=", "\xC3\xA9"},
      // Text outside the words is never converted.
      {"\xE9 =?iso-8859-1?Q?=E9?=", "\xE9 \xC3\xA9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeHeaderWords(c.Value, csUtf8), c.Expected) << c.Value;
}

}  // namespace
}  // namespace korvel
