// The fast path of the conversion engine: byte by byte through maps learnt from the
// stage path, for single-byte charsets with a table of their own and for UTF-8 into them.
//
// Correctness condition: a map answers for a byte (or, from UTF-8, for a character) only
// where the stage path gives that byte the same result wherever it stands in a text.
// So a map is learnt for one choice of which stages take the converter, under one loaded
// library, and a text is converted only when every one of its bytes has an answer;
// anything else (charsets whose converter composes a letter with the accent after it,
// results that depend on transliteration, non-standard UTF-8) is left to the stages,
// which give the same output by definition.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "charset/korvelchar.h"
#include "charset/korvelchar_detail.h"
#include "charset/korvelchar_utf8.h"
#include "charset/korvelicnv.h"
#include "codec/korvelcode.h"
#include "util/bigbuffer.h"

namespace korvel {

namespace {

// The members with a table of their own, numbered from 0 for the map cache.
constexpr int kMaxTableCharsets = 40;

struct TableSlots {
  std::int8_t slot[CharsetCount];
  int count = 0;
  TableSlots() {
    for (int code = 0; code < CharsetCount; ++code) {
      const bool own = HasCodePageTable(static_cast<TCharsetCode>(code)) && count < kMaxTableCharsets;
      slot[code] = own ? static_cast<std::int8_t>(count++) : -1;
    }
  }
};

int TableSlot(TCharsetCode code) {
  static const TableSlots slots;
  return code < CharsetCount ? slots.slot[code] : -1;
}

// The converter composes a base letter with the accent after it in these, so a byte's
// result there depends on the next byte.
bool Composes(TCharsetCode code) { return code == csWindows1255 || code == csWindows1258; }

// What each byte of a charset becomes in another, for one choice of which stages go
// through the converter. length 0 marks a byte the map cannot answer for.
struct ByteMap {
  char bytes[256][4];
  std::uint8_t length[256];
  std::uint8_t longest;  // the most bytes any byte becomes
  bool asciiKept;        // every byte below 0x80 stays itself
  // For a lookup 32 bytes at a time where ASCII is kept and high bytes become two bytes
  // (most letters into UTF-8): the lead and trail bytes of 0x80 + 16 j + k at [j][k] and
  // again at [j][k + 16], each row xored with the one before it, so that lookups in rows
  // 0..j xored together give row j. Lead 0: that byte becomes something else.
  bool twoByteRows;
  unsigned char leadRows[8][32];
  unsigned char trailRows[8][32];
};

void BuildTwoByteRows(ByteMap& map) {
  unsigned char lead[128], trail[128];
  bool any = false;
  for (int b = 0x80; b < 0x100; ++b) {
    const bool two = map.length[b] == 2 && map.bytes[b][0] != 0;
    lead[b - 0x80] = two ? static_cast<unsigned char>(map.bytes[b][0]) : 0;
    trail[b - 0x80] = two ? static_cast<unsigned char>(map.bytes[b][1]) : 0;
    any = any || two;
  }
  map.twoByteRows = any && map.asciiKept;
  for (int j = 0; j < 8; ++j)
    for (int k = 0; k < 16; ++k) {
      const int at = 16 * j + k, before = at - 16;
      map.leadRows[j][k] = map.leadRows[j][k + 16] =
          static_cast<unsigned char>(lead[at] ^ (j > 0 ? lead[before] : 0));
      map.trailRows[j][k] = map.trailRows[j][k + 16] =
          static_cast<unsigned char>(trail[at] ^ (j > 0 ? trail[before] : 0));
    }
}

// What the stage path gives a text of one character, and whether that result stands:
// through a transliterating converter only a character the target holds as it is gives a
// result that stays (transliteration follows the locale of the moment).
bool LearnOne(const std::string& units, TCharsetCode to, bool encodeByConverter,
              std::string& result) {
  result = detail::EncodeStage(units, to);
  if (!encodeByConverter) return true;
  std::string plain;
  const TConverter converter = TConverter::OpenIgnore(detail::ConverterNameOf(to), "UCS-2BE");
  if (converter.IsOpen()) converter.Run(units, plain);
  return plain == result;
}

std::shared_ptr<const ByteMap> BuildByteMap(TCharsetCode from, TCharsetCode to,
                                            bool decodeByConverter, bool encodeByConverter) {
  auto map = std::make_shared<ByteMap>();
  map->asciiKept = true;
  map->longest = 1;
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string units =
        decodeByConverter ? detail::DecodeStage(byte, from) : DecodeToUcs2Be(byte, from);
    std::string result;
    const bool stands = LearnOne(units, to, encodeByConverter, result);
    const bool usable = stands && !result.empty() && result.size() <= 4;
    map->length[b] = usable ? static_cast<std::uint8_t>(result.size()) : 0;
    map->longest = std::max(map->longest, map->length[b]);
    std::memset(map->bytes[b], 0, 4);
    if (usable) std::memcpy(map->bytes[b], result.data(), result.size());
    if (b < 0x80 && !(result.size() == 1 && result[0] == static_cast<char>(b)))
      map->asciiKept = false;
  }
  BuildTwoByteRows(*map);
  return map;
}

// What each character of a single-byte charset's table becomes in it from UTF-8, for one
// choice of paths for the stages; 0 marks a character the map cannot answer for.
struct CharMap {
  std::uint8_t bytes[0x10000];
  bool nulKept;    // U+0000 gives byte 0, which the table cannot tell from "unknown"
  bool asciiKept;  // and so does every other character below 0x80 give its own byte
};

struct ByteMapCache {
  std::mutex lock;
  std::uint64_t generation = 0;
  // Indexed by source slot, target slot (UTF-8 after the last) and whether each stage
  // takes the converter.
  std::shared_ptr<const ByteMap> maps[kMaxTableCharsets][kMaxTableCharsets + 1][2][2];
  // Indexed by target slot and whether each stage takes the converter.
  std::shared_ptr<const CharMap> fromUtf8[kMaxTableCharsets][2][2];

