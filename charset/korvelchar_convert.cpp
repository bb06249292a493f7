// The conversion engine and the UTF-8 / UTF-7 transforms beneath it.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "charset/korvelchar.h"
#include "charset/korvelchar_detail.h"
#include "charset/korvelicnv.h"
#include "codec/korvelcode.h"
#include "util/bigbuffer.h"

namespace korvel {

namespace {

// ---- UTF-8 ---------------------------------------------------------------------------

// Calls emit(value) for every character, by the lenient rules: the lead byte gives its
// payload bits (none for a stray continuation byte, 0xFE or 0xFF), and every continuation
// byte that follows adds six more, however many the lead announced. 32-bit arithmetic.
template <class Emit>
inline void ForEachUtf8Value(std::string_view text, Emit&& emit) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    std::uint32_t c = *p++;
    if (c < 0x80) {
      emit(c);
      continue;
    }
    std::uint32_t value;
    if ((c & 0xE0) == 0xC0) value = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) value = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) value = c & 0x07;
    else if ((c & 0xFC) == 0xF8) value = c & 0x03;
    else if ((c & 0xFE) == 0xFC) value = c & 0x01;
    else value = 0;
    while (p < end && (*p & 0xC0) == 0x80) value = value * 64 + (*p++ & 0x3F);
    emit(value);
  }
}

// Writes v with as many continuation bytes as whole 6-bit groups its bit length holds;
// for every value up to 0xFFFF this is the standard form.
inline char* PutUtf8(std::uint32_t v, char* out) {
  if (v < 0x80) {
    *out++ = static_cast<char>(v);
    return out;
  }
  static constexpr std::uint8_t kLeadMark[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  const int groups = std::bit_width(v) / 6;
  *out++ = static_cast<char>(kLeadMark[groups] | (v >> (6 * groups)));
  for (int k = groups - 1; k >= 0; --k) *out++ = static_cast<char>(0x80 | ((v >> (6 * k)) & 0x3F));
  return out;
}

// How many characters ForEachUtf8Value gives: one per byte, except the continuation
// bytes that join the byte before them (any byte from 0x80 up starts or extends a
// sequence). Sizing outputs exactly keeps fresh memory, which is costly to touch, small.
inline std::size_t Utf8ValueCount(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t joined = 0;
  for (std::size_t i = 1; i < text.size(); ++i) joined += (p[i] & 0xC0) == 0x80 && p[i - 1] >= 0x80;
  return text.size() - joined;
}

// ---- UTF-7 ---------------------------------------------------------------------------

inline bool InUtf7Run(unsigned char c, bool modified) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '+' || c == (modified ? ',' : '/');
}

inline void PutUnit(std::string& out, unsigned char low) {
  out.push_back('\0');
  out.push_back(static_cast<char>(low));
}

// ---- units ---------------------------------------------------------------------------

int UnitWidth(TCharsetCode code) {
  switch (code) {
    case csUcs4: case csUtf8: case csUcs4Le: return 4;
    case csUcs2: case csUtf7: case csUtf7Modified: case csUcs2Le: return 2;
    default: return 1;
  }
}

bool IsLittleEndian(TCharsetCode code) { return code == csUcs2Le || code == csUcs4Le; }

inline std::uint32_t ByteSwap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// A UCS-2 value of the working form, after the byte-order marks have had their say:
// U+FEFF is dropped, U+FFFE is dropped and flips the order of the units after it.
// Returns false for a dropped unit.
inline bool TakeMark(std::uint32_t value, bool& littleEndian) {
  if (value == 0xFFFE) {
    littleEndian = !littleEndian;
    return false;
  }
  return value != 0xFEFF;
}

inline char* PutUcs2Be(std::uint32_t value, char* out) {
  *out++ = static_cast<char>((value >> 8) & 0xFF);
  *out++ = static_cast<char>(value & 0xFF);
  return out;
}

