// A winmail.dat opened into parts of the message: its body as a text part, each
// attachment as a part saved by the usual rules, an attached message as an .eml.
#include <cctype>
#include <cstdio>
#include <ctime>

#include "codec/korvelcode.h"
#include "unwrap/handlers.h"
#include "unwrap/tnefreader.h"

namespace korvel::unwrap {

namespace {

// Base64 in lines of 76, as mail carries it.
std::string Base64Lines(std::string_view bytes) {
  const std::string flat = Base64Encode(bytes);
  std::string out;
  out.reserve(flat.size() + flat.size() / 76 * 2 + 2);
  for (std::size_t i = 0; i < flat.size(); i += 76) {
    out.append(flat, i, 76);
    out += "\r\n";
  }
  return out;
}

bool IsPlainAscii(std::string_view s) {
  for (char c : s)
    if (std::uint8_t(c) < 0x20 || std::uint8_t(c) >= 0x7F) return false;
  return true;
}

// A header value from UTF-8 text: as it is when plain ASCII, else one encoded word.
std::string HeaderText(std::string_view utf8) {
  if (IsPlainAscii(utf8) && utf8.find("=?") == std::string_view::npos) return std::string(utf8);
  return "=?utf-8?B?" + Base64Encode(utf8) + "?=";
}

// A quoted parameter value; quotes and backslashes in a name would end it early.
std::string ParamText(std::string_view utf8) {
  std::string clean;
  for (char c : utf8) clean += c == '"' || c == '\\' ? '_' : c;
  return "\"" + HeaderText(clean) + "\"";
}

// Media types come from the sender: only a plain type/subtype token is used.
std::string SafeMediaType(std::string_view type) {
  if (type.empty() || type.size() > 100 || type.find('/') == std::string_view::npos)
    return "application/octet-stream";
  for (char c : type)
    if (!(std::isalnum(std::uint8_t(c)) || c == '/' || c == '.' || c == '-' || c == '+' ||
          c == '_'))
      return "application/octet-stream";
  return std::string(type);
}

std::string Entity(std::string_view headers, std::string_view bytes) {
  std::string out(headers);
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  out += Base64Lines(bytes);
  return out;
}

std::string MailDate(std::int64_t unix) {
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  gmtime_r(&t, &tm);
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d +0000", kDays[tm.tm_wday % 7],
                tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::string BuildEml(const tnef::TTnefMessage& m, int depth);

// The MIME entities a TNEF message comes apart into: the body first, then each
// attachment.
std::vector<std::string> Entities(const tnef::TTnefMessage& m, int depth) {
  std::vector<std::string> out;
  const tnef::TTnefBody body = tnef::ChooseBody(m);
  switch (body.Kind) {
    case tnef::TTnefBody::TKind::Html:
      out.push_back(Entity("Content-Type: text/html; charset=" + body.Charset + "\r\n", body.Bytes));
      break;
    case tnef::TTnefBody::TKind::Plain:
      out.push_back(Entity("Content-Type: text/plain; charset=" + body.Charset + "\r\n", body.Bytes));
      break;
    case tnef::TTnefBody::TKind::Rtf:
      // The text to read, then the RTF itself as a file.
      if (!body.Text.empty())
        out.push_back(
            Entity("Content-Type: text/plain; charset=" + body.TextCharset + "\r\n", body.Text));
      out.push_back(Entity(
          "Content-Type: application/rtf; name=\"body.rtf\"\r\n"
          "Content-Disposition: attachment; filename=\"body.rtf\"\r\n",
          body.Bytes));
      break;
    case tnef::TTnefBody::TKind::None: break;
  }
  for (const tnef::TTnefAttachment& a : m.Attachments) {
    std::string name = a.Name();
    std::string headers;
    if (a.Embedded && depth < tnef::kMaxEmbeddingDepth) {
      if (name.empty()) name = a.Embedded->Subject;
      if (name.empty()) name = "message";
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".eml") != 0) name += ".eml";
      headers = "Content-Type: message/rfc822; name=" + ParamText(name) +
                "\r\nContent-Disposition: attachment; filename=" + ParamText(name) + "\r\n";
      out.push_back(Entity(headers, BuildEml(*a.Embedded, depth + 1)));
      continue;
    }
    const std::string type = SafeMediaType(a.MimeType);
    if (name.empty()) {
      // The walk makes a name up from the part's place and type.
      headers = "Content-Type: " + type + "\r\nContent-Disposition: attachment\r\n";
    } else {
      headers = "Content-Type: " + type + "; name=" + ParamText(name) +
                "\r\nContent-Disposition: attachment; filename=" + ParamText(name) + "\r\n";
    }
    if (!a.ContentId.empty() && IsPlainAscii(a.ContentId) &&
        a.ContentId.find_first_of("<>\r\n") == std::string::npos)
      headers += "Content-ID: <" + a.ContentId + ">\r\n";
    out.push_back(Entity(headers, a.Data));
  }
  return out;
}

// An attached message as a message of its own, with what TNEF keeps of its header.
std::string BuildEml(const tnef::TTnefMessage& m, int depth) {
  std::string out;
  std::string from;
  for (auto [nameId, addressId] : {std::pair{mapi::pidSentRepresentingName, mapi::pidSentRepresentingEmail},
                                   std::pair{mapi::pidSenderName, mapi::pidSenderEmail}}) {
    auto name = m.Props.Text(nameId);
    auto address = m.Props.Text(addressId);
    if (address && address->find('@') != std::string::npos && IsPlainAscii(*address)) {
      from = (name && !name->empty() ? HeaderText(*name) + " " : std::string()) + "<" + *address + ">";
      break;
    }
    if (name && !name->empty()) {
      from = HeaderText(*name);
      break;
    }
  }
  if (!from.empty()) out += "From: " + from + "\r\n";
  if (!m.Subject.empty()) out += "Subject: " + HeaderText(m.Subject) + "\r\n";
  if (m.Sent > 0) out += "Date: " + MailDate(m.Sent) + "\r\n";
  if (auto id = m.Props.Text(mapi::pidInternetMessageId); id && IsPlainAscii(*id))
    out += "Message-ID: " + *id + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  const std::vector<std::string> parts = Entities(m, depth);
  const std::string boundary = "=_winmail_" + std::to_string(depth) + "_=";
  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  for (const std::string& p : parts) out += "--" + boundary + "\r\n" + p;
  out += "--" + boundary + "--\r\n";
  return out;
}

}  // namespace

TUnwrapOutcome UnwrapTnef(TMimePart& part, TCarrier, const TUnwrapOptions&) {
  TUnwrapOutcome out;
  // The winmail.dat is still saved; what it holds comes as parts of its own.
  out.CarrierKeepsRoute = true;
  const std::string bytes = BodyBytes(part);
  const tnef::TTnefMessage m = tnef::ReadTnef(bytes);
  for (const tnef::TTnefWarning& w : m.Warnings)
    out.Warnings.push_back("winmail.dat at byte " + std::to_string(w.Offset) + ": " + w.Text +
                           " (" + w.Code + ")");
  // No status: a winmail.dat says nothing of who sent what or whether it was read
  // unchanged, and a status would be shown beside signatures. Its faults are warnings.
  if (!m.Valid) return out;
  for (std::string& entity : Entities(m, 0))
    out.Carried.push_back(ParseCarried(std::move(entity), part));
  return out;
}

}  // namespace korvel::unwrap
