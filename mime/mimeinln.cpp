#include "mime/mimeinln.h"

#include "codec/korvelcode.h"
#include "util/korvelutil.h"

namespace korvel {

namespace {

bool AllBlank(std::string_view s) {
  for (unsigned char c : s)
    if (!IsBlank(c)) return false;
  return true;
}

// The text between "=?" and "?=" of one encoded word, decoded into target; the whole
// word unchanged when its shape is not charset "?" one letter "?" text.
std::string DecodeWord(std::string_view word, TCharsetCode target) {
  const std::string_view inner = word.substr(2, word.size() - 4);
  const std::size_t q = inner.find('?');  // always present: the word holds two more
  if (q == std::string_view::npos || q + 2 >= inner.size() || inner[q + 2] != '?')
    return std::string(word);
  // A language suffix ("utf-8*en") names no charset of its own.
  const std::string_view charsetText = inner.substr(0, q);
  const auto label = SplitBefore(charsetText, "*");
  const char letter = inner[q + 1];
  const std::string_view encoded = inner.substr(q + 3);
  std::string bytes;
  if (letter == 'B' || letter == 'b') {
    bytes = Base64Decode(encoded);
  } else if (letter == 'Q' || letter == 'q') {
    // Underscores first, so that the escape =5F still yields an underscore.
    std::string text(encoded);
    for (char& c : text)
      if (c == '_') c = ' ';
    bytes = QpDecode(text);
  } else {
    return std::string(word);
  }
  // Read as mail readers read the label, not as the label says literally.
  return ConvertCharset(bytes, DecodingCharset(label, bytes), target);
}

}  // namespace

std::size_t EncodedWordEnd(std::string_view text, std::size_t start) {
  if (start == 0) return 0;
  int marks = 0;
  // Positions are 1-based; the "?" of the opening "=?" is not counted.
  for (std::size_t i = start + 2; i < text.size(); ++i) {
    if (text[i - 1] != '?') continue;
    ++marks;
    if (marks >= 3 && text[i] == '=') return i;
  }
  return 0;
}

std::string DecodeHeaderWords(std::string_view value, TCharsetCode target) {
  std::string result;
  std::string_view rest = value;
  for (;;) {
    const std::size_t found = rest.find("=?");
    if (found == std::string_view::npos) break;
    const std::size_t s = found + 1;
    const std::size_t e = EncodedWordEnd(rest, s);
    if (e <= s) break;
    const std::string_view before = rest.substr(0, s - 1);
    // White space between two words, or ahead of the first one, is dropped.
    if (!AllBlank(before)) result.append(before);
    const std::string_view word = rest.substr(s - 1, e + 2 - s);
    rest.remove_prefix(e + 1);
    result += DecodeWord(word, target);
  }
  result.append(rest);
  return result;
}

}  // namespace korvel