// Character-to-byte map of a single-byte charset: the first byte from 0x80 up whose table
// entry holds the value, or 0 when no byte does. Built on first use, shared by all threads.
struct ReverseTable {
  std::once_flag once;
  std::unique_ptr<std::uint8_t[]> bytes;
};
ReverseTable g_reverse[CharsetCount];

const std::uint8_t* ReverseTableOf(TCharsetCode code) {
  if (code >= CharsetCount) code = csIso8859_1;
  ReverseTable& r = g_reverse[code];
  std::call_once(r.once, [&r, code] {
    auto bytes = std::make_unique<std::uint8_t[]>(0x10000);
    const TCodePageTable& table = CodePageTable(code);
    // Downwards, so the lowest byte of a value that occurs twice wins.
    for (int b = 0xFF; b >= 0x80; --b) bytes[table[b - 0x80]] = static_cast<std::uint8_t>(b);
    r.bytes = std::move(bytes);
  });
  return r.bytes.get();
}

std::string DecodeUtf8ToUcs2Be(std::string_view text) {
  std::string out(Utf8ValueCount(text) * 2, '\0');
  char* o = out.data();
  bool littleEndian = false;
  // The four-byte units that UTF-8 stands for are read in the current byte order.
  ForEachUtf8Value(text, [&](std::uint32_t value) {
    if (littleEndian) value = ByteSwap32(value);
    if (TakeMark(value, littleEndian)) o = PutUcs2Be(value, o);
  });
  out.resize(o - out.data());
  return out;
}

class HandleGuard {
 public:
  explicit HandleGuard(TConverterHandle handle) : handle_(handle) {}
  ~HandleGuard() { ConverterClose(handle_); }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  TConverterHandle Get() const { return handle_; }

 private:
  TConverterHandle handle_;
};

}  // namespace

// ---- transforms ----------------------------------------------------------------------

std::string Ucs4FromUtf8(std::string_view text) {
  std::string out(Utf8ValueCount(text) * 4, '\0');
  char* o = out.data();
  ForEachUtf8Value(text, [&o](std::uint32_t value) {
    *o++ = static_cast<char>(value >> 24);
    *o++ = static_cast<char>((value >> 16) & 0xFF);
    *o++ = static_cast<char>((value >> 8) & 0xFF);
    *o++ = static_cast<char>(value & 0xFF);
  });
  out.resize(o - out.data());
  return out;
}

std::string Utf8FromUcs4(std::string_view units) {
  const std::size_t count = units.size() / 4;
  std::string out(count * 6, '\0');
  char* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(units.data());
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                            (std::uint32_t{p[2]} << 8) | p[3];
    o = PutUtf8(v, o);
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
    std::size_t j = i + 1;
    while (j < text.size() && InUtf7Run(static_cast<unsigned char>(text[j]), modified)) ++j;
    const std::string_view run = text.substr(i + 1, j - i - 1);
    // A closing "-" belongs to the run; anything else is read again as text.
    i = (j < text.size() && text[j] == '-') ? j + 1 : j;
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
      if (v == static_cast<unsigned char>(shift)) out.push_back('-');
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < count && unit(j) >= 0x80) ++j;
    const std::string_view run = units.substr(2 * i, 2 * (j - i));
    std::string encoded = modified ? Base64ModEncode(run) : Base64Encode(run);
    encoded.resize(std::min(encoded.size(), encoded.find('=')));
    out.push_back(shift);
    out += encoded;
    out.push_back('-');
    i = j;
  }
  return out;
}

// ---- code units ----------------------------------------------------------------------

void ReadCodeUnit(std::string_view s, std::size_t& position, int width, bool littleEndian,
                  std::uint8_t (&b)[4]) {
  b[0] = b[1] = b[2] = b[3] = 0;
  const std::size_t w = static_cast<std::size_t>(width);
  if (position >= 1 && w <= 4 && position - 1 <= s.size() && s.size() - (position - 1) >= w) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + (position - 1);
    for (std::size_t k = 0; k < w; ++k) b[littleEndian ? k : w - 1 - k] = p[k];
  }
  position += w;
}

