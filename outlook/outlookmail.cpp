/*
 * Turns the bytes of a .msg file into an Internet message in two steps. MapItem runs a TMapper
 * over the property sets of a TMapiObject and fills a TOutlookMessage with plain fields;
 * ComposeMime then has a TComposer write those fields as header lines and MIME parts. Attached
 * messages recurse in both steps, so a tree of items becomes a tree of message/rfc822 parts.
 * Oddities met while mapping are gathered as warnings and travel with the message instead of
 * stopping the conversion.
 */
#include "outlook/outlookmail.h"

#include <ctime>

#include "charset/korvelchar.h"
#include "codec/korvelcode.h"
#include "mapi/rtf.h"
#include "outlook/msgfile.h"
#include "util/ascii.h"

namespace korvel::outlook {

// Named properties are looked up by one of these sets plus a number, because their 16-bit ids may
// differ from one file to the next.
const mapi::TGuid kPsetidAddress{0x04, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
const mapi::TGuid kPsetidAppointment{0x02, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
const mapi::TGuid kPsetidTask{0x03, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

// Hands the item's code page down to recipients and attachments that state none (0). Call it after
// they have been read: one added later would keep 0. Attached messages are not touched, as each is
// an item with a code page of its own.
void TMapiObject::SpreadCodePage() {
  const int cp = Props.EffectiveCodePage();
  for (auto& r : Recipients)
    if (r.CodePage == 0) r.CodePage = cp;
  for (auto& a : Attachments)
    if (a.Props.CodePage == 0) a.Props.CodePage = cp;
}

// Appends without looking for the same id, so a caller that supplies a value itself must keep the
// reader from adding it too; the archive reader does so for attachment data.
void AddProperty(mapi::TPropertySet& set, std::uint16_t id, std::uint16_t type, std::string value) {
  mapi::TProperty p;
  p.Id = id;
  p.Type = type;
  p.Values.push_back(std::move(value));
  set.Items.push_back(std::move(p));
}

namespace {

// A class matches a prefix only up to a whole dotted segment: "IPM.Note.Custom" is a message,
// while "IPM.Notebook" matches nothing and comes back unchanged as its own kind.
std::string KindOf(std::string_view cls) {
  auto is = [&](std::string_view prefix) {
    return EqualsNoCase(cls, prefix) ||
           (StartsWithNoCase(cls, prefix) && cls.size() > prefix.size() && cls[prefix.size()] == '.');
  };
  if (is("IPM.Note")) return "message";
  if (is("IPM.Contact") || is("IPM.DistList")) return "contact";
  if (is("IPM.StickyNote")) return "note";
  if (is("IPM.Appointment") || is("IPM.Schedule.Meeting.Request")) return "appointment";
  if (is("IPM.Task")) return "task";
  return std::string(cls);
}

// Time 0 gives "Thu, 01 Jan 1970 00:00:00 +0000" for a Date field and "1970-01-01 00:00 UTC" for a
// summary line, which drops the seconds.
std::string FormatUtc(std::int64_t t, bool rfc5322) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, rfc5322 ? "%a, %d %b %Y %H:%M:%S +0000" : "%Y-%m-%d %H:%M UTC", &tm);
  return buf;
}

// The code page the item says its 8-bit strings are in: PR_MESSAGE_CODEPAGE, else
// PR_INTERNET_CPID, else the container's.
int CodePageOf(const mapi::TPropertySet& p) {
  for (std::uint16_t id : {mapi::pidMessageCodepage, mapi::pidInternetCodepage}) {
    auto cp = p.Integer(id);
    // Zero, a negative number or one beyond 16 bits counts as not stated, and the next source is
    // tried.
    if (cp && *cp > 0 && *cp < 65536) return static_cast<int>(*cp);
  }
  return p.CodePage > 0 ? p.CodePage : 1252;
}

// A MIME charset name for a Windows code page.
std::string CharsetName(int codePage) {
  if (codePage == 65001) return "UTF-8";
  // windows-1252 reads the printable characters of US-ASCII (20127) and Latin-1 (28591) the same
  // way, so one name serves them; it also stands in for an unstated page.
  if (codePage == 0 || codePage == 1252 || codePage == 20127 || codePage == 28591) return "windows-1252";
  return CharsetToName(CodePageToCharset(codePage));
}

// Holds references to both the item and the result, so the two must outlive it. Run is meant for
// one call: a second would append the recipients and attachments again.
class TMapper {
 public:
  TMapper(const TMapiObject& item, TOutlookMessage& out) : item_(item), out_(out) {}

  // Missing and non-string properties both give nullopt, while a stored empty string gives "".
  // Reading Values[0] relies on a property having at least one value, which AddProperty and the
  // archive reader see to.
  std::optional<std::string> Str(const mapi::TPropertySet& bag, std::uint16_t id) {
    const mapi::TProperty* p = bag.Find(id);
    if (!p || (p->BaseType() != mapi::ptString8 && p->BaseType() != mapi::ptUnicode)) return std::nullopt;
    if (p->BaseType() == mapi::ptUnicode && p->Values[0].size() % 2)
      Warn("string property with an odd UTF-16 length; its last byte dropped");
    return bag.TextOf(*p);
  }
  // An empty value does not end the search: with an empty long file name and a short one of
  // "REPORT~1.DOC", the short one is returned.
  std::string StrOr(const mapi::TPropertySet& bag, std::initializer_list<std::uint16_t> ids) {
    for (auto id : ids) {
      auto s = Str(bag, id);
      if (s && !s->empty()) return *s;
    }
    return {};
  }
  // Searches the item's own properties, not those of a recipient or an attachment.
  std::optional<std::string> Named(const mapi::TGuid& set, std::uint32_t number) {
    const mapi::TProperty* p = item_.Props.FindNamed(set, number);
    if (!p || (p->BaseType() != mapi::ptString8 && p->BaseType() != mapi::ptUnicode)) return std::nullopt;
    return item_.Props.TextOf(*p);
  }
  // The type check keeps bytes of another type from being read as a FILETIME; the caller then
  // falls back to a general date property.
  std::optional<std::int64_t> NamedTime(const mapi::TGuid& set, std::uint32_t number) {
    const mapi::TProperty* p = item_.Props.FindNamed(set, number);
    if (!p || p->BaseType() != mapi::ptSysTime) return std::nullopt;
    return mapi::UnixTimeFromFileTime(p->Values[0]);
  }
  // Drops a text that is already listed, so twenty strings with the same defect yield one warning
  // field.
  void Warn(std::string text) {
    for (const auto& w : out_.Warnings)
      if (w == text) return;
    out_.Warnings.push_back(std::move(text));
  }

  // The order matters: MessageClass decides Kind, Kind decides which lines Summary writes, and
  // FromEmail and FromAddrType must be set before FromSmtp can be derived from them.
  void Run() {
    const mapi::TPropertySet& p = item_.Props;
    for (const auto& w : item_.Warnings) Warn(w);
    out_.CodePage = CodePageOf(p);
    out_.MessageClass = Str(p, mapi::pidMessageClass).value_or("IPM.Note");
    out_.Kind = KindOf(out_.MessageClass);
    // Only the two marker characters go, not the prefix: U+0001, a length character and "RE:
    // Lunch" leave "RE: Lunch".
    out_.Subject = Str(p, mapi::pidSubject).value_or("");
    // A subject may start with U+0001 and the length of its prefix ("RE: ").
    if (out_.Subject.size() >= 2 && out_.Subject[0] == '\x01') out_.Subject.erase(0, 2);
    // The actual sender is preferred to the one represented. Each field is chosen on its own, so
    // with gaps in the data the name may come from one and the address from the other.
    SetOptional(out_.FromName, StrOr(p, {mapi::pidSenderName, mapi::pidSentRepresentingName}));
    SetOptional(out_.FromEmail, StrOr(p, {mapi::pidSenderSmtpAddress, mapi::pidSenderEmail,
                                          mapi::pidSentRepresentingSmtpAddress,
                                          mapi::pidSentRepresentingEmail}));
    SetOptional(out_.FromAddrType, StrOr(p, {mapi::pidSenderAddrType, mapi::pidSentRepresentingAddrType}));
    // An Exchange sender is a directory name; the SMTP address, when stored, is the one to show.
    out_.FromSmtp = StrOr(p, {mapi::pidSenderSmtpAddress, mapi::pidSentRepresentingSmtpAddress});
    // The stored address serves as SMTP only if its type is not EX and it contains an @. A missing
    // type passes the first test, which leaves the decision to the @.
    if (out_.FromSmtp.empty() && out_.FromEmail && !EqualsNoCase(out_.FromAddrType.value_or(""), "EX") &&
        out_.FromEmail->find('@') != std::string::npos)
      out_.FromSmtp = *out_.FromEmail;
    for (const auto& r : item_.Recipients) {
      TOutlookRecipient to;
      // MAPI may set flags in the high bits of the recipient type; the mask keeps the low four, so
      // 0x10000001 becomes 1 (To). A recipient without a type counts as To.
      to.Type = static_cast<int>(r.Integer(mapi::pidRecipientType).value_or(1) & 0xF);
      to.Email = StrOr(r, {mapi::pidSmtpAddress, mapi::pidEmailAddress});
      to.AddrType = StrOr(r, {mapi::pidAddrType});
      to.Name = StrOr(r, {mapi::pidDisplayName});
      to.SmtpEmail = StrOr(r, {mapi::pidSmtpAddress});
      if (to.SmtpEmail.empty() && !EqualsNoCase(to.AddrType, "EX") && to.Email.find('@') != std::string::npos)
        to.SmtpEmail = to.Email;
      out_.Recipients.push_back(std::move(to));
    }
    // An item with neither time, such as a draft, keeps Date unset, and the composed message then
    // gets no Date from the item.
    out_.Date = p.Time(mapi::pidClientSubmitTime);
    if (!out_.Date) out_.Date = p.Time(mapi::pidMessageDeliveryTime);
    out_.MessageId = StrOr(p, {mapi::pidInternetMessageId});
    out_.InReplyTo = StrOr(p, {mapi::pidInReplyTo});
    out_.TransportHeaders = StrOr(p, {mapi::pidTransportMessageHeaders});
    Bodies();
    Summary();
    Attachments();
  }

 private:
  static void SetOptional(std::optional<std::string>& field, std::string value) {
    if (!value.empty()) field = std::move(value);
  }

  // Stored plain text and HTML win; the RTF body only fills whichever of the two is missing.
  void Bodies() {
    const mapi::TPropertySet& p = item_.Props;
    if (auto text = Str(p, mapi::pidBody)) out_.Text = std::move(*text);
    if (const mapi::TProperty* html = p.Find(mapi::pidBodyHtml); html && !html->Values[0].empty()) {
      // Binary HTML is kept byte for byte and labelled with the item's code page. String HTML has
      // been through Str, which yields UTF-8, so its label must be UTF-8 whatever the item says.
      if (html->BaseType() == mapi::ptBinary) {
        out_.Html = html->Values[0];
        out_.HtmlCharset = CharsetName(p.EffectiveCodePage());
      } else if (auto s = Str(p, mapi::pidBodyHtml)) {
        out_.Html = std::move(*s);
        out_.HtmlCharset = "UTF-8";
      }
    }
    const mapi::TProperty* rtfProp = p.Find(mapi::pidRtfCompressed);
    out_.HasRtf = rtfProp && rtfProp->BaseType() == mapi::ptBinary && !rtfProp->Values[0].empty();
    // HasRtf is already recorded here, even when both bodies exist and decompression is skipped.
    if (!out_.HasRtf || (out_.Html && out_.Text)) return;
    std::string rtf;
    std::vector<std::string> warnings;
    bool ok = mapi::DecompressRtf(rtfProp->Values[0], rtf, warnings);
    for (auto& w : warnings) Warn("RTF body: " + w);
    if (!ok) return;
    int codePage = 1252;
    std::string carried;
    const mapi::TRtfOrigin origin = mapi::RtfOrigin(rtf);
    // RTF can wrap an HTML body, which is unwrapped here. If that fails, or the HTML is already
    // known, no plain text is made from such RTF, and Text stays unset.
    if (origin == mapi::TRtfOrigin::Html && !out_.Html && mapi::DeEncapsulateRtf(rtf, carried, codePage)) {
      out_.Html = std::move(carried);
      out_.HtmlCharset = CharsetName(codePage);
    } else if (!out_.Text) {
      if (origin == mapi::TRtfOrigin::Text && mapi::DeEncapsulateRtf(rtf, carried, codePage)) {
        out_.Text = mapi::Utf8FromCodePage(carried, codePage);
      } else if (origin != mapi::TRtfOrigin::Html) {
        // Takes native RTF, and also RTF of text origin that could not be unwrapped, and strips it
        // down to its plain text.
        out_.Text = mapi::Utf8FromCodePage(mapi::RtfPlainText(rtf, codePage), codePage);
      }
      // This branch runs only when the item stored no plain text, so the flag never marks a text
      // that came from the body property.
      out_.TextFromRtf = out_.Text.has_value();
    }
  }

  // Missing and empty values write nothing, so a sparse contact has no bare labels in its summary.
  void Line(std::string_view label, const std::optional<std::string>& value) {
    if (value && !value->empty()) out_.Summary += std::string(label) + ": " + *value + "\n";
  }
  void TimeLine(std::string_view label, std::optional<std::int64_t> t) {
    if (t) out_.Summary += std::string(label) + ": " + FormatUtc(*t, false) + "\n";
  }

  // Call order is line order in the output. Kinds other than contact, appointment and task get an
  // empty summary, and their text is then the body alone.
  void Summary() {
    const mapi::TPropertySet& p = item_.Props;
    if (out_.Kind == "contact") {
      Line("Name", Str(p, mapi::pidDisplayName));
      Line("Company", Str(p, mapi::pidCompanyName));
      Line("Job title", Str(p, mapi::pidTitle));
      Line("E-mail", Named(kPsetidAddress, 0x8083));
      Line("E-mail 2", Named(kPsetidAddress, 0x8093));
      Line("E-mail 3", Named(kPsetidAddress, 0x80A3));
      Line("Business phone", Str(p, mapi::pidBusinessPhone));
      Line("Home phone", Str(p, mapi::pidHomePhone));
      Line("Mobile phone", Str(p, mapi::pidMobilePhone));
      Line("Business fax", Str(p, mapi::pidBusinessFax));
      Line("Business address", Named(kPsetidAddress, 0x801B));
      Line("Home address", Named(kPsetidAddress, 0x801A));
    } else if (out_.Kind == "appointment") {
      // The time from the appointment set takes precedence; the general start and end dates are
      // used only where it is missing.
      auto start = NamedTime(kPsetidAppointment, 0x820D);
      auto end = NamedTime(kPsetidAppointment, 0x820E);
      TimeLine("Start", start ? start : p.Time(mapi::pidStartDate));
      TimeLine("End", end ? end : p.Time(mapi::pidEndDate));
      Line("Location", Named(kPsetidAppointment, 0x8208));
    } else if (out_.Kind == "task") {
      auto start = NamedTime(kPsetidTask, 0x8104);
      auto due = NamedTime(kPsetidTask, 0x8105);
      TimeLine("Start", start ? start : p.Time(mapi::pidStartDate));
      TimeLine("Due", due ? due : p.Time(mapi::pidEndDate));
    }
  }

  // The counter runs over named attachments too, so a nameless third one becomes
  // "attachment3.bin", or "message3.eml" if it is an attached message without a subject.
  void Attachments() {
    int n = 0;
    for (const auto& a : item_.Attachments) {
      ++n;
      TOutlookAttachment out;
      out.Method = static_cast<int>(a.Props.Integer(mapi::pidAttachMethod).value_or(mapi::amByValue));
      out.Name = StrOr(a.Props, {mapi::pidAttachLongFilename, mapi::pidAttachFilename, mapi::pidDisplayName});
      out.MimeType = StrOr(a.Props, {mapi::pidAttachMimeTag});
      out.ContentId = StrOr(a.Props, {mapi::pidAttachContentId});
      if (a.Embedded) {
        // A fresh TMapper handles the attached item, so warnings raised while mapping it end up in
        // its own headers, not in the outer message's.
        out.Embedded = std::make_unique<TOutlookMessage>(MapItem(*a.Embedded));
        if (out.Name.empty()) out.Name = out.Embedded->Subject;
        if (out.Name.empty()) out.Name = "message" + std::to_string(n);
        // The content is no longer a .msg, so the extension is swapped: "Plan.msg" becomes
        // "Plan.eml", "Plan" gains the extension, and "Plan.eml" stays.
        if (EndsWithNoCase(out.Name, ".msg")) out.Name.resize(out.Name.size() - 4);
        if (!EndsWithNoCase(out.Name, ".eml")) out.Name += ".eml";
        out.MimeType = "message/rfc822";
      } else {
        // Data stays unset when the property is missing but is set and empty for a zero-byte file;
        // only the first case leads to the warning below.
        if (const mapi::TProperty* data = a.Props.Find(mapi::pidAttachDataBinary);
            data && data->BaseType() == mapi::ptBinary)
          out.Data = data->Values[0];
        if (out.Name.empty()) out.Name = "attachment" + std::to_string(n) + ".bin";
        // An attachment by reference stores a location instead of bytes, so missing data is normal
        // there. The name is filled in beforehand so that the warning can quote it.
        if (!out.Data && out.Method != mapi::amByReference)
          Warn("attachment " + out.Name + " without its data");
      }
      out_.Attachments.push_back(std::move(out));
    }
  }

  static bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
  }

  const TMapiObject& item_;
  TOutlookMessage& out_;
};

// ---- composing the Internet message ----------------------------------------------------

bool IsAscii(std::string_view s) {
  // CR, LF and NUL fail as well: a raw line break in a header value would end its field and begin
  // another.
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// A header text: as it is when plain ASCII, else one encoded word per 45 bytes of UTF-8.
std::string HeaderText(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // 45 bytes make 60 Base64 characters, 72 with the wrapping around them, which stays within the
    // 75 that RFC 2047 allows for an encoded word.
    std::size_t n = std::min<std::size_t>(45, text.size() - i);
    // Never split a UTF-8 sequence.
    while (n > 0 && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) --n;
    // Only malformed UTF-8, a run of 45 continuation bytes, brings n to zero. Cutting inside it
    // keeps the loop advancing; otherwise it would never end.
    if (n == 0) n = std::min<std::size_t>(45, text.size() - i);
    // Folds the line between words; readers drop white space between adjacent encoded words, so
    // the pieces join up without a gap.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64Encode(text.substr(i, n)) + "?=";
    i += n;
  }
  return out;
}

// Gives "name <address>", or whichever half is usable. A name equal to the address is dropped, and
// a non-ASCII name is left unquoted because encoded words are not decoded inside quotes.
std::string Mailbox(std::string_view name, std::string_view email) {
  std::string shown;
  if (!name.empty() && name != email) {
    if (!IsAscii(name)) {
      shown = HeaderText(name);
    } else {
      shown = "\"";
      for (char c : name) {
        if (c == '"' || c == '\\') shown += '\\';
        shown += c;
      }
      shown += '"';
    }
  }
  // An address that could not stand between angle brackets is left out when there is a name, and
  // otherwise shown as header text.
  if (email.empty() || !IsAscii(email) || email.find_first_of("<>\" ") != std::string_view::npos) {
    if (shown.empty()) shown = HeaderText(email);
    return shown;
  }
  return shown.empty() ? std::string(email) : shown + " <" + std::string(email) + ">";
}

// Breaks at 76 characters, the MIME limit: 60 bytes encode to 80 characters, written as lines of
// 76 and 4. Empty data gives no line.
std::string Base64Lines(std::string_view data) {
  std::string encoded = Base64Encode(data);
  std::string out;
  out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
  for (std::size_t i = 0; i < encoded.size(); i += 76) {
    out.append(encoded, i, 76);
    out += "\r\n";
  }
  return out;
}

// RFC 2231 form of a parameter: name*=UTF-8''percent-encoded, plain when ASCII without
// specials.
std::string Param(std::string_view name, std::string_view value) {
  bool plain = IsAscii(value);
  // A quote, backslash or control character would need escaping inside the quoted form, so it
  // forces the percent form: "é 1.pdf" becomes %C3%A9%201.pdf.
  for (char c : value)
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) plain = false;
  if (plain) return "; " + std::string(name) + "=\"" + std::string(value) + "\"";
  std::string out = "; " + std::string(name) + "*=UTF-8''";
  static const char* hex = "0123456789ABCDEF";
  // Unsigned bytes keep the table index in range: 0xC3 >> 4 is 12, where a signed char would give
  // a negative number.
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Goes by what follows the last dot, ignoring case; a name without a dot or with an unlisted
// extension is application/octet-stream.
std::string GuessType(std::string_view name) {
  auto dot = name.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : LowerAscii(name.substr(dot + 1));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"png", "image/png"},        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},        {"bmp", "image/bmp"},       {"pdf", "application/pdf"},
      {"txt", "text/plain"},       {"htm", "text/html"},       {"html", "text/html"},
      {"zip", "application/zip"},  {"doc", "application/msword"},
      {"xls", "application/vnd.ms-excel"}, {"eml", "message/rfc822"}, {"ics", "text/calendar"}};
  for (auto [e, t] : kTypes)
    if (ext == e) return t;
  return "application/octet-stream";
}

