#include "mime/htmlcharset.h"

#include "mime/mimepart.h"
#include "util/korvelutil.h"

namespace korvel {

namespace {

// Browsers look no further for a meta element before they start decoding.
constexpr std::size_t kPrescanBytes = 1024;

bool IsSpace(char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool StartsNoCase(std::string_view s, std::size_t at, std::string_view lowerPrefix) {
  if (s.size() - at < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i)
    if (ToLowerAscii(s[at + i]) != lowerPrefix[i]) return false;
  return true;
}

std::string TrimSpaces(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Reads tag attributes from a prefix of a document; running out of bytes ends the scan.
class TPrescan {
 public:
  explicit TPrescan(std::string_view s) : s_(s) {}

  struct TAttribute {
    std::string Name, Value;
  };

  // The next attribute of the tag at pos_; false at the tag's end or the text's end.
  bool NextAttribute(TAttribute& a) {
    a.Name.clear();
    a.Value.clear();
    while (pos_ < s_.size() && (IsSpace(s_[pos_]) || s_[pos_] == '/')) ++pos_;
    if (pos_ >= s_.size() || s_[pos_] == '>') return false;
    for (;; ++pos_) {
      if (pos_ >= s_.size()) return Out();
      const char c = s_[pos_];
      if (c == '=' && !a.Name.empty()) {
        ++pos_;
        return Value(a);
      }
      if (IsSpace(c)) break;
      if (c == '/' || c == '>') return true;
      a.Name += ToLowerAscii(c);
    }
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
    if (pos_ >= s_.size()) return Out();
    if (s_[pos_] != '=') return true;
    ++pos_;
    return Value(a);
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  bool out_ = false;

 private:
  bool Out() {
    out_ = true;
    return false;
  }
  bool Value(TAttribute& a) {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
    if (pos_ >= s_.size()) return Out();
    const char quote = s_[pos_];
    if (quote == '"' || quote == '\'') {
      for (++pos_; pos_ < s_.size(); ++pos_) {
        if (s_[pos_] == quote) {
          ++pos_;
          return true;
        }
        a.Value += ToLowerAscii(s_[pos_]);
      }
      return Out();
    }
    if (quote == '>') return true;
    for (; pos_ < s_.size(); ++pos_) {
      if (IsSpace(s_[pos_]) || s_[pos_] == '>') return true;
      a.Value += ToLowerAscii(s_[pos_]);
    }
    return Out();
  }
};

// The charset named in a content attribute such as "text/html; charset=koi8-r".
std::string CharsetOfContent(std::string_view v) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = v.find("charset", pos);
    if (at == std::string_view::npos) return {};
    pos = at + 7;
    while (pos < v.size() && IsSpace(v[pos])) ++pos;
    if (pos >= v.size() || v[pos] != '=') continue;
    ++pos;
    while (pos < v.size() && IsSpace(v[pos])) ++pos;
    if (pos >= v.size()) return {};
    const char quote = v[pos];
    if (quote == '"' || quote == '\'') {
      const std::size_t end = v.find(quote, pos + 1);
      if (end == std::string_view::npos) return {};
      return TrimSpaces(v.substr(pos + 1, end - pos - 1));
    }
    std::size_t end = pos;
    while (end < v.size() && !IsSpace(v[end]) && v[end] != ';') ++end;
    return TrimSpaces(v.substr(pos, end - pos));
  }
}

// The charset a meta element declares, from its attributes (at pos_, after "<meta").
std::string MetaCharset(TPrescan& scan) {
  std::string seen = " ";
  bool gotPragma = false;
  int needPragma = -1;  // unknown, no, yes
  std::string charset;
  TPrescan::TAttribute a;
  while (scan.NextAttribute(a)) {
    // Only the first attribute of a name counts.
    if (seen.find(" " + a.Name + " ") != std::string::npos) continue;
    seen += a.Name + " ";
    if (a.Name == "http-equiv") {
      if (a.Value == "content-type") gotPragma = true;
    } else if (a.Name == "content") {
      if (charset.empty()) {
        charset = CharsetOfContent(a.Value);
        if (!charset.empty()) needPragma = 1;
      }
    } else if (a.Name == "charset") {
      charset = TrimSpaces(a.Value);
      needPragma = 0;
    }
  }
  if (scan.out_ || needPragma < 0 || (needPragma == 1 && !gotPragma)) return {};
  return charset;
}

}  // namespace

std::string HtmlDeclaredCharset(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return "utf-8";
  if (text.substr(0, 2) == "\xFE\xFF") return "utf-16be";
  if (text.substr(0, 2) == "\xFF\xFE") return "utf-16le";
  TPrescan scan(text.substr(0, kPrescanBytes));
  const std::string_view s = scan.s_;
  std::size_t& pos = scan.pos_;
  while (pos < s.size() && !scan.out_) {
    if (s[pos] != '<') {
      ++pos;
      continue;
    }
    if (s.compare(pos, 4, "<!--") == 0) {
      // The dashes that open a comment may also close it: "<!-->".
      const std::size_t end = s.find("-->", pos + 2);
      if (end == std::string_view::npos) break;
      pos = end + 3;
    } else if (StartsNoCase(s, pos, "<meta") && pos + 5 < s.size() &&
               (IsSpace(s[pos + 5]) || s[pos + 5] == '/')) {
      pos += 5;
      std::string charset = MetaCharset(scan);
      if (!charset.empty()) return charset;
    } else if (pos + 1 < s.size() &&
               (IsLetter(s[pos + 1]) ||
                (s[pos + 1] == '/' && pos + 2 < s.size() && IsLetter(s[pos + 2])))) {
      // Another tag: its attributes are read past, so a "<meta" in a value is no meta.
      while (pos < s.size() && !IsSpace(s[pos]) && s[pos] != '>') ++pos;
      TPrescan::TAttribute a;
      while (scan.NextAttribute(a)) {
      }
    } else if (pos + 1 < s.size() && (s[pos + 1] == '!' || s[pos + 1] == '/' || s[pos + 1] == '?')) {
      const std::size_t end = s.find('>', pos + 1);
      if (end == std::string_view::npos) break;
      pos = end + 1;
    } else {
      ++pos;
    }
  }
  return {};
}

bool PartNamesCharset(const TMimePart& part) {
  // The last Content-Type field decides, as it does for the part's charset.
  bool named = false;
  for (std::size_t k = 0; k < part.HeaderLines.Count(); ++k) {
    const std::string_view line = part.HeaderLines[k];
    if (StartsWithNoCase(line, "CONTENT-TYPE:")) named = !ExtractParam(line, "charset").empty();
  }
  return named;
}

}  // namespace korvel
