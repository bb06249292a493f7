// ASCII character helpers. Mail syntax is ASCII whatever the locale says, so none of
// these consult it: only a..z and A..Z change case, and a blank is any byte 0x00..0x20
// (controls and the space), which is what trimming removes.
#pragma once

#include <string>
#include <string_view>

namespace korvel {

constexpr bool IsBlank(unsigned char c) { return c <= 0x20; }
constexpr char ToUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }
constexpr char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

inline std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = ToUpperAscii(c);
  return r;
}

inline std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = ToLowerAscii(c);
  return r;
}

// Bytes as upper-case hex digits, two per byte.
inline std::string UpperHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    r += kHex[static_cast<unsigned char>(c) >> 4];
    r += kHex[c & 0x0f];
  }
  return r;
}

// Whether a and b are the same, letters compared without case.
constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  return true;
}

// Whether s begins with prefix, letters compared without case.
constexpr bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (prefix.size() > s.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ToUpperAscii(s[i]) != ToUpperAscii(prefix[i])) return false;
  return true;
}

constexpr bool EndsWithBlank(std::string_view s) {
  return !s.empty() && IsBlank(static_cast<unsigned char>(s.back()));
}

constexpr std::string_view TrimLeftView(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

constexpr std::string_view TrimRightView(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && IsBlank(static_cast<unsigned char>(s[n - 1]))) --n;
  return s.substr(0, n);
}

constexpr std::string_view TrimView(std::string_view s) { return TrimRightView(TrimLeftView(s)); }

inline std::string Trim(std::string_view s) { return std::string(TrimView(s)); }
inline std::string TrimRight(std::string_view s) { return std::string(TrimRightView(s)); }

}  // namespace korvel
