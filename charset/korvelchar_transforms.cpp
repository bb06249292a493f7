// The transforms around the conversion stages: UTF-8 and UTF-7 to and from the
// fixed-width big-endian units that the built-in stages read and write, and HZ to and
// from the EUC-CN that the converter reads and writes.
#include <algorithm>
#include <cstdint>
#include <string>

#include "charset/korvelchar.h"
#include "charset/korvelchar_detail.h"
#include "charset/korvelchar_utf8.h"
#include "codec/korvelcode.h"

namespace korvel {

namespace {

// The modified form has "," where the plain one has "/". "-" is in neither set, so it ends a run.
inline bool InUtf7Run(unsigned char c, bool modified) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '+' || c == (modified ? ',' : '/');
}

// Widens one byte to a big-endian unit, so 0xE9 becomes 00 E9. Bytes from 0x80 up go in as U+0080
// to U+00FF and are not rejected.
inline void PutUnit(std::string& out, unsigned char low) {
  out.push_back('\0');
  out.push_back(static_cast<char>(low));
}

}  // namespace

std::string Ucs4FromUtf8(std::string_view text) {
  // The lambda writes through a bare pointer, so the count must be at least the number of values
  // handed over; the resize cuts what was not used.
  std::string out(detail::Utf8ValueCount(text) * 4, '\0');
  char* o = out.data();
  detail::ForEachUtf8Value(text, [&o](std::uint32_t value) {
    *o++ = static_cast<char>(value >> 24);
    *o++ = static_cast<char>((value >> 16) & 0xFF);
    *o++ = static_cast<char>((value >> 8) & 0xFF);
    *o++ = static_cast<char>(value & 0xFF);
  });
  out.resize(o - out.data());
  return out;
}

std::string Utf8FromUcs4(std::string_view units) {
  // One to three bytes left over at the end make no unit and are ignored.
  const std::size_t count = units.size() / 4;
  // Six bytes per unit is the room PutUtf8 has; writing more would overrun the buffer.
  std::string out(count * 6, '\0');
  char* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(units.data());
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                            (std::uint32_t{p[2]} << 8) | p[3];
    o = detail::PutUtf8(v, o);
  }
  out.resize(o - out.data());
  return out;
}

std::string Ucs2FromUtf7(std::string_view text, bool modified) {
  const char shift = modified ? '&' : '+';
  std::string out;
  out.reserve(text.size() * 2);
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != shift) {
      PutUnit(out, static_cast<unsigned char>(c));
      ++i;
      continue;
    }
    // Takes the longest stretch of Base64 characters after the shift. In "+AOk-" the run is "AOk",
    // whose 18 bits hold the unit 00 E9 and two spare bits.
    std::size_t j = i + 1;
    while (j < text.size() && InUtf7Run(static_cast<unsigned char>(text[j]), modified)) ++j;
    const std::string_view run = text.substr(i + 1, j - i - 1);
    // A closing "-" belongs to the run; anything else is read again as text.
    i = (j < text.size() && text[j] == '-') ? j + 1 : j;
    // "+-" stands for the shift character itself. A shift before a character outside the alphabet,
    // or at the end of the text, also comes out as itself.
    if (run.empty()) {
      PutUnit(out, static_cast<unsigned char>(shift));
      continue;
    }
    const std::string bytes = modified ? Base64ModDecode(run) : Base64Decode(run);
    if (bytes.size() % 2 == 0) {
      out += bytes;
    } else {
      // Half a character cannot be UTF-7: the run was plain text after all.
      PutUnit(out, static_cast<unsigned char>(shift));
      for (char r : run) PutUnit(out, static_cast<unsigned char>(r));
    }
  }
  return out;
}

