/*
 * Unpacks compressed RTF bodies and takes the text or HTML back out of RTF source. These are two
 * separate stages: DecompressRtf yields the source, which DeEncapsulateRtf or RtfPlainText then
 * reads. Both of these use ExtractRtfText, which works on the tokens of TRtfLexer;
 * DeEncapsulateRtf first asks RtfOrigin whether the RTF wraps HTML or text, and refuses it
 * otherwise. The extracted bytes are in the code page reported beside them, not converted to
 * UTF-8.
 */
#include "mapi/rtf.h"

#include <array>
#include <cstdint>
#include <cstdlib>

#include "charset/korvelchar.h"

namespace korvel::mapi {

namespace {

// The dictionary every LZFu stream starts from: compressors count on it.
constexpr std::string_view kPrebuffer =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss "
    "\\fmodern \\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier"
    "{\\colortbl\\red0\\green0\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
// The length is also where writing starts, so one character more or less would shift what the
// references of a stream point at.
static_assert(kPrebuffer.size() == 207);

constexpr std::uint32_t kLzfu = 0x75465A4C;  // "LZFu"
constexpr std::uint32_t kMela = 0x414C454D;  // "MELA"

std::uint32_t Le32(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

const std::array<std::uint32_t, 256>& CrcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

}  // namespace

// Uses the common CRC-32 table but starts from 0 and leaves out the final inversion, so a standard
// CRC-32 routine gives other values.
std::uint32_t CompressedRtfCrc(std::string_view bytes) {
  const auto& table = CrcTable();
  std::uint32_t crc = 0;
  for (char ch : bytes) crc = table[(crc ^ std::uint8_t(ch)) & 0xFF] ^ (crc >> 8);
  return crc;
}

// True means only that some bytes came out: a damaged stream can return true and still add
// warnings to the caller's list.
bool DecompressRtf(std::string_view in, std::string& rtf, std::vector<std::string>& warnings) {
  rtf.clear();
  if (in.size() < 16) {
    warnings.push_back("compressed RTF shorter than its header");
    return false;
  }
  const std::uint32_t compSize = Le32(in, 0);
  const std::uint32_t rawSize = Le32(in, 4);
  const std::uint32_t type = Le32(in, 8);
  const std::uint32_t crc = Le32(in, 12);
  std::string_view data = in.substr(16);
  // compSize counts what follows its own field, and 12 bytes of that are header: 112 means 100
  // bytes of data. Bytes beyond are cut off; a size that does not fit only warns, and the data
  // there is gets used.
  if (compSize < 12 || std::uint64_t(compSize) - 12 > data.size()) {
    warnings.push_back("compressed RTF size " + std::to_string(compSize) +
                       " runs past the end of the property");
  } else {
    data = data.substr(0, compSize - 12);
  }
  if (type == kMela) {
    rtf.assign(data.substr(0, std::min<std::size_t>(rawSize, data.size())));
    if (rtf.size() < rawSize) warnings.push_back("stored RTF cut short");
    return !rtf.empty();
  }
  if (type != kLzfu) {
    warnings.push_back("compressed RTF of unknown kind");
    return false;
  }
  if (CompressedRtfCrc(data) != crc) warnings.push_back("compressed RTF checksum does not match");

  std::array<char, 4096> dict{};
  std::copy(kPrebuffer.begin(), kPrebuffer.end(), dict.begin());
  std::size_t write = kPrebuffer.size();
  // Never more than the header promises: a forged size cannot make it allocate beyond
  // what the input could expand to (each input bit gives at most 17 bytes).
  const std::uint64_t bound = std::uint64_t(data.size()) * 17 + 16;
  rtf.reserve(std::min<std::uint64_t>(rawSize, bound));
  std::size_t pos = 0;
  bool ended = false;
  while (!ended && pos < data.size()) {
    const std::uint8_t control = std::uint8_t(data[pos++]);
    // A control byte describes up to eight items, lowest bit first: 0 is a literal byte, 1 a
    // two-byte reference. 0x02 means a literal, a reference, then six literals.
    for (int bit = 0; bit < 8; ++bit) {
      if (control & (1 << bit)) {
        if (pos + 2 > data.size()) {
          pos = data.size();
          break;
        }
        const unsigned ref = unsigned(std::uint8_t(data[pos])) << 8 | std::uint8_t(data[pos + 1]);
        pos += 2;
        // The top 12 bits are an absolute dictionary position and the low 4 the length less 2:
        // 0x0CF3 means 5 bytes from position 207.
        std::size_t offset = ref >> 4;
        const std::size_t length = (ref & 0xF) + 2;
        // A reference to the write position itself is the end mark, whatever its length bits say.
        if (offset == write) {
          ended = true;
          break;
        }
        // Copies byte by byte because source and target may overlap: with write at 208 and an 'a'
        // at 207, the reference 0x0CF3 reads back what it has just written and gives five more. A
        // block copy would pick up old bytes instead.
        for (std::size_t i = 0; i < length; ++i) {
          const char c = dict[offset];
          offset = (offset + 1) & 0xFFF;
          rtf += c;
          dict[write] = c;
          write = (write + 1) & 0xFFF;
        }
      } else {
        if (pos >= data.size()) break;
        const char c = data[pos++];
        rtf += c;
        dict[write] = c;
        write = (write + 1) & 0xFFF;
      }
    }
  }
  if (!ended) warnings.push_back("compressed RTF ends without its end mark");
  // The last reference may run past the size in the header; the surplus is dropped.
  if (rtf.size() > rawSize) {
    rtf.resize(rawSize);
  } else if (rtf.size() < rawSize) {
    warnings.push_back("compressed RTF gives " + std::to_string(rtf.size()) + " of " +
                       std::to_string(rawSize) + " bytes");
  }
  return !rtf.empty();
}

namespace {

// One RTF token: a group edge, a control word or symbol, or a run of text.
struct TToken {
  // Kind starts as End, so a token returned unfilled when the input runs out stops the callers'
  // loops.
  enum TKind { GroupStart, GroupEnd, ControlWord, Symbol, Hex, Text, End } Kind = End;
  std::string_view Word;  // control word name, or the text
  bool HasParam = false;
  long Param = 0;
  char Char = 0;  // symbol or hex byte
};

class TRtfLexer {
 public:
  explicit TRtfLexer(std::string_view rtf) : s_(rtf) {}
  std::size_t Position() const { return pos_; }
  // For the raw data after \bin. Call it straight after that word's token, when the position is on
  // the first data byte.
  void Skip(std::size_t n) { pos_ = std::min(s_.size(), pos_ + n); }

