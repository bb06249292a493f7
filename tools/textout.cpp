#include "textout.h"

#include <algorithm>

namespace maildump {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at text[i], or 0 with `bad` set to the length of
// its longest ill-formed prefix (at least 1).
std::size_t WellFormedLength(std::string_view text, std::size_t i, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;       // overlong
    else if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;       // overlong
    else if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= text.size()) return 0;
    const unsigned char b = byte(i + k);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    bad = k + 1;
  }
  return need;
}

bool IsC0OrDel(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Tabs become spaces and control bytes "?"; AppendBody handles its own breaks and tabs.
void AppendSafe(std::string& out, std::string_view text, const TerminalText& how) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\t') {
      out += ' ';
    } else if (IsC0OrDel(c)) {
      out += '?';
    } else if (how.utf8 && c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '?';
      ++i;
    } else if (!how.utf8 && how.c1Bytes && c >= 0x80 && c <= 0x9F) {
      out += '?';
    } else {
      out += static_cast<char>(c);
    }
  }
}

void AppendBodyPiece(std::string& out, std::string_view text, const TerminalText& how) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n' && c != '\t') continue;
    AppendSafe(out, text.substr(start, i - start), how);
    if (c == '\t') {
      out += '\t';
    } else {
      out += '\n';
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    start = i + 1;
  }
  AppendSafe(out, text.substr(start), how);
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
    std::size_t bad = 0;
    const std::size_t n = WellFormedLength(text, i, bad);
    if (n > 0) {
      out.append(text, i, n);
      i += n;
    } else {
      out += kReplacement;
      i += bad;
    }
  }
  return out;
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
    AppendBodyPiece(out, text.substr(0, n), how);
    text.remove_prefix(n);
    if (pieceDone) pieceDone();
  }
  if (!endsWithBreak) out += '\n';
}

}  // namespace maildump
