#include "textout.h"

#include <algorithm>

#include "charset/korvelchar.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace maildump {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsC0OrDel(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Bytes that AppendSafe cannot copy as they are.
inline bool NeedsCare(unsigned char c, const TerminalText& how) {
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  return how.utf8 ? c == 0xC2 : how.c1Bytes && c <= 0x9F;
}

// How many bytes from p on need no care.
std::size_t PlainRun(const unsigned char* p, std::size_t n, const TerminalText& how) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i c0 = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F);
  const __m128i lead = _mm_set1_epi8(static_cast<char>(0xC2));
  const __m128i c1 = _mm_set1_epi8(static_cast<char>(0x80));
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Unsigned v <= 0x1F is min(v, 0x1F) == v.
    __m128i care = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, c0), v), _mm_cmpeq_epi8(v, del));
    if (how.utf8) {
      care = _mm_or_si128(care, _mm_cmpeq_epi8(v, lead));
    } else if (how.c1Bytes) {
      const __m128i w = _mm_sub_epi8(v, c1);
      care = _mm_or_si128(care, _mm_cmpeq_epi8(_mm_min_epu8(w, c0), w));
    }
    if (const int mask = _mm_movemask_epi8(care)) return i + __builtin_ctz(mask);
  }
#endif
  while (i < n && !NeedsCare(p[i], how)) ++i;
  return i;
}

// Tabs become spaces and control bytes "?". In a body, tabs stay and CR, LF and CR LF
// all become one LF.
void AppendText(std::string& out, std::string_view text, const TerminalText& how, bool body) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs that need nothing are copied whole.
    const std::size_t j =
        i + PlainRun(reinterpret_cast<const unsigned char*>(text.data()) + i, n - i, how);
    out.append(text.data() + i, j - i);
    if (j >= n) break;
    const unsigned char c = static_cast<unsigned char>(text[j]);
    i = j + 1;
    if (c == '\t') {
      out += body ? '\t' : ' ';
    } else if (body && (c == '\r' || c == '\n')) {
      out += '\n';
      if (c == '\r' && i < n && text[i] == '\n') ++i;
    } else if (IsC0OrDel(c)) {
      out += '?';
    } else if (how.utf8) {  // 0xC2: a C1 control in UTF-8 is one "?"
      if (i < n && static_cast<unsigned char>(text[i]) >= 0x80 &&
          static_cast<unsigned char>(text[i]) <= 0x9F) {
        out += '?';
        ++i;
      } else {
        out += static_cast<char>(c);
      }
    } else {
      out += '?';  // a C1 byte where the terminal takes it as a control
    }
  }
}

void AppendSafe(std::string& out, std::string_view text, const TerminalText& how) {
  AppendText(out, text, how, false);
}

// Where to end a piece of about `wanted` bytes without splitting a CR LF pair or a
// UTF-8 sequence.
std::size_t BodyPieceLength(std::string_view text, std::size_t wanted) {
  wanted = std::max<std::size_t>(wanted, 8);
  if (wanted >= text.size()) return text.size();
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i) { return (at(i) & 0xC0) == 0x80; };
  std::size_t n = wanted;
  // Inside a UTF-8 sequence: cut before its lead byte (at most three bytes back).
  if (continuation(n)) {
    std::size_t k = n;
    while (k > n - 3 && continuation(k)) --k;
    if (at(k) >= 0xC0) n = k;
  }
  if (text[n - 1] == '\r' && text[n] == '\n') --n;
  return n;
}

}  // namespace

namespace {

// Appends the UTF-8 sequence at text[i] (whose first byte is not ASCII), or U+FFFD for
// its maximal ill-formed subpart; returns where the next one starts.
std::size_t AppendSequenceAt(std::string& out, std::string_view text, std::size_t i) {
  std::size_t bad = 0;
  char32_t c;
  const std::size_t n = korvel::Utf8SequenceAt(text, i, c, bad);
  if (n == 0) {
    out += kReplacement;
    return i + bad;
  }
  out.append(text, i, n);
  return i + n;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII are the common case.
    std::size_t j = i;
    while (j < text.size() && static_cast<unsigned char>(text[j]) < 0x80) ++j;
    out.append(text, i, j - i);
    i = j;
    if (i >= text.size()) break;
    i = AppendSequenceAt(out, text, i);
  }
  return out;
}

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[j]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++j;
    }
    out.append(text, i, j - i);
    i = j;
    if (i >= text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      i = AppendSequenceAt(out, text, i);
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out += '"';
}

void AppendField(std::string& out, std::string_view text, const TerminalText& how) {
  AppendSafe(out, text, how);
}

void AppendBody(std::string& out, std::string_view text, const TerminalText& how,
                const std::function<void()>& pieceDone, std::size_t pieceSize) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  if (text.empty()) return;
  const bool endsWithBreak = text.back() == '\r' || text.back() == '\n';
  while (!text.empty()) {
    const std::size_t n = BodyPieceLength(text, pieceSize);
    AppendText(out, text.substr(0, n), how, true);
    text.remove_prefix(n);
    if (pieceDone) pieceDone();
  }
  if (!endsWithBreak) out += '\n';
}

}  // namespace maildump
