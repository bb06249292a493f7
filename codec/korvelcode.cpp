#include "codec/korvelcode.h"
#include "codec/codecdetail.h"

#include "util/ascii.h"
#include "util/bigbuffer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#define KORVEL_X86 1
#endif

namespace korvel {

constexpr char Base64Alphabet[66] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr char Base64ModAlphabet[66] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,=";
// Value 0 is the grave accent so that a zero never turns into a trailing space.
constexpr char UuAlphabet[65] =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
constexpr char XxAlphabet[65] =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Rows of 16, starting at "!" (0x21).
constexpr std::uint8_t Base64ValueTable[95] = {
    64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 62, 64, 64, 64, 63, 52,  // ! .. 0
    53, 54, 55, 56, 57, 58, 59, 60, 61, 64, 64, 64, 64, 64, 64, 64,  // 1 .. @
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,  // A .. P
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 64, 64, 64, 64, 64, 64,  // Q .. `
    26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41,  // a .. p
    42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 64, 64, 64, 64, 64,      // q .. DEL
};

namespace {

using namespace codec_detail;

// Skipping decoder: the symbol value, or kSkip for a byte that is not a symbol. Every
// skip entry has bit 6 or 7 set, so a single OR over several lookups tells whether all
// of them are symbols.
constexpr std::uint8_t kSkip = 0x40;

constexpr TByteTable MakeSkipTable(const std::uint8_t (&valueTable)[95]) {
  TByteTable t{};
  for (int b = 0; b < 256; ++b) t.v[b] = kSkip;
  for (int b = 0x21; b <= 0x7F; ++b) {
    const std::uint8_t v = valueTable[b - 0x21];
    t.v[b] = v < 64 ? v : kSkip;
  }
  return t;
}

constexpr TByteTable kBase64Skip = MakeSkipTable(Base64ValueTable);

// Positional decoder: only the low six bits of a value ever reach the output and only
// the value 64 changes the flow, so an entry holds the value's low six bits, kPosEnd
// for 64, or kPosForeign for a byte outside the alphabet (which the masks read as 0).
constexpr std::uint8_t kPosEnd = 0x40;
constexpr std::uint8_t kPosForeign = 0x80;

constexpr TByteTable MakePosTable(const char* alphabet, std::size_t len) {
  TByteTable t{};
  for (int b = 0; b < 256; ++b) t.v[b] = kPosForeign;
  // Backwards, so that the first occurrence of a repeated character wins.
  for (std::size_t i = len; i-- > 0;)
    t.v[static_cast<uchar>(alphabet[i])] =
        i == 64 ? kPosEnd : static_cast<std::uint8_t>(i & 0x3F);
  return t;
}

constexpr TByteTable kBase64ModPos = MakePosTable(Base64ModAlphabet, 65);
constexpr TByteTable kUuPos = MakePosTable(UuAlphabet, 64);
constexpr TByteTable kXxPos = MakePosTable(XxAlphabet, 64);

// ---- Instruction sets ----------------------------------------------------------------

constexpr int kSimdNone = static_cast<int>(TCodecSimd::None);
constexpr int kSimdAvx2 = static_cast<int>(TCodecSimd::Avx2);
constexpr int kSimdAvx512 = static_cast<int>(TCodecSimd::Avx512);

int DetectSimd() {
#if defined(KORVEL_X86)
  __builtin_cpu_init();  // may run before the runtime's own constructors
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi2"))
    return kSimdAvx512;
  if (__builtin_cpu_supports("avx2")) return kSimdAvx2;
#endif
  return kSimdNone;
}

int MaxSimd() {
  static const int level = DetectSimd();
  return level;
}

// -1 until first use; constant-initialised, so callers from static constructors see it.
std::atomic<int> gSimd{-1};

int CurrentSimd() {
  int level = gSimd.load(std::memory_order_relaxed);
  if (level < 0) {
    level = MaxSimd();
    gSimd.store(level, std::memory_order_relaxed);
  }
  return level;
}

char* DecodeEscapesRun(const char* s, std::size_t n, std::size_t& pRef, std::size_t limit,
                       char escape, char* out, bool& stopped) {
  std::size_t p = pRef;  // a local: stores through char* would force reloads
  while (p < limit) {
    if (s[p] != escape) {
      const void* hit = std::memchr(s + p, escape, limit - p);
      const std::size_t q =
          hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s) : limit;
      std::memcpy(out, s + p, q - p);
      out += q - p;
      p = q;
      if (!hit) break;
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


using TEscapesRun = char* (*)(const char*, std::size_t, std::size_t&, std::size_t, char, char*,
                              bool&);

TEscapesRun EscapesRunner() {
#if defined(KORVEL_X86)
  const int level = CurrentSimd();
  if (level >= kSimdAvx512) return DecodeEscapesRunAvx512;
  if (level >= kSimdAvx2) return DecodeEscapesRunAvx2;
#endif
  return DecodeEscapesRun;
}

// ---- Skipping 4-to-3 decoder -------------------------------------------------------

struct TGroupState {
  std::uint32_t acc = 0;
  int have = 0;  // symbols in acc, 0..3
};

inline void Put3(char* out, std::uint32_t v) {
  out[0] = static_cast<char>(v >> 16);
  out[1] = static_cast<char>(v >> 8);
  out[2] = static_cast<char>(v);
}


// The output must have room for 3/4 of everything read so far plus 8 bytes: whole
// groups are stored as 8-byte words of which only 6 count.
char* DecodeSkippingRun(const uchar* s, std::size_t n, const std::uint8_t* t,
                        TGroupState& st, char* out) {
  std::size_t i = 0;
  while (i < n) {
    if (st.have == 0) {
#if defined(KORVEL_X86)
      if (t == kBase64Skip.v && i + 32 <= n && CurrentSimd() >= kSimdAvx2)
        i += DecodeBase64Avx2(s + i, n - i, kBase64Skip.v, out);
#endif
      while (i + 8 <= n) {
        const std::uint64_t a = t[s[i]], b = t[s[i + 1]], c = t[s[i + 2]], d = t[s[i + 3]];
        const std::uint64_t e = t[s[i + 4]], f = t[s[i + 5]], g = t[s[i + 6]], h = t[s[i + 7]];
        if ((a | b | c | d | e | f | g | h) & 0xC0) break;
        const std::uint64_t v = a << 58 | b << 52 | c << 46 | d << 40 | e << 34 | f << 28 |
                                g << 22 | h << 16;
        // Most significant byte first in memory.
        const std::uint64_t w =
            std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
        std::memcpy(out, &w, 8);
        out += 6;
        i += 8;
      }
      while (i + 4 <= n) {
        const std::uint32_t a = t[s[i]], b = t[s[i + 1]], c = t[s[i + 2]], d = t[s[i + 3]];
        if ((a | b | c | d) & 0xC0) break;
        Put3(out, a << 18 | b << 12 | c << 6 | d);
        out += 3;
        i += 4;
      }
      if (i >= n) break;
    }
    const std::uint8_t v = t[s[i++]];
    if (v & 0xC0) continue;
    st.acc = st.acc << 6 | v;
    if (++st.have == 4) {
      Put3(out, st.acc);
      out += 3;
      st.acc = 0;
      st.have = 0;
    }
  }
  return out;
}

char* FinishSkipping(const TGroupState& st, char* out) {
  if (st.have == 3) {
    const std::uint32_t v = st.acc >> 2;
    *out++ = static_cast<char>(v >> 8);
    *out++ = static_cast<char>(v);
  } else if (st.have == 2) {
    *out++ = static_cast<char>(st.acc >> 4);
  }
  return out;
}

std::size_t SkippingBound(std::size_t n) { return n / 4 * 3 + 8; }

std::string DecodeSkipping(std::string_view text, const TByteTable& table) {
  std::string result;
  ResizeForOutput(result, SkippingBound(text.size()));
  TGroupState st;
  char* out = DecodeSkippingRun(reinterpret_cast<const uchar*>(text.data()), text.size(),
                                table.v, st, result.data());
  out = FinishSkipping(st, out);
  result.resize(static_cast<std::size_t>(out - result.data()));
  return result;
}

// ---- Positional 4-to-3 decoder -----------------------------------------------------

char* DecodePositionalRun(const uchar* s, std::size_t n, const std::uint8_t* t, char* out) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const std::uint8_t d0 = t[s[i]], d1 = t[s[i + 1]], d2 = t[s[i + 2]], d3 = t[s[i + 3]];
    *out++ = static_cast<char>((d0 & 0x3F) << 2 | (d1 & 0x30) >> 4);
    if (d2 == kPosEnd) continue;
    *out++ = static_cast<char>((d1 & 0x0F) << 4 | (d2 & 0x3C) >> 2);
    if (d3 == kPosEnd) continue;
    *out++ = static_cast<char>((d2 & 0x03) << 6 | (d3 & 0x3F));
  }
  if (i < n) {
    // A short last group: the missing places read as 64.
    const std::size_t left = n - i;
    const std::uint8_t d0 = t[s[i]];
    const std::uint8_t d1 = left > 1 ? t[s[i + 1]] : kPosEnd;
    const std::uint8_t d2 = left > 2 ? t[s[i + 2]] : kPosEnd;
    *out++ = static_cast<char>((d0 & 0x3F) << 2 | (d1 & 0x30) >> 4);
    if (d2 != kPosEnd) *out++ = static_cast<char>((d1 & 0x0F) << 4 | (d2 & 0x3C) >> 2);
  }
  return out;
}

std::string DecodePositional(std::string_view text, const TByteTable& table) {
  std::string result;
  ResizeForOutput(result, text.size());
  char* out = DecodePositionalRun(reinterpret_cast<const uchar*>(text.data()), text.size(),
                                  table.v, result.data());
  result.resize(static_cast<std::size_t>(out - result.data()));
  return result;
}

// ---- UU / XX lines -----------------------------------------------------------------

std::string DecodeCountedLine(std::string_view line, const TByteTable& table, bool uu) {
  const std::string_view trimmed = TrimView(line);
  if (trimmed.empty()) return {};
  if (StartsWithNoCase(trimmed, "BEGIN") || StartsWithNoCase(trimmed, "END") ||
      (uu && StartsWithNoCase(trimmed, "TABLE")))
    return {};

  // The count is read from the line as it stands, not from the trimmed copy.
  const std::uint8_t count = table.v[static_cast<uchar>(line[0])];
  if (count == kPosForeign) return {};
  const int n = count & 0x3F;
  if (n == 0 || line.size() < 2) return {};
  // Four characters per three bytes; one or two bytes left over take two or three.
  const std::size_t k = static_cast<std::size_t>(4 * (n / 3) + (n % 3 == 0 ? 0 : n % 3 + 1));

  // A short payload is padded with spaces, which lie outside both alphabets.
  char payload[4 * 21 + 3];
  const std::size_t have = line.size() - 1 < k ? line.size() - 1 : k;
  std::memcpy(payload, line.data() + 1, have);
  std::memset(payload + have, ' ', k - have);

  std::string result;
  ResizeForOutput(result, k);
  char* out = DecodePositionalRun(reinterpret_cast<const uchar*>(payload), k, table.v,
                                  result.data());
  result.resize(static_cast<std::size_t>(out - result.data()));
  return result;
}

// ---- 3-to-4 encoder ----------------------------------------------------------------

inline void PutSymbol(char*& out, std::string_view alphabet, unsigned s) {
  if (s < alphabet.size()) *out++ = alphabet[s];
}

}  // namespace

std::string DecodeHexEscapes(std::string_view text, char escape) {
  std::string result;
  ResizeForOutput(result, text.size());
  std::size_t p = 0;
  bool stopped = false;
  char* out = EscapesRunner()(text.data(), text.size(), p, text.size(), escape,
                              result.data(), stopped);
  result.resize(static_cast<std::size_t>(out - result.data()));
  return result;
}

std::string DecodeGroupsByTable(std::string_view text, const std::uint8_t (&valueTable)[95]) {
  if (&valueTable == &Base64ValueTable) return DecodeSkipping(text, kBase64Skip);
  return DecodeSkipping(text, MakeSkipTable(valueTable));
}

std::string DecodeGroupsByAlphabet(std::string_view text, std::string_view alphabet) {
  if (alphabet == std::string_view(Base64ModAlphabet)) return DecodePositional(text, kBase64ModPos);
  if (alphabet == std::string_view(UuAlphabet)) return DecodePositional(text, kUuPos);
  if (alphabet == std::string_view(XxAlphabet)) return DecodePositional(text, kXxPos);
  return DecodePositional(text, MakePosTable(alphabet.data(), alphabet.size()));
}

std::string EncodeGroups(std::string_view data, std::string_view alphabet) {
  const std::size_t n = data.size();
  std::string result;
  ResizeForOutput(result, (n + 2) / 3 * 4);
  char* out = result.data();
  const uchar* s = reinterpret_cast<const uchar*>(data.data());
  std::size_t i = 0;
  if (alphabet.size() >= 64) {
    const char* a = alphabet.data();
    for (; i + 3 <= n; i += 3) {
      const std::uint32_t v = std::uint32_t{s[i]} << 16 | std::uint32_t{s[i + 1]} << 8 | s[i + 2];
      out[0] = a[v >> 18];
      out[1] = a[v >> 12 & 0x3F];
      out[2] = a[v >> 6 & 0x3F];
      out[3] = a[v & 0x3F];
      out += 4;
    }
  }
  for (; i < n; i += 3) {
    const unsigned b0 = s[i];
    unsigned s1 = (b0 & 0x03) << 4, s2 = 64, s3 = 64;
    if (i + 1 < n) {
      const unsigned b1 = s[i + 1];
      s1 += b1 >> 4;
      s2 = (b1 & 0x0F) << 2;
      if (i + 2 < n) {
        const unsigned b2 = s[i + 2];
        s2 += b2 >> 6;
        s3 = b2 & 0x3F;
      }
    }
    PutSymbol(out, alphabet, b0 >> 2);
    PutSymbol(out, alphabet, s1);
    PutSymbol(out, alphabet, s2);
    PutSymbol(out, alphabet, s3);
  }
  result.resize(static_cast<std::size_t>(out - result.data()));
  return result;
}

std::string QpDecode(std::string_view text) { return DecodeHexEscapes(text, '='); }

std::string Base64Decode(std::string_view text) { return DecodeSkipping(text, kBase64Skip); }

std::string Base64Encode(std::string_view data) { return EncodeGroups(data, Base64Alphabet); }

std::string Base64ModDecode(std::string_view text) {
  return DecodePositional(text, kBase64ModPos);
}

std::string Base64ModEncode(std::string_view data) {
  return EncodeGroups(data, Base64ModAlphabet);
}

std::string UuDecode(std::string_view line) { return DecodeCountedLine(line, kUuPos, true); }

std::string XxDecode(std::string_view line) { return DecodeCountedLine(line, kXxPos, false); }

// Short lines are gathered into a small buffer and decoded a buffer at a time, so that
// the block loops see runs longer than a line; long lines are decoded where they are.
constexpr std::size_t kStageSize = 8192;
constexpr std::size_t kLongLine = 1024;

// Copies a line into the stage; a short one as two words that overlap, instead of a
// call, reading nothing outside the line.
inline void StageLine(char* to, const char* from, std::size_t m) {
  if (m > 32) {
    std::memcpy(to, from, m);
  } else if (m >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + m - 16, from + m - 16, 16);
  } else if (m >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + m - 8, from + m - 8, 8);
  } else if (m >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + m - 4, from + m - 4, 4);
  } else {
    for (std::size_t k = 0; k < m; ++k) to[k] = from[k];
  }
}

