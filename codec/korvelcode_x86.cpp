// The x86 kernels of the decoders: quoted-printable escapes with AVX2 and AVX-512, and
// standard Base64 with AVX2. Each is called only where the processor has its set.
#include "codec/codecdetail.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>

namespace korvel::codec_detail {

namespace {

// For each 8-bit mask: the positions of its set bits in increasing order (one per byte,
// lowest byte first; 0x80 fills the rest), and their count. Compacts eight bytes with
// one shuffle.
struct TCompactTable {
  std::uint64_t order[256];
  std::uint8_t count[256];
};

constexpr TCompactTable MakeCompactTable() {
  TCompactTable t{};
  for (unsigned m = 0; m < 256; ++m) {
    std::uint64_t order = 0;
    unsigned k = 0;
    for (unsigned b = 0; b < 8; ++b)
      if (m >> b & 1) order |= std::uint64_t{b} << (8 * k++);
    for (unsigned j = k; j < 8; ++j) order |= std::uint64_t{0x80} << (8 * j);
    t.order[m] = order;
    t.count[m] = static_cast<std::uint8_t>(k);
  }
  return t;
}

constexpr TCompactTable kCompact = MakeCompactTable();

// Hex digit values of the bytes of v (garbage where isHex is clear), and which bytes are
// hex digits.
__attribute__((target("avx2"))) inline __m256i HexValues(__m256i v, __m256i& isHex) {
  const __m256i digit = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
  const __m256i letter =
      _mm256_sub_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
  const __m256i isLetter =
      _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
  isHex = _mm256_or_si256(isDigit, isLetter);
  const __m256i value =
      _mm256_blendv_epi8(_mm256_add_epi8(letter, _mm256_set1_epi8(10)), digit, isDigit);
  return _mm256_and_si256(value, _mm256_set1_epi8(0x0F));
}

}  // namespace

// Blocks of 32 bytes: a block without escapes is copied; a block whose escapes are all
// hex escapes or CR LF soft breaks is decoded at once (escapes replaced by their byte,
// the bytes they consume squeezed out). Anything else, and the last bytes before the
// limit, go through the byte-wise steps.
__attribute__((target("avx2"))) char* DecodeEscapesRunAvx2(const char* s, std::size_t n,
                                                            std::size_t& pRef, std::size_t limit,
                                                            char escape, char* out,
                                                            bool& stopped) {
  std::size_t p = pRef;  // a local: stores through char* would force reloads
  const __m256i esc = _mm256_set1_epi8(escape);
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  const std::uint64_t highQuarter = 0x0808080808080808u;
  // With an escape that is neither a hex digit nor a line break, the bytes an escape
  // consumes can never be escapes themselves, so every escape of a block is one.
  const bool blocks = kHex.v[static_cast<uchar>(escape)] == kNotHex && escape != '\r' &&
                      escape != '\n';

  // Bytes at the start of the next block already consumed by an escape at the end of
  // this one (bit 0: its first byte, bit 1: its second). Carried as a mask so that the
  // block position advances by a constant and the loads never wait for the masks.
  std::uint32_t carry = 0;
  while (p + 34 <= limit) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + p));
    const __m256i isEscape = _mm256_cmpeq_epi8(v0, esc);
    const std::uint64_t e = static_cast<std::uint32_t>(_mm256_movemask_epi8(isEscape));
    if ((e | carry) == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v0);
      out += 32;
      p += 32;
      continue;
    }
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + p + 1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + p + 2));
    __m256i hex1, hex2;
    const __m256i hi = HexValues(v1, hex1);
    const __m256i lo = HexValues(v2, hex2);
    const std::uint64_t pairHex =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(hex1, hex2)));
    const std::uint64_t crlf = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(v1, cr), _mm256_cmpeq_epi8(v2, lf))));
    if (!blocks || (e & ~(pairHex | crlf)) != 0) {
      if (carry != 0) {
        // Step over the consumed bytes and look again from there.
        p += carry == 1 ? 1 : 2;
        carry = 0;
        continue;
      }
      // Plain bytes up to the first escape, then that escape alone.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v0);
      const unsigned k = static_cast<unsigned>(__builtin_ctzll(e));
      out += k;
      p += k;
      DecodeOneEscape(s, n, p, escape, out);
      continue;
    }
    const __m256i decoded = _mm256_or_si256(_mm256_slli_epi16(hi, 4), lo);
    const __m256i values = _mm256_blendv_epi8(v0, decoded, isEscape);
    const std::uint64_t dropped = e << 1 | e << 2 | (e & crlf) | carry;
    const std::uint32_t keep = ~static_cast<std::uint32_t>(dropped);
    const unsigned q0 = keep & 0xFF, q1 = keep >> 8 & 0xFF, q2 = keep >> 16 & 0xFF,
                   q3 = keep >> 24;
    const __m256i order = _mm256_setr_epi64x(
        static_cast<long long>(kCompact.order[q0]),
        static_cast<long long>(kCompact.order[q1] + highQuarter),
        static_cast<long long>(kCompact.order[q2]),
        static_cast<long long>(kCompact.order[q3] + highQuarter));
    const __m256i packed = _mm256_shuffle_epi8(values, order);
    const __m128i low = _mm256_castsi256_si128(packed);
    const __m128i high = _mm256_extracti128_si256(packed, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), low);
    out += kCompact.count[q0];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(low, low));
    out += kCompact.count[q1];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), high);
    out += kCompact.count[q2];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(high, high));
    out += kCompact.count[q3];
    carry = static_cast<std::uint32_t>(dropped >> 32);
    p += 32;
  }
  p += carry == 0 ? 0 : carry == 1 ? 1 : 2;
  return FinishEscapesRun(s, n, p, pRef, limit, escape, out, stopped);
}

