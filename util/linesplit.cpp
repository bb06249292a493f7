#include "util/linesplit.h"

#include "util/bigbuffer.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvel::detail {

namespace {

// Where the text breaks: CR LF, a lone CR or a lone LF. Bytes are looked at a block at a
// time for both break bytes at once: two searches per line cost more than the line. The
// state lives in locals of each loop, so that adding a line does not make the compiler
// reload it.
struct TSplitOut {
  std::vector<std::string_view>& lines;
  std::vector<std::uint16_t>* heads;  // each line's Head, when wanted
};

[[gnu::always_inline]] inline void AddLine(const char* p, std::size_t start, std::size_t end,
                                           const TSplitOut& out) {
  const std::string_view line(p + start, end - start);
  // The line's bytes are in the cache now; later they may not be.
  if (out.heads) out.heads->push_back(Head(line));
  out.lines.push_back(line);
}

// The line that a break at b ends. The LF of a CR LF pair is passed over when it comes
// up, being before the next start.
[[gnu::always_inline]] inline void BreakAt(const char* p, std::size_t n, std::size_t b,
                                           std::size_t& start, const TSplitOut& out) {
  if (b < start) return;
  AddLine(p, start, b, out);
  start = b + 1;
  if (p[b] == '\r' && start < n && p[start] == '\n') ++start;
}

[[gnu::always_inline]] inline void BreaksAt(const char* p, std::size_t n, std::size_t base,
                                            std::uint32_t mask, std::size_t& start,
                                            const TSplitOut& out) {
  while (mask != 0) {
    BreakAt(p, n, base + static_cast<std::size_t>(__builtin_ctz(mask)), start, out);
    mask &= mask - 1;
  }
}

// Whole blocks from i on, with Masks giving a block's CR and LF bits; returns where they
// end. Inlined into a function built for the instructions that Masks uses.
template <std::size_t Width, class Masks>
[[gnu::always_inline]] inline std::size_t SplitBlocks(const char* p, std::size_t n,
                                                      std::size_t i, std::size_t& startIO,
                                                      const TSplitOut& out, Masks masks) {
  std::size_t start = startIO;
  for (; i + Width <= n; i += Width) {
    std::uint32_t crs, lfs;
    masks(p + i, crs, lfs);
    // The LF of a CR LF pair within the block is no break of its own.
    BreaksAt(p, n, i, crs | (lfs & ~(crs << 1)), start, out);
  }
  startIO = start;
  return i;
}

#if defined(__x86_64__) || defined(__i386__)
struct TAvx2Masks {
  __attribute__((target("avx2"))) void operator()(const char* block, std::uint32_t& crs,
                                                  std::uint32_t& lfs) const {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    crs = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'))));
    lfs = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))));
  }
};

__attribute__((target("avx2"))) std::size_t SplitBlocksAvx2(const char* p, std::size_t n,
                                                            std::size_t i, std::size_t& start,
                                                            const TSplitOut& out) {
  return SplitBlocks<32>(p, n, i, start, out, TAvx2Masks{});
}

// For text of short lines, in two steps over chunks of it: the break positions of 64 bytes
// at a time are written out four at a time whether or not there are four, then the lines
// are made from that list. Short lines put several breaks in a block, and a loop over each
// block's breaks ends at an unforeseeable count, a mispredicted branch per block; here the
// only such branch is for blocks of more than four breaks. Mail's usual 70-80 byte lines
// go faster the plain way.
__attribute__((target("avx2,bmi"))) std::size_t SplitShortLinesAvx2(const char* p,
                                                                    std::size_t n,
                                                                    std::size_t i,
                                                                    std::size_t& startIO,
                                                                    const TSplitOut& out) {
  constexpr std::size_t kChunk = std::size_t{8} << 10;
  std::uint32_t pos[kChunk + 64];
  std::size_t start = startIO;
  while (i + 64 <= n) {
    const std::size_t base = i;
    const std::size_t end = i + std::min(kChunk, (n - i) / 64 * 64);
    std::size_t count = 0;
    for (; i < end; i += 64) {
      std::uint32_t crLo, lfLo, crHi, lfHi;
      TAvx2Masks{}(p + i, crLo, lfLo);
      TAvx2Masks{}(p + i + 32, crHi, lfHi);
      const std::uint64_t crs = crLo | std::uint64_t{crHi} << 32;
      const std::uint64_t lfs = lfLo | std::uint64_t{lfHi} << 32;
      // The LF of a CR LF pair within the block is no break of its own.
      std::uint64_t m = crs | (lfs & ~(crs << 1));
      if (m == 0) continue;
      const auto off = static_cast<std::uint32_t>(i - base);
      std::uint32_t* w = pos + count;
      count += static_cast<std::size_t>(__builtin_popcountll(m));
      do {
        for (int k = 0; k < 4; ++k) {
          w[k] = off + static_cast<std::uint32_t>(_tzcnt_u64(m));
          m = _blsr_u64(m);
        }
        w += 4;
      } while (m != 0);
    }
    for (std::size_t k = 0; k < count; ++k) BreakAt(p, n, base + pos[k], start, out);
  }
  startIO = start;
  return i;
}
#endif

