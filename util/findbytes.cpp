#include "util/findbytes.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvel {
namespace {

#if defined(__x86_64__)
// Candidates are places where the needle's first, second and last bytes all match: with
// the first and last alone, "\nFrom " would stop at every line opening with a four-letter
// word. Returns the first whole match at or after i, npos when none starts before the
// last block that fits; *next is where the caller goes on.
__attribute__((target("avx2,bmi"))) std::size_t FindAvx2(const char* s, std::size_t n,
                                                         std::string_view needle,
                                                         std::size_t i, std::size_t* next) {
  const std::size_t k = needle.size();
  const __m256i first = _mm256_set1_epi8(needle[0]);
  const __m256i second = _mm256_set1_epi8(needle[1]);
  const __m256i last = _mm256_set1_epi8(needle[k - 1]);
  // All three loads stay inside the text: the last one ends at i + k - 1 + 32 <= n.
  for (; i + k - 1 + 32 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + k - 1));
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, second)),
        _mm256_cmpeq_epi8(c, last))));
    while (mask) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (std::memcmp(s + at + 2, needle.data() + 2, k - 3) == 0) return at;
      mask &= mask - 1;
    }
  }
  *next = i;
  return std::string_view::npos;
}

std::size_t FindSse2(const char* s, std::size_t n, std::string_view needle, std::size_t i,
                     std::size_t* next) {
  const std::size_t k = needle.size();
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i second = _mm_set1_epi8(needle[1]);
  const __m128i last = _mm_set1_epi8(needle[k - 1]);
  for (; i + k - 1 + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k - 1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second)),
        _mm_cmpeq_epi8(c, last))));
    while (mask) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (std::memcmp(s + at + 2, needle.data() + 2, k - 3) == 0) return at;
      mask &= mask - 1;
    }
  }
  *next = i;
  return std::string_view::npos;
}
#endif

}  // namespace

std::size_t FindBytes(std::string_view text, std::string_view needle, std::size_t from) {
  const std::size_t k = needle.size();
  if (from > text.size() || k > text.size() - from) return std::string_view::npos;
  if (k == 0) return from;
  const char* const s = text.data();
  const std::size_t n = text.size();
  std::size_t i = from;
#if defined(__x86_64__)
  if (k >= 3) {
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
    const std::size_t hit = avx2 ? FindAvx2(s, n, needle, i, &i) : FindSse2(s, n, needle, i, &i);
    if (hit != std::string_view::npos) return hit;
  }
#endif
  // The tail, short needles, and other machines.
  const void* hit = memmem(s + i, n - i, needle.data(), k);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s) : std::string_view::npos;
}

}  // namespace korvel