// As DecodeEscapesRunAvx2, 64 bytes at a time, squeezing with a compress instruction.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) char* DecodeEscapesRunAvx512(
    const char* s, std::size_t n, std::size_t& pRef, std::size_t limit, char escape, char* out,
    bool& stopped) {
  std::size_t p = pRef;  // a local: stores through char* would force reloads
  const __m512i esc = _mm512_set1_epi8(escape);
  const __m512i cr = _mm512_set1_epi8('\r');
  const __m512i lf = _mm512_set1_epi8('\n');
  const __m512i zeroChar = _mm512_set1_epi8('0');
  const __m512i lowerA = _mm512_set1_epi8('a');
  const __m512i caseBit = _mm512_set1_epi8(0x20);
  const __m512i nine = _mm512_set1_epi8(9);
  const __m512i five = _mm512_set1_epi8(5);
  const __m512i ten = _mm512_set1_epi8(10);
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const bool blocks = kHex.v[static_cast<uchar>(escape)] == kNotHex && escape != '\r' &&
                      escape != '\n';

  std::uint64_t carry = 0;  // as in DecodeEscapesRunAvx2
  while (p + 66 <= limit) {
    const __m512i v0 = _mm512_loadu_si512(s + p);
    const std::uint64_t e = _mm512_cmpeq_epi8_mask(v0, esc);
    if ((e | carry) == 0) {
      _mm512_storeu_si512(out, v0);
      out += 64;
      p += 64;
      continue;
    }
    const __m512i v1 = _mm512_loadu_si512(s + p + 1);
    const __m512i v2 = _mm512_loadu_si512(s + p + 2);
    const __m512i digit1 = _mm512_sub_epi8(v1, zeroChar);
    const __m512i digit2 = _mm512_sub_epi8(v2, zeroChar);
    const __m512i letter1 = _mm512_sub_epi8(_mm512_or_si512(v1, caseBit), lowerA);
    const __m512i letter2 = _mm512_sub_epi8(_mm512_or_si512(v2, caseBit), lowerA);
    const __mmask64 isDigit1 = _mm512_cmple_epu8_mask(digit1, nine);
    const __mmask64 isDigit2 = _mm512_cmple_epu8_mask(digit2, nine);
    const std::uint64_t pairHex = (isDigit1 | _mm512_cmple_epu8_mask(letter1, five)) &
                                  (isDigit2 | _mm512_cmple_epu8_mask(letter2, five));
    const std::uint64_t crlf = _mm512_cmpeq_epi8_mask(v1, cr) & _mm512_cmpeq_epi8_mask(v2, lf);
    if (!blocks || (e & ~(pairHex | crlf)) != 0) {
      if (carry != 0) {
        p += carry == 1 ? 1 : 2;
        carry = 0;
        continue;
      }
      _mm512_storeu_si512(out, v0);
      const unsigned k = static_cast<unsigned>(__builtin_ctzll(e));
      out += k;
      p += k;
      DecodeOneEscape(s, n, p, escape, out);
      continue;
    }
    const __m512i high = _mm512_and_si512(
        _mm512_mask_blend_epi8(isDigit1, _mm512_add_epi8(letter1, ten), digit1), nibble);
    const __m512i low = _mm512_and_si512(
        _mm512_mask_blend_epi8(isDigit2, _mm512_add_epi8(letter2, ten), digit2), nibble);
    const __m512i decoded = _mm512_or_si512(_mm512_slli_epi16(high, 4), low);
    const __m512i values = _mm512_mask_blend_epi8(e, v0, decoded);
    const std::uint64_t keep = ~(e << 1 | e << 2 | (e & crlf) | carry);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, values));
    out += __builtin_popcountll(keep);
    // An escape in place 62 consumes the next block's first byte, one in place 63 its
    // first two.
    carry = (e >> 63) ? 3 : (e >> 62 & 1);
    p += 64;
  }
  p += carry == 0 ? 0 : carry == 1 ? 1 : 2;
  return FinishEscapesRun(s, n, p, pRef, limit, escape, out, stopped);
}