  // Drops what was learnt under another library. Caller holds `lock`.
  void Follow(std::uint64_t now) {
    if (generation == now) return;
    for (auto& row : maps)
      for (auto& pair : row)
        for (auto& stages : pair)
          for (auto& map : stages) map.reset();
    for (auto& target : fromUtf8)
      for (auto& stages : target)
        for (auto& map : stages) map.reset();
    generation = now;
  }
};

ByteMapCache& MapCache() {
  static ByteMapCache cache;
  return cache;
}

// Which stages take the converter now and the library generation that was seen under;
// false when the library kept changing meanwhile.
bool SettledStages(TCharsetCode from, TCharsetCode to, bool& decode, bool& encode,
                   std::uint64_t& generation) {
  // The first opening may load the library; the answer counts only once it holds still.
  generation = detail::ConverterGeneration();
  for (int attempt = 0; attempt < 2; ++attempt) {
    detail::StagesByConverter(from, to, decode, encode);
    const std::uint64_t now = detail::ConverterGeneration();
    if (now == generation) return true;
    generation = now;
  }
  return false;
}

std::shared_ptr<const ByteMap> ByteMapFor(TCharsetCode from, TCharsetCode to) {
  const int fromSlot = TableSlot(from);
  const int toSlot = to == csUtf8 ? kMaxTableCharsets : TableSlot(to);
  if (fromSlot < 0 || toSlot < 0 || from == to) return nullptr;
  bool decode = false, encode = false;
  std::uint64_t generation = 0;
  if (!SettledStages(from, to, decode, encode, generation)) return nullptr;
  if ((decode && Composes(from)) || (encode && Composes(to))) return nullptr;

  ByteMapCache& cache = MapCache();
  {
    std::lock_guard<std::mutex> g(cache.lock);
    cache.Follow(generation);
    if (auto map = cache.maps[fromSlot][toSlot][decode][encode]) return map;
  }
  auto map = BuildByteMap(from, to, decode, encode);
  // A library swapped while the map was learnt leaves it unusable.
  if (detail::ConverterGeneration() != generation) return nullptr;
  std::lock_guard<std::mutex> g(cache.lock);
  cache.Follow(generation);
  cache.maps[fromSlot][toSlot][decode][encode] = map;
  return map;
}

std::shared_ptr<const CharMap> BuildCharMap(TCharsetCode to, bool encodeByConverter) {
  auto map = std::make_shared<CharMap>();
  std::memset(map->bytes, 0, sizeof map->bytes);
  const TCodePageTable& table = CodePageTable(to);
  // The single byte a character gives, or -1.
  const auto learn = [&](std::uint32_t v) -> int {
    // Byte-order marks and surrogates have rules of their own on the way in.
    if (v == 0xFEFF || v == 0xFFFE || v == 0xFFFD || (v >= 0xD800 && v < 0xE000)) return -1;
    char utf8[3];
    const std::string_view text(utf8, detail::PutUtf8(v, utf8) - utf8);
    const std::string units = detail::DecodeStage(text, csUtf8);
    std::string result;
    if (!LearnOne(units, to, encodeByConverter, result) || result.size() != 1) return -1;
    return static_cast<unsigned char>(result[0]);
  };
  map->nulKept = learn(0) == 0;
  map->asciiKept = map->nulKept;
  for (std::uint32_t v = 1; v < 0x80; ++v) {
    const int b = learn(v);
    if (b > 0) map->bytes[v] = static_cast<std::uint8_t>(b);
    if (b != static_cast<int>(v)) map->asciiKept = false;
  }
  for (std::uint16_t v : table) {
    const int b = learn(v);
    if (v >= 0x80 && b > 0) map->bytes[v] = static_cast<std::uint8_t>(b);
  }
  return map;
}

std::shared_ptr<const CharMap> CharMapFor(TCharsetCode to) {
  const int toSlot = TableSlot(to);
  if (toSlot < 0) return nullptr;
  bool decode = false, encode = false;
  std::uint64_t generation = 0;
  if (!SettledStages(csUtf8, to, decode, encode, generation)) return nullptr;
  if (encode && Composes(to)) return nullptr;

  ByteMapCache& cache = MapCache();
  {
    std::lock_guard<std::mutex> g(cache.lock);
    cache.Follow(generation);
    if (auto map = cache.fromUtf8[toSlot][decode][encode]) return map;
  }
  auto map = BuildCharMap(to, encode);
  if (detail::ConverterGeneration() != generation) return nullptr;
  std::lock_guard<std::mutex> g(cache.lock);
  cache.Follow(generation);
  cache.fromUtf8[toSlot][decode][encode] = map;
  return map;
}

inline bool AsciiBlock(const unsigned char* p) {
#if defined(__SSE2__)
  return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) == 0;
#else
  std::uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  return ((a | b) & 0x8080808080808080u) == 0;
#endif
}

