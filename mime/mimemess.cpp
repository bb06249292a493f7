#include "mime/mimemess.h"

#include <unordered_map>

#include "mime/mimeinln.h"
#include "mime/mimeparser.h"
#include "mime/partwalk.h"

namespace korvel {

namespace {

// Text after the first ":" of a header line, trimmed.
std::string HeaderValue(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Trim(line);
  return Trim(line.substr(colon + 1));
}

// Appends one entry per comma-separated address; commas inside double quotes do not
// split, the quotes stay, and every entry is decoded on its own. Walks the value once:
// a hostile To line may hold millions of commas.
void AddAddressList(TLineList& list, std::string_view value, TCharsetCode target) {
  std::size_t start = 0;
  bool inside = false;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && (inside || value[i] != ',')) {
      if (value[i] == '"') inside = !inside;
      continue;
    }
    const std::string decoded = DecodeHeaderWords(TrimView(value.substr(start, i - start)), target);
    if (!decoded.empty()) list.Add(decoded);
    start = i + 1;
  }
}

enum class THeaderField {
  Mailer, From, Subject, Organization, To, Cc, Date, ReplyTo, MessageId,
  Priority, XPriority, MsMailPriority, Ignored
};

struct THeaderName {
  std::string_view Name;
  THeaderField Field;
};

// Searched in order; the first name that starts the upper-cased line wins.
constexpr THeaderName kHeaderNames[] = {
    {"X-MAILER:", THeaderField::Mailer},
    {"FROM:", THeaderField::From},
    {"SUBJECT:", THeaderField::Subject},
    {"ORGANIZATION:", THeaderField::Organization},
    {"TO:", THeaderField::To},
    {"CC:", THeaderField::Cc},
    {"DATE:", THeaderField::Date},
    {"REPLY-TO:", THeaderField::ReplyTo},
    {"MESSAGE-ID:", THeaderField::MessageId},
    {"PRIORITY:", THeaderField::Priority},
    {"X-PRIORITY:", THeaderField::XPriority},
    {"X-MSMAIL-PRIORITY:", THeaderField::MsMailPriority},
    {"MIME-VERSION:", THeaderField::Ignored},
};

}  // namespace

// ---- TMessHeader ---------------------------------------------------------------------

TMessHeader::TMessHeader() : HeaderCharset(SystemCharset()) {}

TMessHeader::~TMessHeader() = default;

void TMessHeader::Reset() {
  FromText.clear();
  SubjectText.clear();
  OrganizationText.clear();
  MailerName.clear();
  ReplyAddress.clear();
  MessageIdent.clear();
  Recipients.Clear();
  CopyRecipients.Clear();
  OtherHeaders.Clear();
  MessageDate = 0;
  PriorityLevel = PriorityUnknown;
}

bool TMessHeader::ApplyHeaderLine(const std::string& line) {
  const THeaderName* match = nullptr;
  for (const THeaderName& candidate : kHeaderNames) {
    if (StartsWithNoCase(line, candidate.Name)) {
      match = &candidate;
      break;
    }
  }
  // The MIME fields are read by the root part itself; kept out of the other headers.
  if (!match) return ContentFieldOf(line) != TContentField::None;

  switch (match->Field) {
    case THeaderField::Mailer: MailerName = HeaderValue(line); break;
    case THeaderField::From: FromText = DecodeHeaderWords(HeaderValue(line), HeaderCharset); break;
    case THeaderField::Subject:
      SubjectText = DecodeHeaderWords(HeaderValue(line), HeaderCharset);
      break;
    case THeaderField::Organization:
      OrganizationText = DecodeHeaderWords(HeaderValue(line), HeaderCharset);
      break;
    case THeaderField::To: AddAddressList(Recipients, HeaderValue(line), HeaderCharset); break;
    case THeaderField::Cc:
      AddAddressList(CopyRecipients, HeaderValue(line), HeaderCharset);
      break;
    case THeaderField::Date: MessageDate = DecodeMailDate(HeaderValue(line)); break;
    case THeaderField::ReplyTo:
      ReplyAddress = DecodeHeaderWords(HeaderValue(line), HeaderCharset);
      break;
    case THeaderField::MessageId: MessageIdent = ExtractMailAddress(HeaderValue(line)); break;
    case THeaderField::Priority: SeenPriority = PriorityFromLine(line); break;
    case THeaderField::XPriority: SeenXPriority = PriorityFromLine(line); break;
    case THeaderField::MsMailPriority: SeenMsMailPriority = PriorityFromLine(line); break;
    case THeaderField::Ignored: break;
  }
  return true;
}