std::string QpDecodeLines(const TLineList& lines) {
  const std::size_t count = lines.Count();
  std::string_view source;
  std::size_t bytes = 0;
  const bool inPlace = lines.CrLfSource(source, bytes);
  std::string result;
  ResizeForOutput(result, bytes + 2 * count);
  char* out = result.data();
  bool stopped = false;
  const TEscapesRun run = EscapesRunner();
  // A line of some length, with the CR LF after it: up to its last two bytes in place,
  // the rest with the line break.
  auto decodeLong = [&](std::string_view line) {
    const std::size_t m = line.size();
    std::size_t p = 0;
    out = run(line.data(), m, p, m - 2, '=', out, stopped);
    char tail[4];
    std::size_t t = 0;
    for (; p < m; ++p) tail[t++] = line[p];
    tail[t++] = '\r';
    tail[t++] = '\n';
    // The tail ends in CR LF, so none of its escapes can end the text.
    for (std::size_t q = 0; q < t;) {
      if (tail[q] != '=')
        *out++ = tail[q++];
      else
        DecodeOneEscape(tail, t, q, '=', out);
    }
  };
  // Every line is followed by CR LF, so an escape looks at most into that pair and each
  // line, with its line break, decodes on its own: lines can be decoded in any grouping.
  // Lines that stand in their text ended by CR LF are that grouping already, read in place.
  if (inPlace && source.size() > kLongLine) {
    decodeLong(source);
    result.resize(static_cast<std::size_t>(out - result.data()));
    return result;
  }
  char stage[kStageSize];
  std::size_t fill = 0;
  auto flush = [&] {
    std::size_t p = 0;
    out = run(stage, fill, p, fill, '=', out, stopped);
    fill = 0;
  };
  for (const std::string_view line : lines.Lines()) {
    const std::size_t m = line.size();
    if (m <= kLongLine) {
      if (fill + m + 2 > kStageSize) flush();
      StageLine(stage + fill, line.data(), m);
      fill += m;
      stage[fill++] = '\r';
      stage[fill++] = '\n';
      continue;
    }
    flush();
    decodeLong(line);
  }
  flush();
  result.resize(static_cast<std::size_t>(out - result.data()));
  return result;
}

