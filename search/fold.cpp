/*
 * Reduces UTF-8 text to a plainer spelling, so that strings differing in case or accents can be
 * compared byte by byte. FoldForMatch builds a new string: it decodes two-byte sequences, maps the
 * code points through Fold and writes them back with AppendUtf8. FoldGreekAccents instead edits
 * its argument in place, touches Greek letters only and keeps their case. Both rely on GreekPlain
 * for the accented Greek letters, and no state is kept between calls.
 */
#include "search/fold.h"

#include <cstdint>

namespace korvel {

namespace {

// U+0386..U+03CE to their plain letters (0 where the letter has no accent).
constexpr char16_t kGreekPlain[] = {
    u'\u0391', 0,        u'\u0395', u'\u0397', u'\u0399', 0,        u'\u039F', 0,  // 0386-038D
    u'\u03A5', u'\u03A9', u'\u03B9', 0,        0,        0,        0,        0,   // 038E-0395
    0,         0,         0,        0,        0,        0,        0,        0,   // 0396-039D
    0,         0,         0,        0,        0,        0,        0,        0,   // 039E-03A5
    0,         0,         0,        0,        u'\u0399', u'\u03A5', u'\u03B1', u'\u03B5',  // 03A6-03AD
    u'\u03B7', u'\u03B9', u'\u03C5', 0,        0,        0,        0,        0,   // 03AE-03B5
    0,         0,         0,        0,        0,        0,        0,        0,   // 03B6-03BD
    0,         0,         0,        0,        0,        0,        0,        0,   // 03BE-03C5
    0,         0,         0,        0,        u'\u03B9', u'\u03C5', u'\u03BF', u'\u03C5',  // 03C6-03CD
    u'\u03C9',                                                                    // 03CE
};

// The range test guards the index, as the table begins at U+0386 and ends at U+03CE. A result of 0
// means the letter stays as it is, so callers test it before use.
char16_t GreekPlain(char32_t c) {
  return c >= 0x386 && c <= 0x3CE ? kGreekPlain[c - 0x386] : 0;
}

// Latin-1 letters U+00C0..U+00FF to a lower-case ASCII base (0 for × and ÷).
constexpr char kLatin1Base[] = "aaaaaaaceeeeiiiidnooooo\0ouuuuyts"
                               "aaaaaaaceeeeiiiidnooooo\0ouuuuyty";

char32_t Fold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xFF) {
    const char base = kLatin1Base[c - 0xC0];
    return base ? static_cast<char32_t>(base) : c;
  }
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A: pairs of capital and small letters; their bases by range.
    static const char kBase[] =
        "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiiiijjkkkllllllllll"
        "nnnnnnnnnoooooooorrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";
    // One base per code point means a ligature gives a single letter: œ, U+0153, reads index 0x53
    // and becomes o.
    return static_cast<char32_t>(kBase[c - 0x100]);
  }
  // Replaces c without returning, so an accented capital still reaches the next test: Ά, U+0386,
  // becomes U+0391 and then U+03B1, just as ά does.
  if (const char16_t plain = GreekPlain(c)) c = plain;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;  // Greek capitals
  if (c == 0x3C2) return 0x3C3;                                 // final sigma
  if (c >= 0x410 && c <= 0x42F) return c + 32;                  // Cyrillic А..Я
  // Adds without returning, so that Ё, U+0401, becomes U+0451 and is then caught by the next line.
  if (c >= 0x400 && c <= 0x40F) c += 80;                        // Ѐ..Џ to ѐ..џ
  if (c == 0x451 || c == 0x450) return 0x435;                   // ё, ѐ: е
  if (c == 0x439) return 0x438;                                 // й: и, as the index does
  return c;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

void FoldGreekAccents(std::string& text) {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 != 0xCE && b0 != 0xCF) continue;
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    // The second byte is not consumed here, so the next turn can still examine it as a lead byte.
    if ((b1 & 0xC0) != 0x80) continue;
    const char32_t c = static_cast<char32_t>(((b0 & 0x1F) << 6) | (b1 & 0x3F));
    if (const char16_t plain = GreekPlain(c)) {
      // Both bytes are rewritten because the lead can change too: ό is CF 8C while ο is CE BF.
      text[i] = static_cast<char>(0xC0 | (plain >> 6));
      text[i + 1] = static_cast<char>(0x80 | (plain & 0x3F));
    }
    ++i;
  }
}

std::string FoldForMatch(std::string_view text) {
  std::string out;
  // Enough for the whole result, since no fold lengthens the text: ß is two bytes and so is "ss",
  // and é shrinks to one.
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out += static_cast<char>(b0 >= 'A' && b0 <= 'Z' ? b0 + 32 : b0);
      ++i;
      continue;
    }
    // Two-byte forms are all that folds; longer ones are copied as they are.
    if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < n &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      // ß is handled before Fold, which can return only one code point.
      const char32_t c = static_cast<char32_t>(((b0 & 0x1F) << 6) |
                                               (static_cast<unsigned char>(text[i + 1]) & 0x3F));
      // Combining accents (decomposed text) are dropped.
      if (c == 0xDF)
        out += "ss";
      else if (!(c >= 0x300 && c <= 0x36F))
        AppendUtf8(out, Fold(c));
      i += 2;
      continue;
    }
    // Longer sequences, stray continuation bytes and a lead without its continuation pass through
    // here one byte at a time, so the byte after a broken lead is still judged by itself.
    out += static_cast<char>(b0);
    ++i;
  }
  return out;
}

}  // namespace korvel