std::string WriteCodeUnit(const std::uint8_t (&b)[4], int width, bool littleEndian) {
  const std::size_t w = static_cast<std::size_t>(width < 0 ? 0 : width > 4 ? 4 : width);
  std::string out(w, '\0');
  for (std::size_t k = 0; k < w; ++k) out[k] = static_cast<char>(b[littleEndian ? k : w - 1 - k]);
  return out;
}

// ---- the two halves ------------------------------------------------------------------

std::string DecodeToUcs2Be(std::string_view text, TCharsetCode from) {
  if (from == csUtf8) return DecodeUtf8ToUcs2Be(text);

  std::string utf7;
  std::string_view s = text;
  if (from == csUtf7 || from == csUtf7Modified) {
    utf7 = Ucs2FromUtf7(text, from == csUtf7Modified);
    s = utf7;
  }

  const std::size_t width = static_cast<std::size_t>(UnitWidth(from));
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();

  if (width == 1) {
    // One byte cannot hold a byte-order mark.
    const TCodePageTable& table = CodePageTable(from);
    std::string out(n * 2, '\0');
    char* o = out.data();
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char c = p[i];
      o = PutUcs2Be(c < 0x80 ? c : table[c - 0x80], o);
    }
    return out;
  }

  bool littleEndian = IsLittleEndian(from);
  std::string out(((n + width - 1) / width) * 2, '\0');
  char* o = out.data();
  for (std::size_t i = 0; i < n; i += width) {
    std::uint32_t value = 0;  // a unit cut short by the end reads as zero
    if (n - i >= width) {
      for (std::size_t k = 0; k < width; ++k) {
        const std::uint32_t byte = p[i + (littleEndian ? width - 1 - k : k)];
        value = (value << 8) | byte;
      }
    }
    if (TakeMark(value, littleEndian)) o = PutUcs2Be(value, o);
  }
  out.resize(o - out.data());
  return out;
}

std::string EncodeFromUcs2Be(std::string_view units, TCharsetCode to) {
  const std::size_t count = units.size() / 2;  // a trailing odd byte is no character
  const auto* p = reinterpret_cast<const unsigned char*>(units.data());
  const auto unit = [p](std::size_t k) -> std::uint32_t {
    return (std::uint32_t{p[2 * k]} << 8) | p[2 * k + 1];
  };

  switch (to) {
    case csUtf8: {
      std::size_t size = count;
      for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t v = unit(k);
        size += (v >= 0x80) + (v >= 0x800);
      }
      std::string out(size, '\0');
      char* o = out.data();
      for (std::size_t k = 0; k < count; ++k) {
        // The standard one- to three-byte forms, which is what the general rule gives
        // for 16-bit values.
        const std::uint32_t v = unit(k);
        if (v < 0x80) {
          *o++ = static_cast<char>(v);
        } else if (v < 0x800) {
          *o++ = static_cast<char>(0xC0 | (v >> 6));
          *o++ = static_cast<char>(0x80 | (v & 0x3F));
        } else {
          *o++ = static_cast<char>(0xE0 | (v >> 12));
          *o++ = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
          *o++ = static_cast<char>(0x80 | (v & 0x3F));
        }
      }
      out.resize(o - out.data());
      return out;
    }
    case csUtf7:
    case csUtf7Modified:
      return Utf7FromUcs2(units.substr(0, count * 2), to == csUtf7Modified);
    default:
      break;
  }

  const int width = UnitWidth(to);
  if (width == 1) {
    const std::uint8_t* reverse = ReverseTableOf(to);
    std::string out(count, '\0');
    char* o = out.data();
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint32_t v = unit(k);
      if (v < 0x80) {
        *o++ = static_cast<char>(v);
      } else {
        const std::uint8_t b = reverse[v];
        *o++ = b ? static_cast<char>(b) : '_';
      }
    }
    return out;
  }

  const bool littleEndian = IsLittleEndian(to);
  std::string out(count * static_cast<std::size_t>(width), '\0');
  char* o = out.data();
  for (std::size_t k = 0; k < count; ++k) {
    const char high = static_cast<char>(p[2 * k]), low = static_cast<char>(p[2 * k + 1]);
    if (littleEndian) {
      *o++ = low;
      *o++ = high;
      if (width == 4) o += 2;  // upper bytes stay zero
    } else {
      if (width == 4) o += 2;
      *o++ = high;
      *o++ = low;
    }
  }
  return out;
}

