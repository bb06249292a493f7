#include "util/findbytes.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvel {

std::size_t FindBytes(std::string_view text, std::string_view needle, std::size_t from) {
  const std::size_t k = needle.size();
  if (from > text.size() || k > text.size() - from) return std::string_view::npos;
  if (k == 0) return from;
  const char* const s = text.data();
  const std::size_t n = text.size();
  std::size_t i = from;
#if defined(__SSE2__)
  if (k >= 2) {
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[k - 1]);
    // Both loads stay inside the text: the last one ends at i + k - 1 + 16 <= n.
    for (; i + k - 1 + 16 <= n; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k - 1));
      unsigned mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
      while (mask) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
        if (std::memcmp(s + at + 1, needle.data() + 1, k - 2) == 0) return at;
        mask &= mask - 1;
      }
    }
  }
#endif
  // The tail, and machines without SSE2.
  const void* hit = memmem(s + i, n - i, needle.data(), k);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s) : std::string_view::npos;
}

}  // namespace korvel
