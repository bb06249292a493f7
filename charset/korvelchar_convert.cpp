// The conversion engine and the UTF-8 / UTF-7 transforms beneath it.
#include <algorithm>
#include <bit>
#include <memory>
#include <mutex>

#include "charset/korvelchar.h"
#include "charset/korvelicnv.h"
#include "codec/korvelcode.h"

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

std::string ConvertCharset(std::string_view text, TCharsetCode from, TCharsetCode to) {
  if (from == to) return std::string(text);
  const std::string fromName = CharsetToName(from);
  const std::string toName = CharsetToName(to);

  std::string units;
  {
    HandleGuard handle(ConverterOpenIgnore("UCS-2BE", fromName));
    if (handle.Get() != -1) ConverterRun(handle.Get(), text, units);
    else units = DecodeToUcs2Be(text, from);
  }

  std::string result;
  {
    HandleGuard handle(ConverterOpenTranslit(toName, "UCS-2BE"));
    if (handle.Get() != -1) {
      // A trailing "-" makes the converter close an open Base64 run; it is cut again.
      if (to == csUtf7) units.append("\0-", 2);
      ConverterRun(handle.Get(), units, result);
      if (to == csUtf7 && !result.empty()) result.pop_back();
    } else {
      result = EncodeFromUcs2Be(units, to);
    }
  }
  return result;
}

}  // namespace korvel