// ---- the engine ----------------------------------------------------------------------

namespace {

std::string DecodeHalf(std::string_view text, TCharsetCode from, const std::string& fromName) {
  std::string units;
  HandleGuard handle(ConverterOpenIgnore("UCS-2BE", fromName));
  if (handle.Get() != -1) ConverterRun(handle.Get(), text, units);
  else units = DecodeToUcs2Be(text, from);
  return units;
}

std::string EncodeHalf(std::string units, TCharsetCode to, const std::string& toName) {
  std::string result;
  HandleGuard handle(ConverterOpenTranslit(toName, "UCS-2BE"));
  if (handle.Get() != -1) {
    // A trailing "-" makes the converter close an open Base64 run; it is cut again.
    if (to == csUtf7) units.append("\0-", 2);
    ConverterRun(handle.Get(), units, result);
    if (to == csUtf7 && !result.empty()) result.pop_back();
  } else {
    result = EncodeFromUcs2Be(units, to);
  }
  return result;
}

constexpr int kTableCharsets = 25;  // the members up to csCp852 have tables of their own

bool HasTable(TCharsetCode code) { return code < kTableCharsets; }

// The converter composes a base letter with the accent after it in these, so a byte's
// result there depends on the next byte.
bool Composes(TCharsetCode code) { return code == csWindows1255 || code == csWindows1258; }

// What each byte of a charset becomes in another, for one choice of which halves go
// through the converter. length 0 marks a byte the map cannot answer for.
struct ByteMap {
  char bytes[256][4];
  std::uint8_t length[256];
  bool asciiKept;  // every byte below 0x80 stays itself
};

std::shared_ptr<const ByteMap> BuildByteMap(TCharsetCode from, TCharsetCode to,
                                            bool decodeByConverter, bool encodeByConverter) {
  const std::string fromName = CharsetToName(from), toName = CharsetToName(to);
  auto map = std::make_shared<ByteMap>();
  map->asciiKept = true;
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string units =
        decodeByConverter ? DecodeHalf(byte, from, fromName) : DecodeToUcs2Be(byte, from);
    std::string result = EncodeHalf(units, to, toName);
    bool usable = !result.empty() && result.size() <= 4;
    if (usable && encodeByConverter) {
      // Transliteration follows the locale of the moment; only a character the target
      // holds as it is gives a result that stays.
      std::string plain;
      HandleGuard handle(ConverterOpenIgnore(toName, "UCS-2BE"));
      if (handle.Get() != -1) ConverterRun(handle.Get(), units, plain);
      usable = plain == result;
    }
    map->length[b] = usable ? static_cast<std::uint8_t>(result.size()) : 0;
    std::memset(map->bytes[b], 0, 4);
    if (usable) std::memcpy(map->bytes[b], result.data(), result.size());
    if (b < 0x80 && !(result.size() == 1 && result[0] == static_cast<char>(b)))
      map->asciiKept = false;
  }
  return map;
}

// What each character of a single-byte charset's table becomes in it from UTF-8, for one
// choice of roads; 0 marks a character the map cannot answer for.
struct CharMap {
  std::uint8_t bytes[0x10000];
  bool nulKept;    // U+0000 gives byte 0, which the table cannot tell from "unknown"
  bool asciiKept;  // and so does every other character below 0x80 give its own byte
};

