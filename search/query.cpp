/*
 * Translates what a user types into a search box into an FTS5 match expression and a range of
 * dates. ParseSearchQuery cuts the text into terms, each with an optional field name in front.
 * Date terms go through ParseDay and narrow Before and After, while the others are quoted and
 * joined with AND in Match. Problems are reported in Error and do not stop the parsing.
 */
#include "search/query.h"

#include <algorithm>
#include <ctime>

#include "search/fold.h"
#include "util/ascii.h"

namespace korvel {

namespace {

// Name includes the colon, so the word "from" without one remains an ordinary search term.
struct TField {
  std::string_view Name;
  std::string_view Column;  // "" for the dates
};
constexpr TField kFields[] = {
    {"from:", "sender"},   {"to:", "recipients"}, {"subject:", "subject"},
    {"attachment:", "attachments"}, {"before:", ""}, {"after:", ""},
};

// Whether the term holds anything the tokenizer keeps: letters and digits of any script.
bool HasWordCharacter(std::string_view s) {
  // Bytes from 0x80 up count without being decoded; unsigned char makes that comparison work where
  // char is signed.
  for (unsigned char c : s)
    if (c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))
      return true;
  return false;
}

// A term as an FTS5 string: the tokenizer splits it, and the quotes keep its bytes from
// being read as operators.
std::string Quoted(std::string_view term) {
  std::string out = "\"";
  for (char c : term) {
    // FTS5 writes a quote inside a string as two, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Start of a local day, of a month's first day, or of a year's.
bool ParseDay(std::string_view s, std::int64_t& start) {
  // The defaults fill in what is not given: "2024" means 1 January 2024 and "2024-03" means 1
  // March.
  int parts[3] = {0, 1, 1};
  int count = 0;
  std::size_t i = 0;
  while (count < 3) {
    int value = 0;
    std::size_t digits = 0;
    // Five digits at most keep value from overflowing, and a five-digit year then fails the range
    // test below.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 5) {
      value = value * 10 + (s[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0) return false;
    parts[count++] = value;
    if (i == s.size()) break;
    if (s[i] != '-' && s[i] != '/' && s[i] != '.') return false;
    ++i;
  }
  if (i != s.size() || parts[0] < 1900 || parts[0] > 9999 || parts[1] < 1 || parts[1] > 12 ||
      parts[2] < 1 || parts[2] > 31)
    return false;
  std::tm tm{};
  tm.tm_year = parts[0] - 1900;
  tm.tm_mon = parts[1] - 1;
  tm.tm_mday = parts[2];
  // Lets mktime decide whether daylight saving applies on that day, so the result is local
  // midnight in summer as well.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  start = static_cast<std::int64_t>(t);
  return true;
}

}  // namespace

TSearchQuery ParseSearchQuery(std::string_view text) {
  TSearchQuery q;
  std::size_t i = 0;
  const auto add = [&q](std::string_view column, const std::string& term) {
    if (!q.Match.empty()) q.Match += " AND ";
    if (!column.empty()) {
      q.Match += column;
      q.Match += " : ";
    }
    q.Match += term;
  };
  while (i < text.size()) {
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    if (i >= text.size()) break;
    const TField* field = nullptr;
    for (const TField& f : kFields)
      if (StartsWithNoCase(text.substr(i), f.Name)) {
        field = &f;
        i += f.Name.size();
        break;
      }
    std::string term;
    bool phrase = false;
    if (i < text.size() && text[i] == '"') {
      // An unclosed quote takes everything up to the end of the text as the phrase.
      const std::size_t end = text.find('"', i + 1);
      term = std::string(text.substr(i + 1, end == std::string_view::npos ? end : end - i - 1));
      i = end == std::string_view::npos ? text.size() : end + 1;
      phrase = true;
    } else {
      const std::size_t start = i;
      while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ') ++i;
      term = std::string(text.substr(start, i - start));
    }
    if (field && field->Column.empty()) {
      std::int64_t day = 0;
      if (!ParseDay(term, day)) {
        q.Error = "not a date: " + std::string(field->Name) + term;
        continue;
      }
      // Repeated dates only narrow the range: of two before: terms the earlier counts, of two
      // after: terms the later.
      if (field->Name == "before:")
        q.Before = std::min(q.Before, day);
      else
        q.After = std::max(q.After, day);
      continue;
    }
    // Only an unquoted term can be a prefix search, and a lone star is not one. The star is
    // removed here and put back after the closing quote, where FTS5 reads it as an operator: repo*
    // becomes "repo" *.
    const bool prefix = !phrase && term.size() > 1 && term.back() == '*';
    if (prefix) term.pop_back();
    if (!HasWordCharacter(term)) continue;  // punctuation alone matches every message
    FoldGreekAccents(term);
    std::string expr = Quoted(term);
    if (prefix) expr += " *";
    // An empty column leaves the term unrestricted: from:anna report gives sender : "anna" AND
    // "report".
    add(field ? field->Column : std::string_view(), expr);
  }
  // An earlier date error is kept, as it tells the user more than this message.
  if (q.Empty() && q.Error.empty()) q.Error = "nothing to search for";
  return q;
}

}  // namespace korvel