// How many bytes of the text are 0x80 or above.
std::size_t HighBytes(const unsigned char* p, std::size_t n) {
  std::size_t count = 0, i = 0;
#if defined(__SSE2__)
  // Each byte's top bit moved to its bottom, summed eight bytes at a time.
  const __m128i ones = _mm_set1_epi8(1), zero = _mm_setzero_si128();
  __m128i sums = zero;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(_mm_srli_epi16(v, 7), ones), zero));
  }
  std::uint64_t halves[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sums);
  count = static_cast<std::size_t>(halves[0] + halves[1]);
#endif
  for (; i < n; ++i) count += p[i] >> 7;
  return count;
}

#if defined(__x86_64__)
// Shuffles that squeeze eight bytes' lead and trail pairs, interleaved, into what the
// eight bytes become: every lead, and the trail of each high byte (bit k of the index).
struct TSqueeze {
  unsigned char control[256][16];
  unsigned char length[256];
};

constexpr TSqueeze MakeSqueeze() {
  TSqueeze t{};
  for (int m = 0; m < 256; ++m) {
    int o = 0;
    for (int k = 0; k < 8; ++k) {
      t.control[m][o++] = static_cast<unsigned char>(2 * k);
      if ((m >> k) & 1) t.control[m][o++] = static_cast<unsigned char>(2 * k + 1);
    }
    t.length[m] = static_cast<unsigned char>(o);
    for (; o < 16; ++o) t.control[m][o] = 0x80;
  }
  return t;
}

