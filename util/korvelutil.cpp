/*
 * Cuts header text into tokens, parameters and addresses, converts bit texts, and joins folded
 * header lines. Parsing rests on one scanner, CutQuotedAt, which walks a view by position and
 * ignores delimiters inside quotes; CutQuotedToken, ExtractParam and ExtractParamValue run on it,
 * and the last two strip quotes with Unquote afterwards. The Cut functions that take a
 * std::string& consume their argument, so repeated calls deliver successive tokens. The functions
 * keep no state between calls: progress lives in the caller's string or index.
 */
#include "util/korvelutil.h"

#include <langinfo.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace korvel {

// ---- string and parameter utilities --------------------------------------------------

std::string StripLeadingSpaces(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return std::string(text.substr(i));
}

std::string StripTrailingSpaces(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text.substr(0, n));
}

std::string StripSpaces(std::string_view text) { return std::string(StripSpacesView(text)); }

std::string SplitBefore(std::string_view value, std::string_view delimiter) {
  return std::string(SplitBeforeView(value, delimiter));
}

std::string SplitAfter(std::string_view value, std::string_view delimiter) {
  return std::string(SplitAfterView(value, delimiter));
}

// Removes the token and its delimiter from value: "a;b" cut at ";" returns "a" and leaves "b".
// With an empty or absent delimiter the whole text is the token and value ends up empty.
std::string CutTokenRaw(std::string& value, std::string_view delimiter) {
  std::size_t p = delimiter.empty() ? std::string::npos : value.find(delimiter);
  if (p == std::string::npos) {
    std::string token = std::move(value);
    // A moved-from string has unspecified content, so the clear is what guarantees callers an
    // empty rest.
    value.clear();
    return token;
  }
  std::string token = value.substr(0, p);
  value.erase(0, p + delimiter.size());
  return token;
}

std::string CutToken(std::string& value, std::string_view delimiter) {
  std::string token = CutTokenRaw(value, delimiter);
  std::string_view rest = StripSpacesView(value);
  // rest points into value, so the new string is built completely before it replaces value. Equal
  // sizes mean nothing was stripped and the copy can be skipped.
  if (rest.size() != value.size()) value = std::string(rest);
  return StripSpaces(token);
}

namespace {

// One quoted token of value starting at pos; pos ends after the delimiter that closed it,
// or at the end. An empty delimiter or quote never matches, so the scan always ends.
std::string_view CutQuotedAt(std::string_view value, std::size_t& pos, std::string_view delimiter,
                             std::string_view quote) {
  const std::size_t start = pos;
  if (delimiter.size() == 1 && quote.size() == 1) {
    // What the parameter readers pass: a byte at a time, nothing more.
    const char d = delimiter[0], q = quote[0];
    bool inside = false;
    for (std::size_t i = pos; i < value.size(); ++i) {
      const char c = value[i];
      if (inside) {
        if (c == q) inside = false;
      } else if (c == d) {
        pos = i + 1;
        return value.substr(start, i - start);
      } else if (c == q) {
        inside = true;
      }
    }
    // No delimiter outside quotes was left. An unclosed quote ends up here too, taking every later
    // delimiter into this last token.
    pos = value.size();
    return value.substr(start);
  }
  // Callers keep i below value.size(), which the first-byte test relies on. That test settles most
  // positions before the longer compare.
  auto beginsAt = [&](std::size_t i, std::string_view what) {
    if (what.empty() || value[i] != what[0]) return false;
    return what.size() == 1 || value.compare(i, what.size(), what) == 0;
  };
  std::size_t i = pos;
  bool inside = false;
  while (i < value.size()) {
    if (inside) {
      if (beginsAt(i, quote)) inside = false;
      ++i;
    } else {
      if (beginsAt(i, delimiter)) {
        pos = i + delimiter.size();
        return value.substr(start, i - start);
      }
      inside = beginsAt(i, quote);
      ++i;
    }
  }
  pos = value.size();
  return value.substr(start);
}

}  // namespace

// The token is copied out before the erase, because the scanner returns a view into value.
std::string CutQuotedToken(std::string& value, std::string_view delimiter, std::string_view quote) {
  std::size_t pos = 0;
  std::string token(CutQuotedAt(value, pos, delimiter, quote));
  value.erase(0, pos);
  return token;
}