struct ByteMapCache {
  std::mutex lock;
  std::uint64_t generation = 0;
  // Indexed by source, target (the UTF-8 slot last) and the two halves' roads.
  std::shared_ptr<const ByteMap> maps[kTableCharsets][kTableCharsets + 1][2][2];
  // Indexed by target and the two halves' roads.
  std::shared_ptr<const CharMap> fromUtf8[kTableCharsets][2][2];

  // Drops what was learnt under another library. Caller holds `lock`.
  void Follow(std::uint64_t now) {
    if (generation == now) return;
    for (auto& row : maps)
      for (auto& pair : row)
        for (auto& halves : pair)
          for (auto& map : halves) map.reset();
    for (auto& target : fromUtf8)
      for (auto& halves : target)
        for (auto& map : halves) map.reset();
    generation = now;
  }
};

ByteMapCache& MapCache() {
  static ByteMapCache cache;
  return cache;
}

// Which halves take the converter right now, opened the way ConvertCharset opens them.
void HalvesByConverter(const std::string& fromName, const std::string& toName, bool& decode,
                       bool& encode) {
  HandleGuard in(ConverterOpenIgnore("UCS-2BE", fromName));
  HandleGuard out(ConverterOpenTranslit(toName, "UCS-2BE"));
  decode = in.Get() != -1;
  encode = out.Get() != -1;
}

// Which roads the halves take now and the library generation they were seen under; false
// when the library kept changing meanwhile.
bool SettledRoads(TCharsetCode from, TCharsetCode to, bool& decode, bool& encode,
                  std::uint64_t& generation) {
  // The first opening may load the library; the roads count only once it holds still.
  generation = detail::ConverterGeneration();
  for (int attempt = 0; attempt < 2; ++attempt) {
    HalvesByConverter(CharsetToName(from), CharsetToName(to), decode, encode);
    const std::uint64_t now = detail::ConverterGeneration();
    if (now == generation) return true;
    generation = now;
  }
  return false;
}

std::shared_ptr<const ByteMap> ByteMapFor(TCharsetCode from, TCharsetCode to) {
  if (!HasTable(from) || !(HasTable(to) || to == csUtf8) || from == to) return nullptr;
  bool decode = false, encode = false;
  std::uint64_t generation = 0;
  if (!SettledRoads(from, to, decode, encode, generation)) return nullptr;
  if ((decode && Composes(from)) || (encode && Composes(to))) return nullptr;

  ByteMapCache& cache = MapCache();
  const int slot = to == csUtf8 ? kTableCharsets : to;
  {
    std::lock_guard<std::mutex> g(cache.lock);
    cache.Follow(generation);
    if (auto map = cache.maps[from][slot][decode][encode]) return map;
  }
  auto map = BuildByteMap(from, to, decode, encode);
  // A library swapped while the map was learnt leaves it unusable.
  if (detail::ConverterGeneration() != generation) return nullptr;
  std::lock_guard<std::mutex> g(cache.lock);
  cache.Follow(generation);
  cache.maps[from][slot][decode][encode] = map;
  return map;
}