constexpr TSqueeze kSqueeze = MakeSqueeze();

__attribute__((target("avx2"))) inline void PutPairs(char*& o, __m128i pairs, unsigned high) {
  const __m128i control = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSqueeze.control[high]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(pairs, control));
  o += kSqueeze.length[high];
}

// Converts 32-byte blocks for as long as each high byte in them becomes two bytes; gives
// how many bytes it took. Writes up to 8 bytes past what it converts.
__attribute__((target("avx2"))) std::size_t ConvertTwoByteBlocksAvx2(const unsigned char* p,
                                                                     std::size_t n, char*& out,
                                                                     const ByteMap& map) {
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi8(static_cast<char>(0x80)),
                step = _mm256_set1_epi8(16);
  char* o = out;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    if (high == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
      o += 32;
      continue;
    }
    // A high byte's index into row j is its offset from 0x80 + 16 j; a lookup gives 0
    // where that is negative, so only rows 0..j answer, and their xor is row j.
    __m256i index = _mm256_xor_si256(v, top), lead = zero, trail = zero;
    for (int j = 0; j < 8; ++j) {
      const __m256i leads = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map.leadRows[j]));
      const __m256i trails =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map.trailRows[j]));
      lead = _mm256_xor_si256(lead, _mm256_shuffle_epi8(leads, index));
      trail = _mm256_xor_si256(trail, _mm256_shuffle_epi8(trails, index));
      index = _mm256_sub_epi8(index, step);
    }
    if (static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lead, zero))) & high)
      break;
    lead = _mm256_blendv_epi8(v, lead, v);  // ASCII bytes stay themselves
    // Per 128-bit lane: bytes 0-7 and 16-23 in low, 8-15 and 24-31 in high.
    const __m256i low = _mm256_unpacklo_epi8(lead, trail);
    const __m256i upper = _mm256_unpackhi_epi8(lead, trail);
    PutPairs(o, _mm256_castsi256_si128(low), high & 0xFF);
    PutPairs(o, _mm256_castsi256_si128(upper), (high >> 8) & 0xFF);
    PutPairs(o, _mm256_extracti128_si256(low, 1), (high >> 16) & 0xFF);
    PutPairs(o, _mm256_extracti128_si256(upper, 1), high >> 24);
  }
  out = o;
  return i;
}
#endif

}  // namespace

namespace {

// UTF-8 in its standard form, every character one the map answers for.
bool ConvertUtf8ByCharMap(std::string_view text, TCharsetCode to, std::string& out) {
  const std::shared_ptr<const CharMap> holder = CharMapFor(to);
  if (!holder) return false;
  const std::uint8_t* map = holder->bytes;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const bool asciiKept = holder->asciiKept;

  ResizeForOutput(out, n);  // never more characters than bytes
  char* o = out.data();
  std::size_t i = 0;
  while (i < n) {
    if (asciiKept && i + 16 <= n && AsciiBlock(p + i)) {
      std::memcpy(o, p + i, 16);
      o += 16;
      i += 16;
      continue;
    }
    const unsigned c = p[i];
    std::uint32_t v;
    if (c < 0x80) {
      v = c;
      i += 1;
    } else if (c >= 0xC2 && c < 0xE0 && n - i >= 2 && (p[i + 1] & 0xC0) == 0x80) {
      v = ((c & 0x1F) << 6) | (p[i + 1] & 0x3F);
      i += 2;
    } else if ((c & 0xF0) == 0xE0 && n - i >= 3 && (p[i + 1] & 0xC0) == 0x80 &&
               (p[i + 2] & 0xC0) == 0x80) {
      v = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
      if (v < 0x800) return false;
      i += 3;
    } else {
      return false;  // four-byte forms, stray or extra continuation bytes, cut-off ends
    }
    const std::uint8_t b = map[v];
    if (b == 0 && !(v == 0 && holder->nulKept)) return false;
    *o++ = static_cast<char>(b);
  }
  out.resize(o - out.data());
  return true;
}

}  // namespace