// A MIME type as read from a file is one token/token; anything else is not trusted.
bool IsMimeType(std::string_view t) {
  // The type is written unquoted into a header, so "text/plain; charset=x" is refused for its
  // semicolon, and the caller guesses from the file name instead.
  auto slash = t.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == t.size()) return false;
  for (char c : t)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '/' || c == '.' || c == '-' || c == '+' || c == '_'))
      return false;
  return true;
}

// Fields of the transport headers that the composed message sets itself.
bool IsMimeField(std::string_view name) {
  return StartsWithNoCase(name, "Content-") || EqualsNoCase(name, "MIME-Version");
}

// One instance composes a message together with the messages attached to it, so that the boundary
// counter runs on through the whole tree.
class TComposer {
 public:
  // Writes the header block, then either a single body or a multipart/mixed with the body first
  // and the attachments after it.
  std::string Message(const TOutlookMessage& m, int depth) {
    std::string out;
    std::vector<std::string> present;
    if (!m.TransportHeaders.empty()) {
      // The fields the message travelled with, but for its MIME structure, which the
      // composed body replaces.
      std::string_view h = m.TransportHeaders;
      // Carries the decision on a field over to its folded continuation lines, so a dropped
      // Content-Type takes its boundary line with it.
      bool keep = false;
      while (!h.empty()) {
        std::size_t end = h.find('\n');
        std::string_view line = h.substr(0, end);
        h = end == std::string_view::npos ? std::string_view() : h.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;  // the transport headers' own end
        if (line[0] == ' ' || line[0] == '\t') {
          if (keep) out.append(line).append("\r\n");
          continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
          keep = false;
          continue;
        }
        std::string_view name = TrimView(line.substr(0, colon));
        keep = !IsMimeField(name);
        if (keep) {
          present.push_back(LowerAscii(name));
          out.append(line).append("\r\n");
        }
      }
    }
    // Compares exactly against lower-case names, so callers must pass lower case. A field kept
    // from the transport headers is not written a second time from the item.
    auto has = [&](std::string_view name) {
      for (const auto& p : present)
        if (p == name) return true;
      return false;
    };
    if (!has("from") && (m.FromName || !m.FromSmtp.empty()))
      out += "From: " + Mailbox(m.FromName.value_or(""), m.FromSmtp) + "\r\n";
    // Recipients of a type outside 1 to 3 appear in no field. The list is folded after each comma,
    // one mailbox to a line.
    for (auto [type, field] : {std::pair{1, "To"}, std::pair{2, "Cc"}, std::pair{3, "Bcc"}}) {
      if (has(LowerAscii(field))) continue;
      std::string list;
      for (const auto& r : m.Recipients) {
        if (r.Type != type) continue;
        if (!list.empty()) list += ",\r\n ";
        list += Mailbox(r.Name, r.SmtpEmail);
      }
      if (!list.empty()) out += std::string(field) + ": " + list + "\r\n";
    }
    if (!has("subject")) out += "Subject: " + HeaderText(m.Subject) + "\r\n";
    if (!has("date") && m.Date) out += "Date: " + FormatUtc(*m.Date, true) + "\r\n";
    // Message ids may not hold encoded words, so one that is not plain ASCII is omitted.
    if (!has("message-id") && !m.MessageId.empty() && IsAscii(m.MessageId))
      out += "Message-ID: " + m.MessageId + "\r\n";
    if (!has("in-reply-to") && !m.InReplyTo.empty() && IsAscii(m.InReplyTo))
      out += "In-Reply-To: " + m.InReplyTo + "\r\n";
    if (m.Kind != "message") out += "X-Outlook-Class: " + HeaderText(m.MessageClass) + "\r\n";
    for (const auto& w : m.Warnings) out += "X-Outlook-Warning: " + HeaderText(w) + "\r\n";
    out += "MIME-Version: 1.0\r\n";

    std::string text;
    bool hasText = false;
    if (!m.Summary.empty()) {
      text = m.Summary;
      hasText = true;
    }
    if (m.Text) {
      // The summary already ends in a line break, so one more puts a blank line between it and the
      // body.
      if (hasText) text += "\n";
      text += *m.Text;
      hasText = true;
    }
    std::string body;
    if (m.Attachments.empty()) {
      // Body begins with its own Content-Type line and so continues this header block; a blank
      // line written before it would cut the headers short.
      out += Body(hasText ? &text : nullptr, m, depth);
      return out;
    }
    std::string boundary = Boundary(depth, "mixed");
    out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    // With neither text nor HTML the first part is left out, and the message starts with its first
    // attachment.
    if (hasText || m.Html) {
      out += "--" + boundary + "\r\n";
      out += Body(hasText ? &text : nullptr, m, depth);
    }
    for (const auto& a : m.Attachments) {
      // The line break before the dashes belongs to the delimiter, not to the part above it.
      out += "\r\n--" + boundary + "\r\n";
      out += Attachment(a, depth);
    }
    out += "\r\n--" + boundary + "--\r\n";
    return out;
  }