std::string Base64DecodeLines(const TLineList& lines) {
  std::size_t significant = 0;
  return Base64DecodeLines(lines, significant);
}

namespace {

// The lines decoded as one run of their bytes (line breaks are skipped anyway). Before
// each run of n bytes, room(out, n) gives where to go on writing, with room for
// SkippingBound(n + 3) bytes: a group begun before may end in the run. No run is longer
// than maxRun.
template <class Room>
char* Base64LinesInto(const TLineList& lines, std::size_t& significant, char* out,
                      std::size_t maxRun, Room&& room) {
  significant = 0;
  TGroupState st;
  unsigned char stage[kStageSize];
  std::size_t fill = 0;
  auto run = [&](const uchar* s, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
      const std::size_t m = std::min(maxRun, n - done);
      out = room(out, m);
      out = DecodeSkippingRun(s + done, m, kBase64Skip.v, st, out);
      done += m;
    }
  };
  for (const std::string_view line : lines.Lines()) {
    significant += TrimView(line).size();
    if (line.size() <= kLongLine) {
      if (fill + line.size() > kStageSize) {
        run(stage, fill);
        fill = 0;
      }
      std::memcpy(stage + fill, line.data(), line.size());
      fill += line.size();
      continue;
    }
    run(stage, fill);
    fill = 0;
    run(reinterpret_cast<const uchar*>(line.data()), line.size());
  }
  run(stage, fill);
  return FinishSkipping(st, room(out, 0));
}

}  // namespace