namespace {

// Learning a map takes every byte value through the stages one at a time, about as much
// work as converting some 30 KB by the stages: so a pair learns only after it has carried
// that much, and a small message never pays for it.
constexpr std::uint32_t kLearnAfterBytes = 32 << 10;

// Bytes each pair has carried so far, up to kLearnAfterBytes; the column after the last
// slot is UTF-8 as a target, the row after it UTF-8 as a source.
std::atomic<std::uint32_t> g_carried[kMaxTableCharsets + 1][kMaxTableCharsets + 1];

}  // namespace

bool detail::FastPathPays(std::size_t size, TCharsetCode from, TCharsetCode to) {
  if (from == to) return false;
  const int fromSlot = from == csUtf8 ? kMaxTableCharsets : TableSlot(from);
  const int toSlot = to == csUtf8 ? kMaxTableCharsets : TableSlot(to);
  if (fromSlot < 0 || toSlot < 0) return false;
  std::atomic<std::uint32_t>& carried = g_carried[fromSlot][toSlot];
  std::uint32_t seen = carried.load(std::memory_order_relaxed);
  if (seen >= kLearnAfterBytes) return true;
  const std::uint32_t add =
      static_cast<std::uint32_t>(std::min<std::size_t>(size, kLearnAfterBytes));
  seen = carried.fetch_add(add, std::memory_order_relaxed) + add;
  return seen >= kLearnAfterBytes;
}

bool detail::AllAscii(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16)
    if (!AsciiBlock(p + i)) return false;
  for (; i < n; ++i)
    if (p[i] >= 0x80) return false;
  return true;
}

bool detail::ConvertCharsetByFastPath(std::string_view text, TCharsetCode from,
                                      TCharsetCode to, std::string& out) {
  if (from == csUtf8) return ConvertUtf8ByCharMap(text, to, out);
  const std::shared_ptr<const ByteMap> holder = ByteMapFor(from, to);
  if (!holder) return false;
  const ByteMap& map = *holder;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Room for the most the text can become: bytes below 0x80 give one byte where ASCII is
  // kept, the others at most the longest result. Every byte writes four and moves on by
  // its length, and blocks of two-byte results write up to eight more.
  const std::size_t grow = map.asciiKept ? HighBytes(p, n) : n;
  ResizeForOutput(out, n + grow * (map.longest - 1u) + 8);
  char* o = out.data();
  unsigned missing = 0;  // a byte the map has no answer for leaves the text to the stages
  std::size_t i = 0;
#if defined(__x86_64__)
  const bool twoByteBlocks = map.twoByteRows && CodecSimd() >= TCodecSimd::Avx2;
#endif
  while (i + 16 <= n) {
#if defined(__x86_64__)
    // Up to a block it cannot take, which the loop below takes.
    if (twoByteBlocks) {
      i += ConvertTwoByteBlocksAvx2(p + i, n - i, o, map);
      if (i + 16 > n) break;
    }
#endif
    if (map.asciiKept && AsciiBlock(p + i)) {
      std::memcpy(o, p + i, 16);
      o += 16;
    } else {
      for (int k = 0; k < 16; ++k) {
        const unsigned char c = p[i + k];
        const std::uint8_t len = map.length[c];
        std::memcpy(o, map.bytes[c], 4);
        o += len;
        missing |= len == 0;
      }
      if (missing) return false;
    }
    i += 16;
  }
  for (; i < n; ++i) {
    const std::uint8_t len = map.length[p[i]];
    std::memcpy(o, map.bytes[p[i]], 4);
    o += len;
    missing |= len == 0;
  }
  if (missing) return false;
  out.resize(static_cast<std::size_t>(o - out.data()));
  return true;
}

}  // namespace korvel