 private:
  // The counter keeps nested boundaries distinct: an outer "=_outlook_mixed_0_1" can contain
  // "=_outlook_alt_0_2". An underscore does not occur in Base64, so encoded content cannot match.
  std::string Boundary(int depth, const char* what) {
    return "=_outlook_" + std::string(what) + "_" + std::to_string(depth) + "_" + std::to_string(++count_);
  }

  std::string TextPart(const std::string& text) {
    return "Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           Base64Lines(text);
  }
  // Needs m.Html to be set. The bytes are not converted, so the charset label has to describe them
  // as they are.
  std::string HtmlPart(const TOutlookMessage& m) {
    std::string charset = m.HtmlCharset.empty() ? "UTF-8" : m.HtmlCharset;
    return "Content-Type: text/html; charset=\"" + charset +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(*m.Html);
  }

  // A null text means there is none. Plain text goes before HTML because readers pick the last
  // alternative they can show; with neither, an empty text part still gives the message a body.
  std::string Body(const std::string* text, const TOutlookMessage& m, int depth) {
    if (text && m.Html) {
      std::string boundary = Boundary(depth, "alt");
      return "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n--" +
             boundary + "\r\n" + TextPart(*text) + "\r\n--" + boundary + "\r\n" + HtmlPart(m) +
             "\r\n--" + boundary + "--\r\n";
    }
    if (m.Html) return HtmlPart(m);
    return TextPart(text ? *text : std::string());
  }