std::string Base64DecodeLines(const TLineList& lines, std::size_t& significant) {
  std::string result;
  ResizeForOutput(result, SkippingBound(lines.ByteCount()));
  char* out = Base64LinesInto(lines, significant, result.data(), SIZE_MAX,
                              [](char* o, std::size_t) { return o; });
  result.resize(static_cast<std::size_t>(out - result.data()));
  return result;
}

void Base64DecodeLinesInPieces(const TLineList& lines, std::size_t& significant,
                               const std::function<void(std::string_view)>& piece) {
  // Small enough to stay in the cache between being written here and read by the taker.
  constexpr std::size_t kPiece = std::size_t{256} << 10;
  constexpr std::size_t kMaxRun = kPiece / 2;
  std::unique_ptr<char[]> buf(new char[kPiece]);
  char* const begin = buf.get();
  auto room = [&](char* o, std::size_t n) {
    if (static_cast<std::size_t>(begin + kPiece - o) < SkippingBound(n + 3)) {
      piece(std::string_view(begin, static_cast<std::size_t>(o - begin)));
      o = begin;
    }
    return o;
  };
  char* out = Base64LinesInto(lines, significant, begin, kMaxRun, room);
  if (out != begin) piece(std::string_view(begin, static_cast<std::size_t>(out - begin)));
}

TCodecSimd CodecSimd() { return static_cast<TCodecSimd>(CurrentSimd()); }

TCodecSimd LimitCodecSimd(TCodecSimd level) {
  const int wanted = static_cast<int>(level);
  const int effective = wanted < MaxSimd() ? wanted : MaxSimd();
  gSimd.store(effective, std::memory_order_relaxed);
  return static_cast<TCodecSimd>(effective);
}

}  // namespace korvel