#if defined(__SSE2__)
struct TSse2Masks {
  void operator()(const char* block, std::uint32_t& crs, std::uint32_t& lfs) const {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    crs = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    lfs = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
  }
};

std::size_t SplitBlocksSse2(const char* p, std::size_t n, std::size_t i, std::size_t& start,
                            const TSplitOut& out) {
  return SplitBlocks<16>(p, n, i, start, out, TSse2Masks{});
}
#endif

void SplitLines(const char* p, std::size_t n, bool shortLines, const TSplitOut& out) {
  std::size_t start = 0, i = 0;
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool bmi = __builtin_cpu_supports("bmi");
  if (avx2 && bmi && shortLines)
    i = SplitShortLinesAvx2(p, n, i, start, out);
  else if (avx2)
    i = SplitBlocksAvx2(p, n, i, start, out);
#else
  static_cast<void>(shortLines);
#endif
#if defined(__SSE2__)
  i = SplitBlocksSse2(p, n, i, start, out);
#endif
  for (; i < n; ++i)
    if (p[i] == '\r' || p[i] == '\n') BreakAt(p, n, i, start, out);
  if (start < n) AddLine(p, start, n, out);
}

}  // namespace

// Texts from this size on have lines enough for searches to use the heads.
constexpr std::size_t kNoteHeadsFrom = std::size_t{64} << 10;

// Splits p into lines; for a big text also notes their heads.
void SplitText(const char* p, std::size_t n, std::vector<std::string_view>& lines,
               std::vector<std::uint16_t>& heads) {
  // One reservation avoids regrowth, which copies the views and touches fresh pages
  // twice: typical mail lines run 70-80 bytes, and a big text's own line length is
  // estimated from samples, a quarter more for the spread.
  std::size_t expected = n / 64 + 1;
  bool shortLines = false;
  constexpr std::size_t kSampleFrom = std::size_t{256} << 10;
  if (n >= kSampleFrom) {
    constexpr std::size_t kSamples = 16, kWindow = 4096;
    std::size_t breaks = 0;
    for (std::size_t k = 0; k < kSamples; ++k) {
      const char* w = p + (n - kWindow) / (kSamples - 1) * k;
      for (std::size_t j = 0; j < kWindow; ++j)
        breaks += w[j] == '\n' || (w[j] == '\r' && (j + 1 == kWindow || w[j + 1] != '\n'));
    }
    const double perByte = static_cast<double>(breaks) / (kSamples * kWindow);
    expected = std::max(expected, static_cast<std::size_t>(perByte * 1.25 * n) + 16);
    shortLines = perByte > 1.0 / 40;
  }
  lines.reserve(expected);
  AdviseHugePages(lines.data(), lines.capacity() * sizeof(std::string_view));
  const bool noteHeads = n >= kNoteHeadsFrom;
  if (noteHeads) heads.reserve(expected);
  SplitLines(p, n, shortLines, TSplitOut{lines, noteHeads ? &heads : nullptr});
}

std::size_t FindHead(const std::uint16_t* heads, std::size_t from, std::size_t to,
                     const std::uint16_t* wanted, std::size_t count) {
  std::size_t i = from;
#if defined(__SSE2__)
  // A few heads: setting up the vectors would cost more than it saves.
  if (to > from && to - from >= 16) {
    __m128i w[4];
    for (std::size_t k = 0; k < 4; ++k)
      w[k] = _mm_set1_epi16(static_cast<short>(wanted[k < count ? k : 0]));
    for (; i + 8 <= to; i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(heads + i));
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, w[0]), _mm_cmpeq_epi16(v, w[1])),
                       _mm_or_si128(_mm_cmpeq_epi16(v, w[2]), _mm_cmpeq_epi16(v, w[3])));
      if (const int mask = _mm_movemask_epi8(hit))
        return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
    }
  }
#endif
  for (; i < to; ++i)
    for (std::size_t k = 0; k < count; ++k)
      if (heads[i] == wanted[k]) return i;
  return to;
}

}  // namespace korvel::detail