  TToken Next() {
    TToken t;
    // Line ends in RTF source carry no meaning.
    while (pos_ < s_.size() && (s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
    if (pos_ >= s_.size()) return t;
    const char c = s_[pos_];
    if (c == '{') {
      ++pos_;
      t.Kind = TToken::GroupStart;
      return t;
    }
    if (c == '}') {
      ++pos_;
      t.Kind = TToken::GroupEnd;
      return t;
    }
    if (c != '\\') {
      std::size_t start = pos_;
      while (pos_ < s_.size() && s_[pos_] != '\\' && s_[pos_] != '{' && s_[pos_] != '}' &&
             s_[pos_] != '\r' && s_[pos_] != '\n')
        ++pos_;
      t.Kind = TToken::Text;
      t.Word = s_.substr(start, pos_ - start);
      return t;
    }
    ++pos_;
    if (pos_ >= s_.size()) return t;
    const char d = s_[pos_];
    if (IsAlpha(d)) {
      std::size_t start = pos_;
      while (pos_ < s_.size() && IsAlpha(s_[pos_]) && pos_ - start < 32) ++pos_;
      t.Kind = TToken::ControlWord;
      t.Word = s_.substr(start, pos_ - start);
      bool negative = false;
      if (pos_ < s_.size() && s_[pos_] == '-') {
        negative = true;
        ++pos_;
      }
      long value = 0;
      std::size_t digits = 0;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9' && digits < 10) {
        value = value * 10 + (s_[pos_] - '0');
        ++pos_;
        ++digits;
      }
      if (digits) {
        t.HasParam = true;
        t.Param = negative ? -value : value;
      }
      // One space after a control word belongs to the word; a second one is text.
      if (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
      return t;
    }
    // Up to two hex digits make a byte, \'e9 giving 0xE9, which stays in the document's code page.
    if (d == '\'') {
      ++pos_;
      int value = 0, digits = 0;
      while (digits < 2 && pos_ < s_.size() && HexValue(s_[pos_]) >= 0) {
        value = value * 16 + HexValue(s_[pos_++]);
        ++digits;
      }
      t.Kind = TToken::Hex;
      t.Char = char(value);
      return t;
    }
    ++pos_;
    t.Kind = TToken::Symbol;
    t.Char = d;
    return t;
  }

 private:
  static bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  std::string_view s_;
  std::size_t pos_ = 0;
};

// Destinations whose text is never part of the body.
bool IsSkippedDestination(std::string_view w) {
  static constexpr std::string_view kSkipped[] = {
      "fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "footer",
      "headerl", "headerr", "footerl", "footerr", "object", "listtable",
      "listoverridetable", "rsidtbl", "generator", "xmlnstbl", "themedata",
      "datastore", "latentstyles", "pgdsctbl", "filetbl", "revtbl", "fldinst"};
  for (std::string_view s : kSkipped)
    if (w == s) return true;
  return false;
}

// Characters that RTF names by control word.
std::uint32_t NamedCharacter(std::string_view w) {
  if (w == "lquote") return 0x2018;
  if (w == "rquote") return 0x2019;
  if (w == "ldblquote") return 0x201C;
  if (w == "rdblquote") return 0x201D;
  if (w == "bullet") return 0x2022;
  if (w == "endash") return 0x2013;
  if (w == "emdash") return 0x2014;
  return 0;
}

}  // namespace

// Looks at no more than 4096 tokens. Text directly in the outer group shows that the header is
// over, while text in nested groups, such as font names, does not count. \fromhtml0 is not taken
// as a marker.
TRtfOrigin RtfOrigin(std::string_view rtf) {
  TRtfLexer lex(rtf);
  int depth = 0;
  // The marker stands in the header, before the document's first text.
  for (int n = 0; n < 4096; ++n) {
    TToken t = lex.Next();
    switch (t.Kind) {
      case TToken::End: return TRtfOrigin::Rtf;
      case TToken::GroupStart: ++depth; break;
      case TToken::GroupEnd:
        if (--depth <= 0) return TRtfOrigin::Rtf;
        break;
      case TToken::ControlWord:
        if (t.Word == "fromhtml" && (!t.HasParam || t.Param != 0)) return TRtfOrigin::Html;
        if (t.Word == "fromtext") return TRtfOrigin::Text;
        // A brace inside binary data would upset the depth, so the data must not reach the lexer.
        if (t.Word == "bin" && t.HasParam && t.Param > 0) lex.Skip(std::size_t(t.Param));
        break;
      case TToken::Text:
        if (depth == 1 && n > 2) return TRtfOrigin::Rtf;
        break;
      default: break;
    }
  }
  return TRtfOrigin::Rtf;
}

namespace {

// Keeps one TState per open group and writes only while the top one allows it. The html flag
// decides just how characters outside the code page are written.
void ExtractRtfText(std::string_view rtf, bool html, std::string& out, int& codePage) {
  out.clear();
  codePage = 1252;

  struct TState {
    bool Suppress = false;  // inside \htmlrtf: RTF-only text
    bool Tag = false;       // inside \*\htmltag: HTML text
    bool Skip = false;      // a destination that is not body text
    int UnicodeSkip = 1;    // \ucN
  };
  std::vector<TState> stack{TState{}};
  TRtfLexer lex(rtf);
  bool groupStart = false;  // the last token opened a group
  bool optional = false;    // the last token was \*
  int pendingSkip = 0;      // characters left to drop after a \uN
  TCharsetCode charset = csWindows1252;

  // HTML inside \htmltag passes even while \htmlrtf suppression is on; a skipped destination
  // blocks both.
  auto emitting = [&] {
    const TState& s = stack.back();
    return !s.Skip && (s.Tag || !s.Suppress);
  };
  // Searches the upper half of the code page's table for the character: U+2019 in 1252 is found at
  // index 18 and written as byte 0x92. What the table lacks becomes a numeric reference in HTML
  // and '?' in text.
  auto emitCodePoint = [&](std::uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
      return;
    }
    if (HasCodePageTable(charset) || charset == csWindows1252) {
      const TCodePageTable& table = CodePageTable(charset);
      for (int i = 0; i < 128; ++i)
        if (table[i] == cp) {
          out += char(0x80 + i);
          return;
        }
    }
    if (html) {
      out += "&#" + std::to_string(cp) + ";";
    } else {
      out += '?';
    }
  };

