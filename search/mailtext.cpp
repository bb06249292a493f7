/*
 * Turns the raw bytes of one mail message into a summary row and, when asked, the text to search.
 * ReadMessageText parses the message, copies its headers, then goes over the parts twice: once to
 * set their output charset and once to sort them into attachments and shown bodies. HTML bodies
 * pass through HtmlToText, thread headers through MessageIds and the date through UnixTime. These
 * three helpers depend only on their arguments, apart from the local zone that UnixTime asks for.
 */
#include "search/mailtext.h"

#include <cmath>
#include <cstring>

#include "charset/korvelchar.h"
#include "mime/mimemess.h"
#include "mime/partwalk.h"
#include "util/ascii.h"
#include "util/korvelutil.h"

namespace korvel {

namespace {

// Setting bit 0x20 brings capitals onto the small letters, so one range test serves both. Bytes
// from 0x80 up fail whether char is signed or not.
constexpr bool IsAlnumAscii(char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// Zero, surrogates and values above 0x10FFFF are written as U+FFFD, so a numeric entity cannot put
// ill-formed UTF-8 into the output.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Name has neither the ampersand nor the semicolon and is compared with its case, since auml and
// Auml are different letters.
struct TEntity {
  const char* Name;
  std::uint32_t Code;
};
// The entities mail writers use for text; the rest only matter for their letters, which a
// search cannot tell apart anyway.
constexpr TEntity kEntities[] = {
    {"amp", '&'},     {"lt", '<'},      {"gt", '>'},      {"quot", '"'},    {"apos", '\''},
    {"nbsp", ' '},    {"shy", 0xAD},    {"copy", 0xA9},   {"reg", 0xAE},    {"euro", 0x20AC},
    {"ndash", 0x2013}, {"mdash", 0x2014}, {"hellip", 0x2026}, {"laquo", 0xAB}, {"raquo", 0xBB},
    {"auml", 0xE4},   {"ouml", 0xF6},   {"uuml", 0xFC},   {"Auml", 0xC4},   {"Ouml", 0xD6},
    {"Uuml", 0xDC},   {"szlig", 0xDF},  {"eacute", 0xE9}, {"egrave", 0xE8}, {"agrave", 0xE0},
    {"ccedil", 0xE7}, {"Eacute", 0xC9}, {"rsquo", 0x2019}, {"lsquo", 0x2018}, {"rdquo", 0x201D},
    {"ldquo", 0x201C},
};

// The name must end where the match ends: "style>" and "style " match "style", but "styles" does
// not. The size test comes first, so a position at or past the end is simply no match.
bool NameIs(std::string_view s, std::size_t at, std::string_view name) {
  return s.size() >= at + name.size() && EqualsNoCase(s.substr(at, name.size()), name) &&
         (s.size() == at + name.size() || !IsAlnumAscii(s[at + name.size()]));
}

}  // namespace

// A single pass in which each turn consumes a comment, a tag, an entity or one plain byte. White
// space is copied as it stands, not collapsed.
std::string HtmlToText(std::string_view html) {
  std::string out;
  out.reserve(html.size() / 2);
  std::size_t i = 0;
  const std::size_t n = html.size();
  while (i < n) {
    const char c = html[i];
    if (c == '<') {
      if (html.compare(i, 4, "<!--") == 0) {
        const std::size_t end = html.find("-->", i + 4);
        // No space is added for a comment, so "foo<!-- x -->bar" stays one word. An unclosed
        // comment drops the rest of the text.
        i = end == std::string_view::npos ? n : end + 3;
        continue;
      }
      // Scripts and styles are not text a reader sees.
      for (std::string_view skipped : {std::string_view("script"), std::string_view("style")}) {
        if (NameIs(html, i + 1, skipped)) {
          std::size_t at = i + 1;
          // Other closing tags inside the skipped element, such as "</b>" in a script's string,
          // are stepped over until the element's own one turns up.
          for (;;) {
            at = html.find("</", at);
            if (at == std::string_view::npos || NameIs(html, at + 2, skipped)) break;
            at += 2;
          }
          // Stops on the closing tag, not after it, so that the tag code below consumes it.
          // Without a closing tag the rest of the document is dropped.
          i = at == std::string_view::npos ? n : at;
          break;
        }
      }
      const std::size_t end = html.find('>', i);
      i = end == std::string_view::npos ? n : end + 1;
      // Keeps words apart that only a tag separated: "one<br>two" becomes "one two".
      out += ' ';
      continue;
    }
    if (c == '&') {
      // The scan takes at most 11 characters after the ampersand, so a stray one in running text
      // costs little.
      std::size_t j = i + 1;
      while (j < n && j - i < 12 && (IsAlnumAscii(html[j]) || html[j] == '#')) ++j;
      const std::string_view name = html.substr(i + 1, j - i - 1);
      std::uint32_t code = 0;
      if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        // The bound on code is tested before each multiplication, which keeps the 32-bit value
        // from wrapping however many digits follow. In "&#x41;" the digits give 4 * 16 + 1 = 65,
        // the letter A.
        for (std::size_t k = hex ? 2 : 1; k < name.size() && code <= 0x10FFFF; ++k) {
          const char d = name[k];
          const int v = d >= '0' && d <= '9' ? d - '0'
                        : hex && (d | 0x20) >= 'a' && (d | 0x20) <= 'f' ? (d | 0x20) - 'a' + 10
                                                                         : -1;
          if (v < 0) break;
          code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
        }
      } else {
        for (const TEntity& e : kEntities)
          if (name == e.Name) code = e.Code;
      }
      // An unknown name leaves code at 0, and the ampersand is then copied as plain text with the
      // name following it. The closing semicolon is optional.
      if (code != 0) {
        AppendUtf8(out, code);
        i = j < n && html[j] == ';' ? j + 1 : j;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

// Text outside the brackets is ignored: "<a@x> (note) <b@y>" gives a@x and b@y, in that order. A
// blank id or one with another '<' inside is left out, and an unclosed bracket ends the scan.
std::vector<std::string> MessageIds(std::string_view value) {
  std::vector<std::string> ids;
  std::size_t at = 0;
  while ((at = value.find('<', at)) != std::string_view::npos) {
    const std::size_t end = value.find('>', at + 1);
    if (end == std::string_view::npos) break;
    std::string_view id = TrimView(value.substr(at + 1, end - at - 1));
    if (!id.empty() && id.find('<') == std::string_view::npos) ids.emplace_back(id);
    at = end + 1;
  }
  return ids;
}

std::int64_t UnixTime(double localDays) {
  // Zero stands for no date. NaN and infinity must be turned away because converting them to an
  // integer is undefined.
  if (localDays == 0 || !std::isfinite(localDays)) return 0;
  // Day fractions are rarely exact in binary, so the seconds are rounded to the nearest, not cut
  // off: 25569.5 gives 43200 before the zone is applied.
  const double seconds = std::floor((localDays - 25569.0) * 86400.0 + 0.5);
  return static_cast<std::int64_t>(seconds) - static_cast<std::int64_t>(LocalZoneBias()) * 60;
}

// With text null only the summary is filled. Body and Attachments are appended to, not cleared, so
// the caller passes an empty object for each message; File, Offset and Length are left untouched.
void ReadMessageText(std::string bytes, TMessageSummary& summary, TMessageText* text) {
  const TCharsetCode system = SystemCharset();
  const auto utf8 = [system](std::string_view s) {
    return system == csUtf8 ? std::string(s) : ConvertCharset(s, system, csUtf8);
  };
  TMimeMess mess;
  // Set before parsing, because the header fields go into the summary without conversion, unlike
  // the attachment names below.
  mess.HeaderInfo->HeaderCharset = csUtf8;
  mess.SourceLines.LoadFromText(std::move(bytes));
  mess.ParseMessage();
  const TMessHeader& h = *mess.HeaderInfo;
  summary.From = h.FromText;
  summary.To.clear();
  for (const TLineList* list : {&h.Recipients, &h.CopyRecipients})
    for (std::size_t i = 0; i < list->Count(); ++i) {
      if (!summary.To.empty()) summary.To += ", ";
      summary.To += (*list)[i];
    }
  summary.Subject = h.SubjectText;
  summary.Date = UnixTime(h.MessageDate);
  summary.MessageId = h.MessageIdent;
  // Without brackets the id has the same form as those from MessageIds, so the two can be compared
  // directly.
  if (summary.MessageId.size() > 1 && summary.MessageId.front() == '<' &&
      summary.MessageId.back() == '>')
    summary.MessageId = summary.MessageId.substr(1, summary.MessageId.size() - 2);
  summary.References.clear();
  // Kept aside until all headers are seen, since the two may come in either order and the parent
  // has to go last.
  std::vector<std::string> inReplyTo;
  for (std::size_t i = 0; i < h.OtherHeaders.Count(); ++i) {
    const std::string_view line = h.OtherHeaders[i];
    if (StartsWithNoCase(line, "References:"))
      summary.References = MessageIds(line.substr(11));
    else if (StartsWithNoCase(line, "In-Reply-To:"))
      inReplyTo = MessageIds(line.substr(12));
  }
  // In-Reply-To names the parent; References may stop short of it.
  if (!inReplyTo.empty() &&
      (summary.References.empty() || summary.References.back() != inReplyTo.front()))
    summary.References.push_back(inReplyTo.front());

  // Text is wanted in UTF-8 whatever the user's code page.
  TPartWalk walk(mess.RootPart.get());
  // A full pass of its own, so the settings are in place before the router yields a part whose
  // body is taken.
  while (walk.Next()) {
    walk.Part()->OutputCharset = csUtf8;
    walk.Part()->TranscodeHtmlAlways = true;
  }
  summary.HasAttachments = false;
  TPartRouter router(mess.RootPart.get());
  // Of a saved part only the name is used here, so its content need not be decoded.
  router.DecodeSaved = false;
  TRoutedPart routed;
  while (router.Next(routed)) {
    if (routed.Enclosed) continue;
    TMimePart& part = *routed.Part;
    switch (routed.Route) {
      case TPartRoute::Save:
        summary.HasAttachments = true;
        if (text) {
          text->Attachments += utf8(routed.SaveName);
          text->Attachments += '\n';
        }
        break;
      case TPartRoute::PlainPane:
      case TPartRoute::HtmlPane:
        if (text) {
          const std::string body = part.DecodedBody.Take();
          if (routed.Route == TPartRoute::HtmlPane)
            text->Body += HtmlToText(body);
          else
            text->Body += body;
          // Keeps the last word of one part from running into the first of the next.
          text->Body += '\n';
        }
        break;
      default: break;
    }
  }
}

}  // namespace korvel
