// What the scalar decoders and their x86 kernels (korvelcode_x86.cpp) share: byte
// tables, the one-escape step, and the kernels' entry points.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel::codec_detail {

using uchar = unsigned char;

struct TByteTable {
  std::uint8_t v[256];
};

inline constexpr std::uint8_t kNotHex = 0xFF;

constexpr TByteTable MakeHexTable() {
  TByteTable t{};
  for (int b = 0; b < 256; ++b) t.v[b] = kNotHex;
  for (int b = '0'; b <= '9'; ++b) t.v[b] = static_cast<std::uint8_t>(b - '0');
  for (int b = 'A'; b <= 'F'; ++b) t.v[b] = static_cast<std::uint8_t>(b - 'A' + 10);
  for (int b = 'a'; b <= 'f'; ++b) t.v[b] = static_cast<std::uint8_t>(b - 'a' + 10);
  return t;
}

inline constexpr TByteTable kHex = MakeHexTable();

// ---- Hex escapes -------------------------------------------------------------------
//
// The run functions decode s from position p while p < limit; s holds n bytes, and an
// escape found before limit may look at the two bytes after it when they lie below n.
// They return the new end of the output and leave p at or past limit; `stopped` is set
// when an escape among the last two bytes of s ended the text. Output never outgrows
// input, and blocks are stored whole, so the output must have room for every byte of s
// from the first p on.

// Decodes the escape at s[p]; false when it is among the last two bytes of s.
inline bool DecodeOneEscape(const char* s, std::size_t n, std::size_t& p, char escape,
                            char*& out) {
  if (p + 2 >= n) return false;
  const uchar c1 = static_cast<uchar>(s[p + 1]);
  const uchar c2 = static_cast<uchar>(s[p + 2]);
  const std::uint8_t hi = kHex.v[c1];
  const std::uint8_t lo = kHex.v[c2];
  if ((hi | lo) < 16) {
    *out++ = static_cast<char>(hi << 4 | lo);
    p += 3;
  } else if (c1 == '\n') {
    p += c2 == '\r' ? 3 : 2;
  } else if (c1 == '\r') {
    p += c2 == '\n' ? 3 : 2;
  } else {
    // Not an escape after all: keep it and read what follows as text again.
    *out++ = escape;
    p += 1;
  }
  return true;
}

// The bytes a block loop leaves before limit, one at a time; stores the position reached.
inline char* FinishEscapesRun(const char* s, std::size_t n, std::size_t p, std::size_t& pRef,
                              std::size_t limit, char escape, char* out, bool& stopped) {
  while (p < limit) {
    if (s[p] != escape) {
      *out++ = s[p++];
      continue;
    }
    if (!DecodeOneEscape(s, n, p, escape, out)) {
      stopped = true;
      p = n;
      break;
    }
  }
  pRef = p;
  return out;
}

#if defined(__x86_64__)
// Hex escapes a block of 32 or 64 bytes at a time; the same contract as the byte-wise run.
char* DecodeEscapesRunAvx2(const char* s, std::size_t n, std::size_t& pRef, std::size_t limit,
                           char escape, char* out, bool& stopped);
char* DecodeEscapesRunAvx512(const char* s, std::size_t n, std::size_t& pRef,
                             std::size_t limit, char escape, char* out, bool& stopped);
// Standard Base64 a block of 32 bytes at a time; skip is the skipping decoder's table.
std::size_t DecodeBase64Avx2(const uchar* s, std::size_t n, const std::uint8_t* skip,
                             char*& outRef);
#endif

}  // namespace korvel::codec_detail