  for (;;) {
    TToken t = lex.Next();
    if (t.Kind == TToken::End) break;
    // These flags speak of the previous token only, so they are saved and cleared before the
    // switch sets them anew.
    const bool atGroupStart = groupStart;
    const bool wasOptional = optional;
    groupStart = false;
    optional = false;
    switch (t.Kind) {
      case TToken::GroupStart:
        stack.push_back(stack.back());
        groupStart = true;
        pendingSkip = 0;
        break;
      case TToken::GroupEnd:
        // What follows the document's own group (writers leave a NUL there) is not text.
        if (stack.size() <= 2) return;
        // The initial state and the document's own group are the two entries that the test above
        // keeps, so the stack never runs empty.
        stack.pop_back();
        pendingSkip = 0;
        break;
      case TToken::Symbol:
        if (t.Char == '*' && atGroupStart) {
          optional = true;
          // Keeps the group start alive, so that the word after \* is still taken as the
          // destination.
          groupStart = true;
          break;
        }
        if (pendingSkip > 0) {
          --pendingSkip;
          break;
        }
        if (!emitting()) break;
        if (t.Char == '\\' || t.Char == '{' || t.Char == '}') {
          out += t.Char;
        } else if (t.Char == '~') {
          emitCodePoint(0xA0);
        } else if (t.Char == '_') {
          out += '-';
        } else if (t.Char == '\r' || t.Char == '\n') {
          out += "\r\n";  // a backslash before a line end is \par
        }
        break;
      case TToken::Hex:
        if (pendingSkip > 0) {
          --pendingSkip;
          break;
        }
        if (emitting()) out += t.Char;
        break;
      case TToken::Text: {
        std::string_view text = t.Word;
        while (pendingSkip > 0 && !text.empty()) {
          text.remove_prefix(1);
          --pendingSkip;
        }
        if (emitting())
          for (char c : text)
            if (c != '\0') out += c;
        break;
      }
      case TToken::ControlWord: {
        TState& s = stack.back();
        const std::string_view w = t.Word;
        if (w == "bin") {
          if (t.HasParam && t.Param > 0) lex.Skip(std::size_t(t.Param));
          break;
        }
        if (atGroupStart) {
          if (w == "htmltag") {
            s.Tag = true;
            s.Skip = false;
            break;
          }
          // The \* mark tells a reader to drop a destination it does not know. \htmltag carries
          // that mark too, so it has to be tested first.
          if (wasOptional || IsSkippedDestination(w)) {
            s.Skip = true;
            break;
          }
        }
        if (w == "ansicpg" && t.HasParam) {
          codePage = int(t.Param);
          charset = codePage == 1252 ? csWindows1252 : CodePageToCharset(codePage);
        } else if (w == "htmlrtf") {
          s.Suppress = !t.HasParam || t.Param != 0;
        } else if (w == "uc" && t.HasParam) {
          s.UnicodeSkip = std::max(0L, std::min(t.Param, 8L));
        } else if (w == "u" && t.HasParam) {
          // RTF writes the number as signed 16-bit: -3913 stands for 61623.
          long v = t.Param < 0 ? t.Param + 65536 : t.Param;
          if (emitting() && v > 0 && v < 0x110000) emitCodePoint(std::uint32_t(v));
          pendingSkip = s.UnicodeSkip;
        } else if (!emitting()) {
          break;
        } else if (w == "par" || w == "line") {
          out += "\r\n";
        } else if (w == "tab") {
          out += '\t';
        } else if (std::uint32_t cp = NamedCharacter(w)) {
          emitCodePoint(cp);
        }
        break;
      }
      case TToken::End: break;
    }
  }
}

}  // namespace

bool DeEncapsulateRtf(std::string_view rtf, std::string& out, int& codePage) {
  const TRtfOrigin origin = RtfOrigin(rtf);
  // The outputs are reset on this path too, so a refused document leaves no text from an earlier
  // call.
  if (origin == TRtfOrigin::Rtf) {
    out.clear();
    codePage = 1252;
    return false;
  }
  ExtractRtfText(rtf, origin == TRtfOrigin::Html, out, codePage);
  return true;
}

// Does not ask RtfOrigin, so it takes RTF of each kind, and characters the code page lacks come
// out as '?'.
std::string RtfPlainText(std::string_view rtf, int& codePage) {
  std::string out;
  ExtractRtfText(rtf, false, out, codePage);
  return out;
}

}  // namespace korvel::mapi