std::shared_ptr<const CharMap> BuildCharMap(TCharsetCode to, bool encodeByConverter) {
  const std::string toName = CharsetToName(to);
  auto map = std::make_shared<CharMap>();
  std::memset(map->bytes, 0, sizeof map->bytes);
  const TCodePageTable& table = CodePageTable(to);
  // The single byte a character gives, or -1.
  const auto learn = [&](std::uint32_t v) -> int {
    // Byte-order marks and surrogates have rules of their own on the way in.
    if (v == 0xFEFF || v == 0xFFFE || v == 0xFFFD || (v >= 0xD800 && v < 0xE000)) return -1;
    char utf8[3];
    const std::string_view text(utf8, PutUtf8(v, utf8) - utf8);
    const std::string units = DecodeHalf(text, csUtf8, "UTF-8");
    const std::string result = EncodeHalf(units, to, toName);
    if (result.size() != 1) return -1;
    if (encodeByConverter) {
      std::string plain;
      HandleGuard handle(ConverterOpenIgnore(toName, "UCS-2BE"));
      if (handle.Get() != -1) ConverterRun(handle.Get(), units, plain);
      if (plain != result) return -1;
    }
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
  if (!HasTable(to)) return nullptr;
  bool decode = false, encode = false;
  std::uint64_t generation = 0;
  if (!SettledRoads(csUtf8, to, decode, encode, generation)) return nullptr;
  if (encode && Composes(to)) return nullptr;

  ByteMapCache& cache = MapCache();
  {
    std::lock_guard<std::mutex> g(cache.lock);
    cache.Follow(generation);
    if (auto map = cache.fromUtf8[to][decode][encode]) return map;
  }
  auto map = BuildCharMap(to, encode);
  if (detail::ConverterGeneration() != generation) return nullptr;
  std::lock_guard<std::mutex> g(cache.lock);
  cache.Follow(generation);
  cache.fromUtf8[to][decode][encode] = map;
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

// Output size of the text through the map, or SIZE_MAX when a byte has no answer.
std::size_t MappedSize(const unsigned char* p, std::size_t n, const ByteMap& map) {
  std::size_t total = 0, i = 0;
  unsigned missing = 0;
  while (i + 16 <= n) {
    if (map.asciiKept && AsciiBlock(p + i)) {
      total += 16;
    } else {
      for (int k = 0; k < 16; ++k) {
        const std::uint8_t len = map.length[p[i + k]];
        total += len;
        missing |= len == 0;
      }
    }
    i += 16;
  }
  for (; i < n; ++i) {
    const std::uint8_t len = map.length[p[i]];
    total += len;
    missing |= len == 0;
  }
  return missing ? SIZE_MAX : total;
}

}  // namespace

std::string detail::ConvertCharsetByHalves(std::string_view text, TCharsetCode from,
                                           TCharsetCode to) {
  if (from == to) return std::string(text);
  return EncodeHalf(DecodeHalf(text, from, CharsetToName(from)), to, CharsetToName(to));
}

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

bool detail::ConvertCharsetByByteMap(std::string_view text, TCharsetCode from,
                                     TCharsetCode to, std::string& out) {
  if (from == csUtf8) return ConvertUtf8ByCharMap(text, to, out);
  const std::shared_ptr<const ByteMap> holder = ByteMapFor(from, to);
  if (!holder) return false;
  const ByteMap& map = *holder;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t size = MappedSize(p, n, map);
  if (size == SIZE_MAX) return false;

  // Every byte writes four and moves on by its length, so three spare bytes at the end.
  ResizeForOutput(out, size + 3);
  char* o = out.data();
  std::size_t i = 0;
  while (i + 16 <= n) {
    if (map.asciiKept && AsciiBlock(p + i)) {
      std::memcpy(o, p + i, 16);
      o += 16;
    } else {
      for (int k = 0; k < 16; ++k) {
        const unsigned char c = p[i + k];
        std::memcpy(o, map.bytes[c], 4);
        o += map.length[c];
      }
    }
    i += 16;
  }
  for (; i < n; ++i) {
    std::memcpy(o, map.bytes[p[i]], 4);
    o += map.length[p[i]];
  }
  out.resize(size);
  return true;
}

std::string ConvertCharset(std::string_view text, TCharsetCode from, TCharsetCode to) {
  if (from == to) return std::string(text);
  std::string out;
  if (detail::ConvertCharsetByByteMap(text, from, to, out)) return out;
  return detail::ConvertCharsetByHalves(text, from, to);
}

}  // namespace korvel