// Drops quote characters, and turns a doubled one inside quotes into a single one: "a""b" with its
// outer quotes gives a"b. Text outside quotes is kept, and a missing closing quote is tolerated.
std::string Unquote(std::string_view value, char quote) {
  std::string result;
  if (value.empty() || (value.size() == 2 && value[0] == quote && value[1] == quote)) return result;
  result.reserve(value.size());
  bool inside = false, doubled = false;
  for (std::size_t n = 0; n < value.size(); ++n) {
    char c = value[n];
    if (c != quote) {
      result.push_back(c);
    } else if (doubled) {
      doubled = false;
    } else if (!inside) {
      inside = true;
    } else if (n + 1 < value.size() && value[n + 1] == quote) {
      result.push_back(quote);
      // The second quote of the pair is still to come; this flag makes the next round swallow it
      // without leaving the quoted state.
      doubled = true;
    } else {
      inside = false;
    }
  }
  return result;
}

// Returns the first parameter written as name, optional blanks, then "=". The name is only matched
// as a prefix, so the "=" test is what rejects longer names: looking for "name" skips "names=x"
// and "name*=x".
std::string ExtractParam(std::string_view value, std::string_view name) {
  std::size_t pos = 0;
  while (pos < value.size()) {
    std::string_view token = TrimView(CutQuotedAt(value, pos, ";", "\""));
    if (!StartsWithNoCase(token, name)) continue;
    token = TrimView(token.substr(name.size()));
    if (token.empty()) return {};  // a bare name ends the search
    if (token.front() != '=') continue;
    return Unquote(TrimView(token.substr(1)), '"');
  }
  return {};
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "%xx" escapes to bytes; a "%" without two hex digits stays as it is.
void AppendPercentDecoded(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie within s, so a "%4" at the very end is copied unchanged. "%41" becomes
    // 4 * 16 + 1 = 65, the letter A.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
}

// Splits "charset'lang'text" into its charset and text; without both quotes the whole
// value is text.
std::string_view SplitExtendedValue(std::string_view v, std::string& charset) {
  // charset is written only when both quotes are found; otherwise the caller's value stays. The
  // language between the quotes is dropped.
  const std::size_t a = v.find('\'');
  if (a == std::string_view::npos) return v;
  const std::size_t b = v.find('\'', a + 1);
  if (b == std::string_view::npos) return v;
  charset = Trim(v.substr(0, a));
  return v.substr(b + 1);
}

}  // namespace

// Collects the extended forms in one pass, then picks: a "name*=" value first, then numbered
// sections, and last the plain parameter.
TParamValue ExtractParamValue(std::string_view value, std::string_view name) {
  TParamValue result;
  // Nearly every header line has no extended parameter at all.
  if (value.find('*') == std::string_view::npos) {
    result.Value = ExtractParam(value, name);
    return result;
  }
  struct TSection {
    unsigned Number;
    bool Encoded;
    // A view into the caller's value, still quoted; it is unquoted only when the sections are
    // joined.
    std::string_view Text;
  };
  std::vector<TSection> sections;
  std::string_view single;
  bool haveSingle = false;
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::string_view token = TrimView(CutQuotedAt(value, pos, ";", "\""));
    if (!StartsWithNoCase(token, name)) continue;
    const std::size_t eq = token.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = TrimView(token.substr(name.size(), eq - name.size()));
    // Demanding a star directly after the name skips the plain form as well as longer names that
    // merely start alike.
    if (key.empty() || key.front() != '*') continue;
    key.remove_prefix(1);
    const std::string_view text = TrimView(token.substr(eq + 1));
    if (key.empty()) {
      if (!haveSingle) {
        single = text;
        haveSingle = true;
      }
      continue;
    }
    // A closing star marks a percent-encoded section: "*1*" has become "1*" here, giving number 1
    // with Encoded set.
    const bool encoded = key.back() == '*';
    if (encoded) key.remove_suffix(1);
    // Section numbers are small; a longer one cannot be part of any real value.
    if (key.empty() || key.size() > 4 ||
        !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // At most four digits get here, so n cannot exceed 9999 or overflow.
    unsigned n = 0;
    for (char c : key) n = n * 10 + static_cast<unsigned>(c - '0');
    sections.push_back({n, encoded, text});
  }

  if (haveSingle) {
    const std::string text = Unquote(single, '"');
    AppendPercentDecoded(result.Value, SplitExtendedValue(text, result.Charset));
    result.Extended = true;
    return result;
  }
  if (!sections.empty()) {
    // In number order from 0, up to the first gap; the first of equal numbers counts.
    std::stable_sort(sections.begin(), sections.end(),
                     [](const TSection& a, const TSection& b) { return a.Number < b.Number; });
    // Sections 0, 1, 1, 3 show the rule: 0 and the first 1 are joined, the second 1 is below
    // expected 2 and skipped, and 3 is above it and ends the loop.
    unsigned expected = 0;
    for (const TSection& s : sections) {
      if (s.Number < expected) continue;
      if (s.Number > expected) break;
      ++expected;
      const std::string text = Unquote(s.Text, '"');
      // Unencoded sections are taken literally, percent signs included. Only an encoded section 0
      // can carry the charset prefix, so quotes in later sections are plain text.
      if (!s.Encoded) {
        result.Value += text;
      } else if (s.Number == 0) {
        AppendPercentDecoded(result.Value, SplitExtendedValue(text, result.Charset));
      } else {
        AppendPercentDecoded(result.Value, text);
      }
    }
    // Without a section 0 nothing was joined, and the plain parameter is used instead.
    if (expected > 0) {
      result.Extended = true;
      return result;
    }
  }
  result.Value = ExtractParam(value, name);
  return result;
}

