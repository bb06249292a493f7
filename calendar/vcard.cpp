// vCard 2.1, 3.0 and 4.0: a small reader of its own, since libical reads calendars only.
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "charset/korvelchar.h"
#include "codec/korvelcode.h"
#include "util/ascii.h"
#include "util/korvelutil.h"

namespace korvel::calendar {

namespace {

// Reads vCard text into contacts and prints a contact as labelled lines. The text is first
// unfolded into logical lines, and each is split into name, parameters and raw value. The reader
// keeps one current card between BEGIN and END and fills it according to the property name. Values
// stay raw until a property is used, because structured ones must be split at semicolons before
// their encoding and escapes are undone. Lines that can't be parsed become warnings, and reading
// goes on.
struct TLine {
  std::string Name;                                         // upper case, group dropped
  std::vector<std::pair<std::string, std::string>> Params;  // name upper case
  std::string Value;
};

// Content lines, unfolded: a line starting with a blank goes on the one before; a
// quoted-printable line ending in "=" goes on with the next.
std::vector<std::string> Unfold(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  bool softBreak = false;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
    // After a soft break the next line is joined whole, since a leading blank there is part of the
    // data; in ordinary folding that one blank is only the marker and is dropped.
    if (!lines.empty() && (softBreak || (!line.empty() && (line[0] == ' ' || line[0] == '\t')))) {
      if (!softBreak) line.remove_prefix(1);
      lines.back().append(line);
    } else {
      lines.emplace_back(line);
    }
    // Tested on the whole gathered line, so a third or later piece still finds the marker in the
    // head. The marker is required because base64 values may also end in "=". For example
    // "NOTE;QUOTED-PRINTABLE:a=" followed by "b" becomes "NOTE;QUOTED-PRINTABLE:ab".
    softBreak = !lines.back().empty() && lines.back().back() == '=' &&
                lines.back().find("QUOTED-PRINTABLE") != std::string::npos;
    if (softBreak) lines.back().pop_back();
  }
  return lines;
}

bool ParseLine(const std::string& raw, TLine& out) {
  // The value starts after the first colon outside quotes.
  bool quoted = false;
  std::size_t colon = std::string::npos;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '"') quoted = !quoted;
    if (raw[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  // Leaves out untouched, so its contents mean nothing after false.
  if (colon == std::string::npos) return false;
  out.Value = raw.substr(colon + 1);
  std::string head = raw.substr(0, colon);
  std::vector<std::string> pieces;
  std::string piece;
  quoted = false;
  for (char c : head) {
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  pieces.push_back(piece);
  std::string name = UpperAscii(pieces[0]);
  // Drops a group prefix: "item1.EMAIL" becomes "EMAIL".
  if (std::size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
  out.Name = name;
  out.Params.clear();
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::size_t eq = pieces[i].find('=');
    if (eq == std::string::npos) {
      // vCard 2.1: a bare type ("WORK", "QUOTED-PRINTABLE").
      out.Params.emplace_back("TYPE", UpperAscii(pieces[i]));
    } else {
      std::string value = pieces[i].substr(eq + 1);
      // Quotes were kept while splitting so that separators inside them didn't count;
      // TYPE="work,cell" yields work,cell here.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      out.Params.emplace_back(UpperAscii(pieces[i].substr(0, eq)), value);
    }
  }
  return true;
}

// Takes the first match and expects an upper-case name; an absent parameter and an empty one look
// the same.
std::string Param(const TLine& l, std::string_view name) {
  for (const auto& [k, v] : l.Params)
    if (k == name) return v;
  return "";
}

// The value's text in UTF-8: quoted-printable and charsets of vCard 2.1 undone, and the
// escapes of 3.0 and 4.0.
std::string ValueText(const TLine& l, std::string_view value) {
  std::string v(value);
  const std::string encoding = UpperAscii(Param(l, "ENCODING"));
  bool qp = encoding == "QUOTED-PRINTABLE";
  for (const auto& [k, p] : l.Params) qp |= k == "TYPE" && p == "QUOTED-PRINTABLE";
  // Decoding runs from the outside in: quoted-printable gives bytes, the charset turns them into
  // UTF-8, and only then are backslashes read. In charsets such as Shift_JIS a backslash byte can
  // be half of a character, so unescaping earlier would damage text.
  if (qp) v = QpDecode(v);
  if (encoding == "B" || encoding == "BASE64") return "";
  const std::string charset = Param(l, "CHARSET");
  v = TextUtf8(v, charset);
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // "a\,b" gives "a,b", and \n or \N gives a line break. A lone backslash at the very end is
    // kept.
    if (v[i] == '\\' && i + 1 < v.size()) {
      const char n = v[++i];
      out += n == 'n' || n == 'N' ? '\n' : n;
    } else {
      out += v[i];
    }
  }
  return out;
}

// Splits a structured value at unescaped semicolons.
std::vector<std::string> Components(std::string_view value) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Escapes are copied unchanged for ValueText to undo later: "a\;b;c" gives "a\;b" and "c". An
    // empty value still yields one empty component.
    if (value[i] == '\\' && i + 1 < value.size()) {
      out.back() += value[i];
      out.back() += value[++i];
    } else if (value[i] == ';') {
      out.emplace_back();
    } else {
      out.back() += value[i];
    }
  }
  return out;
}