  std::string Attachment(const TOutlookAttachment& a, int depth) {
    std::string out;
    if (a.Embedded) {
      out += "Content-Type: message/rfc822" + Param("name", a.Name) + "\r\n";
      out += "Content-Disposition: attachment" + Param("filename", a.Name) + "\r\n\r\n";
      // MIME does not allow Base64 on message/rfc822, so the nested message is written out
      // directly.
      out += Message(*a.Embedded, depth + 1);
      return out;
    }
    // "notes.txt" without a stored type is guessed as text/plain and then sent as
    // application/octet-stream. A message/ or multipart/ label would likewise make a parser look
    // for structure in the file's bytes.
    std::string type = IsMimeType(a.MimeType) ? a.MimeType : GuessType(a.Name);
    // Text types carry no charset here: the bytes are given as they are.
    if (StartsWithNoCase(type, "text/") || StartsWithNoCase(type, "message/") ||
        StartsWithNoCase(type, "multipart/"))
      type = "application/octet-stream";
    out += "Content-Type: " + type + Param("name", a.Name) + "\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    // A usable Content-ID marks a part that the HTML may refer to, so it goes out inline; an id
    // already holding angle brackets would break the field and makes it a plain attachment.
    bool inline_ = !a.ContentId.empty() && IsAscii(a.ContentId) &&
                   a.ContentId.find_first_of("<>\r\n") == std::string::npos;
    out += std::string("Content-Disposition: ") + (inline_ ? "inline" : "attachment") +
           Param("filename", a.Name) + "\r\n";
    if (inline_) out += "Content-ID: <" + a.ContentId + ">\r\n";
    out += "\r\n";
    out += Base64Lines(a.Data.value_or(""));
    return out;
  }

  int count_ = 0;
};

}  // namespace

TOutlookMessage MapItem(const TMapiObject& item) {
  TOutlookMessage out;
  TMapper(item, out).Run();
  return out;
}

// The boundary counter starts anew with each call, so composing the same message twice gives the
// same text.
std::string ComposeMime(const TOutlookMessage& message) { return TComposer().Message(message, 0); }

// Also gives nullopt when the signature fits but reading fails; a partly filled item is then
// discarded.
std::optional<std::string> MsgToMime(std::string_view bytes) {
  if (!IsMsgFile(bytes)) return std::nullopt;
  TMapiObject item;
  if (!ReadMsgFile(bytes, item)) return std::nullopt;
  return ComposeMime(MapItem(item));
}

}  // namespace korvel::outlook
