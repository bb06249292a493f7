// The two-stage conversion engine: every conversion decodes the source into UCS-2BE and
// encodes that into the target. Each stage takes the converter when it opens for the
// charset, and the built-in engine otherwise (code page tables, the Unicode forms).
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "charset/korvelchar.h"
#include "charset/korvelchar_detail.h"
#include "charset/korvelchar_utf8.h"
#include "charset/korvelicnv.h"

namespace korvel {

namespace {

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
  std::string out(detail::Utf8ValueCount(text) * 2, '\0');
  char* o = out.data();
  bool littleEndian = false;
  // The four-byte units that UTF-8 stands for are read in the current byte order.
  detail::ForEachUtf8Value(text, [&](std::uint32_t value) {
    if (littleEndian) value = ByteSwap32(value);
    if (TakeMark(value, littleEndian)) o = PutUcs2Be(value, o);
  });
  out.resize(o - out.data());
  return out;
}

}  // namespace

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

// ---- the built-in stages -------------------------------------------------------------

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

// ---- the names the converter is offered ---------------------------------------------

namespace {

constexpr std::uint64_t kNoName = 0xFF;

// Per member: the generation of the library it was found under, shifted left by eight,
// with the index of the chosen name (or kNoName) below.
std::array<std::atomic<std::uint64_t>, CharsetCount> g_nameChoice{};

const std::array<std::string, CharsetCount>& PreferredNames() {
  static const std::array<std::string, CharsetCount> names = [] {
    std::array<std::string, CharsetCount> n;
    for (int code = 0; code < CharsetCount; ++code)
      n[code] = CharsetToName(static_cast<TCharsetCode>(code));
    return n;
  }();
  return names;
}

// Name k of a member: 0 the preferred name, then its other names; empty past the last.
std::string_view CandidateName(TCharsetCode code, std::size_t k) {
  if (k == 0) return PreferredNames()[code];
  std::string_view list = ConverterAliases(code);
  while (!list.empty()) {
    const std::size_t space = list.find(' ');
    if (--k == 0) return list.substr(0, space);
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return {};
}

}  // namespace

std::string_view detail::ConverterNameOf(TCharsetCode code) {
  if (code >= CharsetCount) code = csIso8859_1;
  // Without a library the open that follows tries to load one, as every open does.
  if (!ConverterAvailable()) return PreferredNames()[code];
  const std::uint64_t generation = ConverterGeneration();
  std::uint64_t packed = g_nameChoice[code].load(std::memory_order_acquire);
  if (packed >> 8 != generation) {
    std::uint64_t choice = kNoName;
    for (std::size_t k = 0;; ++k) {
      const std::string_view name = CandidateName(code, k);
      if (name.empty()) break;
      // The descriptor goes back to the pool, where the first conversion finds it.
      if (TConverter::Open("UCS-2BE", name).IsOpen()) {
        choice = k;
        break;
      }
    }
    packed = generation << 8 | choice;
    g_nameChoice[code].store(packed, std::memory_order_release);
  }
  const std::uint64_t choice = packed & 0xFF;
  return choice == kNoName ? std::string_view() : CandidateName(code, choice);
}

// ---- the two stages ------------------------------------------------------------------

namespace {

// The converter's name for what a member is carried in: EUC-CN for HZ, which the
// transforms unwrap and wrap around the converter; the member's own otherwise.
std::string_view CarrierName(TCharsetCode code) {
  return detail::ConverterNameOf(code == csHz ? csEucCn : code);
}

// How many bytes at p (left of them) one invalid sequence of a double-byte charset takes,
// as the WHATWG decoders count: a lead byte takes the byte after it along unless that one
// is ASCII, which is read again on its own.
std::size_t DoubleByteInvalidLength(TCharsetCode code, const unsigned char* p, std::size_t left) {
  const unsigned c = p[0];
  bool lead = false;
  switch (code) {
    case csShiftJis:
    case csCp932: lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); break;
    case csEucJp: lead = c == 0x8E || c == 0x8F || (c >= 0xA1 && c <= 0xFE); break;
    case csEucCn: case csCp936: case csGb18030:
    case csBig5: case csCp950: case csBig5Hkscs:
    case csEucKr: case csCp949: lead = c >= 0x81 && c <= 0xFE; break;
    default: break;
  }
  return lead && left >= 2 && p[1] >= 0x80 ? 2 : 1;
}

// What a converter lets through that the WHATWG decoders count as errors: C1 controls
// from single bytes of EUC-JP, Big5 and EUC-KR, and shift and escape bytes of ISO-2022
// that began nothing the converter knew.
void ReplaceStrayControls(std::string& units, TCharsetCode code) {
  bool c1 = false, shifts = false;
  switch (code) {
    case csEucJp: case csBig5: case csCp950: case csBig5Hkscs: case csEucKr: case csCp949:
      c1 = true;
      break;
    case csIso2022Jp: case csIso2022Jp1: case csIso2022Jp2: case csIso2022Cn:
    case csIso2022CnExt: case csIso2022Kr:
      shifts = true;
      break;
    default: return;
  }
  for (std::size_t k = 0; k + 1 < units.size(); k += 2) {
    if (units[k] != 0) continue;
    const auto u = static_cast<unsigned char>(units[k + 1]);
    if ((c1 && u >= 0x80 && u <= 0x9F) || (shifts && (u == 0x0E || u == 0x0F || u == 0x1B))) {
      units[k] = static_cast<char>(0xFF);
      units[k + 1] = static_cast<char>(0xFD);
    }
  }
}

}  // namespace