// "(work, cell)" from the TYPE parameters a person cares about.
std::string Kinds(const TLine& l) {
  std::vector<std::string> kinds;
  for (const auto& [k, v] : l.Params) {
    if (k != "TYPE") continue;
    std::string all = LowerAscii(v);
    std::size_t start = 0;
    // One parameter may hold several types: "INTERNET,WORK" is lowered and split, and only "work"
    // is kept, giving " (work)". The leading space lets callers append the result directly.
    while (start <= all.size()) {
      std::size_t comma = all.find(',', start);
      std::string t = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (t == "work" || t == "home" || t == "cell" || t == "fax" || t == "pager" || t == "voice" ||
          t == "mobile")
        kinds.push_back(t);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (kinds.empty()) return "";
  std::string out = " (";
  for (std::size_t i = 0; i < kinds.size(); ++i) out += (i ? ", " : "") + kinds[i];
  return out + ")";
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& p : parts) {
    std::string t = StripSpaces(p);
    // Skipping empty parts avoids doubled separators: "", "1 Main St", "Town" joined by ", " gives
    // "1 Main St, Town".
    if (t.empty()) continue;
    if (!out.empty()) out += separator;
    out += t;
  }
  return out;
}

}  // namespace

TContactSummary SummarizeVCard(std::string_view vcf) {
  TContactSummary out;
  TContact* card = nullptr;
  std::string structuredName;
  std::size_t lineNumber = 0;
  for (const std::string& raw : Unfold(vcf)) {
    ++lineNumber;
    if (StripSpaces(raw).empty()) continue;
    TLine l;
    if (!ParseLine(raw, l)) {
      // The cap keeps input that is mostly not vCard from piling up warnings; further broken lines
      // are still skipped.
      if (out.Warnings.size() < 50)
        out.Warnings.push_back("broken contact line " + std::to_string(lineNumber) + ": no colon");
      continue;
    }
    if (l.Name == "BEGIN" && EqualsNoCase(StripSpaces(l.Value), "VCARD")) {
      out.Contacts.emplace_back();
      // Points into the vector, which may move its elements when it grows, so it is set again
      // after each emplace_back.
      card = &out.Contacts.back();
      structuredName.clear();
      continue;
    }
    if (l.Name == "END") {
      // N is only a fallback and is applied at the end, because FN may come before or after it.
      if (card && card->Name.empty()) card->Name = structuredName;
      card = nullptr;
      continue;
    }
    if (!card) continue;
    if (l.Name == "FN") {
      card->Name = StripSpaces(ValueText(l, l.Value));
    } else if (l.Name == "N") {
      // Family; Given; Additional; Prefixes; Suffixes -> "Prefix Given Additional Family Suffix"
      std::vector<std::string> c = Components(l.Value);
      // Guarantees that c[0] to c[4] exist: missing parts become empty and extra ones are dropped.
      // "Doe;Ann;;Dr." gives "Dr. Ann Doe".
      c.resize(5);
      for (std::string& s : c) s = ValueText(l, s);
      structuredName = Joined({c[3], c[1], c[2], c[0], c[4]}, " ");
    } else if (l.Name == "EMAIL") {
      card->Emails.push_back(StripSpaces(ValueText(l, l.Value)) + Kinds(l));
    } else if (l.Name == "TEL") {
      std::string number = StripSpaces(ValueText(l, l.Value));
      // Removes the URI scheme, so "tel:+1-555-0100" shows as "+1-555-0100".
      if (number.size() > 4 && EqualsNoCase(number.substr(0, 4), "tel:")) number.erase(0, 4);
      card->Phones.push_back(number + Kinds(l));
    } else if (l.Name == "ADR") {
      // PO box; extended; street; locality; region; postal code; country
      std::vector<std::string> c = Components(l.Value);
      for (std::string& s : c) s = ValueText(l, s);
      std::string line = Joined(c, ", ");
      if (!line.empty()) card->Addresses.push_back(line + Kinds(l));
    } else if (l.Name == "ORG") {
      std::vector<std::string> c = Components(l.Value);
      for (std::string& s : c) s = ValueText(l, s);
      card->Organization = Joined(c, ", ");
    } else if (l.Name == "TITLE") {
      card->Title = StripSpaces(ValueText(l, l.Value));
    }
  }
  // Input that stops inside a card still keeps what was read, with the same name fallback as at
  // END.
  if (card) {
    if (card->Name.empty()) card->Name = structuredName;
    out.Warnings.push_back("contact ends without END:VCARD");
  }
  if (out.Contacts.empty()) out.Warnings.push_back("no contact could be read");
  return out;
}

std::string ContactText(const TContact& c) {
  std::string out;
  out += "Contact: " + (c.Name.empty() ? std::string("(no name)") : c.Name) + "\n";
  if (!c.Title.empty()) out += "Title: " + c.Title + "\n";
  if (!c.Organization.empty()) out += "Organization: " + c.Organization + "\n";
  for (const std::string& e : c.Emails) out += "Email: " + e + "\n";
  for (const std::string& p : c.Phones) out += "Phone: " + p + "\n";
  for (const std::string& a : c.Addresses) out += "Address: " + a + "\n";
  return out;
}

}  // namespace korvel::calendar