// Units below 0x80 go out as single characters and each stretch of higher ones as one Base64 run,
// so 00 E9 becomes "+AOk-". An odd last byte is ignored.
std::string Utf7FromUcs2(std::string_view units, bool modified) {
  const char shift = modified ? '&' : '+';
  const std::size_t count = units.size() / 2;
  const auto unit = [units](std::size_t k) {
    return (static_cast<unsigned>(static_cast<unsigned char>(units[2 * k])) << 8) |
           static_cast<unsigned char>(units[2 * k + 1]);
  };
  std::string out;
  out.reserve(count * 3 + 2);
  std::size_t i = 0;
  while (i < count) {
    const unsigned v = unit(i);
    if (v < 0x80) {
      out.push_back(static_cast<char>(v));
      // A bare shift would open a run when read back, so it is written as "+-", the empty run.
      if (v == static_cast<unsigned char>(shift)) out.push_back('-');
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < count && unit(j) >= 0x80) ++j;
    const std::string_view run = units.substr(2 * i, 2 * (j - i));
    std::string encoded = modified ? Base64ModEncode(run) : Base64Encode(run);
    // Padding goes, since "=" is outside the run alphabet: "AOk=" becomes "AOk". Without any "=",
    // find gives npos and min keeps the full length.
    encoded.resize(std::min(encoded.size(), encoded.find('=')));
    out.push_back(shift);
    out += encoded;
    // Written after every run, so that a following letter or digit is not read as more Base64.
    out.push_back('-');
    i = j;
  }
  return out;
}

// Returns the length of the well-formed sequence at i, or 0 with bad set to the bytes to skip. The
// caller must keep i below text.size(). After a 0, c holds only a partial value.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i, char32_t& c, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  bad = 1;
  c = b0;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;       // overlong
    else if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;       // overlong
    else if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    // A stray continuation byte, C0 or C1 (which could only begin overlong forms), or F5 and up.
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= text.size()) return 0;
    const unsigned char b = byte(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    c = (c << 6) | (b & 0x3F);
    // Counts only accepted bytes. For E2 82 41 the result is 0 with bad at 2, so 41 is read again
    // as "A".
    bad = k + 1;
  }
  return need;
}

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    std::size_t bad;
    const std::size_t n = Utf8SequenceAt(text, i, c, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Since bad is at least 1, the loop always advances. ED A0 80, an encoded surrogate, fails at its
// second byte and becomes three U+FFFD, one per byte.
std::string ReplaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t bad = 0;
    const std::size_t length = Utf8SequenceAt(text, i, c, bad);
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

// HZ (RFC 1843) is GB 2312 in seven bits: "~{" and "~}" switch between ASCII and pairs
// of GB 2312 bytes with the high bits cleared, "~~" is a tilde and "~" before a line end
// joins the lines. A line end also returns to ASCII, so a lost "~}" spoils one line only.
std::string detail::EucCnFromHz(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gb = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '~' && i + 1 < text.size()) {
      const char next = text[i + 1];
      // Only an escape in ASCII mode; between "~{" and "~}" a tilde can be the first byte of a
      // pair.
      if (!gb && next == '~') {
        out.push_back('~');
        i += 2;
        continue;
      }
      if (next == '{' || next == '}') {
        gb = next == '{';
        i += 2;
        continue;
      }
      if (!gb && next == '\n') {
        i += 2;
        continue;
      }
    }
    if (c == '\n' || c == '\r') gb = false;
    const auto byte = static_cast<unsigned char>(c);
    // Setting the high bits turns "VP" (56 50) into D6 D0. Spaces, controls and a lone last byte
    // fall through and are copied unchanged.
    if (gb && byte >= 0x21 && byte <= 0x7E && i + 1 < text.size()) {
      out.push_back(static_cast<char>(byte | 0x80));
      out.push_back(static_cast<char>(static_cast<unsigned char>(text[i + 1]) | 0x80));
      i += 2;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

// Switches are written only where the mode changes: D6 D0 41 becomes "~{VP~}A". A high byte
// without a partner is copied as it is, in ASCII mode.
std::string detail::HzFromEucCn(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  bool gb = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0xA1 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) >= 0xA1) {
      if (!gb) out += "~{";
      gb = true;
      out.push_back(static_cast<char>(byte & 0x7F));
      out.push_back(static_cast<char>(static_cast<unsigned char>(text[i + 1]) & 0x7F));
      i += 2;
      continue;
    }
    // Comes before the byte is written, so line ends and doubled tildes always stand in ASCII
    // mode, where EucCnFromHz reads "~~" as one tilde.
    if (gb) out += "~}";
    gb = false;
    if (byte == '~') out.push_back('~');
    out.push_back(static_cast<char>(byte));
    ++i;
  }
  // Text that ends in a pair still returns to ASCII, so whatever is appended is not read as GB
  // 2312.
  if (gb) out += "~}";
  return out;
}

}  // namespace korvel