std::string detail::DecodeStage(std::string_view text, TCharsetCode from) {
  const std::string_view name = CarrierName(from);
  if (!name.empty()) {
    const TConverter converter = TConverter::Open("UCS-2BE", name);
    if (converter.IsOpen()) {
      std::string unwrapped;
      if (from == csHz) unwrapped = EucCnFromHz(text);
      std::string units;
      // Malformed bytes show as U+FFFD, as the built-in tables give for undefined ones.
      converter.RunReplacing(from == csHz ? std::string_view(unwrapped) : text, units, name,
                             [from](const unsigned char* p, std::size_t left) {
                               return DoubleByteInvalidLength(from, p, left);
                             });
      ReplaceStrayControls(units, from);
      return units;
    }
  }
  return DecodeToUcs2Be(text, from);
}

std::string detail::EncodeStage(std::string units, TCharsetCode to) {
  const std::string_view name = CarrierName(to);
  if (!name.empty()) {
    const TConverter converter = TConverter::OpenTranslit(name, "UCS-2BE");
    if (converter.IsOpen()) {
      // A trailing "-" makes the converter close an open Base64 run; it is cut again.
      if (to == csUtf7) units.append("\0-", 2);
      std::string result;
      converter.Run(units, result);
      if (to == csUtf7 && !result.empty()) result.pop_back();
      return to == csHz ? HzFromEucCn(result) : result;
    }
  }
  return EncodeFromUcs2Be(units, to);
}

namespace {

// Which charsets a stage has found the converter to take, under one loaded library. Only
// successes are kept: an opening can fail for the moment (no descriptors left).
struct TOpenedStages {
  std::uint64_t generation = 0;
  bool decodes[CharsetCount] = {};
  bool encodes[CharsetCount] = {};
};

}  // namespace

void detail::StagesByConverter(TCharsetCode from, TCharsetCode to, bool& decode, bool& encode) {
  // Asked for every text the fast path takes; an opening costs a lock and a reset.
  thread_local TOpenedStages known;
  const std::uint64_t generation = ConverterGeneration();
  if (known.generation != generation) known = TOpenedStages{generation};
  const bool fromKnown = from < CharsetCount && known.decodes[from];
  const bool toKnown = to < CharsetCount && known.encodes[to];
  const std::string_view fromName = fromKnown ? std::string_view() : CarrierName(from);
  const std::string_view toName = toKnown ? std::string_view() : CarrierName(to);
  const TConverter in =
      fromName.empty() ? TConverter() : TConverter::Open("UCS-2BE", fromName);
  const TConverter out =
      toName.empty() ? TConverter() : TConverter::OpenTranslit(toName, "UCS-2BE");
  decode = fromKnown || in.IsOpen();
  encode = toKnown || out.IsOpen();
  // Kept only when the library did not change meanwhile.
  if (ConverterGeneration() != generation) return;
  if (decode && from < CharsetCount) known.decodes[from] = true;
  if (encode && to < CharsetCount) known.encodes[to] = true;
}

namespace {

// UTF-8 with each ill-formed sequence made one U+FFFD, whichever engine converts it
// (kept in storage when that changed it).
std::string_view WellFormed(std::string_view text, TCharsetCode from, std::string& storage) {
  if (from != csUtf8 || IsValidUtf8(text)) return text;
  storage = ReplaceInvalidUtf8(text);
  return storage;
}

}  // namespace

std::string detail::ConvertCharsetByStages(std::string_view text, TCharsetCode from,
                                           TCharsetCode to) {
  if (from == to) return std::string(text);
  std::string wellFormed;
  text = WellFormed(text, from, wellFormed);
  return EncodeStage(DecodeStage(text, from), to);
}

bool detail::KeepsAscii(TCharsetCode code) {
  return (code >= csIso8859_1 && code <= csKoi8R) || code == csIso8859_16 || code == csKoi8U ||
         code == csUtf8;
}

std::string ConvertCharset(std::string_view text, TCharsetCode from, TCharsetCode to) {
  if (from == to) return std::string(text);
  // Most text in mail is plain ASCII, which such a pair leaves as it is: a small message
  // then never loads the converter, the most part of its start-up.
  if (detail::KeepsAscii(from) && detail::KeepsAscii(to) && detail::AllAscii(text))
    return std::string(text);
  std::string wellFormed;
  text = WellFormed(text, from, wellFormed);
  std::string out;
  if (detail::FastPathPays(text.size(), from, to) &&
      detail::ConvertCharsetByFastPath(text, from, to, out))
    return out;
  return detail::ConvertCharsetByStages(text, from, to);
}

}  // namespace korvel