// Takes what stands between the first "<" and the next ">", so "Name <box>" gives "box". Without
// "<" the text from the start is used, still cut at a ">".
std::string ExtractMailAddress(std::string_view value) {
  std::size_t lt = value.find('<');
  std::string_view s = lt == std::string_view::npos ? value : value.substr(lt + 1);
  std::size_t gt = s.find('>');
  if (gt != std::string_view::npos) s = s.substr(0, gt);
  return Trim(s);
}

std::string ReplaceAll(std::string_view value, std::string_view search, std::string_view replacement) {
  // An empty search would match at the same position forever, since from would not advance.
  if (value.empty() || search.empty()) return std::string(value);
  std::string result;
  std::size_t from = 0, p;
  while ((p = value.find(search, from)) != std::string_view::npos) {
    result.append(value, from, p - from);
    result.append(replacement);
    // Searching resumes behind the match in the source, so replacements are not searched again:
    // "aaa" with "aa" replaced by "b" gives "ba".
    from = p + search.size();
  }
  result.append(value, from);
  return result;
}

// from is the last 1-based position the match may reach, not where it may start. For "ab" in
// "abab", from 4 gives 3, but from 3 starts at i = 2 and finds 1.
std::size_t LastPosFrom(std::string_view search, std::string_view value, std::size_t from) {
  const std::size_t n = search.size();
  // Besides rejecting hopeless searches, these tests keep the unsigned subtractions below from
  // wrapping.
  if (n == 0 || n > value.size() || from < n) return 0;
  // Windows that run past the end of value are shorter than search and never match.
  std::size_t i = std::min(from - n + 1, value.size() - n + 1);  // 1-based
  for (; i >= 1; --i)
    if (value.compare(i - 1, n, search) == 0) return i;
  return 0;
}

std::size_t LastPos(std::string_view search, std::string_view value) {
  return LastPosFrom(search, value, value.size());
}

// Collects bits lowest first, pads with zeros and reverses: 5 with 8 digits gives "00000101".
// digits is a minimum width, so longer values are not cut, and zero still yields one "0".
std::string IntToBits(std::uint32_t value, int digits) {
  std::string bits;
  do {
    bits.push_back((value & 1u) ? '1' : '0');
    value >>= 1;
  } while (value != 0);
  // Digit counts beyond what a 32-bit value needs stop at 255.
  const std::size_t want = static_cast<std::size_t>(std::clamp(digits, 0, 255));
  if (bits.size() < want) bits.append(want - bits.size(), '0');
  return std::string(bits.rbegin(), bits.rend());
}

// Reads up to the first character other than 0 or 1, so "101x" gives 5 and an empty text 0. Beyond
// 32 digits the leading ones are shifted out; 32 ones give -1.
std::int32_t BitsToInt(std::string_view text) {
  std::uint32_t result = 0;
  for (char c : text) {
    if (c == '0')
      result <<= 1;
    else if (c == '1')
      result = (result << 1) | 1u;
    else
      break;
  }
  return static_cast<std::int32_t>(result);
}

void AppendToStream(TByteStream& stream, std::string_view text) { stream.Write(text); }

std::string UnfoldHeaderLine(const TLineList& lines, std::size_t& index) {
  if (index >= lines.Count()) return {};
  std::string s(lines[index]);
  ++index;
  // An empty line is consumed but never continued, so it returns as an empty string with index
  // already past it.
  if (s.empty()) return s;
  while (index < lines.Count()) {
    std::string_view t = lines[index];
    if (t.empty()) break;
    char first = t.front() == '\t' ? ' ' : t.front();
    if (first != ' ' && first != '"' && first != ':' && first != '=') break;
    // Exactly one space at every fold, whatever blanks stood around it.
    s.resize(TrimRightView(s).size());
    s.push_back(' ');
    std::size_t from = s.size();
    s.append(TrimView(t));
    // Only the text just appended has its tabs turned into spaces; tabs inside the first line
    // stay.
    for (std::size_t k = from; k < s.size(); ++k)
      if (s[k] == '\t') s[k] = ' ';
    ++index;
  }
  // A continuation line of blanks alone adds just the fold's space, which is removed here when it
  // comes last.
  s.resize(TrimRightView(s).size());
  return s;
}

}  // namespace korvel