void TMessHeader::DecodeHeaderLines(const TLineList& lines) {
  Reset();
  SeenPriority = PriorityUnknown;
  SeenXPriority = PriorityUnknown;
  SeenMsMailPriority = PriorityUnknown;
  std::size_t index = 0;
  while (index < lines.Count()) {
    const std::size_t start = index;
    const std::string line = UnfoldHeaderLine(lines, index);
    // Only an empty line ends the header; a line of blanks or control bytes is skipped
    // (the root part notes it).
    if (line.empty()) {
      if (lines[start].empty()) break;
      continue;
    }
    if (ApplyHeaderLine(line)) continue;
    // A line that unfolding left as it was shares the message's bytes.
    if (index == start + 1 && line.size() == lines[start].size())
      OtherHeaders.AddRange(lines, start, index);
    else
      OtherHeaders.Add(line);
  }
  // Priority beats X-Priority beats X-MSMail-Priority, whatever their order.
  if (SeenPriority != PriorityUnknown)
    PriorityLevel = SeenPriority;
  else if (SeenXPriority != PriorityUnknown)
    PriorityLevel = SeenXPriority;
  else if (SeenMsMailPriority != PriorityUnknown)
    PriorityLevel = SeenMsMailPriority;
}

TMessagePriority TMessHeader::PriorityFromLine(std::string_view line) {
  std::string v = HeaderValue(line);
  v = SplitBefore(v, " ");

  // A whole number, optionally signed, is read by value; every other text as a word.
  std::string_view digits = v;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    // A negative number falls through to the words, which it never matches.
    if (negative && digits != "0") return PriorityUnknown;
    if (digits.size() == 1) {
      switch (digits[0]) {
        case '1': case '2': return PriorityHigh;
        case '3': return PriorityNormal;
        case '4': case '5': return PriorityLow;
        default: break;
      }
    }
    return PriorityUnknown;
  }

  const std::string word = LowerAscii(v);
  if (word == "urgent" || word == "high" || word == "highest") return PriorityHigh;
  if (word == "normal" || word == "medium") return PriorityNormal;
  if (word == "low" || word == "lowest" || word == "no-priority" || word == "non-urgent")
    return PriorityLow;
  return PriorityUnknown;
}

// ---- TMimeMess -----------------------------------------------------------------------

TMimeMess::TMimeMess() : TMimeMess(MakeHeaderFactory<TMessHeader>()) {}

TMimeMess::TMimeMess(const HeaderFactory& factory)
    : RootPart(std::make_unique<TMimePart>()),
      HeaderInfo(factory ? factory() : nullptr) {
  // A factory that makes nothing still leaves the container with a header record.
  if (!HeaderInfo) HeaderInfo = std::make_unique<TMessHeader>();
}

TMimeMess::~TMimeMess() {
  RootPart.reset();
  HeaderInfo.reset();
  SourceLines.Clear();
}

void TMimeMess::Reset() {
  Diagnostics.Clear();
  RootPart->Reset();
  SourceLines.Clear();
  HeaderInfo->Reset();
}

void TMimeMess::ParseMessage() { TMimeParser().Parse(*this); }

std::vector<TMessageWarning> TMimeMess::Warnings() const {
  const std::vector<TWarning> found = Diagnostics.List();
  std::vector<TMessageWarning> out;
  if (found.empty()) return out;
  std::unordered_map<const TMimePart*, std::string> paths;
  for (const TWarning& w : found) paths.emplace(w.Part, std::string());
  std::size_t left = paths.size();
  TPartWalk walk(RootPart.get());
  while (left > 0 && walk.Next()) {
    auto it = paths.find(walk.Part());
    if (it != paths.end()) {
      it->second = walk.Path();
      --left;
    }
  }
  out.reserve(found.size());
  for (const TWarning& w : found) out.push_back({w.Code, paths[w.Part], w.Line, w.Text});
  return out;
}

}  // namespace korvel