// Decodes 32-byte blocks of the standard alphabet while they hold symbols only; a block
// with another byte still yields its whole groups before that byte, and non-symbols
// between whole groups are skipped. Starts on a group boundary and returns on one, with
// the bytes consumed; advances out by 3 per group. Writes 24 bytes at out per block
// whatever it keeps.
//
// Classifying, translating and packing a block are the AVX2 decoder of W. Muła and
// D. Lemire, "Faster Base64 Encoding and Decoding Using AVX2 Instructions", ACM
// Transactions on the Web 12(3), 2018 (doi:10.1145/3132709); the skipping is this
// program's own.
__attribute__((target("avx2"))) std::size_t DecodeBase64Avx2(const uchar* s, std::size_t n,
                                                              const std::uint8_t* skip,
                                                              char*& outRef) {
  char* out = outRef;  // a local pointer: stores through char* would force reloads
  // A byte is a symbol when the entries for its low and high nibble share no bit.
  const __m256i lutLo = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B,
      0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B,
      0x1B, 0x1A);
  const __m256i lutHi = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10);
  // Offset from character to value by high nibble; "/" (0x2F) is moved to its own slot.
  const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0,
                                           0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8(0x2F);
  const __m256i mergePairs = _mm256_set1_epi32(0x01400140);
  const __m256i mergeQuads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  const __m256i zero = _mm256_setzero_si256();

  unsigned lastBad = 0;
  std::size_t lastOut = 0;
  std::size_t lastSkip = 0;
  std::size_t runStart = 0;  // where the current stretch of symbols without a gap began
  std::size_t i = 0;
  for (;;) {
    std::size_t tail = 0;
    if (i + 32 > n) {
      // The last bytes go as a block that overlaps groups already decoded, provided
      // those lie in the same stretch and so write the same bytes again.
      tail = n - i;
      if (tail == 0 || tail % 4 != 0 || n < 32 || n - 32 < runStart) break;
      out -= 3 * ((32 - tail) / 4);
      i = n - 32;
    }
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i hiN = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    const __m256i loN = _mm256_and_si256(in, nibble);
    const __m256i clash = _mm256_and_si256(_mm256_shuffle_epi8(lutLo, loN),
                                           _mm256_shuffle_epi8(lutHi, hiN));
    const unsigned bad = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpgt_epi8(clash, zero)));
    const __m256i roll =
        _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), hiN));
    const __m256i values = _mm256_add_epi8(in, roll);
    const __m256i pairs = _mm256_maddubs_epi16(values, mergePairs);
    __m256i bytes = _mm256_madd_epi16(pairs, mergeQuads);
    bytes = _mm256_shuffle_epi8(bytes, order);
    bytes = _mm256_permutevar8x32_epi32(bytes, gather);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
    if (bad == 0) {
      out += 24;
      i += 32;
      if (tail) break;
      continue;
    }
    if (tail) {
      // Back to where the tail began; the byte loop takes it from there.
      out += 3 * ((32 - tail) / 4);
      i = n - tail;
      break;
    }
    // Mail wraps Base64 in lines of one length, so the same line break shows up at the
    // same place block after block: a repeated mask repeats the last step without
    // waiting for the mask's arithmetic.
    if (bad == lastBad) {
      out += lastOut;
      i += lastSkip;
      runStart = i;
      continue;
    }
    const unsigned first = static_cast<unsigned>(__builtin_ctz(bad));
    out += 3 * (first / 4);
    if (first % 4 != 0) {
      // Inside a group: the whole groups before it, then the byte loop.
      i += first & ~3u;
      break;
    }
    const unsigned end =
        first + static_cast<unsigned>(__builtin_ctzll(~(std::uint64_t{bad} >> first)));
    if (end < 32) {
      // Non-symbols from first to end, a symbol after them: skip them here.
      lastBad = bad;
      lastOut = 3 * (first / 4);
      lastSkip = end;
      i += end;
    } else {
      i += 32;
      while (i < n && skip[s[i]] >= 64) ++i;
    }
    runStart = i;
  }
  outRef = out;
  return i;
}

}  // namespace korvel::codec_detail

#endif
